// Cost of each algorithm slot through the processor's block body, as a host drives it: 48 kHz stereo, blocks of
// 128 samples, noise in, the transport playing at 120 BPM. "realtime" is audio seconds per CPU second and
// "worst_block_us" the slowest block seen after the warm-up.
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
};

void runSlot(benchmark::State& state, const SlotCase& slotCase)
{
    vorlen::v5::Processor processor;
    processor.getHostParameter(id::algorithm).setValue(static_cast<float>(slotCase.slot) / 255.0f);
    for (const auto& [index, value] : slotCase.settings)
        processor.getHostParameter(index).setValue(value);
    processor.prepareToPlay(sampleRate, blockSize);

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
