#include "Rebuild/GranularOLACubic.h"

#include "Rebuild/CubicHistoryReader.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlen::v5
{
namespace
{
std::uint32_t seedState(std::uint32_t seed) noexcept
{
    // xorshift32 stays at 0 for ever.
    return seed == 0 ? 1u : seed;
}

// Below this the grains carry no signal (every sounding grain sits at a window edge).
constexpr double silentWeight = 1.0e-9;
} // namespace

void GranularOLACubic::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    // 5 ms between the dry input and the grains.
    fadeStep = rampStep(0.005, rate);

    const double last = static_cast<double>(windowPoints - 1);
    for (std::size_t i = 0; i < windowPoints; ++i)
        window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / last));

    reset();
}

void GranularOLACubic::configure(const Settings& settings) noexcept
{
    size = clampOr(settings.size, 0.006, 0.25, 0.08);
    density = clampOr(settings.density, 2.0, 8.0, 4.0);
    spread = clampOr(settings.spread, 0.01, 2.0, 0.12);
    scatter = clampOr(settings.scatter, 0.0, 1.0, 0.25);
    speed = clampOr(settings.speed, -1.0, 1.0, 1.0);

    if (settings.seed != seed)
    {
        seed = settings.seed;
        generatorState = seedState(seed);
    }
}

void GranularOLACubic::reset() noexcept
{
    grains.fill(Grain {});
    generatorState = seedState(seed);
    countdown = 0;
    dropped = 0;
    fade = 0.0;
    misses = 0;
}

std::uint32_t GranularOLACubic::activeGrainCount() const noexcept
{
    return static_cast<std::uint32_t>(
        std::count_if(grains.begin(), grains.end(), [](const Grain& g) { return g.age < g.length; }));
}

double GranularOLACubic::cycleProgress() const noexcept
{
    for (const auto& grain : grains)
        if (grain.age < grain.length)
            return static_cast<double>(grain.age) / static_cast<double>(grain.length);
    return 0.0;
}

double GranularOLACubic::windowAt(double position) const noexcept
{
    // The last point is reached only by the final sample of a grain, where the window is 0 anyway.
    if (! (position < static_cast<double>(windowPoints - 1)))
        return 0.0;

    const auto i = static_cast<std::size_t>(position);
    const double a = window[i];
    const double b = window[i + 1];
    return a + (b - a) * (position - static_cast<double>(i));
}

StereoSample GranularOLACubic::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    const double r = rate;
    const std::uint64_t w = view.writeCount;

    if (countdown == 0)
    {
        const double g = std::max(std::round(size * r), 4.0); // samples
        const double travel = speed * (g - 1.0);              // history frames covered by one grain
        const double newest = static_cast<double>(w);
        const double overwritten = w > view.capacity ? static_cast<double>(w - view.capacity) : 0.0;

        // The whole grain, travel included, must stay inside what the ring holds while it plays.
        const double earliest = g + overwritten + std::max(-travel, 0.0) + 2.0;
        const double latest = newest - 2.0 + std::min((g - 1.0) - travel, 0.0);

        if (earliest <= latest)
        {
            const auto free = std::find_if(grains.begin(), grains.end(),
                                           [](const Grain& grain) { return grain.age >= grain.length; });
            if (free != grains.end())
            {
                const double u = 2.0 * static_cast<double>(xorshift32(generatorState)) / 4294967295.0 - 1.0;
                const double start = newest - 2.0 - (1.0 + u * scatter) * spread * r;
                *free = { std::clamp(start, earliest, latest), speed, 0u, static_cast<std::uint32_t>(g) };
            }
            else
            {
                ++dropped;
            }
        }

        countdown = std::max(static_cast<std::int32_t>(std::round(r * size / density)), std::int32_t { 1 });
    }
    --countdown;

    double sumLeft = 0.0;
    double sumRight = 0.0;
    double weight = 0.0;
    for (auto& grain : grains)
    {
        if (grain.age >= grain.length)
            continue;

        const double age = static_cast<double>(grain.age);
        const double gain = windowAt(age * 2048.0 / static_cast<double>(grain.length - 1));
        const auto frame = CubicHistoryReader::read(view, grain.start + age * grain.step);
        if (frame.found)
        {
            sumLeft += static_cast<double>(frame.sample.left) * gain;
            sumRight += static_cast<double>(frame.sample.right) * gain;
            weight += gain;
        }
        else
        {
            ++misses;
        }
        ++grain.age;
    }

    fade = std::clamp(weight > silentWeight ? fade + fadeStep : fade - fadeStep, 0.0, 1.0);

    const float inLeft = sanitiseInput(input.left);
    const float inRight = sanitiseInput(input.right);
    if (weight <= silentWeight)
        return { inLeft, inRight };

    return { guardOutput(fade * sumLeft / weight + (1.0 - fade) * static_cast<double>(inLeft)),
             guardOutput(fade * sumRight / weight + (1.0 - fade) * static_cast<double>(inRight)) };
}
} // namespace vorlen::v5
