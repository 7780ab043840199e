#include "V5/Session/FieldGenerator.h"

#include "V5/Session/RandomState.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vorlen::v5
{
namespace
{
// Jitter values lie within -0.15 to 0.15: enough to tell two landscapes apart without moving a VAR far.
constexpr double jitterSpan = 0.3;
constexpr double jitterLimit = 0.15;
// A VARIATE step moves a value by 0.02 to 0.06, at most three values at a time: a nudge, not a new landscape.
constexpr double smallestStep = 0.02;
constexpr double stepSpan = 0.04;
constexpr std::uint32_t mostVariations = 3;
constexpr std::size_t valuesPerCorner = 4;

float drawJitter(Pcg32& stream) noexcept
{
    return static_cast<float>(unitValue(stream.next()) * jitterSpan - jitterLimit);
}

double coordinate(double value) noexcept
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.5;
}
} // namespace

FieldGenerator::FieldGenerator(std::uint64_t s) noexcept : seed(s), stream(Pcg32::seeded(s, streamSequence))
{
    for (auto& value : jitter)
        value = drawJitter(stream);
}

void FieldGenerator::regenerate(bool variate) noexcept
{
    ++epoch;
    if (! variate)
    {
        for (auto& value : jitter)
            value = drawJitter(stream);
        return;
    }

    // Each move takes an index not moved yet: the picked entry is replaced by the last one still left.
    const auto moves = boundedIndex(stream.next(), mostVariations) + 1;
    std::array<std::uint8_t, jitterCount> unmoved {};
    std::iota(unmoved.begin(), unmoved.end(), std::uint8_t { 0 });
    auto remaining = static_cast<std::uint32_t>(jitterCount);
    for (std::uint32_t move = 0; move < moves; ++move)
    {
        const auto position = boundedIndex(stream.next(), remaining);
        const auto index = unmoved[position];
        unmoved[position] = unmoved[remaining - 1];
        --remaining;

        const auto step = static_cast<float>(unitValue(stream.next()) * stepSpan + smallestStep);
        auto& value = jitter[index];
        value = value > 0.0f ? value - step : value + step;
    }
}

std::array<double, 4> FieldGenerator::offsetsAt(double x, double y) const noexcept
{
    const double cx = coordinate(x);
    const double cy = coordinate(y);
    // Corners in the order of the jitter values: (0, 0), (1, 0), (0, 1), (1, 1).
    const std::array<double, 4> weights { (1.0 - cx) * (1.0 - cy), cx * (1.0 - cy), (1.0 - cx) * cy, cx * cy };
    std::array<double, 4> offsets {};
    for (std::size_t k = 0; k < offsets.size(); ++k)
        for (std::size_t corner = 0; corner < weights.size(); ++corner)
            offsets[k] += weights[corner] * static_cast<double>(jitter[corner * valuesPerCorner + k]);
    return offsets;
}
} // namespace vorlen::v5
