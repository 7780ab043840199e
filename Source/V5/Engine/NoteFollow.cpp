/*
 * Turns the note that sets the pitch, with its channel's bend, into a frequency once at
 * construction, then derives a slot's period, speed or pitch from it on each call.
 */
#include "V5/Engine/NoteFollow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vorlen::v5
{
NoteFollower::NoteFollower(const MidiNoteState& notes, double bendRangeSemitones) noexcept
{
    if (notes.mode == 0 || notes.lastNote < 0)
        return;

    // The 14-bit bend is asymmetric around its centre: 8192 steps down, 8191 up.
    const auto channel = static_cast<std::size_t>(std::clamp(notes.lastChannel, 0, 15));
    const double b = notes.pitchBends[channel];
    const double r = std::clamp(bendRangeSemitones, 0.0, 48.0);
    // With r = 2, bends of 0 and 16383 come out at -2 and +2 semitones.
    const double d = b < 8192.0 ? 8192.0 : 8191.0;
    frequencyHz = 440.0 * std::pow(2.0, (notes.lastNote - 69 + (b - 8192.0) * r / d) / 12.0);
}

NoteFollow NoteFollower::operator()(NoteFollowKind kind, double x) const noexcept
{
    const double f = frequencyHz;
    // Negated so that NaN also leaves x alone, like the 0 kept when no note sets the pitch.
    if (! (f > 0.0) || kind == NoteFollowKind::none)
        return { x, false };

    double unclamped = 0.0;
    double value = 0.0;
    switch (kind)
    {
        case NoteFollowKind::pitch:
            unclamped = f;
            value = std::clamp(f, 40.0, 2000.0);
            break;
        case NoteFollowKind::period:
            unclamped = 1.0 / f;
            // Above 200 Hz one cycle is shorter than 0.005 s, so the period stops there and counts
            // as limited.
            value = std::clamp(unclamped, 0.005, 2.0);
            break;
        case NoteFollowKind::speed:
            unclamped = f * x / middleCHz;
            value = std::clamp(unclamped, -1.0, 1.0);
            break;
        case NoteFollowKind::none: return { x, false };
    }

    if (! std::isfinite(unclamped))
        return { x, true };
    // std::clamp returns an in-range value unchanged, so exact comparison is enough.
    return { value, value != unclamped };
}
} // namespace vorlen::v5
