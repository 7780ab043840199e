#pragma once

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineWideSettings.h"
#include "V5/Engine/MidiNoteState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace vorlen::v5
{

// Slot 0, Buffer Resonance: records the input into a capture ring and repeats the first of DIVIDE fragments
// of every BUFFER cycle, in the Legacy or the Adaptive behaviour.
// prepare runs on the message thread while no audio runs and is the only call that allocates; every other call
// comes from the audio thread and never allocates, locks or calls the system.
class BufferEngine
{
public:
    // Its records (BufferEngineRecords.h): one LFO's parameters, its own settings, the block's buffer-engine
    // settings and the status.
    using LfoSettings = BufferLfoSettings;
    using OwnSettings = BufferOwnSettings;
    using Settings = BufferSettings;

    // DIVIDE as a repeat ratio: 1.92 at 0 to 222 at 1, exponential in between.
    [[nodiscard]] static double divideFromNormalised(double x) noexcept;

    // Inverse of divideFromNormalised; a non-finite ratio reads as 8, the default.
    [[nodiscard]] static double normalisedFromDivide(double ratio) noexcept;

    // BUFFER in milliseconds: 1 ms at 0 to 999 ms at 1, exponential in between.
    [[nodiscard]] static double bufferMsFromNormalised(double x) noexcept;

    // Inverse of bufferMsFromNormalised; a non-finite length reads as 250 ms, the default.
    [[nodiscard]] static double normalisedFromBufferMs(double ms) noexcept;

    // One LFO's running state.
    struct Lfo
    {
        double phase = 0.0;     // cycles, not wrapped
        std::uint32_t seed = 0; // seeds the two random shapes
        double increment = 0.0; // cycles per sample at the current settings, tempo and rate
        bool moves = false;     // a rate that is not a number, or no rate, holds the LFO
        bool synced = false;

        // The increment again, after the settings, the tempo or the sample rate changed.
        void update(const LfoSettings& settings, double tempo, double sampleRate) noexcept;

        // Whether a sample steps the phase by the increment. transportStopped: the host position is valid and the
        // transport stands, which holds a synced LFO.
        [[nodiscard]] bool advances(bool transportStopped) const noexcept
        {
            return moves && ! (synced && transportStopped);
        }
    };

    static constexpr std::size_t waveformPoints = bufferWaveformPoints;
    using Status = BufferStatus;

    BufferEngine() noexcept;

    // Throws std::invalid_argument ("V5 requires 8-384 kHz and mono/stereo") unless 8000..384000 Hz and 1 or 2
    // channels. Allocates the capture ring (8.05 s), then resets.
    void prepare(double sampleRate, int channels);

    // Takes new settings: its own, clamping every field (non-finite values become the defaults), and the engine-wide
    // values as the engine split them off, sanitised already.
    void configure(const OwnSettings& settings, const EngineWideSettings& engineWide) noexcept;

    // The settings again with another motion offset (-0.5..0.5), which the engine sets.
    void setMotionOffset(double offset) noexcept;

    // Once per block before the samples run. Non-finite values become 0 (position) and 4 (beats per bar).
    void setHostPosition(double positionBeats, bool playing, double beatsPerBar, bool positionValid) noexcept;

    // New buffer length, fragment and ratio from the settings, the LFOs and the held notes.
    void recomputeLengths() noexcept;

    [[nodiscard]] StereoSample process(float inL, float inR) noexcept;

    // process for each frame in turn; input and output may be the same frames.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;

    // Back to the start of playback, keeping the settings and the prepared ring.
    void reset() noexcept;

    // Transport resync: a reset that, in the Adaptive behaviour, fades the output's departure from the input over
    // 2 ms from where it last was.
    void resetState() noexcept;

    // MIX and bypass ramps at their goals: for the first settings after a reset, when nothing played yet that a ramp
    // would smooth.
    void settleRamps() noexcept;

    // Fills the status and starts new peak measurements. The waveform is only drawn from the capture when asked
    // for (while the buffer engine sounds); otherwise it is left empty.
    void getStatus(Status& status, bool withWaveform = true) noexcept;

    // MIDI, at the sample position of the event. noteOn applies the MIDI CHANNEL filter (Adaptive only);
    // note-off, pitch bend and all-notes-off reach the note state of every channel.
    void noteOn(std::int32_t channel, std::int32_t note) noexcept;
    void noteOff(std::int32_t channel, std::int32_t note) noexcept;
    void pitchBend(std::int32_t channel, std::int32_t value) noexcept;
    void allNotesOff(std::int32_t channel) noexcept;

    [[nodiscard]] const OwnSettings& getSettings() const noexcept { return settings; }

private:
    static constexpr std::int32_t transitionHard = 0;
    static constexpr std::int32_t transitionSoft = 1;
    static constexpr std::int32_t transitionLatch = 2;
    static constexpr std::int32_t midiModeOff = 0;
    static constexpr std::int32_t midiModeNoteTrigger = 2;

    // The parts of configure: the note state follows MIDI CHANNEL, NOTE MAPPING and MIDI MODE; a new DIVIDE
    // replaces the last note; a changed LFO PHASE moves its LFO there at once.
    void followNoteSettings(const OwnSettings& previous, std::int32_t previousChannel) noexcept;
    void followMidiMode() noexcept;
    void letDivideTakeOver() noexcept;
    void jumpToChangedLfoPhases(const OwnSettings& previous) noexcept;

    // The parts of reset: the Adaptive state (measures, DC filter, holds), the display statistics and playback.
    void rewindAdaptive() noexcept;
    void rewindDisplayStatistics() noexcept;
    void rewindPlayback() noexcept;

    // The bend of the note state's last channel in semitones, for a range clamped to 0..48.
    double bendSemitones() const noexcept;
    // Note Trigger with every note released: the repeat opens to the whole buffer.
    bool noteTriggerReleased() const noexcept;

    // What a sample moves besides its counters: each LFO that runs, and the host position, which a standing
    // transport holds. Only the settings and the host position change them, never a sample, so a run works them out
    // once.
    struct Advances
    {
        bool divideLfo = false;
        bool bufferLfo = false;
        bool hostPosition = false;
    };
    Advances advances() const noexcept;

    // rampsMove false: MIX, bypass and the DC filter's fade rest at their goals, where their steps would leave them.
    // measures false: the caller raises the peaks by the frames itself (the runs, a part at a time).
    // lengthsDue false: the caller recomputed the lengths that a sample on a multiple of 16 would recompute.
    template <bool stereo, bool rampsMove = true, bool measures = true, bool lengthsDue = true>
    StereoSample adaptiveSample(float inL, float inR, Advances steps) noexcept;
    // The per-sample parts of adaptiveSample: the attack envelope and hold, and the wet DC filter of a channel
    // faded in by DC PROTECTION.
    template <bool stereo>
    void followTransient(float inL, float inR) noexcept;
    double dcBlocked(std::size_t channel, double wet) noexcept;
    Double2 dcBlockedPair(Double2 wet) noexcept;
    template <bool stereo, bool rampsMove = true, bool measures = true>
    StereoSample legacySample(float inL, float inR, Advances steps) noexcept;
    template <bool stereo>
    void runAdaptive(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;
    // The plain stretch: stereo Adaptive HARD playback with the ramps at rest and no fade, hold, attack protection,
    // restart or interrupt pending, over samples none of which recomputes the lengths, ends the cycle or the fragment
    // or misses the capture, up to the one that closes a statistics window. Its length from the next sample on, at
    // most limit (0: the next sample takes the whole step), and the samples themselves, each as adaptiveSample gives
    // it with the state carried from sample to sample kept in locals.
    // recomputed: the lengths of a sample on a multiple of 16, which may then open the stretch, are recomputed.
    std::uint32_t plainStretchLength(std::uint32_t limit, bool recomputed) const noexcept;
    void runPlainStretch(const StereoSample* input, StereoSample* output, std::uint32_t count, Advances steps) noexcept;
    void publishDisplayStatistics() noexcept;
    template <bool stereo>
    void runLegacy(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;
    void updateDisplayStatistics() noexcept;
    // The parts of getStatus: lengths, counters and measures; the waveform; the LFOs; the two displays.
    void describeLoop(Status& status) const noexcept;
    void drawWaveform(Status& status) const noexcept;
    void describeLfos(Status& status) const noexcept;
    void describeDisplays(Status& status) const noexcept;
    [[nodiscard]] static double transientMeasureOf(double level, double envelope) noexcept;
    void recomputeLengthsLegacy() noexcept;
    void recomputeLengthsAdaptive() noexcept;

    // Effective DIVIDE and BUFFER after the LFOs and the motion offset; returns the buffer length in seconds.
    double computeModulation() noexcept;
    void clearForceRestartWhenReleased() noexcept;

    bool latchFires(bool cycleEnded) const noexcept;
    void legacyCycle() noexcept;
    // The Adaptive cycle and loop decisions, once per sample: HARD restarts at the cycle end or takes a new fragment
    // at once; SOFT and LATCH wait for a running fade, let attack protection extend the cycle and repeat the loop,
    // moved by EVOLUTION, at the end of each fragment.
    void adaptiveCycle() noexcept;
    void hardCycleStep() noexcept;
    void fadingCycleStep() noexcept;
    void repeatLoop(std::uint64_t cycleLengthSamples) noexcept;
    std::uint64_t evolvedLoopStart(std::uint64_t cycleLengthSamples, std::uint64_t loop) const noexcept;
    void startCycle() noexcept;
    void adoptLengths(bool newCycle) noexcept;
    void beginNewCycle() noexcept;
    void setupCrossfade(bool wrapping) noexcept;

    // Whether an Adaptive restart takes on the pending lengths or keeps the active ones.
    enum class PendingLengths
    {
        keep,
        adopt
    };
    // Where the loop that a restart leaves was playing; the fade after the restart reads on from there.
    struct LoopPlace
    {
        std::uint64_t start = 0;
        std::uint32_t positionSamples = 0;
        std::uint32_t fragmentSamples = 0;
    };
    LoopPlace currentLoop() const noexcept { return { cycleStart, positionSamples, activeFragmentSamples }; }
    // A new cycle from the write position; adopting takes on the pending length and fragment.
    void startAdaptiveCycle(PendingLengths lengths) noexcept;
    // The loop again from loopStart within the same cycle; adopting takes on the pending fragment only.
    void repeatAdaptiveLoop(std::uint64_t loopStart, PendingLengths lengths) noexcept;
    void takeNewFragment() noexcept;
    void finishAdaptiveRestart(const LoopPlace& previous) noexcept;
    void fadeFrom(const LoopPlace& previous) noexcept;

    // The right channel only in stereo, which the runs and samples know from their template.
    template <bool stereo>
    void capture(float left, float right) noexcept;
    void advanceRamps(bool adaptive) noexcept;
    // Whether advanceRamps would leave every ramp as it is.
    bool rampsRest(bool adaptive) const noexcept;
    // output[i] = sample(rampsMove, steps, left, right) of each sanitised input frame, rampsMove a
    // std::bool_constant and steps the run's advances. Nothing in a sample moves the ramps but their own steps, so
    // ramps at rest at the start rest through the run and the samples leave their steps out. The samples leave the
    // peaks to the run, which raises them by each part's frames.
    template <bool stereo, typename Sample>
    void runSamples(bool adaptive, const StereoSample* input, StereoSample* output, std::uint32_t count,
                    Sample&& sample) noexcept;
    void finishSample(StereoSample output, Advances steps) noexcept;

    // The captured sample of a channel at a frame index; false when not yet written or overwritten.
    bool capturedAt(std::uint64_t index, int channel, float& sample) const noexcept;
    // Both channels of the frame at once (the left only in mono); nothing is written when it is not held.
    template <bool stereo>
    bool capturedFrame(std::uint64_t index, float& left, float& right) const noexcept;
    // The captured frame at index into frame; when it is not held, frame keeps what it holds and counts a miss.
    template <bool stereo>
    void readCaptured(std::uint64_t index, float (&frame)[2]) noexcept;
    template <bool stereo>
    void measurePeaks(float inL, float inR, const float (&output)[2]) noexcept;
    // measurePeaks for each frame in turn, two frames at a time: all of them finite, so the largest magnitudes do not
    // depend on the order they are taken in.
    template <bool stereo>
    void measureRunPeaks(const StereoSample* input, const StereoSample* output, std::uint32_t count) noexcept;

    double effectiveRate() const noexcept { return sampleRate > 0.0 ? sampleRate : 48000.0; }
    // A length in samples at the prepared rate, in milliseconds; 0 before prepare.
    double millisecondsOf(std::uint32_t samples) const noexcept;
    // The BUFFER display of the active length at a rate: the nearest beat division when synced, else its length.
    double activeLengthDisplay(double rate) const noexcept;
    // BUFFER as set, before modulation: BUFFER BEATS / 9 when synced.
    double bufferSetting() const noexcept;
    // The per-sample steps that follow from the settings and the rate.
    void updateSteps() noexcept;
    double nearestBeatDisplay(double seconds) const noexcept;
    bool isAdaptive() const noexcept { return settings.engineBehavior == 1; }
    bool hardTransition() const noexcept { return settings.transition == transitionHard; }
    bool softTransition() const noexcept { return settings.transition == transitionSoft; }
    bool latchTransition() const noexcept { return settings.transition == transitionLatch; }
    // The computed lengths are not the ones that play.
    bool newLengthsDiffer() const noexcept
    {
        return newLengthSamples != activeLengthSamples || newFragmentSamples != activeFragmentSamples;
    }
    // The active fragment as playback steps through it: at least one sample.
    std::uint32_t playingFragmentSamples() const noexcept { return std::max(activeFragmentSamples, 1u); }
    // Attack protection holds the cycle open for a transient; the hold lasts 4 ms.
    bool attackHeld() const noexcept { return attackHoldSamples > 0; }
    std::int32_t attackHoldLengthSamples() const noexcept { return static_cast<std::int32_t>(0.004 * sampleRate); }

    // The running crossfade: whether one runs, how far it has come (0..1, after this sample) and the frame its old
    // side reads.
    bool crossfading() const noexcept { return crossfadePositionSamples < crossfadeLengthSamples; }
    double crossfadeProgress() const noexcept { return (crossfadePositionSamples + 1.0) / crossfadeLengthSamples; }
    std::uint64_t crossfadeSourceIndex() const noexcept
    {
        return crossfadeSourceStart
               + (crossfadeWraps ? crossfadeSourcePositionSamples
                                 : crossfadeSourcePositionSamples % std::max(crossfadeSourceFragmentSamples, 1u));
    }

    OwnSettings settings;
    EngineWideSettings engineWide;

    double sampleRate = 0.0;
    std::int32_t channelCount = 0;
    // Per-sample steps at the prepared rate: MIX (10 ms), bypass (20 ms) and the wet DC filter's fade (10 ms); beats
    // per sample at the current tempo; the display statistics window (a thirtieth of a second).
    double mixStep = 0.0;
    double bypassStep = 0.0;
    double dcStep = 0.0;
    double beatsPerSample = 0.0;
    std::uint32_t statisticsWindowSamples = 1;
    std::uint64_t captureLengthSamples = 0; // frames the ring holds
    std::uint64_t captureMask = 0;          // storage size - 1
    std::vector<float> captureLeft;
    std::vector<float> captureRight; // empty in mono

    Lfo divideLfoState;
    Lfo bufferLfoState;
    double hostPositionBeats = 0.0; // advanced per sample
    double beatsPerBar = 4.0;
    bool playing = false;
    bool hostPositionValid = false;

    MidiNoteState noteState;

    double effectiveDivide = 0.0; // normalised, after modulation
    double effectiveBuffer = 0.0;
    // The curves of the two, which stand between control ticks while the LFOs rest.
    LastValueMemo divideRatioMemo;
    LastValueMemo bufferMsMemo;
    // The Legacy read position within the fragment.
    Remainder32 fragmentRemainder;
    // The Adaptive status displays of the active ratio and the free buffer length, which change only with them.
    mutable LastValueMemo divideDisplayMemo;
    mutable LastValueMemo lengthDisplayMemo;
    // The status waveform as last drawn, and of which fragment.
    struct DrawnWaveform
    {
        std::uint64_t start = 0;
        std::uint32_t fragment = 0;
        bool allValid = false;
        std::array<float, waveformPoints> points {};
        std::array<bool, waveformPoints> valid {};
    };
    mutable DrawnWaveform drawnWaveform;
    std::uint32_t newLengthSamples = 0;
    std::uint32_t newFragmentSamples = 0;
    double newRatio = 8.0;
    std::int32_t previousMappedNote = -1000; // -1000 = none
    bool lengthsPending = false;
    bool fragmentLimited = false;

    // Playback.
    std::uint32_t cyclePositionSamples = 0; // since the cycle began (Adaptive)
    std::int32_t attackHoldSamples = 0;     // left of the attack hold, never negative
    std::uint32_t evolutionStep = 0;
    std::uint32_t statisticsCount = 0;
    std::int32_t resyncHoldSamples = 0;
    std::int32_t resyncHoldLengthSamples = 0;
    bool forceRestart = false;
    bool statisticsReady = false;
    double bufferDisplay = 0.0;
    double fragmentFrequencyHz = 0.0;
    double transientEnvelope = 0.0;
    double transientLevel = 0.0; // the louder channel of the last sample, for the measure the status shows
    double dcRamp = 0.0;
    double dcCoefficient = 0.0;
    double transientCoefficient = 0.0;
    double divideDisplayMinimum = 0.0, divideDisplayMaximum = 0.0, divideDisplaySum = 0.0;
    double bufferDisplayMinimum = 0.0, bufferDisplayMaximum = 0.0, bufferDisplaySum = 0.0;
    double publishedDivideMinimum = 0.0, publishedDivideMaximum = 0.0, publishedDivideAverage = 0.0;
    double publishedBufferMinimum = 0.0, publishedBufferMaximum = 0.0, publishedBufferAverage = 0.0;
    double divideDisplayRatio = -1.0; // the ratio divideDisplayValue was computed from
    double divideDisplayValue = 0.0;
    double lastBufferDisplay = -1.0; // the buffer display the window's extremes last took in
    std::array<double, 2> dcPreviousInput {};
    std::array<double, 2> dcPreviousOutput {};
    std::array<float, 2> currentInput {};
    std::array<float, 2> lastWet {};
    std::array<float, 2> crossfadeSource {};
    std::array<double, 2> heldDeparture {}; // last output minus its input when the resync hold began
    std::uint64_t writeCount = 0;
    std::uint64_t cycleStart = 0;
    std::uint64_t cycleCount = 0;
    std::uint64_t missCount = 0;
    std::uint32_t positionSamples = 0;
    double activeRatio = 8.0;
    double mixRamp = 1.0;
    double bypassRamp = 1.0;
    std::uint32_t activeLengthSamples = 0;
    std::uint32_t activeFragmentSamples = 0;
    bool restartPending = false; // Legacy HARD: restart at the next sample; a change of behaviour resets it
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    std::uint64_t crossfadeSourceStart = 0;
    std::uint32_t crossfadeSourceFragmentSamples = 0;
    std::uint32_t crossfadeSourcePositionSamples = 0;
    bool crossfadeWraps = false; // the source reads on past its fragment instead of looping it
    std::uint32_t crossfadePositionSamples = 0;
    std::uint32_t crossfadeLengthSamples = 0; // no crossfade once the position reaches the length
    StereoSample lastOutput;
    std::uint64_t sampleCounter = 0; // lengths are recomputed on multiples of 16
};

// The per-sample steps shared by the Legacy and the Adaptive playback, inline for both.
template <bool stereo>
inline bool BufferEngine::capturedFrame(std::uint64_t index, float& left, float& right) const noexcept
{
    if (index >= writeCount || writeCount - index > captureLengthSamples)
        return false;
    const auto place = static_cast<std::size_t>(index & captureMask);
    left = captureLeft[place];
    if constexpr (stereo)
        right = captureRight[place];
    return true;
}

template <bool stereo>
inline void BufferEngine::readCaptured(std::uint64_t index, float (&frame)[2]) noexcept
{
    if (! capturedFrame<stereo>(index, frame[0], frame[1]))
        missCount += stereo ? 2u : 1u;
}

template <bool stereo>
inline void BufferEngine::measurePeaks(float inL, float inR, const float (&output)[2]) noexcept
{
    inputPeak = std::max(std::max(inputPeak, std::abs(inL)), std::abs(stereo ? inR : inL));
    outputPeak = std::max(std::max(outputPeak, std::abs(output[0])), std::abs(output[1]));
}

template <bool stereo>
inline void BufferEngine::measureRunPeaks(const StereoSample* input, const StereoSample* output,
                                          std::uint32_t count) noexcept
{
    std::uint32_t i = 0;
    if constexpr (stereo)
    {
        Float4 in = Float4::zero();
        Float4 out = Float4::zero();
        for (; i + 2 <= count; i += 2)
        {
            in = maximum(in, magnitude(Float4::load(&input[i].left)));
            out = maximum(out, magnitude(Float4::load(&output[i].left)));
        }
        float inLanes[4];
        float outLanes[4];
        in.store(inLanes);
        out.store(outLanes);
        inputPeak = std::max({ inputPeak, inLanes[0], inLanes[1], inLanes[2], inLanes[3] });
        outputPeak = std::max({ outputPeak, outLanes[0], outLanes[1], outLanes[2], outLanes[3] });
    }
    for (; i < count; ++i)
        measurePeaks<stereo>(input[i].left, input[i].right, { output[i].left, output[i].right });
}

template <bool stereo>
inline void BufferEngine::capture(float left, float right) noexcept
{
    const auto slot = static_cast<std::size_t>(writeCount & captureMask);
    captureLeft[slot] = left;
    if constexpr (stereo)
        captureRight[slot] = right;
    ++writeCount;
}

inline void BufferEngine::advanceRamps(bool adaptive) noexcept
{
    mixRamp = approach(mixRamp, engineWide.mix, mixStep);
    bypassRamp = approach(bypassRamp, engineWide.bypass ? 0.0 : 1.0, bypassStep);
    if (adaptive)
        dcRamp = approach(dcRamp, settings.dcProtection ? 1.0 : 0.0, dcStep);
}

inline bool BufferEngine::rampsRest(bool adaptive) const noexcept
{
    return approachHolds(mixRamp, engineWide.mix, mixStep)
           && approachHolds(bypassRamp, engineWide.bypass ? 0.0 : 1.0, bypassStep)
           && (! adaptive || approachHolds(dcRamp, settings.dcProtection ? 1.0 : 0.0, dcStep));
}

template <bool stereo, typename Sample>
[[gnu::always_inline]] inline void BufferEngine::runSamples(bool adaptive, const StereoSample* input,
                                                            StereoSample* output, std::uint32_t count,
                                                            Sample&& sample) noexcept
{
    const Advances steps = advances();
    const auto run = [&](auto rampsMove) __attribute__((always_inline))
    {
        // The input sanitised two frames at a time ahead of the samples, in parts; a part is read whole before its
        // output is written, so input and output may still be the same frames.
        constexpr std::uint32_t partFrames = 16;
        StereoSample clean[partFrames];
        for (std::uint32_t done = 0; done < count; done += partFrames)
        {
            const std::uint32_t part = std::min(count - done, partFrames);
            sanitiseFrames(input + done, clean, part);
            for (std::uint32_t i = 0; i < part; ++i)
                output[done + i] = sample(rampsMove, steps, clean[i].left, clean[i].right);
            measureRunPeaks<stereo>(clean, output + done, part);
        }
    };
    if (rampsRest(adaptive))
        run(std::false_type {});
    else
        run(std::true_type {});
}

inline BufferEngine::Advances BufferEngine::advances() const noexcept
{
    const bool transportStopped = hostPositionValid && ! playing;
    return { divideLfoState.advances(transportStopped), bufferLfoState.advances(transportStopped), ! transportStopped };
}

inline void BufferEngine::finishSample(StereoSample output, Advances steps) noexcept
{
    if (crossfading())
    {
        ++crossfadeSourcePositionSamples;
        ++crossfadePositionSamples;
    }
    ++positionSamples;
    ++sampleCounter;
    lastOutput = output;

    if (steps.divideLfo)
        divideLfoState.phase += divideLfoState.increment;
    if (steps.bufferLfo)
        bufferLfoState.phase += bufferLfoState.increment;
    if (steps.hostPosition)
        hostPositionBeats += beatsPerSample;
}

// The value of an LFO shape (0 Sine .. 7 Interpolated Random) at the LFO's phase, -1..1; 0 for other shapes.
[[nodiscard]] double evaluateLfoShape(const BufferEngine::Lfo& lfo, std::int32_t shape) noexcept;

} // namespace vorlen::v5
