#include "Rebuild/VariableReadHeadHQ.h"

#include "Rebuild/SincHistoryReader.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/RaisedCosine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorlen::v5
{
namespace
{
} // namespace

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
    const double newDelay = clampOr(settings.delay, 0.025, 2.0, 0.12);
    if (newDelay != delay)
        restart = true;
    delay = newDelay;
    speed = clampOr(settings.speed, -1.0, 1.0, 0.8);
    width = clampOr(settings.width, 0.002, 0.04, 0.01);
    updateLengths();
}

void VariableReadHeadHQ::updateLengths() noexcept
{
    crossfadeSamples = static_cast<std::uint32_t>(std::max(std::lround(width * rate), 2L));
    lagSamples = delay * rate;
}

void VariableReadHeadHQ::reset() noexcept
{
    position = 0.0;
    previousPosition = 0.0;
    currentSpeed = speed;
    crossfadePosition = 0;
    crossfadeLength = 0;
    misses = 0;
    active = false;
    restart = true;
    noSource = true;
}

StereoSample VariableReadHeadHQ::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    input = { sanitiseInput(input.left), sanitiseInput(input.right) };

    // All in frames. The newest frame (w - 1) is the current input, so a head at h - lag = w - 2 - lag sounds
    // lag + 1 samples late. The latest position keeps the 24 taps after it written; the earliest keeps the 23
    // taps before it from being overwritten, with room left for a whole crossfade at speed -1.
    const std::uint32_t m = crossfadeSamples;
    const double lag = lagSamples;
    const double w = static_cast<double>(view.writeCount);
    const double h = w - 2.0;
    const double latest = h - 24.0;
    const double overwritten =
        view.writeCount > view.capacity ? static_cast<double>(view.writeCount - view.capacity) : 0.0;
    const double earliest = 2.0 * static_cast<double>(m) + overwritten + 27.0;

    if (h < earliest + lag || latest < earliest)
        return input;

    if (currentSpeed < speed)
        currentSpeed = std::min(currentSpeed + speedStep, speed);
    else if (currentSpeed > speed)
        currentSpeed = std::max(currentSpeed - speedStep, speed);

    const bool crossfading = crossfadePosition < crossfadeLength;
    if (! active || (! crossfading && (restart || position < earliest || position > latest)))
    {
        previousPosition = position;
        crossfadePosition = 0;
        crossfadeLength = m;
        noSource = ! active;
        active = true;
        restart = false;
        position = std::clamp(h - lag, earliest, latest);
    }

    const SincHistoryReader reader(tableReady ? table.get() : nullptr);
    const SourceHistory::Frame head = reader.read(view, position);
    if (! head.found)
    {
        ++misses;
        active = false;
        return input;
    }

    StereoSample out = head.sample;
    if (crossfadePosition < crossfadeLength)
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
                source = head.sample;
                ++misses;
            }
        }
        const double u = raisedCosineStep(crossfadePosition + 1, crossfadeLength);
        out.left =
            guardOutput(static_cast<double>(source.left) * (1.0 - u) + static_cast<double>(head.sample.left) * u);
        out.right =
            guardOutput(static_cast<double>(source.right) * (1.0 - u) + static_cast<double>(head.sample.right) * u);
        ++crossfadePosition;
        previousPosition += currentSpeed;
    }

    position += currentSpeed;
    return out;
}
} // namespace vorlen::v5
