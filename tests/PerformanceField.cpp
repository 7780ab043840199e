// The performance field: the landscape's offsets and its NEW FIELD and VARIATE steps, the mapping onto the engine
// settings and the buffer-engine settings, and the processor that slews the pad position and runs the operations.
#include "V5/Session/PerformanceField.h"

#include "V5/Engine/BufferEngine.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/FieldGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <set>
#include <utility>

using namespace vorlen::v5;
namespace id = parameterIndex;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// A landscape whose sixteen values all differ, so that each offset names the corners it came from.
FieldGenerator distinctField()
{
    // Signs alternate and magnitudes grow with the index: value 0 is 0.01, value 1 is -0.02, value
    // 5 is -0.06 and value 15 is -0.16. A swapped corner, a swapped offset or a lost sign
    // therefore changes the expected blend.
    FieldGenerator field;
    for (std::size_t i = 0; i < FieldGenerator::jitterCount; ++i)
        field.jitter[i] = static_cast<float>((i % 2 == 0 ? 0.01 : -0.01) * static_cast<double>(i + 1));
    return field;
}

// The engine seed's change that a landscape's stream state gives.
std::uint32_t seedFold(const FieldGenerator& field)
{
    // The 64-bit state folds to 32 bits by XOR of its halves, so a state of 0x0000000100000003
    // gives 3 ^ 1 = 2. Both halves have to take part for the expected engine seed to match.
    const auto state = field.stream.state;
    return static_cast<std::uint32_t>(state & 0xffff'ffffu) ^ static_cast<std::uint32_t>(state >> 32);
}

std::size_t changedValues(const FieldGenerator& before, const FieldGenerator& after)
{
    // The comparison is exact, so even the smallest float difference counts as a change.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < FieldGenerator::jitterCount; ++i)
        changed += before.jitter[i] != after.jitter[i] ? 1u : 0u;
    return changed;
}
} // namespace

TEST(PerformanceFieldLandscape, OffsetsBlendTheCornersBilinearly)
{
    const auto field = distinctField();
    const auto& j = field.jitter;
    // The weights are the bilinear products (1 - x)(1 - y), x(1 - y), (1 - x)y and xy, written out
    // by hand so that the test doesn't share the code's formula. For x = 0.25, y = 0 they are
    // 0.75, 0.25, 0 and 0.
    struct Case
    {
        double x, y;
        std::array<double, 4> weights; // corners (0, 0), (1, 0), (0, 1), (1, 1)
    };
    // The last three rows cover bad positions. A finite one is clamped, so (-3, 7) lands on corner
    // (0, 1). NaN and both infinities count as 0.5 on their own axis only, which is why NaN with y
    // = 0 splits evenly between the first two corners.
    const Case cases[] = {
        { 0.0, 0.0, { 1, 0, 0, 0 } },
        { 1.0, 0.0, { 0, 1, 0, 0 } },
        { 0.0, 1.0, { 0, 0, 1, 0 } },
        { 1.0, 1.0, { 0, 0, 0, 1 } },
        { 0.5, 0.5, { 0.25, 0.25, 0.25, 0.25 } },
        { 0.25, 0.0, { 0.75, 0.25, 0, 0 } },
        { -3.0, 7.0, { 0, 0, 1, 0 } },
        { notANumber, 0.0, { 0.5, 0.5, 0, 0 } },
        { infinity, -infinity, { 0.25, 0.25, 0.25, 0.25 } },
    };
    for (const auto& c : cases)
    {
        const auto offsets = field.offsetsAt(c.x, c.y);
        for (std::size_t k = 0; k < 4; ++k)
        {
            double expected = 0.0;
            // The landscape stores four offsets for each corner, one corner after another, so
            // offset 1 of corner 2 is value 2 * 4 + 1 = 9.
            for (std::size_t corner = 0; corner < 4; ++corner)
                expected += c.weights[corner] * static_cast<double>(j[corner * 4 + k]);
            EXPECT_NEAR(offsets[k], expected, 1e-12) << "x " << c.x << ", y " << c.y << ", offset " << k;
        }
    }

    // At a corner the offsets are that corner's values exactly.
    const auto top = field.offsetsAt(1.0, 1.0);
    // Values 12 to 15 belong to corner (1, 1). The comparison has no tolerance, so the blend may
    // leave no rounding residue there.
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(top[k], static_cast<double>(j[12 + k]));
}

TEST(PerformanceFieldLandscape, VariateNudgesOneToThreeValuesTowardTheOtherSign)
{
    // The fixed seed makes all 300 steps the same on every run, so the check on the collected
    // counts at the end can't fail by chance.
    FieldGenerator field { 12345 };
    std::set<std::size_t> counts;
    for (int step = 0; step < 300; ++step)
    {
        // The step changes the field in place, so its previous state has to be copied first.
        const auto before = field;
        field.regenerate(true);
        ASSERT_EQ(field.epoch, before.epoch + 1);
        EXPECT_EQ(field.seed, before.seed);

        const auto changed = changedValues(before, field);
        EXPECT_GE(changed, 1u) << "step " << step;
        EXPECT_LE(changed, 3u) << "step " << step;
        counts.insert(changed);
        for (std::size_t i = 0; i < FieldGenerator::jitterCount; ++i)
        {
            const double was = before.jitter[i];
            const double now = field.jitter[i];
            if (was == now)
                continue;
            // Movement is measured toward the other sign, so it is positive for a correct nudge:
            // 0.05 to 0.01 moves 0.04, and -0.05 to 0.01 moves 0.06. Crossing zero is allowed. A
            // value of exactly zero takes the second branch and has to rise.
            const double moved = was > 0.0 ? was - now : now - was;
            // The values are floats, so the 1e-6 slack absorbs their rounding at both ends of the
            // 0.02 to 0.06 range.
            EXPECT_GE(moved, 0.02 - 1e-6) << "step " << step << ", value " << i;
            EXPECT_LE(moved, 0.06 + 1e-6) << "step " << step << ", value " << i;
            EXPECT_LE(std::abs(now), static_cast<double>(FieldGenerator::storedJitterLimit));
        }
    }
    EXPECT_EQ(counts, (std::set<std::size_t> { 1, 2, 3 })) << "every count of moves occurs";
}

TEST(PerformanceFieldLandscape, NewFieldRedrawsEveryValueAndTheStreamRepeats)
{
    for (const std::uint64_t seed : { std::uint64_t { 0 }, FieldGenerator::defaultSeed, std::uint64_t { 99 } })
    {
        FieldGenerator field { seed };
        const auto before = field;
        field.regenerate(false);
        EXPECT_EQ(field.epoch, 1u);
        // Every value has to differ from the landscape the constructor made, so a redraw that left
        // even one in place would fail.
        EXPECT_EQ(changedValues(before, field), FieldGenerator::jitterCount) << "seed " << seed;
        for (const float v : field.jitter)
            EXPECT_LE(std::abs(v), FieldGenerator::storedJitterLimit);

        // The same seed and the same steps give the same landscape; another order of steps does not.
        FieldGenerator again { seed };
        FieldGenerator reordered { seed };
        for (const bool variate : { false, true, true, false })
            again.regenerate(variate);
        // Both orders hold two steps of each kind and end at the same epoch, so the step count
        // alone can't make the two landscapes differ.
        for (const bool variate : { true, false, false, true })
            reordered.regenerate(variate);
        // This field has already taken one NEW FIELD step above. These three complete the sequence
        // false, true, true, false that the second generator ran.
        field.regenerate(true);
        field.regenerate(true);
        field.regenerate(false);
        EXPECT_EQ(field, again);
        EXPECT_NE(field, reordered);
    }
}

TEST(PerformanceFieldMapping, AmountZeroChangesOnlyTheEngineSeed)
{
    const FieldGenerator field { 7 };
    for (const std::uint32_t algorithm :
         { 0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, EngineSettings::noAlgorithm })
    {
        EngineSettings settings;
        // The four values differ from each other, and the position used below is off the centre on
        // both axes, so a swapped value or an axis that leaks through at AMOUNT 0 would show.
        settings.algorithm = algorithm;
        settings.varA = 0.2;
        settings.varB = 0.7;
        settings.varC = 0.45;
        settings.varD = 0.05;
        auto expected = settings;
        // The seed isn't scaled by AMOUNT: the landscape's fold is XORed in even at zero.
        // Comparing the whole settings object then proves that nothing else moved, for each
        // algorithm in the list.
        expected.seed ^= seedFold(field);
        EXPECT_EQ(applyPerformanceFieldToSettings(settings, field, 0.9, 0.15, 0.0), expected)
            << "algorithm " << algorithm;
    }
}

TEST(PerformanceFieldMapping, TemporalRepeatAtTheCentreMovesOnlyByTheLandscape)
{
    const auto field = distinctField();
    // At the centre each offset is the mean of its four corner values. Offset 1 averages -0.02,
    // -0.06, -0.10 and -0.14 to -0.08, so VAR B should move by about -0.04; offset 2 averages to
    // 0.09, so VAR C should move by about 0.045.
    const auto o = field.offsetsAt(0.5, 0.5);
    EngineSettings settings;
    settings.algorithm = 1;
    const auto mapped = applyPerformanceFieldToSettings(settings, field, 0.5, 0.5, 1.0);
    EXPECT_EQ(mapped.varA, settings.varA);
    EXPECT_DOUBLE_EQ(mapped.varB, settings.varB + 0.5 * o[1]);
    EXPECT_DOUBLE_EQ(mapped.varC, settings.varC + 0.5 * o[2]);
    EXPECT_EQ(mapped.varD, settings.varD);
}

TEST(PerformanceFieldMapping, AmountFadesTowardTheClampedFieldValue)
{
    // Harmony moves VAR B by ORDER alone: at X = 1 a stored 0.8 would become 1.3, which clamps to 1.
    FieldGenerator field;
    // A flat landscape removes the offsets, so only the pad axes can move a value.
    field.jitter.fill(0.0f);
    EngineSettings settings;
    settings.algorithm = 14;
    settings.varB = 0.8;
    struct Case
    {
        double amount;
        double varB;
    };
    // The 0.5 row fixes the order of clamp and fade. Clamping first gives 0.8 + 0.5 * (1.0 - 0.8)
    // = 0.9, while fading first would give 0.8 + 0.5 * 0.5 = 1.05, clamped to 1. An AMOUNT outside
    // 0 to 1 is clamped, and NaN counts as 1.
    const Case cases[] = { { 0.5, 0.9 }, { 1.0, 1.0 }, { 2.0, 1.0 }, { -1.0, 0.8 }, { notANumber, 1.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(applyPerformanceFieldToSettings(settings, field, 1.0, 0.5, c.amount).varB, c.varB)
            << "amount " << c.amount;

    // A position off the pad counts as its edge, a non-finite one as the centre.
    EXPECT_EQ(applyPerformanceFieldToSettings(settings, field, 4.0, 0.5, 0.5),
              applyPerformanceFieldToSettings(settings, field, 1.0, 0.5, 0.5));
    EXPECT_EQ(applyPerformanceFieldToSettings(settings, field, notANumber, notANumber, 1.0),
              applyPerformanceFieldToSettings(settings, field, 0.5, 0.5, 1.0));
}

namespace
{
// Parameter values with the field on and AMOUNT 0, so that DIVIDE, BUFFER and BUFFER BEATS keep their values and only
// Buffer Resonance's own rules move them.
std::array<float, parameterCount> fieldValues()
{
    auto values = defaultParameterValues();
    values[id::fieldEnabled] = 1.0f;
    values[id::macroAmount] = 0.0f;
    values[id::algorithm] = 0.0f;
    return values;
}

// Runs the mapping at the centre of the pad, where the axes add nothing. With the AMOUNT of 0 from
// fieldValues, the landscape adds nothing either.
BufferEngine::Settings mappedBuffer(const std::array<float, parameterCount>& values, double tempo = 120.0)
{
    auto settings = BufferEngine::Settings::fromParameters(values);
    // The tempo has to be in place before the mapping runs, because the length of a synced buffer
    // in milliseconds depends on it.
    settings.tempo = tempo;
    applyPerformanceFieldToBufferSettings(settings, values, FieldGenerator {}, 0.5, 0.5);
    return settings;
}
} // namespace

TEST(PerformanceFieldBuffer, MotionScalesBothLfoDepthsWithTheFieldOnOrOff)
{
    for (const float field : { 0.0f, 1.0f })
        for (const float motion : { 1.0f, 0.5f, 0.0f })
        {
            auto values = fieldValues();
            values[id::fieldEnabled] = field;
            values[id::macroMotion] = motion;
            values[id::divideLfoDepth] = 0.8f;
            values[id::bufferLfoDepth] = 0.6f;
            const auto settings = mappedBuffer(values);
            // The parameter is a float, and 0.8f widened to double isn't 0.8, so the expected
            // depth starts from the float as well.
            EXPECT_DOUBLE_EQ(settings.divideLfo.depth, static_cast<double>(0.8f) * motion)
                << "field " << field << ", motion " << motion;
            EXPECT_DOUBLE_EQ(settings.bufferLfo.depth, static_cast<double>(0.6f) * motion)
                << "field " << field << ", motion " << motion;
            if (field < 0.5f)
            {
                // The tempo and the two depths are copied from the result because they are meant
                // to differ. Equality then covers the settings that are left.
                auto expected = BufferEngine::Settings::fromParameters(values);
                expected.tempo = settings.tempo;
                expected.divideLfo.depth = settings.divideLfo.depth;
                expected.bufferLfo.depth = settings.bufferLfo.depth;
                EXPECT_EQ(settings, expected) << "with the field off nothing else changes";
            }
        }
}

TEST(PerformanceFieldBuffer, ASyncedBufferAt240BpmRisesToTheFirstDivisionOfSixtyMilliseconds)
{
    // At 240 BPM a beat lasts 250 ms: 1/64 to 1/8 are shorter than 60 ms, 1/4 (62.5 ms) is the first that is not.
    constexpr std::int32_t firstLongEnough = 4;
    for (std::int32_t index = 0; index < 10; ++index)
    {
        auto values = fieldValues();
        values[id::bufferSync] = 1.0f;
        values[id::bufferBeats] = static_cast<float>(index) / 9.0f;
        const auto settings = mappedBuffer(values, 240.0);
        // The rise is a minimum and not a fixed choice: index 0 becomes 4, while index 7 stays 7.
        const auto expected = std::max(index, firstLongEnough);
        EXPECT_EQ(settings.bufferBeats, expected) << "index " << index;
        EXPECT_DOUBLE_EQ(settings.buffer, BufferEngine::normalisedFromBufferMs(
                                              beatDivisions[static_cast<std::size_t>(expected)] * 250.0))
            << "index " << index;
        // These two are expected at each index, including those long enough to need no rise.
        EXPECT_EQ(settings.minimumFragment, 0.015);
        EXPECT_EQ(settings.engineBehavior, 1);
    }
}

TEST(PerformanceFieldBuffer, AFreeBufferSpansSixtyToAboutAThousandMillisecondsWithADivideToFit)
{
    // The inputs are normalised parameter values, the results a length and a ratio. A tenth of 60
    // ms caps the ratio at 6, while a tenth of 999 ms would be 99.9, so the limit of 64 applies
    // there.
    struct Case
    {
        float divide, buffer;
        double lengthMs, ratio;
    };
    // The divide ratio runs from 1.92 up to a tenth of the buffer length, at most 64.
    const Case cases[] = {
        { 0.0f, 0.0f, 60.0, 1.92 },
        { 1.0f, 0.0f, 60.0, 6.0 },
        { 1.0f, 1.0f, 999.0, 64.0 },
        { 0.0f, 1.0f, 999.0, 1.92 },
    };
    for (const auto& c : cases)
    {
        auto values = fieldValues();
        values[id::bufferSync] = 0.0f;
        values[id::divide] = c.divide;
        values[id::buffer] = c.buffer;
        const auto settings = mappedBuffer(values);
        EXPECT_NEAR(settings.buffer, BufferEngine::normalisedFromBufferMs(c.lengthMs), 1e-12)
            << "divide " << c.divide << ", buffer " << c.buffer;
        EXPECT_NEAR(settings.divide, BufferEngine::normalisedFromDivide(c.ratio), 1e-12)
            << "divide " << c.divide << ", buffer " << c.buffer;
    }
}

TEST(PerformanceFieldBuffer, OtherAlgorithmsMoveOnlyTheAxes)
{
    auto values = fieldValues();
    values[id::algorithm] = 1.0f / 255.0f;
    // A synced buffer at index 0 and 240 BPM is the very case that Buffer Resonance raises to
    // index 4, so an index that stays 0 shows that the rule belongs to that algorithm alone.
    values[id::bufferSync] = 1.0f;
    values[id::bufferBeats] = 0.0f;
    values[id::engineBehavior] = 0.0f;
    values[id::macroAmount] = 1.0f;
    values[id::divide] = 0.4f;

    auto settings = BufferEngine::Settings::fromParameters(values);
    settings.tempo = 240.0;
    const auto before = settings;
    FieldGenerator field;
    field.jitter.fill(0.0f);
    applyPerformanceFieldToBufferSettings(settings, values, field, 1.0, 0.5);
    // X = 1 lies 0.5 from the centre and the axis scales that by 0.8, so 0.4 becomes 0.8. The
    // result stays below 1, so no clamp hides a wrong scale.
    EXPECT_DOUBLE_EQ(settings.divide, static_cast<double>(0.4f) + 0.5 * 0.8);
    EXPECT_EQ(settings.bufferBeats, 0) << "no rise to 60 ms";
    EXPECT_EQ(settings.minimumFragment, before.minimumFragment);
    EXPECT_EQ(settings.engineBehavior, before.engineBehavior);
}

namespace
{
class PerformanceFieldProcessor : public ::testing::Test
{
public:
    static constexpr double sampleRate = 48000.0;
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();

    void hostSet(std::size_t index, float x) { processor->getHostParameter(index).setValueNotifyingHost(x); }
    float value(std::size_t index) const { return processor->getHostParameter(index).getValue(); }

    // Host values, then the preparation and a first block.
    void start(std::initializer_list<std::pair<std::size_t, float>> values)
    {
        // The values go in before the preparation so that the pad starts at its set position. The
        // slew test relies on this when it expects exactly 0 and 1 after the first block.
        for (const auto& [index, x] : values)
            hostSet(index, x);
        processor->prepareToPlay(sampleRate, 512);
        runBlock(64);
    }

    void runBlock(int samples)
    {
        juce::AudioBuffer<float> buffer(2, samples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    // Returns a copy, so a snapshot taken before a step stays as it was when the session changes.
    FieldGenerator currentField()
    {
        return processor->session().copySessionModel()->sounds[SessionModel::currentSound].fieldGenerator;
    }

    // The buffer-engine settings that the mapping gives for the host values at a pad position.
    BufferEngine::Settings expectedBuffer(double x, double y)
    {
        std::array<float, parameterCount> values {};
        processor->readParameterValues(values);
        auto settings = BufferEngine::Settings::fromParameters(values);
        // This calls the same mapping that has its own tests above. The processor tests therefore
        // check that the right position, landscape and parameter values reach it, not its
        // arithmetic.
        applyPerformanceFieldToBufferSettings(settings, values, currentField(), x, y);
        return settings;
    }
};
} // namespace

TEST_F(PerformanceFieldProcessor, ThePadPositionSlewsAcrossInTenMilliseconds)
{
    start({ { id::fieldEnabled, 1.0f }, { id::fieldOrder, 0.0f }, { id::fieldForm, 1.0f } });
    ASSERT_EQ(processor->readEngineStatus().fieldX, 0.0);
    ASSERT_EQ(processor->readEngineStatus().fieldY, 1.0);
    // The value is copied here, before the pad moves, for the comparison at the end.
    const auto startDivide = processor->readBufferEngineStatus().divideSetting;

    // One control update every 16 samples, each 16 / 480 of the way: the 30th reaches the other side.
    hostSet(id::fieldOrder, 1.0f);
    hostSet(id::fieldForm, 0.0f);
    constexpr int updates = static_cast<int>(0.01 * sampleRate) / 16;
    for (int update = 1; update <= updates; ++update)
    {
        // A block as long as one control update shows each slew step on its own. After update 15
        // both axes stand at 0.5, having come from opposite sides.
        runBlock(16);
        const auto& status = processor->readEngineStatus();
        EXPECT_NEAR(status.fieldX, update / static_cast<double>(updates), 1e-9) << "update " << update;
        EXPECT_NEAR(status.fieldY, 1.0 - update / static_cast<double>(updates), 1e-9) << "update " << update;
    }

    const auto& status = processor->readEngineStatus();
    const auto& buffer = processor->readBufferEngineStatus();
    // The expectation uses the position the processor reports, not an ideal (1, 0), so rounding
    // gathered over the 30 steps can't upset the comparison.
    const auto expected = expectedBuffer(status.fieldX, status.fieldY);
    EXPECT_NE(buffer.divideSetting, startDivide) << "the pad moved the divide";
    EXPECT_DOUBLE_EQ(buffer.divideSetting, expected.divide);
    EXPECT_DOUBLE_EQ(buffer.bufferSetting, expected.buffer);
}

TEST_F(PerformanceFieldProcessor, MotionBelowOneScalesTheLfoDepthsTheEngineRuns)
{
    start({ { id::macroMotion, 0.5f }, { id::divideLfoDepth, 0.8f }, { id::bufferLfoDepth, 0.25f } });
    const auto& buffer = processor->readBufferEngineStatus();
    // The values are read back from the host parameters, so any rounding there enters both sides
    // alike.
    const double motion = value(id::macroMotion);
    EXPECT_DOUBLE_EQ(buffer.divideLfo.depth, value(id::divideLfoDepth) * motion);
    EXPECT_DOUBLE_EQ(buffer.bufferLfo.depth, value(id::bufferLfoDepth) * motion);
}

TEST_F(PerformanceFieldProcessor, NewFieldAndVariateAreUndoStepsThatSwitchTheFieldOn)
{
    start({});

    struct Case
    {
        bool variate;
        std::size_t fewestChanged, mostChanged;
    };
    for (const auto& c : { Case { false, 16, 16 }, Case { true, 1, 3 } })
    {
        // The field is switched off before each step, so that the step has to switch it on and the
        // undo has an off state to return to. The second round needs this because the redo ends
        // the first with the field on.
        hostSet(id::fieldEnabled, 0.0f);
        const auto before = currentField();
        ASSERT_TRUE(c.variate ? processor->session().variateField() : processor->session().newField());
        const auto after = currentField();
        EXPECT_EQ(after.epoch, before.epoch + 1) << "variate " << c.variate;
        EXPECT_GE(changedValues(before, after), c.fewestChanged) << "variate " << c.variate;
        EXPECT_LE(changedValues(before, after), c.mostChanged) << "variate " << c.variate;
        EXPECT_EQ(value(id::fieldEnabled), 1.0f);

        // The audio thread maps with the new landscape from its next block on.
        runBlock(64);
        // The block has to run first, because the status shows what the audio thread last used and
        // not what the session holds.
        const auto& status = processor->readEngineStatus();
        EXPECT_DOUBLE_EQ(processor->readBufferEngineStatus().divideSetting,
                         expectedBuffer(status.fieldX, status.fieldY).divide)
            << "variate " << c.variate;

        // A single undo has to restore both the landscape, epoch included, and the field switch.
        ASSERT_TRUE(processor->session().undoRandom());
        EXPECT_EQ(currentField(), before) << "variate " << c.variate;
        EXPECT_EQ(value(id::fieldEnabled), 0.0f);
        // The redo has to bring back the same landscape as before, not draw a new one.
        ASSERT_TRUE(processor->session().redoRandom());
        EXPECT_EQ(currentField(), after) << "variate " << c.variate;
    }
}
