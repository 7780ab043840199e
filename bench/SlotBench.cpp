// Cost of each algorithm slot through the processor's block body, as a host drives it: 48 kHz stereo, blocks of
// 128 samples, noise in, the transport playing at 120 BPM; the Sample Imprint slots with an analysed chord as their
// reference. "realtime" is audio seconds per CPU second and "worst_block_us" the slowest block seen after the
// warm-up.
#include "V5/Plugin/Processor.h"

#include <benchmark/benchmark.h>

#include "BlockTiming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;

namespace id = vorlen::v5::parameterIndex;

struct PlayingHead final : juce::AudioPlayHead
{
    juce::AudioPlayHead::PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void moveTo(std::int64_t samples)
    {
        info.setBpm(120.0);
        info.setIsPlaying(true);
        info.setTimeInSamples(samples);
        info.setPpqPosition(static_cast<double>(samples) / sampleRate * 2.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 4, 4 });
    }
};

struct SlotCase
{
    const char* name;
    int slot;
    std::vector<std::pair<std::size_t, float>> settings;
    int noteEveryBlocks = 0; // Note Trigger note-ons keep every grain slot busy
    bool tone = false;       // a periodic input, which the period synth revoices; noise otherwise
    bool reference = false;  // a Sample Imprint slot, which works from an analysed reference
};

// Two seconds of a struck chord at 48 kHz, four strikes a second: onsets, partials and a spectrum for the imprint
// slots to work from.
vorlen::v5::ReferenceAudio chordReference()
{
    vorlen::v5::ReferenceAudio reference;
    reference.name = "chord.wav";
    reference.frames.resize(96000);
    const double pi = 3.141592653589793;
    for (std::size_t i = 0; i < reference.frames.size(); ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double strike = std::exp(-12.0 * std::fmod(t, 0.25));
        const double chord = std::sin(2.0 * pi * 220.0 * t) + 0.6 * std::sin(2.0 * pi * 277.2 * t)
                             + 0.4 * std::sin(2.0 * pi * 329.6 * t);
        const auto value = static_cast<float>(0.25 * strike * chord);
        reference.frames[i] = { value, value * 0.9f };
    }
    reference.id = reference.fingerprint();
    return reference;
}

void runSlot(benchmark::State& state, const SlotCase& slotCase)
{
    vorlen::v5::Processor processor;
    const auto applySound = [&]
    {
        processor.getHostParameter(id::algorithm).setValue(static_cast<float>(slotCase.slot) / 255.0f);
        for (const auto& [index, value] : slotCase.settings)
            processor.getHostParameter(index).setValue(value);
    };
    applySound();
    processor.prepareToPlay(sampleRate, blockSize);
    if (slotCase.reference)
    {
        // The load may switch the sound to Sample Imprint with its starting values; the case's sound is set again
        // after.
        const auto loaded = processor.commitReference(chordReference(), processor.session().makeSourceLoadGuard());
        if (loaded.failed())
        {
            state.SkipWithError(loaded.getErrorMessage().toRawUTF8());
            return;
        }
        applySound();
    }

    PlayingHead playHead;
    processor.setPlayHead(&playHead);

    juce::AudioBuffer<float> source(2, blockSize * 64);
    juce::Random random(1234);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample(c, i, random.nextFloat() * 1.4f - 0.7f);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(256);
    std::int64_t samples = 0;
    std::int64_t block = 0;

    const auto runBlock = [&]
    {
        const int offset = static_cast<int>(block % 64) * blockSize;
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, source, c, offset, blockSize);
        midi.clear();
        if (slotCase.noteEveryBlocks > 0 && block % slotCase.noteEveryBlocks == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
        playHead.moveTo(samples);
        processor.processBlock(buffer, midi);
        samples += blockSize;
        ++block;
    };

    // Fill the 8 s history and let every slot reach its steady state before measuring.
    for (int i = 0; i < static_cast<int>(9.0 * sampleRate) / blockSize; ++i)
        runBlock();

    vorlen::bench::timeBlocks(state, blockSize, sampleRate,
                              [&]
                              {
                                  runBlock();
                                  benchmark::DoNotOptimize(buffer.getReadPointer(0));
                              });
    processor.setPlayHead(nullptr);
}

const std::vector<SlotCase>& slotCases()
{
    static const std::vector<SlotCase> cases {
        { "empty", 255, {} },
        { "BufferResonance.Adaptive", 0, {} },
        { "BufferResonance.Legacy", 0, { { id::engineBehavior, 0.0f } } },
        { "TemporalRepeat", 1, {} },
        { "ClockedRepeat", 9, {} },
        { "DigitalDegrade", 8, { { id::varC, 0.5f }, { id::varD, 0.5f } } },
        { "MultiGrain.8", 10, { { id::varA, 1.0f }, { id::varB, 1.0f }, { id::varC, 1.0f }, { id::varD, 0.86f } } },
        { "MultiGrain.16",
          10,
          { { id::varA, 1.0f }, { id::varB, 1.0f }, { id::varC, 1.0f }, { id::varD, 0.86f }, { id::midiMode, 1.0f } },
          5 },
        { "ReadHead", 6, {} },
        { "PeriodSynth", 5, {}, 0, true },
        { "ImprintLegacy", 12, {}, 0, false, true },
        // Above VAR D 0.55 Groove blends in its degrader.
        { "ImprintGroove", 13, { { id::varD, 0.9f } }, 0, false, true },
        { "ImprintGroove.withoutDegrade", 13, { { id::varD, 0.5f } }, 0, false, true },
        { "ImprintHarmony", 14, {}, 0, false, true },
        { "SampleImprint", 15, {}, 0, false, true },
    };
    return cases;
}

[[maybe_unused]] const bool registered = []
{
    for (const auto& slotCase : slotCases())
        benchmark::RegisterBenchmark((std::string("slot/") + slotCase.name).c_str(),
                                     [&slotCase](benchmark::State& state) { runSlot(state, slotCase); });
    return true;
}();
} // namespace
