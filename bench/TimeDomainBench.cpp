// Per-sample cost of the temporal repeat (slot 1), the degrader (slot 8) and the clocked repeat (slot 9) at
// 48 kHz stereo with their heaviest settings, including the history write the engine core does per sample.
// "samples/s" counts frames per CPU second, "realtime" is audio seconds per CPU second and "worst512_us" the
// slowest 512-frame block seen.
#include "Rebuild/DigitalDegrade.h"
#include "Rebuild/TemporalRepeat.h"
#include "V5/Dsp/SourceHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

using vorlen::v5::DigitalDegrade;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;
using vorlen::v5::TemporalRepeat;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockFrames = 512;

std::vector<StereoSample> noise(std::size_t frames)
{
    std::vector<StereoSample> out(frames);
    std::uint32_t state = 1234567u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    for (auto& frame : out)
        frame = { next(), next() };
    return out;
}

// Runs one 512-frame block per iteration through process and reports the three counters.
template <typename Process>
void runBlocks(benchmark::State& state, Process&& process)
{
    const auto input = noise(blockFrames * 97);
    std::size_t offset = 0;
    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockFrames; ++i)
            benchmark::DoNotOptimize(process(input[offset + i]));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        worstMicroseconds = std::max(worstMicroseconds, std::chrono::duration<double, std::micro>(elapsed).count());
        offset = (offset + blockFrames) % input.size();
    }

    const auto frames = static_cast<double>(state.iterations()) * blockFrames;
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstMicroseconds;
}

// Shortest period, widest seam, one repeat: a fresh segment every 5 ms with a seam over a quarter of it,
// so the crossfade (two history reads and a cosine) runs on 25 % of the samples.
void temporalRepeatHeaviest(benchmark::State& state)
{
    SourceHistory history;
    history.prepare(sampleRate, 2, 8.05);
    TemporalRepeat repeat;
    repeat.prepare(sampleRate);
    repeat.configure({ 0.005, 1.0, 1 });

    runBlocks(state,
              [&](StereoSample in)
              {
                  history.write(in.left, in.right);
                  return repeat.process(history.view(), in);
              });
}

// Two bits, a clock event on most samples with the jitter generator running, and the slew path.
void digitalDegradeHeaviest(benchmark::State& state)
{
    DigitalDegrade degrade;
    degrade.prepare(sampleRate);
    degrade.configure({ 2, 1.0, 0.9, 1.0, 137 });

    runBlocks(state, [&](StereoSample in) { return degrade.process(in); });
}

// Slot 9: the repeat with its fixed 0.65 seam at the shortest period into a degrader quantising every sample.
void clockedRepeatHeaviest(benchmark::State& state)
{
    SourceHistory history;
    history.prepare(sampleRate, 2, 8.05);
    TemporalRepeat repeat;
    repeat.prepare(sampleRate);
    repeat.configure({ 0.005, 0.65, 1 });
    DigitalDegrade degrade;
    degrade.prepare(sampleRate);
    degrade.configure({ 2, 1.0, 0.0, 0.0, 137 });

    runBlocks(state,
              [&](StereoSample in)
              {
                  history.write(in.left, in.right);
                  return degrade.process(repeat.process(history.view(), in));
              });
}
} // namespace

BENCHMARK(temporalRepeatHeaviest);
BENCHMARK(digitalDegradeHeaviest);
BENCHMARK(clockedRepeatHeaviest);
