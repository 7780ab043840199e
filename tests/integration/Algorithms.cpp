// The time-domain algorithms through the bundle, as a host drives them: each one audibly changes the built-in
// loop at the common rates in mono and stereo, and Buffer Resonance follows its lengths, the host tempo and MIDI.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
using test::latencySamples;

struct Levels
{
    double signal = 0.0;     // RMS of the rendered output
    double difference = 0.0; // RMS of output minus the aligned dry signal
};

class Algorithms : public ::testing::Test
{
protected:
    // Renders with the given options; with input empty, the host's built-in loop.
    FloatWav render(std::vector<std::string> options, const FloatWav* input = nullptr)
    {
        const auto out = dir.file("out.wav");
        std::vector<std::string> args { "render", bundlePath(), "--out", out };
        if (input != nullptr)
        {
            writeFloatWav(dir.file("in.wav"), *input);
            args.insert(args.end(), { "--in", dir.file("in.wav") });
        }
        args.insert(args.end(), options.begin(), options.end());
        return renderWav(args, out);
    }

    TempDir dir;
};

Levels compare(const FloatWav& wet, const FloatWav& dry)
{
    Levels levels;
    std::size_t count = 0;
    for (std::size_t c = 0; c < wet.channels.size() && c < dry.channels.size(); ++c)
        for (std::size_t i = 0; i < wet.channels[c].size() && i < dry.channels[c].size(); ++i)
        {
            const double w = wet.channels[c][i];
            const double d = dry.channels[c][i];
            EXPECT_TRUE(std::isfinite(w));
            levels.signal += w * w;
            levels.difference += (w - d) * (w - d);
            ++count;
        }
    if (count > 0)
    {
        levels.signal = std::sqrt(levels.signal / static_cast<double>(count));
        levels.difference = std::sqrt(levels.difference / static_cast<double>(count));
    }
    return levels;
}

FloatWav impulses(int frames, const std::vector<int>& positions)
{
    FloatWav wav;
    wav.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames), 0.0f));
    for (auto& channel : wav.channels)
        for (const auto p : positions)
            channel[static_cast<std::size_t>(p)] = 1.0f;
    return wav;
}

// Where the output holds a clear peak (above half of the input impulse).
std::vector<int> peaks(const FloatWav& wav)
{
    std::vector<int> found;
    const auto& left = wav.channels.at(0);
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::abs(left[i]) > 0.5f)
            found.push_back(static_cast<int>(i));
    return found;
}

bool hasPeakAt(const std::vector<int>& found, int position)
{
    for (const auto p : found)
        if (p == position)
            return true;
    return false;
}
} // namespace

TEST_F(Algorithms, EveryTimeDomainSlotAudiblyChangesTheLoop)
{
    const char* slots[] = { "Buffer Resonance", "Temporal Repeat", "Period Synth (v2)", "Variable Read-Head (v2)",
                            "Digital Degrade",  "Clocked Repeat",  "Multi-Grain (v2)" };
    for (const auto* rate : { "44100", "48000", "96000" })
        for (const auto* channels : { "1", "2" })
        {
            const std::vector<std::string> common {
                "--rate", rate, "--channels", channels, "--bpm", "120", "--playing"
            };
            auto dryOptions = common;
            dryOptions.insert(dryOptions.end(), { "--set-text", "AMOUNT=0" });
            const auto dry = render(dryOptions);

            for (const auto* slot : slots)
            {
                SCOPED_TRACE(::testing::Message() << slot << " at " << rate << " Hz, " << channels << " channel(s)");
                auto options = common;
                options.insert(options.end(), { "--set-text", std::string("ALGORITHM=") + slot });
                const auto wet = render(options);
                ASSERT_EQ(wet.channels.size(), dry.channels.size());
                const auto levels = compare(wet, dry);
                EXPECT_GT(levels.signal, 0.01);
                EXPECT_GT(levels.difference, 0.05 * levels.signal);
            }
        }
}

TEST_F(Algorithms, BufferResonanceRepeatsTheFirstFragmentOfEachCycle)
{
    // DIVIDE at its minimum ratio 1.92 with a 500 ms buffer at 48 kHz: a fragment of 12,500 samples in each
    // 24,000-sample cycle, so an impulse at a cycle start comes back 12,500 samples later.
    const auto input = impulses(60000, { 0 });
    const auto output =
        render({ "--set", "DIVIDE=0", "--set-text", "BUFFER=500", "--set-text", "ENGINE BEHAVIOR=Legacy" }, &input);
    const auto found = peaks(output);
    EXPECT_TRUE(hasPeakAt(found, latencySamples));
    EXPECT_TRUE(hasPeakAt(found, latencySamples + 12500));
}

TEST_F(Algorithms, BufferSyncFollowsTheHostTempo)
{
    // BUFFER SYNC with 1/2 beat at 120 BPM: a 12,000-sample buffer, whose first fragment (12,000 / 1.92 = 6,250
    // samples) repeats the impulse once before the next cycle starts live. The impulse comes after the fade-in
    // that follows the transport's start.
    const auto input = impulses(30000, { 200 });
    const auto output = render({ "--set", "DIVIDE=0", "--set-text", "BUFFER SYNC=On", "--set-text", "BUFFER BEATS=1/2",
                                 "--set-text", "ENGINE BEHAVIOR=Legacy", "--bpm", "120", "--playing" },
                               &input);
    const auto found = peaks(output);
    EXPECT_TRUE(hasPeakAt(found, latencySamples + 200));
    EXPECT_TRUE(hasPeakAt(found, latencySamples + 200 + 6250));
}

TEST_F(Algorithms, HeldNoteSetsTheFragmentToOnePeriod)
{
    // An A4 held from the first sample in Pitch Follow: with a 500 ms buffer the fragment becomes
    // round(24000 / 220) = 109 samples, so the impulse repeats every 109 samples.
    const std::string midi("MThd\0\0\0\x06\0\0\0\x01\0\x60"
                           "MTrk\0\0\0\x0d\0\x90\x45\x64\x83\x60\x80\x45\0\0\xff\x2f\0",
                           35);
    writeFile(dir.file("a4.mid"), midi);

    const auto input = impulses(4096, { 0 });
    const auto output =
        render({ "--set", "DIVIDE=0", "--set-text", "BUFFER=500", "--set-text", "MIDI MODE=Pitch Follow", "--set-text",
                 "ENGINE BEHAVIOR=Legacy", "--midi", dir.file("a4.mid") },
               &input);
    const auto found = peaks(output);
    EXPECT_TRUE(hasPeakAt(found, latencySamples));
    EXPECT_TRUE(hasPeakAt(found, latencySamples + 109));
    EXPECT_TRUE(hasPeakAt(found, latencySamples + 218));
}
} // namespace vorlen::v5::integration
