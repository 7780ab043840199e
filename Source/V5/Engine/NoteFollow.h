#pragma once

#include "V5/Engine/MidiNoteState.h"
#include "V5/Parameters/SlotTable.h"

namespace vorlen::v5
{
// The result of following a held MIDI note: the value that replaces a period, a speed or a pitch, and whether the
// note-derived value had to be clamped (or was not a number).
struct NoteFollow
{
    double value = 0.0;
    bool limited = false;
};

// The held note of the engine's note state, ready to replace what a slot's mapping computed. Built once per
// configuration pass on the audio thread; the note's frequency is computed once for all slots.
class NoteFollower
{
public:
    // Middle C: a note there leaves a read speed as it is.
    static constexpr double middleCHz = 261.6255653005986;

    NoteFollower(const MidiNoteState& notes, double bendRangeSemitones) noexcept;

    // x replaced by the note's value of the given kind; x unchanged while no note is held in Pitch Follow or Note
    // Trigger, and for a slot that follows nothing.
    [[nodiscard]] NoteFollow operator()(NoteFollowKind kind, double x) const noexcept;

    // Hz of the held note with its channel's bend; 0 when none is held.
    [[nodiscard]] double noteHz() const noexcept { return frequencyHz; }

private:
    double frequencyHz = 0.0;
};
} // namespace vorlen::v5
