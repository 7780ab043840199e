#pragma once

#include <array>
#include <cstdint>

namespace vorlen::v5
{

// The held MIDI notes and pitch bends that steer an engine's pitch (Pitch Follow) and its cycle (Note Trigger).
// Audio thread only: the MIDI dispatcher, the settings and the length computation all run there; nothing here
// allocates or locks.
struct MidiNoteState
{
    struct HeldNote
    {
        std::int32_t channel = 0; // 0..15
        std::int32_t note = 0;    // 0..127
    };

    // Values of `mode` (MIDI MODE).
    static constexpr std::int32_t modeOff = 0;
    static constexpr std::int32_t modePitchFollow = 1;
    static constexpr std::int32_t modeNoteTrigger = 2;

    static constexpr std::size_t maximumNotes = 128;
    static constexpr std::int32_t centreBend = 8192;

    std::array<HeldNote, maximumNotes> notes {}; // oldest first; only the first `count` entries are held
    std::array<std::int32_t, 16> pitchBends {};  // 0..16383 per channel, centre 8192
    std::uint64_t count = 0;
    std::int32_t lastNote = -1; // the note that sets the pitch, -1 = none
    std::int32_t lastChannel = 0;
    std::uint32_t droppedNotes = 0; // notes pushed out because the table was full
    bool released = true;           // Note Trigger: every note has been released
    bool legacy = true;             // legacy release and pitch-bend rules
    std::int32_t mode = 0;          // 0 Off (notes ignored), 1 Pitch Follow, 2 Note Trigger

    MidiNoteState() noexcept;

    // Forgets notes and bends; `mode` and `legacy` stay.
    void reset() noexcept;

    void noteOn(std::int32_t channel, std::int32_t note) noexcept;
    void noteOff(std::int32_t channel, std::int32_t note) noexcept;

    // Stores a 14-bit bend value (clamped to 0..16383) for a channel 0..15.
    void pitchBend(std::int32_t channel, std::int32_t value) noexcept;

    // Drops every held note of one channel (MIDI all notes off / all sound off).
    void allNotesOff(std::int32_t channel) noexcept;

    // Removes the first held entry {channel, note}; later entries move down. False when none matched.
    bool removeNote(std::int32_t channel, std::int32_t note) noexcept;

private:
    // After a release: the newest held note sets the pitch; with none left Note Trigger closes.
    void afterRelease() noexcept;
};

} // namespace vorlen::v5
