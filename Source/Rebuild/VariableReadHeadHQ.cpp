#include "Rebuild/VariableReadHeadHQ.h"

#include "Rebuild/SincHistoryReader.h"
#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/RaisedCosine.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
void VariableReadHeadHQ::prepare()
{
    if (table == nullptr)
        table = std::make_unique<float[]>(SincHistoryReader::tableSize);
    SincHistoryReader::fillTable(table.get());
    tableReady = true;
}

void VariableReadHeadHQ::prepare(double sampleRate)
{
    rate = clampSampleRate(sampleRate);
    // The read speed glides to a new setting over 20 ms.
    speedStep = rampStep(0.02, rate);
    updateLengths();
    prepare();
    reset();
}

void VariableReadHeadHQ::configure(const Settings& settings) noexcept
{
    const double newDelaySeconds = clampOr(settings.delaySeconds, 0.025, 2.0, 0.12);
    if (newDelaySeconds != delaySeconds)
        restart = true;
    delaySeconds = newDelaySeconds;
    speed = clampOr(settings.speed, -1.0, 1.0, 0.8);
    widthSeconds = clampOr(settings.widthSeconds, 0.002, 0.04, 0.01);
    updateLengths();
}

void VariableReadHeadHQ::updateLengths() noexcept
{
    crossfadeSamples = static_cast<std::uint32_t>(std::max(std::lround(widthSeconds * rate), 2L));
    lagSamples = delaySeconds * rate;
}

void VariableReadHeadHQ::reset() noexcept
{
    position = 0.0;
    previousPosition = 0.0;
    currentSpeed = speed;
    crossfadePosition = 0;
    crossfadeLengthSamples = 0;
    misses = 0;
    active = false;
    restart = true;
    noSource = true;
}

// All in frames. The newest frame (w - 1) is the current input, so a head at h - lag = w - 2 - lag sounds
// lag + 1 samples late. The latest position keeps the 24 taps after it written; the earliest keeps the 23
// taps before it from being overwritten, with room left for a whole crossfade at speed -1.
struct VariableReadHeadHQ::ReadableSpan
{
    double undelayed; // h: where a head with no lag would read
    double earliest;
    double latest;

    ReadableSpan(const SourceHistory::View& view, std::uint32_t crossfadeSamples) noexcept
    {
        const double w = static_cast<double>(view.writeCount);
        undelayed = w - 2.0;
        latest = undelayed - 24.0;
        const double overwritten =
            view.writeCount > view.capacity ? static_cast<double>(view.writeCount - view.capacity) : 0.0;
        earliest = 2.0 * static_cast<double>(crossfadeSamples) + overwritten + 27.0;
    }

    [[nodiscard]] bool holdsLag(double lag) const noexcept
    {
        return ! (undelayed < earliest + lag || latest < earliest);
    }
    [[nodiscard]] bool holds(double position) const noexcept { return ! (position < earliest || position > latest); }
};

// The read speed glides towards its setting by one step a sample.
inline void VariableReadHeadHQ::rampSpeed() noexcept
{
    if (currentSpeed < speed)
        currentSpeed = std::min(currentSpeed + speedStep, speed);
    else if (currentSpeed > speed)
        currentSpeed = std::max(currentSpeed - speedStep, speed);
}

// Back to the set delay; the crossfade starts from where the head was, or from the dry input at the start.
inline void VariableReadHeadHQ::jumpBack(const ReadableSpan& span) noexcept
{
    previousPosition = position;
    crossfadePosition = 0;
    crossfadeLengthSamples = crossfadeSamples;
    noSource = ! active;
    active = true;
    restart = false;
    position = std::clamp(span.undelayed - lagSamples, span.earliest, span.latest);
}

// One step of the jump crossfade from the head before the jump (or the dry input) to the head now; a crossfade
// source that fell out of the history counts as a miss and gives way to the head.
inline StereoSample VariableReadHeadHQ::crossfadeFrom(const SincHistoryReader& reader, const SourceHistory::View& view,
                                                      StereoSample input, StereoSample head) noexcept
{
    StereoSample source = input;
    if (! noSource)
    {
        const SourceHistory::Frame previous = reader.read(view, previousPosition);
        if (previous.found)
        {
            source = previous.sample;
        }
        else
        {
            source = head;
            ++misses;
        }
    }
    const double u = raisedCosineStep(crossfadePosition + 1, crossfadeLengthSamples);
    StereoSample out = head;
    out.left = guardOutput(static_cast<double>(source.left) * (1.0 - u) + static_cast<double>(head.left) * u);
    out.right = guardOutput(static_cast<double>(source.right) * (1.0 - u) + static_cast<double>(head.right) * u);
    ++crossfadePosition;
    previousPosition += currentSpeed;
    return out;
}

// One frame with the reader of the table.
[[gnu::always_inline]] inline StereoSample
VariableReadHeadHQ::step(const SincHistoryReader& reader, const SourceHistory::View& view, StereoSample input) noexcept
{
    input = { sanitiseInput(input.left), sanitiseInput(input.right) };

    const ReadableSpan span(view, crossfadeSamples);
    if (! span.holdsLag(lagSamples))
        return input;

    rampSpeed();

    if (! active || (! crossfadeRunning() && (restart || ! span.holds(position))))
        jumpBack(span);

    const SourceHistory::Frame head = reader.read(view, position);
    if (! head.found)
    {
        ++misses;
        active = false;
        return input;
    }

    StereoSample out = head.sample;
    if (crossfadeRunning())
        out = crossfadeFrom(reader, view, input, head.sample);

    position += currentSpeed;
    return out;
}

StereoSample VariableReadHeadHQ::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    return step(SincHistoryReader(tableReady ? table.get() : nullptr), view, input);
}

// Built for the baseline and for x86-64-v3 with the step and the read inlined; without contraction into fused
// multiply-adds both copies give the same bits.
VORLEN_CPU_CLONES void VariableReadHeadHQ::processRun(const SourceHistory::View& first, const StereoSample* input,
                                                      StereoSample* out, std::uint32_t count) noexcept
{
    const SincHistoryReader reader(tableReady ? table.get() : nullptr);
    SourceHistory::View view = first;
    for (std::uint32_t s = 0; s < count; ++s)
    {
        view.writeCount = first.writeCount + s;
        out[s] = step(reader, view, input[s]);
    }
}
} // namespace vorlen::v5
