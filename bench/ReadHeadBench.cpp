// Cost of the HQ read head at 48 kHz stereo, per 512-sample block, over a history that has already wrapped.
// "samples/s" counts frames per CPU second; "realtime" is audio seconds per CPU second; "worst512_us" is the
// slowest single 512-sample block seen.
#include "Rebuild/VariableReadHeadHQ.h"
#include "V5/Dsp/SourceHistory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::vector<vorlen::v5::StereoSample> noise(std::size_t frames)
{
    std::vector<vorlen::v5::StereoSample> out(frames);
    std::uint32_t state = 0x9E3779B9u;
    const auto next = [&]
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    };
    for (auto& frame : out)
        frame = { next(), next() };
    return out;
}

// recenter: the delay changes every 16 samples (as often as the engine reconfigures) with the longest crossfade,
// so a new jump starts the moment the last crossfade ends and nearly every sample runs two sinc reads.
// Otherwise the head drifts at speed 0.8 with one fractional read per sample.
void readHead(benchmark::State& state, bool recenter)
{
    vorlen::v5::SourceHistory history;
    history.prepare(sampleRate, 2, 8.05);
    vorlen::v5::VariableReadHeadHQ head;
    head.prepare(sampleRate);
    const vorlen::v5::VariableReadHeadHQ::Settings steady { 0.12, 0.8, 0.01 };
    const vorlen::v5::VariableReadHeadHQ::Settings near { 0.03, -0.73, 0.04 };
    const vorlen::v5::VariableReadHeadHQ::Settings far { 0.9, -0.73, 0.04 };
    head.configure(recenter ? near : steady);
    head.reset();

    const auto input = noise(48000);
    // Fill the history past its capacity so that every read goes through the wrapped ring.
    for (std::uint64_t n = 0; n < history.getCapacity() + 1000; ++n)
        history.write(input[n % input.size()].left, input[n % input.size()].right);

    std::size_t cursor = 0;
    std::uint64_t sample = 0;
    double worstSeconds = 0.0;
    float sink = 0.0f;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < blockSize; ++i)
        {
            if (recenter && sample % 16 == 0)
                head.configure((sample / 16) % 2 ? far : near);
            const auto frame = input[cursor];
            cursor = cursor + 1 == input.size() ? 0 : cursor + 1;
            history.write(frame.left, frame.right);
            const auto out = head.process(history.view(), frame);
            sink += out.left + out.right;
            ++sample;
        }
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        worstSeconds = std::max(worstSeconds, elapsed);
        benchmark::DoNotOptimize(sink);
    }

    const auto frames = static_cast<double>(state.iterations()) * blockSize;
    state.counters["samples/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstSeconds * 1.0e6;
    state.counters["misses"] = static_cast<double>(head.getMisses());
}
} // namespace

BENCHMARK_CAPTURE(readHead, drift, false);
BENCHMARK_CAPTURE(readHead, recenter, true);
