#include "Rebuild/GranularOLACubic.h"

#include "Rebuild/CubicHistoryReader.h"
#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Float4.h"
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
        window[i].value =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / last));
    // The last point (exactly 0) rises nowhere: positions from it to the next table step read 0, as past the end.
    for (std::size_t i = 0; i + 1 < windowPoints; ++i)
        window[i].rise = window[i + 1].value - window[i].value;
    window[windowPoints - 1].rise = 0.0f;

    reset();
}

void GranularOLACubic::configure(const Settings& settings) noexcept
{
    sizeSeconds = clampOr(settings.sizeSeconds, 0.006, 0.25, 0.08);
    density = clampOr(settings.density, 2.0, 8.0, 4.0);
    spreadSeconds = clampOr(settings.spreadSeconds, 0.01, 2.0, 0.12);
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

// position runs from 0 to at most a rounding past the last point, which only the final sample of a grain reaches
// and where the window reads 0.
inline float GranularOLACubic::windowAt(double position) const noexcept
{
    const auto i = static_cast<std::int64_t>(position);
    const WindowPoint& point = window[static_cast<std::size_t>(i)];
    return point.value + point.rise * static_cast<float>(position - static_cast<double>(i));
}

// When the countdown has run out, a grain starts at a seeded random place that keeps the whole grain, travel
// included, inside what the ring holds while it plays.
void GranularOLACubic::startGrainWhenDue(const SourceHistory::View& view) noexcept
{
    if (countdown == 0)
    {
        const double r = rate;
        const std::uint64_t w = view.writeCount;
        const double g = std::max(std::round(sizeSeconds * r), 4.0); // samples
        const double travel = speed * (g - 1.0);                     // history frames covered by one grain
        const double newest = static_cast<double>(w);
        const double overwritten = w > view.capacity ? static_cast<double>(w - view.capacity) : 0.0;

        const double earliest = g + overwritten + std::max(-travel, 0.0) + 2.0;
        const double latest = newest - 2.0 + std::min((g - 1.0) - travel, 0.0);

        if (earliest <= latest)
        {
            const auto free = std::find_if(grains.begin(), grains.end(),
                                           [](const Grain& grain) { return grain.age >= grain.length; });
            if (free != grains.end())
            {
                const double u = 2.0 * static_cast<double>(xorshift32(generatorState)) / 4294967295.0 - 1.0;
                const double start = newest - 2.0 - (1.0 + u * scatter) * spreadSeconds * r;
                // The window runs over 2048 table steps in g - 1 samples.
                *free = { std::clamp(start, earliest, latest), speed, 0u, static_cast<std::uint32_t>(g),
                          2048.0 / (g - 1.0) };
            }
            else
            {
                ++dropped;
            }
        }

        countdown = std::max(static_cast<std::int32_t>(std::round(r * sizeSeconds / density)), std::int32_t { 1 });
    }
    --countdown;
}

// One grain over `count` samples from sample 0 of the run, whose view stands at sample 0: every read adds the
// grain's windowed taps into that sample's four lanes per channel and its window value into the sample's weight.
// Grains go one after the other, so every sample still sums its grains in their order.
[[gnu::always_inline]] inline void GranularOLACubic::addGrain(Grain& grain, const SourceHistory::View& view, Lanes* lanes,
                                std::uint32_t count) noexcept
{
    const std::uint32_t samples = std::min(count, grain.length - grain.age);
    if (samples == 0)
        return;
    const float* historyLeft = view.left;
    const float* historyRight = view.right;

    // A grain moves at most one frame per sample while the newest frame moves exactly one, so when the reads at
    // the first and the last sample have all four frames held, so have all reads in between.
    const auto heldAt = [&](std::uint32_t s) noexcept
    {
        const double x = grain.start + static_cast<double>(grain.age + s) * grain.step;
        const std::uint64_t w = view.writeCount + s;
        if (! (x >= 1.0 && x < static_cast<double>(w)))
            return false;
        const auto i = static_cast<std::uint64_t>(x);
        return w - i > 2 && w - (i - 1) <= view.capacity && view.left != nullptr;
    };

    if (heldAt(0) && heldAt(samples - 1))
    {
        const std::uint64_t mask = view.mask;
        double age = static_cast<double>(grain.age); // whole numbers below 2^32 count exactly in a double
        for (std::uint32_t s = 0; s < samples; ++s, age += 1.0)
        {
            const double x = grain.start + age * grain.step;
            const auto i = static_cast<std::int64_t>(x); // x >= 1: the floor
            const auto place = static_cast<std::size_t>(static_cast<std::uint64_t>(i - 1) & mask);
            const float gain = windowAt(age * grain.windowStep);
            const Float4 weights =
                CubicHistoryReader::weightsAt(static_cast<float>(x - static_cast<double>(i))) * Float4::filled(gain);
            lanes[s].left += weights * Float4::load(historyLeft + place);
            lanes[s].right += weights * Float4::load(historyRight + place);
            lanes[s].gains += gain;
        }
    }
    else
    {
        SourceHistory::View at = view;
        for (std::uint32_t s = 0; s < samples; ++s)
        {
            at.writeCount = view.writeCount + s;
            const double age = static_cast<double>(grain.age + s);
            const auto taps = CubicHistoryReader::taps(at, grain.start + age * grain.step);
            if (! taps.found)
            {
                ++misses;
                continue;
            }
            const float gain = windowAt(age * grain.windowStep);
            const Float4 weights = CubicHistoryReader::weightsAt(taps.fraction) * Float4::filled(gain);
            lanes[s].left += weights * Float4::load(historyLeft + taps.place);
            lanes[s].right += weights * Float4::load(historyRight + taps.place);
            lanes[s].gains += gain;
        }
    }
    grain.age += samples;
}

// The window-normalised sum of the sounding grains, faded against the dry input when none sounds.
[[gnu::always_inline]] inline StereoSample GranularOLACubic::mix(const Lanes& lanes, StereoSample input) noexcept
{
    const double sumLeft = lanes.left.sum();
    const double sumRight = lanes.right.sum();
    const double weight = lanes.gains;

    fade = std::clamp(weight > silentWeight ? fade + fadeStep : fade - fadeStep, 0.0, 1.0);

    const float inLeft = sanitiseInput(input.left);
    const float inRight = sanitiseInput(input.right);
    if (weight <= silentWeight)
        return { inLeft, inRight };

    return { guardOutput(fade * sumLeft / weight + (1.0 - fade) * static_cast<double>(inLeft)),
             guardOutput(fade * sumRight / weight + (1.0 - fade) * static_cast<double>(inRight)) };
}

StereoSample GranularOLACubic::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    startGrainWhenDue(view);
    Lanes lanes;
    for (auto& grain : grains)
        if (grain.age < grain.length)
            addGrain(grain, view, &lanes, 1);
    return mix(lanes, input);
}

// Built for the baseline and for x86-64-v3 with the grain loop inlined; without contraction into fused multiply-adds
// both copies give the same bits.
VORLEN_CPU_CLONES void GranularOLACubic::processRun(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                                  std::uint32_t count) noexcept
{
    std::uint32_t done = 0;
    while (done < count)
    {
        // From one grain start to the next the grains stay the same: each runs over the whole stretch.
        SourceHistory::View view = first;
        view.writeCount = first.writeCount + done;
        startGrainWhenDue(view);
        const std::uint32_t stretch = std::min(count - done, static_cast<std::uint32_t>(countdown) + 1);
        countdown -= static_cast<std::int32_t>(stretch - 1);

        Lanes lanes[maximumRun];
        for (auto& grain : grains)
            if (grain.age < grain.length)
                addGrain(grain, view, lanes, stretch);
        for (std::uint32_t s = 0; s < stretch; ++s)
            out[done + s] = mix(lanes[s], input[done + s]);
        done += stretch;
    }
}
} // namespace vorlen::v5
