// Cost of the engine's per-sample step at 48 kHz stereo: per slot with the motion filter running, and with a
// switch to the next slot every 100 ms (two slots run through each priming and crossfade).
// "samples/s" counts frames per CPU second; "realtime" is audio seconds per CPU second; "worst512_us" is the
// slowest 512-sample block seen.
#include "V5/Engine/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace
{
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;
using vorlen::v5::StereoSample;

constexpr double sampleRate = 48000.0;
constexpr std::size_t blockFrames = 512;

constexpr std::array<std::uint32_t, 8> slots { 255, 0, 1, 5, 6, 8, 9, 10 };

EngineSettings soundFor(std::uint32_t slot)
{
    EngineSettings s;
    s.algorithm = slot;
    s.motionEnabled = true;
    s.motionTarget = 6; // the bandpass runs both filter stages
    s.motionShape = 0;
    return s;
}

std::vector<StereoSample> noise(std::size_t frames)
{
    std::vector<StereoSample> input(frames);
    std::uint32_t state = 0x9E3779B9u;
    for (auto& frame : input)
    {
        state = state * 1664525u + 1013904223u;
        frame.left = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
        state = state * 1664525u + 1013904223u;
        frame.right = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    return input;
}

// Runs blocks of 512 frames; beforeBlock gets the index of the block about to run.
template <typename BeforeBlock>
void runBlocks(benchmark::State& state, Engine& engine, BeforeBlock&& beforeBlock)
{
    const auto input = noise(blockFrames * 64);
    std::size_t block = 0;
    double worstMicroseconds = 0.0;
    for (auto _ : state)
    {
        beforeBlock(block);
        const auto* frames = input.data() + (block % 64) * blockFrames;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < blockFrames; ++i)
            benchmark::DoNotOptimize(engine.processSample(frames[i].left, frames[i].right));
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        worstMicroseconds = std::max(worstMicroseconds, took.count());
        ++block;
    }

    const auto processed = static_cast<double>(state.iterations()) * blockFrames;
    state.counters["samples/s"] = benchmark::Counter(processed, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(processed / sampleRate, benchmark::Counter::kIsRate);
    state.counters["worst512_us"] = worstMicroseconds;
}

std::unique_ptr<Engine> preparedEngine()
{
    auto engine = std::make_unique<Engine>();
    engine->prepare({ .sampleRate = sampleRate, .channels = 2 });
    engine->applyBufferSettings({});
    return engine;
}

void engineSlot(benchmark::State& state)
{
    const auto slot = slots[static_cast<std::size_t>(state.range(0))];
    auto engine = preparedEngine();
    auto sound = soundFor(slot);
    engine->applySettings(sound);
    // Past the switch from the reset state and the history's start-up before measuring.
    const auto warmUp = noise(static_cast<std::size_t>(sampleRate));
    for (const auto& frame : warmUp)
        benchmark::DoNotOptimize(engine->processSample(frame.left, frame.right));

    state.SetLabel("slot " + std::to_string(slot));
    runBlocks(state, *engine, [](std::size_t) {});
}

void engineSwitchingEvery100ms(benchmark::State& state)
{
    auto engine = preparedEngine();
    // 100 ms is 9.375 blocks of 512 frames; the switch lands on the block boundary nearest to it.
    const auto blocksPerSwitch = static_cast<std::size_t>(0.1 * sampleRate / blockFrames + 0.5);
    std::size_t next = 0;
    runBlocks(state, *engine,
              [&](std::size_t block)
              {
                  if (block % blocksPerSwitch == 0)
                  {
                      auto sound = soundFor(slots[next++ % slots.size()]);
                      engine->applySettings(sound);
                  }
              });
}
} // namespace

BENCHMARK(engineSlot)->DenseRange(0, static_cast<int>(slots.size()) - 1);
BENCHMARK(engineSwitchingEvery100ms);
