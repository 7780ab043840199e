#include "V5/Engine/Engine.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Motion/MotionTargets.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlen::v5
{
namespace
{
constexpr std::int32_t modeOff = 0;
constexpr std::int32_t modeNoteTrigger = 2;

constexpr int followPeriod = 1;
constexpr int followSpeed = 2;
constexpr int followPitch = 3;
constexpr double middleCHz = 261.6255653005986;

// Slots whose engines carry the 512 samples of latency themselves instead of passing an alignment delay.
constexpr bool carriesOwnLatency(std::uint32_t slot) noexcept
{
    return slot == 11 || slot == 15;
}

double towards(double current, double goal, double step) noexcept
{
    return current + std::clamp(goal - current, -step, step);
}

// a x (1 - w) + b x w per channel, computed in double and guarded on the way out.
StereoSample blend(StereoSample a, StereoSample b, double w) noexcept
{
    return { guardOutput(static_cast<double>(a.left) * (1.0 - w) + static_cast<double>(b.left) * w),
             guardOutput(static_cast<double>(a.right) * (1.0 - w) + static_cast<double>(b.right) * w) };
}

StereoSample guard(StereoSample frame) noexcept
{
    return { guardOutput(frame.left), guardOutput(frame.right) };
}

// The motion offset o when the effective target is the one named, else nothing.
double offsetIf(std::uint32_t effective, std::uint32_t named, double o) noexcept
{
    return effective == named ? o : 0.0;
}

double unit(double x) noexcept
{
    return std::clamp(x, 0.0, 1.0);
}

// What the VAR A to VAR D of a record and the motion offset make of each engine's parameters.
struct RepeatMapping
{
    double periodSeconds;
    double seam;
    std::int32_t repeats;
    NoteFollow follow;
};

struct GrainMapping
{
    double sizeSeconds;
    double density;
    double spreadSeconds;
    double scatter;
    double speed;
    std::uint32_t seed;
    NoteFollow follow;
};

struct ReadHeadMapping
{
    double delaySeconds;
    double speed;
    double widthSeconds;
    NoteFollow follow;
};

struct PeriodSynthMapping
{
    double thresholdControl;
    double holdSeconds;
    double crossfadeSeconds;
    double pitchRatio;
    double notePitchHz;
    NoteFollow follow;
};

struct DegradeMapping
{
    std::int32_t bits;
    double clockRatio;
    double jitter;
    double slew;
    std::uint32_t seed;
};

template <typename Follow>
RepeatMapping mapRepeat(const EngineSettings& s, std::uint32_t t, double m, const Follow& follow) noexcept
{
    const double periodSeconds =
        std::clamp(0.02 * std::pow(50.0, s.varB) * std::pow(2.0, offsetIf(t, motionTarget::repeatPeriod, 1.5 * m)),
                   0.005, 2.0);
    const NoteFollow f = follow(followPeriod, periodSeconds);
    return { f.value, s.varC, static_cast<std::int32_t>(std::lround(15.0 * s.varA + 1.0)), f };
}

template <typename Follow>
GrainMapping mapGrains(const EngineSettings& s, std::uint32_t t, double m, const Follow& follow) noexcept
{
    // 0.006 s to 0.25 s over VAR B.
    const double sizeSeconds = 0.006 * std::pow(125.0 / 3.0, s.varB);
    const double density = 2.0 + 6.0 * unit(s.varA + offsetIf(t, motionTarget::grainDensity, 0.5 * m));
    const NoteFollow f =
        follow(followSpeed, std::clamp(2.0 * s.varD - 1.0 + offsetIf(t, motionTarget::readSpeed, 0.5 * m), -1.0, 1.0));
    return { sizeSeconds, density, 0.01 * std::pow(200.0, s.varC), s.varC, f.value, s.seed, f };
}

template <typename Follow>
ReadHeadMapping mapReadHead(const EngineSettings& s, std::uint32_t t, double m, const Follow& follow) noexcept
{
    const NoteFollow f =
        follow(followSpeed, std::clamp(2.0 * s.varD - 1.0 + offsetIf(t, motionTarget::readSpeed, 0.5 * m), -1.0, 1.0));
    return { 0.025 * std::pow(80.0, s.varB), f.value, 0.002 + 0.038 * s.varC, f };
}

template <typename Follow>
PeriodSynthMapping mapPeriodSynth(const EngineSettings& s, std::uint32_t t, double m, const Follow& follow) noexcept
{
    // The held note's frequency, or 0 when none is held.
    const NoteFollow f = follow(followPitch, 0.0);
    return { s.varA,
             0.04 * std::pow(25.0, s.varB),
             0.002 + 0.018 * s.varC,
             std::pow(2.0, 2.0 * unit(s.varD + offsetIf(t, motionTarget::readSpeed, 0.25 * m)) - 1.0),
             f.value,
             f };
}

DegradeMapping mapDegrade(const EngineSettings& s, std::uint32_t t, double m) noexcept
{
    return { static_cast<std::int32_t>(std::lround(22.0 * s.varA + 2.0)),
             std::pow(64.0, -unit(s.varB + offsetIf(t, motionTarget::readSpeed, 0.25 * m))), 0.9 * s.varC, s.varD,
             s.seed };
}

DegradeMapping mapClockedDegrade(const EngineSettings& s, std::uint32_t t, double m) noexcept
{
    return { static_cast<std::int32_t>(std::lround(22.0 * s.varC + 2.0)),
             std::pow(64.0, -unit(s.varD + offsetIf(t, motionTarget::readSpeed, 0.25 * m))), 0.0, 0.0, s.seed };
}

// The clocked repeat takes the temporal repeat's period and repeats with a fixed seam.
constexpr double clockedRepeatSeam = 0.65;

void configureGrains(GranularOLACubic& grains, const GrainMapping& g) noexcept
{
    grains.configure({ g.sizeSeconds, g.density, g.spreadSeconds, g.scatter, g.speed, g.seed });
}

void configurePeriodSynth(MicroperiodSynth& synth, const PeriodSynthMapping& p) noexcept
{
    synth.configure({ p.thresholdControl, p.holdSeconds, p.crossfadeSeconds, p.pitchRatio, p.notePitchHz });
}

void configureDegrade(DigitalDegrade& degrade, const DegradeMapping& d) noexcept
{
    degrade.configure({ d.bits, d.clockRatio, d.jitter, d.slew, d.seed });
}

void configureClockedRepeat(TemporalRepeat& repeat, DigitalDegrade& degrade, const RepeatMapping& r,
                            const DegradeMapping& d) noexcept
{
    repeat.configure({ r.periodSeconds, clockedRepeatSeam, r.repeats });
    configureDegrade(degrade, d);
}

// Which kind of note follow a slot's own mapping uses: 1 period, 2 speed, 3 pitch, 0 none.
constexpr std::uint32_t noteFollowKind(std::uint32_t slot) noexcept
{
    switch (slot)
    {
        case 1:
        case 9: return followPeriod;
        case 6:
        case 10: return followSpeed;
        case 5: return followPitch;
        default: return 0;
    }
}
} // namespace

Engine::Engine() = default;
Engine::~Engine() = default;

std::uint32_t Engine::crossfadeSamples() const noexcept
{
    return static_cast<std::uint32_t>(std::max(std::lround(0.01 * sampleRate), 2L));
}

void Engine::prepare(double rate, int channels, bool allocateFixedProfile, int motionFilterVersion, int handoverVersion)
{
    keepOutgoing = handoverVersion == 2;
    fixedProfile = allocateFixedProfile;

    if (fixedProfile && alignmentDelays == nullptr)
        alignmentDelays = std::make_unique<std::array<AlignmentDelay, slotCount>>();

    history.prepare(rate, channels, historySeconds);
    bufferEngine.prepare(rate, channels);

    temporalRepeat.prepare(rate);
    grainsCubic.prepare(rate);
    readHeadHQ.prepare(rate);

    // Slot 5 is the second version, whose longest lag is rounded up.
    periodSynthV2.prepare(rate, true);
    degrade.prepare(rate);
    clockedRepeat.prepare(rate);
    clockedDegrade.prepare(rate);

    if (motionTables == nullptr)
        motionTables = std::make_unique<MotionTables>();
    motionTables->render();

    clock.prepare(rate);
    motionFilter.prepare(rate, motionFilterVersion);

    sampleRate = rate;
    prepared = true;
    reset();
}

void Engine::resetEngines() noexcept
{
    temporalRepeat.reset();
    grainsCubic.reset();
    readHeadHQ.reset();
    periodSynthV2.reset();
    degrade.reset();
    clockedRepeat.reset();
    clockedDegrade.reset();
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

void Engine::reset() noexcept
{
    rewindDelays();
    history.reset();

    bufferEngine.reset();
    resetEngines();

    clock.reset();
    motionFilter.clearState();
    noteState.reset();

    settingsReceived = false;
    sampleCount = 0;
    noteFollow = {};
    noteGate = 1.0;
    mix = 1.0;
    wetGate = 1.0;
    bufferMotionOffset = 0.0;

    target = EngineSettings {};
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
    lastOutput = {};
    resyncFrom = {};
    unavailable = false;

    mixRamp = bufferSettings.mix;
    bypassRamp = bufferSettings.bypass ? 0.0 : 1.0;

    meters = {};
}

std::uint32_t Engine::availableSlot(const EngineSettings& settings) const noexcept
{
    const std::uint32_t slot = settings.algorithm;
    if (! isSlotBuilt(slot))
        return noSlot;
    if (slot == 11 && ! fixedProfile)
        return noSlot;
    if (slot >= 12 && slot <= 14 && ! settings.imprint.valid)
        return noSlot;
    if (slot == 15 && (! settings.imprint.valid || ! fixedProfile || settings.imprint.features.atlas.valid == 0))
        return noSlot;
    return slot;
}

void Engine::applySettings(EngineSettings& settings) noexcept
{
    settings.sanitise();
    if (settingsReceived && settings == target)
        return;

    target = settings;
    settingsReceived = true;
    currentIsTarget = current == target;

    targetIndex = availableSlot(target);
    unavailable = targetIndex == noSlot;

    if (keepOutgoing && ! switchRunning() && targetIndex == activeIndex)
    {
        current = target;
        currentIsTarget = true;
    }

    configureEngines(! keepOutgoing);

    if (keepOutgoing)
    {
        noteFollow = configureFromSettings(current);
        if (switchRunning())
            configureFromSettings(next);
    }
}

void Engine::applyBufferSettings(const BufferEngine::Settings& settings) noexcept
{
    bufferSettings = settings;
    bufferSettings.mix = clampUnit(bufferSettings.mix, 1.0);

    auto configured = bufferSettings;
    configured.motionOffset = bufferMotionOffset;
    bufferEngine.configure(configured);

    const std::int32_t mode = settings.midiMode >= 0 && settings.midiMode <= 2 ? settings.midiMode : modeOff;
    const std::int32_t channel = static_cast<std::uint32_t>(settings.midiChannel) > 16u ? 16 : settings.midiChannel;
    const double range = std::isfinite(settings.bendRange) ? std::clamp(settings.bendRange, 0.0, 48.0) : 0.0;
    const bool changed = mode != appliedMode || channel != channelFilter || range != bendRange;

    if (mode != appliedMode || channel != channelFilter)
        noteState.reset();
    appliedMode = mode;
    channelFilter = channel;
    noteState.legacy = false;
    if (noteState.mode != mode)
    {
        noteState.reset();
        noteState.mode = mode;
    }
    bendRange = range;

    if (changed && settingsReceived && (target.algorithm != 0 || keepOutgoing))
        reconfigure();
}

StereoSample Engine::processSample(float inL, float inR) noexcept
{
    const float left = std::isfinite(inL) ? inL : 0.0f;
    const float right = std::isfinite(inR) ? inR : 0.0f;
    const StereoSample input { left, right };

    history.write(left, right);

    const StereoSample alignedDry = fixedProfile ? dryDelay.process(input) : input;

    if (settingsReceived)
    {
        motionPhaseValue = phaseOf(target);
        motionValue = shapeValue(target.motionShape, motionPhaseValue);
    }
    if (sampleCount % 16 == 0)
    {
        configureEngines(! keepOutgoing);
        if (keepOutgoing && settingsReceived)
        {
            noteFollow = configureFromSettings(current);
            if (switchRunning())
                configureFromSettings(next);
        }
    }

    if (keepOutgoing && settingsReceived && ! switchRunning() && activeIndex == targetIndex && ! currentIsTarget)
    {
        current = target;
        currentIsTarget = true;
        reconfigure();
    }

    if (! switchRunning() && targetIndex != activeIndex)
    {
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
    }

    mixRamp = towards(mixRamp, bufferSettings.mix, 1.0 / (0.01 * sampleRate));
    bypassRamp = towards(bypassRamp, bufferSettings.bypass ? 0.0 : 1.0, 1.0 / (0.02 * sampleRate));
    const bool gateClosed = noteState.mode == modeNoteTrigger && noteState.count == 0 && noteState.released;
    noteGate = towards(noteGate, gateClosed ? 0.0 : 1.0, 1.0 / (0.005 * sampleRate));

    StereoSample out = processAlgorithm(activeIndex, input, alignedDry);

    if (priming)
    {
        (void) processAlgorithm(incomingIndex, input, alignedDry);
        if (--primingRemaining <= 0)
        {
            primingRemaining = 0;
            priming = false;
        }
    }
    else if (crossfadePosition < crossfadeLength)
    {
        const StereoSample incoming = processAlgorithm(incomingIndex, input, alignedDry);
        const double v = 0.5
                         - 0.5
                               * std::cos(static_cast<double>(crossfadePosition + 1) * std::numbers::pi
                                          / static_cast<double>(crossfadeLength));
        out = blend(out, incoming, v);
        if (++crossfadePosition == crossfadeLength)
        {
            activeIndex = incomingIndex;
            if (keepOutgoing)
            {
                current = next;
                currentIsTarget = current == target;
                if (settingsReceived)
                    reconfigure();
            }
        }
    }

    if (resyncRemaining > 0)
    {
        const double c = 0.5
                         - 0.5
                               * std::cos(static_cast<double>(resyncLength - resyncRemaining + 1)
                                          / static_cast<double>(resyncLength) * std::numbers::pi);
        out = blend(resyncFrom, out, c);
        --resyncRemaining;
    }

    if (settingsReceived)
    {
        out = motionFilter.process(out);

        const bool gating = target.motionEnabled && motionActive && effectiveTarget == motionTarget::wetGate;
        const double goal = gating ? 1.0 - (1.0 - motionValue) * target.motionDepth * mixRamp * bypassRamp : 1.0;
        wetGate = towards(wetGate, goal, 1.0 / (0.005 * sampleRate));
        if (wetGate != 1.0)
            out = { guardOutput(static_cast<double>(out.left) * wetGate),
                    guardOutput(static_cast<double>(out.right) * wetGate) };
    }

    mix = towards(mix, target.amount, 1.0 / (0.01 * sampleRate));
    if (mix == 0.0)
        out = alignedDry;
    else if (mix != 1.0)
        out = { guardOutput(alignedDry.left + mix * (static_cast<double>(out.left) - alignedDry.left)),
                guardOutput(alignedDry.right + mix * (static_cast<double>(out.right) - alignedDry.right)) };

    lastOutput = out;

    const float in[2] { left, right };
    const float result[2] { out.left, out.right };
    for (int c = 0; c < 2; ++c)
    {
        meters.inputPeak[c] = std::max(meters.inputPeak[c], std::abs(in[c]));
        meters.outputPeak[c] = std::max(meters.outputPeak[c], std::abs(result[c]));
        meters.inputSquares[c] += static_cast<double>(in[c]) * in[c];
        meters.outputSquares[c] += static_cast<double>(result[c]) * result[c];
    }
    ++meters.count;

    ++sampleCount;
    clock.tick();
    return out;
}

StereoSample Engine::processAlgorithm(std::uint32_t slot, StereoSample input, StereoSample alignedDry) noexcept
{
    if (! isSlotBuilt(slot))
        return alignedDry;

    const bool aligned = fixedProfile && alignmentDelays != nullptr;

    if (slot == 0)
    {
        // The buffer engine applies its own MIX and bypass.
        const StereoSample out = guard(bufferEngine.process(input.left, input.right));
        return aligned ? (*alignmentDelays)[0].process(out) : out;
    }

    StereoSample wet;
    switch (slot)
    {
        case 1: wet = temporalRepeat.process(history.view(), input); break;
        case 5: wet = periodSynthV2.process(input); break;
        case 6: wet = readHeadHQ.process(history.view(), input); break;
        case 8: wet = degrade.process(input); break;
        case 9: wet = clockedDegrade.process(clockedRepeat.process(history.view(), input)); break;
        case 10: wet = grainsCubic.process(history.view(), input); break;
        default: return alignedDry;
    }

    wet = guard(wet);
    if (aligned && ! carriesOwnLatency(slot))
        wet = (*alignmentDelays)[slot].process(wet);

    const double y = bypassRamp * mixRamp * noteGate;
    return blend(alignedDry, wet, y);
}

void Engine::switchAlgorithm(std::uint32_t slot) noexcept
{
    if (fixedProfile && alignmentDelays != nullptr && slot < slotCount)
    {
        if (carriesOwnLatency(slot))
            return;
        (*alignmentDelays)[slot].reset();
    }

    switch (slot)
    {
        case 0: bufferEngine.reset(); break;
        case 1: temporalRepeat.reset(); break;
        case 5: periodSynthV2.reset(); break;
        case 6: readHeadHQ.reset(); break;
        case 8: degrade.reset(); break;
        case 9:
            clockedRepeat.reset();
            clockedDegrade.reset();
            break;
        case 10: grainsCubic.reset(); break;
        default: break;
    }
}

void Engine::resyncToTransport() noexcept
{
    // Every slot fades from its last output, Buffer Resonance included: without the fade the zeroed delays
    // would drop the output to 0 at once, a click at every transport start, stop or jump.
    const bool crossfadeRunning = crossfadePosition < crossfadeLength;

    rewindDelays();

    // The buffer engine holds its own last output briefly in its Adaptive behaviour.
    bufferEngine.resetState();
    history.reset();
    resetEngines();
    motionFilter.clearState();
    noteState.reset();

    if (settingsReceived && (target.algorithm != 0 || keepOutgoing))
        reconfigure();

    resyncFrom = lastOutput;
    resyncLength = static_cast<std::uint32_t>(std::max(std::lround(0.002 * sampleRate), 2L));
    resyncRemaining = resyncLength;

    if (crossfadeRunning)
    {
        activeIndex = incomingIndex;
        if (keepOutgoing)
        {
            current = next;
            currentIsTarget = current == target;
        }
    }
    crossfadePosition = 0;
    crossfadeLength = 0;

    if (keepOutgoing && settingsReceived)
    {
        configureEngines(false);
        noteFollow = configureFromSettings(current);
    }
}

double Engine::shapeValue(std::uint32_t shape, double phase) const noexcept
{
    if (shape >= EngineSettings::firstMissingShape)
        return 0.0;
    return sampleMotionShape(motionTables.get(), static_cast<std::int32_t>(shape), phase);
}

double Engine::phaseOf(const EngineSettings& settings) const noexcept
{
    const double p = clock.getPosition() / settings.motionCycleBeats(clock.getBeatsPerBar());
    const double phase = p - std::floor(p);
    return phase >= 0.0 && phase < 1.0 ? phase : 0.0;
}

double Engine::motionPhase(std::uint32_t slot) const noexcept
{
    if (! keepOutgoing)
        return phaseOf(target);
    return phaseOf(slot == activeIndex ? current : next);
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

    motion.active = slot < slotCount && isMotionTargetSupported(slot, motion.target) && hasShape;
    motion.offset = settings.motionEnabled && motion.active ? (2.0 * value - 1.0) * settings.motionDepth : 0.0;
    return motion;
}

NoteFollow Engine::followNote(int kind, double x) const noexcept
{
    double f = 0.0;
    if (noteState.mode != modeOff && noteState.lastNote >= 0)
    {
        const auto channel = static_cast<std::size_t>(std::clamp(noteState.lastChannel, 0, 15));
        const double b = noteState.pitchBends[channel];
        const double r = std::clamp(bendRange, 0.0, 48.0);
        const double d = b < 8192.0 ? 8192.0 : 8191.0;
        f = 440.0 * std::pow(2.0, (noteState.lastNote - 69 + (b - 8192.0) * r / d) / 12.0);
    }

    if (! (f > 0.0) || kind == 0)
        return { x, false };

    double unclamped = 0.0;
    double value = 0.0;
    switch (kind)
    {
        case followPitch:
            unclamped = f;
            value = std::clamp(f, 40.0, 2000.0);
            break;
        case followPeriod:
            unclamped = 1.0 / f;
            value = std::clamp(unclamped, 0.005, 2.0);
            break;
        case followSpeed:
            unclamped = f * x / middleCHz;
            value = std::clamp(unclamped, -1.0, 1.0);
            break;
        default: return { x, false };
    }

    if (! std::isfinite(unclamped))
        return { x, true };
    return { value, value != unclamped };
}

void Engine::setBufferMotionOffset(double offset) noexcept
{
    if (offset == bufferMotionOffset)
        return;
    bufferMotionOffset = offset;
    auto configured = bufferSettings;
    configured.motionOffset = offset;
    bufferEngine.configure(configured);
}

void Engine::configureEngines(bool direct) noexcept
{
    const Motion motion = resolveMotion(target, motionValue);
    effectiveTarget = motion.target;
    motionActive = motion.active;
    const double m = motion.offset;
    const std::uint32_t t = motion.target;
    const std::uint32_t slot = target.algorithm;

    if (settingsReceived && direct)
    {
        const auto follow = [this](int kind, double x) { return followNote(kind, x); };

        setBufferMotionOffset(slot == 0 && t == motionTarget::repeatPeriod ? 0.5 * m : 0.0);

        const RepeatMapping repeat = mapRepeat(target, t, m, follow);
        temporalRepeat.configure({ repeat.periodSeconds, repeat.seam, repeat.repeats });

        const GrainMapping grains = mapGrains(target, t, m, follow);
        if (slot == 10)
            configureGrains(grainsCubic, grains);

        const ReadHeadMapping readHead = mapReadHead(target, t, m, follow);
        readHeadHQ.configure({ readHead.delaySeconds, readHead.speed, readHead.widthSeconds });

        if (slot == 5)
            configurePeriodSynth(periodSynthV2, mapPeriodSynth(target, t, m, follow));
        if (slot == 8)
            configureDegrade(degrade, mapDegrade(target, t, m));
        if (slot == 9)
            configureClockedRepeat(clockedRepeat, clockedDegrade, repeat, mapClockedDegrade(target, t, m));

        switch (noteFollowKind(slot))
        {
            case followPeriod: noteFollow = repeat.follow; break;
            case followSpeed: noteFollow = slot == 10 ? grains.follow : readHead.follow; break;
            case followPitch: noteFollow = mapPeriodSynth(target, t, m, follow).follow; break;
            default: noteFollow = {}; break;
        }
    }

    if (target.motionEnabled && motion.active && t >= motionTarget::lowpass && t <= motionTarget::bandpass)
        motionFilter.configure(static_cast<std::int32_t>(t), motionValue, mixRamp * target.motionDepth * bypassRamp);
    else
        motionFilter.configure(static_cast<std::int32_t>(motionTarget::lowpass), motionValue, 0.0);
}

NoteFollow Engine::configureFromSettings(const EngineSettings& settings) noexcept
{
    const Motion motion = resolveMotion(settings, shapeValue(settings.motionShape, phaseOf(settings)));
    const double m = motion.offset;
    const std::uint32_t t = motion.target;
    const std::uint32_t slot = settings.algorithm;
    const auto follow = [this](int kind, double x) { return followNote(kind, x); };

    if (slot == 0)
    {
        setBufferMotionOffset(t == motionTarget::repeatPeriod ? 0.5 * m : 0.0);
        return {};
    }

    if (activeIndex != 0 && ! switchRunning() && bufferMotionOffset != 0.0)
        setBufferMotionOffset(0.0);

    switch (slot)
    {
        case 1:
        case 9:
        {
            const RepeatMapping repeat = mapRepeat(settings, t, m, follow);
            temporalRepeat.configure({ repeat.periodSeconds, repeat.seam, repeat.repeats });
            if (slot == 9)
                configureClockedRepeat(clockedRepeat, clockedDegrade, repeat, mapClockedDegrade(settings, t, m));
            return repeat.follow;
        }
        case 10:
        {
            const GrainMapping grains = mapGrains(settings, t, m, follow);
            configureGrains(grainsCubic, grains);
            return grains.follow;
        }
        case 6:
        {
            const ReadHeadMapping readHead = mapReadHead(settings, t, m, follow);
            readHeadHQ.configure({ readHead.delaySeconds, readHead.speed, readHead.widthSeconds });
            return readHead.follow;
        }
        case 5:
        {
            const PeriodSynthMapping synth = mapPeriodSynth(settings, t, m, follow);
            configurePeriodSynth(periodSynthV2, synth);
            return synth.follow;
        }
        case 8: configureDegrade(degrade, mapDegrade(settings, t, m)); return {};
        default: return {};
    }
}

void Engine::reconfigure() noexcept
{
    configureEngines(! keepOutgoing);
    if (keepOutgoing && settingsReceived)
    {
        noteFollow = configureFromSettings(current);
        if (switchRunning())
            configureFromSettings(next);
    }
}

void Engine::noteOn(int channel, int note) noexcept
{
    bufferEngine.noteOn(channel, note);

    const bool channelPasses = channelFilter == 0 || channelFilter == channel + 1;
    if (appliedMode != modeOff && channel >= 0 && channel < 16 && channelPasses && note >= 0 && note <= 127)
    {
        noteState.noteOn(channel, note);
        if (appliedMode == modeNoteTrigger)
        {
            // A note restarts every engine's cycle.
            temporalRepeat.requestRestart();
            clockedRepeat.requestRestart();
            grainsCubic.requestRestart();
            readHeadHQ.requestRestart();
            periodSynthV2.restartCycle();
            degrade.reset();
            clockedDegrade.reset();
        }
    }

    if (settingsReceived && (target.algorithm != 0 || keepOutgoing))
        reconfigure();
}

void Engine::noteOff(int channel, int note) noexcept
{
    bufferEngine.noteOff(channel, note);

    const bool channelPasses = channelFilter == 0 || channelFilter == channel + 1;
    if (appliedMode != modeOff && channelPasses)
        noteState.noteOff(channel, note);

    if (settingsReceived && (target.algorithm != 0 || keepOutgoing))
        reconfigure();
}

void Engine::pitchBend(int channel, int value) noexcept
{
    bufferEngine.pitchBend(channel, value);

    const bool channelPasses = channelFilter == 0 || channelFilter == channel + 1;
    if (appliedMode != modeOff && channel >= 0 && channel < 16 && channelPasses)
    {
        noteState.pitchBend(channel, value);
        if (settingsReceived && (target.algorithm != 0 || keepOutgoing))
            reconfigure();
    }
}

void Engine::allNotesOff(int channel) noexcept
{
    bufferEngine.allNotesOff(channel);

    const bool channelPasses = channelFilter == 0 || channelFilter == channel + 1;
    if (appliedMode != modeOff && channel >= 0 && channel < 16 && channelPasses)
        noteState.allNotesOff(channel);

    if (settingsReceived && (target.algorithm != 0 || keepOutgoing))
        reconfigure();
}

void Engine::getStatus(EngineStatus& status) const noexcept
{
    status = EngineStatus {};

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
    status.handoverVersion = keepOutgoing ? 2u : 1u;

    const bool crossfading = crossfadePosition < crossfadeLength;
    status.switchRemaining =
        (crossfading ? crossfadeLength - crossfadePosition : 0u) + static_cast<std::uint32_t>(primingRemaining);
    status.latency = fixedProfile ? fixedLatencySamples : 0u;

    const bool switching = switchRunning();
    if (activeIndex == 10 || (switching && incomingIndex == 10))
        status.activeGrains = grainsCubic.activeGrainCount();
    if (activeIndex == 10)
        status.droppedGrains = grainsCubic.getDropped();

    switch (activeIndex)
    {
        case 1: status.cycleProgress = temporalRepeat.cycleProgress(); break;
        case 9: status.cycleProgress = clockedRepeat.cycleProgress(); break;
        case 6: status.cycleProgress = readHeadHQ.getPosition(); break;
        case 10: status.cycleProgress = grainsCubic.cycleProgress(); break;
        default: break;
    }

    status.unavailable = unavailable;
    status.historyWriteCount = history.getWriteCount();
    status.samplesProcessed = sampleCount > 0 ? sampleCount - 1 : 0;

    status.motionShape = target.motionShape;
    status.effectiveTarget = effectiveTarget;
    status.motionPhase = motionPhaseValue;
    status.motionValue = motionValue;
    status.filterCutoffHz = motionFilter.getCutoffHz();
    status.motionEnabled = target.motionEnabled;
    status.shapeMissing = target.motionShape > 64;
    status.motionActive = motionActive;

    status.inputPeakLeft = meters.inputPeak[0];
    status.inputPeakRight = meters.inputPeak[1];
    status.outputPeakLeft = meters.outputPeak[0];
    status.outputPeakRight = meters.outputPeak[1];
    if (meters.count != 0)
    {
        const auto n = static_cast<double>(meters.count);
        status.inputRmsLeft = static_cast<float>(std::sqrt(meters.inputSquares[0] / n));
        status.inputRmsRight = static_cast<float>(std::sqrt(meters.inputSquares[1] / n));
        status.outputRmsLeft = static_cast<float>(std::sqrt(meters.outputSquares[0] / n));
        status.outputRmsRight = static_cast<float>(std::sqrt(meters.outputSquares[1] / n));
    }

    status.fieldX = target.fieldX;
    status.fieldY = target.fieldY;
    status.mix = mix;
    status.motionMacro = target.motionMacro;
    status.fieldEnabled = target.fieldEnabled;

    status.noteFollowKind = noteFollowKind((keepOutgoing ? current : target).algorithm);
    status.lastNote = noteState.lastNote;
    status.lastChannel = noteState.lastChannel;
    status.heldNotes = static_cast<std::uint32_t>(noteState.count);
    status.droppedNotes = noteState.droppedNotes;
    status.noteFollowValue = noteFollow.value;
    status.noteGate = noteGate;
    status.pitchLimited = noteFollow.limited;

    if (activeIndex == 5)
    {
        const auto synth = periodSynthV2.getStatus();
        status.cycleProgress = synth.oscillatorPhase;
        status.detectedPitchHz = synth.detectedPitch;
        status.smoothedPitchHz = synth.smoothedPitch;
        status.pitchConfidence = synth.confidence;
        status.partialsAudible = synth.partialsAudible;
        status.voiced = synth.voiced && synth.partialsReady;
        status.pitchLimited = status.pitchLimited || synth.pitchLimited;
    }
}
} // namespace vorlen::v5
