// Cost of the period synth with its heaviest settings: a voiced tone that keeps all 16 partials audible, the
// shortest hold (a new partial set as often as allowed) and the shortest crossfade.
// "samples/s" counts frames per CPU second, "realtime" audio seconds per CPU second; "worst512_us" is the
// slowest 512-sample block seen, which includes the analysis bursts on the decimated samples.
#include "Rebuild/MicroperiodSynth.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
void periodSynth(benchmark::State& state)
{
    using vorlen::v5::MicroperiodSynth;
    using vorlen::v5::StereoSample;

    const auto sampleRate = static_cast<double>(state.range(0));
    constexpr std::size_t blockSize = 512;

    // One second of a 220 Hz tone with three harmonics: a whole number of periods, so it loops seamlessly.
    std::vector<StereoSample> input(static_cast<std::size_t>(sampleRate));
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        const double t = static_cast<double>(n) / sampleRate;
        const double w = 2.0 * std::numbers::pi * 220.0 * t;
        const double x = 0.5 * std::sin(w) + 0.3 * std::sin(2.0 * w + 0.3) + 0.2 * std::sin(3.0 * w + 1.1);
        input[n] = { static_cast<float>(x), static_cast<float>(0.8 * x) };
    }

    MicroperiodSynth synth;
    synth.prepare(sampleRate, true);
    MicroperiodSynth::Settings settings;
    settings.thresholdControl = 1.0;
    settings.holdSeconds = 0.04;
    settings.crossfadeSeconds = 0.002;
    synth.configure(settings);

    // Warm up until the synthesis sounds, so that every measured block resynthesises as well as analyses.
    std::size_t position = 0;
    float sink = 0.0f;
    for (std::size_t n = 0; n < input.size(); ++n)
        sink += synth.process(input[n]).left;

    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockSize; ++i)
        {
            const auto out = synth.process(input[position]);
            sink += out.left + out.right;
            position = position + 1 == input.size() ? 0 : position + 1;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        worstMicroseconds = std::max(worstMicroseconds, std::chrono::duration<double, std::micro>(elapsed).count());
        benchmark::DoNotOptimize(sink);
    }

    const auto frames = static_cast<double>(state.iterations()) * static_cast<double>(blockSize);
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstMicroseconds;
    state.counters["commits"] = static_cast<double>(synth.getStatus().commits);
}
} // namespace

// 48 kHz is the reference; 8 kHz packs the most analysis steps into one block, 384 kHz the most synthesis.
BENCHMARK(periodSynth)->Arg(48000)->Arg(8000)->Arg(384000);
