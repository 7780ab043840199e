/*
 * Tests that drive a level meter and an envelope follower with known samples and compare what they
 * report with worked-out numbers. A meter test calls prepare, then beginBlock, accumulate and
 * publish for each block, and reads the outcome through readLatest; the follower needs only
 * prepare, update and summary. Small helpers build four-lane samples, compare two results bit by
 * bit and make noise with awkward values in it. Several tests run two instances side by side, one
 * on plain input and one on non-finite samples or whole runs, and require identical results. The
 * table tests build a fresh object for each row, so state that builds up cannot leak between rows.
 */
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Metering/LevelMeter.h"

#include <gtest/gtest.h>

#include "SameBits.h"
#include "Signals.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using vorlen::test::Noise;
using vorlen::test::sameBits;
using vorlen::v5::EnvelopeFollower;
using vorlen::v5::LevelMeter;
using vorlen::v5::MeterReading;

namespace
{
// Ordered comparisons with NaN are false, so a peak search could pass over it unnoticed, while a
// sum of squares would stay NaN from then on. That is why peaks and RMS both need checking with
// it.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

using Lanes = std::array<float, MeterReading::laneCount>;

// Sends the same four-lane sample through the one-sample accumulate the given number of times. It
// neither begins nor publishes a block, so the caller must do both around it.
void feed(LevelMeter& meter, const Lanes& lanes, int samples = 1)
{
    for (int i = 0; i < samples; ++i)
        meter.accumulate(lanes[0], lanes[1], lanes[2], lanes[3]);
}

// The other lanes stay at zero, so whatever shows up in a reading comes from the chosen lane. The
// index is not checked and must be below laneCount.
Lanes onLane(std::size_t lane, float value)
{
    Lanes lanes {};
    lanes[lane] = value;
    return lanes;
}

// Every field, floats by their bits.
::testing::AssertionResult sameReading(const MeterReading& a, const MeterReading& b)
{
    // Bitwise comparison is stricter than ==: 0.0 and -0.0 count as different, and a NaN matches a
    // NaN with the same bits. Equal readings therefore mean the same arithmetic result, not just a
    // close one.
    for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
        if (! sameBits(a.rms[k], b.rms[k]) || ! sameBits(a.blockPeak[k], b.blockPeak[k])
            || ! sameBits(a.heldPeak[k], b.heldPeak[k]))
            return ::testing::AssertionFailure() << "lane " << k << " differs";
    if (a.sampleCount != b.sampleCount || a.publishCount != b.publishCount || a.clipFlags != b.clipFlags
        || a.channels != b.channels || a.window != b.window || a.windowFill != b.windowFill
        || ! sameBits(a.sampleRate, b.sampleRate))
        return ::testing::AssertionFailure() << "counts or format differ";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameSummary(const EnvelopeFollower::Summary& a, const EnvelopeFollower::Summary& b)
{
    if (sameBits(a.level, b.level) && sameBits(a.transient, b.transient) && a.ready == b.ready)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "level " << a.level << " / " << b.level << ", transient " << a.transient
                                         << " / " << b.transient;
}

// Noise with now and then a non-finite sample or one beyond full scale, so that every branch runs.
std::vector<float> hostileNoise(std::uint32_t seed, std::size_t samples)
{
    // The seed changes only the noise values. The special samples sit at fixed indices, so runs
    // made with different seeds have them at the same places.
    Noise noise(seed);
    std::vector<float> run(samples);
    for (std::size_t i = 0; i < samples; ++i)
    {
        run[i] = noise.next();
        // The order of the tests decides when an index fits more than one pattern: NaN wins over
        // infinity, and infinity over the scaled sample. The first special samples are index 3
        // (scaled), 7 (minus infinity) and 13 (NaN).
        if (i % 97 == 13)
            run[i] = notANumber;
        else if (i % 211 == 7)
            run[i] = -infinity;
        else if (i % 157 == 3)
            run[i] *= 1.5f;
    }
    return run;
}
} // namespace

TEST(LevelMeter, ConstructedMeterReadsTheEmptyReading)
{
    LevelMeter meter;
    const MeterReading& r = meter.readLatest();
    EXPECT_TRUE(sameReading(r, MeterReading {}));
    EXPECT_EQ(r.channels, 2);
    EXPECT_EQ(r.window, 2400);
    EXPECT_EQ(r.sampleRate, 48000.0);
}

// The window is a twentieth of the rate, 44100 / 20 = 2205 samples, held between 1 and 19200. So 5
// Hz gives 1 rather than 0, and 1.0e7 Hz gives 19200 while the rate itself is kept. A NaN, zero or
// negative rate falls back to 48000, and a channel count of 0 or 6 falls back to 2.
TEST(LevelMeter, PrepareSetsTheFormatAndPublishesOnce)
{
    const struct
    {
        double rate;
        int channels;
        double expectedRate;
        std::int32_t expectedWindow;
        std::int32_t expectedChannels;
    } cases[] = {
        { 48000.0, 2, 48000.0, 2400, 2 },      { 44100.0, 2, 44100.0, 2205, 2 },  { 384000.0, 1, 384000.0, 19200, 1 },
        { 8000.0, 2, 8000.0, 400, 2 },         { 1.0e7, 2, 1.0e7, 19200, 2 },     { 5.0, 2, 5.0, 1, 2 },
        { std::nan(""), 2, 48000.0, 2400, 2 }, { -44100.0, 2, 48000.0, 2400, 2 }, { 0.0, 2, 48000.0, 2400, 2 },
        { 48000.0, 0, 48000.0, 2400, 2 },      { 48000.0, 6, 48000.0, 2400, 2 },
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.prepare(c.rate, c.channels);
        const MeterReading& r = meter.readLatest();
        EXPECT_EQ(r.sampleRate, c.expectedRate) << c.rate;
        EXPECT_EQ(r.window, c.expectedWindow) << c.rate;
        EXPECT_EQ(r.channels, c.expectedChannels) << c.channels;
        // Preparing publishes by itself, so a reader sees the new format before the first block
        // arrives, with no samples behind the RMS yet.
        EXPECT_EQ(r.publishCount, 1u) << c.rate;
        EXPECT_EQ(r.windowFill, 0) << c.rate;
    }
}

// Lane k owns bit k, so lane 3 gives 0x8. Full scale is inclusive and goes by magnitude: -1.0 sets
// the flag and 0.999 does not. An infinity sets none, because it is counted as zero before the
// check.
TEST(LevelMeter, ClipFlagsFollowTheLaneThatReachedFullScale)
{
    const struct
    {
        std::size_t lane;
        float value;
        std::uint32_t expectedFlags;
    } cases[] = {
        { 3, -1.0f, 0x8 },   { 3, 0.999f, 0x0 },     { 0, 1.0f, 0x1 },     { 1, -2.5f, 0x2 },
        { 2, 1.0001f, 0x4 }, { 2, notANumber, 0x0 }, { 1, infinity, 0x0 }, { 0, -infinity, 0x0 },
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.prepare(48000.0, 2);
        meter.beginBlock();
        feed(meter, onLane(c.lane, c.value));
        meter.publish();
        EXPECT_EQ(meter.readLatest().clipFlags, c.expectedFlags) << "lane " << c.lane << " value " << c.value;
    }
}

TEST(LevelMeter, NonFiniteSamplesCountAsZero)
{
    // One meter sees NaN and infinities where the other sees zeros; both readings must agree in every bit,
    // before and after the first window completes.
    LevelMeter hostile;
    LevelMeter clean;
    hostile.prepare(8000.0, 2);
    clean.prepare(8000.0, 2);
    const Lanes bad { notANumber, infinity, -infinity, notANumber };
    const Lanes good { 0.5f, -0.25f, 0.75f, 0.125f };

    // Six blocks of 150 samples make 900, so the 400-sample windows complete inside blocks 2 and
    // 5. The blocks before that read the RMS of a partly filled window.
    for (int block = 0; block < 6; ++block)
    {
        hostile.beginBlock();
        clean.beginBlock();
        for (int i = 0; i < 150; ++i)
        {
            // True for i = 1, 4, 7 and so on, a third of the samples. The zeros on the other meter
            // still count as samples, so a meter that skipped bad samples would differ in
            // sampleCount and window position.
            const bool odd = i % 3 == 1;
            feed(hostile, odd ? bad : good);
            feed(clean, odd ? Lanes {} : good);
        }
        hostile.publish();
        clean.publish();
        const MeterReading& r = hostile.readLatest();
        EXPECT_TRUE(sameReading(r, clean.readLatest())) << "block " << block;
        // Checked separately because matching bits alone would also accept two readings that had
        // gone wrong in the same way.
        for (const float v : r.rms)
            EXPECT_TRUE(std::isfinite(v)) << "block " << block;
    }
}

TEST(LevelMeter, ClipResetClearsOnlyTheRequestedLanesAtTheNextBlockStart)
{
    // Each request is a mask of the lanes to clear, so 0x3 clears lanes 0 and 1 and leaves 0xC of
    // the full 0xF.
    const struct
    {
        std::uint32_t request;
        std::uint32_t expectedFlags;
    } cases[] = {
        { 0x3, 0xC }, { 0xC, 0x3 },  { 0x3 | 0xC, 0x0 },
        { 0x0, 0xF }, { 0xF0, 0xF }, // bits beyond the four lanes mean nothing
    };

    for (const auto& c : cases)
    {
        LevelMeter meter;
        meter.prepare(48000.0, 2);
        meter.beginBlock();
        feed(meter, { 1.0f, -1.0f, 1.5f, -1.5f });
        meter.publish();
        // Stops the test if the flags were not all set, since the checks below would then prove
        // nothing about clearing.
        ASSERT_EQ(meter.readLatest().clipFlags, 0xFu);

        // The request only waits here. Publishing without a new block must still show the old
        // flags, which pins the clearing to beginBlock.
        meter.requestClipReset(c.request);
        meter.publish();
        EXPECT_EQ(meter.readLatest().clipFlags, 0xFu) << "cleared before the block start, request " << c.request;

        meter.beginBlock();
        meter.publish();
        const MeterReading& r = meter.readLatest();
        EXPECT_EQ(r.clipFlags, c.expectedFlags) << "request " << c.request;
        EXPECT_EQ(r.heldPeak[2], 1.5f) << "a clip reset keeps the held peaks";

        // The request is taken once: flags set again afterwards stay.
        feed(meter, { 1.0f, 1.0f, 1.0f, 1.0f });
        // If the first request were still pending, this block start would apply it again, and
        // request 0x3 would leave 0xC instead of 0xF.
        meter.beginBlock();
        meter.publish();
        EXPECT_EQ(meter.readLatest().clipFlags, 0xFu) << "request " << c.request;
    }
}

TEST(LevelMeter, BlockPeaksCoverOneBlockAndHeldPeaksOnlyFallAtPrepare)
{
    LevelMeter meter;
    meter.prepare(48000.0, 2);

    // Peaks are magnitudes, so -0.9 reads as 0.9. In the second block lane 1 raises its held peak
    // from 0.4 to 0.6, while lane 0 holds 0.8 over a block peak of 0.3. The silent third block
    // drops the block peaks to zero and leaves the held ones.
    const struct
    {
        Lanes samples;
        Lanes expectedBlock;
        Lanes expectedHeld;
    } blocks[] = {
        { { 0.8f, -0.4f, 0.2f, -0.9f }, { 0.8f, 0.4f, 0.2f, 0.9f }, { 0.8f, 0.4f, 0.2f, 0.9f } },
        { { 0.3f, -0.6f, 0.1f, 0.0f }, { 0.3f, 0.6f, 0.1f, 0.0f }, { 0.8f, 0.6f, 0.2f, 0.9f } },
        { { 0.0f, 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f, 0.0f }, { 0.8f, 0.6f, 0.2f, 0.9f } },
    };

    for (std::size_t b = 0; b < std::size(blocks); ++b)
    {
        meter.beginBlock();
        feed(meter, blocks[b].samples, 64);
        meter.publish();
        const MeterReading& r = meter.readLatest();
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
        {
            EXPECT_EQ(r.blockPeak[k], blocks[b].expectedBlock[k]) << "block " << b << " lane " << k;
            EXPECT_EQ(r.heldPeak[k], blocks[b].expectedHeld[k]) << "block " << b << " lane " << k;
        }
    }

    // A second prepare on a used meter starts over: held peaks and the sample count return to
    // zero, and publishCount goes back to 1 instead of carrying on from the four publications so
    // far.
    meter.prepare(48000.0, 2);
    const MeterReading& r = meter.readLatest();
    for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
        EXPECT_EQ(r.heldPeak[k], 0.0f) << "lane " << k;
    EXPECT_EQ(r.sampleCount, 0u);
    EXPECT_EQ(r.publishCount, 1u);
}

TEST(LevelMeter, RmsUsesTheSamplesSoFarUntilAWindowCompletesThenTheLastWindow)
{
    // At 8000 Hz the window is 400 samples. Each lane gets its own level so that a mixed-up lane shows.
    LevelMeter meter;
    meter.prepare(8000.0, 2);
    const Lanes loud { 0.5f, -0.25f, 0.8f, 0.1f };
    const Lanes quiet { 0.1f, 0.05f, -0.2f, 0.4f };

    // Lane 0 traced: after step 1 the RMS is sqrt((100 * 0.25 + 100 * 0.01) / 200), about 0.361.
    // Step 2 completes the window with 300 loud and 100 quiet samples, about 0.436. Step 3 leaves
    // that value standing although sampleCount moves on to 650, and step 4 brings it to 0.1.
    const struct
    {
        // A reference to one of the two arrays above, which must outlive the table.
        const Lanes& samples;
        int count;
        std::int32_t expectedFill;
        std::uint64_t expectedSamples;
        // The expected RMS of lane k from the loud and quiet sample counts behind it.
        int loudBehind;
        int quietBehind;
    } steps[] = {
        { loud, 100, 100, 100, 100, 0 },                                       // part of a window: the samples so far
        { quiet, 100, 200, 200, 100, 100 }, { loud, 200, 400, 400, 300, 100 }, // the first window completes
        { quiet, 250, 400, 650, 300, 100 }, // the last complete window, not the running one
        { quiet, 150, 400, 800, 0, 400 },   // the second window
    };

    for (std::size_t s = 0; s < std::size(steps); ++s)
    {
        const auto& step = steps[s];
        meter.beginBlock();
        feed(meter, step.samples, step.count);
        meter.publish();
        const MeterReading& r = meter.readLatest();
        // The fill counts the samples behind the published RMS, not the position in the running
        // window, so it stays at 400 once the first window is complete.
        EXPECT_EQ(r.windowFill, step.expectedFill) << "step " << s;
        EXPECT_EQ(r.sampleCount, step.expectedSamples) << "step " << s;
        // The offset of 2 is the publication made by prepare plus the one made in this step, as s
        // starts at 0.
        EXPECT_EQ(r.publishCount, s + 2) << "step " << s;
        const double behind = step.loudBehind + step.quietBehind;
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
        {
            const double l = loud[k];
            const double q = quiet[k];
            const double expected = std::sqrt((step.loudBehind * l * l + step.quietBehind * q * q) / behind);
            EXPECT_NEAR(r.rms[k], expected, 1.0e-6) << "step " << s << " lane " << k;
        }
    }
}

// Lane 0 is copied to lane 1 and lane 2 to lane 3, so the 0.9 and 0.1 fed on the right must not
// appear anywhere. The clip bit is copied too: -1.0 on lane 2 gives 0xC.
TEST(LevelMeter, MonoCopiesTheLeftLanesIntoTheRightOnes)
{
    LevelMeter meter;
    meter.prepare(48000.0, 1);
    meter.beginBlock();
    feed(meter, { 0.5f, 0.9f, -1.0f, 0.1f }, 10);
    meter.publish();
    const MeterReading& r = meter.readLatest();
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.blockPeak, (Lanes { 0.5f, 0.5f, 1.0f, 1.0f }));
    // Exact equality works here because 0.5 and 1.0, their squares and the sums of ten are exact
    // in binary. Levels such as 0.1 would need a tolerance.
    EXPECT_EQ(r.rms, (Lanes { 0.5f, 0.5f, 1.0f, 1.0f }));
    EXPECT_EQ(r.clipFlags, 0xCu);
}

TEST(LevelMeter, RunGivesTheSameBitsAsOneSampleAtATime)
{
    // Runs of uneven lengths, so that the 400-sample windows complete inside runs and on their edges.
    constexpr std::uint32_t runs[] = { 1, 7, 392, 400, 333, 801, 0, 1200, 66 };
    std::size_t total = 0;
    for (const auto n : runs)
        total += n;

    for (const int channels : { 1, 2 })
    {
        const auto inL = hostileNoise(1, total);
        const auto inR = hostileNoise(2, total);
        const auto outL = hostileNoise(3, total);
        const auto outR = hostileNoise(4, total);

        LevelMeter byRun;
        LevelMeter bySample;
        byRun.prepare(8000.0, channels);
        bySample.prepare(8000.0, channels);

        // Start of the current run in the four buffers. Both meters keep their state from run to
        // run, so an early mismatch can show up again in later runs.
        std::size_t at = 0;
        for (std::size_t r = 0; r < std::size(runs); ++r)
        {
            const std::uint32_t n = runs[r];
            byRun.beginBlock();
            bySample.beginBlock();
            // In mono the processor hands over the same buffer for both sides.
            const float* rightIn = channels == 1 ? inL.data() : inR.data();
            const float* rightOut = channels == 1 ? outL.data() : outR.data();
            byRun.accumulate(inL.data() + at, rightIn + at, outL.data() + at, rightOut + at, n);
            for (std::uint32_t i = 0; i < n; ++i)
                bySample.accumulate(inL[at + i], rightIn[at + i], outL[at + i], rightOut[at + i]);
            byRun.publish();
            bySample.publish();
            // Comparing after each run rather than once at the end shows which run length first
            // breaks the match.
            EXPECT_TRUE(sameReading(byRun.readLatest(), bySample.readLatest()))
                << "channels " << channels << ", run " << r;
            at += n;
        }
    }
}

// A coefficient is 1 - exp(-1 / n), where n is the time constant in samples: at 48000 Hz, 48 for 1
// ms and 1440 for 30 ms. Without prepare the defaults 0.02 and 0.001 apply, and a NaN rate behaves
// like 48000.
TEST(EnvelopeFollower, CoefficientsGiveOneAndThirtyMillisecondFollowers)
{
    const struct
    {
        double rate; // 0: never prepared
        double expectedFast;
        double expectedSlow;
    } cases[] = {
        { 0.0, 0.02, 0.001 },
        { 48000.0, 1.0 - std::exp(-1.0 / 48.0), 1.0 - std::exp(-1.0 / 1440.0) },
        { 44100.0, 1.0 - std::exp(-1.0 / 44.1), 1.0 - std::exp(-1.0 / 1323.0) },
        { 8000.0, 1.0 - std::exp(-1.0 / 8.0), 1.0 - std::exp(-1.0 / 240.0) },
        { std::nan(""), 1.0 - std::exp(-1.0 / 48.0), 1.0 - std::exp(-1.0 / 1440.0) },
    };

    for (const auto& c : cases)
    {
        EnvelopeFollower envelope;
        if (c.rate != 0.0)
            envelope.prepare(c.rate);
        // From rest, one sample moves each level by its coefficient times the sample. The sample is small enough
        // that the transient, which shows the fast level, stays below its clamp.
        const float sample = 1.0e-5f;
        envelope.update(sample, 0.0f);
        const auto s = envelope.summary();
        const double fast = sample * c.expectedFast;
        // The reported level is the slow follower. At 48000 Hz it reaches about 6.9e-9 and the
        // fast one about 2.1e-7, so the transient is about 0.02, far from its clamp. The 1.0e-5 in
        // the divisor keeps the ratio finite when the slow level is near zero.
        const double slow = sample * c.expectedSlow;
        EXPECT_DOUBLE_EQ(s.level, slow) << c.rate;
        EXPECT_DOUBLE_EQ(s.transient, (fast - slow) / (slow + 1.0e-5)) << c.rate;
    }
}

TEST(EnvelopeFollower, NotReadyBefore1024SamplesHoweverLoud)
{
    EnvelopeFollower envelope;
    envelope.prepare(48000.0);
    // One sample short of the limit. The slow follower has climbed to about 4 by now, so the level
    // of 1.0 below comes from the clamp and not from the input.
    for (int i = 0; i < 1023; ++i)
        envelope.update(8.0f, -8.0f);
    EXPECT_FALSE(envelope.summary().ready);
    EXPECT_EQ(envelope.summary().level, 1.0) << "the level is clamped to 1";

    envelope.update(8.0f, -8.0f);
    EXPECT_TRUE(envelope.summary().ready);

    envelope.clear();
    envelope.update(8.0f, -8.0f);
    EXPECT_FALSE(envelope.summary().ready) << "clear starts the count again";
}

TEST(EnvelopeFollower, SummaryCases)
{
    // Being ready takes enough samples and enough level: 48000 samples of silence or of 1.0e-6 are
    // not ready, while the onset is, with 2048 samples in total. In the onset row the fast level
    // reaches about 0.316 against 0.016 for the slow one, a ratio near 18 that is clamped to 1. A
    // tolerance of 0 demands an exact result.
    const struct
    {
        const char* name;
        int silentSamples;
        float level;
        int loudSamples;
        double expectedLevel;
        double expectedTransient;
        bool expectedReady;
        double tolerance;
    } cases[] = {
        { "silence", 48000, 0.0f, 0, 0.0, 0.0, false, 0.0 },
        { "steady level", 0, 0.5f, 48000, 0.5, 0.0, true, 1.0e-6 },
        { "onset after silence", 2000, 0.5f, 48, 0.5 * (1.0 - std::exp(-48.0 / 1440.0)), 1.0, true, 1.0e-9 },
        { "far below the silence threshold", 0, 1.0e-6f, 48000, 1.0e-6, 0.0, false, 1.0e-9 },
    };

    for (const auto& c : cases)
    {
        EnvelopeFollower envelope;
        envelope.prepare(48000.0);
        for (int i = 0; i < c.silentSamples; ++i)
            envelope.update(0.0f, 0.0f);
        // Both sides carry the same magnitude with opposite signs and must read as that magnitude,
        // so the follower may neither add the signed sides, which would cancel to zero, nor add
        // their magnitudes.
        for (int i = 0; i < c.loudSamples; ++i)
            envelope.update(c.level, -c.level);
        const auto s = envelope.summary();
        EXPECT_NEAR(s.level, c.expectedLevel, c.tolerance) << c.name;
        EXPECT_NEAR(s.transient, c.expectedTransient, c.tolerance) << c.name;
        EXPECT_EQ(s.ready, c.expectedReady) << c.name;
    }
}

TEST(EnvelopeFollower, NonFiniteSamplesCountAsZero)
{
    EnvelopeFollower hostile;
    EnvelopeFollower clean;
    hostile.prepare(48000.0);
    clean.prepare(48000.0);
    const float bad[] = { notANumber, infinity, -infinity };
    for (int i = 0; i < 3000; ++i)
    {
        const float x = 0.3f * std::sin(0.01f * static_cast<float>(i));
        // Bad samples on both sides, with the pair changing each time because steps of 4 run
        // through all three values modulo 3.
        if (i % 4 == 0)
        {
            hostile.update(bad[i % 3], bad[(i + 1) % 3]);
            clean.update(0.0f, 0.0f);
        }
        else if (i % 4 == 1)
        {
            // Only the right side is bad, so the good left sample must still count. Dropping the
            // whole pair would break the match.
            hostile.update(x, notANumber);
            clean.update(x, 0.0f);
        }
        else
        {
            hostile.update(x, -x);
            clean.update(x, -x);
        }
    }
    EXPECT_TRUE(sameSummary(hostile.summary(), clean.summary()));
    // Makes sure the comparison was made on a follower with real signal behind it, not on two that
    // never became ready.
    EXPECT_TRUE(hostile.summary().ready);
}

TEST(EnvelopeFollower, RunGivesTheSameBitsAsOneSampleAtATime)
{
    // The second run ends exactly on sample 1024, where the count allows ready for the first time,
    // so that change is checked at a run edge. The zero-length run must leave the state untouched.
    constexpr std::uint32_t runs[] = { 1, 1023, 0, 512, 5000, 3 };
    std::size_t total = 0;
    for (const auto n : runs)
        total += n;
    const auto left = hostileNoise(5, total);
    const auto right = hostileNoise(6, total);

    EnvelopeFollower byRun;
    EnvelopeFollower bySample;
    byRun.prepare(44100.0);
    bySample.prepare(44100.0);
    std::size_t at = 0;
    for (std::size_t r = 0; r < std::size(runs); ++r)
    {
        byRun.update(left.data() + at, right.data() + at, runs[r]);
        for (std::uint32_t i = 0; i < runs[r]; ++i)
            bySample.update(left[at + i], right[at + i]);
        EXPECT_TRUE(sameSummary(byRun.summary(), bySample.summary())) << "run " << r;
        at += runs[r];
    }
}
