// The host's transport and Note Trigger through the bundle: around a start, a stop and a jump every slot fades out
// and back in, so its output never steps further than its signal does; and Legacy Buffer Resonance in Note Trigger
// lets the input through until a note arrives.

#include "FloatWav.h"
#include "Harness.h"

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
constexpr int latencySamples = 512;
constexpr int rate = 48000;

class Transport : public ::testing::Test
{
protected:
    FloatWav render(const FloatWav& input, std::vector<std::string> options)
    {
        const auto out = dir.file("out.wav");
        writeFloatWav(dir.file("in.wav"), input);
        std::vector<std::string> args { "render", bundlePath(), "--out", out, "--in", dir.file("in.wav") };
        args.insert(args.end(), options.begin(), options.end());
        return renderWav(args, out);
    }

    TempDir dir;
};

FloatWav cosine(double seconds, double hz, double amplitude)
{
    FloatWav wav;
    wav.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    wav.channels.assign(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto x =
            static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        wav.channels[0][i] = x;
        wav.channels[1][i] = x;
    }
    return wav;
}

FloatWav noise(double seconds)
{
    FloatWav wav;
    wav.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    wav.channels.assign(2, std::vector<float>(frames));
    std::uint32_t state = 0x2545F491u;
    for (std::size_t i = 0; i < frames; ++i)
        for (auto& channel : wav.channels)
        {
            state = state * 1664525u + 1013904223u;
            channel[i] = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    return wav;
}

// The largest sample-to-sample step of any channel from frame `begin` on.
double largestStep(const FloatWav& wav, int begin)
{
    double largest = 0.0;
    for (const auto& channel : wav.channels)
        for (std::size_t i = static_cast<std::size_t>(std::max(begin, 1)); i < channel.size(); ++i)
            largest = std::max(largest, static_cast<double>(std::abs(channel[i] - channel[i - 1])));
    return largest;
}

std::string code(int slot)
{
    return "ALGORITHM=" + std::to_string(slot / 255.0);
}
} // namespace

TEST_F(Transport, StartStopAndJumpFadeEverySlotOutAndBackIn)
{
    // Settings under which each slot passes a sine smoothly, so that any step beyond the sine's own comes from the
    // transport. Buffer Resonance at MIX 0 in the Adaptive behaviour with SOFT transitions holds its last output
    // over 2 ms at a resync.
    struct Slot
    {
        const char* name;
        int code;
        std::vector<std::string> settings;
    };
    const std::vector<Slot> slots {
        { "aligned dry", 255, {} },
        { "Buffer Resonance", 0, { "--set-text", "TRANSITION=SOFT", "--set", "MIX=0" } },
        { "Temporal Repeat", 1, { "--set", "VAR A=0", "--set", "VAR B=0" } },
        { "Period Synth", 5, {} },
        { "Variable Read-Head", 6, { "--set", "VAR B=0", "--set", "VAR D=1" } },
        { "Digital Degrade", 8, { "--set", "VAR A=1", "--set", "VAR B=0", "--set", "VAR C=0", "--set", "VAR D=0" } },
        { "Clocked Repeat", 9, { "--set", "VAR A=0", "--set", "VAR B=0", "--set", "VAR C=1", "--set", "VAR D=0" } },
        { "Multi-Grain", 10, { "--set", "VAR C=0", "--set", "VAR D=1" } },
    };

    // 375 Hz at 0.5: a step of at most 0.0245 between samples. Its period is one block of 128 samples and the
    // signal comes back after a multiple of 64 samples, so each return lands on a crest, where a step is largest.
    const auto input = cosine(1.2, 375.0, 0.5);
    for (const auto& slot : slots)
    {
        SCOPED_TRACE(slot.name);
        std::vector<std::string> options { "--set", code(slot.code), "--bpm", "120", "--playing" };
        options.insert(options.end(), slot.settings.begin(), slot.settings.end());
        const auto steady = render(input, options);

        // A stop, a start and a jump while playing; each resynchronises the engine.
        options.insert(options.end(),
                       { "--transport", "stop@0.3", "--transport", "start@0.55", "--transport", "16@0.8" });
        const auto moved = render(input, options);

        // Past the fade-in that follows the first start, the steady render shows the slot's own largest step.
        const int settled = latencySamples + 200;
        const double own = largestStep(steady, settled);
        EXPECT_LE(largestStep(moved, settled), own + 0.01) << "the slot's own largest step is " << own;
    }
}

TEST_F(Transport, LegacyBufferResonanceInNoteTriggerPassesTheInputUntilANoteArrives)
{
    // Note Trigger with every note released repeats the whole buffer, which is the input itself, 512 samples late.
    const auto input = noise(1.0);
    const std::vector<std::string> legacyNoteTrigger { "--set",      code(0),
                                                       "--set-text", "ENGINE BEHAVIOR=Legacy",
                                                       "--set-text", "MIDI MODE=Note Trigger" };
    const auto untouched = render(input, legacyNoteTrigger);
    std::size_t differing = 0;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = latencySamples; i < untouched.channels[c].size(); ++i)
            differing += untouched.channels[c][i] != input.channels[c][i - latencySamples] ? 1u : 0u;
    EXPECT_EQ(differing, 0u);

    // An A4 held from 0.5 s (one beat of 96 ticks at the file's 120 BPM) opens the repeats.
    writeFile(dir.file("note.mid"), std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60"
                                                "MTrk\0\0\0\x08\x60\x90\x45\x64\0\xff\x2f\0",
                                                30));
    auto withNote = legacyNoteTrigger;
    withNote.insert(withNote.end(), { "--midi", dir.file("note.mid") });
    const auto played = render(input, withNote);
    std::size_t changed = 0;
    for (std::size_t i = latencySamples + rate / 2; i < played.channels[0].size(); ++i)
        changed += played.channels[0][i] != input.channels[0][i - latencySamples] ? 1u : 0u;
    EXPECT_GT(changed, static_cast<std::size_t>(rate / 4));
}
} // namespace vorlen::v5::integration
