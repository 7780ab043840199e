/*
 * Checks the parameter layer from its definition table up to concurrent access. The first tests
 * hold the table, the sanitiser, the display text and the text parser to one another, so that a
 * default survives sanitising and reads back from its own text. The word tests then follow a value
 * packed with a write counter and a plug-in mark: writers replace the word, the audio side adopts
 * a snapshot value for a marked word, and a refresh decides whether a newer word may be heard yet.
 * A threaded test runs both writers against adoption, and the last tests cover the curves and
 * clamps.
 */
#include "V5/Dsp/Numeric.h"
#include "V5/Engine/BufferEngine.h"
#include "V5/Parameters/MotionTargets.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/ParameterWord.h"
#include "V5/Plugin/HostParameter.h"
#include "V5/Session/SessionModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace
{
namespace v5 = vorlen::v5;
namespace pi = vorlen::v5::parameterIndex;
using Word = vorlen::v5::ParameterWord;

// A NaN compares unequal even to itself, so it serves here as an input and never as an expected
// value.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Gives the stored value of choice k for parameters with 256 choices, where the last code, 255,
// lies at 1.0. Code 10 is 10/255, about 0.0392. Shorter lists divide by their own last index, so
// this does not fit them.
float code(int k)
{
    return static_cast<float>(k) / 255.0f;
}

// Counts the separators and adds one, so "a|b|c" gives 3. An empty list gives 1, not 0, which is
// why the callers' emptiness checks are made separately.
int countChoices(std::string_view list)
{
    int count = 1;

    for (const auto c : list)
        count += c == '|' ? 1 : 0;

    return count;
}

// ---------------------------------------------------------------------------------------------
// Definition table

TEST(ParameterTable, RepresentativeRows)
{
    struct Row
    {
        std::size_t index;
        std::string_view identifier, displayName;
        std::int32_t kind, steps;
        float normalisedDefault;
    };

    // Choice defaults show the scaling: index 5 of 10 is stored as 5/9, index 1 of 3 as 0.5 and
    // index 12 of 22 as 12/21. The continuous ones are positions on a curve: 0.30042326 reads as
    // 8.000 x and 0.35148174 as 0.300 Hz.
    const Row rows[] = {
        { pi::divide, "v5.divide", "DIVIDE", v5::kindContinuous, 0, 0.30042326f },
        { pi::buffer, "v5.buffer", "BUFFER", v5::kindContinuous, 0, 0.79942912f },
        { pi::bufferBeats, "v5.buffer.beats", "BUFFER BEATS", v5::kindChoice, 10, 5.0f / 9.0f },
        { pi::tempo, "v5.tempo", "FALLBACK BPM", v5::kindContinuous, 0, 0.33333334f },
        { pi::divideLfoRate, "v5.divide.lfo.rate", "DIVIDE LFO RATE", v5::kindContinuous, 0, 0.35148174f },
        { pi::bufferLfoRate, "v5.buffer.lfo.rate", "BUFFER LFO RATE", v5::kindContinuous, 0, 0.70296347f },
        { pi::midiMode, "v5.midi.mode", "MIDI MODE", v5::kindChoice, 3, 0.5f },
        { pi::midiBend, "v5.midi.bend", "PITCH BEND RANGE", v5::kindContinuous, 0, 0.125f },
        { pi::algorithm, "v5.algorithm", "ALGORITHM", v5::kindChoice, 256, 0.0f },
        { pi::motionBeats, "v5.motion.beats", "MOTION CYCLE", v5::kindChoice, 22, 12.0f / 21.0f },
        { pi::randomLockAlgorithm, "v5.random.lock.algorithm", "LOCK ALGORITHM", v5::kindSwitch, 2, 0.0f },
        { pi::sourcePlay, "v5.source.play", "LEGACY PLAY (RESERVED)", v5::kindSwitch, 2, 1.0f },
        { pi::motionExtendedCycle, "v5.motion.extended-cycle", "EXTEND CYCLE ENDPOINTS", v5::kindSwitch, 2, 0.0f },
    };

    const auto defaults = v5::defaultParameterValues();

    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.identifier));
        const auto& definition = v5::parameterDefinitions[row.index];
        EXPECT_EQ(definition.identifier, row.identifier);
        EXPECT_EQ(definition.displayName, row.displayName);
        EXPECT_EQ(definition.kind, row.kind);
        EXPECT_EQ(definition.steps, row.steps);
        EXPECT_EQ(v5::normalisedDefault(definition), row.normalisedDefault);
        // The array of defaults has to agree exactly with the value worked out from the
        // definition, or a new sound and a reset parameter would differ.
        EXPECT_EQ(defaults[row.index], row.normalisedDefault);
    }

    // Choices store their default as an index; the normalised default divides by steps - 1.
    EXPECT_EQ(v5::parameterDefinitions[pi::motionBeats].defaultValue, 12.0f);
    EXPECT_EQ(v5::parameterDefinitions[pi::midiMode].defaultValue, 1.0f);
}

TEST(ParameterTable, EveryRowIsConsistent)
{
    // Inserting reports false when the identifier is already there, which is how a duplicate
    // anywhere in the table is caught.
    std::set<std::string_view> identifiers;

    for (std::size_t i = 0; i < v5::parameterCount; ++i)
    {
        const auto& definition = v5::parameterDefinitions[i];
        SCOPED_TRACE(std::string(definition.identifier));

        EXPECT_TRUE(definition.identifier.starts_with("v5."));
        EXPECT_TRUE(identifiers.insert(definition.identifier).second) << "duplicate identifier";
        EXPECT_FALSE(definition.displayName.empty());

        // The kind fixes what the other fields may hold: no steps for a continuous value, two for
        // a switch, and one per listed name for a choice. Code that reads steps or the list relies
        // on this.
        switch (definition.kind)
        {
            case v5::kindContinuous:
                EXPECT_EQ(definition.steps, 0);
                EXPECT_TRUE(definition.choiceList.empty());
                break;
            case v5::kindSwitch:
                EXPECT_EQ(definition.steps, 2);
                EXPECT_TRUE(definition.choiceList.empty());
                break;
            case v5::kindChoice:
                // These two have 256 slots, many without a name, so their names cannot come from a
                // choice list and the list must stay empty.
                if (i == pi::algorithm || i == pi::motionShape)
                {
                    EXPECT_EQ(definition.steps, 256);
                    EXPECT_TRUE(definition.choiceList.empty());
                }
                else
                {
                    EXPECT_EQ(countChoices(definition.choiceList), definition.steps);
                }
                break;
            default: ADD_FAILURE() << "unknown kind " << definition.kind;
        }

        // A default must survive the sanitiser and read back from its own display text.
        const auto normalised = v5::normalisedDefault(definition);
        EXPECT_EQ(v5::HostParameter::sanitise(i, normalised), normalised);

        // A maximum length of 0 asks for the whole text. Cut text might not read back.
        const auto text = v5::HostParameter::textFor(i, normalised, 0);
        EXPECT_FALSE(text.isEmpty());
        // The tolerance allows for the decimals lost in display. The fallback of -1 lies outside
        // the normalised range, so text the parser cannot read fails here and cannot pass by
        // returning the default.
        EXPECT_NEAR(v5::HostParameter::valueForText(i, text, -1.0f), normalised, 1.0e-4f) << text;
    }
}

// Tables indexed by a choice keep their size at compile time, where the definitions cannot give it: each needs one
// entry per choice, or a choice added to the definitions would read past it or never be reached.
TEST(ParameterTable, TablesIndexedByAChoiceHaveOneEntryPerChoice)
{
    // Pairs each choice parameter with the size of the table it indexes. The last motion target is
    // an index, so its table has one entry more than that number.
    const struct
    {
        std::size_t parameter;
        std::size_t entries;
    } rows[] = {
        { pi::bufferBeats, v5::beatDivisions.size() },    { pi::divideLfoBeats, v5::beatDivisions.size() },
        { pi::bufferLfoBeats, v5::beatDivisions.size() }, { pi::motionTarget, v5::motionTarget::last + 1 },
        { pi::scene, v5::SessionModel::sceneCount + 1 }, // None, then the scenes
    };

    for (const auto& row : rows)
    {
        const auto& definition = v5::parameterDefinitions[row.parameter];
        EXPECT_EQ(static_cast<std::size_t>(definition.steps), row.entries) << definition.identifier;
    }
}

TEST(ParameterTable, HostParameterPresentsItsDefinition)
{
    struct Row
    {
        std::size_t index;
        int numSteps;
        bool discrete, boolean;
        float rangeEnd, interval;
    };

    // A continuous parameter reports the framework's default step count and a range of 0 to 1. A
    // choice reports a range in whole indices, so ten choices end at 9 with an interval of 1,
    // although its stored value still runs from 0 to 1.
    const Row rows[] = {
        { pi::divide, juce::AudioProcessor::getDefaultNumParameterSteps(), false, false, 1.0f, 0.0f },
        { pi::bufferBeats, 10, true, false, 9.0f, 1.0f },
        { pi::algorithm, 256, true, false, 255.0f, 1.0f },
        { pi::bufferSync, 2, true, true, 1.0f, 1.0f },
    };

    for (const auto& row : rows)
    {
        const v5::HostParameter parameter { row.index };
        const auto& definition = v5::parameterDefinitions[row.index];
        SCOPED_TRACE(std::string(definition.identifier));

        EXPECT_EQ(parameter.getParameterID(), juce::String(std::string(definition.identifier)));
        // The JUCE version hint travels with the parameter ID, and some plug-in formats use it to
        // order parameters, so changing it can disturb existing sessions.
        EXPECT_EQ(parameter.getVersionHint(), 1);
        EXPECT_EQ(parameter.getName(100), juce::String(std::string(definition.displayName)));
        EXPECT_EQ(parameter.getNumSteps(), row.numSteps);
        EXPECT_EQ(parameter.isDiscrete(), row.discrete);
        EXPECT_EQ(parameter.isBoolean(), row.boolean);
        EXPECT_EQ(parameter.getNormalisableRange().start, 0.0f);
        EXPECT_EQ(parameter.getNormalisableRange().end, row.rangeEnd);
        EXPECT_EQ(parameter.getNormalisableRange().interval, row.interval);
        EXPECT_EQ(parameter.getDefaultValue(), v5::normalisedDefault(definition));

        // A fresh parameter holds its default as a host word with counter 0.
        EXPECT_EQ(parameter.word().load(), Word::compose(0, v5::normalisedDefault(definition), false));
        // Taking on the default is not a write, so the count starts at zero and the first write
        // gets counter 1.
        EXPECT_EQ(parameter.getHostWriteCount(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Sanitiser and choice codes

TEST(ParameterSanitise, StoredValues)
{
    struct Case
    {
        std::size_t index;
        float input, expected;
    };

    // Input that is not finite becomes the parameter's default, not the nearer end: minus infinity
    // on VAR C gives 0.3. Finite input is clamped and, for choices, snapped to a step. Replacing
    // superseded algorithm codes comes last, so 2.2/255 is first snapped to code 2 and then stored
    // as code 10.
    const Case cases[] = {
        { pi::divide, nan, 0.30042326f },
        { pi::mix, inf, 1.0f },
        { pi::varC, -inf, 0.3f },
        { pi::midiMode, nan, 0.5f },
        { pi::mix, 1.7f, 1.0f },
        { pi::mix, -0.2f, 0.0f },
        { pi::varA, 0.123f, 0.123f },
        { pi::bufferSync, 0.49f, 0.0f },
        { pi::bufferSync, 0.5f, 1.0f },
        { pi::bufferBeats, 0.5f, 5.0f / 9.0f }, // 4.5 steps rounds away from zero
        { pi::algorithm, code(2), code(10) },
        { pi::algorithm, code(3), code(6) },
        { pi::algorithm, code(4), code(5) },
        { pi::algorithm, code(7), code(11) },
        { pi::algorithm, code(12), code(12) },
        { pi::algorithm, 1.0f, 1.0f },              // the missing code stays missing
        { pi::algorithm, 2.2f / 255.0f, code(10) }, // snapped to code 2 first
        { pi::algorithm, nan, 0.0f },
        { pi::motionShape, code(3), code(3) }, // the replacement is for algorithms only
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(v5::parameterDefinitions[c.index].identifier) + " <- " + std::to_string(c.input));
        // Compared exactly, because presets and state checks rely on the stored float being the
        // very one for its step.
        EXPECT_EQ(v5::HostParameter::sanitise(c.index, c.input), c.expected);
    }
}

TEST(ParameterSanitise, HostWritesStoreSanitisedValues)
{
    v5::HostParameter mix { pi::mix };
    mix.setValue(nan);
    EXPECT_EQ(mix.getValue(), 1.0f);
    // MIX already stands at its default of 1.0 after the NaN. Writing 0.2 first makes sure that
    // the 1.0 read next comes from clamping 1.7 and is not left over.
    mix.setValue(0.2f);
    mix.setValue(1.7f);
    EXPECT_EQ(mix.getValue(), 1.0f);

    v5::HostParameter algorithm { pi::algorithm };
    algorithm.setValue(code(7));
    EXPECT_EQ(algorithm.getValue(), code(11));
    // Writes from the plug-in pass through the same sanitiser as those from the host, so a
    // superseded code cannot get in that way either.
    algorithm.writePluginValue(code(4));
    EXPECT_EQ(algorithm.getValue(), code(5));
}

// A sound holds only values the sanitiser could have produced, and the state checks accept every one of them.
TEST(ParameterSanitise, EverySanitisedValueIsAStoredValue)
{
    for (std::size_t i = 0; i < v5::parameterCount; ++i)
    {
        const auto& definition = v5::parameterDefinitions[i];
        // Choices get four inputs per step, so values between steps are tried as well as those
        // near them. A switch gets eight, and with the two extra on each side its inputs run from
        // -0.25 to 1.25.
        const int inputs = definition.kind == v5::kindContinuous ? 1000 : 4 * definition.steps;
        for (int k = -2; k <= inputs + 2; ++k)
        {
            const float x = static_cast<float>(k) / static_cast<float>(inputs);
            EXPECT_TRUE(v5::isValidParameterValue(i, v5::HostParameter::sanitise(i, x)))
                << definition.identifier << " <- " << x;
        }
        for (const float x : { nan, inf, -inf })
            EXPECT_TRUE(v5::isValidParameterValue(i, v5::HostParameter::sanitise(i, x))) << definition.identifier;
    }
}

TEST(ParameterSanitise, StoredValueRule)
{
    // This check judges and does not repair: -0.0001 and 1.0001 are refused on MIX although the
    // sanitiser would clamp both. For choices the distance is measured in steps, so 4.000005/9 is
    // 0.000005 away from step 4 and passes.
    const struct
    {
        std::size_t index;
        float value;
        bool valid;
    } cases[] = {
        { pi::mix, 0.0f, true },
        { pi::mix, 1.0f, true },
        { pi::mix, 0.37f, true },
        { pi::mix, -0.0001f, false },
        { pi::mix, 1.0001f, false },
        { pi::mix, nan, false },
        { pi::mix, inf, false },
        { pi::bufferSync, 0.5f, false },
        { pi::bufferSync, 1.0f, true },
        { pi::bufferBeats, 4.0f / 9.0f, true },
        { pi::bufferBeats, 4.000005f / 9.0f, true }, // within 1e-5 of a step
        { pi::bufferBeats, 4.00002f / 9.0f, false }, // beyond it
        { pi::algorithm, code(2), true },            // a retained code is stored; the sanitiser maps it on the way in
        { pi::algorithm, 0.5f / 255.0f, false },
        { pi::motionShape, 1.0f, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ(v5::isValidParameterValue(c.index, c.value), c.valid)
            << v5::parameterDefinitions[c.index].identifier << " = " << c.value;
}

TEST(ParameterSanitise, ChoiceCode)
{
    // Finite values beyond the range go to the nearer end, so -0.5 gives 0 and 1.5 gives 255.
    // Anything not finite gives 255, the missing code, even minus infinity. This differs from the
    // sanitiser, which falls back to the default.
    const std::pair<float, int> cases[] = {
        { 0.0f, 0 },  { code(12), 12 }, { 1.0f, 255 }, { 1.5f, 255 },
        { -0.5f, 0 }, { nan, 255 },     { inf, 255 },  { -inf, 255 },
    };

    for (const auto& [x, expected] : cases)
        EXPECT_EQ(v5::choiceCode(x), expected) << x;
}

// ---------------------------------------------------------------------------------------------
// Display text

TEST(ParameterText, OneOfEachKind)
{
    struct Case
    {
        std::size_t index;
        float value;
        int maximumLength;
        std::string_view expected;
    };

    // Text is made from the sanitised value: a NaN shows the default's text, a switch at 0.5 reads
    // On, and algorithm code 2 shows the name of code 10. Codes without a name still show their
    // number. A length of 0 leaves the text whole, while 2 cuts "Omni" to "Om".
    const Case cases[] = {
        { pi::algorithm, 0.0f, 0, "Buffer Resonance" },
        { pi::algorithm, code(2), 0, "Multi-Grain (v2)" }, // superseded slots show their successor
        { pi::algorithm, 1.0f, 0, "Unavailable (255)" },
        { pi::algorithm, code(16), 0, "Unavailable (16)" },
        { pi::algorithm, nan, 0, "Buffer Resonance" },
        { pi::algorithm, 0.0f, 6, "Buffer" },
        { pi::motionShape, 0.0f, 0, "Sine" },
        { pi::motionShape, code(70), 0, "Unavailable (70)" },
        { pi::divide, 0.0f, 0, "1.920 x" },
        { pi::divide, 0.30042326f, 0, "8.000 x" },
        { pi::buffer, 1.0f, 0, "999.000 ms" },
        { pi::tempo, 1.0f / 3.0f, 0, "120.00 BPM" },
        { pi::mix, 0.25f, 0, "25.00 %" },
        { pi::divideLfoRate, 0.35148174f, 0, "0.300 Hz" },
        { pi::bufferLfoRate, 1.0f, 0, "21.000 Hz" },
        { pi::bufferLfoPhase, 0.5f, 0, "180.0 deg" },
        { pi::midiBend, 0.125f, 0, "6.00 st" },
        { pi::bufferSync, 0.5f, 0, "On" },
        { pi::bufferSync, 0.49f, 0, "Off" },
        { pi::midiChannel, 0.0f, 0, "Omni" },
        { pi::midiChannel, 1.0f, 0, "16" },
        { pi::bufferBeats, 5.0f / 9.0f, 0, "1/2" },
        { pi::midiMode, nan, 0, "Pitch Follow" },
        { pi::midiChannel, 0.0f, 2, "Om" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(v5::parameterDefinitions[c.index].identifier) + " at " + std::to_string(c.value));
        EXPECT_EQ(v5::HostParameter::textFor(c.index, c.value, c.maximumLength).toStdString(), c.expected);
    }

    // The member functions must give the same text as the static one, since those are what a host
    // calls.
    const v5::HostParameter tempo { pi::tempo };
    EXPECT_EQ(tempo.getText(tempo.getValue(), 0), "120.00 BPM");
    EXPECT_EQ(tempo.getCurrentValueAsText(), "120.00 BPM");
}

// ---------------------------------------------------------------------------------------------
// Text to value

TEST(ParameterParse, OneOfEachKindAndTheEdges)
{
    // The fallback for unreadable text. It is chosen to differ from every expected result, and
    // 0.123 times 255 is 31.365, so it is no choice code either. Getting it back unchanged also
    // shows that the fallback is not snapped.
    constexpr float current = 0.123f;

    struct Case
    {
        std::size_t index;
        std::string_view text;
        float expected;
    };

    // Display names match in any letter case, while identifiers must match exactly. Plain digits
    // name a code, even one without an entry, but a leading plus is refused. Numbers may carry
    // their unit and are clamped after reading, so a divide of 1 lies below the 1.92 minimum and
    // gives 0, and a phase of 90 out of 360 gives 0.25. A channel of 17 is no entry in the list
    // and keeps the current value.
    const Case cases[] = {
        { pi::algorithm, "period synth", code(5) }, // first version's name, upgraded
        { pi::algorithm, "Variable Read-Head", code(6) },
        { pi::algorithm, "12", code(12) },
        { pi::algorithm, "99", code(99) }, // a missing code, kept
        { pi::algorithm, "  12  ", code(12) },
        { pi::algorithm, "spectral freeze", code(11) }, // code 7 by name, then upgraded
        { pi::algorithm, "buffer.temporal-repeat", code(1) },
        { pi::algorithm, "BUFFER.TEMPORAL-REPEAT", current }, // identifiers match case-sensitively
        { pi::algorithm, "nothing at all", current },
        { pi::algorithm, "+12", current },
        { pi::algorithm, "12345678901234567890", 1.0f }, // longer than an int: the missing code
        { pi::algorithm, "", current },
        { pi::algorithm, "   ", current },
        { pi::motionShape, "accel stutter", code(25) },
        { pi::motionShape, "RAMP UP", code(2) },
        { pi::motionShape, "basic.triangle", code(1) },
        { pi::motionShape, "70", code(70) },
        { pi::motionShape, "99999999999999999999", 1.0f },
        { pi::motionShape, "no such shape", current },
        { pi::tempo, "+120", current },
        { pi::tempo, "120 BPM", 1.0f / 3.0f },
        { pi::tempo, "1e9", 1.0f },
        { pi::tempo, "-5", 0.0f },
        { pi::tempo, "inf", current },
        { pi::tempo, "nan", current },
        { pi::tempo, "fast", current },
        { pi::varC, "1e300", 1.0f }, // must not overflow to an infinite float, which would mean the default 0.3
        { pi::mix, "50 %", 0.5f },
        { pi::divide, "8", 0.30042326f },
        { pi::divide, "1", 0.0f },
        { pi::buffer, "250 ms", 0.79942912f },
        { pi::divideLfoRate, "50", 1.0f },
        { pi::divideLfoRate, "0.001", 0.0f },
        { pi::divideLfoPhase, "90", 0.25f },
        { pi::midiBend, "12", 0.25f },
        { pi::bufferSync, "TRUE", 1.0f },
        { pi::bufferSync, "off", 0.0f },
        { pi::bufferSync, "0.5", 1.0f },
        { pi::bufferSync, "0.49", 0.0f },
        { pi::bufferSync, "maybe", current },
        { pi::bufferBeats, "1/2", 5.0f / 9.0f },
        { pi::midiChannel, "omni", 0.0f },
        { pi::midiChannel, "17", current },
        { pi::transition, "latch", 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(v5::parameterDefinitions[c.index].identifier) + " <- \"" + std::string(c.text) + "\"");
        // Allows a few units in the last place, because a typed number goes through the
        // parameter's curve and may round differently from the literal.
        EXPECT_FLOAT_EQ(v5::HostParameter::valueForText(c.index, juce::String(std::string(c.text)), current),
                        c.expected);
    }
}

// The member function passes the parameter's own value as the fallback, so a typing mistake leaves
// the control where it was. The maximum rate, 21 Hz, shows that readable text still gets through.
TEST(ParameterParse, UnreadableTextKeepsTheParameterValue)
{
    v5::HostParameter rate { pi::divideLfoRate };
    rate.setValue(0.5f);
    EXPECT_EQ(rate.getValueForText("quick"), 0.5f);
    EXPECT_EQ(rate.getValueForText(""), 0.5f);
    EXPECT_EQ(rate.getValueForText("21"), 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Value words

TEST(ParameterWords, LayoutAndRefreshRule)
{
    // The word holds the float in its lower half, and in its upper half a 31-bit counter with the
    // plug-in mark above it. The given counter 0x80000005 is cut to 5, and the mark then sets bit
    // 31 again by itself, which is why the upper half reads the same as the number passed in.
    const auto word = Word::compose(0x8000'0005u, 0.5f, true); // bit 31 of a counter never reaches the mark
    EXPECT_EQ(Word::counterOf(word), 5u);
    EXPECT_TRUE(Word::isPluginWrite(word));
    EXPECT_EQ(Word::upperHalf(word), 0x8000'0005u);
    EXPECT_EQ(Word::valueOf(word), 0.5f);
    // Without the cut, a counter that had reached bit 31 would make a host write look like one
    // from the plug-in.
    EXPECT_FALSE(Word::isPluginWrite(Word::compose(0x8000'0005u, 0.5f, false)));

    // As the "plug-in wrote again" adoption leaves it: the snapshot's marked upper half.
    const auto adopted = Word::compose(4, 0.2f, true);

    struct Case
    {
        const char* what;
        std::uint64_t current, expected;
    };

    // The refresh holds back one kind of word: a marked one whose upper half differs from that of
    // the last adopted copy. The audio side then keeps its old copy until the matching snapshot
    // arrives. Unmarked words pass at once, whatever their counter.
    const Case cases[] = {
        { "plug-in write not yet adopted", Word::compose(5, 0.7f, true), adopted },
        { "plug-in write already adopted", Word::compose(4, 0.2f, true), Word::compose(4, 0.2f, true) },
        { "host write", Word::compose(5, 0.7f, false), Word::compose(5, 0.7f, false) },
        { "re-stamped by the audio thread", Word::compose(4, 0.2f, false), Word::compose(4, 0.2f, false) },
    };

    for (const auto& c : cases)
        EXPECT_EQ(Word::refreshed(c.current, adopted), c.expected) << c.what;

    // The mark is part of the upper half: a marked word with the adopted counter is still new.
    const auto restamped = Word::compose(4, 0.2f, false);
    EXPECT_EQ(Word::refreshed(Word::compose(4, 0.7f, true), restamped), restamped);
}

TEST(ParameterWords, HostEchoOfAPluginWriteKeepsTheMark)
{
    v5::HostParameter mix { pi::mix };

    mix.writePluginValue(0.25f);
    const auto marked = mix.word().load();
    EXPECT_TRUE(Word::isPluginWrite(marked));
    EXPECT_EQ(Word::counterOf(marked), 1u);
    EXPECT_EQ(Word::valueOf(marked), 0.25f);

    // The host repeats the value it was just told about. The word has to stay as it is, because
    // dropping the mark would turn it into a host write, and the audio side would take the value
    // before its snapshot had arrived.
    mix.setValue(0.25f);
    EXPECT_EQ(mix.word().load(), marked);
    // One plug-in write and one echo make 2, so despite its name the count covers writes from both
    // sides.
    EXPECT_EQ(mix.getHostWriteCount(), 2u); // the echo still counts as a write

    mix.setValue(0.3f);
    const auto host = mix.word().load();
    EXPECT_FALSE(Word::isPluginWrite(host));
    // The word goes from counter 1 to 3, since the echo used up 2 without storing it. Counters in
    // the word may therefore skip numbers, and only their order and equality can be relied on.
    EXPECT_EQ(Word::counterOf(host), 3u);
    EXPECT_EQ(Word::valueOf(host), 0.3f);

    // A host write onto a host word never keeps the old counter, even with the same value.
    mix.setValue(0.3f);
    EXPECT_EQ(Word::counterOf(mix.word().load()), 4u);
}

TEST(ParameterAdoption, Branches)
{
    // What happens between reading the word and adopting it. Each case makes the parameter's word
    // differ from the expected one in another way, or leaves it alone.
    enum class After
    {
        nothing,
        hostWrite,
        pluginWrite,
        adoptedBefore,
    };

    struct Case
    {
        const char* what;
        After after;
        float snapshotValue;
        float expectedAudio;
        // False where the plug-in wrote again: the audio side must then remember the snapshot it
        // used and not the newer word, which it has not adopted.
        bool lastAdoptedIsCurrentWord;
    };

    // VAR C: its default 0.3 shows where a NaN snapshot value went.
    const Case cases[] = {
        { "success", After::nothing, 0.25f, 0.25f, true },
        { "success with NaN", After::nothing, nan, 0.3f, true },
        { "host wrote after the snapshot", After::hostWrite, 0.25f, 0.6f, true },
        { "plug-in wrote again", After::pluginWrite, 0.25f, 0.25f, false },
        { "plug-in wrote again, NaN", After::pluginWrite, nan, 0.3f, false },
        { "already adopted", After::adoptedBefore, 0.25f, 0.25f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        v5::HostParameter parameter { pi::varC };
        const auto initial = parameter.word().load();
        auto lastAdopted = initial;

        // Gives a marked word with counter 1, which stands for the word a snapshot was taken with.
        parameter.writePluginValue(0.25f);
        const auto expected = parameter.word().load();

        if (c.after == After::hostWrite)
            parameter.setValue(0.6f);
        else if (c.after == After::pluginWrite)
            parameter.writePluginValue(0.4f);
        else if (c.after == After::adoptedBefore)
            lastAdopted = parameter.adopt(expected, 0.25f, lastAdopted).lastAdopted;

        // Read after the interfering write, so that any difference found later was made by the
        // adoption itself.
        const auto wordBefore = parameter.word().load();
        const auto result = parameter.adopt(expected, c.snapshotValue, lastAdopted);
        const auto wordAfter = parameter.word().load();

        EXPECT_EQ(result.audioValue, c.expectedAudio);
        // The value played and the one remembered have to be equal, or the next refresh could make
        // the sound jump without any write.
        EXPECT_EQ(Word::valueOf(result.lastAdopted), c.expectedAudio);

        if (c.lastAdoptedIsCurrentWord)
        {
            EXPECT_EQ(result.lastAdopted, wordAfter);
        }

        if (c.after == After::nothing)
        {
            // Adopted in place: the counter stays, the mark goes.
            EXPECT_FALSE(Word::isPluginWrite(wordAfter));
            EXPECT_EQ(Word::counterOf(wordAfter), Word::counterOf(expected));
        }
        else
        {
            EXPECT_EQ(wordAfter, wordBefore) << "a failed adoption must not touch the word";
        }

        if (c.after == After::pluginWrite)
        {
            // The newer plug-in value waits for its own snapshot: the refresh keeps the adopted copy.
            EXPECT_EQ(Word::upperHalf(result.lastAdopted), Word::upperHalf(expected));
            // The parameter now holds 0.4 with counter 2 and the mark, while the remembered copy
            // has counter 1, so the refresh returns the copy with 0.25.
            EXPECT_EQ(Word::refreshed(wordAfter, result.lastAdopted), result.lastAdopted);
        }
    }
}

TEST(ParameterAdoption, HostEchoAfterAdoptionIsAHostWrite)
{
    v5::HostParameter parameter { pi::varA };
    parameter.writePluginValue(0.25f);
    const auto expected = parameter.word().load();
    const auto adoption = parameter.adopt(expected, 0.25f, expected);

    // Adoption removed the mark, so the same value no longer counts as an echo of a plug-in write.
    // It is stored as a host word with a new counter, and the refresh lets it through.
    parameter.setValue(0.25f);
    const auto echoed = parameter.word().load();
    EXPECT_NE(echoed, adoption.lastAdopted);
    EXPECT_EQ(Word::refreshed(echoed, adoption.lastAdopted), echoed);
}

// Host writes, plug-in writes and audio-side adoption running at once. Each writer uses its own band
// of values, so every word read tells who wrote it.
TEST(ParameterThreads, WordsStayWholeUnderConcurrentWriters)
{
    constexpr int iterations = 100000;
    // With 150 values in steps of 0.001, each band spans 0.149, and the starts at 0, 0.4 and 0.75
    // leave wide gaps between them. The default of 1.0 lies outside all three.
    constexpr int bandSize = 150;

    auto hostValue = [](long k) { return static_cast<float>(k) / 1000.0f; };             // 0 .. 0.149
    auto pluginValue = [](long k) { return 0.4f + static_cast<float>(k) / 1000.0f; };    // 0.4 .. 0.549
    auto snapshotValue = [](long k) { return 0.75f + static_cast<float>(k) / 1000.0f; }; // 0.75 .. 0.899
    constexpr float defaultValue = 1.0f; // MIX; the initial word and NaN snapshots

    enum class Origin
    {
        host,
        plugin,
        snapshot,
        fallback,
        unknown,
    };

    // Works out which k would have made the value, then makes it again with the same arithmetic
    // and compares exactly. For 0.412 this finds k = 12. A float mixed from two writes would have
    // to hit one of the 150 values by chance to pass.
    auto inBand = [](float v, float base, auto make)
    {
        const auto k = std::lround((v - base) * 1000.0f);
        return k >= 0 && k < bandSize && make(k) == v;
    };

    auto originOf = [&](float v)
    {
        // A NaN snapshot that is adopted stores the default, so 1.0 can turn up at any time and
        // not just before the first write.
        if (v == defaultValue)
            return Origin::fallback;
        if (inBand(v, 0.0f, hostValue))
            return Origin::host;
        if (inBand(v, 0.4f, pluginValue))
            return Origin::plugin;
        if (inBand(v, 0.75f, snapshotValue))
            return Origin::snapshot;
        return Origin::unknown;
    };

    v5::HostParameter parameter { pi::mix };
    // Both writers spin on this flag until the main thread is ready, so that their writes overlap
    // with the adoption loop and are not over before it begins.
    std::atomic<bool> go { false };

    std::thread host(
        [&]
        {
            while (! go.load())
            {
            }
            for (int i = 0; i < iterations; ++i)
                parameter.setValue(hostValue(i % bandSize));
        });

    std::thread plugin(
        [&]
        {
            while (! go.load())
            {
            }
            for (int i = 0; i < iterations; ++i)
                parameter.writePluginValue(pluginValue(i % bandSize));
        });

    // These tallies are touched by the main thread alone, so they need no atomics. They are
    // checked once at the end, which keeps the loop fast and the failure output short.
    int unknownWords = 0, foreignMarks = 0, countersAhead = 0, countersBack = 0, unknownAudioValues = 0;
    std::uint32_t lastHostCounter = 0, lastPluginCounter = 0;

    // Words read straight from the parameter. Each writer's own words appear in the order it wrote them.
    auto inspect = [&](std::uint64_t word)
    {
        // The count is read after the word was loaded. It can only have grown since, so a counter
        // above it means that a word appeared before its write was counted. Reading them the other
        // way round would raise false alarms.
        const auto written = parameter.getHostWriteCount();
        const auto origin = originOf(Word::valueOf(word));
        const auto counter = Word::counterOf(word);

        unknownWords += origin == Origin::unknown ? 1 : 0;
        // A marked word must carry a value from the plug-in's band. Any other value would mean
        // that the mark of one write had been joined to the value of another.
        foreignMarks += Word::isPluginWrite(word) && origin != Origin::plugin ? 1 : 0;
        countersAhead += counter > written ? 1 : 0;

        auto& last = origin == Origin::host ? lastHostCounter : lastPluginCounter;

        // Words holding a snapshot value or the default are left out, since adoption keeps the
        // counter of the word it replaces and adds none of its own. An equal counter is fine,
        // because the same word may be read twice.
        if (origin == Origin::host || origin == Origin::plugin)
        {
            countersBack += counter < last ? 1 : 0;
            last = counter;
        }
    };

    go.store(true);

    auto lastAdopted = parameter.word().load();

    for (int i = 0; i < iterations; ++i)
    {
        const auto expected = parameter.word().load();
        inspect(expected);

        // Every seventh snapshot value is NaN, so the fallback to the default is exercised under
        // contention too.
        const auto x = i % 7 == 0 ? nan : snapshotValue(i % bandSize);
        // Adoption is tried on whatever word was read, marked or not. Which branch is taken
        // depends on timing, so the checks ask only that both results come from a known source.
        const auto adoption = parameter.adopt(expected, x, lastAdopted);
        unknownAudioValues += originOf(adoption.audioValue) == Origin::unknown ? 1 : 0;
        unknownAudioValues += originOf(Word::valueOf(adoption.lastAdopted)) == Origin::unknown ? 1 : 0;

        const auto current = parameter.word().load();
        inspect(current);
        // The order the audio side follows: adopt, read the word again, then refresh. The result
        // feeds the next adoption, so a wrong copy would be carried along and seen in a later
        // round.
        lastAdopted = Word::refreshed(current, adoption.lastAdopted);
    }

    host.join();
    plugin.join();

    EXPECT_EQ(unknownWords, 0);
    EXPECT_EQ(foreignMarks, 0);
    EXPECT_EQ(countersAhead, 0);
    EXPECT_EQ(countersBack, 0);
    EXPECT_EQ(unknownAudioValues, 0);
    // Both writers have been joined, so the count is final: 2 times 100000 writes. A smaller
    // number would mean lost increments, and a larger one that adoption counts as a write.
    EXPECT_EQ(parameter.getHostWriteCount(), static_cast<std::uint32_t>(2 * iterations));
    EXPECT_NE(originOf(parameter.getValue()), Origin::unknown);
}

// ---------------------------------------------------------------------------------------------
// Parameter curves

TEST(CurveFunctions, EndsInversesAndNonFiniteInputs)
{
    using E = v5::BufferEngine;
    constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
    constexpr double dinf = std::numeric_limits<double>::infinity();

    // Going from position to value, input below the range is clamped and input that is not finite
    // gives the low end. Plus infinity therefore yields 1 ms for the buffer and not 999.
    EXPECT_DOUBLE_EQ(E::divideFromNormalised(0.0), 1.92);
    EXPECT_DOUBLE_EQ(E::divideFromNormalised(1.0), 222.0);
    EXPECT_DOUBLE_EQ(E::divideFromNormalised(-3.0), 1.92);
    EXPECT_DOUBLE_EQ(E::divideFromNormalised(dnan), 1.92);
    EXPECT_DOUBLE_EQ(E::bufferMsFromNormalised(0.0), 1.0);
    EXPECT_DOUBLE_EQ(E::bufferMsFromNormalised(1.0), 999.0);
    EXPECT_DOUBLE_EQ(E::bufferMsFromNormalised(dinf), 1.0);

    // The positions fit a logarithmic scale: ln(8/1.92) / ln(222/1.92) is 0.30042, and ln(250) /
    // ln(999) is 0.79943. These are also the stored defaults of the two parameters.
    EXPECT_NEAR(E::normalisedFromDivide(8.0), 0.30042, 1.0e-5);
    EXPECT_NEAR(E::normalisedFromBufferMs(250.0), 0.79943, 1.0e-5);
    // In this direction, input that is not finite stands for the default, 8 or 250 ms, and not for
    // the low end as above.
    EXPECT_DOUBLE_EQ(E::normalisedFromDivide(dnan), E::normalisedFromDivide(8.0));
    EXPECT_DOUBLE_EQ(E::normalisedFromBufferMs(-dinf), E::normalisedFromBufferMs(250.0));
    EXPECT_DOUBLE_EQ(E::normalisedFromDivide(1.0), 0.0);
    EXPECT_DOUBLE_EQ(E::normalisedFromDivide(1000.0), 1.0);
    EXPECT_DOUBLE_EQ(E::normalisedFromBufferMs(0.0), 0.0);
    EXPECT_DOUBLE_EQ(E::normalisedFromBufferMs(5000.0), 1.0);

    // Inner points only, since the ends are checked above and clamping there could hide an error
    // in the curve.
    for (const double x : { 0.1, 0.5, 0.9 })
    {
        EXPECT_NEAR(E::normalisedFromDivide(E::divideFromNormalised(x)), x, 1.0e-12);
        EXPECT_NEAR(E::normalisedFromBufferMs(E::bufferMsFromNormalised(x)), x, 1.0e-12);
    }
}

TEST(CurveFunctions, ClampHelpers)
{
    constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
    constexpr double dinf = std::numeric_limits<double>::infinity();

    // The second argument is used just for input that is not finite. Minus infinity gives 0.9 and
    // not 0, so it is not treated as a very small number.
    EXPECT_EQ(v5::clampUnit(0.4, 0.9), 0.4);
    EXPECT_EQ(v5::clampUnit(-1.0, 0.9), 0.0);
    EXPECT_EQ(v5::clampUnit(2.0, 0.9), 1.0);
    EXPECT_EQ(v5::clampUnit(dnan, 0.9), 0.9);
    EXPECT_EQ(v5::clampUnit(-dinf, 0.9), 0.9);

    // The target is changed in place and carried from check to check. Input that is not finite
    // leaves the old value standing, so infinity does not become the limit, while finite input is
    // held within plus or minus 1e12.
    double target = 3.0;
    v5::clampFinite(target, dnan);
    EXPECT_EQ(target, 3.0);
    v5::clampFinite(target, dinf);
    EXPECT_EQ(target, 3.0);
    v5::clampFinite(target, 1.0e13);
    EXPECT_EQ(target, 1.0e12);
    v5::clampFinite(target, -1.0e13);
    EXPECT_EQ(target, -1.0e12);
    v5::clampFinite(target, 42.5);
    EXPECT_EQ(target, 42.5);
}

} // namespace
