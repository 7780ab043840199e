// Cost of saving and restoring the largest session: 11 sounds with full 4096-point traces and 8 references that fill
// the 32 MiB bank, a chunk of about 33 MiB. "bytes/s" counts chunk bytes per CPU second. The fresh session model the
// reader fills is measured on its own as well, since every restore pays for one.
#include "V5/State/StateChunk.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace vorlen::v5;

namespace
{
std::unique_ptr<SessionModel> fullSession()
{
    auto model = SessionModel::create();
    model->sceneMask = 0xFF;
    for (auto& sound : model->sounds)
    {
        sound.trace.count = TraceStore::capacity;
        sound.trace.lengthBeats = 512.0;
        for (std::uint32_t k = 0; k < TraceStore::capacity; ++k)
            sound.trace.points[k] = { 0.125 * k, 0.5f, 0.25f };
    }
    return model;
}

// Eight stereo references of 524,288 frames each: 8 x 4 MiB.
std::vector<ReferenceAudio> fullBank()
{
    std::vector<ReferenceAudio> bank(ReferenceAudio::maximumBankRecords);
    for (std::size_t r = 0; r < bank.size(); ++r)
    {
        auto& reference = bank[r];
        reference.sampleRate = 48000;
        reference.channels = 2;
        reference.name = "reference " + std::to_string(r);
        reference.frames.resize(ReferenceAudio::maximumBankBytes / ReferenceAudio::bytesPerFrame / bank.size());
        for (std::size_t i = 0; i < reference.frames.size(); ++i)
        {
            const float x = std::sin(0.001f * static_cast<float>(i * (r + 1)));
            reference.frames[i] = { x, -x };
        }
        reference.id = reference.fingerprint();
    }
    return bank;
}

void writeFullSession(benchmark::State& state)
{
    const auto model = fullSession();
    const auto bank = fullBank();
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        const auto chunk = writeSessionState(*model, &bank);
        bytes = chunk.size();
        benchmark::DoNotOptimize(chunk.data());
    }
    state.counters["chunk_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void readFullSession(benchmark::State& state)
{
    const auto written = fullBank();
    const auto chunk = writeSessionState(*fullSession(), &written);
    auto model = SessionModel::create();
    std::vector<ReferenceAudio> bank;
    for (auto _ : state)
    {
        const bool read = readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *model, &bank);
        benchmark::DoNotOptimize(read);
    }
    state.counters["chunk_bytes"] = static_cast<double>(chunk.size());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(chunk.size()));
}

void freshSessionModel(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto model = SessionModel::create();
        benchmark::DoNotOptimize(model.get());
    }
}
} // namespace

BENCHMARK(writeFullSession)->Unit(benchmark::kMillisecond);
BENCHMARK(readFullSession)->Unit(benchmark::kMillisecond);
BENCHMARK(freshSessionModel)->Unit(benchmark::kMicrosecond);
