// Rendering through the bundle: the dry path arrives exactly one latency late on every
// channel, independent of the block size, and the optional inputs are accepted.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
using test::latencySamples;
constexpr int rate = 48000;
// Length of each generated input. It must exceed latencySamples, or the delayed impulse would fall
// past the end of the output and the impulse test would compare nothing but zeros.
constexpr int frames = 2048;

FloatWav impulse(int numChannels)
{
    FloatWav wav;
    wav.channels.assign(static_cast<std::size_t>(numChannels), std::vector<float>(frames, 0.0f));

    for (auto& channel : wav.channels)
        channel[0] = 1.0f;

    return wav;
}

// An impulse, then deterministic noise that differs per channel.
FloatWav noise(int numChannels)
{
    // Frame 0 keeps the impulse's 1.0; the noise loop starts at frame 1.
    auto wav = impulse(numChannels);
    // One generator runs on through the channels without a reseed, which is what makes them differ
    // while each call still returns the same samples.
    std::uint32_t state = 12345;

    for (auto& channel : wav.channels)
    {
        for (std::size_t i = 1; i < channel.size(); ++i)
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly. Dividing by 2^23 gives 0 up to just under 2, so
            // the sample lies in [-0.5, 0.5): a shifted state of 12582912 gives 1.5, then 0.5,
            // then 0.25.
            channel[i] = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
    }

    return wav;
}

class Render : public ::testing::Test
{
protected:
    // Each call overwrites the same two files and returns the output in memory, so earlier renders
    // stay comparable. Failures use EXPECT because ASSERT cannot return from a function with a
    // value; an unreadable output becomes an empty FloatWav, which callers must rule out before
    // comparing.
    FloatWav render(const FloatWav& input, std::vector<std::string> options)
    {
        const auto in = dir.file("in.wav");
        const auto out = dir.file("out.wav");
        writeFloatWav(in, input);

        std::vector<std::string> args { "render", bundlePath(), "--in", in, "--out", out };
        args.insert(args.end(), options.begin(), options.end());

        const auto result = runHost(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(out), std::string::npos) << result.out;

        const auto wav = readFloatWav(out);
        EXPECT_TRUE(wav.has_value()) << "output is not a float WAV";
        return wav.value_or(FloatWav {});
    }

    TempDir dir;
};

TEST_F(Render, ImpulseComesOutOneLatencyLateOnEveryChannel)
{
    // A mono file may stay mono or be asked to fill two channels. In the last case blocks of 100
    // do not divide 2048 evenly, and a tail of 0.01 s at 48 kHz adds 480 frames, 2528 in all.
    const struct
    {
        int fileChannels;
        std::vector<std::string> options;
        int outChannels;
        int outFrames;
    } cases[] = {
        { 2, {}, 2, frames },
        { 1, {}, 1, frames },
        { 1, { "--channels", "2" }, 2, frames },
        { 2, { "--block", "100", "--tail", "0.01" }, 2, frames + 480 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.fileChannels << " channel file, " << c.options.size() << " options");
        // The missing algorithm code plays the aligned dry signal. Its switch away from Buffer Resonance ends
        // before Buffer Resonance would repeat the impulse, which it passes unchanged in its first fragment.
        auto options = c.options;
        options.insert(options.end(), { "--set", "ALGORITHM=1" });
        const auto output = render(impulse(c.fileChannels), options);

        EXPECT_EQ(output.sampleRate, rate);
        ASSERT_EQ(static_cast<int>(output.channels.size()), c.outChannels);
        ASSERT_EQ(output.numFrames(), c.outFrames);

        for (std::size_t channel = 0; channel < output.channels.size(); ++channel)
        {
            for (int i = 0; i < output.numFrames(); ++i)
            {
                // Checking each frame, not just the peak, also catches an early, repeated or
                // smeared impulse.
                const auto expected = i == latencySamples ? 1.0f : 0.0f;
                ASSERT_NEAR(output.channels[channel][static_cast<std::size_t>(i)], expected, 1.0e-6f)
                    << "channel " << channel << ", sample " << i;
            }
        }
    }
}

TEST_F(Render, BlockSizeDoesNotChangeTheOutput)
{
    const auto input = noise(2);
    const auto reference = render(input, { "--block", "512" });
    // Rules out an empty reference, which would compare equal to other failed, empty renders.
    ASSERT_EQ(reference.numFrames(), frames);

    // Equality is exact, with no tolerance. Size 1 puts a block boundary at each frame, 64 divides
    // the input evenly, and 1000 leaves 48 frames over.
    for (const auto* block : { "1", "64", "1000" })
        EXPECT_EQ(render(input, { "--block", block }).channels, reference.channels) << "block " << block;
}

TEST_F(Render, AcceptsTransportAutomationMidiAndState)
{
    // One note-on and its note-off, a quarter note apart at 96 ticks per quarter.
    const std::string midi("MThd\0\0\0\x06\0\0\0\x01\0\x60"
                           "MTrk\0\0\0\x0c\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0",
                           34);
    // The explicit length of 34 (14 header, 8 track header, 12 event bytes) keeps the embedded
    // zero bytes; a plain C string would end after "MThd".
    writeFile(dir.file("notes.mid"), midi);
    const auto state = dir.file("state.bin");

    const auto first = render(noise(2), { "--bpm", "96", "--playing", "--time-sig", "3/4", "--ppq", "8", "--midi",
                                          dir.file("notes.mid"), "--set", "0=0.5", "--set-text", "FALLBACK BPM=120 BPM",
                                          "--state-out", state });
    // Without this check, two empty state files would pass the comparison below.
    EXPECT_FALSE(readFile(state).empty());

    // No parameter options here: the values set in the first run can reach the second save only
    // through the state file.
    const auto restored = render(noise(2), { "--state-in", state, "--state-out", dir.file("again.bin") });
    EXPECT_EQ(readFile(dir.file("again.bin")), readFile(state)) << "state changed on a load and save";
    EXPECT_EQ(first.numFrames(), restored.numFrames());
}

TEST_F(Render, WithoutInputRendersTheBuiltInLoop)
{
    const auto out = dir.file("loop.wav");
    // Calls the host directly because the fixture's render always passes --in.
    const auto result = runHost({ "render", bundlePath(), "--out", out });
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto wav = readFloatWav(out);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->sampleRate, rate);
    ASSERT_EQ(wav->channels.size(), 2u);
    EXPECT_GE(wav->numFrames(), 2 * rate);

    for (const auto& channel : wav->channels)
    {
        double energy = 0.0;

        for (const auto sample : channel)
        {
            // An infinite sample would otherwise satisfy the energy check.
            ASSERT_TRUE(std::isfinite(sample));
            energy += static_cast<double>(sample) * sample;
        }

        // A sum of squares, not a mean: over 96000 frames, 1.0 corresponds to an RMS of about
        // 0.003, enough to tell sound from silence.
        EXPECT_GT(energy, 1.0);
    }
}

// Float samples want the header common tools read without a warning: the fmt chunk with its (empty) extension size,
// then a fact chunk holding the frame count, then the data; the RIFF size counts all of it.
TEST_F(Render, WritesAStandardFloatHeader)
{
    // Reads a little-endian integer from its highest byte down: 00 08 00 00 gives 2048. The
    // unsigned char cast stops bytes from 0x80 up sign-extending over the higher bits, and at()
    // throws if the file is too short.
    const auto field = [](const std::string& bytes, std::size_t offset, int size)
    {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + static_cast<std::size_t>(i)));
        return value;
    };

    for (const std::uint32_t channels : { 1u, 2u })
    {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        const auto out = dir.file("header.wav");
        writeFloatWav(dir.file("in.wav"), noise(static_cast<int>(channels)));
        const auto result = runHost({ "render", bundlePath(), "--in", dir.file("in.wav"), "--out", out });
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto bytes = readFile(out);

        ASSERT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own 8-byte header.
        EXPECT_EQ(field(bytes, 4, 4), bytes.size() - 8);
        ASSERT_EQ(bytes.substr(8, 4), "WAVE");

        std::vector<std::string> order;
        for (std::size_t chunk = 12; chunk + 8 <= bytes.size();)
        {
            const auto id = bytes.substr(chunk, 4);
            const auto size = field(bytes, chunk + 4, 4);
            const auto body = chunk + 8;
            order.push_back(id);

            if (id == "fmt ")
            {
                ASSERT_EQ(size, 18u);
                EXPECT_EQ(field(bytes, body, 2), 3u); // IEEE float
                EXPECT_EQ(field(bytes, body + 2, 2), channels);
                EXPECT_EQ(field(bytes, body + 4, 4), static_cast<std::uint32_t>(rate));
                EXPECT_EQ(field(bytes, body + 8, 4), static_cast<std::uint32_t>(rate) * channels * 4);
                EXPECT_EQ(field(bytes, body + 12, 2), channels * 4);
                EXPECT_EQ(field(bytes, body + 14, 2), 32u);
                EXPECT_EQ(field(bytes, body + 16, 2), 0u); // no extension follows
            }
            else if (id == "fact")
            {
                ASSERT_EQ(size, 4u);
                EXPECT_EQ(field(bytes, body, 4), static_cast<std::uint32_t>(frames));
            }
            else if (id == "data")
            {
                EXPECT_EQ(size, frames * channels * 4);
                EXPECT_EQ(body + size, bytes.size());
            }

            // RIFF pads odd-sized chunks with one byte that the size field omits. The sizes
            // expected here are even, so the bodies start at 20, 46 and 58.
            chunk = body + size + (size & 1u);
        }

        // The checks above run only for chunks that are found, so this comparison is what catches
        // a missing, extra or misplaced one.
        EXPECT_EQ(order, (std::vector<std::string> { "fmt ", "fact", "data" }));
    }
}
} // namespace
} // namespace vorlen::v5::integration
