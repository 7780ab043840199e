// Spectral Freeze (v2) on a hard input: four sinusoids with slight noise, which keeps the window line fit and the
// long-series fits busy.
//
// SpectralFreeze/engine/RATE: the engine alone, stereo, over 4 s of input, run five times from a reset. The work of
// every 128-sample frame is the same in every run, so each frame's time is taken as its fastest run, which leaves out
// what other processes cost it; "worst_frame_us" is the slowest frame so measured and "worst_frame_share" its share
// of the frame period (128 samples at the rate). "realtime" is audio seconds per CPU second of the fastest run.
//
// SpectralFreeze/processor: the whole block body at 48 kHz stereo in blocks of 128 with slot 11 at its default
// settings, as SlotBench measures the other slots, through the same block timer: "realtime" is audio seconds per CPU
// second and "worst_block_us" the slowest block.
//
// SpectralFreeze/processor384/BLOCK: the whole block body at 384 kHz stereo in blocks of BLOCK samples, with the
// settings whose solver passes the instruction benchmark's 384 kHz rows count (this input, VAR A 1, VAR B 0, VAR C 1,
// VAR D 1), rendered seven times from a fresh processor. As above, each block's time is its fastest render; of the
// blocks from 1 s to 3 s, "median_block_us", "p999_block_us" and "worst_block_us" are the median, the 99.9th
// percentile and the slowest, and "p999_share" and "worst_share" the last two as shares of the block's period.
#include "Spectral/SpectralFreezeV2.h"
#include "V5/Plugin/Processor.h"

#include <benchmark/benchmark.h>

#include "BlockTiming.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace
{
using vorlen::v5::SpectralFreezeV2;
using vorlen::v5::StereoSample;

constexpr std::size_t frameSamples = SpectralFreezeV2::framePeriod;

// Four sinusoids of amplitude 0.2 per channel (the right one detuned by 1 %) and uniform noise of amplitude 1e-4.
std::vector<StereoSample> hardInput(double rate, double seconds)
{
    const double hz[4] { 220.0, 331.0, 547.0, 1201.0 };
    std::vector<StereoSample> input(static_cast<std::size_t>(seconds * rate));
    std::uint32_t state = 987654321u;
    const auto noise = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return 1.0e-4 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    };
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        double left = noise();
        double right = noise();
        for (int t = 0; t < 4; ++t)
        {
            const double phase = 2.0 * std::numbers::pi * hz[t] * static_cast<double>(n) / rate;
            left += 0.2 * std::sin(phase + t);
            right += 0.2 * std::sin(1.01 * phase + 2.0 * t);
        }
        input[n] = { static_cast<float>(left), static_cast<float>(right) };
    }
    return input;
}

void engineFrames(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto input = hardInput(rate, 4.0);
    const std::size_t frames = input.size() / frameSamples;
    auto engine = std::make_unique<SpectralFreezeV2>();
    engine->prepare(rate, 2);
    SpectralFreezeV2::Settings settings { 1.0, 0.4, 1.0, 0.5 };
    engine->configure(settings);

    std::vector<double> fastest(frames, std::numeric_limits<double>::infinity());
    double bestRun = std::numeric_limits<double>::infinity();
    constexpr int runs = 5;
    for (auto _ : state)
    {
        for (int run = 0; run < runs; ++run)
        {
            engine->reset();
            double total = 0.0;
            for (std::size_t f = 0; f < frames; ++f)
            {
                const auto start = std::chrono::steady_clock::now();
                for (std::size_t n = f * frameSamples; n < (f + 1) * frameSamples; ++n)
                    benchmark::DoNotOptimize(engine->process(input[n]));
                const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
                fastest[f] = std::min(fastest[f], took.count());
                total += took.count();
            }
            bestRun = std::min(bestRun, total);
        }
    }
    const double periodMicroseconds = 1.0e6 * static_cast<double>(frameSamples) / rate;
    const double worst = *std::max_element(fastest.begin(), fastest.end());
    state.counters["worst_frame_us"] = worst;
    state.counters["worst_frame_share"] = worst / periodMicroseconds;
    state.counters["realtime"] = 4.0 / (bestRun * 1.0e-6);
}

void processorBlocks(benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    namespace id = vorlen::v5::parameterIndex;
    vorlen::v5::Processor processor;
    processor.getHostParameter(id::algorithm).setValue(11.0f / 255.0f);
    processor.prepareToPlay(rate, blockSize);

    const auto input = hardInput(rate, 4.0);
    const int blocks = static_cast<int>(input.size()) / blockSize;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;
    const auto runBlock = [&]
    {
        const std::size_t offset = static_cast<std::size_t>(block % blocks) * blockSize;
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample(0, i, input[offset + static_cast<std::size_t>(i)].left);
            buffer.setSample(1, i, input[offset + static_cast<std::size_t>(i)].right);
        }
        processor.processBlock(buffer, midi);
        ++block;
    };
    // Past the switch to slot 11 and its first full-depth models.
    for (int i = 0; i < blocks / 4; ++i)
        runBlock();
    vorlen::bench::timeBlocks(state, blockSize, rate,
                              [&]
                              {
                                  runBlock();
                                  benchmark::DoNotOptimize(buffer.getReadPointer(0));
                              });
}

void processorBlocks384(benchmark::State& state)
{
    constexpr double rate = 384000.0;
    const int blockSize = static_cast<int>(state.range(0));
    namespace id = vorlen::v5::parameterIndex;
    const auto input = hardInput(rate, 3.0);
    const std::size_t blocks = input.size() / static_cast<std::size_t>(blockSize);
    const std::size_t firstCounted = static_cast<std::size_t>(rate) / static_cast<std::size_t>(blockSize);
    std::vector<double> fastest(blocks - firstCounted, std::numeric_limits<double>::infinity());
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    constexpr int renders = 7;
    for (auto _ : state)
    {
        for (int render = 0; render < renders; ++render)
        {
            vorlen::v5::Processor processor;
            processor.getHostParameter(id::algorithm).setValue(11.0f / 255.0f);
            processor.getHostParameter(id::varA).setValue(1.0f);
            processor.getHostParameter(id::varB).setValue(0.0f);
            processor.getHostParameter(id::varC).setValue(1.0f);
            processor.getHostParameter(id::varD).setValue(1.0f);
            processor.prepareToPlay(rate, blockSize);
            for (std::size_t block = 0; block < blocks; ++block)
            {
                const std::size_t offset = block * static_cast<std::size_t>(blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    buffer.setSample(0, i, input[offset + static_cast<std::size_t>(i)].left);
                    buffer.setSample(1, i, input[offset + static_cast<std::size_t>(i)].right);
                }
                const auto start = std::chrono::steady_clock::now();
                processor.processBlock(buffer, midi);
                const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
                benchmark::DoNotOptimize(buffer.getReadPointer(0));
                if (block >= firstCounted)
                    fastest[block - firstCounted] = std::min(fastest[block - firstCounted], took.count());
            }
        }
    }
    auto sorted = fastest;
    std::sort(sorted.begin(), sorted.end());
    const auto percentile = [&sorted](double p)
    { return sorted[static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size()))) - 1]; };
    const double periodMicroseconds = 1.0e6 * static_cast<double>(blockSize) / rate;
    state.counters["median_block_us"] = percentile(0.5);
    state.counters["p999_block_us"] = percentile(0.999);
    state.counters["worst_block_us"] = sorted.back();
    state.counters["p999_share"] = percentile(0.999) / periodMicroseconds;
    state.counters["worst_share"] = sorted.back() / periodMicroseconds;
}

BENCHMARK(engineFrames)
    ->Name("SpectralFreeze/engine")
    ->Arg(48000)
    ->Arg(384000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// A fixed count of blocks, 2 s of audio, so that runs compare.
BENCHMARK(processorBlocks)->Name("SpectralFreeze/processor")->Iterations(750);
BENCHMARK(processorBlocks384)
    ->Name("SpectralFreeze/processor384")
    ->Arg(128)
    ->Arg(32)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
