#include "V5/Session/RandomState.h"

namespace vorlen::v5
{
namespace
{
// 2^64 divided by the golden ratio: multiples of it spread one seed into five well-separated initial states.
constexpr std::uint64_t seedSpread = 0x9E3779B97F4A7C15ull;
} // namespace

RandomState RandomState::seeded(std::uint64_t seed) noexcept
{
    RandomState state;
    state.seed = seed;

    for (std::size_t k = 0; k < streamCount; ++k)
        state.streams[k] = Pcg32::seeded(seed ^ ((k + 1) * seedSpread), std::uint64_t { defaultEngineSeed } + k);

    return state;
}
} // namespace vorlen::v5
