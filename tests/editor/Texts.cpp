// The editor's texts: the VAR, DIVIDE, BUFFER and macro texts both ways, the captions and tooltips built from the
// tables, and the header's status line.
#include "Editor/EditorTexts.h"
#include "Editor/SlotFaces.h"
#include "Editor/ValueText.h"
#include "V5/Engine/BufferEngine.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
// Algorithm codes as the registry numbers them.
constexpr int bufferResonance = 0, temporalRepeat = 1, periodSynth = 5, readHead = 6, digitalDegrade = 8,
              clockedRepeat = 9, multiGrain = 10, spectralFreeze = 11, imprintHarmony = 14, sampleImprint = 15,
              missing = 255;

// Finds a shape by its identifier, so the tests do not depend on the order of the table. An
// unknown identifier is recorded as a failure and 0 is returned, so the test goes on with the
// first shape. ASSERT cannot be used here because the function returns a value.
int shapeIndex(std::string_view identifier)
{
    for (std::size_t i = 0; i < v5::motionShapeCount; ++i)
        if (v5::motionShapes[i].identifier == identifier)
            return static_cast<int>(i);
    ADD_FAILURE() << identifier;
    return 0;
}
} // namespace

TEST(VarTexts, ShowTheValueInTheAlgorithmsUnit)
{
    struct Case
    {
        int algorithm, index;
        double normalised;
        const char* text;
    };
    // Most values lie on a straight line between the ends of a range: Sample Imprint's VAR 2 runs
    // from -100 to 100, so 0.25 gives -100 + 200 x 0.25 = -50. The number of decimals belongs to
    // the algorithm and not to the unit, as "6 st" and "-12.00 st" show.
    static constexpr Case cases[] = {
        { temporalRepeat, 0, 0.5, "9 repeats" }, // 1 + 15 x 0.5 = 8.5 rounds up
        { temporalRepeat, 1, 0.0, "20.00 ms" },
        { temporalRepeat, 1, 1.0, "1000.00 ms" },
        { digitalDegrade, 1, 1.0, "0.0156 x rate" }, // a range that ends below 1 shows four decimals
        { digitalDegrade, 2, 0.5, "45.00 % jitter" },
        { multiGrain, 3, 0.5, "0.00 x" },
        { multiGrain, 1, 0.0, "6.00 ms" },
        { readHead, 2, 1.0, "40.00 ms" },
        { periodSynth, 3, 0.0, "-12.00 st" },
        { imprintHarmony, 1, 0.75, "6 st" },
        { sampleImprint, 2, 0.25, "-50.00 %" },
        { bufferResonance, 0, 0.5, "50.00 %" }, // no range of its own: percent
        { missing, 3, 1.0, "100.00 %" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(v5::varValueText(c.algorithm, c.index, c.normalised), c.text)
            << "algorithm " << c.algorithm << ", VAR " << c.index;
}

TEST(VarTexts, ParseWithOrWithoutTheUnitAndRefuseWhatTheKnobCannotShow)
{
    struct Case
    {
        int algorithm, index;
        const char* text;
        bool valid;
        // Compared only for accepted texts; the refused rows carry 0.0 as a filler.
        double normalised;
    };
    // Reading undoes the range: 9 repeats is (9 - 1) / 15 = 8/15, and -0.5 x on a range from -1 to
    // 1 is 0.25. The unit may be left out, joined to the number or written in capitals, but a
    // different word is refused. Digital Degrade's VAR 1 runs downwards, so 1 x rate is 0.0 and
    // 1/64 is 1.0.
    static constexpr Case cases[] = {
        { temporalRepeat, 0, "9 repeats", true, 8.0 / 15.0 },
        { temporalRepeat, 0, " 9 REPEATS ", true, 8.0 / 15.0 },
        { temporalRepeat, 0, "9repeats", true, 8.0 / 15.0 },
        { temporalRepeat, 0, "9", true, 8.0 / 15.0 },
        { temporalRepeat, 0, "8.5", false, 0.0 }, // whole numbers only
        { temporalRepeat, 0, "+9", false, 0.0 },
        { temporalRepeat, 0, "9 times", false, 0.0 },
        { temporalRepeat, 0, "17", false, 0.0 }, // above the range
        { temporalRepeat, 0, "", false, 0.0 },
        { temporalRepeat, 0, "repeats", false, 0.0 },
        { temporalRepeat, 1, "20 ms", true, 0.0 },
        { temporalRepeat, 1, "1000ms", true, 1.0 },
        { temporalRepeat, 1, "1e3", true, 1.0 },
        { temporalRepeat, 1, "inf", false, 0.0 },
        { digitalDegrade, 1, "0.0156", true, 1.0 }, // the shown four decimals of 1/64 stand for 1/64
        { digitalDegrade, 1, "0.0155", false, 0.0 },
        { digitalDegrade, 1, "1 x rate", true, 0.0 },
        { multiGrain, 3, "-0.5 x", true, 0.25 },
        { multiGrain, 3, "-1.5", false, 0.0 },
        { sampleImprint, 2, "-50 %", true, 0.25 },
    };
    for (const auto& c : cases)
    {
        const auto result = v5::parseVarText(c.algorithm, c.index, c.text);
        EXPECT_EQ(result.valid, c.valid) << c.text;
        if (c.valid)
        {
            // The tolerance covers only the rounding of the arithmetic. It is far too tight to let
            // 0.0156 pass as a value near the end of its range: that text has to land on 1.0
            // itself.
            EXPECT_NEAR(result.normalised, c.normalised, 1e-12) << c.text;
        }
    }
}

// Texts are compared rather than positions, because rounding moves the knob: 0.5 shows "9
// repeats", which reads back as 8/15, about 0.533, and that shows "9 repeats" again. Code 16 is
// included as one with no algorithm behind it.
TEST(VarTexts, EveryShownTextReadsBackAsTheSameText)
{
    // What a knob shows, typed back in, lands where it shows the same text: units, ranges and rounding agree.
    for (int algorithm = 0; algorithm <= 16; ++algorithm)
        for (int index = 0; index < 4; ++index)
            for (const double p : { 0.0, 0.013, 0.25, 0.5, 0.77, 1.0 })
            {
                const auto shown = v5::varValueText(algorithm, index, p);
                const auto parsed = v5::parseVarText(algorithm, index, shown);
                // Without a valid result there is no position to show again, so the test stops at
                // the first text it cannot read.
                ASSERT_TRUE(parsed.valid) << algorithm << "/" << index << ": " << shown;
                EXPECT_EQ(v5::varValueText(algorithm, index, parsed.normalised), shown)
                    << algorithm << "/" << index << " at " << p;
            }
}

TEST(KnobTexts, DivideAndBufferInTheirUnits)
{
    // The engine's own conversion supplies the knob position, so this checks the text without
    // fixing the curve of the knob.
    EXPECT_EQ(v5::divideValueText(v5::BufferEngine::normalisedFromDivide(8.0)), "8.00 x");
    EXPECT_EQ(v5::bufferValueText(v5::BufferEngine::normalisedFromBufferMs(250.0), false, 0.0f, 120.0, 0.0f),
              "250.00 ms");

    // A synced length in milliseconds is beats x 60000 / BPM: a quarter beat at 120 BPM is 0.25 x
    // 60000 / 120 = 125. A status tempo of 30 is still in range, while 0 and 301 are not. The
    // fallback runs from 30 BPM at 0 to 300 BPM at 1, and the same quarter beat then lasts 500 or
    // 50 ms.
    struct Case
    {
        float beatsValue;
        double statusTempo;
        float fallbackTempo;
        const char* text;
    };
    // Synced: the division of BUFFER BEATS at the status tempo, or at FALLBACK BPM when that is out of range.
    static constexpr Case synced[] = {
        { 4.0f / 9.0f, 120.0, 1.0f, "125.00 ms" }, // a quarter beat at 120 BPM
        { 4.0f / 9.0f, 0.0, 0.0f, "500.00 ms" },   // FALLBACK BPM at 0 is 30 BPM
        { 4.0f / 9.0f, 301.0, 1.0f, "50.00 ms" },  // ... and at 1 it is 300 BPM
        { 1.0f, 30.0, 0.5f, "8000.00 ms" },        // 4 beats at 30 BPM
    };
    // The buffer value stays at 0.5 while the expected texts differ, so with sync on the text must
    // come from the beats and the tempo.
    for (const auto& c : synced)
        EXPECT_EQ(v5::bufferValueText(0.5, true, c.beatsValue, c.statusTempo, c.fallbackTempo), c.text) << c.text;
}

TEST(KnobTexts, MacroPercentages)
{
    struct Case
    {
        const char* text;
        float value; // negative: refused
    };
    // Blanks and the percent sign are optional, and a repeated sign does no harm. A leading plus,
    // a word for the unit, a value outside 0 to 100 and "nan" are refused.
    static constexpr Case cases[] = { { "50 %", 0.5f },     { " 50% ", 0.5f },       { "100", 1.0f }, { "0", 0.0f },
                                      { "12.5%%", 0.125f }, { "101", -1.0f },        { "-1", -1.0f }, { "+5", -1.0f },
                                      { "", -1.0f },        { "50 percent", -1.0f }, { "nan", -1.0f } };
    for (const auto& c : cases)
    {
        const auto parsed = v5::parseMacroPercent(c.text);
        EXPECT_EQ(parsed.has_value(), c.value >= 0.0f) << c.text;
        // EXPECT does not stop the test, so a wrongly refused text still gets here. Reading an
        // empty optional would be undefined.
        if (parsed.has_value() && c.value >= 0.0f)
        {
            EXPECT_FLOAT_EQ(*parsed, c.value) << c.text;
        }
    }
}

// A cycle that matches a bar or note length is shown by that name, including the dotted one. Five
// beats match none, so they appear as a number with two decimals. An index without a shape gets a
// text of its own.
TEST(Captions, FollowShapeNamesTheShapesCycle)
{
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("basic.sine")), "Follow shape  |  1 Bar");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("filter.pump")), "Follow shape  |  1/4");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("rhythm.dotted")), "Follow shape  |  1/2 D");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("texture.drift")), "Follow shape  |  8 Bars");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("sequence.five")), "Follow shape  |  5.00 Beats");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("build.crescendo")), "Follow shape  |  4 Bars");
    EXPECT_EQ(v5::followShapeCaption(shapeIndex("performance.flash")), "Follow shape  |  1 Bar");
    EXPECT_EQ(v5::followShapeCaption(65), "Shape unavailable");
}

TEST(Captions, XyAxesAndMotionTargets)
{
    // The flag changes both the axis names and the ending. Clocked Repeat and the missing code get
    // the drag hint when it is false, but Buffer Resonance does not. A missing code still gets the
    // general ORDER and FORM axes.
    EXPECT_EQ(v5::xyAxisCaption(bufferResonance, false), "DIVIDE X / BUFFER Y");
    EXPECT_EQ(v5::xyAxisCaption(bufferResonance, true), "ORDER X / FORM Y");
    EXPECT_EQ(v5::xyAxisCaption(spectralFreeze, true), "TONE + INTERVAL X / FREEZE + SMEAR Y");
    EXPECT_EQ(v5::xyAxisCaption(clockedRepeat, false), "PERIOD X / RATE CRUSH Y - DRAG TO CONNECT");
    EXPECT_EQ(v5::xyAxisCaption(missing, false), "ORDER X / FORM Y - DRAG TO CONNECT");

    struct Case
    {
        int algorithm, target;
        const char* name;
    };
    // Targets 1 to 3 take their names from the algorithm, so target 3 is PITCH for one and SPEED
    // for another. AUTO and GATE are shown here for targets 0 and 7, and 8 lies past the last
    // known target.
    static constexpr Case names[] = {
        { bufferResonance, 1, "BUFFER DIVIDE" },
        { temporalRepeat, 1, "REPEAT" },
        { multiGrain, 2, "DENSITY" },
        { spectralFreeze, 2, "SPECTRAL SMEAR" },
        { periodSynth, 3, "PITCH" },
        { clockedRepeat, 3, "SAMPLE RATE" },
        { imprintHarmony, 3, "IMPRINT TIMBRE" },
        { readHead, 3, "SPEED" },
        { readHead, 0, "AUTO" },
        { readHead, 7, "GATE" },
        { readHead, 8, "UNKNOWN TARGET" },
    };
    for (const auto& c : names)
        EXPECT_EQ(v5::motionTargetName(c.algorithm, c.target), c.name) << c.algorithm << "/" << c.target;

    // The item texts use capitals only at the start of words. A target the algorithm cannot use
    // keeps a general name and is marked (n/a) instead of being left out.
    EXPECT_EQ(v5::motionTargetItemText(clockedRepeat, 3), "Sample Rate");
    EXPECT_EQ(v5::motionTargetItemText(temporalRepeat, 3), "Read Speed (n/a)");
    EXPECT_EQ(v5::motionTargetItemText(missing, 1), "Repeat Period (n/a)");
}

TEST(Captions, VarKnobsByAlgorithm)
{
    // Temporal Repeat has no VAR D; its repeat count is typed in its own unit.
    EXPECT_FALSE(v5::isVarAvailable(temporalRepeat, 3));
    EXPECT_EQ(v5::varTooltip(temporalRepeat, 0),
              "HOLD / underlying VAR 1\nDouble click the value to type in the displayed unit.");
    // Only the ending is compared, so the description in front of it can change freely. VAR 1 has
    // the sentence about the base setting, which the repeat count above does not.
    EXPECT_TRUE(v5::varTooltip(temporalRepeat, 1)
                    .endsWith("\nBase setting before Field, Motion and MIDI. Double click the value to type in the "
                              "displayed unit."));
    // The read-head has no VAR A: VAR B takes the first place.
    EXPECT_FALSE(v5::isVarAvailable(readHead, 0));
    // Places close up over the missing knob: with no VAR A, B moves from 1 to 0 and D from 3 to 2.
    // The index passed to the other functions stays that of the VAR, not of its place.
    EXPECT_EQ(v5::varPlace(readHead, 1), 0);
    EXPECT_EQ(v5::varPlace(readHead, 3), 2);
    EXPECT_EQ(v5::varTitle(readHead, 0), "Unavailable for selected algorithm");
    EXPECT_EQ(v5::varTooltip(readHead, 0), "This program does not use this variation dimension.");
    EXPECT_EQ(v5::varTitle(readHead, 1), "DELAY");
    // Clocked Repeat's bit depth is a plain unit too; its own texts replace the generic ones.
    EXPECT_TRUE(v5::varTooltip(clockedRepeat, 2).startsWith("Choose 2 to 23 bits"));
    EXPECT_TRUE(v5::varTooltip(clockedRepeat, 2).endsWith("\nDouble click the value to type in the displayed unit."));
    // Buffer Resonance and a missing code offer no VAR at all, while Sample Imprint offers all
    // four.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(v5::isVarAvailable(bufferResonance, k));
        EXPECT_FALSE(v5::isVarAvailable(missing, k));
        EXPECT_TRUE(v5::isVarAvailable(sampleImprint, k));
    }
}

// A code's face and its row of the slot table are written apart: a row without its face shows no card and unnamed
// knobs.
TEST(Captions, EveryOfferedCodeHasACardAndEveryVarItReadsAName)
{
    for (std::size_t code = 0; code < v5::algorithmCount; ++code)
    {
        // Adds the code to the failures reported inside the loop, which would otherwise not say
        // which row they belong to.
        SCOPED_TRACE(code);
        const auto& row = v5::algorithmTable[code];
        const auto& face = v5::slotFace(static_cast<int>(code));
        // A negative position means no card. The rule holds both ways: an offered code needs a
        // card, and a retained one must not have one.
        EXPECT_EQ(face.cardPosition >= 0, ! row.retained);
        if (! row.retained)
        {
            // The STR form compares the characters; a plain comparison of two C strings would
            // compare their addresses.
            EXPECT_STRNE(face.cardSummary, "");
        }
        for (std::size_t k = 0; k < 4; ++k)
        {
            // The check goes one way only. A VAR that is read must have a name, but a name on a
            // VAR that is not read passes.
            if (v5::vars::has(row.readsVars, k))
            {
                EXPECT_STRNE(face.vars[k].name, "UNUSED") << k;
            }
        }
    }
}

TEST(Captions, AlgorithmInfoAndSwitchTexts)
{
    EXPECT_EQ(v5::algorithmInfoText(16),
              "Missing saved algorithm. Use FIX SELECTIONS to choose an installed processor.");
    const auto info = v5::algorithmInfoText(clockedRepeat);
    // The comparison stops before the version number, so a new engine version does not break the
    // test.
    EXPECT_TRUE(info.startsWith("Clocked Repeat / HYBRID v")) << info;
    EXPECT_TRUE(info.contains("\nHost delay: 0 samples for this algorithm;")) << info;
    // The suggested shapes by their names, not their stored identifiers.
    const auto motions =
        info.fromFirstOccurrenceOf("\nTry Motion: ", false, false).upToFirstOccurrenceOf("\n", false, false);
    // If the marker were absent, the extracted text would be empty and the search for a dot below
    // would pass without having looked at anything.
    EXPECT_TRUE(motions.isNotEmpty());
    EXPECT_FALSE(motions.containsChar('.')) << motions;

    v5::EngineStatus status;
    status.priming = true;
    status.activeSlot = 0;
    status.incomingSlot = 1;
    // With the target equal to the incoming slot nothing more is waiting, so the text names one
    // switch. Once the target differs, as with 255 below, a QUEUED part follows. That code has no
    // algorithm and is named Live source.
    status.targetSlot = 1;
    EXPECT_EQ(v5::liveSourceStatusText(status), "PRIMING Buffer Resonance > Temporal Repeat");
    status.priming = false;
    status.targetSlot = 255;
    EXPECT_EQ(v5::liveSourceStatusText(status), "FADING Buffer Resonance > Temporal Repeat / QUEUED Live source");
}

// A status line built from a table of parameter values and statuses.
class StatusLine : public ::testing::Test
{
protected:
    // The inputs are gathered afresh on each call, so a test changes a field and simply asks for
    // the line again.
    juce::String line() { return v5::statusLineText({ values, engine, session, buffer, repair }); }
    // The parameter holds the code as a fraction of 255. The three slots get the same code so that
    // no switch appears to be under way; a test that wants one moves a slot afterwards.
    void setAlgorithm(int code)
    {
        values[pi::algorithm] = static_cast<float>(code) / 255.0f;
        engine.targetSlot = engine.activeSlot = engine.incomingSlot = static_cast<std::uint32_t>(code);
    }

    std::array<float, v5::parameterCount> values = v5::defaultParameterValues();
    v5::EngineStatus engine;
    v5::SessionStatus session;
    v5::BufferEngine::Status buffer;
    bool repair = false;
};

TEST_F(StatusLine, TempoEvolveAndPendingChanges)
{
    setAlgorithm(bufferResonance);
    // These settings keep the remarks about silence, motion and bypass out of the line, because
    // the whole text is compared below.
    values[pi::mix] = 1.0f;
    values[pi::macroAmount] = 1.0f;
    values[pi::motionEnabled] = 0.0f;
    values[pi::bypass] = 0.0f;
    values[pi::randomEvolve] = 0.0f;
    // A change is pending while the wanted and the active version differ, so equal pairs keep both
    // remarks away.
    session.handoverVersion = session.activeHandoverVersion = 2;
    session.motionFilterVersion = session.activeMotionFilterVersion = 2;
    EXPECT_EQ(line(), "LIVE / FALLBACK 120.00 BPM");

    buffer.hostTempoUsed = true;
    buffer.tempo = 97.5;
    values[pi::randomEvolve] = 1.0f;
    session.nextEvolveBoundary = 12.0;
    // The remaining time is the distance to the boundary: 12.0 - 9.75 = 2.25 beats.
    session.position = 9.75;
    EXPECT_EQ(line(), "LIVE / HOST 97.50 BPM / EVOLVE IN 2.25 BEATS");
    session.position = 13.0; // past the boundary: never negative
    EXPECT_TRUE(line().endsWith(" / EVOLVE IN 0.00 BEATS")) << line();

    values[pi::randomEvolve] = 0.0f;
    buffer.hostTempoUsed = false;
    buffer.tempo = 120.0;
    session.stateRejected = session.enginesUpgraded = session.referenceMissing = true;
    session.activeHandoverVersion = 1;
    session.activeMotionFilterVersion = 1;
    // This is a code and not a number of samples: 1 appears as 512 samples in the line.
    session.activeLatency = 1;
    EXPECT_EQ(line(), "LIVE / FALLBACK 120.00 BPM / STATE REJECTED / SAVED ENGINES UPGRADED / IMPRINT NEEDS A REFERENCE"
                      " / FILTER PENDING / HANDOVER PENDING / HOST LATENCY 512 SAMPLES");
}

// Each step adds a condition and leaves the earlier ones in place, so the start of the line shows
// which one wins. From weakest to strongest: drag hint, live, trace mismatch, unavailable
// algorithm, running switch.
TEST_F(StatusLine, WhatSoundsComesFirst)
{
    setAlgorithm(temporalRepeat);
    EXPECT_TRUE(line().startsWith("XY DRAG CONNECTS ORDER / FORM / ")) << line();
    values[pi::fieldEnabled] = 1.0f;
    EXPECT_TRUE(line().startsWith("LIVE / ")) << line();
    session.tracePoints = 12;
    session.traceSpaceMatches = false;
    EXPECT_TRUE(line().startsWith("TRACE SPACE MISMATCH / ")) << line();
    engine.unavailable = true;
    EXPECT_TRUE(line().startsWith("ALGORITHM UNAVAILABLE / LIVE BYPASS / ")) << line();
    engine.switchRemaining = 100;
    // The incoming slot is still Temporal Repeat from the set-up, so moving only the active slot
    // gives the switch two different ends.
    engine.activeSlot = 0;
    EXPECT_TRUE(line().startsWith("FADING Buffer Resonance > Temporal Repeat / ")) << line();
}

TEST_F(StatusLine, TheAlgorithmsOwnStateAndMidi)
{
    setAlgorithm(spectralFreeze);
    engine.spectralSolving = true;
    engine.spectralCapturePending = true;
    EXPECT_TRUE(line().contains(" / CAPTURE WARMUP / REFINING CAPTURE / REFINEMENT QUEUED")) << line();
    // The number of commits decides between warm-up and ready: it was 0 above, and any finished
    // capture ends the warm-up.
    engine.spectralCommits = 3;
    EXPECT_TRUE(line().contains(" / CAPTURE READY / ")) << line();

    setAlgorithm(periodSynth);
    EXPECT_TRUE(line().contains(" / TONAL SEARCH / LIVE SOURCE")) << line();
    engine.voiced = true;
    // Both pitches round to one decimal, so 220.04 and 219.96 both read 220.0, and a confidence of
    // 0.876 becomes 88 %.
    engine.detectedPitchHz = 220.04;
    engine.smoothedPitchHz = 219.96;
    engine.pitchConfidence = 0.876;
    EXPECT_TRUE(line().contains(" / TONAL 220.0 -> 220.0 Hz / 88 %")) << line();

    // With the keep-outgoing handover the line follows the slot that sounds, not the one chosen.
    engine.handoverVersion = 2;
    // Only the active slot moves; the target is still Period Synth. The tonal part must therefore
    // vanish although that algorithm remains the chosen one.
    engine.activeSlot = static_cast<std::uint32_t>(temporalRepeat);
    EXPECT_FALSE(line().contains("TONAL")) << line();
    engine.lastNote = 60;
    // Channels are stored from 0 and shown from 1, so 2 reads CH3. The followed value below is in
    // seconds: 0.0076 reads 7.60 ms.
    engine.lastChannel = 2;
    engine.noteFollowKind = 1;
    engine.noteFollowValue = 0.0076;
    engine.pitchLimited = true;
    EXPECT_TRUE(line().contains(" / MIDI 60 CH3 7.60 ms LIMIT")) << line();

    engine.activeSlot = static_cast<std::uint32_t>(digitalDegrade);
    values[pi::midiMode] = 1.0f;
    EXPECT_TRUE(line().contains(" / MIDI CLOCK TRIGGER")) << line();
    values[pi::midiMode] = 0.0f;
    EXPECT_TRUE(line().contains(" / MIDI OFF")) << line();
}

TEST_F(StatusLine, SilencingSettingsAndRepair)
{
    setAlgorithm(bufferResonance);
    // Four settings that can each explain silence or an unchanged sound are set together, which
    // also fixes the order of their remarks at the end of the line.
    values[pi::mix] = 0.0f;
    values[pi::macroAmount] = 0.0f;
    values[pi::motionEnabled] = 1.0f;
    values[pi::motionDepth] = 0.0f;
    values[pi::bypass] = 1.0f;
    EXPECT_TRUE(line().endsWith(" / MIX DRY / AMOUNT ZERO / MOTION DEPTH ZERO / BYPASS")) << line();

    // A needed repair replaces the whole line, so the remarks from above must be gone.
    repair = true;
    EXPECT_EQ(line(), "MOTION TARGET DOES NOT MATCH ALGORITHM / USE FIX SELECTIONS");
    // Code 70 has no installed shape, and 1.0 below is algorithm code 255. The earlier causes stay
    // set, so the texts also show the ranking: a missing algorithm comes before a missing curve,
    // and that before a target that does not match.
    values[pi::motionShape] = 70.0f / 255.0f;
    EXPECT_EQ(line(), "SAVED MOTION CURVE NOT INSTALLED / USE FIX SELECTIONS");
    values[pi::algorithm] = 1.0f;
    EXPECT_EQ(line(), "SAVED ALGORITHM NOT INSTALLED / USE FIX SELECTIONS");
}
} // namespace vorlen::test
