#include "V5/Transport/Clock.h"

#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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
