// Spectral Freeze (v2) through the bundle, as a host drives it: fully live and fully open it is the input delayed by
// the plug-in's latency, its default settings audibly colour the input, and a frozen chord keeps sounding at a
// steady level after its source stops.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
using test::latencySamples;

const std::string spectralFreeze = "ALGORITHM=Spectral Freeze (v2)";

class SpectralFreezeBundle : public ::testing::Test
{
protected:
    FloatWav render(const FloatWav& input, std::vector<std::string> options)
    {
        const auto in = dir.file("in.wav");
        const auto out = dir.file("out.wav");
        writeFloatWav(in, input);
        std::vector<std::string> args { "render",     bundlePath(),
                                        "--in",       in,
                                        "--out",      out,
                                        "--rate",     std::to_string(input.sampleRate),
                                        "--channels", std::to_string(input.channels.size()),
                                        "--set-text", spectralFreeze };
        args.insert(args.end(), options.begin(), options.end());
        return renderWav(args, out);
    }

    TempDir dir;
};

// Noise on the left, a different noise on the right (mono: the left alone).
FloatWav noise(int rate, int channels, double seconds)
{
    FloatWav wav;
    wav.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::uint32_t state = 12345u;
    wav.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (auto& channel : wav.channels)
        {
            state = state * 1664525u + 1013904223u;
            channel[i] = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
    return wav;
}

// A chord for `playing` seconds, then silence, to `seconds`.
FloatWav chordThenSilence(int rate, double playing, double seconds)
{
    FloatWav wav;
    wav.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    wav.channels.assign(2, std::vector<float>(frames));
    const double hz[] { 220.0, 277.2, 329.6, 440.0 };
    for (std::size_t i = 0; i < static_cast<std::size_t>(playing * rate); ++i)
    {
        double left = 0.0;
        double right = 0.0;
        for (int t = 0; t < 4; ++t)
        {
            const double phase = 2.0 * std::numbers::pi * hz[t] * static_cast<double>(i) / rate;
            left += 0.15 * std::sin(phase + t);
            right += 0.15 * std::sin(phase + 2.0 * t);
        }
        wav.channels[0][i] = static_cast<float>(left);
        wav.channels[1][i] = static_cast<float>(right);
    }
    return wav;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}
} // namespace

TEST_F(SpectralFreezeBundle, LiveAndOpenIsTheInputDelayed)
{
    for (const auto& [rate, channels] : { std::pair { 44100, 1 }, std::pair { 96000, 2 }, std::pair { 8000, 2 } })
    {
        SCOPED_TRACE(::testing::Message() << rate << " Hz, " << channels << " channel(s)");
        const auto input = noise(rate, channels, 1.0);
        // FREEZE 0 and TONE 1.
        const auto output = render(input, { "--set", "VAR A=0", "--set", "VAR C=1", "--set", "VAR D=0.7" });
        ASSERT_EQ(output.channels.size(), input.channels.size());
        // After the switch from Buffer Resonance at the start: 512 samples of priming and a 10 ms crossfade.
        const auto from = static_cast<std::size_t>(latencySamples + 0.01 * rate + 2 * latencySamples);
        for (std::size_t c = 0; c < input.channels.size(); ++c)
            for (std::size_t i = from; i < input.channels[c].size(); ++i)
                ASSERT_NEAR(output.channels[c][i], input.channels[c][i - latencySamples], 2e-6)
                    << "channel " << c << ", sample " << i;

        // The default FREEZE and TONE are audible.
        const auto coloured = render(input, {});
        double difference = 0.0;
        for (std::size_t i = from; i < input.channels[0].size(); ++i)
        {
            const double d = coloured.channels[0][i] - input.channels[0][i - latencySamples];
            difference += d * d;
        }
        EXPECT_GT(std::sqrt(difference / static_cast<double>(input.channels[0].size() - from)), 0.05);
    }
}

TEST_F(SpectralFreezeBundle, AFrozenChordHoldsAfterItsSourceStops)
{
    // FREEZE 1, INTERVAL 4 s, TONE 1, SMEAR 0: the chord captured while it plays keeps sounding until the recapture.
    const int rate = 48000;
    const auto input = chordThenSilence(rate, 0.5, 3.5);
    const auto output =
        render(input, { "--set", "VAR A=1", "--set", "VAR B=1", "--set", "VAR C=1", "--set", "VAR D=0" });
    ASSERT_EQ(output.channels.size(), 2u);
    const auto window = static_cast<std::size_t>(0.25 * rate);
    const double source = rms(input.channels[0], rate / 8, window);
    const auto held = static_cast<std::size_t>(0.5 * rate) + latencySamples;
    for (std::size_t c = 0; c < 2; ++c)
    {
        const double first = rms(output.channels[c], held, window);
        EXPECT_GT(first, 0.5 * source) << "channel " << c;
        for (std::size_t from = held; from + window < output.channels[c].size(); from += window)
            EXPECT_NEAR(rms(output.channels[c], from, window), first, 0.02 * first)
                << "channel " << c << " at " << from;
    }
}
} // namespace vorlen::v5::integration
