#pragma once

#include "V5/Dsp/FixedLatency.h"
#include "V5/Parameters/MotionTargets.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace vorlen::v5
{
// The algorithm codes that ALGORITHM stores as code / 255, named. Slots 2, 3, 4 and 7 hold superseded first versions:
// every path into a sound maps them to their row's successor, so they never reach the engine.
enum class Slot : std::uint32_t
{
    bufferResonance = 0,
    temporalRepeat = 1,
    multiGrainV1 = 2,
    readHeadV1 = 3,
    periodSynthV1 = 4,
    periodSynth = 5,
    readHead = 6,
    spectralFreezeV1 = 7,
    digitalDegrade = 8,
    clockedRepeat = 9,
    multiGrain = 10,
    spectralFreeze = 11,
    imprintLegacy = 12,
    imprintGroove = 13,
    imprintHarmony = 14,
    sampleImprint = 15,
};

// Not a slot: the engine plays the aligned dry signal.
inline constexpr std::uint32_t noSlot = 255;

[[nodiscard]] constexpr std::uint32_t slotIndex(Slot slot) noexcept
{
    return static_cast<std::uint32_t>(slot);
}

// The family labels of the editor's family filter, used by LOCK FAMILY, EVOLVE and family stepping; stored sounds and
// the random state carry the number.
enum class Family : std::uint8_t
{
    buffer = 0,
    grain = 1,
    time = 2,
    tonal = 3,
    spectral = 4,
    digital = 5,
};

[[nodiscard]] constexpr std::uint32_t familyCode(Family family) noexcept
{
    return static_cast<std::uint32_t>(family);
}

// What a slot's own mapping replaces by a held MIDI note in Pitch Follow and Note Trigger.
enum class NoteFollowKind : std::uint32_t
{
    none = 0,
    period = 1, // the repeat period becomes one cycle of the note
    speed = 2,  // the read speed scales with the note's ratio to middle C
    pitch = 3,  // the synthesis pitch becomes the note's
};

// What a Note Trigger note-on does to a slot's engine.
enum class NoteRestart : std::uint8_t
{
    none,        // the slot keeps playing (Buffer Resonance restarts through its own note handling)
    nextSegment, // a fresh segment, grain or read-head jump at the next moment no crossfade runs
    nextPeriod,  // the next detected period is measured at once
    fromSeed,    // the clock and hold state start over, the generator from its seed
};

inline constexpr std::uint32_t targetBit(std::uint32_t target) noexcept
{
    return 1u << target;
}

// Every motion target but Auto, which is resolved to one of these first.
inline constexpr std::uint32_t everyTarget = 0xFEu;
inline constexpr std::uint32_t wetTargets = targetBit(motionTarget::lowpass) | targetBit(motionTarget::highpass)
                                            | targetBit(motionTarget::bandpass) | targetBit(motionTarget::wetGate);

// What the engine knows of a slot.
struct SlotTraits
{
    Slot slot;
    bool built;              // an engine is wired in; any other slot plays the aligned dry signal
    bool mixesItself;        // applies its own MIX and bypass instead of the engine's dry/wet blend
    bool ownLatency;         // carries the 512 samples itself instead of passing its alignment delay
    bool needsFixedProfile;  // unavailable unless the fixed 512-sample profile is prepared
    bool needsImprint;       // unavailable without a valid prepared imprint
    bool needsAtlas;         // ... whose spectral atlas is valid as well
    bool configuredDirectly; // the original handover configures its engine from every record, whatever the slot
    NoteFollowKind noteFollow;
    NoteRestart noteRestart;
    std::uint32_t defaultTarget;    // where Auto falls back to
    std::uint32_t supportedTargets; // targetBit(t) set: motion target t applies to the slot
};

// VAR A to VAR D as bits of a mask.
namespace vars
{
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t a = 1u << 0;
inline constexpr std::uint8_t b = 1u << 1;
inline constexpr std::uint8_t c = 1u << 2;
inline constexpr std::uint8_t d = 1u << 3;
inline constexpr std::uint8_t all = a | b | c | d;

[[nodiscard]] constexpr bool has(std::uint8_t mask, std::size_t k) noexcept
{
    return k < 4 && ((static_cast<unsigned>(mask) >> k) & 1u) != 0;
}
} // namespace vars

// How the randomiser's Groove and Hybrid recipes place one VAR: clamp(offset + scale x value, low, high); a scale of
// 0 sets the offset. Without an offset the product is taken as it is, so an untouched VAR keeps its exact bits.
struct VarRule
{
    double offset = 0.0;
    double scale = 1.0;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();

    [[nodiscard]] constexpr double apply(double value) const noexcept
    {
        if (scale == 0.0)
            return offset;
        const double scaled = scale * value;
        const double placed = offset == 0.0 ? scaled : offset + scaled;
        return placed < low ? low : high < placed ? high : placed;
    }
};

// What `randomizeSettings` does with a code.
struct RandomRecipe
{
    std::uint32_t generatorGrooveWeight = 0; // Groove's base weight when the generator may draw the code; 0: never
    bool tempoSynced = false;                // Groove: VAR B becomes a tempo-synced period and VAR A whole sevenths
    double periodLowSeconds = 0.02;          // ... the period's range that VAR B spans
    double periodHighSeconds = 1.0;
    std::array<VarRule, 4> groove {}; // Groove's rule for VAR A to VAR D (a tempo-synced VAR B is set instead)
    VarRule hybridVarD {};            // Hybrid's rule for VAR D
};

// One algorithm code: what the engine, the registry and the guide, the session operations and the randomiser know of
// it. The array index is the code; codes of algorithmCount or more are "missing".
struct AlgorithmRow
{
    SlotTraits traits;
    std::string_view identifier;  // persisted in the state chunk; matched case-sensitively
    std::string_view displayName; // host text and editor; matched ignoring case
    Family family;
    bool hybrid;               // chains two cores
    std::int32_t version;      // 1 or 2
    std::int32_t fixedLatency; // samples; above fixedLatencySamples makes the slot unavailable
    std::string_view description;
    bool retained;       // kept only so stored sessions keep their sound; never offered
    bool needsReference; // unavailable without an analysed reference sample

    // The guide: user-facing texts and the starting values applied when the algorithm is chosen.
    std::string_view intent, sourceAdvice, workClass, workText, note;
    std::array<std::string_view, 3> motionShapes; // motion-shape identifiers
    std::array<float, 4> startVar;                // VAR A to VAR D, normalised
    float startMotionDepth;                       // normalised

    Slot successor;          // the slot that every path into a sound maps the code to: itself but for a first version
    std::uint8_t readsVars;  // vars:: bits of the VARs the slot reads
    bool followsNotesItself; // its engine maps MIDI notes on its own rather than through the slot's note follow
    RandomRecipe recipe;

    // vars:: bits of the VARs that choosing the slot with its guide start leaves as they are: the ones it does not
    // read.
    [[nodiscard]] constexpr std::uint8_t keptOnChoice() const noexcept
    {
        return static_cast<std::uint8_t>(vars::all & ~readsVars);
    }
};

namespace slotRows
{
using T = SlotTraits;
using F = NoteFollowKind;
using R = NoteRestart;
namespace t = motionTarget;
inline constexpr std::uint32_t repeat = targetBit(t::repeatPeriod);
inline constexpr std::uint32_t grain = targetBit(t::grainDensity);
inline constexpr std::uint32_t speed = targetBit(t::readSpeed);

inline constexpr VarRule keep {};
[[nodiscard]] constexpr VarRule pin(double value) noexcept
{
    return { value, 0.0, value, value };
}
[[nodiscard]] constexpr VarRule within(double low, double high) noexcept
{
    return { 0.0, 1.0, low, high };
}
[[nodiscard]] constexpr VarRule scaled(double offset, double scale, double low, double high) noexcept
{
    return { offset, scale, low, high };
}
// Groove's tempo-synced recipe: VAR B a period between low and high seconds, VAR C and VAR D by their rules.
[[nodiscard]] constexpr RandomRecipe synced(std::uint32_t generatorGrooveWeight, double lowSeconds, double highSeconds,
                                            VarRule c, VarRule d, VarRule hybridD) noexcept
{
    return { generatorGrooveWeight, true, lowSeconds, highSeconds, { keep, keep, c, d }, hybridD };
}
inline constexpr RandomRecipe digitalRecipe {
    .groove = { scaled(0.55, 0.4, 0.55, 0.95), scaled(0.0, 0.35, 0.0, 0.35), keep, scaled(0.0, 0.25, 0.0, 0.25) },
    .hybridVarD = within(0.0, 0.4),
};
inline constexpr RandomRecipe imprintRecipe {
    .groove = { keep, scaled(0.45, 0.45, 0.45, 0.9), keep, scaled(0.25, 0.35, 0.25, 0.6) },
    .hybridVarD = within(0.15, 0.65),
};

// clang-format off
inline constexpr auto table = std::to_array<AlgorithmRow>({
    {
        .traits = { Slot::bufferResonance, true, true, false, false, false, false, false,
                    F::none, R::none, t::wetGate, repeat | wetTargets },
        .identifier = "buffer.resonance",
        .displayName = "Buffer Resonance",
        .family = Family::buffer,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Integer fragment replay; retained legacy/adaptive behavior",
        .retained = false,
        .needsReference = false,
        .intent = "Turn a captured fragment into playable rhythmic repetition.",
        .sourceAdvice = "Drums,pluck and rhythmic loops;RAW seams and very short fragments can be harsh.",
        .workClass = "Light",
        .workText = "Two fragment readers plus optional retained LFO/transition logic.",
        .note = "Retained Buffer behavior;VAR controls are unused. Intentional fragment delay is not PDC.",
        .motionShapes = { "basic.sine", "rhythm.triplet", "filter.lp-rise" },
        .startVar = { 0.5f, 0.5f, 0.5f, 0.5f },
        .startMotionDepth = 0.3f,
        .successor = Slot::bufferResonance,
        .readsVars = vars::none,
        .followsNotesItself = true,
        .recipe = synced(1, 0.02, 1.0, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::temporalRepeat, true, false, false, false, false, false, true,
                    F::period, R::nextSegment, t::repeatPeriod, repeat | wetTargets },
        .identifier = "buffer.temporal-repeat",
        .displayName = "Temporal Repeat",
        .family = Family::buffer,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Complete past-segment capture, bounded hold and continuing seam reader",
        .retained = false,
        .needsReference = false,
        .intent = "Hold a complete past segment while the incoming source continues.",
        .sourceAdvice = "Rhythmic loops and transients;allow history to fill before capture.",
        .workClass = "Light",
        .workText = "Two history readers and a bounded seam fade.",
        .note = "Capture can wait for a repeat boundary;not transient-aware segmentation.",
        .motionShapes = { "basic.sine", "rhythm.dotted", "filter.lp-rise" },
        .startVar = { 0.35f, 0.4f, 0.65f, 0.5f },
        .startMotionDepth = 0.3f,
        .successor = Slot::temporalRepeat,
        .readsVars = vars::a | vars::b | vars::c,
        .followsNotesItself = false,
        .recipe = synced(8, 0.02, 1.0, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::multiGrainV1, false, false, false, false, false, false, false,
                    F::none, R::none, t::grainDensity, grain | speed | wetTargets },
        .identifier = "grain.multi-ola",
        .displayName = "Multi-Grain",
        .family = Family::grain,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Fixed-pool Hann grains; independent positions; normalized overlap-add",
        .retained = true,
        .needsReference = false,
        .intent = "Scatter independently positioned Hann grains over source history.",
        .sourceAdvice = "Pads,textures and rhythmic loops;speed also changes pitch.",
        .workClass = "Medium",
        .workText = "Up to16 grains with linear historical reads;normalised overlap-add.",
        .note = "Retained linear v1;fractional-read high-frequency loss. Voices are not polyphonic MIDI notes.",
        .motionShapes = { "rhythm.ratchet", "basic.sine", "filter.bp-wander" },
        .startVar = { 0.5f, 0.5f, 0.3f, 0.75f },
        .startMotionDepth = 0.3f,
        .successor = Slot::multiGrain,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(3, 0.006, 0.25, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::readHeadV1, false, false, false, false, false, false, false,
                    F::none, R::none, t::readSpeed, speed | wetTargets },
        .identifier = "time.variable-head",
        .displayName = "Variable Read-Head (v1)",
        .family = Family::time,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Continuous fractional trajectory, bounded recenter and coupled pitch/time",
        .retained = true,
        .needsReference = false,
        .intent = "Move continuously through history with coupled time and pitch.",
        .sourceAdvice = "Pads,sustained tones and loops;reverse is an audible history effect.",
        .workClass = "Light",
        .workText = "Two fractional linear readers and bounded recentering.",
        .note = "Retained v1;linear interpolation images/rolloff. This is not independent time stretch.",
        .motionShapes = { "basic.sine", "basic.scurve", "filter.lp-fall" },
        .startVar = { 0.5f, 0.45f, 0.55f, 0.8f },
        .startMotionDepth = 0.3f,
        .successor = Slot::readHead,
        .readsVars = vars::b | vars::c | vars::d,
        .followsNotesItself = false,
        .recipe = synced(1, 0.025, 2.0, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::periodSynthV1, false, false, false, false, false, false, false,
                    F::none, R::none, t::readSpeed, speed | wetTargets },
        .identifier = "tonal.period-synth",
        .displayName = "Period Synth (v1)",
        .family = Family::tonal,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Bounded stereo period detection; source-derived16-partial harmonic replay, confidence-gated "
            "live fallback",
        .retained = true,
        .needsReference = false,
        .intent = "Revoice a periodic source through a source-derived harmonic model.",
        .sourceAdvice = "Monophonic sustained tones;uncertain input falls back to the live source.",
        .workClass = "Heavy",
        .workText = "Bounded period analysis and16-partial harmonic replay.",
        .note = "Retained v1 includes the original low-frequency boundary defect;not a polyphonic pitch detector.",
        .motionShapes = { "basic.sine", "basic.bell", "filter.lp-rise" },
        .startVar = { 0.5f, 0.55f, 0.5f, 0.5f },
        .startMotionDepth = 0.3f,
        .successor = Slot::periodSynth,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.04, 1.0, keep, pin(0.5), within(0.25, 0.75)),
    },
    {
        .traits = { Slot::periodSynth, true, false, false, false, false, false, false,
                    F::pitch, R::nextPeriod, t::readSpeed, speed | wetTargets },
        .identifier = "tonal.period-synth.v2",
        .displayName = "Period Synth (v2)",
        .family = Family::tonal,
        .hybrid = false,
        .version = 2,
        .fixedLatency = 0,
        .description = "Same TONAL core; complete fractional40Hz lag boundary. Prior v1 slot retained for exact sound",
        .retained = false,
        .needsReference = false,
        .intent = "Revoice a periodic source with the corrected low-frequency period boundary.",
        .sourceAdvice = "Monophonic sustained tones;uncertain input falls back to the live source.",
        .workClass = "Heavy",
        .workText = "Same bounded period analysis and16-partial replay;corrected boundary.",
        .note = "Same TONAL mechanism,not another core;not polyphonic analysis or musical-quality approval.",
        .motionShapes = { "basic.sine", "basic.bell", "filter.lp-rise" },
        .startVar = { 0.5f, 0.55f, 0.5f, 0.5f },
        .startMotionDepth = 0.3f,
        .successor = Slot::periodSynth,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.04, 1.0, keep, pin(0.5), within(0.25, 0.75)),
    },
    {
        .traits = { Slot::readHead, true, false, false, false, false, false, true,
                    F::speed, R::nextSegment, t::readSpeed, speed | wetTargets },
        .identifier = "time.variable-head.v2",
        .displayName = "Variable Read-Head (v2)",
        .family = Family::time,
        .hybrid = false,
        .version = 2,
        .fixedLatency = 0,
        .description = "Same causal coupled pitch/time head;48-tap prepared finite sinc reconstruction; original v1 "
            "retained",
        .retained = false,
        .needsReference = false,
        .intent = "Move through history with lower measured fractional-read images.",
        .sourceAdvice = "Pads,sustained tones and loops;speed and pitch remain coupled.",
        .workClass = "Medium",
        .workText = "Two prepared48-tap finite reconstruction readers.",
        .note = "Near-Nyquist rolloff remains;speed is bounded to -1..1;not independent time stretch.",
        .motionShapes = { "basic.sine", "basic.scurve", "filter.lp-fall" },
        .startVar = { 0.5f, 0.45f, 0.55f, 0.8f },
        .startMotionDepth = 0.3f,
        .successor = Slot::readHead,
        .readsVars = vars::b | vars::c | vars::d,
        .followsNotesItself = false,
        .recipe = synced(0, 0.025, 2.0, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::spectralFreezeV1, false, false, false, false, false, false, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "spectral.freeze",
        .displayName = "Spectral Freeze",
        .family = Family::spectral,
        .hybrid = false,
        .version = 1,
        .fixedLatency = static_cast<std::int32_t>(fixedLatencySamples),
        .description = "512-point stereo STFT, linked phase advance, held complex spectrum and normalized "
            "overlap-add; fixed512 profile only",
        .retained = true,
        .needsReference = false,
        .intent = "Hold and colour the source's stereo spectral frames.",
        .sourceAdvice = "Try sustained textures;known stereo/multitone fidelity failures limit this version.",
        .workClass = "Heavy",
        .workText = "512-point stereo STFT and bounded overlap-add;fixed512 profile only.",
        .note = "Retained original Spectral. Requires prepared SPECTRAL/512;known stereo/multitone limitations "
            "remain in this version.",
        .motionShapes = { "basic.sine", "filter.lp-rise", "basic.bell" },
        .startVar = { 0.65f, 0.5f, 0.8f, 0.2f },
        .startMotionDepth = 0.3f,
        .successor = Slot::spectralFreeze,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.04, 4.0, keep, pin(0.0), within(0.0, 0.5)),
    },
    {
        .traits = { Slot::digitalDegrade, true, false, false, false, false, false, false,
                    F::none, R::fromSeed, t::readSpeed, speed | wetTargets },
        .identifier = "digital.degrade",
        .displayName = "Digital Degrade",
        .family = Family::digital,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Uniform quantization, stereo-linked variable sample-hold clock, seeded timing jitter and "
            "optional slew; deliberate aliasing",
        .retained = false,
        .needsReference = false,
        .intent = "Break source resolution and clock timing in a controlled way.",
        .sourceAdvice = "Drums,loops and textures when intentional quantisation/aliasing suits the sound.",
        .workClass = "Light",
        .workText = "Uniform quantiser,shared stereo sample/hold clock and optional slew.",
        .note = "Intentional aliasing;24 bits bypasses quantisation but rate,jitter and slew can still change sound.",
        .motionShapes = { "basic.sine", "basic.scurve", "filter.lp-rise" },
        .startVar = { 8.0f / 11.0f, 0.22f, 0.1f, 0.1f },
        .startMotionDepth = 0.3f,
        .successor = Slot::digitalDegrade,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = digitalRecipe,
    },
    {
        .traits = { Slot::clockedRepeat, true, false, false, false, false, false, false,
                    F::period, R::nextSegment, t::repeatPeriod, repeat | speed | wetTargets },
        .identifier = "hybrid.clocked-repeat",
        .displayName = "Clocked Repeat",
        .family = Family::buffer,
        .hybrid = true,
        .version = 1,
        .fixedLatency = 0,
        .description = "Serial Temporal Repeat -> Digital Degrade; independent capture and clock states, no feedback",
        .retained = false,
        .needsReference = false,
        .intent = "Colour a captured repeat through an independent digital clock stage.",
        .sourceAdvice = "Rhythmic source and short motifs;both capture and degradation alter the signal.",
        .workClass = "Light",
        .workText = "Serial Temporal Repeat -> Digital Degrade with separate internal states.",
        .note = "HYBRID,not another independent core;intentional aliasing,no feedback.",
        .motionShapes = { "basic.sine", "rhythm.dotted", "filter.lp-rise" },
        .startVar = { 0.35f, 0.4f, 7.0f / 11.0f, 0.22f },
        .startMotionDepth = 0.3f,
        .successor = Slot::clockedRepeat,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.02, 1.0, within(0.5, 0.95), scaled(0.0, 0.22, 0.0, 0.22), within(0.0, 0.45)),
    },
    {
        .traits = { Slot::multiGrain, true, false, false, false, false, false, false,
                    F::speed, R::nextSegment, t::grainDensity, grain | speed | wetTargets },
        .identifier = "grain.multi-ola.v2",
        .displayName = "Multi-Grain (v2)",
        .family = Family::grain,
        .hybrid = false,
        .version = 2,
        .fixedLatency = 0,
        .description = "Same fixed-pool Hann OLA/scheduling; four-point cubic historical interpolation; explicit "
            "possible1.25x overshoot",
        .retained = false,
        .needsReference = false,
        .intent = "Scatter Hann grains with lower measured fractional-read error.",
        .sourceAdvice = "Pads,textures and rhythmic loops;speed and pitch remain coupled.",
        .workClass = "Medium",
        .workText = "Up to16 grains with four-point cubic historical reads.",
        .note = "Not bandlimited;up to25 percent local peak overshoot. Original inputs upgrade "
            "automatically;archived5.2.0 retains v1 playback.",
        .motionShapes = { "rhythm.ratchet", "basic.sine", "filter.bp-wander" },
        .startVar = { 0.5f, 0.5f, 0.3f, 0.75f },
        .startMotionDepth = 0.3f,
        .successor = Slot::multiGrain,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.006, 0.25, keep, pin(1.0), within(0.7, 1.0)),
    },
    {
        .traits = { Slot::spectralFreeze, true, false, true, true, false, false, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "spectral.freeze.v2",
        .displayName = "Spectral Freeze (v2)",
        .family = Family::spectral,
        .hybrid = false,
        .version = 2,
        .fixedLatency = static_cast<std::int32_t>(fixedLatencySamples),
        .description = "Independent stereo stationary models, immutable queued captures and bounded current-window "
            "TLS refinement; fixed512 profile only",
        .retained = false,
        .needsReference = false,
        .intent = "Capture and colour independent stereo spectral models.",
        .sourceAdvice = "Sustained textures and chords;automatic recapture follows INTERVAL.",
        .workClass = "Heavy",
        .workText = "512-point stereo STFT,immutable capture jobs and bounded current-window model refinement.",
        .note = "Requires prepared SPECTRAL/512. Changing or noisy material can use spectral fallback;capture "
            "analysis can queue.",
        .motionShapes = { "basic.sine", "filter.lp-rise", "basic.bell" },
        .startVar = { 0.65f, 0.45f, 0.8f, 0.2f },
        .startMotionDepth = 0.3f,
        .successor = Slot::spectralFreeze,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = synced(0, 0.04, 4.0, keep, pin(0.0), within(0.0, 0.5)),
    },
    {
        .traits = { Slot::imprintLegacy, true, false, false, false, true, false, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "reference.imprint",
        .displayName = "Sample Imprint (Legacy)",
        .family = Family::spectral,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Reference-derived six-band spectral color and32-step amplitude-pattern transfer onto live "
            "DAW input;no file playback",
        .retained = true,
        .needsReference = true,
        .intent = "Shape DAW audio with a sample's measured color and amplitude pattern.",
        .sourceAdvice = "Analyze a WAV reference;play audio from your DAW through the effect.",
        .workClass = "Bounded",
        .workText = "Six causal filter sections per channel and a32-step smoothed gain pattern;reference changes use "
            "two bounded banks.",
        .note = "Requires an analyzed non-silent reference. Does not synthesize a new instrument,transcribe beats or "
            "play the reference file.",
        .motionShapes = { "basic.sine", "rhythm.dotted", "filter.lp-rise" },
        .startVar = { 0.75f, 0.5f, 0.35f, 0.3f },
        .startMotionDepth = 0.2f,
        .successor = Slot::imprintLegacy,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = imprintRecipe,
    },
    {
        .traits = { Slot::imprintGroove, true, false, false, false, true, false, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "reference.imprint-synthesis",
        .displayName = "Sample Imprint (Groove)",
        .family = Family::spectral,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Detected onset patterns excite stereo spectral modes and shaped noise; host grid, "
            "interpolated control and stereo diffusion",
        .retained = true,
        .needsReference = true,
        .intent = "Turn the sample's attacks and spectral peaks into a playable percussion or texture voice.",
        .sourceAdvice = "Choose a reference, start transport and move X for groove and Y for decay. MIX blends the "
            "result onto the track.",
        .workClass = "Bounded",
        .workText = "Up to six stereo modes with shaped noise, a detected accent pattern and a clocked grid.",
        .note = "Cycle sets the phrase length. Needs a reference and captures dominant onsets and tones without "
            "reconstructing the original recording.",
        .motionShapes = { "basic.sine", "rhythm.dotted", "filter.lp-rise" },
        .startVar = { 0.7f, 0.85f, 0.34f, 0.25f },
        .startMotionDepth = 0.2f,
        .successor = Slot::imprintGroove,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = imprintRecipe,
    },
    {
        .traits = { Slot::imprintHarmony, true, false, false, false, true, false, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "reference.imprint-harmony",
        .displayName = "Sample Imprint (Harmony)",
        .family = Family::spectral,
        .hybrid = false,
        .version = 1,
        .fixedLatency = 0,
        .description = "Reference attacks and stereo spectral modes; transposable synthesis with optional fifth and "
            "octave layers",
        .retained = true,
        .needsReference = true,
        .intent = "Play the reference's spectral fingerprint and accent pattern as a tuned voice.",
        .sourceAdvice = "Choose a reference, start transport and move X for pitch and Y for decay. Add HARMONY for a "
            "fifth and an octave.",
        .workClass = "Bounded",
        .workText = "Up to six stereo modes, fixed fifth and octave layers and spectrum-shaped noise.",
        .note = "Cycle sets the phrase length. Harmony follows the analyzed partials in fixed intervals. Wide or "
            "dense sources may not have one perceived note.",
        .motionShapes = { "basic.sine", "basic.bell", "filter.lp-rise" },
        .startVar = { 0.78f, 0.5f, 0.42f, 0.0f },
        .startMotionDepth = 0.2f,
        .successor = Slot::imprintHarmony,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = imprintRecipe,
    },
    {
        .traits = { Slot::sampleImprint, true, false, true, true, true, true, false,
                    F::none, R::none, t::wetGate, everyTarget },
        .identifier = "reference.imprint-morph",
        .displayName = "Sample Imprint",
        .family = Family::spectral,
        .hybrid = false,
        .version = 1,
        .fixedLatency = static_cast<std::int32_t>(fixedLatencySamples),
        .description = "512-point stereo STFT cross-synthesis, formant warp and sample-sculpted resonance from a "
            "32-frame spectral atlas; fixed512 profile",
        .retained = false,
        .needsReference = true,
        .intent = "Cross-synthesize live DAW audio through a sample's evolving stereo spectral DNA.",
        .sourceAdvice = "Choose any sample and feed DAW audio. Drag X to scan the sample's timeline and Y to warp "
            "its formants; raise FLUX for clocked travel and spectral resonance tails.",
        .workClass = "Medium",
        .workText = "512-point stereo STFT cross-synthesizer with a 32x64 log-band spectral DNA map, formant warp "
            "and shimmering bin persistence.",
        .note = "Requires an analyzed non-silent reference and live DAW input. Never plays back raw sample audio; "
            "silence returns silence.",
        .motionShapes = { "basic.sine", "texture.drift", "rhythm.dotted" },
        .startVar = { 0.82f, 0.35f, 0.5f, 0.3f },
        .startMotionDepth = 0.35f,
        .successor = Slot::sampleImprint,
        .readsVars = vars::all,
        .followsNotesItself = false,
        .recipe = imprintRecipe,
    },
});
// clang-format on

// What the randomiser does with a missing code.
inline constexpr RandomRecipe missingCodeRecipe = synced(0, 0.02, 1.0, keep, pin(1.0), within(0.7, 1.0));
} // namespace slotRows

// The slot table: one row per algorithm code.
inline constexpr const auto& algorithmTable = slotRows::table;
inline constexpr std::size_t algorithmCount = slotRows::table.size();

namespace slotRows
{
template <typename Column, typename Projection>
[[nodiscard]] constexpr std::array<Column, algorithmCount> column(Projection projection) noexcept
{
    std::array<Column, algorithmCount> values {};
    for (std::size_t code = 0; code < algorithmCount; ++code)
        values[code] = projection(table[code]);
    return values;
}
} // namespace slotRows

// The engine's view of the table.
inline constexpr std::array<SlotTraits, algorithmCount> slotTable =
    slotRows::column<SlotTraits>([](const AlgorithmRow& row) { return row.traits; });

// The row of a code; null for codes that are not slots (255, the aligned dry signal, among them).
[[nodiscard]] constexpr const AlgorithmRow* algorithmRow(std::uint32_t code) noexcept
{
    return code < algorithmCount ? &algorithmTable[code] : nullptr;
}

// Whether a code names the given slot; codes come signed from the editor and unsigned from everywhere else.
[[nodiscard]] constexpr bool isSlot(std::int64_t code, Slot slot) noexcept
{
    return code == static_cast<std::int64_t>(slotIndex(slot));
}

// A code's family number; a missing code counts as Buffer.
[[nodiscard]] constexpr std::uint32_t familyOf(std::uint32_t code) noexcept
{
    return code < algorithmCount ? familyCode(algorithmTable[code].family) : familyCode(Family::buffer);
}

// A code the table holds whose own latency fits within the given one.
[[nodiscard]] constexpr bool fitsLatency(std::uint32_t code, std::int64_t latencySamples) noexcept
{
    return code < algorithmCount && algorithmTable[code].fixedLatency <= latencySamples;
}

// The vars:: bits of the VARs a code reads; none for a missing code.
[[nodiscard]] constexpr std::uint8_t varsRead(std::uint32_t code) noexcept
{
    return code < algorithmCount ? algorithmTable[code].readsVars : vars::none;
}

// Whether Pitch Follow has a use under a code: its engine maps notes itself, or its mapping follows a held note. A
// first version answers as the slot that replaces it, which is what it plays as.
[[nodiscard]] constexpr bool hasPitchMap(std::uint32_t code) noexcept
{
    if (code >= algorithmCount)
        return false;
    const auto& row = algorithmTable[code];
    return row.followsNotesItself || algorithmTable[slotIndex(row.successor)].traits.noteFollow != NoteFollowKind::none;
}

[[nodiscard]] constexpr const RandomRecipe& randomRecipe(std::uint32_t code) noexcept
{
    return code < algorithmCount ? algorithmTable[code].recipe : slotRows::missingCodeRecipe;
}

// The engine's row of a slot code; null for codes that are not slots.
[[nodiscard]] constexpr const SlotTraits* slotTraits(std::uint32_t slot) noexcept
{
    return slot < algorithmCount ? &slotTable[slot] : nullptr;
}

[[nodiscard]] constexpr bool isSlotBuilt(std::uint32_t slot) noexcept
{
    return slot < algorithmCount && slotTable[slot].built;
}

// Whether a slot has a use for a motion target. Auto is never supported itself: it is resolved to a concrete target
// first. Shared by the engine and the session operations.
[[nodiscard]] constexpr bool isMotionTargetSupported(std::uint32_t slot, std::uint32_t target) noexcept
{
    return slot < algorithmCount && target <= motionTarget::last
           && (slotTable[slot].supportedTargets & targetBit(target)) != 0;
}

// A target that a sound may keep under its algorithm. The filter targets shape the wet signal after any slot, so a
// sound keeps them even under a missing algorithm, which the slot table knows nothing of.
[[nodiscard]] constexpr bool keepsMotionTarget(std::uint32_t algorithm, std::uint32_t target) noexcept
{
    return target == motionTarget::automatic || isMotionTargetSupported(algorithm, target)
           || (algorithm >= algorithmCount && target >= motionTarget::lowpass && target <= motionTarget::last);
}

// The target a slot falls back to when MOTION TARGET is Auto and the shape's own target does not fit.
[[nodiscard]] constexpr std::uint32_t defaultMotionTarget(std::uint32_t slot) noexcept
{
    return slot < algorithmCount ? slotTable[slot].defaultTarget : motionTarget::wetGate;
}

namespace slotRows
{
constexpr bool rowsInOrder() noexcept
{
    for (std::uint32_t s = 0; s < algorithmCount; ++s)
        if (slotIndex(table[s].traits.slot) != s)
            return false;
    return true;
}
static_assert(rowsInOrder(), "the slot table is indexed by the slot code");

// A first version's successor is another row that is built, offered and its own successor.
constexpr bool successorsPlay() noexcept
{
    for (const auto& row : table)
    {
        if (row.successor == row.traits.slot)
            continue;
        const auto& successor = table[slotIndex(row.successor)];
        if (! successor.traits.built || successor.retained || successor.successor != row.successor)
            return false;
    }
    return true;
}
static_assert(successorsPlay(), "every code maps to a slot that plays");
} // namespace slotRows
} // namespace vorlen::v5
