#include "V5/Session/EvolveState.h"

#include "V5/Session/HistoryRing.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
// Positions are compared with this much slack, so that a boundary reached through rounding still counts; the same
// slack, in intervals, decides which interval a position lies in.
constexpr double boundaryToleranceBeats = 1.0e-9;
constexpr double boundaryToleranceIntervals = 1.0e-9;
// A move back by more than this is the transport going back; one forward by more than this a jump.
constexpr double backwardToleranceBeats = 1.0e-7;
constexpr double longestStepBeats = 0.25;
constexpr std::int32_t longestIntervalBars = 16;
constexpr double shortestBarBeats = 0.25;

// A boundary past the last position EVOLVE follows is never reached: the state waits disarmed, its boundary held at
// that position (the furthest a saved state accepts), and arms again once the transport is back within reach of one.
void setNextBoundary(RandomState& state, double boundary) noexcept
{
    const bool reachable = boundary <= RandomState::positionLimitBeats;
    state.nextEvolveBoundary = reachable ? boundary : RandomState::positionLimitBeats;
    state.evolveArmed = reachable;
}
} // namespace

std::uint32_t EvolveHistory::push(const Entry& entry) noexcept
{
    entries[appendToRing(head, count, cursor, capacity)] = entry;
    ++revision;
    return count;
}

void EvolveState::restart(const RandomState& state, const EngineSettings& settings) noexcept
{
    randomState = state;
    history.clear();
    serial = 0;
    history.push({ settings, state, 0 });
}

bool EvolveState::advance(EngineSettings& settings, const RandomSettings& random, double position, double tempo,
                          double beatsPerBar, bool clockValid, const EnvelopeSummary& envelope) noexcept
{
    auto& state = randomState;
    if (! random.evolve)
    {
        state.evolveArmed = false;
        return false;
    }
    if (! clockValid || ! std::isfinite(position) || std::abs(position) > RandomState::positionLimitBeats)
        return false;

    const auto bars = random.intervalBars <= 0 ? 1 : std::min(random.intervalBars, longestIntervalBars);
    const double interval = bars * std::max(beatsPerBar, shortestBarBeats);
    const double next = (std::floor(position / interval + boundaryToleranceIntervals) + 1.0) * interval;

    const double moved = position - state.lastEvolvePosition;
    const bool wentBack = moved < -backwardToleranceBeats;
    const bool rearm =
        ! state.evolveArmed || interval != state.evolveIntervalLength || wentBack || moved > longestStepBeats;
    if (rearm)
        setNextBoundary(state, next);
    // The minimum hold counts the time played since a change: when the transport goes back, the change positions go
    // back with it, so a looped section goes on evolving instead of waiting for the old position to come round.
    if (wentBack)
    {
        for (double* changed : { &state.lastChangePosition, &state.lastAlgorithmChangePosition })
            *changed = std::max(*changed + moved, -RandomState::positionLimitBeats);
    }
    state.evolveIntervalLength = interval;
    state.lastEvolvePosition = position;

    if (! state.evolveArmed || state.nextEvolveBoundary > position + boundaryToleranceBeats)
        return false;

    const double draw = unitValue(state.streams[2].next());
    ++state.evolveStepCount;
    setNextBoundary(state, next);

    // A change lands on the first sample at or after its boundary, up to one sample late; the hold allows for one
    // sample more, so that a hold as long as the interval passes at the next boundary wherever its sample falls.
    const double sampleBeats = rearm ? 0.0 : std::max(moved, 0.0);
    const double holdBeats = random.minimumHoldBars * beatsPerBar;
    const auto holdPassed = [&](double since)
    { return holdBeats <= position - since + sampleBeats + boundaryToleranceBeats; };
    if (! (random.chance > draw) || ! holdPassed(state.lastChangePosition))
        return false;

    settings = randomizeSettings(settings, random, state, true, position, tempo, beatsPerBar, envelope,
                                 holdPassed(state.lastAlgorithmChangePosition));
    ++serial;
    history.push({ settings, state, serial });
    return true;
}

void EvolveState::copyInto(EvolveState& copy) const noexcept
{
    copy.randomState = randomState;
    if (copy.history.revision != history.revision)
        copy.history = history;
    copy.serial = serial;
    copy.running = running;
}
} // namespace vorlen::v5
