// The multi-grain engine and its cubic history reader: grain timing, placement, speed and the pool, and the reader's
// interpolation and bounds. The invariants every engine shares are in Invariants.cpp.
#include "Rebuild/GranularOLACubic.h"
#include "Rebuild/CubicHistoryReader.h"

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using vorlen::test::hostileCount;
using vorlen::test::hostileValues;
using vorlen::test::Noise;
using vorlen::test::sameBits;

namespace
{
using vorlen::v5::CubicHistoryReader;
using vorlen::v5::GranularOLACubic;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;

constexpr float largest = std::numeric_limits<float>::max();

bool finite(StereoSample s)
{
    return std::isfinite(s.left) && std::isfinite(s.right);
}

// The grain parameters the engine receives for VAR A to VAR D; a test-side copy of the settings mapping so that
// the cases below can be stated in control terms.
GranularOLACubic::Settings fromControls(double a, double b, double c, double d)
{
    return { 0.006 * std::pow(125.0 / 3.0, b), 2.0 + 6.0 * a, 0.01 * std::pow(200.0, c), c, 2.0 * d - 1.0,
             GranularOLACubic::defaultSeed };
}

struct Rig : vorlen::test::HistoryRig<GranularOLACubic>
{
    using HistoryRig::HistoryRig;

    // History only, without running the grains: a history that is already full when a test starts.
    void fill(Noise& noise, std::size_t frames)
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            const auto s = noise.frame();
            history.write(s.left, s.right);
        }
    }

    // Index of the grain started by the last process call, or -1.
    int startedGrain() const
    {
        const auto& all = engine.getGrains();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].age == 1 && all[i].length > 1)
                return static_cast<int>(i);
        return -1;
    }
};

// ----------------------------------------------------------------------------------------------------------------
// Cubic reader

struct ReaderRig
{
    SourceHistory history;

    // 8 kHz x 0.01 s: an 84-frame ring, small enough to wrap in a few hundred writes.
    explicit ReaderRig(std::size_t frames)
    {
        history.prepare(8000.0, 2, 0.01);
        for (std::size_t n = 0; n < frames; ++n)
            history.write(0.3f, cubic(static_cast<double>(n)));
    }

    // Whole numbers at whole indices, so the stored floats are exact.
    static float cubic(double x) { return static_cast<float>(x * x * x - 30.0 * x * x + 5.0 * x - 7.0); }
    static double cubicExact(double x) { return x * x * x - 30.0 * x * x + 5.0 * x - 7.0; }
};

TEST(CubicHistoryReader, WholeIndicesReturnTheStoredFrame)
{
    ReaderRig rig(300);
    const auto view = rig.history.view();
    ASSERT_GT(view.writeCount, view.capacity);

    // Includes the oldest and the newest frame, where a fractional read would lack neighbours.
    for (std::uint64_t i = view.writeCount - view.capacity; i < view.writeCount; ++i)
    {
        const auto expected = SourceHistory::frameAt(view, i);
        const auto got = CubicHistoryReader::read(view, static_cast<double>(i));
        ASSERT_TRUE(got.found) << i;
        EXPECT_TRUE(sameBits(got.sample, expected.sample)) << i;
    }
}

TEST(CubicHistoryReader, KeepsDcAndFollowsACubicBetweenFrames)
{
    ReaderRig rig(300);
    const auto view = rig.history.view();
    const double base = static_cast<double>(view.writeCount) - 20.0;

    for (const double t : { 1.0e-9, 0.25, 0.5, 0.75, 0.999999 })
    {
        const double x = base + t;
        const auto got = CubicHistoryReader::read(view, x);
        ASSERT_TRUE(got.found) << t;
        EXPECT_NEAR(got.sample.left, 0.3f, 1.0e-6f) << t;

        const double expected = ReaderRig::cubicExact(x);
        EXPECT_NEAR(got.sample.right, expected, std::abs(expected) * 1.0e-6) << t;
    }
}

TEST(CubicHistoryReader, ReadsOnlyFramesTheRingStillHolds)
{
    ReaderRig rig(300);
    const auto view = rig.history.view();
    const double w = static_cast<double>(view.writeCount);
    const double oldest = w - static_cast<double>(view.capacity);

    struct Case
    {
        const char* what;
        double x;
        bool found;
    };
    const Case cases[] = {
        { "NaN", std::numeric_limits<double>::quiet_NaN(), false },
        { "+inf", std::numeric_limits<double>::infinity(), false },
        { "-inf", -std::numeric_limits<double>::infinity(), false },
        { "negative", -0.5, false },
        { "not written yet", w, false },
        { "beyond the newest", w + 0.25, false },
        { "between the two newest", w - 1.5, false },
        { "after the newest", w - 0.5, false },
        { "third newest, fractional", w - 2.5, true },
        { "overwritten, whole", oldest - 1.0, false },
        { "oldest, whole", oldest, true },
        { "next to the oldest", oldest + 0.5, false },
        { "oldest neighbour still held", oldest + 1.5, true },
    };
    for (const auto& c : cases)
    {
        const auto got = CubicHistoryReader::read(view, c.x);
        EXPECT_EQ(got.found, c.found) << c.what;
        if (! got.found)
        {
            EXPECT_TRUE(sameBits(got.sample, StereoSample {})) << c.what;
        }
    }

    // Before the ring wraps the start is the limit: frame 0 has no left neighbour.
    ReaderRig fresh(20);
    EXPECT_FALSE(CubicHistoryReader::read(fresh.history.view(), 0.5).found);
    EXPECT_TRUE(CubicHistoryReader::read(fresh.history.view(), 1.5).found);

    ReaderRig empty(0);
    EXPECT_FALSE(CubicHistoryReader::read(empty.history.view(), 0.0).found);
    EXPECT_FALSE(CubicHistoryReader::read(SourceHistory::View {}, 1.5).found);
}

TEST(CubicHistoryReader, OvershootsTheFramesItPassesThroughAndStaysFiniteOnHostileFrames)
{
    // The midpoint of -M, M, M, -M lies at 1.25 M: the cubic overshoots the live-input range of 16 ...
    SourceHistory history;
    history.prepare(8000.0, 2, 0.01);
    for (const float v : { -16.0f, 16.0f, 16.0f, -16.0f, 0.0f })
        history.write(v, -v);
    const auto got = CubicHistoryReader::read(history.view(), 1.5);
    ASSERT_TRUE(got.found);
    EXPECT_NEAR(got.sample.left, 20.0f, 1.0e-5f);
    EXPECT_NEAR(got.sample.right, -20.0f, 1.0e-5f);

    // ... and frames at the end of the float range still give a finite frame.
    SourceHistory hostile;
    hostile.prepare(8000.0, 2, 0.01);
    for (const float v : { -largest, largest, largest, -largest, 0.0f })
        hostile.write(v, -v);
    const auto guarded = CubicHistoryReader::read(hostile.view(), 1.5);
    EXPECT_TRUE(std::isfinite(guarded.sample.left) && std::isfinite(guarded.sample.right));
}

// ----------------------------------------------------------------------------------------------------------------
// Grain engine

TEST(GranularOLACubic, NarrowSpreadAtFullSpeedIsAPlainDelay)
{
    // VAR C 0 (10 ms, no scatter) and VAR D 1 (speed 1): every grain reads the same frame, so the normalised sum
    // is that frame within float rounding, 10 ms plus one frame behind the input.
    struct Controls
    {
        double a, b;
    };
    const Controls extremes[] = { { 0.0, 0.0 }, { 1.0, 0.0 }, { 0.0, 1.0 }, { 1.0, 1.0 } };

    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        for (const auto& controls : extremes)
        {
            const auto settings = fromControls(controls.a, controls.b, 0.0, 1.0);
            Rig rig(rate, settings);
            const auto delay = static_cast<std::size_t>(std::lround(0.01 * rate) + 1);
            const auto grainLength = static_cast<std::size_t>(std::lround(settings.sizeSeconds * rate));
            // Grains that started before 10 ms of history existed are clamped nearer; let them end and the fade settle.
            const std::size_t warmUp = 2 * grainLength + delay + static_cast<std::size_t>(0.01 * rate);

            Noise noise;
            std::vector<StereoSample> input;
            std::size_t mismatches = 0;
            for (std::size_t n = 0; n < warmUp + grainLength + 1000; ++n)
            {
                input.push_back(noise.frame());
                const auto out = rig.step(input.back());
                const auto& expected = input[n - delay];
                if (n >= warmUp
                    && (std::abs(out.left - expected.left) > 1.0e-6f || std::abs(out.right - expected.right) > 1.0e-6f))
                    ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u) << rate << " Hz, A " << controls.a << ", B " << controls.b;
            EXPECT_EQ(rig.engine.getFade(), 1.0);
            EXPECT_EQ(rig.engine.getMisses(), 0u);
        }
    }
}

TEST(GranularOLACubic, TheDelayIsFractionalWhenTenMillisecondsIsNotAWholeFrameCount)
{
    // 22.05 kHz: 220.5 frames of spread, so the grains sit 221.5 frames back, read between frames.
    constexpr double rate = 22050.0;
    constexpr double hz = 500.0;
    Rig rig(rate, fromControls(0.5, 0.5, 0.0, 1.0));
    const auto tone = [](double n) { return vorlen::test::sineAt(n, hz, rate); };

    double worst = 0.0;
    for (int n = 0; n < 30000; ++n)
    {
        const auto x = static_cast<float>(tone(n));
        const auto out = rig.step({ x, x });
        if (n >= 20000)
            worst = std::max(worst, std::abs(out.left - tone(n - 221.5)));
    }
    EXPECT_LT(worst, 1.0e-4);
}

TEST(GranularOLACubic, GrainsStartAtTheIntervalOfSizeAndDensity)
{
    constexpr double nanD = std::numeric_limits<double>::quiet_NaN();
    constexpr double infD = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* what;
        double rate, sizeSeconds, density, speed;
        int interval;
        std::uint32_t length;
        double step;
    };
    const Case cases[] = {
        { "A 0, B 0", 48000.0, fromControls(0, 0, 0, 1).sizeSeconds, fromControls(0, 0, 0, 1).density, 1.0, 144, 288,
          1.0 },
        { "A 1, B 0", 48000.0, fromControls(1, 0, 0, 1).sizeSeconds, fromControls(1, 0, 0, 1).density, 1.0, 36, 288,
          1.0 },
        { "A 0, B 1", 48000.0, fromControls(0, 1, 0, 1).sizeSeconds, fromControls(0, 1, 0, 1).density, 1.0, 6000, 12000,
          1.0 },
        { "A 1, B 1", 48000.0, fromControls(1, 1, 0, 1).sizeSeconds, fromControls(1, 1, 0, 1).density, 1.0, 1500, 12000,
          1.0 },
        { "44.1 kHz shortest", 44100.0, 0.006, 2.0, 1.0, 132, 265, 1.0 },
        { "44.1 kHz longest, half-way interval", 44100.0, 0.25, 2.0, 1.0, 5513, 11025, 1.0 },
        { "backwards", 48000.0, 0.01, 5.0, -1.0, 96, 480, -1.0 },
        { "NaN everywhere", 48000.0, nanD, nanD, nanD, 960, 3840, 1.0 },
        { "infinities", 48000.0, infD, -infD, -infD, 960, 3840, 1.0 },
        { "above the ranges", 48000.0, 1.0e9, 100.0, 7.0, 1500, 12000, 1.0 },
        { "below the ranges", 48000.0, -1.0, -5.0, -7.0, 144, 288, -1.0 },
    };

    for (const auto& c : cases)
    {
        Rig rig(c.rate, { c.sizeSeconds, c.density, 0.5, 1.0, c.speed, 7u });
        Noise noise;
        rig.fill(noise, static_cast<std::size_t>(2.5 * c.rate)); // longer than the widest spread

        std::vector<int> starts;
        std::uint32_t mostSounding = 0;
        for (int n = 0; static_cast<int>(starts.size()) < 8; ++n)
        {
            rig.step(noise.frame());
            mostSounding = std::max(mostSounding, rig.engine.activeGrainCount());
            if (const int g = rig.startedGrain(); g >= 0)
            {
                starts.push_back(n);
                EXPECT_EQ(rig.engine.getGrains()[static_cast<std::size_t>(g)].length, c.length) << c.what;
                EXPECT_EQ(rig.engine.getGrains()[static_cast<std::size_t>(g)].step, c.step) << c.what;
            }
        }

        EXPECT_EQ(starts.front(), 0) << c.what;
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], c.interval) << c.what << ", start " << i;
        // Counted after each sample, when a grain that has just played its last frame no longer sounds.
        const auto interval = static_cast<std::uint32_t>(c.interval);
        const auto overlap = (c.length - 1 + interval - 1) / interval;
        EXPECT_EQ(mostSounding, overlap) << c.what;
        EXPECT_EQ(rig.engine.getDropped(), 0u) << c.what;
    }
}

TEST(GranularOLACubic, EmptyHistoryPassesTheInputUntilAGrainFits)
{
    // 6 ms grains (288 frames) tried every 36 samples, spread far beyond the history: a grain first fits when the
    // history holds it plus its travel plus the reader's margins.
    struct Case
    {
        double speed;
        int firstStart; // first try, a multiple of 36, at which the history is long enough
        double start;   // the earliest start, where the wide spread is clamped
    };
    const Case cases[] = {
        { 1.0, 324, 290.0 },  // needs 292 frames
        { 0.0, 324, 290.0 },  // a frozen grain needs no more room than a forward one
        { -1.0, 612, 577.0 }, // needs 579: the grain's 287-frame travel backwards as well
    };

    for (const auto& c : cases)
    {
        Rig rig(48000.0, { 0.006, 8.0, 2.0, 1.0, c.speed, 99u });
        Noise noise;
        int firstStart = -1;
        for (int n = 0; n < 1000 && firstStart < 0; ++n)
        {
            const auto in = noise.frame();
            const auto out = rig.step(in);
            if (const int g = rig.startedGrain(); g >= 0)
            {
                firstStart = n;
                EXPECT_EQ(rig.engine.getGrains()[static_cast<std::size_t>(g)].start, c.start) << c.speed;
            }
            else
            {
                ASSERT_TRUE(sameBits(out, in)) << c.speed << " at " << n;
                ASSERT_EQ(rig.engine.getFade(), 0.0) << c.speed << " at " << n;
            }
        }
        EXPECT_EQ(firstStart, c.firstStart) << c.speed;
    }
}

TEST(GranularOLACubic, GrainsNeverReadOutsideTheHistory)
{
    // A 0.6 s ring that wraps many times (room for one 0.25 s grain read backwards), the widest scatter, and
    // extra starts from note triggers.
    for (const double speed : { -1.0, -0.37, 0.0, 0.61, 1.0 })
    {
        Rig rig(48000.0, { 0.25, 8.0, 2.0, 1.0, speed, 5u }, 0.6);
        Noise noise;
        std::uint32_t mostSounding = 0;
        bool allFinite = true;
        for (int n = 0; n < 3 * 48000; ++n)
        {
            if (n % 4001 == 0)
                rig.engine.requestRestart();
            allFinite = allFinite && finite(rig.step(noise.frame()));
            mostSounding = std::max(mostSounding, rig.engine.activeGrainCount());
        }
        EXPECT_EQ(rig.engine.getMisses(), 0u) << speed;
        EXPECT_GE(mostSounding, 8u) << speed;
        EXPECT_TRUE(allFinite) << speed;
    }
}

TEST(GranularOLACubic, AStartWithAllSlotsBusyIsDroppedAndTheCountdownRestarts)
{
    Rig rig(48000.0, { 0.25, 2.0, 0.5, 1.0, 0.5, 3u });
    Noise noise;
    rig.fill(noise, 48000);

    // A note trigger on every sample asks for a grain on every sample.
    for (int n = 0; n < 16; ++n)
    {
        rig.engine.requestRestart();
        rig.step(noise.frame());
        EXPECT_GE(rig.startedGrain(), 0) << n;
    }
    EXPECT_EQ(rig.engine.activeGrainCount(), 16u);
    EXPECT_EQ(rig.engine.getDropped(), 0u);

    for (std::uint32_t n = 1; n <= 3; ++n)
    {
        rig.engine.requestRestart();
        rig.step(noise.frame());
        EXPECT_EQ(rig.startedGrain(), -1);
        EXPECT_EQ(rig.engine.getDropped(), n);
        EXPECT_EQ(rig.engine.getCountdown(), 6000 - 1);
    }
    EXPECT_EQ(rig.engine.activeGrainCount(), 16u);
    // The first slot's grain has played 19 of its 12000 samples.
    EXPECT_DOUBLE_EQ(rig.engine.cycleProgress(), 19.0 / 12000.0);

    rig.engine.reset();
    EXPECT_EQ(rig.engine.activeGrainCount(), 0u);
    EXPECT_EQ(rig.engine.cycleProgress(), 0.0);
    EXPECT_EQ(rig.engine.getDropped(), 0u);
}

TEST(GranularOLACubic, UntilTheFirstGrainTheOutputIsTheInputClamped)
{
    // Hostile input before the history holds a grain: the engine passes it on as it takes every live input.
    Rig rig(48000.0, { 0.01, 8.0, 0.01, 1.0, 0.37, 11u });
    const auto live = [](float x) { return std::isfinite(x) ? std::clamp(x, -16.0f, 16.0f) : 0.0f; };
    std::uint64_t n = 0;
    for (; n < 400; ++n)
    {
        const StereoSample in { hostileValues[n % hostileCount], hostileValues[(n / 7) % hostileCount] };
        const auto out = rig.step(in);
        if (rig.engine.activeGrainCount() != 0)
            break;
        ASSERT_TRUE(sameBits(out, { live(in.left), live(in.right) })) << "sample " << n;
    }
    EXPECT_GT(n, 0u);
}

TEST(GranularOLACubic, NonFiniteFramesInTheHistoryGiveFiniteOutput)
{
    // Frames the engine core would never store: hostile values written straight into the history.
    Rig raw(48000.0, { 0.01, 8.0, 0.01, 1.0, 0.37, 11u });
    for (std::uint64_t n = 0; n < 20000; ++n)
    {
        const float x = hostileValues[n % hostileCount];
        raw.history.write(x, -x);
        ASSERT_TRUE(finite(raw.engine.process(raw.history.view(), { x, -x }))) << "sample " << n;
    }
    EXPECT_GT(raw.engine.activeGrainCount(), 0u);
}

} // namespace
