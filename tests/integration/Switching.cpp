// Switching algorithms mid-file through timed automation: every switch is primed and crossfaded, so the output
// never steps further from one sample to the next than the slots themselves do plus what the crossfade adds.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
constexpr int rate = 48000;
constexpr int blockSize = 512;
using test::latencySamples;
constexpr int crossfadeSamples = 480;                            // 10 ms
constexpr int switchSamples = latencySamples + crossfadeSamples; // priming, then the crossfade
constexpr double segmentSeconds = 0.25;
constexpr unsigned missing = 255; // the missing algorithm: the aligned dry signal

// Slot k plays from segment k on; slot 0 (the default) sounds before the first switch at sample 0.
const std::vector<unsigned> slots { 1, missing, 10, 6, missing, 5, 9, 8, missing, 0 };

// VAR A 1, VAR B 0 and VAR D 0 keep every slot's own output smooth (short repeats with raised-cosine seams,
// Digital Degrade at full resolution and an almost full clock), so a step beyond that comes from the switching.
const std::vector<std::string> sound { "--set", "VAR A=1", "--set", "VAR B=0",
                                       "--set", "VAR D=0", "--set", "TRANSITION=0.5" };

std::string algorithmValue(unsigned slot)
{
    return "ALGORITHM=" + std::to_string(slot / 255.0);
}

// A 220 Hz tone whose level drifts, so repeated segments differ from the live input.
FloatWav tone()
{
    const auto frames = static_cast<std::size_t>((static_cast<double>(slots.size()) * segmentSeconds + 0.1) * rate);
    FloatWav wav;
    wav.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double x =
            std::sin(2.0 * std::numbers::pi * 220.0 * t) * (0.45 + 0.35 * std::sin(2.0 * std::numbers::pi * 1.7 * t));
        wav.channels[0][i] = static_cast<float>(x);
        wav.channels[1][i] = static_cast<float>(-0.8 * x);
    }
    return wav;
}

// The block start at which a change at `seconds` lands.
std::size_t blockStart(double seconds)
{
    const auto sample = static_cast<std::size_t>(std::llround(seconds * rate));
    return sample / blockSize * blockSize;
}

double largestStep(const FloatWav& wav, std::size_t from, std::size_t to)
{
    double largest = 0.0;
    for (const auto& channel : wav.channels)
        for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, channel.size()); ++i)
            largest = std::max(largest, static_cast<double>(std::abs(channel[i] - channel[i - 1])));
    return largest;
}

class Switching : public ::testing::Test
{
protected:
    FloatWav render(const std::vector<std::string>& options)
    {
        const auto out = dir.file("out.wav");
        std::vector<std::string> args { "render", bundlePath(), "--in", input, "--out", out };
        args.insert(args.end(), sound.begin(), sound.end());
        args.insert(args.end(), options.begin(), options.end());
        const auto result = runHost(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return readFloatWav(out).value_or(FloatWav {});
    }

    void SetUp() override { writeFloatWav(input, dry); }

    TempDir dir;
    const FloatWav dry = tone();
    const std::string input = dir.file("in.wav");
};

TEST_F(Switching, SwitchesMidFileWithoutDiscontinuities)
{
    // Each slot's own largest step, once it plays steadily on its own.
    std::vector<double> ownStep;
    for (const auto slot : slots)
    {
        const auto alone = render({ "--set", algorithmValue(slot) });
        ASSERT_EQ(alone.numFrames(), dry.numFrames());
        ownStep.push_back(largestStep(alone, static_cast<std::size_t>(0.1 * rate), alone.channels[0].size()));
    }

    std::vector<std::string> automation { "--set", algorithmValue(slots[0]) };
    for (std::size_t k = 1; k < slots.size(); ++k)
        automation.insert(automation.end(),
                          { "--automate", algorithmValue(slots[k]) + "@" + std::to_string(k * segmentSeconds) });
    const auto switched = render(automation);
    ASSERT_EQ(switched.numFrames(), dry.numFrames());

    double peak = 0.0;
    for (const auto& channel : switched.channels)
        for (const auto x : channel)
            peak = std::max(peak, static_cast<double>(std::abs(x)));
    // The raised cosine turns a difference d between the two slots into at most d x pi / (2 x 480) per
    // sample; the bypass ramp around the missing algorithm (20 ms) adds at most d / 960.
    const double allowance = 2.0 * peak * (std::numbers::pi / (2.0 * crossfadeSamples) + 1.0 / 960.0) + 1e-4;

    for (std::size_t k = 0; k < slots.size(); ++k)
    {
        SCOPED_TRACE("segment " + std::to_string(k) + ", slot " + std::to_string(slots[k]));
        const auto start = blockStart(static_cast<double>(k) * segmentSeconds);
        const auto end =
            k + 1 < slots.size() ? blockStart(static_cast<double>(k + 1) * segmentSeconds) : dry.channels[0].size();
        // Before the first switch Buffer Resonance plays its first fragment, which is the input itself.
        const double outgoing = k > 0 ? ownStep[k - 1] : largestStep(dry, 0, dry.channels[0].size());
        const double bound = std::max(outgoing, ownStep[k]) + allowance;
        EXPECT_LE(largestStep(switched, start, end), bound) << "the switch clicks";

        // Once the switch is over, the missing algorithm plays exactly the aligned dry signal and the
        // others play something else.
        double fromDry = 0.0;
        for (std::size_t c = 0; c < 2; ++c)
            for (auto i = start + switchSamples; i < end; ++i)
                fromDry = std::max(fromDry, static_cast<double>(std::abs(switched.channels[c][i]
                                                                         - dry.channels[c][i - latencySamples])));
        if (slots[k] == missing)
        {
            EXPECT_EQ(fromDry, 0.0);
        }
        else
        {
            EXPECT_GT(fromDry, 1e-3);
        }
    }
}
} // namespace
} // namespace vorlen::v5::integration
