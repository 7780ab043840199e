/*
 * Plays back a stored movement by interpolating between its points, and records one through a
 * small state machine. Arming empties the store and waits; the per-sample step then starts the
 * recording at a whole beat, or at once when the host gives no valid position, adds spaced points
 * and finishes at the set length. Stopping ends a running recording early, and takeFinished
 * reports either ending once. A change of space, or a transport that stops during the recording,
 * discards what was gathered.
 */
#include "V5/Session/TraceStore.h"

#include "V5/Parameters/ParameterDefinitions.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
// Positions closer than this above a whole beat count as on it: the host's beat positions carry rounding.
constexpr double beatTolerance = 1.0e-8;
// The closest two points may lie, in beats; longer traces space them so that capacity points span the length.
constexpr double minimumSpacingBeats = 1.0 / 128.0;
constexpr double shortestLengthBeats = 0.25;
constexpr double shortestStoppedLengthBeats = 0.001;
} // namespace

std::array<float, 2> TraceStore::positionAt(double t) const noexcept
{
    // Capped, so that a count above the array's size still indexes within the points.
    const std::uint32_t n = std::min(count, capacity);
    if (n == 0)
        return { 0.5f, 0.5f };

    const Point& first = points[0];
    if (first.time >= t)
        return { first.x, first.y };

    const auto end = points.begin() + n;
    // Finds the first point strictly later than t. The first point is already known to lie before
    // t, so there is a point to the left of the result.
    const auto later =
        std::upper_bound(points.begin(), end, t, [](double time, const Point& p) { return time < p.time; });
    if (later == end)
        return { points[n - 1].x, points[n - 1].y };

    const Point& a = *(later - 1);
    const Point& b = *later;
    // Two points at the same time would divide by zero; the fraction 0 then holds the earlier one.
    const double f = b.time > a.time ? std::clamp((t - a.time) / (b.time - a.time), 0.0, 1.0) : 0.0;
    return { static_cast<float>(a.x + (b.x - a.x) * f), static_cast<float>(a.y + (b.y - a.y) * f) };
}

double TraceRecorder::lengthFor(double beatsPerBar, float traceLengthValue) noexcept
{
    const double value =
        std::isfinite(traceLengthValue) ? std::clamp(static_cast<double>(traceLengthValue), 0.0, 1.0) : 0.0;
    // TRACE LENGTH's choices are 1, 2, 4 and 8 bars.
    const double lastChoice = lastChoiceIndex(parameterIndex::traceLength);
    // With four choices the last index is 3: a value of 0.67 gives 2.01, rounds to 2 and means 4
    // bars, or 16 beats in a bar of 4.
    const double bars = std::ldexp(1.0, static_cast<int>(std::lround(lastChoice * value)));
    const double barBeats = std::isfinite(beatsPerBar) ? beatsPerBar : 4.0;
    return std::clamp(barBeats * bars, shortestLengthBeats, TraceStore::longestLengthBeats);
}

void TraceRecorder::reset() noexcept
{
    cancel();
    startPosition = 0.0;
    nextDueTime = 0.0;
}

void TraceRecorder::arm(std::uint32_t space, double lengthBeats) noexcept
{
    store.count = 0;
    store.space = space;
    store.lengthBeats = lengthBeats;
    armed = true;
    recording = false;
    finished = false;
}

void TraceRecorder::stop() noexcept
{
    // Stopping while still armed drops the arming without a finished trace.
    armed = false;
    if (! recording)
        return;

    recording = false;
    finished = store.count > 1;
    const std::uint32_t last = store.count > 0 ? std::min(store.count, TraceStore::capacity) - 1 : 0;
    // The length shrinks to the last point's time; the floor keeps it above zero, which
    // validateTrace demands.
    store.lengthBeats = std::max(shortestStoppedLengthBeats, store.points[last].time);
}

void TraceRecorder::step(const Transport& transport, std::uint32_t space, float x, float y) noexcept
{
    if (! armed && ! recording)
        return;

    if (space != store.space)
    {
        cancel();
        return;
    }

    if (armed)
    {
        if (transport.positionValid && ! transport.playing)
            return;

        // Subtracting the tolerance lets 4.000000001 start at beat 4 instead of waiting for 5,
        // while 4.3 still rounds up to 5.
        startPosition = transport.positionValid ? std::ceil(transport.position - beatTolerance) : transport.position;
        armed = false;
        recording = true;
        nextDueTime = 0.0;
        // On into the recording: one that starts at the position itself takes its first point on this sample.
    }

    if (transport.positionValid && ! transport.playing)
    {
        cancel();
        return;
    }

    const double t = transport.position - startPosition;
    // The recording flag is already set here, but the starting beat has not come yet.
    if (t < 0.0)
        return;

    if (t + beatTolerance >= nextDueTime && store.count < TraceStore::capacity)
    {
        // An 8-beat trace divided by 4095 gives about 0.002 beats, so the minimum of 1/128
        // applies; at 512 beats the spacing is about 0.125. The time is capped at the length
        // because the last sample may land past it.
        store.points[store.count++] = { std::min(store.lengthBeats, t), x, y };
        nextDueTime =
            t + std::max(store.lengthBeats / static_cast<double>(TraceStore::capacity - 1), minimumSpacingBeats);
    }

    if (t >= store.lengthBeats)
    {
        recording = false;
        finished = store.count > 1;
    }
}

bool TraceRecorder::takeFinished() noexcept
{
    const bool wasFinished = finished;
    finished = false;
    return wasFinished;
}

void TraceRecorder::cancel() noexcept
{
    armed = false;
    recording = false;
    finished = false;
    store.count = 0;
}

bool TraceStore::sameTrace(const TraceStore& other) const noexcept
{
    if (count != other.count || space != other.space || lengthBeats != other.lengthBeats)
        return false;
    for (std::uint32_t i = 0; i < count && i < capacity; ++i)
        if (! (points[i] == other.points[i]))
            return false;
    return true;
}
} // namespace vorlen::v5
