#pragma once

#include "Imprint/ImprintAnalysisSet.h"
#include "Imprint/PreparedImprint.h"
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/Engine.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Exchange/TripleBuffer.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/ParameterWord.h"
#include "V5/Session/AudioWords.h"
#include "V5/Session/EvolveState.h"
#include "V5/Session/PerformanceStatus.h"
#include "V5/Session/Randomiser.h"
#include "V5/Session/SessionModel.h"
#include "V5/Session/TraceStore.h"
#include "V5/Transport/Clock.h"
#include "V5/Transport/TransportMemory.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace vorlen::v5
{
// One MIDI event of a block as the host delivered it: where it falls and its first bytes.
struct MidiEvent
{
    int samplePosition = 0;
    std::uint32_t size = 0; // bytes held, at most three; a shorter message is not played
    std::array<std::uint8_t, 3> bytes {};
};

// A block's audio, processed in place: the output overwrites the input.
struct BlockAudio
{
    float* left = nullptr;
    float* right = nullptr; // nullptr for a mono block
    int numSamples = 0;
};

// The block orchestration of the audio thread: the parameter words and session snapshots it takes, the performance
// layer (field, traces, scenes, axis holds, EVOLVE), the runs it hands the engine and the status it publishes.
// The message thread constructs it, prepares and releases it while no block runs; the audio thread runs everything
// else, which never locks, allocates or calls the system, and meets the other threads only through the host
// parameters' words and `AudioWords`.
class BlockPerformer
{
public:
    // At most this many events are played per block; the rest are dropped and every note is released. One more
    // event in a block's span tells that the block held more.
    static constexpr std::uint32_t midiEventLimit = 512;
    static constexpr std::size_t midiSpanLength = midiEventLimit + 1;
    // EVOLVE writes ALGORITHM to MOTION PRESET DEFAULTS.
    static constexpr std::size_t firstEvolveParameter = PerformanceStatus::firstEvolveParameter;
    static constexpr std::size_t evolveWordCount = PerformanceStatus::evolveWordCount;

    // What the block's transport is read with, from the words the block took.
    struct PlayHeadQuery
    {
        bool hostSync = false;
        double fallbackTempo = 120.0;
        double previousEndPosition = 0.0;
    };

    // Message thread: starts from the host parameters' words as they are and from the given sound's random state.
    // The words, the host parameters' and the shared ones, outlive the performer.
    BlockPerformer(const std::array<ParameterWord*, parameterCount>& parameterWords, AudioWords& words,
                   const SoundRecord& initialSound);
    ~BlockPerformer();
    BlockPerformer(const BlockPerformer&) = delete;
    BlockPerformer& operator=(const BlockPerformer&) = delete;

    // Message thread, while no block runs: prepare allocates; release rewinds the engine.
    void prepare(const Engine::Preparation& preparation);
    void release() noexcept;
    [[nodiscard]] bool isPrepared() const noexcept { return engine.isPrepared(); }

    // Audio thread, one block in two calls: beginBlock takes the newest words, snapshot and analyses and says how to
    // read the host's transport; performBlock then runs the block's samples and MIDI events in that transport.
    [[nodiscard]] PlayHeadQuery beginBlock() noexcept;
    void performBlock(const BlockAudio& audio, std::span<const MidiEvent> midi, const BlockTransport& transport,
                      bool bypassed) noexcept;

    // Audio thread: follow the host word of one parameter, or adopt a value from a session snapshot.
    void refreshParameterCopy(std::size_t index) noexcept;
    void adoptParameterValue(std::size_t index, std::uint64_t expectedWord, float value) noexcept;

    // Audio thread: the 68 values the block body runs with.
    [[nodiscard]] const std::array<float, parameterCount>& getAudioValues() const noexcept { return audioValues; }

    // Audio thread: the engine settings of the current audio values, before and after the macros.
    [[nodiscard]] EngineSettings baseEngineSettings() const noexcept;
    [[nodiscard]] EngineSettings buildEngineSettings() const noexcept;
    // Audio thread: hands the engine the settings of this block or tick, with the prepared imprint they name.
    void applyEngineSettings() noexcept;
    // Audio thread: completes the block's buffer-engine settings before they reach the engine (the MOTION macro on the
    // LFO depths, and the performance field at its slewed position).
    void applyPerformanceField(BufferSettings& settings) const noexcept;

    // Audio thread: the selected algorithm cannot run (missing code, too much latency, or no analysed reference).
    [[nodiscard]] bool isSelectedAlgorithmUnavailable() const noexcept;
    // Audio thread: the prepared imprint of the current sound's reference: from the set in use for this block, or
    // without one the copy taken from the last set, while it still fits the reference, the rate and the session.
    // nullptr when there is none.
    [[nodiscard]] const PreparedImprint* currentPreparedImprint() const noexcept;

    // Audio thread: takes a sound over (its field, reference and random state; EVOLVE starts afresh from it).
    void adoptSoundRecord(const SoundRecord& sound) noexcept;
    // Audio thread: writes the settings that EVOLVE produced back into ALGORITHM to MOTION PRESET DEFAULTS and EXTEND
    // CYCLE ENDPOINTS; a parameter that the host or the editor changed meanwhile keeps its value and is held.
    void applyEvolveChange(const EngineSettings& settings) noexcept;

private:
    // The block's MIDI events as the per-sample loop hands them to the engine.
    struct MidiCursor
    {
        const MidiEvent* cursor = nullptr;
        const MidiEvent* end = nullptr;
        std::uint32_t dispatched = 0;
        bool overflow = false;
    };

    // The control update (trace playback, field slew, buffer settings) runs every this many samples.
    static constexpr std::uint64_t controlInterval = 16;
    // The engine runs at most this many samples between two looks at the performance layer; the meter needs the
    // input of each run after the engine has overwritten it, so a run is copied first. Long enough that a block of
    // usual size goes to the engine in one call.
    static constexpr int longestRun = 512;

    // The block's transport as the per-sample steps see it.
    struct BlockTiming
    {
        BlockTransport transport;
        double beatsPerSample = 0.0;
        bool fieldOn = false;
        bool bypassed = false; // the host runs the block as bypassed
    };

    // The block body, in its steps.
    BlockTiming followHost(const BlockTransport& transport, int numSamples, bool bypassed) noexcept;
    void configureEngine(const BlockTiming& timing) noexcept;
    bool runSamples(const BlockAudio& audio, std::span<const MidiEvent> midi, BlockTiming& timing) noexcept;
    static int nextEventPosition(const MidiCursor& midi, int start) noexcept;
    void finishBlock(int numSamples, const BlockTiming& timing, bool midiOverflow) noexcept;
    void dispatchMidiUntil(MidiCursor& midi, int until) noexcept;
    void publishStatus(bool hostTempoUsed) noexcept;
    // Takes the newest analysis set for the block; true when the current prepared imprint changed with it.
    bool takeReferenceAnalyses() noexcept;
    void refreshCachedImprint() noexcept;
    // Takes the newest parameter words and session snapshot; true when a value changed.
    bool synchroniseWithSession() noexcept;
    bool adoptSnapshot() noexcept;
    void refreshSettings(bool valuesChanged) noexcept;
    void resetPerformanceState() noexcept;
    void resetAfterResync() noexcept;
    float audioValue(std::size_t index) const noexcept { return audioValues[index]; }

    // The performance layer of the audio thread.
    double samplePosition(const BlockTiming& timing, int sample) const noexcept;
    std::array<std::size_t, 2> axisParameters() const noexcept;
    bool isAxisHeldOrLocked(int axis) const noexcept;
    void rebindAxisHolds(const std::array<std::size_t, 2>& axes) noexcept;
    void updateAxisHolds() noexcept;
    void scheduleSceneRecall(const BlockTiming& timing) noexcept;
    bool applyDueSceneRecall(double position, BlockTiming& timing) noexcept;
    void takeTraceCommand(const BlockTransport& transport) noexcept;
    void applyTraceAxesAtBlockStart() noexcept;
    bool traceApplies(bool fieldOn) const noexcept;
    bool controlUpdateDoesWork() const noexcept;
    void controlUpdate(double position) noexcept;
    void updateEvolveHolds() noexcept;
    void applyBlockBufferSettings() noexcept;
    void recordTrace(const BlockTiming& timing, int start, int count) noexcept;
    void finishTrace() noexcept;
    void countDown(std::uint32_t samples) noexcept;
    bool stepEvolve(const BlockTiming& timing, float left, float right, int sample, bool running) noexcept;
    void applyEvolveStep() noexcept;

    // The words shared with the message thread and the host; the plug-in layer's words it only reads.
    const std::array<ParameterWord*, parameterCount> parameterWords;
    std::atomic<std::uint64_t>& parameterWrites;
    AudioWords::Exchanges& exchanges;
    AudioWords::FromAudio& fromAudio;
    AudioWords::FromSession& fromSession;
    const AudioWords::FromPlugin& fromPlugin;

    Engine engine;

    // The session as the audio thread sees it: the newest snapshot's model, or before the first one a default.
    std::unique_ptr<SessionModel> defaultModel;
    const SessionModel* audioModel = nullptr;
    const TraceStore* currentTrace = nullptr;
    const FieldGenerator* currentField = nullptr;

    std::array<double, 2> fieldPosition { 0.5, 0.5 };
    std::array<double, 2> traceValues { 0.5, 0.5 };
    std::uint64_t controlSampleCounter = 0;
    double traceDivide = 0.5;
    double traceBuffer = 0.5;
    double traceBufferBeats = 4.0;

    Clock hostClock;

    // The analysis set in use for this block and the copy of the current prepared imprint that outlives it.
    const ImprintAnalysisSet* analysisInUse = nullptr;
    PreparedImprint cachedImprint;
    std::uint64_t cachedImprintSourceGeneration = 0;
    std::uint64_t imprintGeneration = 0; // advances whenever the cached imprint changes
    std::uint64_t currentReferenceId = 0;

    std::unique_ptr<StampedTrace> traceStaging;
    std::unique_ptr<TraceRecorder> traceRecorder;
    std::uint64_t currentSourceGeneration = 0;
    std::uint64_t traceStamp = 0;

    std::uint32_t lastSceneRecallCode = 0;
    std::uint32_t lastSceneRecallCounter = 0;
    std::uint32_t pendingScene = 0;
    double pendingScenePosition = 0.0;

    double traceStartPosition = 0.0;
    double blockEndPosition = 0.0;
    bool tracePlaying = false;

    std::array<std::uint32_t, 2> axisHolds {};
    std::array<std::size_t, 2> axisHoldParameters { 0, 1 };
    std::array<std::uint32_t, parameterCount> changeMemory {};

    std::array<std::uint64_t, parameterCount> lastAdoptedWords {};
    std::uint64_t parameterWritesSeen = ~std::uint64_t { 0 };
    std::uint32_t lastStateGenerationSeen = 0;
    std::array<float, parameterCount> audioValues {};

    TransportMemory transportMemory;
    double lastSamplePosition = 0.0;

    EvolveState evolveState;
    EngineSettings evolvedSettings; // the settings of the last EVOLVE step, changed when it made a new sound
    EnvelopeFollower envelope;

    // The records of the audio values, rebuilt only when a value changes. settingsStale: the engine was prepared or
    // reset and must take every record again.
    bool settingsStale = true;
    bool engineSettingsPending = true;
    bool selectedUnavailable = false;
    BufferSettings parameterBufferSettings;
    BufferSettings blockSettings;
    BufferSettings appliedBufferSettings;
    EngineSettings baseSettings;
    RandomSettings randomSettings; // what EVOLVE reads of the audio values
    EngineSettings engineSettings;

    std::array<std::uint64_t, evolveWordCount> evolveControlledWords {};
    std::array<std::uint32_t, evolveWordCount> evolveHolds {};
    std::uint64_t adoptionCounter = 0;
};
} // namespace vorlen::v5
