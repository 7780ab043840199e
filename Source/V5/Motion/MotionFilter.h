#pragma once

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/StereoSample.h"

#include <bit>
#include <cstdint>

namespace vorlen::v5
{
// The wet filter of the motion targets Lowpass, Highpass and Bandpass: two one-pole low-passes per channel,
// combined into the chosen response. Two versions: the first switches mode and coefficients at once; the
// smooth one glides its coefficients and amount and crossfades the mode weights over 5 ms.
// Owned by the engine: prepare runs on the message thread, everything else on the audio thread without
// allocating.
class MotionFilter
{
public:
    static constexpr std::int32_t originalVersion = 1;
    static constexpr std::int32_t smoothVersion = 2;

    // Any version other than 2 selects the first one. Clears the state of both.
    void prepare(double sampleRate, std::int32_t version) noexcept;

    // target 4 lowpass, 5 highpass, 6 bandpass; value 0..1 sweeps the cutoff from 20 Hz to
    // min(0.4 x rate, 18 kHz); amount 0..1 is the share of the filtered signal. Inline: the engine configures the
    // filter on every control tick.
    void configure(std::int32_t target, double value, double amount) noexcept
    {
        const double goal = clampUnit(amount, 0.0);
        const double p = clampUnit(value, 0.5);
        if (version != smoothVersion)
        {
            configureOriginal(target, p, goal);
            return;
        }

        const std::int32_t mode = target >= 4 && target <= 6 ? target : 4;
        if (mode != smooth.mode)
        {
            for (int k = 0; k < 3; ++k)
                smooth.weightsAtChange[k] = smooth.weights[k];
            smooth.fadePosition = 0;
            smooth.mode = mode;
        }
        smooth.amountGoal = goal;
        const auto& c = cachedCoefficients(p, smooth.rate);
        smooth.cutoffHz = c.cutoffHz;
        smooth.coefficient1Goal = c.first;
        smooth.coefficient2Goal = c.second;
    }

    [[nodiscard]] StereoSample processOriginal(StereoSample frame) noexcept;
    [[nodiscard]] StereoSample processSmooth(StereoSample frame) noexcept;

    // The version chosen at prepare.
    [[nodiscard]] StereoSample process(StereoSample frame) noexcept
    {
        return version == smoothVersion ? processSmooth(frame) : processOriginal(frame);
    }

    // process for each frame in turn, in place.
    void processRun(StereoSample* frames, std::uint32_t count) noexcept;

    // A smooth run in two parts, for a caller that passes over the frames anyway: settleRun filters the frames before
    // the settled rest of the run as processRun does and returns where that rest begins; finishSettledRun filters
    // the rest. While the settled filter passes the signal (idle), the rest only moves the states, which the caller
    // may do itself through IdleStates on frames that are all finite.
    [[nodiscard]] std::uint32_t settleRun(StereoSample* frames, std::uint32_t count) noexcept;
    // Where no mode fade runs and one glide settles the smooth filter, glides and returns true: settleRun would glide
    // so and return 0, leaving every frame and state as it is. Otherwise changes nothing and returns false.
    // Inline: the engine asks at every run.
    [[nodiscard, gnu::always_inline]] bool settleAtOnce() noexcept
    {
        auto& f = smooth;
        if (f.fadePosition < static_cast<std::int32_t>(f.fadeLength))
            return false;
        const double coefficient1 = approach(f.coefficient1, f.coefficient1Goal, f.step);
        const double coefficient2 = approach(f.coefficient2, f.coefficient2Goal, f.step);
        // The amount rests at its goal most of the time: approach then adds a zero (its difference, of either sign, or
        // 0 itself: the same sum for a finite amount, and the goal is clampUnit's) and holds what it gives.
        const bool amountAtGoal = f.amount == f.amountGoal;
        const double amount = amountAtGoal ? f.amount + 0.0 : approach(f.amount, f.amountGoal, f.step);
        if (! approachHolds(coefficient1, f.coefficient1Goal, f.step)
            || ! approachHolds(coefficient2, f.coefficient2Goal, f.step)
            || (! amountAtGoal && ! approachHolds(amount, f.amountGoal, f.step)))
            return false;
        f.coefficient1 = coefficient1;
        f.coefficient2 = coefficient2;
        f.amount = amount;
        return true;
    }
    void finishSettledRun(StereoSample* frames, std::uint32_t count) noexcept;
    [[nodiscard]] bool isIdle() const noexcept { return version == smoothVersion && smooth.amount == 0.0; }

    struct IdleStates
    {
        Double2 coefficient1;
        Double2 coefficient2;
        Double2 lowpass1;
        Double2 lowpass2;

        // One finite frame through both stages, as processSmooth moves them.
        void step(Double2 x) noexcept
        {
            lowpass1 += (x - lowpass1) * coefficient1;
            lowpass2 += (x - lowpass2) * coefficient2;
        }
    };
    // Inline: the engine takes and keeps them around every steady run.
    [[nodiscard]] IdleStates idleStates() const noexcept
    {
        const auto& f = smooth;
        return { Double2::filled(f.coefficient1), Double2::filled(f.coefficient2),
                 Double2::of(f.lowpass1[0], f.lowpass1[1]), Double2::of(f.lowpass2[0], f.lowpass2[1]) };
    }
    void keepIdleStates(const IdleStates& states) noexcept
    {
        auto& f = smooth;
        f.lowpass1[0] = states.lowpass1.left();
        f.lowpass1[1] = states.lowpass1.right();
        f.lowpass2[0] = states.lowpass2.left();
        f.lowpass2[1] = states.lowpass2.right();
    }

    // Engine reset and transport resync: filter states and current amounts cleared, the smooth version back
    // to lowpass with no mode fade pending; the goals stay until the next configure.
    void clearState() noexcept;

    [[nodiscard]] std::int32_t getVersion() const noexcept { return version; }
    [[nodiscard]] double getCutoffHz() const noexcept
    {
        return version == smoothVersion ? smooth.cutoffHz : original.cutoffHz;
    }

    struct Coefficients
    {
        double cutoffHz = 20.0;
        double first = 0.0;
        double second = 0.0; // an octave lower, for the band-pass difference
    };

private:
    // The coefficients of a value at a rate, kept from the last configure while neither changed.
    [[nodiscard]] const Coefficients& cachedCoefficients(double p, double rate) noexcept
    {
        if (rate != cache.rate || std::bit_cast<std::uint64_t>(p) != cache.valueBits)
            computeCoefficients(p, rate);
        return cache.coefficients;
    }
    void computeCoefficients(double p, double rate) noexcept;
    void configureOriginal(std::int32_t target, double p, double goal) noexcept;
    [[nodiscard]] bool smoothSettled() const noexcept;
    void glideSmooth() noexcept;
    [[nodiscard]] StereoSample filterSmooth(StereoSample frame) noexcept;
    void processSmoothRun(StereoSample* frames, std::uint32_t count) noexcept;

    struct Original
    {
        double lowpass1[2] {};
        double lowpass2[2] {};
        std::int32_t mode = 4;
        double rate = 48000.0;
        double step = 1.0 / (0.005 * 48000.0); // the amount's change per sample: 5 ms from 0 to 1
        double cutoffHz = 20.0;
        double coefficient1 = 0.0;
        double coefficient2 = 0.0;
        double amount = 0.0;
        double amountGoal = 0.0;
    };

    struct Smooth
    {
        double lowpass1[2] {};
        double lowpass2[2] {};
        double weights[3] { 1.0, 0.0, 0.0 }; // lowpass, highpass, bandpass
        double weightsAtChange[3] { 1.0, 0.0, 0.0 };
        std::int32_t mode = 4;
        double rate = 48000.0;
        double step = 1.0 / 240.0; // largest change per sample of coefficients and amount
        double cutoffHz = 20.0;
        double coefficient1 = 0.0;
        double coefficient2 = 0.0;
        double coefficient1Goal = 0.0;
        double coefficient2Goal = 0.0;
        double amount = 0.0;
        double amountGoal = 0.0;
        std::uint32_t fadeLength = 240; // samples of a mode crossfade
        std::int32_t fadePosition = 240;
    };

    struct CoefficientCache
    {
        std::uint64_t valueBits = ~std::uint64_t { 0 }; // a NaN: nothing cached yet
        double rate = 0.0;
        double logSpan = 0.0;     // ln(top / 20) at this rate
        double lowestDecay = 0.0; // the decay of a 20 Hz stage at this rate
        Coefficients coefficients;
    };

    Original original;
    Smooth smooth;
    CoefficientCache cache;
    std::int32_t version = originalVersion;
};
} // namespace vorlen::v5
