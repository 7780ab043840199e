#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace vorlen::bench
{
// Times one block per benchmark iteration: "realtime" is audio seconds per CPU second and "worst_block_us" the
// slowest block seen. runBlock processes one block of blockFrames frames at sampleRate.
template <typename RunBlock>
void timeBlocks(benchmark::State& state, double blockFrames, double sampleRate, RunBlock&& runBlock)
{
    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        runBlock();
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        worstMicroseconds = std::max(worstMicroseconds, took.count());
    }

    const auto frames = static_cast<double>(state.iterations()) * blockFrames;
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst_block_us"] = worstMicroseconds;
}
} // namespace vorlen::bench
