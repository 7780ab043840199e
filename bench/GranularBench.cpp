// Cost of the multi-grain engine at 48 kHz stereo with its heaviest settings: the longest, densest grains read
// between frames from anywhere in an 8 s history. "samples/s" counts frames per CPU second, "realtime" is audio
// seconds per CPU second and "worst512_us" the slowest 512-sample block seen.
#include "Rebuild/GranularOLACubic.h"
#include "V5/Dsp/SourceHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void runGrains(benchmark::State& state, bool triggerEverySample)
{
    vorlen::v5::SourceHistory history;
    history.prepare(sampleRate, 2, 8.05);
    vorlen::v5::GranularOLACubic grains;
    grains.prepare(sampleRate);
    // A speed that is not a whole number keeps every read on the interpolating path.
    grains.configure({ 0.25, 8.0, 2.0, 1.0, 0.73, 0x564F524Cu });

    std::array<vorlen::v5::StereoSample, 4096> source {};
    std::uint32_t noise = 0x2545F491u;
    for (auto& frame : source)
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        frame = { static_cast<float>(noise) / 4294967296.0f - 0.5f,
                  static_cast<float>(noise >> 7) / 33554432.0f - 0.25f };
    }

    std::size_t cursor = 0;
    const auto step = [&]
    {
        const auto in = source[cursor++ % source.size()];
        history.write(in.left, in.right);
        // A note trigger on every sample keeps all sixteen slots busy; otherwise eight grains overlap.
        if (triggerEverySample)
            grains.requestRestart();
        return grains.process(history.view(), in);
    };

    // Fill the history and let the grains reach their steady overlap before measuring.
    for (int n = 0; n < static_cast<int>(8.1 * sampleRate); ++n)
        benchmark::DoNotOptimize(step());

    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        const auto begin = std::chrono::steady_clock::now();
        for (int n = 0; n < blockSize; ++n)
            benchmark::DoNotOptimize(step());
        const auto end = std::chrono::steady_clock::now();
        worstMicroseconds = std::max(worstMicroseconds, std::chrono::duration<double, std::micro>(end - begin).count());
    }

    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstMicroseconds;
    state.counters["grains"] = grains.activeGrainCount();
}

void granularEightGrains(benchmark::State& state)
{
    runGrains(state, false);
}

void granularSixteenGrains(benchmark::State& state)
{
    runGrains(state, true);
}
} // namespace

BENCHMARK(granularEightGrains);
BENCHMARK(granularSixteenGrains);
