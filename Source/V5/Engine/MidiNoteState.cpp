#include "V5/Engine/MidiNoteState.h"

#include <algorithm>

namespace vorlen::v5
{

namespace
{
constexpr std::int32_t maximumBend = 16383;
constexpr std::int32_t modeOff = 0;
constexpr std::int32_t modeNoteTrigger = 2;

bool isChannel(std::int32_t channel) noexcept
{
    return static_cast<std::uint32_t>(channel) < 16u;
}
} // namespace

MidiNoteState::MidiNoteState() noexcept
{
    pitchBends.fill(centreBend);
}

void MidiNoteState::reset() noexcept
{
    count = 0;
    lastNote = -1;
    lastChannel = 0;
    pitchBends.fill(centreBend);
    droppedNotes = 0;
    released = true;
}

bool MidiNoteState::removeNote(std::int32_t channel, std::int32_t note) noexcept
{
    for (std::uint64_t i = 0; i < count; ++i)
    {
        if (notes[i].channel == channel && notes[i].note == note)
        {
            std::copy(notes.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      notes.begin() + static_cast<std::ptrdiff_t>(count),
                      notes.begin() + static_cast<std::ptrdiff_t>(i));
            --count;
            return true;
        }
    }
    return false;
}

void MidiNoteState::noteOn(std::int32_t channel, std::int32_t note) noexcept
{
    if (mode == modeOff || ! isChannel(channel) || static_cast<std::uint32_t>(note) >= 128u)
        return;

    removeNote(channel, note);

    if (count == maximumNotes)
    {
        ++droppedNotes;
        std::copy(notes.begin() + 1, notes.end(), notes.begin());
        --count;
    }

    notes[count++] = { channel, note };
    lastNote = note;
    lastChannel = channel;
    released = false;
}

void MidiNoteState::afterRelease() noexcept
{
    if (count > 0)
    {
        lastNote = notes[count - 1].note;
        lastChannel = notes[count - 1].channel;
    }
    else if (mode == modeNoteTrigger)
    {
        // In Pitch Follow the released note keeps its pitch; in Note Trigger the gate closes.
        lastNote = -1;
        released = true;
    }
}

void MidiNoteState::noteOff(std::int32_t channel, std::int32_t note) noexcept
{
    if (mode == modeOff)
        return;

    removeNote(channel, note);
    afterRelease();
}

void MidiNoteState::pitchBend(std::int32_t channel, std::int32_t value) noexcept
{
    if (! isChannel(channel))
        return;

    pitchBends[static_cast<std::size_t>(channel)] = std::clamp(value, 0, maximumBend);

    // With nothing held the bend's channel governs the next length computation.
    if (legacy && count == 0)
        lastChannel = channel;
}

void MidiNoteState::allNotesOff(std::int32_t channel) noexcept
{
    // The result is the one a release of notes 0..127 of the channel in ascending order would leave, reached in
    // one pass: a held note occurs at most once per channel, so only the highest note of the channel matters.
    if (mode != modeOff)
    {
        std::int32_t highestOnChannel = -1;
        std::uint64_t kept = 0;
        for (std::uint64_t i = 0; i < count; ++i)
        {
            if (notes[i].channel == channel)
                highestOnChannel = std::max(highestOnChannel, notes[i].note);
            else
                notes[kept++] = notes[i];
        }
        count = kept;

        if (count > 0 || mode == modeNoteTrigger)
        {
            afterRelease();
        }
        else if (highestOnChannel > 0)
        {
            // Pitch Follow with the table emptied: the ascending sweep last saw the channel's highest note alone
            // in the table, one step before releasing it, and kept it as the pitch.
            lastNote = highestOnChannel;
            lastChannel = channel;
        }
    }

    if (! legacy && count == 0 && channel == lastChannel)
    {
        lastNote = -1;
        released = true;
    }
}

} // namespace vorlen::v5
