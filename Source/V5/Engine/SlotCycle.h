#pragma once

#include "V5/Transport/Clock.h"

#include <cmath>
#include <cstdint>

namespace vorlen::v5
{
// The phase 0..1 of a position in a motion cycle; what is not below 1 or not a number counts as 0.
[[nodiscard]] inline double motionCyclePhase(double positionBeats, double cycleBeats) noexcept
{
    const double p = positionBeats / cycleBeats;
    const double phase = p - std::floor(p);
    return phase >= 0.0 && phase < 1.0 ? phase : 0.0;
}

// The motion cycle as the slots that follow it see it, set by the engine before it runs them: the engine clock, the
// cycle of the record that drives the slot and whether the clock runs. A slot asks for the phase of the samples it
// needs, counted from the first of the run; the clock ticks only after the run.
struct SlotCycle
{
    const Clock* clock = nullptr;
    double cycleBeats = 1.0;
    bool running = true;
    bool firstKnown = false; // the engine computed the first sample's phase already
    double firstPhase = 0.0;

    [[nodiscard]] double phaseAt(std::uint32_t sample) const noexcept
    {
        if (sample == 0 && firstKnown)
            return firstPhase;
        return motionCyclePhase(clock->positionAfter(sample), cycleBeats);
    }
};
} // namespace vorlen::v5
