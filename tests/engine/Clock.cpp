/*
 * Checks a clock that counts a musical position in beats from sample ticks, a tempo and whatever
 * the host reports. The tests prepare a clock with a sample rate, hand it an input through
 * advance, step it with tick and read the result through its getters. The return value of advance
 * tells whether the new input breaks with where the ticks had led. The last test compares phases
 * computed for a whole run with those computed one sample at a time.
 */
#include "V5/Transport/Clock.h"

#include "V5/Engine/SlotCycle.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

using vorlen::v5::Clock;
using vorlen::v5::ClockInput;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

Clock preparedClock(double rate = 48000.0)
{
    Clock clock;
    clock.prepare(rate);
    return clock;
}

// Sets only tempo and running state, so host position, sample time and bar length keep their
// defaults until a test sets them itself.
ClockInput freeRunning(double tempo = 120.0)
{
    ClockInput input;
    input.tempo = tempo;
    input.tempoValid = true;
    input.running = true;
    return input;
}
} // namespace

TEST(Clock, PrepareRefusesRatesOutsideTheSupportedRange)
{
    // The first two rates lie 1 Hz outside the accepted limits. NaN compares false with both
    // limits, so a check written only as "below or above" would let it through.
    for (const double rate : { 7999.0, 384001.0, notANumber, infinity, 0.0 })
    {
        Clock clock;
        EXPECT_THROW(
            {
                try
                {
                    clock.prepare(rate);
                }
                catch (const std::invalid_argument& e)
                {
                    EXPECT_STREQ(e.what(), "Invalid clock sample rate");
                    // EXPECT_THROW sees only the exception type, so the message is checked here
                    // and the exception passed on; without the rethrow the outer check would find
                    // nothing thrown.
                    throw;
                }
            },
            std::invalid_argument)
            << rate;
    }
    Clock clock;
    // Both limits belong to the range.
    EXPECT_NO_THROW(clock.prepare(8000.0));
    EXPECT_NO_THROW(clock.prepare(384000.0));
}

TEST(Clock, TempoComesFromTheInputOnlyInsideItsRange)
{
    struct Case
    {
        double inputTempo;
        bool valid;
        double fallback;
        double expected;
        bool hostTempo;
    };
    // An input tempo outside 30 to 300 is dropped, not clamped: 400 with a fallback of 90 gives
    // 90. The fallback itself is clamped, 10 to 30 and 500 to 300, and a NaN fallback gives 120.
    const Case cases[] = {
        { 90.0, true, 120.0, 90.0, true },         { 400.0, true, 90.0, 90.0, false },
        { 400.0, true, notANumber, 120.0, false }, { 29.0, true, 10.0, 30.0, false },
        { 90.0, false, 150.0, 150.0, false },      { notANumber, true, 500.0, 300.0, false },
        { 300.0, true, 120.0, 300.0, true },
    };
    for (const auto& c : cases)
    {
        auto clock = preparedClock();
        auto input = freeRunning(c.inputTempo);
        input.tempoValid = c.valid;
        clock.advance(input, c.fallback);
        EXPECT_EQ(clock.getTempo(), c.expected) << c.inputTempo << " / " << c.fallback;
        EXPECT_EQ(clock.usesHostTempo(), c.hostTempo) << c.inputTempo;
    }
}

TEST(Clock, BeatsPerBarIsClampedAndNonFiniteGivesFour)
{
    // Infinity gives the default 4 and not the upper limit 64, so the finite check has to come
    // before the clamp.
    const std::pair<double, double> cases[] = {
        { 0.1, 0.25 }, { 100.0, 64.0 }, { infinity, 4.0 }, { notANumber, 4.0 }, { 3.5, 3.5 }
    };
    for (const auto& [given, expected] : cases)
    {
        auto clock = preparedClock();
        auto input = freeRunning();
        input.beatsPerBar = given;
        clock.advance(input, 120.0);
        EXPECT_EQ(clock.getBeatsPerBar(), expected) << given;
    }
}

TEST(Clock, RunsOnByItselfWithoutHostPosition)
{
    auto clock = preparedClock();
    clock.advance(freeRunning(120.0), 120.0);
    // 48000 ticks at 48 kHz are one second, which is two beats at 120 per minute.
    for (int i = 0; i < 48000; ++i)
        clock.tick();
    EXPECT_NEAR(clock.getPosition(), 2.0, 1e-12);

    auto stopped = preparedClock();
    auto input = freeRunning();
    input.running = false;
    stopped.advance(input, 120.0);
    for (int i = 0; i < 48000; ++i)
        stopped.tick();
    // Exact equality holds because ticks of a stopped clock add nothing at all.
    EXPECT_EQ(stopped.getPosition(), 0.0);
}

TEST(Clock, TempoChangeReanchorsWithoutAJump)
{
    auto clock = preparedClock();
    clock.advance(freeRunning(120.0), 120.0);
    for (int i = 0; i < 24000; ++i)
        clock.tick();
    ASSERT_NEAR(clock.getPosition(), 1.0, 1e-12);

    EXPECT_FALSE(clock.advance(freeRunning(60.0), 60.0));
    // The beats already counted must stay: recomputing all 24000 samples at the new tempo would
    // give 0.5 instead of 1.0.
    EXPECT_NEAR(clock.getPosition(), 1.0, 1e-12);
    // One second at 60 beats per minute adds a single beat.
    for (int i = 0; i < 48000; ++i)
        clock.tick();
    EXPECT_NEAR(clock.getPosition(), 2.0, 1e-12);
}

TEST(Clock, DiscontinuitiesFromSampleTimePositionAndRunning)
{
    // The first advance after prepare never reports one.
    {
        auto clock = preparedClock();
        auto input = freeRunning();
        input.sampleTimeValid = true;
        input.sampleTime = 123456;
        EXPECT_FALSE(clock.advance(input, 120.0));
    }

    // A host whose sample time moves on with the ticks is continuous; a jump is not.
    {
        auto clock = preparedClock();
        auto input = freeRunning();
        input.sampleTimeValid = true;
        input.sampleTime = 1000;
        clock.advance(input, 120.0);
        for (int i = 0; i < 256; ++i)
            clock.tick();
        input.sampleTime = 1256;
        EXPECT_FALSE(clock.advance(input, 120.0));
        for (int i = 0; i < 256; ++i)
            clock.tick();
        // After another 256 ticks the continuous value would be 1512.
        input.sampleTime = 9999;
        EXPECT_TRUE(clock.advance(input, 120.0));
    }

    // Without sample times the position is compared against the extrapolation.
    {
        auto clock = preparedClock();
        auto input = freeRunning();
        input.positionValid = true;
        input.position = 4.0;
        clock.advance(input, 120.0);
        for (int i = 0; i < 24000; ++i)
            clock.tick();
        // 24000 ticks are half a second, one beat at 120, so 4.0 has moved on to 5.0.
        input.position = 5.0;
        EXPECT_FALSE(clock.advance(input, 120.0));
        // No tick has passed since the last advance, so the extrapolation is still 5.0 and the
        // host is two beats away from it.
        input.position = 7.0;
        EXPECT_TRUE(clock.advance(input, 120.0));
    }

    // Starting or stopping always counts.
    {
        auto clock = preparedClock();
        auto input = freeRunning();
        clock.advance(input, 120.0);
        input.running = false;
        // Neither sample time nor position is valid here, so the changed running flag alone has to
        // cause the report.
        EXPECT_TRUE(clock.advance(input, 120.0));
    }
}

TEST(Clock, ResetReturnsToTheStartButKeepsTheRate)
{
    // Rate, tempo and bar length all differ from the defaults, so a value left over after the
    // reset, or a rate lost by it, would show.
    auto clock = preparedClock(96000.0);
    auto input = freeRunning(90.0);
    input.beatsPerBar = 3.0;
    clock.advance(input, 90.0);
    for (int i = 0; i < 1000; ++i)
        clock.tick();
    clock.reset();
    EXPECT_EQ(clock.getPosition(), 0.0);
    EXPECT_EQ(clock.getTempo(), 120.0);
    EXPECT_EQ(clock.getBeatsPerBar(), 4.0);
    EXPECT_EQ(clock.getSampleCount(), 0u);
    EXPECT_EQ(clock.getSampleRate(), 96000.0);
    // No previous advance any more: the next one cannot be a discontinuity.
    input.running = false;
    EXPECT_FALSE(clock.advance(input, 90.0));
}

// A run's phases are the engine's per-sample ones to the bit: from the host's position or from the anchor, on either
// side of zero and of a negative zero, where positions are whole numbers of cycles and beyond 2^52 cycles, past 2^53
// samples since the anchor, and stopped.
TEST(Clock, CyclePhasesOfARunAreThoseOfEachOfItsSamples)
{
    const struct
    {
        const char* what;
        double position;
        double tempo;
        bool running;
        // Moves the clock away from its anchor before the run. The entry 7 short of 2^53 lets
        // longer runs cross the count above which a double can no longer hold every whole number.
        std::uint64_t ticks;
    } cases[] = {
        { "at the host's position", 0.0, 120.0, true, 0 },
        { "after ticks", 0.0, 137.3, true, 1001 },
        { "from a negative zero", -0.0, 120.0, true, 0 },
        { "before zero", -3.7, 300.0, true, 5 },
        { "across zero", -0.0001, 300.0, true, 1 },
        { "far out", 1.0e17, 30.0, true, 3 },
        { "near 2^52 beats", 4503599627370495.75, 300.0, true, 2 },
        { "2^53 samples since the anchor", 0.5, 120.0, true, (std::uint64_t { 1 } << 53) - 7 },
        { "stopped", 12.25, 120.0, false, 17 },
    };
    for (const auto& c : cases)
    {
        auto clock = preparedClock();
        auto input = freeRunning(c.tempo);
        input.running = c.running;
        input.position = c.position;
        input.positionValid = true;
        clock.advance(input, 120.0);
        // Ticks in one call, since 2^53 single ticks would never finish.
        clock.tick(c.ticks);
        for (const double cycle : { 1.0 / 6.0, 0.25, 1.0, 3.0, 48.0 })
        {
            // Every length from 1 to 17 is tried, so code that handles samples in groups of up to
            // sixteen meets each possible remainder.
            for (std::uint32_t count = 1; count <= 17; ++count)
            {
                double phases[17];
                // The clock must stay where it is: the same clock serves all lengths and cycles,
                // and positionAfter counts from the same sample.
                clock.cyclePhasesAfter(cycle, phases, count);
                for (std::uint32_t i = 0; i < count; ++i)
                {
                    const double expected = vorlen::v5::motionCyclePhase(clock.positionAfter(i), cycle);
                    // Compares bit patterns because == would accept 0.0 for -0.0 and would hide a
                    // difference of sign.
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(phases[i]), std::bit_cast<std::uint64_t>(expected))
                        << c.what << ", cycle " << cycle << ", sample " << i << " of " << count << ": " << phases[i]
                        << " instead of " << expected;
                }
            }
        }
    }
}
