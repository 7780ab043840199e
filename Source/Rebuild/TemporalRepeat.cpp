#include "Rebuild/TemporalRepeat.h"

#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlen::v5
{
namespace
{
// History frames are live input: the same clamp as the input itself keeps every mix bounded.
StereoSample sanitise(StereoSample frame) noexcept
{
    return { sanitiseInput(frame.left), sanitiseInput(frame.right) };
}
} // namespace

void TemporalRepeat::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    updateGoals();
    reset();
}

void TemporalRepeat::configure(const Settings& settings) noexcept
{
    period = std::isfinite(settings.period) ? std::clamp(settings.period, 0.005, 2.0) : 0.125;
    seam = std::isfinite(settings.seam) ? std::clamp(settings.seam, 0.0, 1.0) : 0.5;
    repeats = std::clamp(settings.repeats, std::int32_t { 1 }, std::int32_t { 16 });
    updateGoals();
}

void TemporalRepeat::updateGoals() noexcept
{
    // Segment length goal and seam crossfade goal (0.2..5 ms), both in samples; the seam never takes more than a
    // quarter of the segment.
    const auto d = static_cast<std::uint64_t>(std::max(std::round(period * rate), 4.0));
    const auto x = static_cast<std::uint64_t>(std::max(std::round((0.0048 * seam + 0.0002) * rate), 2.0));
    segmentGoal = d;
    seamGoal = std::min(d / 4, x);
}

void TemporalRepeat::reset() noexcept
{
    segmentStart = 0;
    segmentLength = 0;
    previousRead = 0;
    previousLength = 0;
    position = 0;
    repeatCount = 0;
    crossfadePosition = 0;
    crossfadeLength = 0;
    active = false;
    first = true;
    restart = false;
}

StereoSample TemporalRepeat::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    input = sanitise(input);

    const std::uint64_t w = view.writeCount;
    const std::uint64_t capacity = view.capacity;

    const std::uint64_t d = segmentGoal;
    const std::uint64_t m = seamGoal;
    // Frames a segment of length d needs behind the newest frame, seam included.
    const std::uint64_t span = d + m + 2;
    const bool historyHoldsSegment = w >= span && capacity >= span;

    if (! active)
    {
        if (! historyHoldsSegment)
            return input;

        active = true;
        first = true;
        restart = false;
        repeatCount = 0;
        segmentStart = w - span;
        segmentLength = static_cast<std::uint32_t>(d);
        crossfadeLength = static_cast<std::uint32_t>(m);
        crossfadePosition = 0;
        position = 0;
    }
    else if (position >= segmentLength || (restart && crossfadePosition >= crossfadeLength))
    {
        previousRead = segmentStart + position;
        previousLength = segmentLength;
        first = false;

        // A replay must not reach back past the oldest frame the history still holds.
        const bool replayFallsOut = (w - segmentStart) + m + segmentLength + 2 >= capacity;
        const bool refresh = restart || ++repeatCount >= static_cast<std::uint32_t>(repeats) || replayFallsOut;

        if (refresh && historyHoldsSegment)
        {
            repeatCount = 0;
            restart = false;
            segmentStart = w - span;
            segmentLength = static_cast<std::uint32_t>(d);
        }

        crossfadeLength = std::min(segmentLength / 4, static_cast<std::uint32_t>(m));
        crossfadePosition = 0;
        position = 0;
    }

    const auto current = SourceHistory::frameAt(view, segmentStart + position);
    if (! current.found)
    {
        reset();
        return input;
    }

    StereoSample out = sanitise(current.sample);

    if (crossfadePosition < crossfadeLength)
    {
        StereoSample outgoing = input;
        if (! first)
        {
            const auto previous = SourceHistory::frameAt(view, previousRead + crossfadePosition);
            outgoing = previous.found ? sanitise(previous.sample) : out;
        }

        // The cosine itself, not the table: the clocked repeat quantises this output, and a quantiser turns the
        // smallest difference at a level's edge into a whole step.
        const double u = 0.5
                         - 0.5
                               * std::cos(static_cast<double>(crossfadePosition + 1)
                                          / static_cast<double>(crossfadeLength) * std::numbers::pi);
        out = { guardOutput(outgoing.left * (1.0 - u) + out.left * u),
                guardOutput(outgoing.right * (1.0 - u) + out.right * u) };
        ++crossfadePosition;
    }

    ++position;
    return out;
}

void TemporalRepeat::processRun(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                                std::uint32_t count) noexcept
{
    SourceHistory::View view = first;
    std::uint32_t done = 0;
    while (done < count)
    {
        view.writeCount = first.writeCount + done;
        // Inside a segment, between seams, the output is the history copied frame by frame: the segment and the
        // newest frame move on together, so a held first frame means the whole stretch is held.
        const std::uint64_t index = segmentStart + position;
        const bool plainCopy = active && ! restart && crossfadePosition >= crossfadeLength && position < segmentLength
                               && view.holds(index);
        if (! plainCopy)
        {
            out[done] = process(view, input[done]);
            ++done;
            continue;
        }

        const auto frames = std::min(count - done, segmentLength - position);
        const std::size_t place = view.placeOf(index);
        // The storage wraps after mask + 1 frames; the stretch is copied in two parts where it does.
        const auto beforeWrap = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, view.mask + 1 - place));
        for (std::uint32_t k = 0; k < beforeWrap; ++k)
            out[done + k] = { view.left[place + k], view.right[place + k] };
        for (std::uint32_t k = beforeWrap; k < frames; ++k)
            out[done + k] = { view.left[k - beforeWrap], view.right[k - beforeWrap] };
        position += frames;
        done += frames;
    }
}

double TemporalRepeat::cycleProgress() const noexcept
{
    if (segmentLength == 0)
        return 0.0;

    return static_cast<double>(position % segmentLength) / static_cast<double>(segmentLength);
}
} // namespace vorlen::v5
