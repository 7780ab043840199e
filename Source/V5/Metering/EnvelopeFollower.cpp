/*
 * Tracks a stereo signal's loudness with two one-pole smoothers, one quick and one slow, fed by
 * the louder channel of each frame. Both update overloads go through updateFrame, and summary
 * derives level, transient and readiness from the state they leave. prepare sets the smoothing
 * coefficients and clears that state.
 */
#include "V5/Metering/EnvelopeFollower.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;
constexpr double fastSeconds = 0.001;
constexpr double slowSeconds = 0.03;
// Below this the slow level is treated as silence: no transient reference and not ready.
constexpr double silenceLevel = 1.0e-5;

double finiteMagnitude(float x) noexcept
{
    // One NaN or infinity would otherwise stay in both recursive levels until clear.
    return std::isfinite(x) ? static_cast<double>(std::abs(x)) : 0.0;
}
} // namespace

void EnvelopeFollower::prepare(double sampleRate) noexcept
{
    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    // At 48 kHz this is 1 - exp(-1/48), about 0.0206, against about 0.0007 for the slow one.
    fastCoefficient = 1.0 - std::exp(-1.0 / (fastSeconds * rate));
    slowCoefficient = 1.0 - std::exp(-1.0 / (slowSeconds * rate));
    clear();
}

void EnvelopeFollower::clear() noexcept
{
    fastLevel = 0.0;
    slowLevel = 0.0;
    sampleCount = 0;
}

inline void EnvelopeFollower::updateFrame(float left, float right) noexcept
{
    const double peak = std::max(finiteMagnitude(left), finiteMagnitude(right));
    fastLevel += (peak - fastLevel) * fastCoefficient;
    slowLevel += (peak - slowLevel) * slowCoefficient;
    sampleCount = std::min(sampleCount + 1, countLimit);
}

void EnvelopeFollower::update(float left, float right) noexcept
{
    updateFrame(left, right);
}

void EnvelopeFollower::update(const float* left, const float* right, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        updateFrame(left[i], right[i]);
}

EnvelopeFollower::Summary EnvelopeFollower::summary() const noexcept
{
    Summary s;
    s.level = std::clamp(slowLevel, 0.0, 1.0);
    // Fast 0.3 over slow 0.2 gives about 0.5; silenceLevel keeps the divisor above zero.
    s.transient = std::clamp((fastLevel - slowLevel) / (slowLevel + silenceLevel), 0.0, 1.0);
    s.ready = sampleCount >= readyCount && slowLevel > silenceLevel;
    return s;
}
} // namespace vorlen::v5
