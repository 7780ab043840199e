/*
 * Checks that x/y points recorded against a beat position get the right times, limits and
 * hand-off, and that a stored trace reads back by interpolation. The recorder tests follow one
 * cycle: arm() sets the space and length, each step() feeds one sample and may append a point to
 * the store seen through getStore(), and takeFinished() reports a completed trace once. stop()
 * keeps a recording of two or more points, while reset(), a stopped host or a change of space
 * discards it. Every test builds its own recorder or store, so the tests share no state.
 */
#include "V5/Session/TraceStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using vorlen::v5::TraceRecorder;
using vorlen::v5::TraceStore;

namespace
{
using Transport = TraceRecorder::Transport;

Transport playingAt(double beats)
{
    // The second field says that the position comes from the host, the third that the host is
    // playing.
    return { beats, true, true };
}

Transport stoppedAt(double beats)
{
    return { beats, true, false };
}

// HOST SYNC off, or a host that gives no position: the plug-in's own running position.
Transport ownPositionAt(double beats)
{
    // The playing flag is false here too, yet the recorder must not take this for a stopped host:
    // without a host position the flag has no say.
    return { beats, false, false };
}

// One sample at 120 bpm and 48 kHz.
constexpr double sampleBeats = 1.0 / 24000.0;

// Steps sample by sample from one position up to (not including) another.
void play(TraceRecorder& recorder, double from, double to, std::uint32_t space = TraceStore::axisSpace)
{
    // The position is computed from the index rather than summed up, so rounding errors do not
    // build up over hundreds of thousands of samples.
    for (std::int64_t i = 0;; ++i)
    {
        const double position = from + static_cast<double>(i) * sampleBeats;
        if (position >= to)
            return;
        // X and Y stay constant because the tests that use this helper check only times, counts,
        // space and state.
        recorder.step(playingAt(position), space, 0.25f, 0.75f);
    }
}

TraceStore traceOf(std::initializer_list<TraceStore::Point> points)
{
    TraceStore trace;
    for (const auto& p : points)
        trace.points[trace.count++] = p;
    return trace;
}

// Needs at least one point in the store; with a count of 0 the index would lie outside the points.
double lastTime(const TraceRecorder& recorder)
{
    const auto& store = recorder.getStore();
    return store.points[store.count - 1].time;
}
} // namespace

// Outside the recorded times the nearest end point is held, and an empty trace gives the centre,
// 0.5 / 0.5. Inside, both axes are linear in time: at 1.5, half-way from 1.0 to 2.0, X is 0.2 +
// 0.5 * 0.4 = 0.4 and Y is 0.4 - 0.5 * 0.4 = 0.2.
TEST(TraceStore, PositionAtHoldsTheEndsAndInterpolatesBetweenPoints)
{
    const TraceStore empty;
    const TraceStore three = traceOf({ { 1.0, 0.2f, 0.4f }, { 2.0, 0.6f, 0.0f }, { 4.0, 1.0f, 1.0f } });

    const struct
    {
        const char* name;
        // A reference, so that the table does not copy a whole store for each case.
        const TraceStore& trace;
        double t;
        float expectedX;
        float expectedY;
    } cases[] = {
        { "empty", empty, 3.0, 0.5f, 0.5f },
        { "before the first point", three, 0.0, 0.2f, 0.4f },
        { "negative time", three, -5.0, 0.2f, 0.4f },
        { "on the first point", three, 1.0, 0.2f, 0.4f },
        { "between the first two", three, 1.5, 0.4f, 0.2f },
        { "on an inner point", three, 2.0, 0.6f, 0.0f },
        { "between the last two", three, 3.0, 0.8f, 0.5f },
        { "on the last point", three, 4.0, 1.0f, 1.0f },
        { "after the last point", three, 100.0, 1.0f, 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto xy = c.trace.positionAt(c.t);
        EXPECT_NEAR(xy[0], c.expectedX, 1.0e-6f) << c.name;
        EXPECT_NEAR(xy[1], c.expectedY, 1.0e-6f) << c.name;
    }
}

TEST(TraceStore, PositionAtFindsTheRightPairInAFullTrace)
{
    // Point i at i / 128 beats with X = i / 4096, so X = t / 32 everywhere inside; any wrong pair shows.
    TraceStore trace;
    trace.count = TraceStore::capacity;
    for (std::uint32_t i = 0; i < trace.count; ++i)
        trace.points[i] = { i / 128.0, static_cast<float>(i) / 4096.0f, 1.0f - static_cast<float>(i) / 4096.0f };

    const double lastPointTime = (TraceStore::capacity - 1) / 128.0;
    // The step is about 4.75 point spacings, so the probes fall at changing fractions between
    // points instead of always on them.
    for (double t = 0.0; t <= lastPointTime; t += 0.0371)
    {
        const auto xy = trace.positionAt(t);
        EXPECT_NEAR(xy[0], t / 32.0, 1.0e-6) << t;
        EXPECT_NEAR(xy[1], 1.0 - t / 32.0, 1.0e-6) << t;
    }
    // Past the end the last point is returned as it is, without arithmetic, so an exact comparison
    // holds.
    EXPECT_EQ(trace.positionAt(lastPointTime + 1.0)[0], 4095.0f / 4096.0f);
}

TEST(TraceRecorder, LengthIsOneToEightBarsWithinItsLimits)
{
    const struct
    {
        double beatsPerBar;
        float traceLength; // 0, 1/3, 2/3, 1: 1, 2, 4, 8 bars
        // The value picks a whole number of bars, which is multiplied by the beats per bar: 3.5 *
        // 2 = 7. The result has a floor of 0.25 beats, so one bar of 0.125 beats still gives 0.25.
        // The comparison is exact, so a float 1/3 has to give exactly 2 bars.
        double expectedBeats;
    } cases[] = {
        { 4.0, 0.0f, 4.0 },        { 4.0, 1.0f / 3.0f, 8.0 }, { 4.0, 2.0f / 3.0f, 16.0 },   { 4.0, 1.0f, 32.0 },
        { 3.5, 1.0f / 3.0f, 7.0 }, { 64.0, 1.0f, 512.0 },     { 64.0, 2.0f / 3.0f, 256.0 }, { 0.125, 0.0f, 0.25 },
    };

    for (const auto& c : cases)
        EXPECT_EQ(TraceRecorder::lengthFor(c.beatsPerBar, c.traceLength), c.expectedBeats)
            << c.beatsPerBar << " beats per bar, value " << c.traceLength;
}

TEST(TraceRecorder, RecordingStartsOnTheNextWholeBeatWhileTheHostPlays)
{
    const struct
    {
        const char* name;
        Transport armedAt;
        // The start is the next whole beat, but a position less than a tiny tolerance above a beat
        // still counts as on it: 4.0000000001 starts at 4, 4.00001 waits for 5. Without a host
        // position there is no beat to wait for, and the recording starts where it is.
        double expectedStart;
        std::uint32_t expectedFirstPoints; // a start on the arming sample takes its first point there
    } cases[] = {
        { "inside a beat", playingAt(3.4), 4.0, 0 },
        { "on a beat", playingAt(4.0), 4.0, 1 },
        { "a hair above a beat", playingAt(4.0000000001), 4.0, 1 },
        { "a hair below a beat", playingAt(3.999999995), 4.0, 0 },
        { "just past the tolerance", playingAt(4.00001), 5.0, 0 },
        { "no host position", ownPositionAt(3.4), 3.4, 1 },
        { "no host position, flagged playing", { 3.4, false, true }, 3.4, 1 },
    };

    for (const auto& c : cases)
    {
        TraceRecorder recorder;
        recorder.arm(TraceStore::axisSpace, 8.0);
        EXPECT_EQ(recorder.stateWord(), 1u) << c.name;

        recorder.step(c.armedAt, TraceStore::axisSpace, 0.1f, 0.9f);
        // The recorder counts as recording as soon as the start beat is chosen, even if no point
        // is due yet.
        EXPECT_TRUE(recorder.isRecording()) << c.name;
        EXPECT_EQ(recorder.stateWord(), 2u) << c.name;
        ASSERT_EQ(recorder.getStore().count, c.expectedFirstPoints) << c.name;
        if (c.expectedFirstPoints > 0)
        {
            EXPECT_NEAR(recorder.getStore().points[0].time, 0.0, 1.0e-9) << c.name;
            EXPECT_EQ(recorder.getStore().points[0].x, 0.1f) << c.name;
            EXPECT_EQ(recorder.getStore().points[0].y, 0.9f) << c.name;
        }

        // Keeps the flags of the arming sample and moves only the position, to half a beat past
        // the expected start. Point times count from the start, so the new point must read 0.5
        // whichever beat that was.
        Transport later = c.armedAt;
        later.position = c.expectedStart + 0.5;
        recorder.step(later, TraceStore::axisSpace, 0.2f, 0.8f);
        ASSERT_EQ(recorder.getStore().count, c.expectedFirstPoints + 1) << c.name;
        EXPECT_NEAR(lastTime(recorder), 0.5, 1.0e-12) << c.name;
    }
}

TEST(TraceRecorder, StoppedHostKeepsTheRecordingArmedUntilItPlays)
{
    TraceRecorder recorder;
    recorder.arm(TraceStore::axisSpace, 8.0);
    for (int i = 0; i < 1000; ++i)
        recorder.step(stoppedAt(3.4), TraceStore::axisSpace, 0.5f, 0.5f);
    EXPECT_TRUE(recorder.isArmed());
    EXPECT_FALSE(recorder.isRecording());

    // The start beat comes from the first playing sample, 5.5, and not from the stopped position
    // 3.4, so it is 6 and not 4.
    play(recorder, 5.5, 6.0);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.getStore().count, 0u) << "nothing before the start beat";
    play(recorder, 6.0, 6.001);
    ASSERT_GT(recorder.getStore().count, 0u);
    EXPECT_NEAR(recorder.getStore().points[0].time, 0.0, 1.0e-9);
}

TEST(TraceRecorder, PointSpacingFollowsTheLengthWithAMinimum)
{
    const struct
    {
        double lengthBeats;
        double expectedSpacing;
    } cases[] = {
        // Beyond 4095 / 128 beats the points spread evenly over the length; below it they lie 1/128 beat apart.
        { 64.0, 64.0 / 4095.0 }, { 33.0, 33.0 / 4095.0 }, { 8.0, 1.0 / 128.0 },
        { 2.0, 1.0 / 128.0 },    { 0.25, 1.0 / 128.0 },
    };

    for (const auto& c : cases)
    {
        TraceRecorder recorder;
        recorder.arm(TraceStore::fieldSpace, c.lengthBeats);
        // Plays one beat past the length, so the recording has to end by itself without stop().
        play(recorder, 0.0, c.lengthBeats + 1.0, TraceStore::fieldSpace);

        EXPECT_FALSE(recorder.isActive()) << c.lengthBeats;
        EXPECT_TRUE(recorder.takeFinished()) << c.lengthBeats;
        EXPECT_FALSE(recorder.takeFinished()) << "handed off once, " << c.lengthBeats;

        const TraceStore& store = recorder.getStore();
        EXPECT_EQ(store.space, TraceStore::fieldSpace);
        EXPECT_EQ(store.lengthBeats, c.lengthBeats);
        ASSERT_GT(store.count, 1u);
        EXPECT_LE(store.count, TraceStore::capacity);
        EXPECT_EQ(store.points[0].time, 0.0);
        EXPECT_LE(lastTime(recorder), c.lengthBeats);
        EXPECT_GT(lastTime(recorder), c.lengthBeats - c.expectedSpacing - sampleBeats) << c.lengthBeats;
        // Each point is taken on the first sample at or after its due time.
        for (std::uint32_t i = 1; i < store.count; ++i)
        {
            // The due time runs from the previous point, not from a fixed grid. 1/128 beat is
            // 187.5 samples, so each gap has to be 188 samples; a grid would alternate between 187
            // and 188, and the shorter gap would fail the lower bound.
            const double gap = store.points[i].time - store.points[i - 1].time;
            ASSERT_GE(gap, c.expectedSpacing - 1.0e-8) << c.lengthBeats << ", point " << i;
            ASSERT_LE(gap, c.expectedSpacing + sampleBeats + 1.0e-8) << c.lengthBeats << ", point " << i;
        }
    }
}

TEST(TraceRecorder, NeverTakesMoreThanCapacityPoints)
{
    // Positions exactly on the due times, then a hair earlier each time: the tolerance on the due time would let
    // the second take more points than the store holds.
    constexpr double length = 512.0;
    constexpr double spacing = length / 4095.0;
    for (const double gap : { spacing, spacing - 0.9e-8 })
    {
        TraceRecorder recorder;
        recorder.arm(TraceStore::axisSpace, length);
        // Adding the two flags keeps the loop going while either is set. A full store needs 4096
        // steps, and the bound of 5000 ends the loop even if the recording never finishes.
        for (int k = 0; k < 5000 && recorder.isRecording() + recorder.isArmed(); ++k)
            recorder.step(playingAt(k * gap), TraceStore::axisSpace, 0.5f, 0.5f);

        EXPECT_TRUE(recorder.takeFinished()) << gap;
        const TraceStore& store = recorder.getStore();
        EXPECT_EQ(store.count, TraceStore::capacity) << gap;
        for (std::uint32_t i = 1; i < store.count; ++i)
            ASSERT_GT(store.points[i].time, store.points[i - 1].time) << gap << ", point " << i;
        EXPECT_LE(lastTime(recorder), length) << gap;
    }
}

TEST(TraceRecorder, StopFinishesARunningRecordingAtItsLastPoint)
{
    TraceRecorder recorder;
    recorder.arm(TraceStore::axisSpace, 8.0);
    play(recorder, 0.0, 3.0);
    recorder.stop();

    EXPECT_FALSE(recorder.isActive());
    EXPECT_EQ(recorder.stateWord(), 0u);
    EXPECT_TRUE(recorder.takeFinished());
    EXPECT_FALSE(recorder.takeFinished());
    const TraceStore& store = recorder.getStore();
    EXPECT_GT(store.count, 1u);
    // An early stop shortens the trace to its last point instead of keeping the armed 8 beats.
    // That point lies at most one spacing and one sample before beat 3.
    EXPECT_EQ(store.lengthBeats, lastTime(recorder));
    EXPECT_NEAR(store.lengthBeats, 3.0, 1.0 / 128.0 + sampleBeats);
}

// A trace needs two points to be handed off. With fewer, stop() still ends the recording, but
// takeFinished() stays false.
TEST(TraceRecorder, StopWithAtMostOnePointHandsNothingOff)
{
    const struct
    {
        const char* name;
        void (*before)(TraceRecorder&);
    } cases[] = {
        { "armed, never started", [](TraceRecorder& r) { r.step(stoppedAt(1.5), TraceStore::axisSpace, 0.5f, 0.5f); } },
        { "started, before the start beat",
          [](TraceRecorder& r) { r.step(playingAt(3.4), TraceStore::axisSpace, 0.5f, 0.5f); } },
        { "one point", [](TraceRecorder& r) { r.step(playingAt(4.0), TraceStore::axisSpace, 0.5f, 0.5f); } },
    };

    for (const auto& c : cases)
    {
        TraceRecorder recorder;
        recorder.arm(TraceStore::axisSpace, 8.0);
        c.before(recorder);
        ASSERT_LE(recorder.getStore().count, 1u) << c.name;
        recorder.stop();
        EXPECT_FALSE(recorder.isActive()) << c.name;
        EXPECT_FALSE(recorder.takeFinished()) << c.name;

        // A stopped recorder ignores further samples until it is armed again.
        play(recorder, 4.0, 5.0);
        EXPECT_FALSE(recorder.isActive()) << c.name;
        EXPECT_LE(recorder.getStore().count, 1u) << c.name;
    }
}

TEST(TraceRecorder, CancelledRecordingsLeaveNothing)
{
    const struct
    {
        const char* name;
        // The playing starts at 3.9, so the recording runs from beat 4 to beat 12. Playing until
        // 13 therefore leaves a finished trace that nobody has taken yet, and reset() has to drop
        // that as well.
        double playedUntil; // 0: armed only; the recording starts at beat 4
        void (*action)(TraceRecorder&);
        // Only the switch to the plug-in's own position keeps the recording alive; its false
        // playing flag must not cancel it as a stopped host does.
        bool expectedActive;
    } cases[] = {
        { "field switched while armed", 0.0,
          [](TraceRecorder& r) { r.step(stoppedAt(3.0), TraceStore::fieldSpace, 0.5f, 0.5f); }, false },
        { "field switched while recording", 4.5,
          [](TraceRecorder& r) { r.step(playingAt(4.5), TraceStore::fieldSpace, 0.5f, 0.5f); }, false },
        { "host stopped while recording", 4.5,
          [](TraceRecorder& r) { r.step(stoppedAt(4.5), TraceStore::axisSpace, 0.5f, 0.5f); }, false },
        { "reset while recording", 4.5, [](TraceRecorder& r) { r.reset(); }, false },
        { "reset after the end, before the hand-off", 13.0, [](TraceRecorder& r) { r.reset(); }, false },
        { "own position while recording", 4.5,
          [](TraceRecorder& r) { r.step(ownPositionAt(4.5), TraceStore::axisSpace, 0.5f, 0.5f); }, true },
    };

    for (const auto& c : cases)
    {
        TraceRecorder recorder;
        recorder.arm(TraceStore::axisSpace, 8.0);
        if (c.playedUntil > 0.0)
        {
            play(recorder, 3.9, c.playedUntil);
            // Makes sure there was something to discard; otherwise the zero count below would
            // prove nothing.
            ASSERT_GT(recorder.getStore().count, 1u) << c.name;
        }
        c.action(recorder);

        EXPECT_EQ(recorder.isActive(), c.expectedActive) << c.name;
        // Holds for the surviving recording too, because it has not reached its end yet.
        EXPECT_FALSE(recorder.takeFinished()) << c.name;
        if (! c.expectedActive)
        {
            // Unlike stop(), which may leave a single point behind, a cancel empties the store.
            EXPECT_EQ(recorder.getStore().count, 0u) << c.name;
            EXPECT_EQ(recorder.stateWord(), 0u) << c.name;
        }
    }
}
