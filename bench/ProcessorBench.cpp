// Cost of the processor's block body at 48 kHz stereo, per block size.
// "samples/s" counts frames per CPU second; "realtime" is audio seconds per CPU second.
#include "V5/Plugin/Processor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double sampleRate = 48000.0;

void processorBlock(benchmark::State& state)
{
    const int blockSize = static_cast<int>(state.range(0));
    vorlen::v5::Processor processor;
    processor.prepareToPlay(sampleRate, blockSize);

    juce::AudioBuffer<float> source(2, blockSize);
    juce::Random random(1234);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample(c, i, random.nextFloat() * 2.0f - 1.0f);

    // The copy of the input into the block is part of the measured cost; it is small next to the body.
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf(source, true);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }

    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(processorBlock)->Arg(64)->Arg(128)->Arg(512);
