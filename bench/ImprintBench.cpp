// Cost of each Sample Imprint slot through the engine's block path alone: 48 kHz stereo, blocks of 128 samples, noise
// in, the clock following a host that plays at 120 BPM and a hand-made prepared imprint, so that no analysis or
// processor takes part (the processor with an analysed reference is in SlotBench.cpp); the sound at its defaults,
// whose VAR D of 0.9 has Groove blend in its degrader, Groove below VAR D 0.55 without it, and moving (motion on the
// wet gate). "realtime" is audio seconds per CPU second and "worst_block_us" the slowest block seen after the warm-up.
#include "V5/Engine/Engine.h"

#include <benchmark/benchmark.h>

#include "BlockTiming.h"
#include "ImprintFixture.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
using vorlen::v5::ClockInput;
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;

constexpr double sampleRate = 48000.0;
constexpr std::uint32_t blockSize = 128;

void runImprintSlot(benchmark::State& state, std::uint32_t slot, bool moving, double varD = EngineSettings {}.varD)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare({ .sampleRate = sampleRate, .channels = 2 });
    engine->setImprint(1, vorlen::test::handMadeImprint(sampleRate));
    vorlen::v5::BufferSettings buffer;
    engine->applyBufferSettings(buffer);
    EngineSettings sound;
    sound.algorithm = slot;
    sound.motionEnabled = moving;
    sound.motionTarget = 7; // the wet gate
    sound.imprint = { 1, true, true };
    sound.varD = varD;
    engine->applySettings(sound);

    std::vector<float> left(blockSize * 64);
    std::vector<float> right(left.size());
    std::uint32_t noise = 0x9E3779B9u;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        left[i] = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        noise = noise * 1664525u + 1013904223u;
        right[i] = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
    }
    std::vector<float> outLeft(blockSize);
    std::vector<float> outRight(blockSize);
    std::int64_t samples = 0;
    std::size_t block = 0;

    const auto runBlock = [&]
    {
        ClockInput host;
        host.tempo = 120.0;
        host.tempoValid = true;
        host.position = static_cast<double>(samples) / sampleRate * 2.0;
        host.positionValid = true;
        host.sampleTime = samples;
        host.sampleTimeValid = true;
        host.running = true;
        (void) engine->getClock().advance(host, 120.0);
        const std::size_t offset = (block % 64) * blockSize;
        engine->processBlock(left.data() + offset, right.data() + offset, outLeft.data(), outRight.data(), blockSize);
        samples += blockSize;
        ++block;
    };

    // Past the switch from slot 0 and every fade.
    for (int i = 0; i < static_cast<int>(sampleRate) / static_cast<int>(blockSize); ++i)
        runBlock();

    vorlen::bench::timeBlocks(state, blockSize, sampleRate,
                              [&]
                              {
                                  runBlock();
                                  benchmark::DoNotOptimize(outLeft.data());
                              });
}

// The engine's own share: the aligned dry signal through the same path.
BENCHMARK_CAPTURE(runImprintSlot, AlignedDry, 255u, false);
BENCHMARK_CAPTURE(runImprintSlot, ReferenceImprint, 12u, false);
BENCHMARK_CAPTURE(runImprintSlot, Groove, 13u, false);
BENCHMARK_CAPTURE(runImprintSlot, Groove.withoutDegrade, 13u, false, 0.5);
BENCHMARK_CAPTURE(runImprintSlot, Harmony, 14u, false);
BENCHMARK_CAPTURE(runImprintSlot, Morph, 15u, false);
BENCHMARK_CAPTURE(runImprintSlot, ReferenceImprint.moving, 12u, true);
BENCHMARK_CAPTURE(runImprintSlot, Groove.moving, 13u, true);
BENCHMARK_CAPTURE(runImprintSlot, Harmony.moving, 14u, true);
BENCHMARK_CAPTURE(runImprintSlot, Morph.moving, 15u, true);
} // namespace
