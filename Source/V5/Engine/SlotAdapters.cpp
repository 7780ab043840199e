#include "V5/Engine/SlotAdapters.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vorlen::v5
{
namespace
{
namespace t = motionTarget;

double unit(double x) noexcept
{
    return std::clamp(x, 0.0, 1.0);
}

// The temporal repeat's mapping, shared by slot 1 and the first stage of slot 9: a period of 0.02 x 50^B seconds
// (an octave and a half each way under Repeat Period motion), replaced by one cycle of a held note.
struct RepeatMapping
{
    TemporalRepeat::Settings settings;
    NoteFollow follow;
};

RepeatMapping mapRepeat(SlotEngines& e, const SlotMapping& m) noexcept
{
    const auto& s = m.record;
    const double base = e.repeatPeriodBase(s.varB, [](double b) { return 0.02 * std::pow(50.0, b); });
    const double periodSeconds =
        std::clamp(base * std::pow(2.0, m.offsetFor(t::repeatPeriod, 1.5 * m.offset)), 0.005, 2.0);
    const NoteFollow f = m.follow(NoteFollowKind::period, periodSeconds);
    const double plays =
        e.repeatPlays(s.varA, [](double a) { return static_cast<std::int32_t>(std::lround(15.0 * a + 1.0)); });
    return { { f.value, s.varC, static_cast<std::int32_t>(plays) }, f };
}

// The bipolar read speed of VAR D (half a step each way under Read Speed motion), scaled by a held note.
NoteFollow mapReadSpeed(const SlotMapping& m) noexcept
{
    const double speed = std::clamp(2.0 * m.record.varD - 1.0 + m.offsetFor(t::readSpeed, 0.5 * m.offset), -1.0, 1.0);
    return m.follow(NoteFollowKind::speed, speed);
}

DigitalDegrade::Settings degradeSettings(double bitsControl, double clockControl, double jitter, double slew,
                                         const SlotMapping& m) noexcept
{
    return { static_cast<std::int32_t>(std::lround(22.0 * bitsControl + 2.0)),
             std::pow(64.0, -unit(clockControl + m.offsetFor(t::readSpeed, 0.25 * m.offset))), jitter, slew,
             m.record.seed };
}

// The clocked repeat's seam is fixed; its period and repeats are the temporal repeat's.
constexpr double clockedRepeatSeam = 0.65;

bool sameBits(double a, double b) noexcept
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// VAR A to D of an imprint slot, the motion offset applied.
struct ImprintControls
{
    double a;
    double b;
    double c;
    double d;
};

// Slots 12 to 14: Read Speed moves VAR A and Grain Density VAR D by half the offset, Repeat Period moves VAR B by
// repeatShare of it.
ImprintControls imprintControls(const SlotMapping& m, double repeatShare) noexcept
{
    const auto& s = m.record;
    const double h = 0.5 * m.offset;
    return { unit(s.varA + m.offsetFor(t::readSpeed, h)),
             unit(s.varB + m.offsetFor(t::repeatPeriod, repeatShare * m.offset)), s.varC,
             unit(s.varD + m.offsetFor(t::grainDensity, h)) };
}

const PreparedImprint noImprint {};

// Hands an imprint engine the record's controls and, when the record refers to the engine's prepared imprint and this
// engine has not been handed that one yet, the imprint itself; otherwise an invalid one, which leaves the engine's
// reference as it is. Skipped when neither the mapping nor the imprint is new.
template <typename Configure>
NoteFollow handOverImprint(const SlotEngines& e, ImprintHandover& handover, const SlotMapping& m,
                           Configure&& configure) noexcept
{
    const std::uint64_t generation = m.record.imprint.generation;
    const bool fresh = generation != 0 && generation == e.imprintGeneration && handover.generation != generation;
    const MappingKey key = m.key();
    if (! fresh && handover.memo.holds(key))
        return {};
    configure(fresh ? e.imprint : noImprint);
    if (fresh)
        handover.generation = generation;
    handover.memo.store(key, {});
    return {};
}

// Runs `configure` (which maps the record, configures the engine and returns the note follow that gave) unless the
// memo holds this mapping already, and keeps what it gave; a tick that changes nothing returns the kept follow.
template <typename Configure>
NoteFollow configureOnChange(MappingMemo& memo, const MappingKey& key, Configure&& configure) noexcept
{
    if (memo.holds(key))
        return memo.follow;
    const NoteFollow follow = configure();
    memo.store(key, follow);
    return follow;
}

// Configures the temporal repeat unless it already runs on this mapping.
NoteFollow configureTemporalRepeat(SlotEngines& e, const SlotMapping& m, const MappingKey& key) noexcept
{
    return configureOnChange(e.temporalRepeatMemo, key,
                             [&]
                             {
                                 const RepeatMapping repeat = mapRepeat(e, m);
                                 e.temporalRepeat.configure(repeat.settings);
                                 return repeat.follow;
                             });
}
} // namespace

// The offset first: under motion that reaches the mapping it is what changes from one tick to the next.
bool MappingKey::sameAs(const MappingKey& o) const noexcept
{
    return sameBits(offset, o.offset) && sameBits(varA, o.varA) && sameBits(varB, o.varB) && sameBits(varC, o.varC)
           && sameBits(varD, o.varD) && sameBits(noteHz, o.noteHz) && seed == o.seed && target == o.target;
}

void BufferResonanceSlot::prepare(SlotEngines& e, double sampleRate, int channels)
{
    e.bufferEngine.prepare(sampleRate, channels);
}

void TemporalRepeatSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.temporalRepeat.prepare(sampleRate);
}

NoteFollow TemporalRepeatSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    return configureTemporalRepeat(e, m, m.key());
}

void TemporalRepeatSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    if (role.sounding)
        status.cycleProgress = e.temporalRepeat.cycleProgress();
}

void PeriodSynthSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    // The second version, whose longest lag is rounded up.
    e.periodSynth.prepare(sampleRate, true);
}

NoteFollow PeriodSynthSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    return configureOnChange(
        e.periodSynthMemo, m.key(),
        [&]
        {
            const auto& s = m.record;
            // The held note's frequency, or 0 when none is held.
            const NoteFollow f = m.follow(NoteFollowKind::pitch, 0.0);
            e.periodSynth.configure(
                { s.varA, 0.04 * std::pow(25.0, s.varB), 0.002 + 0.018 * s.varC,
                  std::pow(2.0, 2.0 * unit(s.varD + m.offsetFor(t::readSpeed, 0.25 * m.offset)) - 1.0), f.value });
            return f;
        });
}

void PeriodSynthSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    if (! role.sounding)
        return;
    const auto synth = e.periodSynth.getStatus();
    status.cycleProgress = synth.oscillatorPhaseCycles;
    status.detectedPitchHz = synth.detectedPitchHz;
    status.smoothedPitchHz = synth.smoothedPitchHz;
    status.pitchConfidence = synth.confidence;
    status.partialsAudible = synth.partialsAudible;
    status.voiced = synth.voiced && synth.partialsReady;
    status.pitchLimited = status.pitchLimited || synth.pitchLimited;
}

void ReadHeadSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.readHead.prepare(sampleRate);
}

NoteFollow ReadHeadSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    return configureOnChange(
        e.readHeadMemo, m.key(),
        [&]
        {
            const auto& s = m.record;
            const NoteFollow speed = mapReadSpeed(m);
            e.readHead.configure({ 0.025 * std::pow(80.0, s.varB), speed.value, 0.002 + 0.038 * s.varC });
            return speed;
        });
}

void ReadHeadSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    // The read head reports its history index rather than a share of a cycle.
    if (role.sounding)
        status.cycleProgress = e.readHead.getPosition();
}

void DigitalDegradeSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.degrade.prepare(sampleRate);
}

NoteFollow DigitalDegradeSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    return configureOnChange(e.degradeMemo, m.key(),
                             [&]
                             {
                                 const auto& s = m.record;
                                 e.degrade.configure(degradeSettings(s.varA, s.varB, 0.9 * s.varC, s.varD, m));
                                 return NoteFollow {};
                             });
}

void ClockedRepeatSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.clockedRepeat.prepare(sampleRate);
    e.clockedDegrade.prepare(sampleRate);
}

NoteFollow ClockedRepeatSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    const MappingKey key = m.key();
    configureTemporalRepeat(e, m, key);
    return configureOnChange(
        e.clockedMemo, key,
        [&]
        {
            const auto& s = m.record;
            const RepeatMapping repeat = mapRepeat(e, m);
            e.clockedRepeat.configure({ repeat.settings.periodSeconds, clockedRepeatSeam, repeat.settings.repeats });
            e.clockedDegrade.configure(degradeSettings(s.varC, s.varD, 0.0, 0.0, m));
            return repeat.follow;
        });
}

void ClockedRepeatSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    if (role.sounding)
        status.cycleProgress = e.clockedRepeat.cycleProgress();
}

void MultiGrainSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.multiGrain.prepare(sampleRate);
}

NoteFollow MultiGrainSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    return configureOnChange(e.multiGrainMemo, m.key(),
                             [&]
                             {
                                 const auto& s = m.record;
                                 const NoteFollow speed = mapReadSpeed(m);
                                 // Grains of 0.006 s to 0.25 s over VAR B; two to eight started per grain length
                                 // over VAR A.
                                 e.multiGrain.configure(
                                     { 0.006 * std::pow(125.0 / 3.0, s.varB),
                                       2.0 + 6.0 * unit(s.varA + m.offsetFor(t::grainDensity, 0.5 * m.offset)),
                                       0.01 * std::pow(200.0, s.varC), s.varC, speed.value, s.seed });
                                 return speed;
                             });
}

void MultiGrainSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    if (role.sounding || role.incoming)
        status.activeGrains = e.multiGrain.activeGrainCount();
    if (! role.sounding)
        return;
    status.droppedGrains = e.multiGrain.getDropped();
    status.cycleProgress = e.multiGrain.cycleProgress();
}

void SpectralFreezeSlot::prepare(SlotEngines& e, double sampleRate, int channels)
{
    if (e.spectralFreeze != nullptr)
        e.spectralFreeze->prepare(sampleRate, channels);
}

NoteFollow SpectralFreezeSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    if (e.spectralFreeze == nullptr)
        return {};
    return configureOnChange(e.spectralFreezeMemo, m.key(),
                             [&]
                             {
                                 const auto& s = m.record;
                                 // FREEZE, TONE and SMEAR follow the Repeat Period, Read Speed and Grain Density
                                 // motion; INTERVAL takes none.
                                 SpectralFreezeV2::Settings settings {
                                     unit(s.varA + m.offsetFor(t::repeatPeriod, 0.5 * m.offset)),
                                     0.04 * std::pow(100.0, s.varB),
                                     unit(s.varC + m.offsetFor(t::readSpeed, 0.5 * m.offset)),
                                     unit(s.varD + m.offsetFor(t::grainDensity, 0.5 * m.offset))
                                 };
                                 e.spectralFreeze->configure(settings);
                                 return NoteFollow {};
                             });
}

void SpectralFreezeSlot::status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept
{
    if (e.spectralFreeze == nullptr || ! (role.sounding || role.incoming))
        return;
    const SpectralFreezeV2::Status s = e.spectralFreeze->getStatus();
    status.spectralFrameCount = s.frameCount;
    status.spectralCommits = s.commits;
    status.spectralTransformOperations = s.transformOperations;
    status.spectralSolving = s.solving;
    status.spectralCapturePending = s.capturePending;
    status.spectralModelActive = s.modelActive;
    // The solver results swapped in, and the window-fit steps of the current frame.
    status.spectralSolvedBins = s.solvesApplied;
    status.spectralWork = s.windowSteps;
}

void ReferenceImprintSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    e.referenceImprint.prepare(sampleRate);
    e.referenceHandover = {};
}

NoteFollow ReferenceImprintSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    const ImprintControls v = imprintControls(m, 0.5);
    return handOverImprint(e, e.referenceHandover, m,
                           [&](const PreparedImprint& imprint)
                           { e.referenceImprint.configure(imprint, v.a, v.b, v.c, v.d); });
}

template <Slot s>
void ResynthesisSlot<s>::prepare(SlotEngines& e, double sampleRate, int)
{
    if constexpr (harmony)
        e.harmony.prepareHarmony(sampleRate);
    else
        e.groove.prepareGroove(sampleRate);
    handover(e) = {};
}

template <Slot s>
NoteFollow ResynthesisSlot<s>::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    // Harmony's VAR B is a transposition in semitones: the motion moves it a quarter as far as the others'.
    const ImprintControls v = imprintControls(m, harmony ? 0.125 : 0.5);
    return handOverImprint(e, handover(e), m,
                           [&](const PreparedImprint& imprint) { engine(e).configure(imprint, v.a, v.b, v.c, v.d); });
}

template struct ResynthesisSlot<Slot::imprintGroove>;
template struct ResynthesisSlot<Slot::imprintHarmony>;

void MorphSlot::prepare(SlotEngines& e, double sampleRate, int)
{
    if (e.imprintMorph != nullptr)
        e.imprintMorph->prepare(sampleRate);
    e.morphHandover = {};
}

NoteFollow MorphSlot::configure(SlotEngines& e, const SlotMapping& m) noexcept
{
    if (e.imprintMorph == nullptr)
        return {};
    // The atlas position follows the Repeat Period motion, the band shift the Read Speed and the resonators the
    // Grain Density, each by half the offset.
    const auto& s = m.record;
    const double h = 0.5 * m.offset;
    const double b = unit(s.varB + m.offsetFor(t::repeatPeriod, h));
    const double c = unit(s.varC + m.offsetFor(t::readSpeed, h));
    const double d = unit(s.varD + m.offsetFor(t::grainDensity, h));
    return handOverImprint(e, e.morphHandover, m,
                           [&](const PreparedImprint& imprint)
                           { e.imprintMorph->configure(imprint, s.varA, b, c, d); });
}
} // namespace vorlen::v5
