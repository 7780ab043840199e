// The degrader's quantiser, hold clock, jitter, slew and clamps. The invariants every engine shares are in
// Invariants.cpp.
#include "Rebuild/DigitalDegrade.h"

#include <gtest/gtest.h>

#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

using vorlen::v5::DigitalDegrade;
using vorlen::v5::StereoSample;

using vorlen::test::hostileCount;
using vorlen::test::hostileValues;
using vorlen::test::noiseAt;
using vorlen::test::noiseFrameAt;
using vorlen::test::sameBits;
using vorlen::test::sameRun;

namespace
{
DigitalDegrade prepared(double rate, DigitalDegrade::Settings settings)
{
    DigitalDegrade degrade;
    degrade.prepare(rate);
    degrade.configure(settings);
    return degrade;
}

std::vector<StereoSample> render(DigitalDegrade& degrade, std::uint64_t count)
{
    std::vector<StereoSample> out;
    out.reserve(count);
    for (std::uint64_t n = 0; n < count; ++n)
        out.push_back(degrade.process(noiseFrameAt(n)));
    return out;
}

// The degrader one sample at a time, written out step by step from its description: the frames a run of the engine
// must reproduce bit for bit, whatever the lengths of the runs and wherever the peak decays to nothing.
class ReferenceDegrade
{
public:
    ReferenceDegrade(double rate, DigitalDegrade::Settings settings)
        : s(settings),
          decay(std::exp(-1.0 / (0.08 * rate))),
          levels(std::exp2(settings.bits - 1.0)),
          coefficient(1.0 / (settings.slew * rate * 0.005 + 1.0)),
          generator(settings.seed == 0 ? 1u : settings.seed)
    {
    }

    StereoSample process(StereoSample input)
    {
        const float left = sanitised(input.left);
        const float right = sanitised(input.right);
        peak = std::max({ peak * decay, static_cast<double>(std::fabs(left)), static_cast<double>(std::fabs(right)) });
        if (peak < 1.0e-15)
            peak = 0.0;
        if (s.clockRatio == 1.0 && s.jitter == 0.0)
            phase = 1.0;
        if (phase >= 1.0)
        {
            ++events;
            phase -= 1.0;
            const double span = std::max(0.0001, peak);
            held = { quantised(left, span), quantised(right, span) };
            double j = 0.0;
            if (s.jitter != 0.0)
            {
                generator ^= generator << 13;
                generator ^= generator >> 17;
                generator ^= generator << 5;
                j = (2.0 * generator / 4294967295.0 - 1.0) * s.jitter;
            }
            step = std::clamp(s.clockRatio / (1.0 + j), 1.0 / 128.0, 1.0);
        }
        out = coefficient == 1.0 ? held : StereoSample { slewed(out.left, held.left), slewed(out.right, held.right) };
        phase += step;
        return out;
    }

    std::uint64_t events = 0;
    double step = 1.0;

private:
    static float sanitised(float x) { return std::isfinite(x) ? std::clamp(x, -16.0f, 16.0f) : 0.0f; }
    float quantised(float x, double span) const
    {
        if (s.bits == 24)
            return x;
        const double magnitude = std::fabs(static_cast<double>(x));
        if (magnitude <= 0.00001)
            return 0.0f;
        const double y = (std::min(std::floor(magnitude / span * levels), levels - 1.0) + 0.5) / levels * span;
        return static_cast<float>(x < 0.0f ? -y : y);
    }
    float slewed(float now, float target) const
    {
        return static_cast<float>(now + (static_cast<double>(target) - now) * coefficient);
    }

    DigitalDegrade::Settings s;
    double decay;
    double levels;
    double coefficient;
    std::uint32_t generator;
    double phase = 1.0;
    double peak = 0.0;
    StereoSample held;
    StereoSample out;
};
} // namespace

TEST(DigitalDegrade, FullResolutionAtFullClockIsAPurePassThrough)
{
    // VAR A 1, VAR B C D 0: 24 bits, clock ratio 1, no jitter, no slew.
    for (const double rate : { 8000.0, 44100.0, 48000.0, 384000.0 })
    {
        auto degrade = prepared(rate, { 24, 1.0, 0.0, 0.0, 4242 });
        for (std::uint64_t n = 0; n < 20000; ++n)
        {
            // Tiny values too: at 24 bits nothing is rounded to zero.
            auto in = noiseFrameAt(n);
            if (n % 5 == 0)
                in.left *= 1.0e-7f;
            ASSERT_TRUE(sameBits(degrade.process(in), in)) << rate << " sample " << n;
        }
    }
}

TEST(DigitalDegrade, TwoBitsGiveTwoLevelsPerPolarityOfThePeak)
{
    // Each row is one sample; the peak follower decays by exp(-1 / (0.08 rate)) per sample and jumps to a
    // larger input at once.
    struct Row
    {
        float input;
        double levelOfPeak; // expected output as a fraction of the peak
        int decaySteps;     // samples since the peak was set
    };
    const Row rows[] = {
        { 1.0f, 0.75, 0 },                          // at the peak: the top level
        { 0.4f, 0.25, 1 },                          // below half the peak
        { -0.6f, -0.75, 2 },                        // above half the peak, negative
        { -0.49f, -0.25, 3 }, { 0.00001f, 0.0, 4 }, // the dead zone around zero
        { 0.0f, 0.0, 5 },     { -2.0f, -0.75, 0 },  // a new peak
        { 1.2f, 0.75, 1 },
    };
    auto degrade = prepared(48000.0, { 2, 1.0, 0.0, 0.0, 1 });
    const double decay = std::exp(-1.0 / (0.08 * 48000.0));
    double peakSet = 0.0;
    for (const auto& row : rows)
    {
        if (row.decaySteps == 0)
            peakSet = std::fabs(row.input);
        const double peak = peakSet * std::pow(decay, row.decaySteps);
        const auto out = degrade.process({ row.input, -row.input });
        EXPECT_NEAR(out.left, row.levelOfPeak * peak, 1.0e-6) << row.input;
        EXPECT_NEAR(out.right, -row.levelOfPeak * peak, 1.0e-6) << row.input;
    }
}

TEST(DigitalDegrade, ClockRatioSetsTheHoldLength)
{
    struct Case
    {
        double clockRatio;
        std::uint64_t hold;
    };
    // 1/64 is VAR B at 1 in slot 8; every ratio here sums exactly in binary.
    const Case cases[] = { { 1.0, 1 }, { 0.5, 2 }, { 0.25, 4 }, { 1.0 / 64.0, 64 } };
    for (const auto& c : cases)
    {
        auto degrade = prepared(48000.0, { 24, c.clockRatio, 0.0, 0.0, 1 });
        for (std::uint64_t n = 0; n < 64 * 40; ++n)
        {
            const auto out = degrade.process(noiseFrameAt(n));
            ASSERT_TRUE(sameBits(out, noiseFrameAt(n / c.hold * c.hold))) << c.clockRatio << " sample " << n;
            ASSERT_EQ(degrade.getClockEvents(), n / c.hold + 1);
        }
    }
}

TEST(DigitalDegrade, FullClockWithoutJitterHoldsEverySampleAtOnce)
{
    // Moving from the slowest clock to the full clock must not finish the long hold first.
    auto degrade = prepared(48000.0, { 24, 1.0 / 64.0, 0.0, 0.0, 1 });
    (void) degrade.process(noiseFrameAt(0));
    degrade.configure({ 24, 1.0, 0.0, 0.0, 1 });
    for (std::uint64_t n = 1; n < 200; ++n)
        ASSERT_TRUE(sameBits(degrade.process(noiseFrameAt(n)), noiseFrameAt(n))) << n;
}

TEST(DigitalDegrade, JitterMovesTheHoldAroundItsMeanLength)
{
    // The step is the ratio divided by (1 + j), so the hold length 1 / step spreads evenly around 1 / ratio.
    for (const double jitter : { 0.45, 0.9 })
    {
        auto degrade = prepared(48000.0, { 24, 1.0 / 64.0, jitter, 0.0, 2024 });
        constexpr std::uint64_t holds = 4000;
        for (std::uint64_t n = 0; n < 64 * holds; ++n)
            (void) degrade.process(noiseFrameAt(n));
        EXPECT_NEAR(static_cast<double>(degrade.getClockEvents()), static_cast<double>(holds), 0.03 * holds) << jitter;
    }
}

TEST(DigitalDegrade, SlewMovesTowardTheHeldValueWithItsOnePole)
{
    // Slew 1 at 48 kHz: coefficient 1 / (240 + 1).
    auto degrade = prepared(48000.0, { 24, 1.0, 0.0, 1.0, 1 });
    const double coefficient = 1.0 / 241.0;
    double expected = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        expected += (0.5 - expected) * coefficient;
        const auto out = degrade.process({ 0.5f, 0.5f });
        ASSERT_NEAR(out.left, expected, 1.0e-6) << n;
    }
}

TEST(DigitalDegrade, JitterKeepsTheClockStepWithinItsBounds)
{
    // The step is the ratio divided by 1 + j for a jitter j of up to 0.9, and never above a whole sample.
    for (const double clockRatio : { 1.0, 1.0 / 64.0, 0.3 })
    {
        auto degrade = prepared(48000.0, { 6, clockRatio, 0.9, 0.2, 31337 });
        for (std::uint64_t n = 0; n < 30000; ++n)
        {
            (void) degrade.process(noiseFrameAt(n));
            ASSERT_GE(degrade.getClockStep(), 1.0 / 128.0) << clockRatio;
            ASSERT_LE(degrade.getClockStep(), 1.0) << clockRatio;
        }
    }
}
TEST(DigitalDegrade, ConfigureAndPrepareClampEveryField)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        DigitalDegrade::Settings given;
        DigitalDegrade::Settings expected;
    };
    const Case cases[] = {
        { { 0, 0.0, -1.0, -1.0, 1 }, { 2, 1.0 / 64.0, 0.0, 0.0, 1 } },
        { { 1, 2.0, 1.0, 2.0, 1 }, { 2, 1.0, 0.9, 1.0, 1 } },
        { { 25, nan, nan, nan, 1 }, { 24, 1.0, 0.0, 0.0, 1 } },
        { { -1, inf, inf, -inf, 1 }, { 24, 1.0, 0.0, 0.0, 1 } }, // bits compare unsigned
        { { 13, 0.5, 0.3, 0.25, 9 }, { 13, 0.5, 0.3, 0.25, 9 } },
    };
    for (const auto& c : cases)
    {
        DigitalDegrade degrade;
        degrade.configure(c.given);
        const auto got = degrade.getSettings();
        EXPECT_EQ(got.bits, c.expected.bits);
        EXPECT_EQ(got.clockRatio, c.expected.clockRatio);
        EXPECT_EQ(got.jitter, c.expected.jitter);
        EXPECT_EQ(got.slew, c.expected.slew);
        EXPECT_EQ(got.seed, c.expected.seed);
    }

    // The rate clamps to 8..384 kHz and falls back to 48 kHz; the slew follows it.
    struct RateCase
    {
        double given;
        double equivalent;
    };
    const RateCase rates[] = { { 1000.0, 8000.0 }, { 1.0e7, 384000.0 }, { nan, 48000.0 }, { -inf, 48000.0 } };
    for (const auto& r : rates)
    {
        // Configured before the prepare: the prepare applies the settings again at the new rate.
        const DigitalDegrade::Settings slewed { 10, 0.4, 0.5, 0.8, 3 };
        DigitalDegrade a;
        a.configure(slewed);
        a.prepare(r.given);
        auto b = prepared(r.equivalent, slewed);
        EXPECT_TRUE(sameRun(render(a, 5000), render(b, 5000))) << r.given;
    }
}

TEST(DigitalDegrade, RunsOfAnyLengthFollowTheSampleBySampleDescription)
{
    // At 8 kHz the peak of a loud start decays below the flush threshold within the test: the silence that follows
    // carries specks far below the threshold, then values hosts hand over, then noise around the quantiser's dead
    // zone.
    constexpr double rate = 8000.0;
    constexpr std::uint64_t length = 40000;
    const auto inputAt = [](std::uint64_t n) -> StereoSample
    {
        if (n < 4000)
            return { 0.5f * noiseAt(n, 0), 0.5f * noiseAt(n, 1) };
        if (n < 30000)
            return n % 997 == 0 ? StereoSample { 3.0e-16f, -1.0e-20f } : StereoSample { 0.0f, -0.0f };
        if (n < 31000)
            return { hostileValues[n % hostileCount], hostileValues[(n / 3) % hostileCount] };
        return { 2.0e-5f * noiseAt(n, 0), 0.7f * noiseAt(n, 1) };
    };
    const DigitalDegrade::Settings rows[] = {
        { 13, 0.125, 0.45, 0.5, 137 }, // jittered and slewed
        { 18, 0.4, 0.0, 0.1, 5 },      // a steady clock, slewed
        { 2, 1.0, 0.0, 0.0, 1 },       // every sample a clock event
        { 24, 0.3, 0.9, 0.0, 31337 },  // unquantised and jittered, no slew
        { 6, 1.0, 0.9, 1.0, 0 },       // jitter slows the full clock; seed 0
    };
    // Run lengths taken in turn: single frames, odd and even, and runs shorter and longer than the degrader's own
    // stretches of 256 frames; every other run is processed in place.
    const std::uint32_t runLengths[] = { 1, 2, 3, 7, 64, 255, 256, 257, 511, 1000 };
    for (const auto& settings : rows)
    {
        auto degrade = prepared(rate, settings);
        ReferenceDegrade reference(rate, settings);
        std::vector<StereoSample> input(1000);
        std::vector<StereoSample> output(1000);
        std::uint64_t n = 0;
        for (std::size_t run = 0; n < length; ++run)
        {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(runLengths[run % 10], length - n));
            for (std::uint32_t i = 0; i < count; ++i)
                input[i] = inputAt(n + i);
            const bool inPlace = run % 2 == 1;
            if (inPlace)
                std::copy_n(input.begin(), count, output.begin());
            degrade.processRun(inPlace ? output.data() : input.data(), output.data(), count);
            for (std::uint32_t i = 0; i < count; ++i)
                ASSERT_TRUE(sameBits(output[i], reference.process(input[i])))
                    << "bits " << settings.bits << " ratio " << settings.clockRatio << " sample " << n + i;
            n += count;
            ASSERT_EQ(degrade.getClockEvents(), reference.events) << n;
            ASSERT_TRUE(sameBits(degrade.getClockStep(), reference.step)) << n;
        }
    }
}
