#include "V5/Session/RandomState.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Session/FactoryPresets.h"

namespace vorlen::v5
{
namespace
{
// 2^64 divided by the golden ratio: multiples of it spread one seed into five well-separated initial states.
constexpr std::uint64_t seedSpread = 0x9E3779B97F4A7C15ull;

// The ASCII bytes "VORLENP" and "FXP" read big-endian, shifted up to leave the lowest byte for a factory row.
constexpr std::uint64_t factorySeedBase = 0x564F524C454E50ull << 8;
constexpr std::uint32_t factoryEngineSeedBase = 0x465850u << 8;
} // namespace

RandomState RandomState::seeded(std::uint64_t seed) noexcept
{
    RandomState state;
    state.seed = seed;

    for (std::size_t k = 0; k < streamCount; ++k)
        state.streams[k] = Pcg32::seeded(seed ^ ((k + 1) * seedSpread), std::uint64_t { defaultEngineSeed } + k);

    return state;
}

RandomState RandomState::forFactoryPreset(std::uint32_t row) noexcept
{
    const auto lowByte = row & 0xffu;
    auto state = seeded(factorySeedBase | lowByte);
    state.engineSeed = factoryEngineSeedBase | lowByte;

    // The code as the table lists it, a retained first version included.
    if (row < factoryPresetCount)
    {
        state.algorithm = factoryPresets[row].algorithm;
        if (state.algorithm < algorithmCount)
            state.family = algorithmRegistry[state.algorithm].family;
    }
    return state;
}
} // namespace vorlen::v5
