/*
 * Checks the engine's constant tables and the sampling built on them. The registry and guide tests
 * walk both tables by the same slot index, so a slot's position is part of what they pin down. The
 * motion tests start from exact evaluation of a shape, compare rendered tables against it, then
 * compare sampling a run of phases against sampling them singly. Names become table indices
 * through shapeCode, whose -1 for an unknown name doubles as an invalid-shape input.
 */
#include <gtest/gtest.h>

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace vorlen::v5;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A shape's code is its position in motionShapes, so reordering that table changes the codes but
// not these lookups by name.
std::int32_t shapeCode(std::string_view identifier)
{
    const auto it = std::find_if(motionShapes.begin(), motionShapes.end(),
                                 [identifier](const MotionShape& s) { return s.identifier == identifier; });
    return it == motionShapes.end() ? -1 : static_cast<std::int32_t>(it - motionShapes.begin());
}

const MotionShape& shape(std::string_view identifier)
{
    const auto code = shapeCode(identifier);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After recording
    // the failure, the max below turns -1 into index 0, so the returned reference is still valid.
    EXPECT_GE(code, 0) << identifier;
    return motionShapes[static_cast<std::size_t>(std::max(code, 0))];
}

std::string lowerCase(std::string_view text)
{
    std::string result(text);
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, which a signed char outside ASCII would give.
    for (auto& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// ---- Algorithm registry and guide ----

TEST(AlgorithmRegistry, RetainedSlotsAndReferenceNeeds)
{
    for (std::size_t code : { 2u, 3u, 4u, 7u })
        EXPECT_TRUE(algorithmRegistry[code].retained) << code;

    for (std::size_t code = 0; code < algorithmCount; ++code)
    {
        const auto& info = algorithmRegistry[code];
        // Compares two booleans, so it fails both when slot 15 lacks the combination and when
        // another slot has it. A retained slot may need a reference without failing here.
        EXPECT_EQ(info.needsReference && ! info.retained, code == 15) << code;
    }
}

TEST(AlgorithmRegistry, OnlyStftSlotsCarryFixedLatency)
{
    for (std::size_t code = 0; code < algorithmCount; ++code)
    {
        const bool stft = code == 7 || code == 11 || code == 15;
        EXPECT_EQ(algorithmRegistry[code].fixedLatency, stft ? 512 : 0) << code;
    }
}

TEST(AlgorithmRegistry, IdentifiersAndDisplayNamesResolveUniquely)
{
    // Identifiers are matched exactly and display names ignoring case, first match wins.
    std::set<std::string_view> identifiers;
    // Owns its strings because lowerCase returns a temporary, which a string_view would outlive.
    // The identifiers above are views into the registry and need no copy.
    std::set<std::string> names;
    for (const auto& info : algorithmRegistry)
    {
        EXPECT_TRUE(identifiers.insert(info.identifier).second) << info.identifier;
        EXPECT_TRUE(names.insert(lowerCase(info.displayName)).second) << info.displayName;
    }
}

TEST(AlgorithmGuide, MatchesRegistryAndNamesExistingShapes)
{
    const std::set<std::string_view> workClasses { "Light", "Medium", "Heavy", "Bounded" };
    for (std::size_t code = 0; code < algorithmCount; ++code)
    {
        const auto& guide = algorithmGuide[code];
        SCOPED_TRACE(guide.identifier);
        // The guide is a parallel table: entry n must describe registry slot n, so inserting or
        // moving a slot means changing both.
        EXPECT_EQ(guide.identifier, algorithmRegistry[code].identifier);
        EXPECT_TRUE(workClasses.count(guide.workClass));
        for (const auto id : guide.motionShapes)
            EXPECT_GE(shapeCode(id), 0) << id;
        // Written as a positive range test so that NaN, which fails both comparisons, is rejected
        // too.
        for (const float v : guide.startVar)
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        EXPECT_TRUE(guide.startMotionDepth >= 0.0f && guide.startMotionDepth <= 1.0f);
    }
}

// ---- Motion shapes ----

TEST(MotionShapes, TableInvariants)
{
    std::set<std::string_view> identifiers;
    for (const auto& s : motionShapes)
    {
        SCOPED_TRACE(s.identifier);
        EXPECT_TRUE(identifiers.insert(s.identifier).second);
        // Two points are the least that form an interval to interpolate over.
        ASSERT_GE(s.pointCount, 2);
        ASSERT_LE(s.pointCount, 33);
        for (std::size_t i = 0; i < s.points.size(); ++i)
        {
            // Entries past pointCount must stay zero, so a count that is too small for its data
            // shows up as a non-zero leftover.
            if (static_cast<std::int32_t>(i) < s.pointCount)
                EXPECT_TRUE(s.points[i] >= 0.0f && s.points[i] <= 1.0f) << i;
            else
                EXPECT_EQ(s.points[i], 0.0f) << i;
        }
    }
}

TEST(MotionShapes, Evaluate)
{
    // Smoothstep at a quarter of the way: 2.5 * 0.0625 = 0.15625. Between 0.5 and 0.691 that gives
    // about 0.5298.
    const double smoothQuarter = (3.0 - 2.0 * 0.25) * 0.25 * 0.25;
    const struct
    {
        std::string_view identifier;
        double phase;
        float expected;
    } cases[] = {
        { "basic.square", 0.49, 1.0f }, // step holds the left point
        { "basic.square", 0.5, 0.0f },  // exactly on a breakpoint
        { "basic.square", 1.0, 1.0f },  // last point
        { "basic.sine", 0.5, 0.5f },    // point 8, no rounding
        { "basic.sine", 0.25 / 16.0,    // smoothstep between points 0 and 1
          static_cast<float>(0.5 + (static_cast<double>(0.691f) - 0.5) * smoothQuarter) },
        { "basic.triangle", 0.1, 0.2f }, // linear
        { "basic.rise", -0.5, 0.0f },    // clamped below
        { "basic.rise", 2.0, 1.0f },     // clamped above
        { "basic.hold", nan, 0.0f },
        { "basic.hold", inf, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(shape(c.identifier).evaluate(c.phase), c.expected) << c.identifier << " @ " << c.phase;

    // A copy, so the shared table keeps its count. One point leaves no interval, and the result
    // must be 0 rather than that point's value.
    MotionShape single = shape("basic.hold");
    single.pointCount = 1;
    EXPECT_EQ(single.evaluate(0.5), 0.0f);
}

// GoogleTest builds a new fixture for each test, so SetUp renders a separate set of tables before
// each body runs.
class MotionSampling : public ::testing::Test
{
protected:
    void SetUp() override { tables.render(); }
    MotionTables tables;
};

TEST_F(MotionSampling, RenderedTableHoldsExactValuesAtItsPoints)
{
    ASSERT_TRUE(tables.isRendered());
    for (std::size_t s = 0; s < motionShapeCount; ++s)
    {
        for (std::size_t i = 0; i < MotionTables::pointsPerShape; ++i)
        {
            // Dividing by a power of two is exact in a double, which lets the comparisons below
            // demand equality instead of a tolerance.
            const double phase = static_cast<double>(i) / 1024.0;
            const float exact = motionShapes[s].evaluate(phase);
            // Shapes lie one after another in a flat array, shape s starting at s *
            // pointsPerShape.
            EXPECT_EQ(tables.data()[s * MotionTables::pointsPerShape + i], exact)
                << motionShapes[s].identifier << " @ " << i;
            if (i < 1024) // phase 1 wraps to 0
            {
                EXPECT_EQ(sampleMotionShape(&tables, static_cast<std::int32_t>(s), phase), exact)
                    << motionShapes[s].identifier << " @ " << i;
            }
        }
    }
}

TEST_F(MotionSampling, StepShapesStaySharpBetweenTablePoints)
{
    // Blending points 511 and 512 at fraction 0.9 would give 0.1 here instead of 1, so a step
    // shape must not be interpolated.
    const auto square = shapeCode("basic.square");
    // Between table points 511 and 512, just before the 1 -> 0 edge.
    EXPECT_EQ(sampleMotionShape(&tables, square, 511.9 / 1024.0), 1.0f);
    EXPECT_EQ(sampleMotionShape(&tables, square, 0.5), 0.0f);

    // A linear shape interpolates the same neighbours.
    const auto rise = shapeCode("basic.rise");
    EXPECT_NEAR(sampleMotionShape(&tables, rise, 511.9 / 1024.0), 511.9 / 1024.0, 1e-6);
}

TEST_F(MotionSampling, PhaseWrapsAndInvalidInputGivesZero)
{
    const auto rise = shapeCode("basic.rise");
    const auto hold = shapeCode("basic.hold");
    const auto square = shapeCode("basic.square");
    // The casts give both list elements one type, which the braced list needs for deduction. Both
    // the table path and the null path must obey the same rules.
    for (const MotionTables* t :
         { static_cast<const MotionTables*>(&tables), static_cast<const MotionTables*>(nullptr) })
    {
        SCOPED_TRACE(t != nullptr ? "rendered" : "no tables");
        EXPECT_FLOAT_EQ(sampleMotionShape(t, rise, 1.25), 0.25f);
        EXPECT_FLOAT_EQ(sampleMotionShape(t, rise, -0.25), 0.75f);
        EXPECT_EQ(sampleMotionShape(t, rise, 1.0), 0.0f);    // one full cycle is phase 0, not the last point
        EXPECT_EQ(sampleMotionShape(t, rise, -1e-20), 0.0f); // fractional part rounds to 1, treated as 0
        EXPECT_EQ(sampleMotionShape(t, square, 3.5), 0.0f);
        EXPECT_EQ(sampleMotionShape(t, hold, nan), 0.0f);
        EXPECT_EQ(sampleMotionShape(t, hold, -inf), 0.0f);
        EXPECT_EQ(sampleMotionShape(t, static_cast<std::int32_t>(motionShapeCount), 0.5), 0.0f);
        EXPECT_EQ(sampleMotionShape(t, -1, 0.5), 0.0f);
    }
    // Shows that hold reads non-zero at an ordinary phase, so the zeros above come from rejecting
    // the phase.
    EXPECT_EQ(sampleMotionShape(&tables, hold, 0.3), 0.75f);
}

// A run of phases reads every shape as a phase alone does: rendered or evaluated, on and beside the breakpoints and the
// table's points, right below 1, and for a shape the table does not hold.
TEST_F(MotionSampling, ARunOfPhasesReadsEachAsAlone)
{
    // Phases here must stay within [0, 1), since they go to the in-cycle sampler.
    std::vector<double> phases {
        0.0, 1e-300, 0.5, std::nextafter(0.5, 0.0), std::nextafter(1.0, 0.0), 511.9 / 1024.0, 1023.5 / 1024.0
    };
    // With d at 32, n % d reaches each multiple of 1/32, matching the 32 intervals of a 33-point
    // shape. Repeated phases are harmless.
    for (int n = 1; n <= 32; ++n)
        for (int d : { 2, 3, 4, 5, 6, 7, 8, 12, 16, 32 })
        {
            const double breakpoint = static_cast<double>(n % d) / d;
            phases.push_back(breakpoint);
            phases.push_back(std::nextafter(breakpoint, 0.0));
            phases.push_back(std::nextafter(breakpoint, 1.0));
        }
    // 7919 shares no factor with 1000, so the 200 phases are distinct and scattered: i = 1 gives
    // 0.919 + 0.000333. The largest possible is about 0.99933, still below 1.
    for (std::size_t i = 0; i < 200; ++i)
        phases.push_back(static_cast<double>((i * 7919) % 1000) / 1000.0 + 1.0 / 3000.0);
    std::vector<float> values(phases.size());

    const MotionTables unrendered;
    for (const MotionTables* t : { static_cast<const MotionTables*>(&tables), &unrendered })
    {
        // Runs one past each end of the table, so -1 and motionShapeCount cover the invalid codes.
        for (std::int32_t s = -1; s <= static_cast<std::int32_t>(motionShapeCount); ++s)
        {
            const ShapeLookup lookup = shapeLookup(t, s);
            // Shape values lie in 0 to 1 and invalid shapes read 0, so a -1 left behind reveals an
            // element the run did not write.
            std::fill(values.begin(), values.end(), -1.0f);
            sampleShapeRun(lookup, phases.data(), values.data(), phases.size());
            for (std::size_t i = 0; i < phases.size(); ++i)
            {
                const float alone = sampleMotionShapeInCycle(t, s, phases[i]);
                // Comparing bits also tells 0.0 from -0.0, which float equality would accept as
                // the same.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(alone))
                    << (t->isRendered() ? "rendered" : "evaluated") << ", shape " << s << " @ " << phases[i];
            }
        }
    }
}

TEST(MotionTables, UnrenderedTablesFallBackToExactEvaluate)
{
    const MotionTables empty;
    EXPECT_FALSE(empty.isRendered());
    // Sampling must cope with tables that exist but have null data, as well as with a null table
    // pointer.
    EXPECT_EQ(empty.data(), nullptr);
    const auto sine = shapeCode("basic.sine");
    EXPECT_EQ(sampleMotionShape(&empty, sine, 0.3), motionShapes[static_cast<std::size_t>(sine)].evaluate(0.3));
}

} // namespace
