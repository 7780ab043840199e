#pragma once

#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace vorlen::v5
{
// How the continuous host parameters map their normalised value 0..1 to what they mean. The host texts, the
// text parser, the parameter table's computed defaults and the engines' settings records all read these, so
// each curve is written down once.
namespace curves
{
// DIVIDE: the repeat ratio, 1.92 at 0 to 222 at 1, exponential in between.
inline constexpr double divideMinimumRatio = 1.92;
inline constexpr double divideMaximumRatio = 222.0;
inline constexpr double divideRatioSpan = 115.625; // maximum / minimum, exact in binary
inline constexpr double divideDefaultRatio = 8.0;

[[nodiscard]] inline double divideRatio(double x) noexcept
{
    return divideMinimumRatio * std::pow(divideRatioSpan, clampUnit(x, 0.0));
}

// Inverse of divideRatio; a non-finite ratio reads as the default.
[[nodiscard]] inline double normalisedDivide(double ratio) noexcept
{
    if (! std::isfinite(ratio))
        ratio = divideDefaultRatio;
    ratio = std::clamp(ratio, divideMinimumRatio, divideMaximumRatio);
    return clampUnit(std::log(ratio / divideMinimumRatio) / std::log(divideRatioSpan), 0.0);
}

// BUFFER: the buffer length in milliseconds, 1 ms at 0 to 999 ms at 1, exponential in between.
inline constexpr double bufferMinimumMs = 1.0;
inline constexpr double bufferMaximumMs = 999.0;
inline constexpr double bufferDefaultMs = 250.0;

[[nodiscard]] inline double bufferMs(double x) noexcept
{
    return std::pow(bufferMaximumMs, clampUnit(x, 0.0));
}

// Inverse of bufferMs; a non-finite length reads as the default.
[[nodiscard]] inline double normalisedBufferMs(double ms) noexcept
{
    if (! std::isfinite(ms))
        ms = bufferDefaultMs;
    ms = std::clamp(ms, bufferMinimumMs, bufferMaximumMs);
    return clampUnit(std::log(ms) / std::log(bufferMaximumMs), 0.0);
}

// DIVIDE LFO RATE and BUFFER LFO RATE: 0.03 Hz to 21 Hz, exponential.
inline constexpr double lfoSlowestHz = 0.03;
inline constexpr double lfoFastestHz = 21.0;
inline constexpr double lfoRateSpan = 700.0; // fastest / slowest

[[nodiscard]] inline double lfoRateHz(double x) noexcept
{
    return lfoSlowestHz * std::pow(lfoRateSpan, x);
}

[[nodiscard]] inline double normalisedLfoRate(double hz) noexcept
{
    return std::log(std::clamp(hz, lfoSlowestHz, lfoFastestHz) / lfoSlowestHz) / std::log(lfoRateSpan);
}

// FALLBACK BPM: 30 to 300 BPM, linear.
inline constexpr double tempoMinimumBpm = 30.0;
inline constexpr double tempoSpanBpm = 270.0;

[[nodiscard]] inline double tempoBpm(double x) noexcept
{
    return tempoMinimumBpm + tempoSpanBpm * x;
}

[[nodiscard]] inline double normalisedTempo(double bpm) noexcept
{
    return (bpm - tempoMinimumBpm) / tempoSpanBpm;
}

// DIVIDE LFO PHASE and BUFFER LFO PHASE: one cycle over 0..1, shown in degrees.
[[nodiscard]] inline double phaseDegrees(double x) noexcept
{
    return 360.0 * x;
}

[[nodiscard]] inline double normalisedPhase(double degrees) noexcept
{
    return degrees / 360.0;
}

// PITCH BEND RANGE: 0 to 48 semitones, linear.
inline constexpr double bendSpanSemitones = 48.0;

[[nodiscard]] inline double bendSemitones(double x) noexcept
{
    return bendSpanSemitones * x;
}

[[nodiscard]] inline double normalisedBend(double semitones) noexcept
{
    return semitones / bendSpanSemitones;
}

// Every other continuous parameter is a share shown in percent.
[[nodiscard]] inline double percent(double x) noexcept
{
    return 100.0 * x;
}

[[nodiscard]] inline double normalisedPercent(double value) noexcept
{
    return value / 100.0;
}
} // namespace curves

// What a continuous parameter shows: its plain value with a number of decimals and a unit, and the way back.
struct ParameterCurve
{
    double (*plain)(double normalised) noexcept;
    double (*normalised)(double plain) noexcept; // clamping to 0..1 is left to the sanitiser
    int decimals;
    std::string_view unit; // with its leading space
};

// The curve of a continuous parameter by its index; null for switches and choices.
[[nodiscard]] const ParameterCurve* parameterCurve(std::size_t index) noexcept;
} // namespace vorlen::v5
