// Cost of Buffer Resonance per sample at 48 kHz stereo, both LFOs modulating and SOFT transitions, in both
// behaviours (Adaptive also with attack protection, evolution and the wet DC filter).
// "samples/s" counts frames per CPU second; "realtime" is audio seconds per CPU second; "worst512_us" is the
// slowest 512-sample block seen.
#include "V5/Engine/BufferEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void bufferResonance(benchmark::State& state)
{
    vorlen::v5::BufferEngine::Settings settings;
    settings.engineBehavior = static_cast<std::int32_t>(state.range(0));
    settings.transition = 1; // SOFT
    settings.buffer = vorlen::v5::BufferEngine::normalisedFromBufferMs(120.0);
    settings.divide = 0.45;
    settings.smooth = 0.6;
    settings.divideLfo = { 0, 5, 5.0, 1.0, 0.0, false };  // sine, 5 Hz, full depth
    settings.bufferLfo = { 7, 5, 2.0, 1.0, 0.25, false }; // interpolated random, 2 Hz
    settings.attackProtection = true;
    settings.evolution = 0.6;
    settings.dcProtection = true;

    vorlen::v5::BufferEngine engine;
    engine.prepare(sampleRate, 2);
    engine.configure(settings, settings.engineWide());

    std::vector<float> left(blockSize), right(blockSize);
    std::uint32_t noise = 0x1234567u;
    for (int i = 0; i < blockSize; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        left[static_cast<std::size_t>(i)] = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }

    double worstSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockSize; ++i)
        {
            const auto out = engine.process(left[i], right[i]);
            benchmark::DoNotOptimize(out);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        worstSeconds = std::max(worstSeconds, elapsed.count());
    }

    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstSeconds * 1.0e6;
    state.SetLabel(state.range(0) == 1 ? "Adaptive" : "Legacy");
}
} // namespace

BENCHMARK(bufferResonance)->Arg(0)->Arg(1);
