// The host's transport and Note Trigger through the bundle: a start, a stop, a jump or a loop's wrap restarts the
// slots but never the dry path, so with the wet signal out of the mix the output is the input 512 samples late, and
// with it in the output never steps further than its signal does; MIX 0 and BYPASS are dry from the first sample at
// every rate; and Legacy Buffer Resonance in Note Trigger lets the input through until a note arrives.

#include "FloatWav.h"
#include "Harness.h"

#include "V5/Parameters/SlotTable.h"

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

FloatWav noise(double seconds, int sampleRate = rate)
{
    FloatWav wav;
    wav.sampleRate = sampleRate;
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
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

std::string code(std::uint32_t slot)
{
    return "ALGORITHM=" + std::to_string(slot / 255.0);
}

// Every code a host can select that plays something of its own, and the missing code, which plays the aligned dry
// signal.
std::vector<std::uint32_t> selectableCodes()
{
    std::vector<std::uint32_t> codes;
    for (const auto& row : slotTable)
        if (row.built)
            codes.push_back(slotIndex(row.slot));
    codes.push_back(noSlot);
    return codes;
}

bool needsReference(std::uint32_t slot)
{
    const SlotTraits* row = slotTraits(slot);
    return row != nullptr && row->needsImprint;
}

// A stop, a start and a jump while playing, then a DAW's loop of 0.1 s: a jump back to its start at every wrap.
const std::vector<std::string> movingTransport { "--transport", "stop@0.2", "--transport", "start@0.3",
                                                 "--transport", "16@0.45",  "--transport", "0@0.6",
                                                 "--transport", "0@0.7",    "--transport", "0@0.8",
                                                 "--transport", "0@0.9",    "--transport", "0@1.0" };

// Where the output first differs from the input 512 samples late (silence before it and after the input's end), or
// -1 when it never does.
long firstDifferenceFromDelayedInput(const FloatWav& output, const FloatWav& input)
{
    for (std::size_t c = 0; c < output.channels.size(); ++c)
        for (std::size_t i = 0; i < output.channels[c].size(); ++i)
        {
            const auto late = static_cast<std::size_t>(latencySamples);
            const float expected =
                i >= late && i - late < input.channels[c].size() ? input.channels[c][i - late] : 0.0f;
            if (output.channels[c][i] != expected)
                return static_cast<long>(i);
        }
    return -1;
}
} // namespace

TEST_F(Transport, WithTheWetSignalOutOfTheMixEveryResyncKeepsTheInputExactly)
{
    // The transport restarts the algorithms, never the dry path: BYPASS and MIX 0 pass the input through every
    // start, stop, jump and loop wrap, sample for sample.
    const auto input = noise(1.2);
    writeFloatWav(dir.file("reference.wav"), cosine(1.0, 220.0, 0.4));
    const std::vector<std::vector<std::string>> dryWays { { "--set", "BYPASS=1" }, { "--set", "MIX=0" } };
    for (const auto slot : selectableCodes())
        for (const auto& dryWay : dryWays)
        {
            SCOPED_TRACE("code " + std::to_string(slot) + ", " + dryWay[1]);
            std::vector<std::string> options { "--bpm", "120", "--playing" };
            if (needsReference(slot))
                options.insert(options.end(), { "--reference", dir.file("reference.wav") });
            options.insert(options.end(), { "--set", code(slot) });
            options.insert(options.end(), dryWay.begin(), dryWay.end());
            options.insert(options.end(), movingTransport.begin(), movingTransport.end());
            EXPECT_EQ(firstDifferenceFromDelayedInput(render(input, options), input), -1);
        }
}

TEST_F(Transport, MixZeroAndBypassAreDryFromTheFirstSampleAtEveryRate)
{
    // After a prepare or a restore the ramps start where the first settings put them, not at their defaults.
    struct Way
    {
        const char* name;
        std::string setting;
        bool restored; // from a saved session rather than set before the first block
    };
    const std::vector<Way> ways {
        { "MIX 0 set", "MIX=0", false },
        { "MIX 0 restored", "MIX=0", true },
        { "BYPASS set", "BYPASS=1", false },
    };
    // The ramps live in the engine and in Buffer Resonance, which mixes itself; the others stand for the slots
    // behind an alignment delay, those that carry their latency themselves, and those that need a reference.
    const std::uint32_t codes[] = { noSlot, slotIndex(Slot::bufferResonance), slotIndex(Slot::digitalDegrade),
                                    slotIndex(Slot::spectralFreeze), slotIndex(Slot::sampleImprint) };
    writeFloatWav(dir.file("reference.wav"), cosine(1.0, 220.0, 0.4));
    for (const int sampleRate : { 96000, 192000, 384000 })
    {
        const auto input = noise(0.06, sampleRate);
        for (const auto slot : codes)
            for (const auto& way : ways)
            {
                SCOPED_TRACE(std::to_string(sampleRate) + " Hz, code " + std::to_string(slot) + ", " + way.name);
                std::vector<std::string> options { "--bpm", "120", "--playing" };
                if (needsReference(slot))
                    options.insert(options.end(), { "--reference", dir.file("reference.wav") });
                options.insert(options.end(), { "--set", code(slot), "--set", way.setting });
                if (way.restored)
                {
                    auto saving = options;
                    saving.insert(saving.end(), { "--state-out", dir.file("session.state") });
                    (void) render(input, saving);
                    options = { "--bpm", "120", "--playing", "--state-in", dir.file("session.state") };
                }
                EXPECT_EQ(firstDifferenceFromDelayedInput(render(input, options), input), -1);
            }
    }
}

TEST_F(Transport, StartsStopsJumpsAndLoopWrapsNeverStepFurtherThanTheSignal)
{
    // Settings under which each slot passes a sine smoothly, so that any step beyond the sine's own comes from the
    // transport. Buffer Resonance in the Adaptive behaviour with SOFT transitions holds its departure from the input
    // over 2 ms at a resync.
    struct Row
    {
        Slot slot;
        std::vector<std::string> settings;
    };
    const std::vector<Row> rows {
        { Slot::bufferResonance, { "--set-text", "TRANSITION=SOFT" } },
        { Slot::temporalRepeat, { "--set", "VAR A=0", "--set", "VAR B=0" } },
        { Slot::periodSynth, {} },
        { Slot::readHead, { "--set", "VAR B=0", "--set", "VAR D=1" } },
        { Slot::digitalDegrade, { "--set", "VAR A=1", "--set", "VAR B=0", "--set", "VAR C=0", "--set", "VAR D=0" } },
        { Slot::clockedRepeat, { "--set", "VAR A=0", "--set", "VAR B=0", "--set", "VAR C=1", "--set", "VAR D=0" } },
        { Slot::multiGrain, { "--set", "VAR C=0", "--set", "VAR D=1" } },
        { Slot::spectralFreeze, { "--set", "VAR C=1" } },
        { Slot::imprintLegacy, {} },
        { Slot::imprintGroove, {} },
        { Slot::imprintHarmony, {} },
        { Slot::sampleImprint, { "--set", "VAR A=0", "--set", "VAR D=0" } },
    };
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> cases { { noSlot, {} } };
    for (const auto& row : rows)
        cases.emplace_back(slotIndex(row.slot), row.settings);
    // Every slot a host can select has its row here.
    ASSERT_EQ(cases.size(), selectableCodes().size());

    // 375 Hz at 0.5: a step of at most 0.0245 between samples. Its period is one block of 128 samples and the
    // restarted slots come back after a multiple of 64 samples, so each return lands on a crest, where a step is
    // largest.
    const auto input = cosine(1.2, 375.0, 0.5);
    writeFloatWav(dir.file("reference.wav"), cosine(1.0, 220.0, 0.4));
    for (const auto& [slot, settings] : cases)
    {
        SCOPED_TRACE("code " + std::to_string(slot));
        std::vector<std::string> options { "--bpm", "120", "--playing" };
        if (needsReference(slot))
            options.insert(options.end(), { "--reference", dir.file("reference.wav") });
        options.insert(options.end(), { "--set", code(slot) });
        options.insert(options.end(), settings.begin(), settings.end());
        const auto steady = render(input, options);

        options.insert(options.end(), movingTransport.begin(), movingTransport.end());
        const auto moved = render(input, options);

        // Past the start of the first render, the steady render shows the slot's own largest step.
        const int settled = latencySamples + 200;
        const double own = largestStep(steady, settled);
        EXPECT_LE(largestStep(moved, settled), own + 0.01) << "the slot's own largest step is " << own;
    }
}

TEST_F(Transport, LegacyBufferResonanceInNoteTriggerPassesTheInputUntilANoteArrives)
{
    // Note Trigger with every note released repeats the whole buffer, which is the input itself, 512 samples late.
    const auto input = noise(1.0);
    const std::vector<std::string> legacyNoteTrigger { "--set",      code(slotIndex(Slot::bufferResonance)),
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
