// The motion filter in both versions: cutoff range, mode changes, fading out, and hostile input.
#include "V5/Motion/MotionFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vorlen::v5::MotionFilter;
using vorlen::v5::StereoSample;

namespace
{
// Version 1 switches modes at once and version 2 crossfades; the tests below run both wherever the
// same rule holds for each.
MotionFilter preparedFilter(double rate, int version)
{
    MotionFilter filter;
    filter.prepare(rate, version);
    return filter;
}

StereoSample step(MotionFilter& filter, StereoSample frame)
{
    return filter.process(frame);
}
} // namespace

TEST(MotionFilter, CutoffSpansTwentyHertzToTheRateLimit)
{
    struct Case
    {
        double rate;
        double value;
        double cutoffHz;
    };
    // Values are clamped to 0..1 before they are mapped, so -3 gives 20 Hz and 7 gives 18000 Hz.
    // The upper end is also held to 0.4 x rate: 3200 Hz at 8 kHz, while at 48 kHz that limit would
    // be 19200 Hz and 18000 Hz stands.
    const Case cases[] = { { 48000.0, 0.0, 20.0 },     { 48000.0, 1.0, 18000.0 }, { 8000.0, 1.0, 3200.0 },
                           { 384000.0, 1.0, 18000.0 }, { 48000.0, -3.0, 20.0 },   { 48000.0, 7.0, 18000.0 } };
    for (const int version : { 1, 2 })
        for (const auto& c : cases)
        {
            auto filter = preparedFilter(c.rate, version);
            filter.configure(4, c.value, 1.0);
            EXPECT_NEAR(filter.getCutoffHz(), c.cutoffHz, 1e-9 * c.cutoffHz)
                << "version " << version << ", " << c.rate << " Hz, value " << c.value;
        }

    auto smooth = preparedFilter(48000.0, 2);
    smooth.configure(4, std::numeric_limits<double>::quiet_NaN(), 1.0);
    // The range spans a factor of 900 and is swept by ratio, so its middle is 20 x 30 = 600 Hz,
    // not the arithmetic mean of 9010 Hz.
    EXPECT_NEAR(smooth.getCutoffHz(), 20.0 * std::sqrt(900.0), 1e-9) << "a non-finite value sits in the middle";
}

TEST(MotionFilter, LowpassToHighpassSwitchesAtOnceOrCrossfadesOver5Ms)
{
    // A DC input through a settled lowpass comes out whole; a highpass removes it.
    for (const int version : { 1, 2 })
    {
        auto filter = preparedFilter(48000.0, version);
        filter.configure(4, 1.0, 1.0);
        for (int i = 0; i < 4800; ++i)
            (void) step(filter, { 1.0f, 1.0f });
        // Confirms that the lowpass has settled at full level; without this, a filter that was
        // silent all along would pass the version 1 check below.
        EXPECT_NEAR(step(filter, { 1.0f, 1.0f }).left, 1.0f, 1e-6f) << "version " << version;

        filter.configure(5, 1.0, 1.0);
        for (int k = 1; k <= 240; ++k)
        {
            const float out = step(filter, { 1.0f, 1.0f }).left;
            // 5 ms at 48 kHz is 240 samples. The fade is linear and its first step already falls
            // on the first sample after configure: k = 1 expects about 0.996, k = 60 expects 0.75
            // and k = 240 expects 0.
            const double expected = version == 1 ? 0.0 : 1.0 - k / 240.0;
            ASSERT_NEAR(out, expected, 1e-6) << "version " << version << ", sample " << k << " of the mode change";
        }
        EXPECT_NEAR(step(filter, { 1.0f, 1.0f }).left, 0.0f, 1e-6f) << "version " << version;
    }
}

TEST(MotionFilter, AmountFallsToZeroWithin5MsThenTheSignalPassesUntouched)
{
    for (const int version : { 1, 2 })
        for (const double rate : { 8000.0, 48000.0 })
        {
            auto filter = preparedFilter(rate, version);
            filter.configure(6, 0.3, 1.0);
            for (int i = 0; i < 2000; ++i)
                (void) step(filter, { std::sin(i * 0.1f), std::cos(i * 0.07f) });

            // The mode changes along with the amount, so the fade to dry must also finish on time
            // when a mode change is under way.
            filter.configure(4, 0.3, 0.0);
            // At 8 kHz this is 40 + 1 = 41 samples and at 48 kHz 241; the extra one allows for a
            // last step that lands just after the 5 ms.
            const int fade = static_cast<int>(std::ceil(0.005 * rate)) + 1;
            for (int i = 0; i < fade; ++i)
                (void) step(filter, { std::sin(i * 0.1f), 0.25f });
            for (int i = 0; i < 100; ++i)
            {
                // The comparison is exact, so even a tiny share of filtered signal left in the mix
                // would fail. The levels go well beyond 1, up to 3 on the left and about -12.4 on
                // the right, so a clamp in the path would show too.
                const StereoSample in { std::sin(i * 0.3f) * 3.0f, -0.125f * i };
                const auto out = step(filter, in);
                ASSERT_EQ(out.left, in.left) << "version " << version << ", " << rate << " Hz, sample " << i;
                ASSERT_EQ(out.right, in.right);
            }
        }
}

TEST(MotionFilter, HostileInputStaysFinite)
{
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::max(), 1e30f, 1e-42f };
    for (const int version : { 1, 2 })
        for (const int mode : { 4, 5, 6 })
        {
            auto filter = preparedFilter(44100.0, version);
            filter.configure(mode, 0.7, 1.0);
            for (int i = 0; i < 1000; ++i)
            {
                // Every seventh sample takes the next of the five values, so each recurs every 35
                // samples. The 0.5 in between shows whether a bad value stayed in the filter state
                // and spoiled later output.
                const float x = i % 7 == 0 ? hostile[static_cast<std::size_t>(i / 7) % std::size(hostile)] : 0.5f;
                // The engine guards everything it hands over; only the smooth version sees raw non-finite values.
                const auto out = version == 2 ? filter.processSmooth({ x, -x })
                                              : filter.processOriginal({ std::isfinite(x) ? x : 0.0f, 0.0f });
                ASSERT_TRUE(std::isfinite(out.left) && std::isfinite(out.right))
                    << version << "/" << mode << " at " << i;
            }
        }
}

TEST(MotionFilter, ClearStateReturnsTheSmoothVersionToARestingLowpass)
{
    auto filter = preparedFilter(48000.0, 2);
    filter.configure(5, 0.5, 1.0);
    for (int i = 0; i < 1000; ++i)
        (void) step(filter, { 0.5f, 0.5f });

    // This near-zero output is the reference for the checks after clearing: a highpass that
    // survived clearState would settle here again instead of at 0.5.
    EXPECT_NEAR(step(filter, { 0.5f, 0.5f }).left, 0.0f, 1e-6f) << "a settled highpass removes DC";

    filter.clearState();
    // Current amount 0 and empty states: the first sample after clearing is almost the input itself (the amount
    // rises by one 5 ms step); the filter is a lowpass again, which passes DC once it has settled.
    EXPECT_NEAR(step(filter, { 0.5f, 0.5f }).left, 0.5f, 0.5f / 240.0f + 1e-6f);
    // No configure call follows clearState, so the amount climbs back by itself. 2000 samples far
    // outlast its 240 steps, which makes the last check read the filter's own output and not the
    // dry input.
    for (int i = 0; i < 2000; ++i)
        (void) step(filter, { 0.5f, 0.5f });
    EXPECT_NEAR(step(filter, { 0.5f, 0.5f }).left, 0.5f, 1e-6f);
}
