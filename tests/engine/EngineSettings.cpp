// The engine settings record: built from a sound's parameters, sanitised on entry to the engine, compared
// field by field, and the motion cycle it asks for.
#include "V5/Engine/EngineSettings.h"

#include "V5/Parameters/ParameterDefinitions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vorlen::v5::EngineSettings;
namespace parameterIndex = vorlen::v5::parameterIndex;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Each call hands back a fresh copy of the defaults, so a test changes only the parameters it is
// about.
std::array<float, vorlen::v5::parameterCount> soundValues()
{
    return vorlen::v5::defaultParameterValues();
}
} // namespace

TEST(EngineSettings, FromSoundReadsCodesChoicesAndValues)
{
    auto p = soundValues();
    // Codes travel as code / 255 in a float. The quotient is rounded, so reading it back has to
    // land on the nearest whole code: 10 / 255 gives 10 again, not 9.
    p[parameterIndex::algorithm] = 10.0f / 255.0f;
    p[parameterIndex::motionShape] = 64.0f / 255.0f;
    p[parameterIndex::motionEnabled] = 1.0f;
    p[parameterIndex::motionDepth] = 0.25f;
    // Targets run from 0 to 7 and are scaled by 7, so 5 / 7 reads back as 5.
    p[parameterIndex::motionTarget] = 5.0f / 7.0f;
    p[parameterIndex::motionAutoMap] = 0.0f;
    // Eighths and quarters are exact in float, so widening them to double changes nothing and the
    // checks below can ask for equality.
    p[parameterIndex::varA] = 0.125f;
    p[parameterIndex::varD] = 0.875f;
    const auto s = EngineSettings::fromSound(p);
    EXPECT_EQ(s.algorithm, 10u);
    EXPECT_EQ(s.motionShape, 64u);
    EXPECT_TRUE(s.motionEnabled);
    EXPECT_EQ(s.motionDepth, 0.25);
    EXPECT_EQ(s.motionTarget, 5u);
    EXPECT_FALSE(s.motionAutoMap);
    EXPECT_EQ(s.varA, 0.125);
    EXPECT_EQ(s.varD, 0.875);
    // Fields the parameters do not carry keep their defaults.
    EXPECT_EQ(s.seed, EngineSettings::defaultSeed);
    EXPECT_EQ(s.seed, 0x564F524Cu);
    EXPECT_EQ(s.amount, 1.0);
    EXPECT_FALSE(s.imprint.valid);

    p[parameterIndex::algorithm] = 1.0f;
    EXPECT_EQ(EngineSettings::fromSound(p).algorithm, 255u) << "the missing value";
    // Converting a NaN to an integer is undefined in C++, so it has to be caught before the
    // conversion. It ends up on the same code as 1.0.
    p[parameterIndex::algorithm] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(EngineSettings::fromSound(p).algorithm, 255u);
}

// An entry is 3 * cycle + variant: entry 20 is cycle 6, variant 2. The straight length is 0.25 *
// 2^cycle beats, and variants 1, 2 and 3 multiply it by 3/2, 4/3 and 2/3. The extended switch
// matters at the two ends of the list, where entry 0 becomes 0/3 and entry 21 becomes 7/1; entries
// 1 and 20 read as usual with it on.
TEST(EngineSettings, MotionCycleEntriesAndTheirExtendedEndpoints)
{
    struct Case
    {
        int entry;
        bool extended;
        std::uint32_t cycle, variant;
        double beats;
    };
    const Case cases[] = {
        { 0, false, 0, 0, 0.25 },      { 0, true, 0, 3, 1.0 / 6.0 }, { 1, true, 0, 1, 0.375 },
        { 2, false, 0, 2, 1.0 / 3.0 }, { 12, false, 4, 0, 4.0 },     { 20, true, 6, 2, 16.0 * 4.0 / 3.0 },
        { 21, false, 7, 0, 32.0 },     { 21, true, 7, 1, 48.0 },
    };
    for (const auto& c : cases)
    {
        auto p = soundValues();
        p[parameterIndex::motionBeats] = static_cast<float>(c.entry) / 21.0f;
        p[parameterIndex::motionExtendedCycle] = c.extended ? 1.0f : 0.0f;
        // With the automatic mapping on, a shape can bring its own cycle length, which would hide
        // the division tested here.
        p[parameterIndex::motionAutoMap] = 0.0f;
        auto s = EngineSettings::fromSound(p);
        EXPECT_EQ(s.motionCycle, c.cycle) << "entry " << c.entry;
        EXPECT_EQ(s.motionCycleVariant, c.variant) << "entry " << c.entry;
        // Variant 3 at cycle 0 and variant 1 at cycle 7 sit right at the limits, so a tighter
        // clamp would show up here.
        s.sanitise();
        EXPECT_EQ(s.motionCycleVariant, c.variant) << "entry " << c.entry << " survives sanitising";
        EXPECT_DOUBLE_EQ(s.motionCycleBeats(4.0), c.beats) << "entry " << c.entry;
    }
}

TEST(EngineSettings, SanitiseClampsEveryFieldAndReplacesNonFiniteValues)
{
    using Field = double EngineSettings::*;
    struct Case
    {
        const char* name;
        Field field;
        // Used for NaN and for both infinities. An infinite value is not clamped to the nearer
        // end: motionDepth at +inf becomes 0.5, while 1.5 becomes 1.
        double fallback;
    };
    const Case fields[] = {
        { "motionDepth", &EngineSettings::motionDepth, 0.5 },
        { "amount", &EngineSettings::amount, 1.0 },
        { "varA", &EngineSettings::varA, 0.5 },
        { "varB", &EngineSettings::varB, 0.5 },
        { "varC", &EngineSettings::varC, 0.5 },
        { "varD", &EngineSettings::varD, 0.5 },
        { "fieldX", &EngineSettings::fieldX, 0.5 },
        { "fieldY", &EngineSettings::fieldY, 0.5 },
        { "motionMacro", &EngineSettings::motionMacro, 1.0 },
    };
    struct Value
    {
        double given, expected; // expected < 0 stands for the field's fallback
    };
    const Value values[] = { { notANumber, -1.0 }, { inf, -1.0 }, { -inf, -1.0 },
                             { -0.5, 0.0 },        { 1.5, 1.0 },  { 0.25, 0.25 } };

    for (const auto& f : fields)
        for (const auto& v : values)
        {
            EngineSettings s;
            s.*f.field = v.given;
            s.sanitise();
            EXPECT_EQ(s.*f.field, v.expected < 0.0 ? f.fallback : v.expected) << f.name << " = " << v.given;
            EXPECT_EQ(s, s) << f.name << " = " << v.given << ": a sanitised record equals itself";
        }
}

TEST(EngineSettings, SanitiseLimitsCodesAndCycleVariants)
{
    struct Case
    {
        std::uint32_t cycle, variant, expectedCycle, expectedVariant;
    };
    // The highest variant depends on the cycle: 3 at cycle 0, 2 at cycles 3 and 6, 1 at cycle 7.
    // The cycle must therefore be limited first: 12/2 becomes cycle 7, and only then does variant
    // 2 drop to 1.
    const Case cycles[] = { { 0, 3, 0, 3 }, { 0, 9, 0, 3 },  { 3, 3, 3, 2 },
                            { 7, 3, 7, 1 }, { 12, 2, 7, 1 }, { 6, 2, 6, 2 } };
    for (const auto& c : cycles)
    {
        EngineSettings s;
        s.motionCycle = c.cycle;
        s.motionCycleVariant = c.variant;
        s.sanitise();
        EXPECT_EQ(s.motionCycle, c.expectedCycle) << c.cycle << "/" << c.variant;
        EXPECT_EQ(s.motionCycleVariant, c.expectedVariant) << c.cycle << "/" << c.variant;
    }

    EngineSettings s;
    s.motionShape = 300;
    // One past the last target goes back to 0 rather than to 7, unlike the shape code, which is
    // clamped to its top value.
    s.motionTarget = 8;
    s.algorithm = 300;
    // Zero is a seed like any other and is not swapped for the default.
    s.seed = 0;
    s.sanitise();
    EXPECT_EQ(s.motionShape, 255u);
    EXPECT_EQ(s.motionTarget, 0u);
    EXPECT_EQ(s.algorithm, 300u) << "the engine's availability rule handles it";
    EXPECT_EQ(s.seed, 0u);
}

TEST(EngineSettings, EqualityComparesEveryFieldAndTheImprintReference)
{
    // The records below start from these defaults and change a single field, so an inequality can
    // come only from that field.
    const EngineSettings a;
    EXPECT_EQ(a, EngineSettings {});

    EngineSettings imprint;
    imprint.imprint.generation = 7;
    EXPECT_NE(a, imprint) << "records that differ only in their imprints";

    EngineSettings atlas;
    atlas.imprint.atlasValid = true;
    EXPECT_NE(a, atlas);

    EngineSettings withNan;
    withNan.fieldY = notANumber;
    EXPECT_NE(withNan, withNan) << "a NaN never equals anything";
    // Equality with the defaults holds because fieldY falls back to its own default value, and
    // because sanitising leaves the other default fields as they were.
    withNan.sanitise();
    EXPECT_EQ(withNan, a) << "after sanitising the record compares equal again";

    EngineSettings seed;
    seed.seed = 1;
    EXPECT_NE(a, seed);
}

TEST(EngineSettings, MotionCycleOfPresetShapesAndBarTiedShapes)
{
    struct Case
    {
        std::uint32_t shape;
        bool autoMap;
        // Bars of 3, 3.5 and 7 beats tell lengths counted in bars from fixed ones: four bars of 3
        // give 12 beats, while a fixed length ignores this value.
        double beatsPerBar;
        double expected;
    };
    const Case cases[] = {
        { 26, true, 3.0, 12.0 }, // "build.crescendo": four bars
        { 26, false, 3.0, 4.0 }, // without preset defaults: the division (cycle 4, straight)
        { 28, true, 3.5, 3.5 },  // "build.end-burst": one bar
        { 53, true, 7.0, 7.0 },  // "performance.flash": one bar
        { 58, true, 3.0, 5.0 },  // "sequence.five" keeps its 5 beats whatever the bar
        { 18, true, 4.0, 1.0 },  // "filter.pump"
        { 65, true, 4.0, 4.0 },  // no shape: the division
    };
    for (const auto& c : cases)
    {
        // The cycle fields stay at their defaults, cycle 4 straight, so 4 beats is the answer
        // wherever the shape supplies no length.
        EngineSettings s;
        s.motionShape = c.shape;
        s.motionAutoMap = c.autoMap;
        EXPECT_EQ(s.motionCycleBeats(c.beatsPerBar), c.expected) << "shape " << c.shape;
    }
}
