#include "V5/Transport/Clock.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

// The phases' lanes pass only to helpers inlined into each copy of cyclePhasesAfter: no vector crosses a call between
// copies built for different processors.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
void Clock::prepare(double rate)
{
    if (! isSupportedSampleRate(rate))
        throw std::invalid_argument("Invalid clock sample rate");

    sampleRate = rate;
    samplesPerMinute = 60.0 * rate;
    reset();
}

void Clock::reset() noexcept
{
    sampleCount = 0;
    position = 0.0;
    positionFollowsAnchor = false;
    tempo = fallbackTempo;
    beatsPerBar = 4.0;
    running = true;
    hostTempo = false;
    anchorPosition = 0.0;
    samplesSinceAnchor = 0;
    hasAdvanced = false;
    lastSampleTimeValid = false;
    lastPositionValid = false;
}

namespace
{
// The phase of a position over the cycle, p: p - floor(p) where that lies in 0..1 and below 1, else 0.
template <typename T>
[[gnu::always_inline]] inline T phaseIn(T p) noexcept
{
    if constexpr (std::is_same_v<T, double>)
    {
        const double phase = p - std::floor(p);
        return phase >= 0.0 && phase < 1.0 ? phase : 0.0;
    }
    else
    {
        // floor without a rounding instruction: adding 2^52 with the sign of p and taking it away again rounds p to
        // an integer, floor(p) or the one above it; from 2^52 on every double is an integer. Only the sign of a zero
        // can differ from floor's, at p = -0, where adding 0 turns the difference's -0 into floor's +0.
        const T integral = filled<T>(4503599627370496.0);
        const T zero = filled<T>(0.0);
        const T one = filled<T>(1.0);
        const T magic = p < zero ? -integral : integral;
        const T nearest = (p + magic) - magic;
        const T below = nearest - (nearest > p ? one : zero);
        const T whole = (p < integral) & (p > -integral) ? below : p;
        const T phase = (p - whole) + zero;
        return (phase >= zero) & (phase < one) ? phase : zero;
    }
}
} // namespace

// A count of samples converts to double exactly below 2^53, and so does each sum of such counts: the sample count of
// each position is the first one's plus its index. The run's first position is the anchor's only once a tick ran.
VORLEN_CPU_CLONES void Clock::cyclePhasesAfter(double cycleBeats, double* phases, std::uint32_t count) const noexcept
{
    if (count == 0)
        return;
    constexpr std::uint64_t exactCounts = std::uint64_t { 1 } << std::numeric_limits<double>::digits;
    if (! running)
    {
        std::fill_n(phases, count, phaseIn(getPosition() / cycleBeats));
        return;
    }
    if (samplesSinceAnchor >= exactCounts - count)
    {
        for (std::uint32_t i = 0; i < count; ++i)
            phases[i] = phaseIn(positionAfter(i) / cycleBeats);
        return;
    }
    // Locals, so that the loop need not reload them after each store.
    const double anchor = anchorPosition;
    const double first = static_cast<double>(samplesSinceAnchor);
    const double beatsPerMinute = tempo;
    const double perMinute = samplesPerMinute;
    forLanes(0, count - 1,
             [&]<typename T>(std::uint32_t i)
             {
                 T counts = filled<T>(first + static_cast<double>(i));
                 if constexpr (! std::is_same_v<T, double>)
                     counts += T { 0.0, 1.0, 2.0, 3.0 };
                 const T beats = anchor + counts * beatsPerMinute / perMinute;
                 store(phases + i, phaseIn(beats / cycleBeats));
             });
    if (! positionFollowsAnchor)
        phases[0] = phaseIn(position / cycleBeats);
}

bool Clock::advance(const ClockInput& input, double fallbackTempoBpm) noexcept
{
    position = getPosition();
    positionFollowsAnchor = false;

    double t = fallbackTempoBpm;
    const bool inputTempoUsable =
        input.tempoValid && std::isfinite(input.tempo) && input.tempo >= minimumTempo && input.tempo <= maximumTempo;
    hostTempo = inputTempoUsable;
    if (inputTempoUsable)
        t = input.tempo;
    t = std::isfinite(t) ? std::clamp(t, minimumTempo, maximumTempo) : fallbackTempo;

    const bool inputPositionUsable = input.positionValid && std::isfinite(input.position);

    bool discontinuity = false;
    if (hasAdvanced)
    {
        if (input.running != running)
            discontinuity = true;
        else if (input.sampleTimeValid && lastSampleTimeValid)
            discontinuity = input.sampleTime != lastSampleTime;
        else if (inputPositionUsable && lastPositionValid)
        {
            // A tempo change inside the last block moves the extrapolated position a little.
            const double tolerance =
                std::abs(t - tempo) * static_cast<double>(samplesSinceAdvance) / (60.0 * sampleRate) + 1.0e-5;
            discontinuity = std::abs(input.position - position) > tolerance;
        }
    }

    if (inputPositionUsable)
        position = input.position;

    if (! hasAdvanced || t != tempo || inputPositionUsable)
    {
        anchorPosition = position;
        samplesSinceAnchor = 0;
    }

    tempo = t;
    running = input.running;
    beatsPerBar = std::isfinite(input.beatsPerBar) ? std::clamp(input.beatsPerBar, 0.25, 64.0) : 4.0;

    lastSampleTime = input.sampleTime;
    lastSampleTimeValid = input.sampleTimeValid;
    lastPositionValid = inputPositionUsable;
    samplesSinceAdvance = 0;
    hasAdvanced = true;
    return discontinuity;
}

} // namespace vorlen::v5
