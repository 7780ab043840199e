/*
 * Holds the constant table of motion curves and turns a cycle phase into a curve value, for one
 * sample or for a run of them. MotionTables::render evaluates each shape at 1025 evenly spaced
 * phases, one row per shape. shapeLookup then decides once whether a shape is read from its row or
 * from its own points, and ShapeLookup::at or sampleShapeRun does the reading. Step shapes keep to
 * their points even when the tables are rendered, because interpolating between table entries
 * would turn their jumps into short ramps. Nothing here synchronises the table block, so render
 * has to return before another thread reads it.
 */
#include "V5/Motion/MotionShapes.h"

#include "V5/Dsp/CpuClones.h"

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vorlen::v5
{

namespace
{
// Linear, code 0, needs no constant: evaluate leaves the fraction as it is for a value that
// matches neither of these.
constexpr std::int32_t interpolationSmooth = 1;
constexpr std::int32_t interpolationStep = 2;

// Table resolution: 1024 intervals per cycle, so 1025 points including both ends.
constexpr std::size_t tableIntervals = MotionTables::pointsPerShape - 1;

// Builds one table entry during constant evaluation. The point count comes from the list itself,
// so the two cannot disagree, and the empty braces zero the points that the list leaves unset. The
// numbers after the names are category, interpolation, cycle in beats, default target and version:
// "basic.square" with 0, 2, 2.0, 7, 1 is a basic step shape over two beats, aimed at target 7, in
// version 1.
constexpr MotionShape makeShape(std::string_view identifier, std::string_view displayName, std::int32_t category,
                                std::int32_t interpolation, double cycleBeats, std::int32_t defaultTarget,
                                std::int32_t version, std::initializer_list<float> points)
{
    MotionShape shape { identifier, displayName,   category, interpolation,
                        cycleBeats, defaultTarget, version,  static_cast<std::int32_t>(points.size()),
                        {} };
    std::size_t i = 0;
    for (const float p : points)
        shape.points[i++] = p; // more than 33 points fails constant evaluation
    return shape;
}
} // namespace

// The position in this array is the shape number that the sampling functions take and that selects
// the row in MotionTables, so inserting or reordering entries renumbers the ones after them. Too
// many entries for motionShapeCount do not compile, but too few leave zeroed entries at the end,
// which evaluate to 0. In a step shape the last point is reached only at phase 1 exactly:
// "basic.square" with 1, 0, 1 gives 1 for the first half of a wrapped cycle and 0 for the second.
// The header's extern declaration gives this constant external linkage.
constexpr std::array<MotionShape, motionShapeCount> motionShapes { {
    makeShape("basic.sine", "Sine", 0, 1, 4.0, 0, 1,
              { 0.5f, 0.691f, 0.854f, 0.962f, 1.0f, 0.962f, 0.854f, 0.691f, 0.5f, 0.309f, 0.146f, 0.038f, 0.0f, 0.038f,
                0.146f, 0.309f, 0.5f }),
    makeShape("basic.triangle", "Triangle", 0, 0, 4.0, 0, 1,
              { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f }),
    makeShape("basic.rise", "Ramp Up", 0, 0, 4.0, 0, 1, { 0.0f, 1.0f }),
    makeShape("basic.fall", "Ramp Down", 0, 0, 4.0, 0, 1, { 1.0f, 0.0f }),
    makeShape("basic.square", "Square", 0, 2, 2.0, 7, 1, { 1.0f, 0.0f, 1.0f }),
    makeShape("basic.scurve", "S-Curve", 0, 1, 8.0, 0, 1,
              { 0.0f, 0.02f, 0.08f, 0.23f, 0.5f, 0.77f, 0.92f, 0.98f, 1.0f }),
    makeShape("basic.bell", "Bell", 0, 1, 4.0, 0, 1, { 0.0f, 0.06f, 0.3f, 0.75f, 1.0f, 0.75f, 0.3f, 0.06f, 0.0f }),
    makeShape("basic.hold", "Hold", 0, 0, 4.0, 0, 1, { 0.75f, 0.75f }),
    makeShape("rhythm.eighth", "Pulse 1/8", 1, 2, 4.0, 7, 1,
              { 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("rhythm.sixteenth", "Pulse 1/16", 1, 2, 4.0, 7, 1,
              { 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f,
                0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("rhythm.triplet", "Triplet Cuts", 1, 2, 2.0, 7, 1, { 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("rhythm.dotted", "Dotted Steps", 1, 2, 3.0, 1, 1, { 0.0f, 0.3f, 0.6f, 1.0f }),
    makeShape("rhythm.syncopate", "Syncopate", 1, 2, 4.0, 7, 1,
              { 1.0f, 0.0f, 0.35f, 1.0f, 0.0f, 1.0f, 0.2f, 0.0f, 1.0f }),
    makeShape("rhythm.swing", "Swing Gate", 1, 2, 4.0, 7, 1,
              { 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("rhythm.stair", "Staircase", 1, 2, 4.0, 1, 1, { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }),
    makeShape("rhythm.ratchet", "Ratchet", 1, 0, 4.0, 2, 1,
              { 0.0f, 0.3f, 0.0f, 0.4f, 0.0f, 0.55f, 0.0f, 0.7f, 0.0f, 0.85f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f,
                0.0f }),
    makeShape("filter.lp-rise", "LP Rise", 2, 1, 8.0, 4, 1,
              { 0.0f, 0.02f, 0.07f, 0.18f, 0.36f, 0.58f, 0.78f, 0.92f, 1.0f }),
    makeShape("filter.lp-fall", "LP Fall", 2, 1, 8.0, 4, 1,
              { 1.0f, 0.92f, 0.78f, 0.58f, 0.36f, 0.18f, 0.07f, 0.02f, 0.0f }),
    makeShape("filter.pump", "Pump", 2, 1, 1.0, 4, 1, { 0.0f, 0.05f, 0.35f, 0.7f, 1.0f }),
    makeShape("filter.bounce", "Bounce", 2, 1, 4.0, 4, 1, { 0.0f, 1.0f, 0.15f, 0.75f, 0.2f, 0.5f, 0.25f, 0.35f, 0.0f }),
    makeShape("filter.double", "Double Sweep", 2, 1, 4.0, 4, 1,
              { 0.0f, 0.5f, 1.0f, 0.4f, 0.0f, 0.7f, 1.0f, 0.3f, 0.0f }),
    makeShape("filter.dip", "Bandpass Dip", 2, 1, 4.0, 6, 1,
              { 0.8f, 0.8f, 0.65f, 0.25f, 0.1f, 0.25f, 0.65f, 0.8f, 0.8f }),
    makeShape("filter.hp-reveal", "Highpass Reveal", 2, 1, 8.0, 5, 1,
              { 1.0f, 0.97f, 0.88f, 0.7f, 0.45f, 0.2f, 0.06f, 0.01f, 0.0f }),
    makeShape("filter.bp-wander", "Bandpass Wander", 2, 1, 8.0, 6, 1,
              { 0.2f, 0.55f, 0.35f, 0.8f, 0.6f, 0.9f, 0.4f, 0.1f, 0.2f }),
    makeShape("build.exponential", "Exponential Rise", 3, 1, 16.0, 0, 1,
              { 0.0f, 0.002f, 0.01f, 0.03f, 0.07f, 0.16f, 0.33f, 0.62f, 1.0f }),
    makeShape("build.accel", "Stutter Slowdown", 3, 2, 8.0, 1, 1,
              { 0.0f, 0.0f, 0.1f, 0.1f, 0.25f, 0.4f, 0.6f, 0.8f, 1.0f }),
    makeShape("build.crescendo", "4-Bar Crescendo", 3, 0, 16.0, 7, 1,
              { 0.0f, 0.08f, 0.18f, 0.3f, 0.45f, 0.6f, 0.75f, 0.88f, 1.0f }),
    makeShape("build.downlift", "Downlift", 3, 1, 8.0, 3, 1,
              { 1.0f, 0.95f, 0.82f, 0.63f, 0.4f, 0.2f, 0.08f, 0.02f, 0.0f }),
    makeShape("build.end-burst", "End-of-Bar Burst", 3, 2, 4.0, 2, 1,
              { 0.1f, 0.1f, 0.1f, 0.1f, 0.15f, 0.2f, 0.4f, 1.0f, 0.1f }),
    makeShape("build.quantized", "Quantized Stair", 3, 2, 8.0, 0, 1,
              { 0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f }),
    makeShape("build.pressure", "Pressure Rise", 3, 1, 8.0, 2, 1,
              { 0.25f, 0.28f, 0.34f, 0.4f, 0.5f, 0.65f, 0.8f, 1.0f, 0.25f }),
    makeShape("build.release", "Tension Release", 3, 1, 8.0, 4, 1,
              { 0.1f, 0.2f, 0.4f, 0.6f, 0.75f, 0.9f, 1.0f, 0.3f, 0.1f }),
    makeShape("texture.swell", "Swell", 4, 1, 16.0, 7, 1, { 0.0f, 0.1f, 0.3f, 0.6f, 0.9f, 1.0f, 0.8f, 0.4f, 0.0f }),
    makeShape("texture.breath", "Breath", 4, 1, 8.0, 0, 1,
              { 0.3f, 0.4f, 0.65f, 0.85f, 0.7f, 0.5f, 0.35f, 0.25f, 0.3f }),
    makeShape("texture.drift", "Slow Drift", 4, 1, 32.0, 3, 1,
              { 0.5f, 0.6f, 0.56f, 0.7f, 0.52f, 0.35f, 0.46f, 0.4f, 0.5f }),
    makeShape("texture.cascade", "Cascading", 4, 1, 8.0, 2, 1,
              { 0.1f, 0.8f, 0.25f, 0.7f, 0.35f, 0.6f, 0.45f, 0.55f, 0.1f }),
    makeShape("texture.asymmetric", "Asymmetric Waves", 4, 1, 8.0, 3, 1,
              { 0.2f, 0.75f, 1.0f, 0.8f, 0.6f, 0.4f, 0.25f, 0.15f, 0.2f }),
    makeShape("texture.grain-bloom", "Soft Grain Bloom", 4, 1, 8.0, 2, 1,
              { 0.1f, 0.15f, 0.3f, 0.55f, 0.85f, 1.0f, 0.75f, 0.3f, 0.1f }),
    makeShape("texture.tide", "Tidal Drift", 4, 1, 32.0, 4, 1,
              { 0.2f, 0.35f, 0.7f, 0.9f, 0.75f, 0.45f, 0.3f, 0.1f, 0.2f }),
    makeShape("texture.flutter", "Soft Flutter", 4, 1, 4.0, 7, 1,
              { 0.65f, 1.0f, 0.7f, 0.95f, 0.6f, 0.9f, 0.7f, 0.85f, 0.65f }),
    makeShape("chaos.steps", "Fixed Steps 01", 5, 2, 4.0, 0, 1,
              { 0.12f, 0.78f, 0.35f, 0.93f, 0.48f, 0.24f, 0.67f, 0.51f, 0.12f }),
    makeShape("chaos.curved", "S&H Curved", 5, 1, 8.0, 3, 1,
              { 0.25f, 0.85f, 0.4f, 0.7f, 0.1f, 0.55f, 0.95f, 0.35f, 0.25f }),
    makeShape("chaos.flat", "S&H Flat", 5, 2, 4.0, 1, 1, { 0.2f, 0.9f, 0.6f, 0.1f, 0.7f, 0.4f, 0.8f, 0.3f, 0.2f }),
    makeShape("chaos.pulses", "Fixed Pulse Pattern", 5, 2, 4.0, 7, 1,
              { 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("chaos.jitter", "Jitter", 5, 0, 2.0, 3, 1, { 0.4f, 0.7f, 0.2f, 0.8f, 0.35f, 0.9f, 0.3f, 0.6f, 0.4f }),
    makeShape("chaos.weighted", "Weighted Drift", 5, 1, 16.0, 0, 1,
              { 0.4f, 0.55f, 0.52f, 0.7f, 0.45f, 0.25f, 0.35f, 0.6f, 0.4f }),
    makeShape("chaos.fold", "Folded Descent", 5, 0, 8.0, 4, 1,
              { 1.0f, 0.4f, 0.8f, 0.2f, 0.6f, 0.1f, 0.4f, 0.0f, 1.0f }),
    makeShape("chaos.scatter", "Scatter Map", 5, 2, 8.0, 2, 1,
              { 0.15f, 0.6f, 0.3f, 0.95f, 0.45f, 0.8f, 0.1f, 0.7f, 0.15f }),
    makeShape("performance.return", "Cut-and-Return", 6, 2, 4.0, 7, 1, { 1.0f, 1.0f, 1.0f, 0.0f, 1.0f }),
    makeShape("performance.ghost", "Accent Ghost", 6, 1, 4.0, 7, 1,
              { 1.0f, 0.2f, 0.45f, 0.15f, 0.8f, 0.25f, 0.4f, 0.1f, 1.0f }),
    makeShape("performance.reverse", "Reverse Dip", 6, 1, 4.0, 3, 1,
              { 1.0f, 0.9f, 0.75f, 0.2f, 0.0f, 0.2f, 0.75f, 0.9f, 1.0f }),
    makeShape("performance.fill", "Break Fill", 6, 2, 4.0, 1, 1,
              { 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f, 0.25f }),
    makeShape("performance.riser", "Transition Riser", 6, 1, 8.0, 5, 1,
              { 0.0f, 0.04f, 0.12f, 0.24f, 0.42f, 0.65f, 0.8f, 1.0f, 0.0f }),
    makeShape("performance.flash", "Last-Beat Flash", 6, 2, 4.0, 7, 1, { 0.2f, 0.2f, 0.2f, 1.0f, 0.2f }),
    makeShape("performance.anchor", "Anchor Return", 6, 1, 8.0, 0, 1,
              { 0.5f, 0.6f, 0.8f, 0.2f, 0.9f, 0.1f, 0.7f, 0.5f, 0.5f }),
    makeShape("performance.drop", "Drop Gate", 6, 2, 8.0, 7, 1,
              { 1.0f, 1.0f, 1.0f, 0.7f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f }),
    makeShape("sequence.two", "Two-Step", 7, 2, 2.0, 1, 1, { 0.25f, 0.75f, 0.25f }),
    makeShape("sequence.three", "Three-Step", 7, 2, 3.0, 1, 1, { 0.2f, 0.5f, 0.8f, 0.2f }),
    makeShape("sequence.five", "Five-Step", 7, 2, 5.0, 2, 1, { 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 0.1f }),
    makeShape("sequence.seven", "Seven-Step", 7, 2, 7.0, 3, 1, { 0.2f, 0.65f, 0.35f, 0.8f, 0.45f, 0.95f, 0.55f, 0.2f }),
    makeShape("sequence.pendulum", "Pendulum", 7, 0, 4.0, 0, 1,
              { 0.1f, 0.9f, 0.2f, 0.8f, 0.3f, 0.7f, 0.4f, 0.6f, 0.1f }),
    makeShape("sequence.climb", "Climb and Rest", 7, 2, 8.0, 1, 1,
              { 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 0.5f, 0.5f, 0.0f }),
    makeShape("sequence.call", "Call and Response", 7, 1, 8.0, 4, 1,
              { 0.1f, 0.7f, 0.2f, 0.6f, 0.3f, 0.9f, 0.4f, 0.8f, 0.1f }),
    makeShape("sequence.polyrhythm", "3-over-4", 7, 2, 4.0, 7, 1,
              { 1.0f, 0.2f, 0.2f, 0.6f, 1.0f, 0.2f, 0.6f, 0.2f, 1.0f, 0.6f, 0.2f, 0.2f, 1.0f }),
    makeShape("build.accel.v2", "Accelerating Stutter", 3, 2, 8.0, 1, 2,
              { 1.0f, 1.0f, 0.9f, 0.9f, 0.75f, 0.6f, 0.4f, 0.2f, 0.0f }),

} };

// Finds the segment that the phase falls in and blends its two end points. For the nine points of
// "basic.triangle" at phase 0.3, x is 2.4, so the segment is 2, the fraction 0.4, and the result
// 0.5 + 0.25 * 0.4 = 0.6.
float MotionShape::evaluate(double phase) const noexcept
{
    // A single point has no segment to blend over. A NaN would pass through the clamp unchanged,
    // and converting it to an integer is undefined, so it has to be caught here; an infinite phase
    // also gives 0 instead of being clamped to an end.
    if (pointCount < 2 || ! std::isfinite(phase))
        return 0.0f;

    const double p = std::clamp(phase, 0.0, 1.0);
    // There is one segment fewer than there are points, so phase 1 lands exactly on the last
    // point.
    const double x = static_cast<double>(pointCount - 1) * p;
    const auto i = static_cast<std::int32_t>(x);
    // At phase 1 there is no right-hand neighbour. Without this return a shape of 33 points would
    // index past the array, and a shorter one would pick up an unused zero.
    if (i + 1 >= pointCount)
        return points[static_cast<std::size_t>(pointCount - 1)];

    double f = x - static_cast<double>(i);
    // A zero fraction holds the left point until the next one is reached. The smooth curve 3f² -
    // 2f³ is flat at both ends of a segment, so neighbouring segments meet without a corner; a
    // fraction of 0.25 becomes 0.15625.
    if (interpolation == interpolationStep)
        f = 0.0;
    else if (interpolation == interpolationSmooth)
        f = (3.0 - 2.0 * f) * f * f;

    const double a = points[static_cast<std::size_t>(i)];
    const double b = points[static_cast<std::size_t>(i + 1)];
    return static_cast<float>(a + (b - a) * f);
}

void MotionTables::render()
{
    // The block is allocated on the first call only. A later call writes into the same memory, so
    // row pointers already handed out by shapeLookup stay valid. isRendered turns true here,
    // before the rows are filled, so it does not tell a concurrent reader that the values are
    // ready.
    if (values == nullptr)
        values = std::make_unique<float[]>(motionShapeCount * pointsPerShape);

    for (std::size_t s = 0; s < motionShapeCount; ++s)
    {
        float* row = values.get() + s * pointsPerShape;
        // Dividing by 1024 is exact in binary, and the last index gives phase 1 exactly. That
        // extra entry is the right-hand neighbour for the final interval, so readers need no wrap
        // at the row's end.
        for (std::size_t i = 0; i < pointsPerShape; ++i)
            row[i] = motionShapes[s].evaluate(static_cast<double>(i) / static_cast<double>(tableIntervals));
    }
}

float sampleMotionShape(const MotionTables* tables, std::int32_t shape, double phase) noexcept
{
    // The finite test has to come before the wrap: infinity minus infinity is NaN, which the range
    // check below would turn into phase 0, returning the shape's first point instead of 0.
    if (shape < 0 || shape >= static_cast<std::int32_t>(motionShapeCount) || ! std::isfinite(phase))
        return 0.0f;

    // Subtracting the floor wraps in both directions: 2.25 becomes 0.25, and -0.25 becomes 0.75.
    double p = phase - std::floor(phase);
    if (! (p >= 0.0 && p < 1.0))
        p = 0.0; // a tiny negative phase rounds up to exactly 1
    return sampleMotionShapeInCycle(tables, shape, p);
}

// Gives one of three results: nothing for a shape number out of range, the entry alone when its
// points must be read directly, or the entry with its rendered row. The row pointer is borrowed
// from the tables, so the lookup must not be used after they are destroyed.
ShapeLookup shapeLookup(const MotionTables* tables, std::int32_t shape) noexcept
{
    if (shape < 0 || shape >= static_cast<std::int32_t>(motionShapeCount))
        return {};

    const auto s = static_cast<std::size_t>(shape);
    const MotionShape& entry = motionShapes[s];
    // An interpolated shape without rendered tables still works through evaluate, only with more
    // arithmetic for each sample.
    if (tables == nullptr || ! tables->isRendered() || entry.interpolation == interpolationStep)
        return { &entry, nullptr };
    return { &entry, tables->data() + s * MotionTables::pointsPerShape };
}

#if VORLEN_CPU_V3_COPIES
// An interpolated shape's run, four phases at once: both neighbours gathered from the row, each lane's arithmetic the
// one phase's in sampleShapeRun.
VORLEN_CPU_V3 std::size_t sampleRowLanes(const float* row, const double* phases, float* values,
                                         std::size_t count) noexcept
{
    const __m256d intervals = _mm256_set1_pd(static_cast<double>(tableIntervals));
    // The highest index that still has a right-hand neighbour in the row, 1023.
    const __m128i lastInterval = _mm_set1_epi32(static_cast<std::int32_t>(tableIntervals) - 1);
    std::size_t i = 0;
    // Takes whole groups of four only, so it never loads or stores beyond count. The unaligned
    // loads and stores put no alignment demand on the caller's arrays.
    for (; i + 4 <= count; i += 4)
    {
        const __m256d x = _mm256_mul_pd(intervals, _mm256_loadu_pd(phases + i));
        // The conversion truncates, as the scalar cast does. The cap matters for a phase of
        // exactly 1: the index stays at 1023 and the fraction becomes 1, which gives the last
        // entry without gathering beyond it. There is no lower cap, so phases must not be
        // negative.
        const __m128i k = _mm_min_epi32(_mm256_cvttpd_epi32(x), lastInterval);
        const __m256d a = _mm256_cvtps_pd(_mm_i32gather_ps(row, k, sizeof(float)));
        // Shifting the base by one float fetches the right-hand neighbours with the same indices.
        // The scale of sizeof(float) makes the indices count floats and not bytes.
        const __m256d b = _mm256_cvtps_pd(_mm_i32gather_ps(row + 1, k, sizeof(float)));
        const __m256d fraction = _mm256_sub_pd(x, _mm256_cvtepi32_pd(k));
        _mm_storeu_ps(values + i, _mm256_cvtpd_ps(_mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), fraction))));
    }
    // Tells the caller where to go on: with a count of 10 this is 8, and the last two values are
    // left to the scalar loop.
    return i;
}
#endif

// A cycle phase lies in 0..1 and below 1, so its table index is the integer part that a 32-bit conversion takes, and
// evaluate's checks of the phase hold. A step shape's value is evaluate's: its point plus the next one's difference
// times 0, or the last point.
VORLEN_CPU_CLONES void sampleShapeRun(const ShapeLookup& shape, const double* phases, float* values,
                                      std::size_t count) noexcept
{
    // An empty lookup still fills the whole output, so the caller never reads stale values, and
    // the result agrees with ShapeLookup::at.
    const MotionShape* entry = shape.entry;
    if (entry == nullptr)
    {
        std::fill_n(values, count, 0.0f);
        return;
    }
    if (const float* row = shape.row; row != nullptr)
    {
        constexpr auto intervals = static_cast<std::int32_t>(tableIntervals);
        std::size_t i = 0;
#if VORLEN_CPU_V3_COPIES
        // The gather instructions need AVX2 and would stop the program on a processor without it,
        // so the choice is made at run time.
        if (cpuRunsV3)
            i = sampleRowLanes(row, phases, values, count);
#endif
        // Continues after the groups already written, or handles the whole run when no lanes were
        // used.
        for (; i < count; ++i)
        {
            // Phase 0.3 gives x = 307.2, so the value lies a fifth of the way from entry 307 to
            // entry 308.
            const double x = static_cast<double>(intervals) * phases[i];
            const std::int32_t k = std::min(static_cast<std::int32_t>(x), intervals - 1);
            const double a = row[k];
            const double b = row[k + 1];
            values[i] = static_cast<float>(a + (b - a) * (x - static_cast<double>(k)));
        }
        return;
    }
    const std::int32_t n = entry->pointCount;
    // What is left without a row is either an interpolated shape with no rendered tables or a step
    // shape. A shape with fewer than two points also goes to evaluate, which returns 0 for it; the
    // step loop below would read a point instead.
    if (entry->interpolation != interpolationStep || n < 2)
    {
        for (std::size_t i = 0; i < count; ++i)
            values[i] = entry->evaluate(phases[i]);
        return;
    }
    const float* points = entry->points.data();
    const auto last = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < count; ++i)
    {
        // For "basic.square", with three points, phase 0.6 gives 1.2 and so point 1, which is 0.
        const auto k = static_cast<std::int32_t>(last * phases[i]);
        // Both indices are capped so that the two loads stay inside the points even when the last
        // point is chosen below. The selection then depends only on the index and does not have to
        // guard a load.
        const double a = points[std::min(k, n - 1)];
        const double b = points[std::min(k + 1, n - 1)];
        values[i] = k + 1 >= n ? points[n - 1] : static_cast<float>(a + (b - a) * 0.0);
    }
}

float sampleMotionShapeInCycle(const MotionTables* tables, std::int32_t shape, double p) noexcept
{
    // The phase is passed on without a wrap, so the caller must already have brought it into the
    // cycle. A shape number out of range yields an empty lookup, whose value is 0.
    return shapeLookup(tables, shape).at(p);
}

} // namespace vorlen::v5
