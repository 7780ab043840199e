#pragma once

#include "Imprint/PreparedImprint.h"
#include "V5/Dsp/AlignmentDelay.h"
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Dsp/FixedLatency.h"
#include "V5/Dsp/LevelRun.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Engine/EngineWideSettings.h"
#include "V5/Engine/MeterPass.h"
#include "V5/Engine/MidiNoteState.h"
#include "V5/Engine/NoteFollow.h"
#include "V5/Motion/MotionFilter.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Transport/Clock.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
struct SlotEngines;

// The audio engine: the input history, one engine per algorithm slot, the 512-sample alignment of every slot,
// switching with a crossfade, motion, configuration from the settings records, MIDI and status.
// Construction and prepare run on the message thread under the processor's session mutex, and prepare is the
// only place that allocates; everything else runs on the audio thread (reset also on the message thread while
// no block runs) and never allocates, locks or calls the system.
class Engine
{
public:
    static constexpr double historySeconds = SourceHistory::longestSeconds;

    // The handover versions: the original one configures every engine from the newest record at once; the
    // keep-outgoing one leaves the outgoing slot on its own sound until the crossfade ends.
    static constexpr int originalHandover = 1;
    static constexpr int keepOutgoingHandover = 2;

    struct Preparation
    {
        double sampleRate = 48000.0; // 8000..384000 (the processor clamps it)
        int channels = 2;            // 1 or 2
        bool fixedProfile = true;    // allocate the alignment delays: every slot lines up at 512 samples
        int motionFilterVersion = MotionFilter::smoothVersion;
        int handoverVersion = keepOutgoingHandover;
    };

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Message thread. The history, the buffer engine and the clock throw std::invalid_argument for a rate or
    // channel count out of range. The first prepare with the fixed profile creates the heap objects; later ones
    // reuse them, so a prepare at the same rate allocates nothing.
    void prepare(const Preparation& preparation);

    // Back to silence without releasing or clearing memory: only counters and small state are rewound.
    void reset() noexcept;

    // Audio thread, before a reset: the motion filter and the handover run in the given versions from now on.
    void setVersions(int motionFilterVersion, int handoverVersion) noexcept;

    [[nodiscard]] StereoSample processSample(float inL, float inR) noexcept;

    // A run of samples, exactly as processSample for each in turn. inR may equal inL (mono) and outR may be null
    // (mono: only L is written); the outputs may be the inputs, since every input is read before its output is
    // written. A given envelope follows the run's input, sample by sample, as EnvelopeFollower::update would, and a
    // given stereo level meter the run's input and output as LevelMeter::accumulate would.
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count,
                      EnvelopeFollower* envelope = nullptr, LevelRuns* levels = nullptr) noexcept;

    // The record is sanitised in place before it is compared with and stored as the target.
    void applySettings(EngineSettings& settings) noexcept;

    // The prepared imprint that records whose imprint generation is `generation` (not 0) refer to; the imprint slots
    // take it from here. Copied (some 4 KB) only when the generation is new; hand it over before the records that
    // refer to it. It survives a reset, as the buffer-engine record does.
    void setImprint(std::uint64_t generation, const PreparedImprint& imprint) noexcept;

    // The block's buffer-engine settings: the engine splits the engine-wide values off, sanitised, and keeps them;
    // the buffer engine takes its own fields and those values.
    void applyBufferSettings(const BufferSettings& settings) noexcept;

    // The transport started, stopped or jumped: the slots and the history start afresh under the dry signal, which
    // runs on with the alignment delays, and the output's departure from the dry signal fades over 2 ms, at once
    // and again when the restarted slots' first frames leave their delays.
    void resyncToTransport() noexcept;

    // Configures the engines again after settings, MIDI or the transport changed.
    void reconfigure() noexcept;

    // MIDI at the sample position of each event: channel 0..15, note 0..127, bend 0..16383 (centre 8192).
    void noteOn(int channel, int note) noexcept;
    void noteOff(int channel, int note) noexcept;
    void pitchBend(int channel, int value) noexcept;
    void allNotesOff(int channel) noexcept;

    // Clears the record and fills it; the meter accumulators stay until clearMeterAccumulators.
    void getStatus(EngineStatus& status) const noexcept;
    void clearMeterAccumulators() noexcept { meters = {}; }

    // The motion phase 0..1 of the record that drives a slot.
    [[nodiscard]] double motionPhase(std::uint32_t slot) const noexcept;

    // The engine clock: advanced once per block by the processor, ticked per sample by processSample.
    [[nodiscard]] Clock& getClock() noexcept { return clock; }
    [[nodiscard]] const Clock& getClock() const noexcept { return clock; }

    // The engine-wide values of the last buffer-engine settings: MIX, BYPASS, the tempo and the MIDI controls.
    [[nodiscard]] const EngineWideSettings& getEngineWideSettings() const noexcept { return engineWide; }

    // Once per block before the samples run: the host's position for Buffer Resonance, which follows it by itself
    // (its synced LFOs and lengths); the engine clock advances apart.
    void setHostPosition(double positionBeats, bool playing, double beatsPerBar, bool positionValid) noexcept;

    // Buffer Resonance's own status, and starts its new peak measurements. While another slot sounds, the loop
    // fields are empty and the displays, the peaks and the last note are the engine's.
    void getBufferStatus(BufferStatus& status) noexcept;

    [[nodiscard]] bool isPrepared() const noexcept { return prepared; }
    // A settings record was accepted since the last reset.
    [[nodiscard]] bool hasSettings() const noexcept { return settingsReceived; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }

    // Samples a switch takes at the prepared rate: the silent priming of the incoming slot plus the crossfade.
    [[nodiscard]] std::uint32_t switchLengthSamples() const noexcept
    {
        return (fixedProfile ? fixedLatencySamples : 0) + crossfadeSamples();
    }
    [[nodiscard]] std::uint32_t crossfadeSamples() const noexcept;

private:
    // The motion that a record applies to its own slot.
    struct Motion
    {
        std::uint32_t target = motionTarget::wetGate; // the effective target
        bool active = false;                          // the target applies to the slot and a shape exists
        double offset = 0.0;                          // bipolar offset, -depth..+depth
    };

    // Which engines a record configures: every engine whose slot the original handover keeps ready, or only the
    // engine of the record's own slot.
    enum class Scope
    {
        everyEngine,
        ownSlot,
    };

    // Lanes: input L, input R, output L, output R.
    struct MeterAccumulators
    {
        float peaks[4] {};
        double squares[4] {};
        std::uint64_t count = 0;
    };

    // Configuration runs on every 16th sample; between two such ticks nothing but the audio changes unless a
    // switch, a fade or a ramp is running, so such a run goes through one slot's kernel in a tight loop.
    static constexpr std::uint32_t controlInterval = 16;
    // The frames the steady runs of a block fill before their output and meters go out in one pass.
    static constexpr std::uint32_t spanFrames = 256;
    // The parts of a span with coefficients of their own: one per control tick, and a flush when more come.
    static constexpr std::uint32_t spanParts = spanFrames / controlInterval + 1;

    // The steps of one sample, in order: the input, the history and the aligned dry; then the sample's control
    // (its motion, the tick, the handover follow-up and a due switch); then the signal path.
    [[nodiscard]] static StereoSample sanitisedInput(float inL, float inR) noexcept;
    [[nodiscard]] StereoSample alignDry(StereoSample input) noexcept;
    void writeHistory(StereoSample input) noexcept;
    void beginSample() noexcept;
    // What a span's later ticks follow, none of which a tick in the span changes: the target's cycle and shape (with
    // settings), and the motion filter's target and amount.
    struct SpanMotion
    {
        bool follows = false; // settings arrived: the motion moves
        double cycleBeats = 0.0;
        ShapeLookup shape;
        std::int32_t filterTarget = 0;
        double filterAmount = 0.0;
    };
    [[nodiscard]] SpanMotion spanMotion() noexcept;
    // beginSample at a span's later tick, where only the motion and the motion filter's goals move.
    void followSpanTick(const SpanMotion& motion) noexcept;
    [[nodiscard]] StereoSample finishSample(StereoSample input, StereoSample alignedDry) noexcept;

    // Whether the samples up to the next tick can skip the per-sample control: no switch, fade or ramp running
    // but the wet gate, which a steady run moves itself. Checked after the first sample's control.
    [[nodiscard]] bool isSteady() noexcept;
    [[nodiscard]] bool findSteady() const noexcept;
    // Something besides the motion value changed: the next tick configures in full and steadiness is found again.
    void markChanged() noexcept
    {
        configurationChanged = true;
        steadyKnown = false;
    }
    template <typename Adapter>
    std::uint32_t runSteady(Adapter adapter, const float* inL, const float* inR, float* outL, float* outR,
                            std::uint32_t firstRun, std::uint32_t available) noexcept;
    std::uint32_t runDrySpan(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t firstRun,
                             std::uint32_t available) noexcept;
    // The frames a steady span may take: the first run alone where a tick in it may do more than move the motion
    // filter, else up to the block's end.
    [[nodiscard]] std::uint32_t spanLength(std::uint32_t firstRun, std::uint32_t available) const noexcept;
    void finishSpan(StereoSample* frames, float* outL, float* outR, std::uint32_t firstRun, std::uint32_t total,
                    std::uint32_t available, std::uint32_t at) noexcept;
    // Where the next run's frames go in the run frames: after the pending span's, unless they would not fit.
    [[nodiscard]] std::uint32_t runFramesAt(std::uint32_t count) noexcept;
    void describeSwitch(EngineStatus& status) const noexcept;
    void describeMotion(EngineStatus& status) const noexcept;
    void describeMeters(EngineStatus& status) const noexcept;
    void describeNotes(EngineStatus& status) const noexcept;
    void takeRunInput(const float* inL, const float* inR, std::uint32_t count, std::uint32_t at) noexcept;
    void joinInput(const float* inL, const float* inR, std::uint32_t count, std::uint32_t at) noexcept;
    template <typename Adapter>
    StereoSample* runSlot(std::uint64_t firstWrite, std::uint32_t count, std::uint32_t at) noexcept;
    void finishRun(StereoSample* frames, float* outL, float* outR, std::uint32_t count, bool lastRun,
                   std::uint32_t at) noexcept;
    // A run whose final frames only the output and the meters still take, and the idle filter's states where
    // `filter`: they join the pending span, which flushSpan writes out and meters in one pass.
    void deferRun(StereoSample* frames, float* outL, float* outR, std::uint32_t count, std::uint32_t at,
                  bool filter) noexcept;
    void flushSpan() noexcept;
    void finishRunCounts(const StereoSample* frames, std::uint32_t count, bool lastRun) noexcept;
    void runPerSample(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count) noexcept;
    void updateMotion() noexcept;
    void adoptTargetWhileIdle() noexcept;
    void startSwitchWhenDue() noexcept;
    void advanceRamps() noexcept;
    [[nodiscard]] StereoSample runSwitch(StereoSample out, StereoSample input, StereoSample alignedDry) noexcept;
    [[nodiscard]] StereoSample applyMotionEffects(StereoSample out) noexcept;
    [[nodiscard]] StereoSample applyAmount(StereoSample out, StereoSample alignedDry) noexcept;
    void startResyncFade() noexcept;
    [[nodiscard]] StereoSample applyResyncFades(StereoSample out, StereoSample alignedDry) noexcept;
    // The meters of final frames, with the block's envelope and level meter, and the idle motion filter's states
    // where it follows them. The envelope and the level meter run from the block's start to its end, the level
    // meter in parts that end where its window does.
    void accumulateMeterRun(const StereoSample* input, const StereoSample* output, std::uint32_t count,
                            bool idleFilter) noexcept;
    // The same with the given idle filter states, if any, stepping with the given parts' coefficients, if any.
    void passMeterRun(const StereoSample* input, const StereoSample* output, std::uint32_t count,
                      MotionFilter::IdleStates* filter, const MeterFilterPart* parts) noexcept;
    void beginFollowers(EnvelopeFollower* envelope, LevelRuns* levels) noexcept;
    void finishFollowers(std::uint32_t count) noexcept;
    static void writeOutput(const StereoSample* frames, float* outL, float* outR, std::uint32_t count) noexcept;

    [[nodiscard]] StereoSample processAlgorithm(std::uint32_t slot, StereoSample input,
                                                StereoSample alignedDry) noexcept;
    void switchAlgorithm(std::uint32_t slot) noexcept;
    void finishCrossfade() noexcept;
    [[nodiscard]] bool switchRunning() const noexcept { return priming || crossfadeRunning(); }
    [[nodiscard]] bool crossfadeRunning() const noexcept { return crossfadePosition < crossfadeLength; }
    [[nodiscard]] std::uint32_t availableSlot(const EngineSettings& settings) const noexcept;

    // MIDI and the transport change what the slots follow. Buffer Resonance follows them by itself, so with it
    // selected the original handover has nothing to configure again.
    [[nodiscard]] bool reconfiguresOnEvents() const noexcept
    {
        return settingsReceived && (! isSlot(target.algorithm, Slot::bufferResonance) || keepOutgoing);
    }
    [[nodiscard]] bool handsOverRecords() const noexcept { return keepOutgoing && settingsReceived; }
    [[nodiscard]] bool notePassesFilter(int channel) const noexcept
    {
        return engineWide.midiChannel == 0 || engineWide.midiChannel == channel + 1;
    }
    [[nodiscard]] bool noteGateClosed() const noexcept;
    // The motion drives the wet gate: its goal follows the motion value sample by sample.
    [[nodiscard]] bool wetGateMoves() const noexcept;
    // The wet gate moves or scales the output: it is not at rest at 1.
    [[nodiscard]] bool wetGateWorks() const noexcept;
    // The goal of a sample with the given motion value while the motion drives the gate.
    [[nodiscard]] double wetGateGoal(double value) const noexcept;
    void gateRun(StereoSample* frames, std::uint32_t count, std::uint32_t idleFilterFrom) noexcept;

    void configureEngines(bool direct) noexcept;
    void configureMotionFilter(const Motion& motion) noexcept;
    [[nodiscard]] bool motionMovesMapping(const EngineSettings& settings) const noexcept;
    void followMotion() noexcept;
    NoteFollow configureFromSettings(const EngineSettings& settings) noexcept;
    NoteFollow configureSlots(const EngineSettings& settings, const Motion& motion, Scope scope) noexcept;
    void setBufferMotionOffset(double offset) noexcept;
    [[nodiscard]] NoteFollower noteFollower() const noexcept { return { noteState, engineWide.bendRange }; }

    [[nodiscard]] Motion resolveMotion(const EngineSettings& settings, double value) const noexcept;
    [[nodiscard]] const EngineSettings& drivingRecord(std::uint32_t slot) const noexcept;
    [[nodiscard]] double phaseOf(const EngineSettings& settings) const noexcept;
    [[nodiscard]] double phaseIn(double cycleBeats) const noexcept;
    // The cycle a slot that follows it reads over its next samples.
    void writeCycle(std::uint32_t slot) noexcept;
    [[nodiscard]] double shapeValue(std::uint32_t shape, double phase) const noexcept;
    void rewindDelays() noexcept;
    void setRampSteps() noexcept;
    [[nodiscard]] bool aligned() const noexcept { return fixedProfile && alignmentDelays != nullptr; }

    SourceHistory history;
    // The slot engines (SlotAdapters.h), made with the engine: only the engine's own file sees their headers.
    std::unique_ptr<SlotEngines> engines;
    std::unique_ptr<std::array<AlignmentDelay, algorithmCount>> alignmentDelays;
    AlignmentDelay dryDelay;
    // The passes of a steady run work in these, each run from its own frame on; they hold nothing from one block to
    // the next.
    struct RunFrames
    {
        std::array<StereoSample, spanFrames> input;
        std::array<StereoSample, spanFrames> dry;
        std::array<StereoSample, spanFrames> wet;
        std::array<StereoSample, spanFrames> out;
    } runFrames;
    // The steady runs of the block in progress whose final frames wait for the output and the meters: one after the
    // other in the run frames and in the host's channels, each with the idle filter's coefficients where it follows
    // them. Empty between blocks.
    struct PendingSpan
    {
        std::uint32_t frames = 0;
        std::uint32_t at = 0;           // the first frame in the run frames
        StereoSample* output = nullptr; // the first final frame
        float* outL = nullptr;
        float* outR = nullptr;
        bool filter = false;
        std::uint32_t partCount = 0;
        std::array<MeterFilterPart, spanParts> parts;
    } pending;
    bool fixedProfile = false;
    bool priming = false;
    std::int32_t primingRemaining = 0;
    std::unique_ptr<MotionTables> motionTables;
    Clock clock;
    MotionFilter motionFilter;
    MidiNoteState noteState;
    // The engine-wide values last split off the buffer-engine settings; no pitch-bend range before the first
    // settings, so that the first range counts as a change.
    EngineWideSettings engineWide { .bendRange = 0.0 };
    NoteFollow noteFollow;
    EngineSettings target;
    EngineSettings current;
    EngineSettings next;
    bool currentIsTarget = true; // current == target, kept at every assignment instead of compared per sample
    bool keepOutgoing = false;
    std::uint32_t effectiveTarget = motionTarget::wetGate;
    bool settingsReceived = false;
    bool bufferSettingsReceived = false; // buffer-engine settings arrived since the last reset
    bool motionActive = true;
    std::uint64_t sampleCount = 0;
    double motionPhaseValue = 0.0;
    double motionValue = 0.0;
    bool motionIsCurrent = false; // the two above are the current sample's: no tick since they were computed
    // Something besides the motion value changed since the last full configuration (records, notes, switch state).
    bool configurationChanged = true;
    bool steadyKnown = false;       // isSteady found the engine steady and nothing changed since
    LastValueMemo targetCycleBeats; // the target's motion cycle for the clock's beats per bar
    // A configured record's motion value reaches its slot's mapping, so every tick configures in full.
    bool mappingFollowsMotion = true;
    double wetGate = 1.0;
    double mix = 1.0;
    double bufferMotionOffset = 0.0;
    std::uint32_t activeIndex = 0;
    std::uint32_t incomingIndex = 0;
    std::uint32_t targetIndex = 0;
    std::uint32_t crossfadePosition = 0;
    std::uint32_t crossfadeLength = 0;
    std::uint32_t resyncRemaining = 0;
    std::uint32_t resyncLength = 0;
    std::uint32_t returnDelayRemaining = 0; // samples until the restarted slots' frames leave their delays, plus one
    StereoSample lastOutput;
    StereoSample lastDry; // the aligned dry frame of the last output
    // The last output minus its aligned dry frame when a resync fade started: where the fade leaves from.
    std::array<double, 2> resyncFrom {};
    double sampleRate = 48000.0;
    // Per-sample steps of the ramps at the prepared rate.
    struct RampSteps
    {
        double mix = 0.0;
        double bypass = 0.0;
        double noteGate = 0.0;
        double amount = 0.0;
        double wetGate = 0.0;
    } steps;
    double mixRamp = 1.0;
    double bypassRamp = 1.0;
    double noteGate = 1.0;
    bool unavailable = false;
    MeterAccumulators meters;
    EnvelopeFollower* inputEnvelope = nullptr; // the input follower of the block in progress, if any
    EnvelopeFollower::Run envelopeRun;
    // The meter passes of the followers in use (meterParts), with and without the idle motion filter.
    struct RunPasses
    {
        int parts = 0;
        MeterPassFunction withoutFilter = meterPassFor(0);
        MeterPassFunction withFilter = meterPassFor(meterParts::filter);
    } runPasses;
    LevelRuns* levelMeter = nullptr; // the level meter of the block in progress, if any
    LevelRun levelRun;
    std::uint32_t levelRunFrames = 0;  // frames in levelRun
    std::uint32_t levelFramesLeft = 0; // frames until the level meter's window ends
    bool prepared = false;
};
} // namespace vorlen::v5
