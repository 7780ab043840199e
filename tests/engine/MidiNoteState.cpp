/*
 * Drives a MidiNoteState through note-ons, note-offs, bends, resets and channel-wide releases,
 * then reads its public fields directly. A note-on puts the note at the newest end of the held
 * list and makes it the last note; releases take notes out of that list, and the mode decides what
 * remains once it is empty. Bends are stored per channel and, under the legacy rule, can also move
 * the last channel. A randomised comparison at the end ties the channel-wide release to the single
 * note-off, so a change to either has to keep the two in step.
 */
#include "V5/Engine/MidiNoteState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

using vorlen::v5::MidiNoteState;

namespace
{
MidiNoteState inMode(std::int32_t mode, bool legacy = true)
{
    MidiNoteState state;
    state.mode = mode;
    state.legacy = legacy;
    return state;
}

// Only the first count entries are compared, so leftovers beyond the held notes may differ. Mode
// and legacy are not compared either. The count is asserted first, because the loop reads both
// lists up to a.count.
void expectSameState(const MidiNoteState& a, const MidiNoteState& b)
{
    ASSERT_EQ(a.count, b.count);
    for (std::uint64_t i = 0; i < a.count; ++i)
    {
        EXPECT_EQ(a.notes[i].channel, b.notes[i].channel) << "entry " << i;
        EXPECT_EQ(a.notes[i].note, b.notes[i].note) << "entry " << i;
    }
    EXPECT_EQ(a.lastNote, b.lastNote);
    EXPECT_EQ(a.lastChannel, b.lastChannel);
    EXPECT_EQ(a.released, b.released);
    EXPECT_EQ(a.droppedNotes, b.droppedNotes);
    EXPECT_EQ(a.pitchBends, b.pitchBends);
}
} // namespace

TEST(MidiNoteState, HeldNotesKeepOrderAndDropTheOldestBeyond128)
{
    auto state = inMode(1);
    // The first 128 rounds give channel 0 with notes 0 to 127; round 128 gives 128 / 128 = 1 and
    // 128 % 128 = 0, a note on another channel that shares its number with the oldest entry.
    for (std::int32_t i = 0; i < 129; ++i)
        state.noteOn(i / 128, i % 128);

    EXPECT_EQ(state.count, 128u);
    EXPECT_EQ(state.droppedNotes, 1u);
    EXPECT_EQ(state.notes[0].note, 1);      // {0, 0} was pushed out
    EXPECT_EQ(state.notes[127].channel, 1); // the 129th, {1, 0}, is newest
    EXPECT_EQ(state.lastNote, 0);
    EXPECT_EQ(state.lastChannel, 1);

    // A repeated note-on moves the note to the newest place without a duplicate or a drop.
    state.noteOn(0, 5);
    EXPECT_EQ(state.count, 128u);
    EXPECT_EQ(state.notes[127].channel, 0);
    EXPECT_EQ(state.notes[127].note, 5);
    // The list ran 1, 2, 3, 4, 5, 6 from index 0, so taking 5 out of index 4 moves 6 down into its
    // place.
    EXPECT_EQ(state.notes[4].note, 6);
    EXPECT_EQ(state.droppedNotes, 1u);
}

TEST(MidiNoteState, ReleaseFollowsTheMode)
{
    struct Case
    {
        std::int32_t mode;
        std::uint64_t heldAfterOn;
        std::int32_t lastAfterOff; // after releasing the only note
        bool releasedAfterOff;
    };
    // Channel 3 and note 60 are the same in each row, so the mode alone accounts for the
    // differences. Only mode 1 still reports a note after the list has emptied, and only there
    // does released stay false.
    const Case cases[] = {
        { 0, 0, -1, true },  // Off: notes are not remembered
        { 1, 1, 60, false }, // Pitch Follow keeps the released note's pitch
        { 2, 1, -1, true },  // Note Trigger closes
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        auto state = inMode(c.mode);
        state.noteOn(3, 60);
        EXPECT_EQ(state.count, c.heldAfterOn);
        state.noteOff(3, 60);
        EXPECT_EQ(state.count, 0u);
        EXPECT_EQ(state.lastNote, c.lastAfterOff);
        EXPECT_EQ(state.released, c.releasedAfterOff);
    }

    // With two held, releasing the newest hands the pitch back to the older one.
    auto state = inMode(2);
    state.noteOn(0, 60);
    state.noteOn(1, 64);
    state.noteOff(1, 64);
    EXPECT_EQ(state.lastNote, 60);
    EXPECT_EQ(state.lastChannel, 0);
    EXPECT_FALSE(state.released);
}

TEST(MidiNoteState, RejectsOutOfRangeNotesAndResetKeepsModeAndLegacy)
{
    auto state = inMode(1, false);
    // Each pair breaks one limit by a single step: channels run 0 to 15 and notes 0 to 127. A
    // refused note must leave lastNote at -1 as well as the list empty.
    for (const auto& [channel, note] :
         { std::pair { 16, 60 }, std::pair { -1, 60 }, std::pair { 0, 128 }, std::pair { 0, -1 } })
        state.noteOn(channel, note);
    EXPECT_EQ(state.count, 0u);
    EXPECT_EQ(state.lastNote, -1);

    // A held note and a bend away from centre give reset something to undo; 8192 is the centre of
    // the 14-bit range.
    state.noteOn(2, 70);
    state.pitchBend(2, 100);
    state.reset();
    EXPECT_EQ(state.count, 0u);
    EXPECT_EQ(state.lastNote, -1);
    EXPECT_EQ(state.pitchBends[2], 8192);
    EXPECT_TRUE(state.released);
    EXPECT_EQ(state.mode, 1);
    EXPECT_FALSE(state.legacy);
}

TEST(MidiNoteState, PitchBendValuesAndTheLegacyChannelRule)
{
    struct Case
    {
        bool legacy;
        bool noteHeld;
        std::int32_t channel;
        std::int32_t value;
        std::int32_t storedOnChannel; // -1: ignored
        std::int32_t lastChannel;
    };
    const Case cases[] = {
        { true, false, 5, 0, 0, 5 }, // legacy, nothing held: the bend's channel governs
        { true, false, 5, 16383, 16383, 5 }, { true, false, 5, 20000, 16383, 5 }, // clamped to 14 bits
        { true, false, 5, -7, 0, 5 },        { true, true, 5, 1000, 1000, 0 },    // a held note keeps its channel
        { false, false, 5, 1000, 1000, 0 },                                       // not legacy: the channel never moves
        { true, false, 16, 1000, -1, 0 },                                         // no such channel
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " value " << c.value << " legacy " << c.legacy);
        auto state = inMode(1, c.legacy);
        // The held note sits on channel 0 while the bend arrives on channel 5, so lastChannel
        // shows which of the two won.
        if (c.noteHeld)
            state.noteOn(0, 60);
        state.pitchBend(c.channel, c.value);
        if (c.storedOnChannel >= 0)
        {
            EXPECT_EQ(state.pitchBends[static_cast<std::size_t>(c.channel)], c.storedOnChannel);
        }
        else
        {
            // Channel 16 has no slot to look up, so the whole bend array is compared with that of
            // a fresh state.
            EXPECT_EQ(state.pitchBends, inMode(1).pitchBends);
        }
        EXPECT_EQ(state.lastChannel, c.lastChannel);
    }
}

TEST(MidiNoteState, AllNotesOffEqualsReleasingEveryNoteOfTheChannelInTurn)
{
    // The one-pass release must leave exactly the state of a note-by-note release of 0..127.
    std::mt19937 random(12345);
    for (int trial = 0; trial < 3000; ++trial)
    {
        auto state = inMode(static_cast<std::int32_t>(random() % 3), random() % 2 == 0);
        const int events = static_cast<int>(random() % 40);
        for (int e = 0; e < events; ++e)
        {
            // Few channels and notes so that channels collide and notes repeat.
            const auto channel = static_cast<std::int32_t>(random() % 4);
            // Note 0 is drawn about one time in eight, so the lowest note is often among those
            // held or released.
            const auto note = static_cast<std::int32_t>(random() % 8 == 0 ? 0 : random() % 128);
            // Two of the four outcomes fall to note-on, so notes tend to pile up rather than being
            // released as fast as they arrive.
            switch (random() % 4)
            {
                case 0: state.noteOff(channel, note); break;
                case 1: state.pitchBend(channel, static_cast<std::int32_t>(random() % 16384)); break;
                default: state.noteOn(channel, note); break;
            }
        }
        const auto channel = static_cast<std::int32_t>(random() % 6) - 1; // -1..4, including unused channels

        // The copy has to be taken before allNotesOff changes the state, so that both releases
        // start from the same history.
        MidiNoteState expected = state;
        for (std::int32_t note = 0; note < 128; ++note)
            expected.noteOff(channel, note);
        // The one exception to the equivalence. In mode 1 a lone note 60 on channel 2, once
        // released, leaves lastNote at 60; without legacy, an all-notes-off on channel 2 must also
        // clear it to -1 and set released. With legacy on, the 60 stays.
        if (! expected.legacy && expected.count == 0 && channel == expected.lastChannel)
        {
            expected.lastNote = -1;
            expected.released = true;
        }

        state.allNotesOff(channel);
        SCOPED_TRACE(trial);
        expectSameState(state, expected);
        // A failed assertion inside expectSameState returns only from that helper, so the loop
        // checks here and stops at the first bad trial instead of reporting thousands.
        if (HasFailure())
            return;
    }
}
