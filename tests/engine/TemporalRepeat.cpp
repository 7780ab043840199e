// The temporal repeat's segments, seams, restarts and clamps, and slot 9's pair of it and a degrader. The invariants
// every engine shares are in Invariants.cpp.
#include "Rebuild/TemporalRepeat.h"

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;
using vorlen::v5::TemporalRepeat;

using vorlen::test::ClockedPair;
using vorlen::test::hostileCount;
using vorlen::test::hostileValues;
using vorlen::test::noiseFrameAt;
using vorlen::test::sameBits;

namespace
{
using RepeatRig = vorlen::test::HistoryRig<TemporalRepeat>;
using ClockedRig = vorlen::test::HistoryRig<ClockedPair>;
} // namespace

TEST(TemporalRepeat, PassesTheInputUntilTheHistoryHoldsASegmentAndItsSeam)
{
    struct Case
    {
        double rate;
        TemporalRepeat::Settings settings;
        std::uint64_t framesNeeded; // d + m + 2
    };
    const Case cases[] = {
        { 48000.0, { 0.125, 0.5, 4 }, 6127 }, // d 6000, m 125
        { 8000.0, { 0.001, 1.0, 2 }, 52 },    // period clamped to 5 ms: d 40, m 10 (a quarter of d)
        { 44100.0, { 0.02, 0.65, 1 }, 1030 }, // d 882, m 146
        { 48000.0, { 2.0, 0.0, 16 }, 96012 }, // d 96000, m 10
    };
    for (const auto& c : cases)
    {
        RepeatRig rig(c.rate, c.settings);
        for (std::uint64_t n = 0; n + 1 < c.framesNeeded; ++n)
        {
            const auto in = noiseFrameAt(n);
            ASSERT_TRUE(sameBits(rig.step(in), in)) << c.rate << " sample " << n;
            ASSERT_FALSE(rig.engine.isActive());
            ASSERT_EQ(rig.engine.cycleProgress(), 0.0);
        }
        const auto in = noiseFrameAt(c.framesNeeded - 1);
        const auto out = rig.step(in);
        EXPECT_TRUE(rig.engine.isActive()) << c.rate;
        EXPECT_EQ(rig.engine.getSegmentStart(), 0u);
        EXPECT_FALSE(sameBits(out, in)) << "the first seam starts fading at once";
    }
}

TEST(TemporalRepeat, OneRepeatIsTheInputDelayedBySegmentPlusSeamPlusOne)
{
    struct Case
    {
        double rate;
        double periodSeconds;
        double seam;
        std::uint64_t delaySamples; // d + m + 1
    };
    const Case cases[] = {
        { 48000.0, 0.125, 0.5, 6126 },
        { 8000.0, 0.0001, 1.0, 51 }, // the period clamps to 5 ms, not the 0.1 ms asked for
        { 44100.0, 0.02, 0.65, 1029 },
        { 96000.0, 0.0101, 0.3, 1128 }, // d 970, m 157
        { 384000.0, 0.005, 0.0, 1998 }, // d 1920, m 77 (the 0.2 ms seam floor)
    };
    for (const auto& c : cases)
    {
        RepeatRig rig(c.rate, { c.periodSeconds, c.seam, 1 });
        // The first seam (m = delay - d - 1 samples) fades from the dry input; after it the output is exact.
        const std::uint64_t settled = 2 * c.delaySamples;
        const std::uint64_t total = settled + 6 * c.delaySamples;
        for (std::uint64_t n = 0; n < total; ++n)
        {
            const auto out = rig.step(noiseFrameAt(n));
            if (n >= settled)
            {
                ASSERT_TRUE(sameBits(out, noiseFrameAt(n - c.delaySamples))) << c.rate << " sample " << n;
            }
        }
    }
}

TEST(TemporalRepeat, PlaysEachSegmentItsRepeatsThenTakesTheNewestStretch)
{
    struct Case
    {
        double rate;
        double historySeconds;
        TemporalRepeat::Settings settings;
        std::uint32_t d;
        std::uint32_t m;
        std::uint32_t playsPerSegment;
    };
    const Case cases[] = {
        { 48000.0, 8.05, { 0.01, 0.5, 1 }, 480, 120, 1 },
        { 48000.0, 8.05, { 0.01, 0.5, 2 }, 480, 120, 2 },
        { 48000.0, 8.05, { 0.01, 0.5, 3 }, 480, 120, 3 },
        { 48000.0, 8.05, { 0.01, 0.0, 16 }, 480, 10, 16 },
        { 8000.0, 8.05, { 0.013, 1.0, 5 }, 104, 26, 5 },
        // 2 s segments in a 64,404-frame history: a fourth play would reach past the oldest frame, so the
        // segment is replaced after three plays although sixteen were asked for.
        { 8000.0, 8.05, { 2.0, 0.5, 16 }, 16000, 21, 3 },
    };
    for (const auto& c : cases)
    {
        RepeatRig rig(c.rate, c.settings, c.historySeconds);
        const std::uint64_t activation = c.d + c.m + 1; // index of the sample that activates
        const std::uint64_t group = static_cast<std::uint64_t>(c.playsPerSegment) * c.d;
        const std::uint64_t total = activation + 3 * group + c.d;

        for (std::uint64_t n = 0; n < total; ++n)
        {
            const auto in = noiseFrameAt(n);
            const auto out = rig.step(in);
            if (n < activation)
                continue;

            ASSERT_TRUE(rig.engine.isActive());
            const std::uint64_t t = n - activation;
            const std::uint64_t play = t / c.d;
            const std::uint64_t p = t % c.d;
            const std::uint64_t start = (play / c.playsPerSegment) * group;
            const auto segmentFrame = noiseFrameAt(start + p);
            EXPECT_DOUBLE_EQ(rig.engine.cycleProgress(), static_cast<double>((p + 1) % c.d) / c.d);

            if (p >= c.m)
            {
                ASSERT_TRUE(sameBits(out, segmentFrame)) << c.settings.repeats << " sample " << n;
                continue;
            }
            // Inside a seam: the first fades from the dry input, later ones from the frame that would have
            // followed the previous play.
            const std::uint64_t previousStart = play == 0 ? 0 : ((play - 1) / c.playsPerSegment) * group;
            const auto outgoing = play == 0 ? in : noiseFrameAt(previousStart + c.d + p);
            const double u = 0.5 - 0.5 * std::cos(static_cast<double>(p + 1) / c.m * std::numbers::pi);
            ASSERT_NEAR(out.left, outgoing.left * (1.0 - u) + segmentFrame.left * u, 1.0e-6) << n;
            ASSERT_NEAR(out.right, outgoing.right * (1.0 - u) + segmentFrame.right * u, 1.0e-6) << n;
        }
    }
}

TEST(TemporalRepeat, NeverActivatesWhenTheHistoryCannotHoldASegment)
{
    // One second of history at 8 kHz holds 8,004 frames; a 2 s segment needs 16,023.
    RepeatRig rig(8000.0, { 2.0, 0.5, 4 }, 1.0);
    for (std::uint64_t n = 0; n < 40000; ++n)
    {
        const auto in = noiseFrameAt(n);
        ASSERT_TRUE(sameBits(rig.step(in), in)) << n;
    }
    EXPECT_FALSE(rig.engine.isActive());
}

TEST(TemporalRepeat, RestartTakesAFreshSegmentOnceNoSeamRuns)
{
    // d 480, m 120: the seam after activation covers the first 120 samples of the first play.
    constexpr std::uint64_t d = 480;
    constexpr std::uint64_t m = 120;
    constexpr std::uint64_t activation = d + m + 1;

    struct Case
    {
        std::uint64_t requestAt; // sample index before which the restart is requested
        std::uint64_t takenAt;   // sample index at which the fresh segment starts
    };
    const Case cases[] = {
        { activation + 200, activation + 200 },     // mid play: at once
        { activation + 10, activation + m },        // during the first seam: waits for it to end
        { activation + d + 5, activation + d + m }, // during a repeat seam: likewise
    };
    for (const auto& c : cases)
    {
        RepeatRig rig(48000.0, { 0.01, 0.5, 16 });
        std::uint64_t n = 0;
        for (; n < c.requestAt; ++n)
            (void) rig.step(noiseFrameAt(n));
        rig.engine.requestRestart();
        for (; n < c.takenAt; ++n)
        {
            (void) rig.step(noiseFrameAt(n));
            ASSERT_EQ(rig.engine.getSegmentStart(), 0u) << n;
        }
        for (; n < c.takenAt + d; ++n)
        {
            const auto out = rig.step(noiseFrameAt(n));
            ASSERT_EQ(rig.engine.getSegmentStart(), c.takenAt + 1 - (d + m + 2));
            ASSERT_EQ(rig.engine.getRepeatCount(), 0u);
            if (n >= c.takenAt + m)
            {
                ASSERT_TRUE(sameBits(out, noiseFrameAt(n - (d + m + 1)))) << n;
            }
        }
    }
}

TEST(TemporalRepeat, ANewPeriodWaitsForASeamWithEnoughHistory)
{
    // 8 kHz, 5 ms, seam 1: d 40, m 10. Then 100 ms: d 800, m 40, so a fresh segment needs 842 frames.
    constexpr std::uint64_t d = 40;
    constexpr std::uint64_t m = 10;
    constexpr std::uint64_t activation = d + m + 1;
    RepeatRig rig(8000.0, { 0.005, 1.0, 2 });
    std::uint64_t n = 0;
    for (; n < activation + 20; ++n)
        (void) rig.step(noiseFrameAt(n));
    rig.engine.configure({ 0.1, 1.0, 2 });

    // Until then the 40-sample segment replays, beyond its two repeats; its seams stay a quarter of it.
    // The first seam with 842 frames of history comes at sample 51 + 20 x 40.
    constexpr std::uint64_t freshAt = activation + 20 * d;
    for (; n < freshAt; ++n)
    {
        const auto out = rig.step(noiseFrameAt(n));
        ASSERT_EQ(rig.engine.getSegmentLength(), d);
        ASSERT_EQ(rig.engine.getSegmentStart(), 0u);
        if ((n - activation) % d >= m)
        {
            ASSERT_TRUE(sameBits(out, noiseFrameAt((n - activation) % d))) << n;
        }
    }

    constexpr std::uint64_t freshStart = freshAt + 1 - (800 + 40 + 2);
    for (; n < freshAt + 800; ++n)
    {
        const auto out = rig.step(noiseFrameAt(n));
        ASSERT_EQ(rig.engine.getSegmentLength(), 800u);
        ASSERT_EQ(rig.engine.getSegmentStart(), freshStart);
        if (n >= freshAt + 40) // the new seam
        {
            ASSERT_TRUE(sameBits(out, noiseFrameAt(freshStart + n - freshAt))) << n;
        }
    }
}

// The engine core hands the repeat whole runs of frames, the history already holding them: they must give the frames
// of one call per sample, through activation, the first seam from the input, repeat seams, restarts, a new period,
// replays that would fall out of a short history, the ring's wrap and hostile input.
TEST(TemporalRepeat, RunsGiveTheFramesOfOneCallPerSample)
{
    struct Case
    {
        double rate;
        int channels;
        double historySeconds;
        TemporalRepeat::Settings settings;
        TemporalRepeat::Settings later; // configured a third of the way through
    };
    const Case cases[] = {
        { 48000.0, 2, vorlen::v5::Engine::historySeconds, { 0.01, 0.5, 3 }, { 0.05, 1.0, 2 } },
        { 8000.0, 1, 1.0, { 0.4, 1.0, 16 }, { 0.3, 0.2, 4 } },
        { 44100.0, 2, 0.25, { 0.005, 0.0, 1 }, { 0.1, 0.7, 2 } },
    };
    constexpr std::uint64_t samples = 60000;
    constexpr std::uint32_t lengths[] { 1, 17, 128, 256, 6, 93 };
    for (const auto& c : cases)
    {
        RepeatRig single(c.rate, c.settings, c.historySeconds, c.channels);
        RepeatRig runs(c.rate, c.settings, c.historySeconds, c.channels);
        std::vector<float> left(samples);
        std::vector<float> right(samples);
        std::vector<StereoSample> in(samples);
        for (std::uint64_t n = 0; n < samples; ++n)
        {
            in[n] = noiseFrameAt(n);
            if (n % 3001 == 7)
                in[n].left = hostileValues[n % hostileCount];
            if (c.channels == 1)
                in[n].right = in[n].left;
            left[n] = in[n].left;
            right[n] = in[n].right;
        }
        std::vector<StereoSample> expected(samples);
        std::vector<StereoSample> got(samples);
        bool reconfigured = false;
        for (std::uint64_t n = 0, k = 0; n < samples; ++k)
        {
            if (k % 11 == 5)
            {
                single.engine.requestRestart();
                runs.engine.requestRestart();
            }
            if (! reconfigured && n >= samples / 3)
            {
                single.engine.configure(c.later);
                runs.engine.configure(c.later);
                reconfigured = true;
            }
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(lengths[k % 6], samples - n));
            for (std::uint32_t i = 0; i < count; ++i)
                expected[n + i] = single.step(in[n + i]);
            SourceHistory::View first = runs.history.view();
            ++first.writeCount;
            runs.history.writeClamped(left.data() + n, right.data() + n, count);
            runs.engine.processRun(first, in.data() + n, got.data() + n, count);
            n += count;
        }
        EXPECT_EQ(vorlen::test::firstDifference(expected, got), vorlen::test::noDifference)
            << c.rate << " Hz, " << c.channels << " channels";
    }
}

// The seam's goal is kept from one configuration to the next; a prepare at another rate must work it out afresh.
TEST(TemporalRepeat, ASecondPrepareAtAnotherRateTakesThatRatesGoals)
{
    // At 8 kHz: d 400, x 21, m 21, so the segment starts once 423 frames are held; with 384 kHz's seam of 998 samples
    // kept, m would be 100.
    RepeatRig rig(384000.0, { 0.05, 0.5, 2 });
    for (std::uint64_t n = 0; n < 30000; ++n)
        (void) rig.step(noiseFrameAt(n));
    rig.history.prepare(8000.0, 2, vorlen::v5::Engine::historySeconds);
    rig.engine.prepare(8000.0);
    for (std::uint64_t n = 0; n < 423; ++n)
    {
        (void) rig.step(noiseFrameAt(n));
        ASSERT_EQ(rig.engine.isActive(), n == 422) << n;
    }
}

TEST(TemporalRepeat, ConfigureClampsEveryField)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        TemporalRepeat::Settings given;
        TemporalRepeat::Settings expected;
    };
    const Case cases[] = {
        { { 0.001, -1.0, 0 }, { 0.005, 0.0, 1 } }, { { 5.0, 2.0, 17 }, { 2.0, 1.0, 16 } },
        { { nan, nan, -3 }, { 0.125, 0.5, 1 } },   { { inf, -inf, 16 }, { 0.125, 0.5, 16 } },
        { { 0.3, 0.25, 7 }, { 0.3, 0.25, 7 } },
    };
    for (const auto& c : cases)
    {
        TemporalRepeat repeat;
        repeat.configure(c.given);
        const auto got = repeat.getSettings();
        EXPECT_EQ(got.periodSeconds, c.expected.periodSeconds);
        EXPECT_EQ(got.seam, c.expected.seam);
        EXPECT_EQ(got.repeats, c.expected.repeats);
    }
}

TEST(ClockedRepeat, FullResolutionAndFullClockLeaveTheRepeatUntouched)
{
    // VAR C 1 gives 24 bits and VAR D 0 a clock ratio of 1: the degrader passes the repeat through.
    ClockedRig clocked(48000.0, ClockedPair::fromControls(0.2, 0.3, 1.0, 0.0, 99));
    RepeatRig plain(48000.0, { 0.02 * std::pow(50.0, 0.3), 0.65, 4 });
    for (std::uint64_t n = 0; n < 20000; ++n)
        ASSERT_TRUE(sameBits(clocked.step(noiseFrameAt(n)), plain.step(noiseFrameAt(n)))) << n;
}
