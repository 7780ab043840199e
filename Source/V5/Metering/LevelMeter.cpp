#include "V5/Metering/LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;
constexpr double windowSeconds = 0.05;
// 50 ms at the highest supported rate, 384 kHz.
constexpr double longestWindowSamples = 19200.0;
} // namespace

LevelMeter::LevelMeter() : exchange(MeterReading {}) {}

void LevelMeter::prepare(double sampleRate, int channels) noexcept
{
    reading = MeterReading {};
    sumsOfSquares.fill(0.0);
    windowRms.fill(0.0f);
    windowSamples = 0;
    windowCompleted = false;
    clipResetRequests.store(0);

    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    reading.sampleRate = rate;
    reading.window = static_cast<std::int32_t>(std::clamp(std::round(windowSeconds * rate), 1.0, longestWindowSamples));
    reading.channels = channels == 1 ? 1 : 2;

    publish();
}

void LevelMeter::beginBlock() noexcept
{
    const std::uint32_t requests = clipResetRequests.exchange(0) & 0xFu;
    reading.clipFlags &= ~requests;
    reading.blockPeak.fill(0.0f);
}

inline void LevelMeter::accumulateFrame(float inputL, float inputR, float outputL, float outputR) noexcept
{
    if (reading.channels == 1)
    {
        inputR = inputL;
        outputR = outputL;
    }

    const std::array<float, MeterReading::laneCount> lanes { inputL, inputR, outputL, outputR };
    for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
    {
        const float x = std::isfinite(lanes[k]) ? lanes[k] : 0.0f;
        const float a = std::abs(x);
        reading.blockPeak[k] = std::max(reading.blockPeak[k], a);
        reading.heldPeak[k] = std::max(reading.heldPeak[k], a);
        if (a >= 1.0f)
            reading.clipFlags |= 1u << k;
        sumsOfSquares[k] += static_cast<double>(x) * static_cast<double>(x);
    }

    if (reading.sampleCount != std::numeric_limits<std::uint64_t>::max())
        ++reading.sampleCount;

    if (++windowSamples >= static_cast<std::uint32_t>(reading.window))
    {
        const double windowLength = static_cast<double>(reading.window);
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
            windowRms[k] = static_cast<float>(std::sqrt(sumsOfSquares[k] / windowLength));
        sumsOfSquares.fill(0.0);
        windowCompleted = true;
        windowSamples = 0;
    }
}

void LevelMeter::accumulate(float inputL, float inputR, float outputL, float outputR) noexcept
{
    accumulateFrame(inputL, inputR, outputL, outputR);
}

void LevelMeter::accumulate(const float* inputL, const float* inputR, const float* outputL, const float* outputR,
                            std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        accumulateFrame(inputL[i], inputR[i], outputL[i], outputR[i]);
}

void LevelMeter::publish() noexcept
{
    ++reading.publishCount;
    reading.windowFill = windowCompleted ? reading.window : static_cast<std::int32_t>(windowSamples);
    reading.rms = windowRms;
    if (! windowCompleted && windowSamples > 0)
    {
        const double samples = static_cast<double>(windowSamples);
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
            reading.rms[k] = static_cast<float>(std::sqrt(sumsOfSquares[k] / samples));
    }
    exchange.write(reading);
}

const MeterReading& LevelMeter::readLatest() noexcept
{
    if (exchange.takeFresh())
        latest = exchange.current();
    return latest;
}
} // namespace vorlen::v5
