#include "V5/Engine/Engine.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/RaisedCosine.h"
#include "V5/Engine/SlotAdapters.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <type_traits>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

namespace vorlen::v5
{
namespace
{
// Ramp times of the engine's MIX, bypass, note gate, AMOUNT and wet gate, in seconds.
constexpr double mixRampSeconds = 0.01;
constexpr double bypassRampSeconds = 0.02;
constexpr double noteGateSeconds = 0.005;
constexpr double amountRampSeconds = 0.01;
constexpr double wetGateSeconds = 0.005;

// A switch crossfades over 10 ms, a transport resync fades the output's departure from the dry signal over 2 ms;
// neither below 2 samples.
constexpr double crossfadeSeconds = 0.01;
constexpr double resyncFadeSeconds = 0.002;

std::uint32_t fadeSamples(double seconds, double rate) noexcept
{
    return static_cast<std::uint32_t>(std::max(std::lround(seconds * rate), 2L));
}

// Whether two pairs hold the same doubles to the bit.
bool sameBits(Double2 a, Double2 b) noexcept
{
    return std::bit_cast<std::uint64_t>(a.left()) == std::bit_cast<std::uint64_t>(b.left())
           && std::bit_cast<std::uint64_t>(a.right()) == std::bit_cast<std::uint64_t>(b.right());
}

// The delayed frames at `i` taken out of an alignment delay, two at a time: as they are, or with `dry` given, blended
// all wet with it as runSlot blends (the delayed frame plus the dry one times 0).
[[gnu::always_inline]] inline Float4 takenPair(const StereoSample* stored, const StereoSample* dry,
                                               std::uint32_t i) noexcept
{
    const Float4 delayed = Float4::load(&stored[i].left);
    return dry == nullptr ? delayed : delayed + Float4::load(&dry[i].left) * Float4::zero();
}

// takenPair for one frame.
[[gnu::always_inline]] inline StereoSample takenFrame(const StereoSample* stored, const StereoSample* dry,
                                                      std::uint32_t i) noexcept
{
    return dry == nullptr ? stored[i]
                          : StereoSample { stored[i].left + dry[i].left * 0.0f, stored[i].right + dry[i].right * 0.0f };
}

// A slot's frames of a run through the frames of its alignment delay that the run swaps, two at a time from `first`:
// the delayed one taken out, into `wet`, or with `dry` given into `out`, and the slot's frame guarded to finite and
// stored in its place.
void alignRun(StereoSample* wet, StereoSample* stored, const StereoSample* dry, StereoSample* out, std::uint32_t first,
              std::uint32_t count) noexcept
{
    StereoSample* to = dry == nullptr ? wet : out;
    std::uint32_t i = first;
    for (; i + 2 <= count; i += 2)
    {
        const Float4 frames = Float4::load(&wet[i].left);
        takenPair(stored, dry, i).store(&to[i].left);
        finiteOnly(frames).store(&stored[i].left);
    }
    if (i < count)
    {
        const StereoSample frame = wet[i];
        to[i] = takenFrame(stored, dry, i);
        stored[i] = { std::isfinite(frame.left) ? frame.left : 0.0f, std::isfinite(frame.right) ? frame.right : 0.0f };
    }
}

// alignRun's pass for a slot whose frames need no guard, before the slot runs: the delayed frames of the run from
// `first` on taken out into `to`, so that the slot can write its own frames straight into their place.
void takeDelayed(const StereoSample* stored, const StereoSample* dry, StereoSample* to, std::uint32_t first,
                 std::uint32_t count) noexcept
{
    std::uint32_t i = first;
    for (; i + 2 <= count; i += 2)
        takenPair(stored, dry, i).store(&to[i].left);
    if (i < count)
        to[i] = takenFrame(stored, dry, i);
}

#if VORLEN_CPU_V3_COPIES
// Passes of a steady run with AVX, eight floats to a register, each lane doing what the Float4 passes do; each returns
// how many frames it did, a multiple of its step, and leaves the rest to them.

// |x| not above the largest float, else 0: finiteOnly.
VORLEN_CPU_V3 inline __m256 finiteOnly8(__m256 x) noexcept
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_and_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OS), x);
}

// takeRunInput's pass: the finite input into the frames and, clamped, into the history, and the dry delay's frames
// swapped for the input frames.
VORLEN_CPU_V3 std::uint32_t takeInputV3(const float* inL, const float* inR, float* historyLeft, float* historyRight,
                                        StereoSample* input, StereoSample* dry, StereoSample* delayed,
                                        std::uint32_t count) noexcept
{
    const __m256 high = _mm256_set1_ps(liveInputLimit);
    const __m256 low = _mm256_set1_ps(-liveInputLimit);
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 left = finiteOnly8(_mm256_loadu_ps(inL + i));
        const __m256 right = finiteOnly8(_mm256_loadu_ps(inR + i));
        _mm256_storeu_ps(historyLeft + i, _mm256_max_ps(_mm256_min_ps(left, high), low));
        _mm256_storeu_ps(historyRight + i, _mm256_max_ps(_mm256_min_ps(right, high), low));
        // Frames 0, 1, 4, 5 and 2, 3, 6, 7, then in order.
        const __m256 even = _mm256_unpacklo_ps(left, right);
        const __m256 odd = _mm256_unpackhi_ps(left, right);
        const __m256 first = _mm256_permute2f128_ps(even, odd, 0x20);
        const __m256 second = _mm256_permute2f128_ps(even, odd, 0x31);
        _mm256_storeu_ps(&input[i].left, first);
        _mm256_storeu_ps(&input[i + 4].left, second);
        _mm256_storeu_ps(&dry[i].left, _mm256_loadu_ps(&delayed[i].left));
        _mm256_storeu_ps(&dry[i + 4].left, _mm256_loadu_ps(&delayed[i + 4].left));
        _mm256_storeu_ps(&delayed[i].left, first);
        _mm256_storeu_ps(&delayed[i + 4].left, second);
    }
    return i;
}

// motionCyclePhase with the floor in the processor's one rounding instruction; a floor is exact either way.
VORLEN_CPU_V3 double cyclePhaseV3(double positionBeats, double cycleBeats) noexcept
{
    return motionCyclePhase(positionBeats, cycleBeats);
}

// writeOutput's pass for both channels: eight frames at a time.
VORLEN_CPU_V3 std::uint32_t writeOutputV3(const StereoSample* frames, float* outL, float* outR,
                                          std::uint32_t count) noexcept
{
    std::uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m256 first = _mm256_loadu_ps(&frames[i].left);
        const __m256 second = _mm256_loadu_ps(&frames[i + 4].left);
        // The channels of frames 0, 1, 4, 5 | 2, 3, 6, 7, then in order.
        const __m256d left = _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256d right = _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm256_storeu_ps(outL + i, _mm256_castpd_ps(_mm256_permute4x64_pd(left, _MM_SHUFFLE(3, 1, 2, 0))));
        _mm256_storeu_ps(outR + i, _mm256_castpd_ps(_mm256_permute4x64_pd(right, _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return i;
}

// takenPair over four frames from `i`, into `to`.
VORLEN_CPU_V3 inline void takeFourV3(const StereoSample* stored, const StereoSample* dry, StereoSample* to,
                                     std::size_t i) noexcept
{
    const __m256 delayed = _mm256_loadu_ps(&stored[i].left);
    if (dry == nullptr)
        _mm256_storeu_ps(&to[i].left, delayed);
    else
        _mm256_storeu_ps(&to[i].left,
                         _mm256_add_ps(delayed, _mm256_mul_ps(_mm256_loadu_ps(&dry[i].left), _mm256_setzero_ps())));
}

// alignRunV3's step over four frames from `i`: the delayed frames taken out, the slot's guarded in their place.
VORLEN_CPU_V3 inline void alignFourV3(StereoSample* wet, StereoSample* stored, const StereoSample* dry,
                                      StereoSample* out, std::size_t i) noexcept
{
    const __m256 frames = _mm256_loadu_ps(&wet[i].left);
    takeFourV3(stored, dry, dry == nullptr ? wet : out, i);
    _mm256_storeu_ps(&stored[i].left, finiteOnly8(frames));
}

// alignRun's pass, eight frames a step so that the loop's own count spreads over twice the frames.
VORLEN_CPU_V3 std::uint32_t alignRunV3(StereoSample* wet, StereoSample* stored, const StereoSample* dry,
                                       StereoSample* out, std::uint32_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        alignFourV3(wet, stored, dry, out, i);
        alignFourV3(wet, stored, dry, out, i + 4);
    }
    if (i + 4 <= count)
    {
        alignFourV3(wet, stored, dry, out, i);
        i += 4;
    }
    return static_cast<std::uint32_t>(i);
}

// takeDelayed's pass, sixteen frames a step, then four.
VORLEN_CPU_V3 std::uint32_t takeDelayedV3(const StereoSample* stored, const StereoSample* dry, StereoSample* to,
                                          std::uint32_t count) noexcept
{
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16)
    {
        takeFourV3(stored, dry, to, i);
        takeFourV3(stored, dry, to, i + 4);
        takeFourV3(stored, dry, to, i + 8);
        takeFourV3(stored, dry, to, i + 12);
    }
    for (; i + 4 <= count; i += 4)
        takeFourV3(stored, dry, to, i);
    return static_cast<std::uint32_t>(i);
}
#endif
} // namespace

Engine::Engine() : engines(std::make_unique<SlotEngines>())
{
    setRampSteps();
}
Engine::~Engine() = default;

void Engine::setHostPosition(double positionBeats, bool playing, double beatsPerBar, bool positionValid) noexcept
{
    engines->bufferEngine.setHostPosition(positionBeats, playing, beatsPerBar, positionValid);
}

void Engine::getBufferStatus(BufferStatus& status) noexcept
{
    const bool sounds = isSlot(activeIndex, Slot::bufferResonance);
    engines->bufferEngine.getStatus(status, sounds);
    if (sounds)
        return;
    // Another slot sounds: the buffer view shows the engine's input instead of a loop that does not play.
    status.activeLength = 0;
    status.activeFragment = 0;
    status.lengthMs = 0.0;
    status.fragmentMs = 0.0;
    status.activeRatio = 0.0;
    status.fragmentRate = 0.0;
    status.writeCount = history.getWriteCount();
    status.divideDisplay = engines->bufferEngine.getSettings().divide;
    status.bufferDisplay = engines->bufferEngine.getSettings().buffer;
    status.inputPeak = std::max(meters.peaks[0], meters.peaks[1]);
    status.outputPeak = std::max(meters.peaks[2], meters.peaks[3]);
    status.lastNote = noteState.lastNote;
    status.lastChannel = noteState.lastChannel;
}

void Engine::setRampSteps() noexcept
{
    steps = { rampStep(mixRampSeconds, sampleRate), rampStep(bypassRampSeconds, sampleRate),
              rampStep(noteGateSeconds, sampleRate), rampStep(amountRampSeconds, sampleRate),
              rampStep(wetGateSeconds, sampleRate) };
}

std::uint32_t Engine::crossfadeSamples() const noexcept
{
    return fadeSamples(crossfadeSeconds, sampleRate);
}

void Engine::prepare(const Preparation& p)
{
    keepOutgoing = p.handoverVersion == keepOutgoingHandover;
    fixedProfile = p.fixedProfile;

    if (fixedProfile && alignmentDelays == nullptr)
        alignmentDelays = std::make_unique<std::array<AlignmentDelay, algorithmCount>>();
    if (fixedProfile && engines->spectralFreeze == nullptr)
        engines->spectralFreeze = std::make_unique<SpectralFreezeV2>();
    if (fixedProfile && engines->imprintMorph == nullptr)
        engines->imprintMorph = std::make_unique<ImprintMorph>();

    history.prepare(p.sampleRate, p.channels, historySeconds);
    BuiltSlots::forEach([&](auto slot) { slot.prepare(*engines, p.sampleRate, p.channels); });

    if (motionTables == nullptr)
        motionTables = std::make_unique<MotionTables>();
    motionTables->render();

    clock.prepare(p.sampleRate);
    motionFilter.prepare(p.sampleRate, p.motionFilterVersion);

    sampleRate = p.sampleRate;
    setRampSteps();
    prepared = true;
    reset();
}

void Engine::rewindDelays() noexcept
{
    // Rewinding the write counts is enough: each delay outputs silence until it is written 512 times again.
    dryDelay.reset();
    if (alignmentDelays != nullptr)
        for (auto& delay : *alignmentDelays)
            delay.reset();
    priming = false;
    primingRemaining = 0;
}

void Engine::setVersions(int motionFilterVersion, int handoverVersion) noexcept
{
    motionFilter.prepare(sampleRate, motionFilterVersion);
    keepOutgoing = handoverVersion == keepOutgoingHandover;
}

void Engine::reset() noexcept
{
    rewindDelays();
    history.reset();
    BuiltSlots::forEach([this](auto slot) { slot.reset(*engines); });

    clock.reset();
    motionFilter.clearState();
    noteState.reset();

    settingsReceived = false;
    motionIsCurrent = false;
    sampleCount = 0;
    noteFollow = {};
    noteGate = 1.0;
    mix = 1.0;
    wetGate = 1.0;
    bufferMotionOffset = 0.0;

    target = EngineSettings {};
    targetCycleBeats = {};
    current = target;
    next = target;
    currentIsTarget = true;

    activeIndex = 0;
    incomingIndex = 0;
    targetIndex = 0;
    crossfadePosition = 0;
    crossfadeLength = 0;
    resyncRemaining = 0;
    resyncLength = 0;
    returnDelayRemaining = 0;
    lastOutput = {};
    lastDry = {};
    resyncFrom = {};
    unavailable = false;
    bufferSettingsReceived = false;

    mixRamp = engineWide.mix;
    bypassRamp = engineWide.bypass ? 0.0 : 1.0;

    meters = {};
    markChanged();
}

std::uint32_t Engine::availableSlot(const EngineSettings& settings) const noexcept
{
    const std::uint32_t slot = settings.algorithm;
    const SlotTraits* traits = slotTraits(slot);
    if (traits == nullptr || ! traits->built)
        return noSlot;
    if (traits->needsFixedProfile && ! fixedProfile)
        return noSlot;
    if (traits->needsImprint && ! settings.imprint.valid)
        return noSlot;
    if (traits->needsAtlas && ! settings.imprint.atlasValid)
        return noSlot;
    return slot;
}

void Engine::applySettings(EngineSettings& settings) noexcept
{
    settings.sanitise();
    if (settingsReceived && settings == target)
        return;

    target = settings;
    targetCycleBeats = {};
    // The first record after a reset finds AMOUNT where it is: nothing played yet that a ramp would smooth.
    if (! settingsReceived)
        mix = target.amount;
    settingsReceived = true;
    currentIsTarget = current == target;

    targetIndex = availableSlot(target);
    unavailable = targetIndex == noSlot;

    if (keepOutgoing && ! switchRunning() && targetIndex == activeIndex)
    {
        current = target;
        currentIsTarget = true;
    }

    reconfigure();
    markChanged();
}

void Engine::setImprint(std::uint64_t generation, const PreparedImprint& imprint) noexcept
{
    if (generation == engines->imprintGeneration)
        return;
    engines->imprint = imprint;
    engines->imprintGeneration = generation;
    configurationChanged = true;
}

// The record is split once: the engine keeps the engine-wide values and hands them, with the record's own fields and
// the engine's motion offset, to the buffer engine.
void Engine::applyBufferSettings(const BufferSettings& settings) noexcept
{
    const EngineWideSettings previous = engineWide;
    engineWide = settings.engineWide();

    BufferEngine::OwnSettings own = settings;
    own.motionOffset = bufferMotionOffset;
    engines->bufferEngine.configure(own, engineWide);

    // The first settings after a reset (a prepare, a restored session) find MIX and BYPASS where they are, so that a
    // session saved dry plays dry from its first sample instead of ramping from the defaults.
    if (! bufferSettingsReceived)
    {
        mixRamp = engineWide.mix;
        bypassRamp = engineWide.bypass ? 0.0 : 1.0;
        engines->bufferEngine.settleRamps();
        bufferSettingsReceived = true;
    }

    const bool notesMove = engineWide.midiMode != previous.midiMode || engineWide.midiChannel != previous.midiChannel;
    const bool changed = notesMove || engineWide.bendRange != previous.bendRange;
    if (notesMove)
        noteState.reset();
    noteState.legacy = false;
    if (noteState.mode != engineWide.midiMode)
    {
        noteState.reset();
        noteState.mode = engineWide.midiMode;
    }

    if (changed && reconfiguresOnEvents())
        reconfigure();
    markChanged();
}

inline StereoSample Engine::alignDry(StereoSample input) noexcept
{
    return fixedProfile ? dryDelay.process(input) : input;
}

// The history holds the live input as every engine takes it, clamped to +/-16, so that no read of it can overflow.
inline void Engine::writeHistory(StereoSample input) noexcept
{
    history.write(sanitiseInput(input.left), sanitiseInput(input.right));
}

// The frames of a run into the host's channels; in mono only the left one is written.
void Engine::writeOutput(const StereoSample* frames, float* outL, float* outR, std::uint32_t count) noexcept
{
    std::size_t i = 0;
    if (outR != nullptr)
    {
#if VORLEN_CPU_V3_COPIES
        if (cpuRunsV3)
            i = writeOutputV3(frames, outL, outR, count);
#endif
        for (; i + 4 <= count; i += 4)
        {
            Float4 left;
            Float4 right;
            splitChannels(Float4::load(&frames[i].left), Float4::load(&frames[i + 2].left), left, right);
            left.store(outL + i);
            right.store(outR + i);
        }
    }
    for (; i < count; ++i)
    {
        outL[i] = frames[i].left;
        if (outR != nullptr)
            outR[i] = frames[i].right;
    }
}

[[gnu::always_inline]] inline void Engine::passMeterRun(const StereoSample* input, const StereoSample* output,
                                                        std::uint32_t count, MotionFilter::IdleStates* filter,
                                                        const MeterFilterPart* parts) noexcept
{
    MeterPass pass;
    pass.peaks = meters.peaks;
    pass.squares = meters.squares;
    pass.filter = filter;
    pass.filterParts = parts;
    if (inputEnvelope != nullptr)
        pass.envelope = &envelopeRun;
    const MeterPassFunction passFrames = filter != nullptr ? runPasses.withFilter : runPasses.withoutFilter;
    meters.count += count;
    if (levelMeter == nullptr)
    {
        passFrames(input, output, count, pass);
        return;
    }
    pass.levels = &levelRun;
    // The level meter's windows cut the pass, and with it the filter's parts, whose ends count from each cut.
    for (std::uint32_t done = 0, firstPart = 0; done < count;)
    {
        const std::uint32_t part = std::min(count - done, levelFramesLeft);
        if (parts != nullptr)
        {
            while (parts[firstPart].end <= done)
                ++firstPart;
            pass.filterParts = parts + firstPart;
            pass.filterPartsFrom = done;
        }
        passFrames(input + done, output + done, part, pass);
        done += part;
        levelRunFrames += part;
        levelFramesLeft -= part;
        if (levelFramesLeft == 0)
        {
            levelMeter->finishRun(levelRun, levelRunFrames);
            levelRun = levelMeter->beginRun();
            levelRunFrames = 0;
            levelFramesLeft = levelMeter->framesLeftInWindow();
        }
    }
}

void Engine::accumulateMeterRun(const StereoSample* input, const StereoSample* output, std::uint32_t count,
                                bool idleFilter) noexcept
{
    if (! idleFilter)
    {
        passMeterRun(input, output, count, nullptr, nullptr);
        return;
    }
    MotionFilter::IdleStates filter = motionFilter.idleStates();
    passMeterRun(input, output, count, &filter, nullptr);
    motionFilter.keepIdleStates(filter);
}

// The pending span's frames into the host's channels and through the meters and the idle filter's states.
void Engine::flushSpan() noexcept
{
    auto& span = pending;
    if (span.frames == 0)
        return;
    writeOutput(span.output, span.outL, span.outR, span.frames);
    const StereoSample* input = runFrames.input.data() + span.at;
    if (span.filter)
    {
        MotionFilter::IdleStates filter = motionFilter.idleStates();
        passMeterRun(input, span.output, span.frames, &filter, span.parts.data());
        motionFilter.keepIdleStates(filter);
    }
    else
    {
        passMeterRun(input, span.output, span.frames, nullptr, nullptr);
    }
    span.frames = 0;
    span.partCount = 0;
}

[[gnu::always_inline]] inline void Engine::deferRun(StereoSample* frames, float* outL, float* outR, std::uint32_t count,
                                                    std::uint32_t at, bool filter) noexcept
{
    auto& span = pending;
    if (span.frames > 0
        && (frames != span.output + span.frames || filter != span.filter || span.partCount == span.parts.size()))
        flushSpan();
    if (span.frames == 0)
    {
        span.at = at;
        span.output = frames;
        span.outL = outL;
        span.outR = outR;
        span.filter = filter;
    }
    span.frames += count;
    if (! filter)
        return;
    const MotionFilter::IdleStates states = motionFilter.idleStates();
    if (span.partCount > 0)
    {
        MeterFilterPart& last = span.parts[span.partCount - 1];
        if (sameBits(last.coefficient1, states.coefficient1) && sameBits(last.coefficient2, states.coefficient2))
        {
            last.end = span.frames;
            return;
        }
    }
    span.parts[span.partCount++] = { span.frames, states.coefficient1, states.coefficient2 };
}

void Engine::beginFollowers(EnvelopeFollower* envelope, LevelRuns* levels) noexcept
{
    const int parts = (envelope != nullptr ? meterParts::envelope : 0) | (levels != nullptr ? meterParts::levels : 0);
    if (parts != runPasses.parts)
        runPasses = { parts, meterPassFor(parts), meterPassFor(parts | meterParts::filter) };
    inputEnvelope = envelope;
    if (envelope != nullptr)
        envelopeRun = envelope->beginRun();
    levelMeter = levels;
    if (levels != nullptr)
    {
        levelRun = levels->beginRun();
        levelRunFrames = 0;
        levelFramesLeft = levels->framesLeftInWindow();
    }
}

void Engine::finishFollowers(std::uint32_t count) noexcept
{
    if (inputEnvelope != nullptr)
        inputEnvelope->finishRun(envelopeRun, count);
    if (levelMeter != nullptr && levelRunFrames > 0)
        levelMeter->finishRun(levelRun, levelRunFrames);
    inputEnvelope = nullptr;
    levelMeter = nullptr;
}

inline StereoSample Engine::sanitisedInput(float inL, float inR) noexcept
{
    return { std::isfinite(inL) ? inL : 0.0f, std::isfinite(inR) ? inR : 0.0f };
}

StereoSample Engine::processSample(float inL, float inR) noexcept
{
    // A lone sample feeds no followers. The meter pass is chosen with them, so it must be chosen for none here:
    // the one a block left behind would feed the followers that block had.
    beginFollowers(nullptr, nullptr);
    const StereoSample input = sanitisedInput(inL, inR);
    writeHistory(input);
    const StereoSample alignedDry = alignDry(input);
    beginSample();
    return finishSample(input, alignedDry);
}

void Engine::beginSample() noexcept
{
    if (settingsReceived)
        updateMotion();
    if (sampleCount % controlInterval == 0)
        followMotion();

    adoptTargetWhileIdle();
    startSwitchWhenDue();
}

// A span reaches past its first run only while no configuration is pending and the motion reaches no mapping
// (spanLength), and each later run starts on a tick. The first run's control left no handover to adopt and no switch
// due, or it would have marked a change and ended the span there; the span's runs change neither, so of beginSample
// only the motion and the filter's goals are left, as followMotion sets them without a pending configuration.
// Nor do the runs change the target record, the clock's bar or the ramps (a steady run moves none), so the cycle, the
// shape's table and the filter's target and amount that updateMotion and configureMotionFilter would take at each
// tick are taken once for the span.
inline Engine::SpanMotion Engine::spanMotion() noexcept
{
    SpanMotion motion;
    motion.follows = settingsReceived;
    if (settingsReceived)
    {
        motion.cycleBeats =
            targetCycleBeats(clock.getBeatsPerBar(), [this](double bar) { return target.motionCycleBeats(bar); });
        // shapeValue's 0 for a missing shape is the empty lookup's.
        if (target.motionShape < EngineSettings::firstMissingShape)
            motion.shape = shapeLookup(motionTables.get(), static_cast<std::int32_t>(target.motionShape));
    }
    const bool filterWorks = target.motionEnabled && motionActive && motionTarget::isFilter(effectiveTarget);
    motion.filterTarget = static_cast<std::int32_t>(filterWorks ? effectiveTarget : motionTarget::lowpass);
    motion.filterAmount = filterWorks ? mixRamp * target.motionDepth * bypassRamp : 0.0;
    return motion;
}

inline void Engine::followSpanTick(const SpanMotion& motion) noexcept
{
    if (motion.follows)
    {
        motionPhaseValue = phaseIn(motion.cycleBeats);
        motionValue = motion.shape.at(motionPhaseValue);
        motionIsCurrent = true;
    }
    motionFilter.configure(motion.filterTarget, motionValue, motion.filterAmount);
}

StereoSample Engine::finishSample(StereoSample input, StereoSample alignedDry) noexcept
{
    advanceRamps();

    StereoSample out = processAlgorithm(activeIndex, input, alignedDry);
    out = runSwitch(out, input, alignedDry);
    if (settingsReceived)
        out = applyMotionEffects(out);
    out = applyAmount(out, alignedDry);
    out = applyResyncFades(out, alignedDry);

    steadyKnown = false;
    lastOutput = out;
    lastDry = alignedDry;
    accumulateMeterRun(&input, &out, 1, false);
    ++sampleCount;
    clock.tick();
    motionIsCurrent = false;
    return out;
}

namespace
{
// The wet gate over a run: the gate approaches each frame's goal in turn and scales the frame, and the idle motion
// filter's states, when given, follow the frames from the given one on before they are scaled. Returns the last gate.
// The frames are finite, so a gate of exactly 1, with which the per-sample path leaves a frame alone, gives each its
// own bits.
VORLEN_CPU_CLONES double gateFrames(StereoSample* frames, const double* goals, std::uint32_t count, double gate,
                                    double step, std::uint32_t idleFrom = 0,
                                    MotionFilter::IdleStates* idle = nullptr) noexcept
{
    std::uint32_t i = 0;
    for (; i < (idle != nullptr ? idleFrom : count); ++i)
    {
        gate = approach(gate, goals[i], step);
        frames[i] = (Double2::of(frames[i]) * Double2::filled(gate)).guarded();
    }
    if (idle == nullptr)
        return gate;
    MotionFilter::IdleStates states = *idle;
    for (; i < count; ++i)
    {
        gate = approach(gate, goals[i], step);
        const Double2 x = Double2::of(frames[i]);
        states.step(x);
        frames[i] = (x * Double2::filled(gate)).guarded();
    }
    *idle = states;
    return gate;
}
} // namespace

// Steadiness, once found, holds until something marks a change or a sample runs on the per-sample path: a steady run
// moves none of the ramps and gates it depends on.
bool Engine::isSteady() noexcept
{
    if (! steadyKnown)
        steadyKnown = findSteady();
    return steadyKnown;
}

bool Engine::findSteady() const noexcept
{
    if (switchRunning() || resyncRemaining != 0 || returnDelayRemaining != 0)
        return false;
    if (! approachHolds(mixRamp, engineWide.mix, steps.mix)
        || ! approachHolds(bypassRamp, engineWide.bypass ? 0.0 : 1.0, steps.bypass)
        || ! approachHolds(noteGate, noteGateClosed() ? 0.0 : 1.0, steps.noteGate))
        return false;
    return approachHolds(mix, target.amount, steps.amount);
}

void Engine::processBlock(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count,
                          EnvelopeFollower* envelope, LevelRuns* levels) noexcept
{
    beginFollowers(envelope, levels);
    std::uint32_t done = 0;
    while (done < count)
    {
        const auto untilTick = controlInterval - static_cast<std::uint32_t>(sampleCount % controlInterval);
        std::uint32_t run = std::min(count - done, untilTick);
        const float* runL = inL + done;
        const float* runR = inR + done;
        float* runOutL = outL + done;
        float* runOutR = outR != nullptr ? outR + done : nullptr;

        beginSample();
        if (isSteady())
            BuiltSlots::with(
                activeIndex,
                [&](auto adapter) { run = runSteady(adapter, runL, runR, runOutL, runOutR, run, count - done); },
                [&] { run = runDrySpan(runL, runR, runOutL, runOutR, run, count - done); });
        else
        {
            flushSpan();
            runPerSample(runL, runR, runOutL, runOutR, run);
        }
        done += run;
    }
    flushSpan();
    finishFollowers(count);
}

// The first sample's control ran already, in processBlock.
void Engine::runPerSample(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const StereoSample input = sanitisedInput(inL[i], inR[i]);
        writeHistory(input);
        const StereoSample alignedDry = alignDry(input);
        if (i > 0)
            beginSample();
        const StereoSample out = finishSample(input, alignedDry);
        outL[i] = out.left;
        if (outR != nullptr)
            outR[i] = out.right;
    }
}

// A steady run, in passes over the run: the inputs into the history, the slot, the motion filter, AMOUNT and the
// meters. Each pass keeps the per-sample order of its own state, and the slot reads the history as it stood at
// each of its samples, so the result is the per-sample path's to the bit.
// The run's input as every pass takes it, into the history, and the aligned dry signal.
[[gnu::always_inline]] inline void Engine::takeRunInput(const float* inL, const float* inR, std::uint32_t count,
                                                        std::uint32_t at) noexcept
{
    StereoSample* input = runFrames.input.data() + at;
    StereoSample* dry = runFrames.dry.data() + at;
    float* historyRight = nullptr;
    float* historyLeft = history.stereoRun(count, historyRight);
    StereoSample* delayed = fixedProfile ? dryDelay.swapRun(count) : nullptr;
    if (historyLeft == nullptr || delayed == nullptr)
    {
        joinInput(inL, inR, count, at);
        history.writeClamped(inL, inR, count);
        if (fixedProfile)
            dryDelay.processRun(input, dry, count);
        else
            std::copy_n(input, count, dry);
        return;
    }

    // Most runs: each input sample is loaded once for the frames, the history and the dry delay. The history's
    // clamp of a finite sample is sanitiseInput's.
    std::uint32_t i = 0;
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        i = takeInputV3(inL, inR, historyLeft, historyRight, input, dry, delayed, count);
#endif
    for (; i + 4 <= count; i += 4)
    {
        const Float4 left = finiteOnly(Float4::load(inL + i));
        const Float4 right = finiteOnly(Float4::load(inR + i));
        clampedTo(left, liveInputLimit).store(historyLeft + i);
        clampedTo(right, liveInputLimit).store(historyRight + i);
        Float4 first;
        Float4 second;
        joinChannels(left, right, first, second);
        first.store(&input[i].left);
        second.store(&input[i + 2].left);
        Float4::load(&delayed[i].left).store(&dry[i].left);
        Float4::load(&delayed[i + 2].left).store(&dry[i + 2].left);
        first.store(&delayed[i].left);
        second.store(&delayed[i + 2].left);
    }
    for (; i < count; ++i)
    {
        input[i] = sanitisedInput(inL[i], inR[i]);
        historyLeft[i] = sanitiseInput(inL[i]);
        historyRight[i] = sanitiseInput(inR[i]);
        dry[i] = delayed[i];
        delayed[i] = input[i];
    }
    history.advance(count);
    dryDelay.advance(count);
}

// The run's input as the passes take it, non-finite samples as 0.
void Engine::joinInput(const float* inL, const float* inR, std::uint32_t count, std::uint32_t at) noexcept
{
    StereoSample* input = runFrames.input.data() + at;
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Float4 first;
        Float4 second;
        joinChannels(finiteOnly(Float4::load(inL + i)), finiteOnly(Float4::load(inR + i)), first, second);
        first.store(&input[i].left);
        second.store(&input[i + 2].left);
    }
    for (; i < count; ++i)
        input[i] = sanitisedInput(inL[i], inR[i]);
}

// The last frame, the sample count and the clock after a run.
[[gnu::always_inline]] inline void Engine::finishRunCounts(const StereoSample* frames, std::uint32_t count,
                                                           bool lastRun) noexcept
{
    lastOutput = frames[count - 1];
    sampleCount += count;

    // The motion of the block's last sample, as the status and the next events read it; within the block the next
    // run's first sample computes its own, and a run of one sample has it already.
    if (settingsReceived && lastRun && count > 1)
    {
        clock.tick(count - 1);
        updateMotion();
        clock.tick();
    }
    else
    {
        clock.tick(count);
    }
    motionIsCurrent = false;
}

// The motion filter, AMOUNT, the output and the meters over the run's frames (the slot's, filtered in place), then the
// sample count and the clock. The frames may be the dry ones where AMOUNT is all wet: then nothing reads the dry
// frames after the filter.
[[gnu::always_inline]] inline void Engine::finishRun(StereoSample* frames, float* outL, float* outR,
                                                     std::uint32_t count, bool lastRun, std::uint32_t at) noexcept
{
    const StereoSample* input = runFrames.input.data() + at;
    const StereoSample* dry = runFrames.dry.data() + at;
    const bool gating = settingsReceived && wetGateWorks();
    // Without settings nothing but AMOUNT changes the frames.
    if (! settingsReceived && mix == 1.0)
    {
        deferRun(frames, outL, outR, count, at, false);
        finishRunCounts(frames, count, lastRun);
        return;
    }
    std::uint32_t idleFilterFrom = count; // where the gate's pass moves the idle filter's states
    if (settingsReceived && motionFilter.getVersion() == MotionFilter::smoothVersion)
    {
        // Most runs: the filter settles at the run's first frame and passes the frames, no wet gate scales them and
        // AMOUNT is all wet, so the frames go out as they are and the filter states follow them in the meter pass,
        // both with the pending span. The frames are the slot's, guarded in runSlot or by a slot that gives only
        // finite frames, or the sanitised dry ones: all finite, as the idle states require.
        bool settledAtOnce = false;
        if (mix == 1.0 && ! gating)
        {
            settledAtOnce = motionFilter.settleAtOnce();
            if (settledAtOnce && motionFilter.isIdle())
            {
                deferRun(frames, outL, outR, count, at, true);
                finishRunCounts(frames, count, lastRun);
                return;
            }
        }
        // Filtering the frames before the settled point moves the states a pending span that carries them moves
        // first; a span without them moves no state this run touches before its own meters.
        if (pending.filter)
            flushSpan();
        const std::uint32_t settled = settledAtOnce ? 0 : motionFilter.settleRun(frames, count);
        if (settled < count && motionFilter.isIdle() && mix == 1.0 && ! gating)
        {
            flushSpan();
            writeOutput(frames, outL, outR, count);
            if (settled > 0)
                accumulateMeterRun(input, frames, settled, false);
            accumulateMeterRun(input + settled, frames + settled, count - settled, true);
            finishRunCounts(frames, count, lastRun);
            return;
        }
        // The idle filter's states follow the frames it passes: the gate's pass moves them, before it scales them.
        if (settled < count && gating && motionFilter.isIdle())
            idleFilterFrom = settled;
        else if (settled < count)
            motionFilter.finishSettledRun(frames + settled, count - settled);
    }
    else
    {
        if (pending.filter)
            flushSpan();
        if (settingsReceived)
            motionFilter.processRun(frames, count);
    }
    if (gating)
        gateRun(frames, count, idleFilterFrom);

    if (mix == 0.0)
        std::copy_n(dry, count, frames);
    else if (mix != 1.0)
        for (std::uint32_t i = 0; i < count; ++i)
            frames[i] = { guardOutput(dry[i].left + mix * (static_cast<double>(frames[i].left) - dry[i].left)),
                          guardOutput(dry[i].right + mix * (static_cast<double>(frames[i].right) - dry[i].right)) };

    // The final frames join the pending span, which writes them out and meters them in their order.
    deferRun(frames, outL, outR, count, at, false);
    finishRunCounts(frames, count, lastRun);
}

// The ticks after a span's first run move nothing but the motion filter, unless the configuration changed or the
// motion reaches a mapping: then each tick configures in full, and the span is its first run alone.
inline std::uint32_t Engine::spanLength(std::uint32_t firstRun, std::uint32_t available) const noexcept
{
    return configurationChanged || mappingFollowsMotion ? firstRun : std::min(available, spanFrames);
}

// Each run of a span's frames, the first run's control done and each later one's before it: the motion filter,
// AMOUNT, the output and the meters.
[[gnu::always_inline]] inline void Engine::finishSpan(StereoSample* frames, float* outL, float* outR,
                                                      std::uint32_t firstRun, std::uint32_t total,
                                                      std::uint32_t available, std::uint32_t at) noexcept
{
    // Most spans: the filter settles at each run's first frame and only follows the frames, no wet gate works and
    // AMOUNT is all wet, none of which a tick in the span changes.
    const bool followOnly =
        settingsReceived && mix == 1.0 && ! wetGateWorks() && motionFilter.getVersion() == MotionFilter::smoothVersion;
    const SpanMotion motion = total > firstRun ? spanMotion() : SpanMotion {};
    for (std::uint32_t done = 0; done < total;)
    {
        const std::uint32_t run = done == 0 ? firstRun : std::min(total - done, controlInterval);
        if (done > 0)
            followSpanTick(motion);
        float* runOutR = outR != nullptr ? outR + done : nullptr;
        const bool blockEnd = done + run == available;
        // A glide that settles at once leaves the filter settled, so finishRun's own glide changes nothing.
        if (followOnly && motionFilter.settleAtOnce() && motionFilter.isIdle())
        {
            deferRun(frames + done, outL + done, runOutR, run, at + done, true);
            finishRunCounts(frames + done, run, blockEnd);
        }
        else
        {
            finishRun(frames + done, outL + done, runOutR, run, blockEnd, at + done);
        }
        done += run;
    }
}

// The aligned dry signal over steady runs up to the block's end, as long as the ticks in between only move the motion
// filter: the input and the dry delay in one pass, then each run's filter, AMOUNT, output and meters. The first run's
// control ran already; returns the frames done.
std::uint32_t Engine::runDrySpan(const float* inL, const float* inR, float* outL, float* outR, std::uint32_t firstRun,
                                 std::uint32_t available) noexcept
{
    const std::uint32_t total = spanLength(firstRun, available);
    const std::uint32_t at = runFramesAt(total);
    takeRunInput(inL, inR, total, at);
    lastDry = runFrames.dry[at + total - 1];
    // All wet, the dry frames are the output's and the filter may work in them; otherwise AMOUNT needs both.
    StereoSample* frames = runFrames.dry.data() + at;
    if (mix != 1.0)
    {
        frames = runFrames.out.data() + at;
        std::copy_n(runFrames.dry.data() + at, total, frames);
    }
    finishSpan(frames, outL, outR, firstRun, total, available, at);
    return total;
}

inline std::uint32_t Engine::runFramesAt(std::uint32_t count) noexcept
{
    const std::uint32_t at = pending.frames > 0 ? pending.at + pending.frames : 0;
    if (at + count <= spanFrames)
        return at;
    flushSpan();
    return 0;
}

// A steady span through the sounding slot: the input as runDrySpan takes it, the slot over the whole span, then each
// run's filter, AMOUNT, output and meters. The span's ticks change nothing the slot reads, so it runs as it would tick
// by tick; a slot that follows the motion cycle reads the clock, which moves from tick to tick, and runs one tick's
// samples at a time. The first run's control ran already; returns the frames done.
template <typename Adapter>
std::uint32_t Engine::runSteady(Adapter, const float* inL, const float* inR, float* outL, float* outR,
                                std::uint32_t firstRun, std::uint32_t available) noexcept
{
    // The history keeps a span's frames apart from the oldest ones the slot still reads.
    static_assert(spanFrames <= SourceHistory::writeAheadFrames);
    const std::uint32_t total = followsCycle<Adapter> ? firstRun : spanLength(firstRun, available);
    const std::uint32_t at = runFramesAt(total);
    const std::uint64_t firstWrite = history.getWriteCount();
    takeRunInput(inL, inR, total, at);
    lastDry = runFrames.dry[at + total - 1];
    StereoSample* frames = runSlot<Adapter>(firstWrite, total, at);
    if (total == firstRun)
        finishRun(frames, outL, outR, total, total == available, at);
    else
        finishSpan(frames, outL, outR, firstRun, total, available, at);
    return total;
}

// The sounding slot over the run, reading the history as it stood at each of its samples, aligned and blended with
// the dry signal unless it mixes itself; returns the run's frames, the wet ones of a slot that mixes itself.
template <typename Adapter>
StereoSample* Engine::runSlot(std::uint64_t firstWrite, std::uint32_t count, std::uint32_t at) noexcept
{
    const StereoSample* input = runFrames.input.data() + at;
    const StereoSample* dry = runFrames.dry.data() + at;
    StereoSample* wet = runFrames.wet.data() + at;
    StereoSample* out = runFrames.out.data() + at;
    constexpr std::uint32_t slot = slotIndex(Adapter::slot);
    constexpr SlotTraits traits = slotTable[slot];

    SourceHistory::View first = history.view();
    first.writeCount = firstWrite + 1;
    if constexpr (followsCycle<Adapter>)
        writeCycle(slot);
    // The slot's frames are floats already: guarding them only turns what is not finite into 0.
    constexpr bool guardFinite = ! givesFiniteFrames<Adapter>;
    const double y = traits.mixesItself ? 1.0 : bypassRamp * mixRamp * noteGate;

    // Most runs: the alignment delay and an all-wet blend in one pass over the frames, with the guard where the slot
    // needs it; a slot that needs none writes its frames straight into the delay once the delayed ones are out.
    AlignmentDelay* delay = aligned() && ! traits.ownLatency ? &(*alignmentDelays)[slot] : nullptr;
    if (StereoSample* stored = delay != nullptr ? delay->swapRun(count) : nullptr)
    {
        const StereoSample* blendDry = ! traits.mixesItself && y == 1.0 ? dry : nullptr;
        std::uint32_t done = 0;
        if constexpr (guardFinite)
        {
            processSlotRun<Adapter>(*engines, first, input, wet, count);
#if VORLEN_CPU_V3_COPIES
            if (cpuRunsV3)
                done = alignRunV3(wet, stored, blendDry, out, count);
#endif
            alignRun(wet, stored, blendDry, out, done, count);
        }
        else
        {
            StereoSample* delayed = blendDry != nullptr ? out : wet;
#if VORLEN_CPU_V3_COPIES
            if (cpuRunsV3)
                done = takeDelayedV3(stored, blendDry, delayed, count);
#endif
            takeDelayed(stored, blendDry, delayed, done, count);
            processSlotRun<Adapter>(*engines, first, input, stored, count);
        }
        delay->advance(count);
        if (blendDry != nullptr)
            return out;
    }
    else
    {
        processSlotRun<Adapter>(*engines, first, input, wet, count);
        if constexpr (guardFinite)
        {
            std::uint32_t i = 0;
            for (; i + 2 <= count; i += 2)
                finiteOnly(Float4::load(&wet[i].left)).store(&wet[i].left);
            if (i < count)
                wet[i] = sanitisedInput(wet[i].left, wet[i].right);
        }
        if (delay != nullptr)
            delay->processRun(wet, wet, count);
    }

    if constexpr (traits.mixesItself)
    {
        return wet;
    }
    else
    {
        // blend, both channels at once.
        if (y == 1.0)
        {
            // All wet: blend adds the dry frame times 0 to the wet one. Both are finite floats, so the sum is the
            // wet frame itself but for the sign of a zero, and float arithmetic gives it just as double does.
            const Float4 none = Float4::zero();
            std::uint32_t i = 0;
            for (; i + 2 <= count; i += 2)
                (Float4::load(&wet[i].left) + Float4::load(&dry[i].left) * none).store(&out[i].left);
            if (i < count)
                out[i] = { wet[i].left + dry[i].left * 0.0f, wet[i].right + dry[i].right * 0.0f };
        }
        else
        {
            const Double2 dryShare = Double2::filled(1.0 - y);
            const Double2 wetShare = Double2::filled(y);
            for (std::uint32_t i = 0; i < count; ++i)
                out[i] = (Double2::of(dry[i]) * dryShare + Double2::of(wet[i]) * wetShare).guarded();
        }
        return out;
    }
}

void Engine::updateMotion() noexcept
{
    // The target's cycle changes only with the target or the clock's bar, not from one tick to the next.
    motionPhaseValue =
        phaseIn(targetCycleBeats(clock.getBeatsPerBar(), [this](double bar) { return target.motionCycleBeats(bar); }));
    motionValue = shapeValue(target.motionShape, motionPhaseValue);
    motionIsCurrent = true;
}

// Keep-outgoing handover: once the sounding slot is the requested one and no switch runs, it takes on the newest
// record.
void Engine::adoptTargetWhileIdle() noexcept
{
    if (handsOverRecords() && ! switchRunning() && activeIndex == targetIndex && ! currentIsTarget)
    {
        current = target;
        currentIsTarget = true;
        reconfigure();
        markChanged();
    }
}

void Engine::startSwitchWhenDue() noexcept
{
    if (switchRunning() || targetIndex == activeIndex)
        return;

    incomingIndex = targetIndex;
    if (keepOutgoing)
    {
        next = target;
        if (settingsReceived)
            configureFromSettings(next);
    }
    switchAlgorithm(incomingIndex);
    crossfadePosition = 0;
    crossfadeLength = crossfadeSamples();
    priming = fixedProfile;
    primingRemaining = fixedProfile ? static_cast<std::int32_t>(fixedLatencySamples) : 0;
    markChanged();
}

bool Engine::noteGateClosed() const noexcept
{
    return noteState.mode == MidiNoteState::modeNoteTrigger && noteState.count == 0 && noteState.released;
}

void Engine::advanceRamps() noexcept
{
    mixRamp = approach(mixRamp, engineWide.mix, steps.mix);
    bypassRamp = approach(bypassRamp, engineWide.bypass ? 0.0 : 1.0, steps.bypass);
    noteGate = approach(noteGate, noteGateClosed() ? 0.0 : 1.0, steps.noteGate);
}

// While priming, the incoming slot runs silently; then it crossfades in over a raised cosine.
StereoSample Engine::runSwitch(StereoSample out, StereoSample input, StereoSample alignedDry) noexcept
{
    if (priming)
    {
        (void) processAlgorithm(incomingIndex, input, alignedDry);
        if (--primingRemaining <= 0)
        {
            primingRemaining = 0;
            priming = false;
        }
        return out;
    }

    if (! crossfadeRunning())
        return out;

    const StereoSample incoming = processAlgorithm(incomingIndex, input, alignedDry);
    const double v = raisedCosineStep(crossfadePosition + 1, crossfadeLength);
    out = blend(out, incoming, v);
    if (++crossfadePosition == crossfadeLength)
        finishCrossfade();
    return out;
}

void Engine::finishCrossfade() noexcept
{
    activeIndex = incomingIndex;
    if (keepOutgoing)
    {
        current = next;
        currentIsTarget = current == target;
        if (settingsReceived)
            reconfigure();
    }
    markChanged();
}

// The fade leaves from the output's last departure from the aligned dry signal.
void Engine::startResyncFade() noexcept
{
    resyncFrom = { static_cast<double>(lastOutput.left) - lastDry.left,
                   static_cast<double>(lastOutput.right) - lastDry.right };
    resyncLength = fadeSamples(resyncFadeSeconds, sampleRate);
    resyncRemaining = resyncLength;
}

// A resync restarts the slots under a dry signal that runs on: the output's departure from the dry signal moves from
// what it was to the restarted slots' over a raised cosine, once at the resync and once more when the restarted
// slots' first frames leave their alignment delays. Where the dry signal alone plays (BYPASS, MIX 0) the departure
// is 0 on both sides and the output stays the dry signal to the bit.
StereoSample Engine::applyResyncFades(StereoSample out, StereoSample alignedDry) noexcept
{
    if (returnDelayRemaining > 0 && --returnDelayRemaining == 0)
        startResyncFade();
    if (resyncRemaining == 0)
        return out;

    const double c = raisedCosineStep(resyncLength - resyncRemaining + 1, resyncLength);
    --resyncRemaining;
    const auto departure = [c](double from, float dry, float to)
    { return guardOutput(dry + (from * (1.0 - c) + (static_cast<double>(to) - dry) * c)); };
    return { departure(resyncFrom[0], alignedDry.left, out.left),
             departure(resyncFrom[1], alignedDry.right, out.right) };
}

bool Engine::wetGateMoves() const noexcept
{
    return target.motionEnabled && motionActive && effectiveTarget == motionTarget::wetGate;
}

bool Engine::wetGateWorks() const noexcept
{
    return wetGate != 1.0 || wetGateMoves();
}

namespace
{
// The wet gate's goal while the motion drives it: MIX and bypass close the gate's reach with the wet path.
[[gnu::always_inline]] inline double gateGoal(double value, double depth, double mix, double bypass) noexcept
{
    return 1.0 - (1.0 - value) * depth * mix * bypass;
}

// The goals of a run's motion values, each as gateGoal gives it, four at a time where the processor allows.
VORLEN_CPU_CLONES void gateGoals(const float* values, double* goals, std::uint32_t count, double depth, double mix,
                                 double bypass) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        goals[i] = gateGoal(values[i], depth, mix, bypass);
}
} // namespace

inline double Engine::wetGateGoal(double value) const noexcept
{
    return gateGoal(value, target.motionDepth, mixRamp, bypassRamp);
}

// The wet gate over a steady run's filtered frames, in place, moving the idle motion filter's states from the given
// frame on as the filter's own pass would have. Each sample's motion value is the one its own control would compute:
// the target's cycle at the clock's position that sample, which the clock reaches only after the run. In passes, each
// in the per-sample order of its own arithmetic: the phases and motion values, the goals, then the gate and the frames.
void Engine::gateRun(StereoSample* frames, std::uint32_t count, std::uint32_t idleFilterFrom) noexcept
{
    std::array<double, controlInterval> goals;
    if (wetGateMoves())
    {
        const double cycle =
            targetCycleBeats(clock.getBeatsPerBar(), [this](double bar) { return target.motionCycleBeats(bar); });
        std::array<double, controlInterval> phases;
        std::array<float, controlInterval> values;
        clock.cyclePhasesAfter(cycle, phases.data(), count);
        sampleShapeRun(shapeLookup(motionTables.get(), static_cast<std::int32_t>(target.motionShape)), phases.data(),
                       values.data(), count);
        gateGoals(values.data(), goals.data(), count, target.motionDepth, mixRamp, bypassRamp);
    }
    else
    {
        std::fill_n(goals.begin(), count, 1.0);
    }
    if (idleFilterFrom >= count)
    {
        wetGate = gateFrames(frames, goals.data(), count, wetGate, steps.wetGate);
        return;
    }
    auto states = motionFilter.idleStates();
    wetGate = gateFrames(frames, goals.data(), count, wetGate, steps.wetGate, idleFilterFrom, &states);
    motionFilter.keepIdleStates(states);
}

// The motion filter, then the wet gate when it is not at rest.
StereoSample Engine::applyMotionEffects(StereoSample out) noexcept
{
    out = motionFilter.process(out);

    wetGate = approach(wetGate, wetGateMoves() ? wetGateGoal(motionValue) : 1.0, steps.wetGate);
    if (wetGate == 1.0)
        return out;
    return { guardOutput(static_cast<double>(out.left) * wetGate),
             guardOutput(static_cast<double>(out.right) * wetGate) };
}

// The final dry/wet of AMOUNT: exactly the aligned dry at 0.
StereoSample Engine::applyAmount(StereoSample out, StereoSample alignedDry) noexcept
{
    mix = approach(mix, target.amount, steps.amount);
    if (mix == 0.0)
        return alignedDry;
    if (mix == 1.0)
        return out;
    return { guardOutput(alignedDry.left + mix * (static_cast<double>(out.left) - alignedDry.left)),
             guardOutput(alignedDry.right + mix * (static_cast<double>(out.right) - alignedDry.right)) };
}

StereoSample Engine::processAlgorithm(std::uint32_t slot, StereoSample input, StereoSample alignedDry) noexcept
{
    const SlotTraits* traits = slotTraits(slot);
    if (traits == nullptr || ! traits->built)
        return alignedDry;

    StereoSample wet = BuiltSlots::with(
        slot,
        [&](auto adapter)
        {
            if constexpr (followsCycle<decltype(adapter)>)
                writeCycle(slot);
            return adapter.process(*engines, history.view(), input);
        },
        [&] { return alignedDry; });

    wet = guard(wet);
    if (aligned() && ! traits->ownLatency)
        wet = (*alignmentDelays)[slot].process(wet);
    if (traits->mixesItself)
        return wet;

    const double y = bypassRamp * mixRamp * noteGate;
    return blend(alignedDry, wet, y);
}

// A slot that carries its own latency has no alignment delay to restart. A slot's engine starts again by its own
// switch-in where it has one (the imprint slots keep their references), else by its reset.
void Engine::switchAlgorithm(std::uint32_t slot) noexcept
{
    const SlotTraits* traits = slotTraits(slot);
    if (aligned() && traits != nullptr && ! traits->ownLatency)
        (*alignmentDelays)[slot].reset();

    BuiltSlots::with(
        slot,
        [this](auto adapter)
        {
            if constexpr (requires { adapter.switchIn(*engines); })
                adapter.switchIn(*engines);
            else
                adapter.reset(*engines);
        },
        [] {});
}

void Engine::resyncToTransport() noexcept
{
    // The input the host sends is continuous, so the dry path and the alignment delays run on; only the slots and
    // the history start again.
    const bool crossfadeWasRunning = crossfadeRunning();
    const bool wasPriming = priming;
    priming = false;
    primingRemaining = 0;
    history.reset();
    BuiltSlots::forEach([this](auto slot) { slot.resync(*engines); });
    motionFilter.clearState();
    noteState.reset();

    if (reconfiguresOnEvents())
        reconfigure();

    startResyncFade();
    // The restarted slots' first frames leave the alignment delays 512 samples from now.
    returnDelayRemaining = aligned() ? fixedLatencySamples + 1 : 0;

    if (crossfadeWasRunning)
    {
        activeIndex = incomingIndex;
        if (keepOutgoing)
        {
            current = next;
            currentIsTarget = current == target;
        }
        // A slot cut off while priming holds only part of its delay's frames: it starts from silence instead, so
        // that no partly primed frames come back.
        const SlotTraits* traits = slotTraits(activeIndex);
        if (wasPriming && aligned() && traits != nullptr && ! traits->ownLatency)
            (*alignmentDelays)[activeIndex].reset();
    }
    crossfadePosition = 0;
    crossfadeLength = 0;

    if (handsOverRecords())
        reconfigure();
    markChanged();
}

double Engine::shapeValue(std::uint32_t shape, double phase) const noexcept
{
    if (shape >= EngineSettings::firstMissingShape)
        return 0.0;
    // Every phase here is a cycle phase, 0 <= phase < 1.
    return sampleMotionShapeInCycle(motionTables.get(), static_cast<std::int32_t>(shape), phase);
}

double Engine::phaseOf(const EngineSettings& settings) const noexcept
{
    return phaseIn(settings.motionCycleBeats(clock.getBeatsPerBar()));
}

// The motion phase at the clock's position in a cycle of the given length.
double Engine::phaseIn(double cycleBeats) const noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return cyclePhaseV3(clock.getPosition(), cycleBeats);
#endif
    return motionCyclePhase(clock.getPosition(), cycleBeats);
}

// The sample's own motion phase is the target's, computed already when the slot plays the target.
void Engine::writeCycle(std::uint32_t slot) noexcept
{
    const EngineSettings& record = drivingRecord(slot);
    auto& cycle = engines->cycle;
    cycle.clock = &clock;
    cycle.cycleBeats = record.motionCycleBeats(clock.getBeatsPerBar());
    cycle.running = clock.isRunning();
    cycle.firstKnown = motionIsCurrent && (&record == &target || (&record == &current && currentIsTarget));
    cycle.firstPhase = motionPhaseValue;
}

// The target, except in the keep-outgoing handover: there the sounding slot plays the current record and any other
// the next one.
const EngineSettings& Engine::drivingRecord(std::uint32_t slot) const noexcept
{
    return ! keepOutgoing ? target : (slot == activeIndex ? current : next);
}

double Engine::motionPhase(std::uint32_t slot) const noexcept
{
    return phaseOf(drivingRecord(slot));
}

Engine::Motion Engine::resolveMotion(const EngineSettings& settings, double value) const noexcept
{
    const std::uint32_t slot = settings.algorithm;
    const bool hasShape = settings.motionShape < EngineSettings::firstMissingShape;

    Motion motion;
    motion.target = settings.motionTarget;
    if (motion.target == motionTarget::automatic)
    {
        const std::uint32_t shapeTarget =
            hasShape ? static_cast<std::uint32_t>(motionShapes[settings.motionShape].defaultTarget)
                     : defaultMotionTarget(slot);
        motion.target = shapeTarget == motionTarget::automatic || ! isMotionTargetSupported(slot, shapeTarget)
                            ? defaultMotionTarget(slot)
                            : shapeTarget;
    }

    motion.active = slot < algorithmCount && isMotionTargetSupported(slot, motion.target) && hasShape;
    motion.offset = settings.motionEnabled && motion.active ? (2.0 * value - 1.0) * settings.motionDepth : 0.0;
    return motion;
}

void Engine::setBufferMotionOffset(double offset) noexcept
{
    if (offset == bufferMotionOffset)
        return;
    bufferMotionOffset = offset;
    engines->bufferEngine.setMotionOffset(offset);
}

// The one mapping from a record to the slot engines. Buffer Resonance takes the motion as an offset of its DIVIDE
// (under Repeat Period) that the engine hands over; every other slot maps the record through its adapter.
NoteFollow Engine::configureSlots(const EngineSettings& settings, const Motion& motion, Scope scope) noexcept
{
    const std::uint32_t slot = settings.algorithm;
    const bool buffer = isSlot(slot, Slot::bufferResonance);
    if (scope == Scope::everyEngine || buffer)
        setBufferMotionOffset(buffer && motion.target == motionTarget::repeatPeriod ? 0.5 * motion.offset : 0.0);
    else if (! isSlot(activeIndex, Slot::bufferResonance) && ! switchRunning() && bufferMotionOffset != 0.0)
        setBufferMotionOffset(0.0);

    const NoteFollower follower = noteFollower();
    const SlotMapping mapping { settings, motion.target, motion.offset, follower };
    NoteFollow follow;
    BuiltSlots::forEach(
        [&](auto adapter)
        {
            const bool own = slotIndex(adapter.slot) == slot;
            if (own || (scope == Scope::everyEngine && slotTable[slotIndex(adapter.slot)].configuredDirectly))
            {
                const NoteFollow f = adapter.configure(*engines, mapping);
                if (own)
                    follow = f;
            }
        });
    return follow;
}

void Engine::configureEngines(bool direct) noexcept
{
    const Motion motion = resolveMotion(target, motionValue);
    effectiveTarget = motion.target;
    motionActive = motion.active;

    if (settingsReceived && direct)
        noteFollow = configureSlots(target, motion, Scope::everyEngine);

    configureMotionFilter(motion);
}

void Engine::configureMotionFilter(const Motion& motion) noexcept
{
    if (target.motionEnabled && motion.active && motionTarget::isFilter(motion.target))
        motionFilter.configure(static_cast<std::int32_t>(motion.target), motionValue,
                               mixRamp * target.motionDepth * bypassRamp);
    else
        motionFilter.configure(static_cast<std::int32_t>(motionTarget::lowpass), motionValue, 0.0);
}

// Whether a record's motion value reaches its slot's mapping; without it the mapping stands whatever the phase.
bool Engine::motionMovesMapping(const EngineSettings& settings) const noexcept
{
    const Motion motion = resolveMotion(settings, 0.0);
    return settings.motionEnabled && motion.active && motionTarget::movesMapping(motion.target);
}

// The control tick. A full configuration when anything but the motion value changed since the last one, or when
// the motion value reaches a slot's mapping; otherwise only the motion filter follows the value, exactly as the
// full configuration would leave everything else as it stands.
void Engine::followMotion() noexcept
{
    if (configurationChanged || mappingFollowsMotion)
    {
        reconfigure();
        return;
    }
    // The effective target and whether it applies depend on the target record alone, which has not changed since
    // the last full configuration resolved them.
    Motion motion;
    motion.target = effectiveTarget;
    motion.active = motionActive;
    configureMotionFilter(motion);
}

NoteFollow Engine::configureFromSettings(const EngineSettings& settings) noexcept
{
    // The sounding record is the target most of the time, and its motion value was just computed for this sample.
    const bool motionKnown = motionIsCurrent && &settings == &current && currentIsTarget;
    const double value = motionKnown ? motionValue : shapeValue(settings.motionShape, phaseOf(settings));
    return configureSlots(settings, resolveMotion(settings, value), Scope::ownSlot);
}

void Engine::reconfigure() noexcept
{
    configureEngines(! keepOutgoing);
    if (handsOverRecords())
    {
        noteFollow = configureFromSettings(current);
        if (switchRunning())
            configureFromSettings(next);
    }
    configurationChanged = false;
    mappingFollowsMotion =
        (settingsReceived && ! keepOutgoing && motionMovesMapping(target))
        || (handsOverRecords() && (motionMovesMapping(current) || (switchRunning() && motionMovesMapping(next))));
}

void Engine::noteOn(int channel, int note) noexcept
{
    engines->bufferEngine.noteOn(channel, note);

    if (engineWide.midiMode != MidiNoteState::modeOff && channel >= 0 && channel < 16 && notePassesFilter(channel)
        && note >= 0 && note <= 127)
    {
        noteState.noteOn(channel, note);
        // In Note Trigger a note restarts every engine's cycle.
        if (engineWide.midiMode == MidiNoteState::modeNoteTrigger)
            BuiltSlots::forEach([this](auto slot) { slot.restart(*engines); });
    }

    if (reconfiguresOnEvents())
        reconfigure();
    markChanged();
}

void Engine::noteOff(int channel, int note) noexcept
{
    engines->bufferEngine.noteOff(channel, note);

    if (engineWide.midiMode != MidiNoteState::modeOff && notePassesFilter(channel))
        noteState.noteOff(channel, note);

    if (reconfiguresOnEvents())
        reconfigure();
    markChanged();
}

void Engine::pitchBend(int channel, int value) noexcept
{
    engines->bufferEngine.pitchBend(channel, value);

    if (engineWide.midiMode != MidiNoteState::modeOff && channel >= 0 && channel < 16 && notePassesFilter(channel))
    {
        noteState.pitchBend(channel, value);
        if (reconfiguresOnEvents())
            reconfigure();
    }
    markChanged();
}

void Engine::allNotesOff(int channel) noexcept
{
    engines->bufferEngine.allNotesOff(channel);

    if (engineWide.midiMode != MidiNoteState::modeOff && channel >= 0 && channel < 16 && notePassesFilter(channel))
        noteState.allNotesOff(channel);

    if (reconfiguresOnEvents())
        reconfigure();
    markChanged();
}

void Engine::getStatus(EngineStatus& status) const noexcept
{
    std::construct_at(&status); // in place, without a cleared temporary to copy
    describeSwitch(status);
    describeMotion(status);
    describeMeters(status);

    status.fieldX = target.fieldX;
    status.fieldY = target.fieldY;
    status.mix = mix;
    status.motionMacro = target.motionMacro;
    status.fieldEnabled = target.fieldEnabled;

    describeNotes(status);

    // A slot describes itself only while it sounds or comes in, and no two of them write the same field.
    BuiltSlots::with(
        activeIndex,
        [&](auto adapter) {
            adapter.status(*engines, status, { true, false });
        },
        [] {});
    if (switchRunning() && incomingIndex != activeIndex)
        BuiltSlots::with(
            incomingIndex,
            [&](auto adapter) {
                adapter.status(*engines, status, { false, true });
            },
            [] {});
}

// Which slots sound and are asked for, how far a switch has to go, the latency and the history.
void Engine::describeSwitch(EngineStatus& status) const noexcept
{
    status.activeSlot = activeIndex;
    status.targetSlot = targetIndex;
    status.incomingSlot = incomingIndex;
    status.priming = priming;

    const auto differsFromTarget = [this](const EngineSettings& s)
    {
        return s.algorithm != target.algorithm || s.varA != target.varA || s.varB != target.varB
               || s.varC != target.varC || s.varD != target.varD || s.seed != target.seed
               || s.motionShape != target.motionShape || s.motionCycle != target.motionCycle
               || s.motionCycleVariant != target.motionCycleVariant || s.motionEnabled != target.motionEnabled
               || s.motionAutoMap != target.motionAutoMap || s.motionDepth != target.motionDepth
               || s.motionTarget != target.motionTarget;
    };
    status.handoverPending = keepOutgoing && switchRunning() && differsFromTarget(next);
    status.handoverVersion = keepOutgoing ? keepOutgoingHandover : originalHandover;

    status.switchRemaining =
        (crossfadeRunning() ? crossfadeLength - crossfadePosition : 0u) + static_cast<std::uint32_t>(primingRemaining);
    status.latency = fixedProfile ? fixedLatencySamples : 0u;

    status.unavailable = unavailable;
    status.historyWriteCount = history.getWriteCount();
    status.samplesProcessed = sampleCount > 0 ? sampleCount - 1 : 0;
}

void Engine::describeMotion(EngineStatus& status) const noexcept
{
    status.motionShape = target.motionShape;
    status.effectiveTarget = effectiveTarget;
    status.motionPhase = motionPhaseValue;
    status.motionValue = motionValue;
    status.filterCutoffHz = motionFilter.getCutoffHz();
    status.motionEnabled = target.motionEnabled;
    status.shapeMissing = target.motionShape >= EngineSettings::firstMissingShape;
    status.motionActive = motionActive;
}

// Peaks as they stand and RMS over the frames since the meters were last cleared.
void Engine::describeMeters(EngineStatus& status) const noexcept
{
    status.inputPeakLeft = meters.peaks[0];
    status.inputPeakRight = meters.peaks[1];
    status.outputPeakLeft = meters.peaks[2];
    status.outputPeakRight = meters.peaks[3];
    if (meters.count == 0)
        return;
    const auto n = static_cast<double>(meters.count);
    status.inputRmsLeft = static_cast<float>(std::sqrt(meters.squares[0] / n));
    status.inputRmsRight = static_cast<float>(std::sqrt(meters.squares[1] / n));
    status.outputRmsLeft = static_cast<float>(std::sqrt(meters.squares[2] / n));
    status.outputRmsRight = static_cast<float>(std::sqrt(meters.squares[3] / n));
}

void Engine::describeNotes(EngineStatus& status) const noexcept
{
    const SlotTraits* following = slotTraits((keepOutgoing ? current : target).algorithm);
    status.noteFollowKind = following != nullptr ? static_cast<std::uint32_t>(following->noteFollow) : 0u;
    status.lastNote = noteState.lastNote;
    status.lastChannel = noteState.lastChannel;
    status.heldNotes = static_cast<std::uint32_t>(noteState.count);
    status.droppedNotes = noteState.droppedNotes;
    status.noteFollowValue = noteFollow.value;
    status.noteGate = noteGate;
    status.pitchLimited = noteFollow.limited;
}
} // namespace vorlen::v5
