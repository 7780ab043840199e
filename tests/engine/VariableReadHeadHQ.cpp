// The read head and its sinc history reader: the head's delay, speed, jumps and clamps, and the reader's
// interpolation and bounds. The invariants every engine shares are in Invariants.cpp.
#include "Rebuild/VariableReadHeadHQ.h"
#include "Rebuild/SincHistoryReader.h"
#include "V5/Dsp/SourceHistory.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

using vorlen::v5::SincHistoryReader;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;
using vorlen::v5::VariableReadHeadHQ;

using vorlen::test::Noise;
using vorlen::test::sameBits;
using vorlen::test::sineAt;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr float floatNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float floatInfinity = std::numeric_limits<float>::infinity();

struct Rig : vorlen::test::HistoryRig<VariableReadHeadHQ>
{
    double rate;

    Rig(double sampleRate, VariableReadHeadHQ::Settings settings) : HistoryRig(sampleRate, settings), rate(sampleRate)
    {
    }

    std::uint32_t crossfadeSamples() const
    {
        return static_cast<std::uint32_t>(std::max(std::lround(engine.getSettings().widthSeconds * rate), 2L));
    }

    // Frames after which the head first sounds (before that the output is the input).
    std::uint64_t warmUp() const
    {
        return static_cast<std::uint64_t>(std::ceil(engine.getSettings().delaySeconds * rate)) + 2 * crossfadeSamples()
               + 29;
    }

    // The earliest position the head may take with w frames written.
    double earliest() const
    {
        const auto w = history.getWriteCount();
        const auto c = history.getCapacity();
        return 2.0 * crossfadeSamples() + (w > c ? static_cast<double>(w - c) : 0.0) + 27.0;
    }
};

// A raw history holding `held` frames of which `written` were written, laid out as the history keeps it: a
// power-of-two ring per channel whose first frames repeat after its end.
struct RawHistory
{
    std::size_t storage;
    std::vector<float> left;
    std::vector<float> right;
    std::uint64_t capacity;
    std::uint64_t writeCount;

    RawHistory(std::size_t held, std::uint64_t written)
        : storage(std::bit_ceil(std::max<std::size_t>(held, 1))),
          left(storage + SourceHistory::mirrorFrames),
          right(storage + SourceHistory::mirrorFrames),
          capacity(held),
          writeCount(written)
    {
    }

    SourceHistory::View view() const { return { left.data(), right.data(), capacity, writeCount, 2, storage - 1 }; }

    // Frame index n lives at n & (storage - 1).
    void set(std::uint64_t n, StereoSample frame)
    {
        const auto place = static_cast<std::size_t>(n & (storage - 1));
        for (const std::size_t i : { place, place + storage })
            if (i == place || place < SourceHistory::mirrorFrames)
            {
                left[i] = frame.left;
                right[i] = frame.right;
            }
    }

    StereoSample get(std::uint64_t n) const
    {
        const auto place = static_cast<std::size_t>(n & (storage - 1));
        return { left[place], right[place] };
    }

    void fill(StereoSample frame)
    {
        std::fill(left.begin(), left.end(), frame.left);
        std::fill(right.begin(), right.end(), frame.right);
    }
};

std::vector<float> sincTable()
{
    std::vector<float> table(SincHistoryReader::tableSize);
    SincHistoryReader::fillTable(table.data());
    return table;
}

} // namespace

TEST(SincHistoryReader, ConstantHistoryStaysConstantAtEveryFractionalPosition)
{
    const auto table = sincTable();
    const SincHistoryReader reader(table.data());
    for (const float level : { 1.0f, -0.37f, 15.9f, 1.0e-3f, -16.0f })
    {
        RawHistory history(4096, 4096);
        history.fill({ level, -level });
        // Fractions on and between the table's phases, and next to both ends of the frame.
        for (const double t : { 1.0e-9, 1.0 / 1024.0, 0.3, 0.5, 513.25 / 1024.0, 1023.5 / 1024.0, 1.0 - 1.0e-9 })
        {
            const auto frame = reader.read(history.view(), 2000.0 + t);
            ASSERT_TRUE(frame.found);
            // A row sums to 1 up to float rounding of its coefficients and of the float dot product.
            const float tolerance = 1.0e-6f * std::max(std::abs(level), 1.0f);
            EXPECT_NEAR(frame.sample.left, level, tolerance) << "level " << level << " t " << t;
            EXPECT_NEAR(frame.sample.right, -level, tolerance) << "level " << level << " t " << t;
        }
    }
}

TEST(SincHistoryReader, TenKilohertzSineAtFortyEightKilohertzIsWithinMinusSixtyDecibels)
{
    const auto table = sincTable();
    const SincHistoryReader reader(table.data());
    constexpr double frequency = 10000.0;
    constexpr double rate = 48000.0;
    const auto sine = [&](double n) { return sineAt(n, frequency, rate); };

    RawHistory history(8192, 8192);
    for (std::uint64_t n = 0; n < 8192; ++n)
        history.set(n, { static_cast<float>(sine(static_cast<double>(n))),
                         static_cast<float>(-sine(static_cast<double>(n))) });

    double error = 0.0;
    double signal = 0.0;
    for (int j = 0; j < 20000; ++j)
    {
        // Irregular fractional positions spread over the readable range.
        const double x = 100.0 + std::fmod(j * 0.3819660112501051 * 7919.0, 7900.0);
        const auto frame = reader.read(history.view(), x);
        ASSERT_TRUE(frame.found);
        const double expected = sine(x);
        error += (frame.sample.left - expected) * (frame.sample.left - expected)
                 + (frame.sample.right + expected) * (frame.sample.right + expected);
        signal += 2.0 * expected * expected;
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -60.0);
}

TEST(SincHistoryReader, ReadsOnlyWrittenFramesThatAreStillHeld)
{
    const auto table = sincTable();
    struct Case
    {
        std::string name;
        bool withTable;
        std::size_t capacity;
        std::uint64_t written;
        double x;
        bool found;
    };
    // Capacity 100 with 150 frames written holds frames 50..149.
    const std::vector<Case> cases {
        { "no table", false, 200, 200, 100.5, false },
        { "no history storage", true, 0, 200, 100.5, false },
        { "not a number", true, 200, 200, notANumber, false },
        { "infinite", true, 200, 200, infinity, false },
        { "negative", true, 200, 200, -0.5, false },
        { "not written yet", true, 200, 200, 200.0, false },
        { "first tap before frame 0", true, 256, 200, 22.5, false },
        { "earliest fractional read", true, 256, 200, 23.5, true },
        { "last tap not written", true, 200, 200, 176.5, false },
        { "latest fractional read", true, 200, 200, 175.5, true },
        { "whole index of the newest frame", true, 200, 200, 199.0, true },
        { "whole index of frame 0", true, 200, 200, 0.0, true },
        { "first tap overwritten", true, 100, 150, 72.5, false },
        { "earliest read after the ring wrapped", true, 100, 150, 73.5, true },
        { "whole index overwritten", true, 100, 150, 49.0, false },
        { "whole index still held", true, 100, 150, 50.0, true },
    };
    for (const auto& c : cases)
    {
        RawHistory history(c.capacity, c.written);
        for (std::uint64_t n = c.written > c.capacity ? c.written - c.capacity : 0; n < c.written; ++n)
            history.set(n, { 0.25f, -0.25f });
        auto view = history.view();
        if (c.capacity == 0)
            view.left = view.right = nullptr;

        const SincHistoryReader reader(c.withTable ? table.data() : nullptr);
        const auto frame = reader.read(view, c.x);
        EXPECT_EQ(frame.found, c.found) << c.name;
        if (c.found)
        {
            EXPECT_NEAR(frame.sample.left, 0.25f, 1.0e-7f) << c.name;
            EXPECT_NEAR(frame.sample.right, -0.25f, 1.0e-7f) << c.name;
        }
        else
        {
            EXPECT_TRUE(sameBits(frame.sample, {})) << c.name;
        }
    }
}

TEST(SincHistoryReader, WrappedRingReadsLikeAnUnwrappedOne)
{
    const auto table = sincTable();
    const SincHistoryReader reader(table.data());
    constexpr std::uint64_t written = 4096;
    RawHistory whole(written, written);
    RawHistory ring(200, written); // holds frames 3896..4095, stored from index 96 on
    Noise noise;
    for (std::uint64_t n = 0; n < written; ++n)
    {
        whole.set(n, { noise.next(), noise.next() });
        if (n + 200 >= written)
            ring.set(n, whole.get(n));
    }
    std::size_t differing = 0;
    for (double x = 3896.0 + 23.0; x < 4096.0 - 25.0; x += 0.37)
    {
        const auto a = reader.read(whole.view(), x);
        const auto b = reader.read(ring.view(), x);
        ASSERT_TRUE(a.found && b.found) << x;
        differing += ! sameBits(a.sample, b.sample);
    }
    EXPECT_EQ(differing, 0u);
}

TEST(SincHistoryReader, NonFiniteOrHugeHistoryGivesFiniteFrames)
{
    const auto table = sincTable();
    const SincHistoryReader reader(table.data());
    for (const float bad : { floatNaN, floatInfinity, -floatInfinity, 3.0e38f, 1.0e-40f })
    {
        RawHistory history(256, 256);
        history.fill({ bad, -bad });
        for (const double x : { 100.5, 100.25, 130.999 })
        {
            const auto frame = reader.read(history.view(), x);
            ASSERT_TRUE(frame.found);
            EXPECT_TRUE(std::isfinite(frame.sample.left) && std::isfinite(frame.sample.right)) << bad << " at " << x;
        }
    }
}

TEST(VariableReadHeadHQ, OutputsTheInputUntilWarmThenDelaysByLagPlusOneAtSpeedOne)
{
    struct Case
    {
        double rate;
        double delaySeconds;
        double widthSeconds;
    };
    const std::vector<Case> cases {
        { 48000.0, 0.12, 0.01 }, { 48000.0, 0.025, 0.002 }, { 44100.0, 0.1, 0.04 },
        { 8000.0, 2.0, 0.02 },   { 96000.0, 0.5, 0.005 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, delay " << c.delaySeconds << " s, width " << c.widthSeconds
                                        << " s");
        Rig rig(c.rate, { c.delaySeconds, 1.0, c.widthSeconds });
        const double lag = c.delaySeconds * c.rate;
        ASSERT_EQ(lag, std::round(lag)) << "the case needs a whole number of frames";
        const auto delayFrames = static_cast<std::uint64_t>(lag) + 1;
        const std::uint64_t warm = rig.warmUp();
        const std::uint64_t m = rig.crossfadeSamples();

        // Past the point where the ring wraps, so that the wrapped case is covered too.
        const std::uint64_t total = rig.history.getCapacity() + 2000;
        std::vector<StereoSample> input(static_cast<std::size_t>(total));
        Noise noise;
        for (auto& frame : input)
            frame = { noise.next(), noise.next() };

        std::uint64_t mismatches = 0;
        for (std::uint64_t n = 0; n < total; ++n)
        {
            const auto out = rig.step(input[n]);
            const std::uint64_t written = n + 1;
            if (written < warm)
                mismatches += ! sameBits(out, input[n]);
            else if (written == warm)
                EXPECT_FALSE(sameBits(out, input[n])) << "the head sounds once lag + 2m + 29 frames are written";
            else if (written >= warm + m - 1) // the last crossfade sample is the head alone
                mismatches += ! sameBits(out, input[n - delayFrames]);
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(rig.engine.getMisses(), 0u);
    }
}

TEST(VariableReadHeadHQ, FractionalLagIsInterpolated)
{
    // 0.025 s at 44.1 kHz is 1102.5 frames: the head reads half-way between frames.
    constexpr double rate = 44100.0;
    constexpr double frequency = 997.0;
    Rig rig(rate, { 0.025, 1.0, 0.01 });
    const double delayFrames = 0.025 * rate + 1.0;
    const auto sine = [&](double n) { return sineAt(n, frequency, rate); };

    double worst = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        const auto s = static_cast<float>(sine(n));
        const auto out = rig.step({ s, -s });
        if (static_cast<std::uint64_t>(n) + 1 >= rig.warmUp() + rig.crossfadeSamples())
        {
            worst = std::max(worst, std::abs(out.left - sine(n - delayFrames)));
            worst = std::max(worst, std::abs(out.right + sine(n - delayFrames)));
        }
    }
    EXPECT_LT(worst, 1.0e-4);
}

TEST(VariableReadHeadHQ, SpeedMovesTheHeadAndItJumpsBackWhenItLeavesTheHistory)
{
    // At 8 kHz the history holds 64404 frames; the 25 ms delay is 200 frames, the 2 ms crossfade 16.
    constexpr double rate = 8000.0;
    constexpr double lag = 200.0;
    constexpr float frameStep = 0x1p-14f;
    // A ramp input: a whole-frame read names the frame it read.
    const auto ramp = [&](std::uint64_t n) { return static_cast<float>(n % 65536) * frameStep; };

    struct Case
    {
        double speed;
        std::uint64_t samples;
    };
    for (const Case c : { Case { 1.0, 70000 }, Case { 0.0, 70000 }, Case { -1.0, 30000 }, Case { 0.8, 340000 } })
    {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed);
        Rig rig(rate, { 0.025, c.speed, 0.002 });
        const std::uint64_t capacity = rig.history.getCapacity();
        const std::uint32_t m = rig.crossfadeSamples();

        std::vector<std::uint64_t> jumpsAt; // write counts at which the head jumped after its first placement
        bool placed = false;
        double last = 0.0; // where the head read the previous sample
        std::uint32_t sinceJump = 0;
        StereoSample held {};
        StereoSample previousOut {};
        bool outputsHeld = true;
        bool outputsBackwards = true;
        for (std::uint64_t n = 0; n < c.samples; ++n)
        {
            const auto out = rig.step({ ramp(n), -ramp(n) });
            if (! rig.engine.isActive())
                continue;
            const double readAt = rig.engine.getPosition() - c.speed;
            const auto w = rig.history.getWriteCount();
            // Accumulated fractional steps are compared with a tolerance; a jump moves the head by frames.
            if (placed && std::abs(readAt - (last + c.speed)) > 1.0e-6)
            {
                // Only once the crossfade is over, only because the head would have left the readable frames,
                // and straight back to the set delay.
                jumpsAt.push_back(w);
                EXPECT_GE(sinceJump + 1, m);
                EXPECT_LT(last + c.speed, rig.earliest());
                EXPECT_EQ(readAt, static_cast<double>(w) - 2.0 - lag);
                sinceJump = 0;
            }
            else if (placed)
            {
                ++sinceJump;
                if (sinceJump >= m && c.speed == 0.0)
                {
                    if (sinceJump == m)
                        held = out;
                    outputsHeld = outputsHeld && sameBits(out, held);
                }
                if (sinceJump > m && c.speed == -1.0)
                    outputsBackwards = outputsBackwards && out.left == previousOut.left - frameStep;
            }
            placed = true;
            last = readAt;
            previousOut = out;
        }
        EXPECT_EQ(rig.engine.getMisses(), 0u);
        if (c.speed == 1.0)
            EXPECT_TRUE(jumpsAt.empty());
        else
            ASSERT_FALSE(jumpsAt.empty());
        if (c.speed == 0.0)
        {
            // The held point stays until the ring starts overwriting the frames behind it.
            EXPECT_TRUE(outputsHeld);
            EXPECT_EQ(jumpsAt.front(), capacity + 1);
        }
        if (c.speed == -1.0)
        {
            EXPECT_TRUE(outputsBackwards);
        }
        if (c.speed == 0.8)
        {
            // The lag grows by 0.2 frames per sample: from 200 to a whole history takes about five histories.
            EXPECT_GT(jumpsAt.front(), 4 * capacity);
            EXPECT_LT(jumpsAt.front(), 5 * capacity);
        }
    }
}

TEST(VariableReadHeadHQ, NewDelayOrRestartJumpsAtTheNextMomentNoCrossfadeRuns)
{
    Rig rig(8000.0, { 0.025, 1.0, 0.002 }); // 200 frames, crossfade 16
    Noise noise;
    std::vector<StereoSample> input;
    const auto run = [&](int samples)
    {
        StereoSample out {};
        for (int i = 0; i < samples; ++i)
        {
            input.push_back({ noise.next(), noise.next() });
            out = rig.step(input.back());
        }
        return out;
    };
    // Samples between the newest input and the frame the head read last, at speed 1.
    const auto delayNow = [&] { return static_cast<double>(rig.history.getWriteCount()) - rig.engine.getPosition(); };
    const auto delayed = [&](std::size_t frames) { return input[input.size() - 1 - frames]; };

    run(1000);
    EXPECT_EQ(delayNow(), 201.0);

    // The same delay again changes nothing.
    rig.engine.configure({ 0.025, 1.0, 0.002 });
    run(1);
    EXPECT_EQ(delayNow(), 201.0);

    // A new delay jumps at once; another new delay during the crossfade waits for its end.
    rig.engine.configure({ 0.05, 1.0, 0.002 });
    run(1);
    EXPECT_EQ(delayNow(), 401.0);
    run(4);
    rig.engine.configure({ 0.0375, 1.0, 0.002 });
    run(11); // up to the crossfade's 16th sample
    EXPECT_EQ(delayNow(), 401.0);
    run(1);
    EXPECT_EQ(delayNow(), 301.0);
    const auto settled = run(15);
    EXPECT_TRUE(sameBits(settled, delayed(301)));

    // A restart request at speed 0 moves the held head back to the set delay, fading from the held point.
    rig.engine.configure({ 0.0375, 0.0, 0.002 });
    run(2000);
    const auto held = run(1);
    rig.engine.requestRestart();
    const auto first = run(1);
    const auto target = delayed(301);
    const double u = 0.5 - 0.5 * std::cos(std::numbers::pi / 16.0);
    EXPECT_NEAR(first.left, held.left * (1.0 - u) + target.left * u, 1.0e-6);
    EXPECT_NEAR(first.right, held.right * (1.0 - u) + target.right * u, 1.0e-6);
    const auto faded = run(15);
    EXPECT_TRUE(sameBits(faded, target));
    EXPECT_EQ(rig.engine.getMisses(), 0u);
}

TEST(VariableReadHeadHQ, ConfigureClampsAndReplacesNonFiniteValues)
{
    struct Case
    {
        VariableReadHeadHQ::Settings given;
        VariableReadHeadHQ::Settings expected;
    };
    const std::vector<Case> cases {
        { { notANumber, notANumber, notANumber }, { 0.12, 0.8, 0.01 } },
        { { infinity, -infinity, infinity }, { 0.12, 0.8, 0.01 } },
        { { 10.0, 5.0, 1.0 }, { 2.0, 1.0, 0.04 } },
        { { 0.0, -5.0, 0.0 }, { 0.025, -1.0, 0.002 } },
        { { 0.3, -0.25, 0.02 }, { 0.3, -0.25, 0.02 } },
    };
    for (const auto& c : cases)
    {
        VariableReadHeadHQ head;
        head.configure(c.given);
        const auto got = head.getSettings();
        EXPECT_EQ(got.delaySeconds, c.expected.delaySeconds);
        EXPECT_EQ(got.speed, c.expected.speed);
        EXPECT_EQ(got.widthSeconds, c.expected.widthSeconds);
    }
}

TEST(VariableReadHeadHQ, APrepareAgainReusesItsTable)
{
    // The interpolation table is created by the first prepare; later ones, at any rate, fill it again in place.
    Rig rig(48000.0, { 0.025, -1.0, 0.002 });
    long allocations = 0;
    {
        vorlen::test::AllocationCounter counter;
        rig.engine.prepare();
        rig.engine.prepare(44100.0);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
}
