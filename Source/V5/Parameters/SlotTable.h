#pragma once

#include "V5/Parameters/MotionTargets.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// The sixteen algorithm codes that ALGORITHM stores as code / 255, named. Slots 2, 3, 4 and 7 hold superseded first
// versions: every path into a sound maps them to 10, 6, 5 and 11, so they never reach the engine.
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

inline constexpr std::uint32_t slotCount = 16;
// Not a slot: the engine plays the aligned dry signal.
inline constexpr std::uint32_t noSlot = 255;

[[nodiscard]] constexpr std::uint32_t slotIndex(Slot slot) noexcept
{
    return static_cast<std::uint32_t>(slot);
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

namespace slotRows
{
using T = SlotTraits;
using F = NoteFollowKind;
using R = NoteRestart;
namespace t = motionTarget;
inline constexpr std::uint32_t repeat = targetBit(t::repeatPeriod);
inline constexpr std::uint32_t grain = targetBit(t::grainDensity);
inline constexpr std::uint32_t speed = targetBit(t::readSpeed);

// clang-format off
inline constexpr std::array<SlotTraits, slotCount> table { {
//    slot                     built  mixes  own    fixed  imprnt atlas  direct follow     restart          default         supported targets
    { Slot::bufferResonance,  true,  true,  false, false, false, false, false, F::none,   R::none,         t::wetGate,      repeat | wetTargets },
    { Slot::temporalRepeat,   true,  false, false, false, false, false, true,  F::period, R::nextSegment,  t::repeatPeriod, repeat | wetTargets },
    { Slot::multiGrainV1,     false, false, false, false, false, false, false, F::none,   R::none,         t::grainDensity, grain | speed | wetTargets },
    { Slot::readHeadV1,       false, false, false, false, false, false, false, F::none,   R::none,         t::readSpeed,    speed | wetTargets },
    { Slot::periodSynthV1,    false, false, false, false, false, false, false, F::none,   R::none,         t::readSpeed,    speed | wetTargets },
    { Slot::periodSynth,      true,  false, false, false, false, false, false, F::pitch,  R::nextPeriod,   t::readSpeed,    speed | wetTargets },
    { Slot::readHead,         true,  false, false, false, false, false, true,  F::speed,  R::nextSegment,  t::readSpeed,    speed | wetTargets },
    { Slot::spectralFreezeV1, false, false, false, false, false, false, false, F::none,   R::none,         t::wetGate,      everyTarget },
    { Slot::digitalDegrade,   true,  false, false, false, false, false, false, F::none,   R::fromSeed,     t::readSpeed,    speed | wetTargets },
    { Slot::clockedRepeat,    true,  false, false, false, false, false, false, F::period, R::nextSegment,  t::repeatPeriod, repeat | speed | wetTargets },
    { Slot::multiGrain,       true,  false, false, false, false, false, false, F::speed,  R::nextSegment,  t::grainDensity, grain | speed | wetTargets },
    { Slot::spectralFreeze,   true,  false, true,  true,  false, false, false, F::none,   R::none,         t::wetGate,      everyTarget },
    { Slot::imprintLegacy,    true,  false, false, false, true,  false, false, F::none,   R::none,         t::wetGate,      everyTarget },
    { Slot::imprintGroove,    true,  false, false, false, true,  false, false, F::none,   R::none,         t::wetGate,      everyTarget },
    { Slot::imprintHarmony,   true,  false, false, false, true,  false, false, F::none,   R::none,         t::wetGate,      everyTarget },
    { Slot::sampleImprint,    true,  false, true,  true,  true,  true,  false, F::none,   R::none,         t::wetGate,      everyTarget },
} };
// clang-format on
} // namespace slotRows

inline constexpr const std::array<SlotTraits, slotCount>& slotTable = slotRows::table;

// The row of a slot code; null for codes that are not slots (255, the aligned dry signal, among them).
[[nodiscard]] constexpr const SlotTraits* slotTraits(std::uint32_t slot) noexcept
{
    return slot < slotCount ? &slotTable[slot] : nullptr;
}

[[nodiscard]] constexpr bool isSlotBuilt(std::uint32_t slot) noexcept
{
    return slot < slotCount && slotTable[slot].built;
}

// Whether a slot has a use for a motion target. Auto is never supported itself: it is resolved to a concrete target
// first. Shared by the engine and the session operations.
[[nodiscard]] constexpr bool isMotionTargetSupported(std::uint32_t slot, std::uint32_t target) noexcept
{
    return slot < slotCount && target <= motionTarget::last
           && (slotTable[slot].supportedTargets & targetBit(target)) != 0;
}

// A target that a sound may keep under its algorithm. The filter targets shape the wet signal after any slot, so a
// sound keeps them even under a missing algorithm, which the slot table knows nothing of.
[[nodiscard]] constexpr bool keepsMotionTarget(std::uint32_t algorithm, std::uint32_t target) noexcept
{
    return target == motionTarget::automatic || isMotionTargetSupported(algorithm, target)
           || (algorithm >= slotCount && target >= motionTarget::lowpass && target <= motionTarget::last);
}

// The target a slot falls back to when MOTION TARGET is Auto and the shape's own target does not fit.
[[nodiscard]] constexpr std::uint32_t defaultMotionTarget(std::uint32_t slot) noexcept
{
    return slot < slotCount ? slotTable[slot].defaultTarget : motionTarget::wetGate;
}

namespace slotRows
{
constexpr bool rowsInOrder() noexcept
{
    for (std::uint32_t s = 0; s < slotCount; ++s)
        if (slotIndex(table[s].slot) != s)
            return false;
    return true;
}
static_assert(rowsInOrder(), "the slot table is indexed by the slot code");
} // namespace slotRows
} // namespace vorlen::v5
