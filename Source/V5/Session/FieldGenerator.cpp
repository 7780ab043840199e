#include "V5/Session/FieldGenerator.h"

#include "V5/Session/RandomState.h"

namespace vorlen::v5
{
namespace
{
// Jitter values lie within -0.15 to 0.15: enough to tell two landscapes apart without moving a VAR far.
constexpr double jitterSpan = 0.3;
constexpr double jitterLimit = 0.15;

float drawJitter(Pcg32& stream) noexcept
{
    return static_cast<float>(unitValue(stream.next()) * jitterSpan - jitterLimit);
}
} // namespace

FieldGenerator::FieldGenerator(std::uint64_t s) noexcept : seed(s), stream(Pcg32::seeded(s, streamSequence))
{
    for (auto& value : jitter)
        value = drawJitter(stream);
}
} // namespace vorlen::v5
