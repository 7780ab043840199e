#include "V5/Transport/Clock.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorlen::v5
{
void Clock::prepare(double rate)
{
    if (! std::isfinite(rate) || rate < 8000.0 || rate > 384000.0)
        throw std::invalid_argument("Invalid clock sample rate");

    sampleRate = rate;
    reset();
}

void Clock::reset() noexcept
{
    sampleCount = 0;
    position = 0.0;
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

void Clock::tick() noexcept
{
    ++sampleCount;
    ++samplesSinceAdvance;

    if (running)
    {
        ++samplesSinceAnchor;
        position = anchorPosition + static_cast<double>(samplesSinceAnchor) * tempo / (60.0 * sampleRate);
        if (lastSampleTimeValid)
            ++lastSampleTime;
    }
}
} // namespace vorlen::v5
