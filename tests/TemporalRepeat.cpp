#include "Rebuild/TemporalRepeat.h"
#include "Rebuild/DigitalDegrade.h"
#include "V5/Dsp/SourceHistory.h"

#include <gtest/gtest.h>

#include "SameBits.h"

#include "AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

using vorlen::v5::DigitalDegrade;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;
using vorlen::v5::TemporalRepeat;

using vorlen::test::sameBits;

namespace
{
// A different, reproducible value in -1..1 for every sample index and channel.
float signalAt(std::uint64_t n, int channel)
{
    std::uint32_t h = static_cast<std::uint32_t>(n * 2654435761u) ^ (channel == 0 ? 0x9e3779b9u : 0x7f4a7c15u);
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return static_cast<float>(h >> 8) / 8388608.0f - 1.0f;
}

StereoSample inputAt(std::uint64_t n)
{
    return { signalAt(n, 0), signalAt(n, 1) };
}

// The input history and a repeat engine as the engine core drives them: the current input is written to the
// history before the engine reads it.
struct RepeatRig
{
    SourceHistory history;
    TemporalRepeat repeat;

    RepeatRig(double rate, TemporalRepeat::Settings settings, double historySeconds = 8.05)
    {
        history.prepare(rate, 2, historySeconds);
        repeat.prepare(rate);
        repeat.configure(settings);
    }

    StereoSample step(StereoSample input)
    {
        history.write(std::isfinite(input.left) ? input.left : 0.0f, std::isfinite(input.right) ? input.right : 0.0f);
        return repeat.process(history.view(), input);
    }

    void reset()
    {
        history.reset();
        repeat.reset();
    }
};

// Slot 9: the clocked repeat feeding its degrader, configured as the engine core does for VAR A..D.
struct ClockedRig
{
    RepeatRig repeatStage;
    DigitalDegrade degrade;

    ClockedRig(double rate, double varA, double varB, double varC, double varD, std::uint32_t seed)
        : repeatStage(rate, { std::clamp(0.02 * std::pow(50.0, varB), 0.005, 2.0), 0.65,
                              static_cast<std::int32_t>(std::lround(15.0 * varA + 1.0)) })
    {
        degrade.prepare(rate);
        degrade.configure(
            { static_cast<std::int32_t>(std::lround(22.0 * varC + 2.0)), std::pow(64.0, -varD), 0.0, 0.0, seed });
    }

    StereoSample step(StereoSample input) { return degrade.process(repeatStage.step(input)); }

    void reset()
    {
        repeatStage.reset();
        degrade.reset();
    }
};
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
            const auto in = inputAt(n);
            ASSERT_TRUE(sameBits(rig.step(in), in)) << c.rate << " sample " << n;
            ASSERT_FALSE(rig.repeat.isActive());
            ASSERT_EQ(rig.repeat.cycleProgress(), 0.0);
        }
        const auto in = inputAt(c.framesNeeded - 1);
        const auto out = rig.step(in);
        EXPECT_TRUE(rig.repeat.isActive()) << c.rate;
        EXPECT_EQ(rig.repeat.getSegmentStart(), 0u);
        EXPECT_FALSE(sameBits(out, in)) << "the first seam starts fading at once";
    }
}

TEST(TemporalRepeat, OneRepeatIsTheInputDelayedBySegmentPlusSeamPlusOne)
{
    struct Case
    {
        double rate;
        double period;
        double seam;
        std::uint64_t delay; // d + m + 1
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
        RepeatRig rig(c.rate, { c.period, c.seam, 1 });
        // The first seam (m = delay - d - 1 samples) fades from the dry input; after it the output is exact.
        const std::uint64_t settled = 2 * c.delay;
        const std::uint64_t total = settled + 6 * c.delay;
        for (std::uint64_t n = 0; n < total; ++n)
        {
            const auto out = rig.step(inputAt(n));
            if (n >= settled)
            {
                ASSERT_TRUE(sameBits(out, inputAt(n - c.delay))) << c.rate << " sample " << n;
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
            const auto in = inputAt(n);
            const auto out = rig.step(in);
            if (n < activation)
                continue;

            ASSERT_TRUE(rig.repeat.isActive());
            const std::uint64_t t = n - activation;
            const std::uint64_t play = t / c.d;
            const std::uint64_t p = t % c.d;
            const std::uint64_t start = (play / c.playsPerSegment) * group;
            const auto segmentFrame = inputAt(start + p);
            EXPECT_DOUBLE_EQ(rig.repeat.cycleProgress(), static_cast<double>((p + 1) % c.d) / c.d);

            if (p >= c.m)
            {
                ASSERT_TRUE(sameBits(out, segmentFrame)) << c.settings.repeats << " sample " << n;
                continue;
            }
            // Inside a seam: the first fades from the dry input, later ones from the frame that would have
            // followed the previous play.
            const std::uint64_t previousStart = play == 0 ? 0 : ((play - 1) / c.playsPerSegment) * group;
            const auto outgoing = play == 0 ? in : inputAt(previousStart + c.d + p);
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
        const auto in = inputAt(n);
        ASSERT_TRUE(sameBits(rig.step(in), in)) << n;
    }
    EXPECT_FALSE(rig.repeat.isActive());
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
            (void) rig.step(inputAt(n));
        rig.repeat.requestRestart();
        for (; n < c.takenAt; ++n)
        {
            (void) rig.step(inputAt(n));
            ASSERT_EQ(rig.repeat.getSegmentStart(), 0u) << n;
        }
        for (; n < c.takenAt + d; ++n)
        {
            const auto out = rig.step(inputAt(n));
            ASSERT_EQ(rig.repeat.getSegmentStart(), c.takenAt + 1 - (d + m + 2));
            ASSERT_EQ(rig.repeat.getRepeatCount(), 0u);
            if (n >= c.takenAt + m)
            {
                ASSERT_TRUE(sameBits(out, inputAt(n - (d + m + 1)))) << n;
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
        (void) rig.step(inputAt(n));
    rig.repeat.configure({ 0.1, 1.0, 2 });

    // Until then the 40-sample segment replays, beyond its two repeats; its seams stay a quarter of it.
    // The first seam with 842 frames of history comes at sample 51 + 20 x 40.
    constexpr std::uint64_t freshAt = activation + 20 * d;
    for (; n < freshAt; ++n)
    {
        const auto out = rig.step(inputAt(n));
        ASSERT_EQ(rig.repeat.getSegmentLength(), d);
        ASSERT_EQ(rig.repeat.getSegmentStart(), 0u);
        if ((n - activation) % d >= m)
        {
            ASSERT_TRUE(sameBits(out, inputAt((n - activation) % d))) << n;
        }
    }

    constexpr std::uint64_t freshStart = freshAt + 1 - (800 + 40 + 2);
    for (; n < freshAt + 800; ++n)
    {
        const auto out = rig.step(inputAt(n));
        ASSERT_EQ(rig.repeat.getSegmentLength(), 800u);
        ASSERT_EQ(rig.repeat.getSegmentStart(), freshStart);
        if (n >= freshAt + 40) // the new seam
        {
            ASSERT_TRUE(sameBits(out, inputAt(freshStart + n - freshAt))) << n;
        }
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
        EXPECT_EQ(got.period, c.expected.period);
        EXPECT_EQ(got.seam, c.expected.seam);
        EXPECT_EQ(got.repeats, c.expected.repeats);
    }
}

TEST(TemporalRepeat, ResetReplaysExactlyLikeAFreshInstance)
{
    struct Case
    {
        double rate;
        TemporalRepeat::Settings settings;
    };
    const Case cases[] = {
        { 48000.0, { 0.01, 0.5, 3 } },
        { 44100.0, { 0.0173, 1.0, 16 } },
    };
    for (const auto& c : cases)
    {
        RepeatRig used(c.rate, c.settings);
        for (std::uint64_t n = 0; n < 5000; ++n)
        {
            if (n == 2000)
                used.repeat.requestRestart();
            (void) used.step(inputAt(n + 77));
        }
        used.repeat.requestRestart();
        used.reset();

        RepeatRig fresh(c.rate, c.settings);
        for (std::uint64_t n = 0; n < 6000; ++n)
            ASSERT_TRUE(sameBits(used.step(inputAt(n)), fresh.step(inputAt(n)))) << n;
    }
}

TEST(ClockedRepeat, FullResolutionAndFullClockLeaveTheRepeatUntouched)
{
    // VAR C 1 gives 24 bits and VAR D 0 a clock ratio of 1: the degrader passes the repeat through.
    ClockedRig clocked(48000.0, 0.2, 0.3, 1.0, 0.0, 99);
    RepeatRig plain(48000.0, { 0.02 * std::pow(50.0, 0.3), 0.65, 4 });
    for (std::uint64_t n = 0; n < 20000; ++n)
        ASSERT_TRUE(sameBits(clocked.step(inputAt(n)), plain.step(inputAt(n)))) << n;
}

TEST(ClockedRepeat, ResetReplaysExactlyLikeAFreshPair)
{
    ClockedRig used(48000.0, 0.4, 0.1, 0.2, 0.7, 5);
    for (std::uint64_t n = 0; n < 7000; ++n)
        (void) used.step(inputAt(n + 3));
    used.reset();

    ClockedRig fresh(48000.0, 0.4, 0.1, 0.2, 0.7, 5);
    for (std::uint64_t n = 0; n < 7000; ++n)
        ASSERT_TRUE(sameBits(used.step(inputAt(n)), fresh.step(inputAt(n)))) << n;
}

TEST(TemporalRepeat, HostileInputGivesBoundedOutputAndSilenceGivesSilence)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float denormal = std::numeric_limits<float>::denorm_min();
    const float hostile[] = { nan, inf, -inf, 1.0e30f, -1.0e30f, denormal, -denormal, 17.0f, -0.5f, 16.0f };

    for (const bool clocked : { false, true })
    {
        ClockedRig rig(48000.0, 0.6, 0.0, clocked ? 0.3 : 1.0, clocked ? 0.5 : 0.0, 1);
        for (std::uint64_t n = 0; n < 20000; ++n)
        {
            const StereoSample in { hostile[n % std::size(hostile)], hostile[(n * 7 + 3) % std::size(hostile)] };
            const auto out = clocked ? rig.step(in) : rig.repeatStage.step(in);
            ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right)) << n;
            ASSERT_LE(std::fabs(out.left), 16.0f);
            ASSERT_LE(std::fabs(out.right), 16.0f);
        }

        ClockedRig silent(48000.0, 0.6, 0.0, 0.3, 0.5, 1);
        for (std::uint64_t n = 0; n < 20000; ++n)
        {
            const auto out = clocked ? silent.step({}) : silent.repeatStage.step({});
            ASSERT_TRUE(out.left == 0.0f && out.right == 0.0f) << n;
        }
    }
}

TEST(TemporalRepeat, ProcessConfigureAndResetNeverAllocate)
{
    ClockedRig rig(48000.0, 0.3, 0.2, 0.4, 0.6, 11);
    long allocations = 0;
    {
        vorlen::test::AllocationCounter counter;
        for (std::uint64_t n = 0; n < 30000; ++n)
        {
            if (n % 16 == 0)
            {
                rig.repeatStage.repeat.configure({ 0.01 + 1.0e-6 * static_cast<double>(n), 0.65, 3 });
                rig.degrade.configure({ 9, 0.3, 0.0, 0.0, 11 });
            }
            if (n == 12000)
                rig.repeatStage.repeat.requestRestart();
            if (n == 20000)
                rig.reset();
            (void) rig.step(inputAt(n));
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
}
