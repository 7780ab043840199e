// Cost of analysing the longest stereo reference at 48 kHz (60 s, 2,880,000 frames), which a state restore pays on
// the message thread for every stored reference, and of preparing an analysed profile for a processing rate, which
// every prepareToPlay pays per reference.
#include "Imprint/ImprintAnalysis.h"
#include "Imprint/ImprintAnalysisSet.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace vorlen::v5;

namespace
{
// Tones, a decaying pulse every half second and a little noise: onsets, partials and a moving atlas to find.
std::vector<ReferenceFrame> sixtySecondsAt48k()
{
    constexpr std::size_t frames = 60 * 48000;
    std::vector<ReferenceFrame> out(frames);
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < frames; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 48000.0;
        const double pulse = std::exp(-20.0 * std::fmod(t, 0.5));
        const double tone =
            0.3 * std::sin(2.0 * 3.14159265358979 * 220.0 * t) + 0.1 * std::sin(2.0 * 3.14159265358979 * 1320.0 * t);
        const double hiss = 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
        out[i] = { static_cast<float>(tone * pulse + hiss), static_cast<float>(0.7 * tone * pulse - hiss) };
    }
    return out;
}

void analyseSixtySecondsStereo(benchmark::State& state)
{
    const auto frames = sixtySecondsAt48k();
    for (auto _ : state)
    {
        auto profile = ImprintAnalysis::analyse(frames.data(), frames.size(), 48000.0);
        benchmark::DoNotOptimize(profile);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frames.size()));
}
BENCHMARK(analyseSixtySecondsStereo)->Unit(benchmark::kMillisecond);

void prepareForRate(benchmark::State& state)
{
    const auto frames = sixtySecondsAt48k();
    const auto profile = ImprintAnalysis::analyse(frames.data(), 96000, 48000.0); // the first two seconds
    const auto rate = static_cast<double>(state.range(0));
    for (auto _ : state)
    {
        auto imprint = prepareImprint(profile, 1, rate);
        benchmark::DoNotOptimize(imprint);
    }
}
BENCHMARK(prepareForRate)->Arg(48000)->Arg(384000)->Unit(benchmark::kMicrosecond);
} // namespace
