#pragma once

#include "Imprint/ImprintAnalysisSet.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Exchange/ImprintAnalysisExchange.h"
#include "V5/Exchange/TripleBuffer.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Session/PerformanceStatus.h"
#include "V5/Session/SessionModel.h"
#include "V5/Session/TraceStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
// The reference-analysis sets on their way to the audio thread.
using ImprintAnalysisExchange = AnalysisExchange<ImprintAnalysisSet>;

// The words the trace command carries from the session to the audio thread.
namespace traceCommand
{
inline constexpr std::uint32_t arm = 1;
inline constexpr std::uint32_t stop = 2;
} // namespace traceCommand

// Every word and exchange between the audio thread and the other threads. The plug-in layer (or a test standing in
// for it) owns one, which outlives its session host and block performer; they take from it the groups they use.
// Each group of words has one writing side, and the others see it as const; an exchange has a writer and a reader
// side of its own. The parameter words themselves belong to the host parameters.
struct AudioWords
{
    struct Exchanges
    {
        // The snapshots and the finished traces are large, so they live on the heap and the owner stays small
        // enough to sit on a test's stack.
        std::unique_ptr<TripleBuffer<SessionSnapshot>> snapshots = // session to audio thread
            std::make_unique<TripleBuffer<SessionSnapshot>>();
        std::unique_ptr<TripleBuffer<StampedTrace>> finishedTraces = // audio thread to session
            std::make_unique<TripleBuffer<StampedTrace>>();
        // Published by the session and the plug-in layer under the session mutex; the audio thread takes the newest
        // set once per block and keeps a copy of the current prepared imprint.
        ImprintAnalysisExchange analyses;
        TripleBuffer<PerformanceStatus> performance; // audio thread to session
        TripleBuffer<EngineStatus> engineStatus;     // audio thread to editor
        TripleBuffer<BufferStatus> bufferStatus;     // audio thread to editor
        LevelMeter levelMeter;                       // audio thread to editor; the editor resets clips
    };

    // Written by the audio thread (the versions also by prepare, while no block runs).
    struct FromAudio
    {
        std::atomic<std::uint32_t> traceState { 0 };
        std::atomic<std::uint32_t> recalledScene { 0 }; // the scene recalled last; 0 once an edit is adopted
        std::atomic<std::uint64_t> lastAdoptedEditGeneration { 0 };
        std::atomic<std::uint64_t> lastAdoptedRestoreCount { 0 };
        std::atomic<int> activeMotionFilterVersion { 1 };
        std::atomic<int> activeHandoverVersion { 1 };
    };

    // Written by the session operations; the audio thread takes the command, leaving 0.
    struct FromSession
    {
        std::atomic<std::uint32_t> traceCommand { 0 };
    };

    // Written by the plug-in layer on the message thread: prepare, a state restore, the editor's axis locks.
    struct FromPlugin
    {
        std::atomic<int> latencyFlag { 0 };
        std::atomic<double> publishedSampleRate { 48000.0 };
        std::atomic<int> preparedChannels { 0 };
        std::atomic<bool> stateAccepted { true };
        std::atomic<bool> enginesUpgraded { false };
        std::atomic<std::uint32_t> stateGeneration { 0 }; // odd while a state restore rewrites the parameter words
        std::atomic<std::uint32_t> axisLockMask { 0 };    // bit 0 X, bit 1 Y; published after lockAxes
        std::array<std::atomic<std::uint64_t>, 2> lockAxes { 0, 1 };
    };

    Exchanges exchanges;
    FromAudio fromAudio;
    FromSession fromSession;
    FromPlugin fromPlugin;
    // Counts every write of a parameter word: the host parameters' on any thread, the audio thread's adoptions.
    std::atomic<std::uint64_t> parameterWrites { 0 };
};
} // namespace vorlen::v5
