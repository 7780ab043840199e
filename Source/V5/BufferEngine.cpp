/*
 * Turns the host's normalised parameter values into a Settings record, and converts two controls
 * between 0..1 and real units. Both conversions are exponential, so equal steps of the control
 * multiply the result by equal factors, and each has a logarithmic inverse that clamps to the same
 * end points. fromParameters keeps divide and buffer normalised; the forward maps turn them into a
 * ratio and milliseconds.
 */
#include "V5/BufferEngine.h"

#include "V5/Numeric.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

namespace
{
constexpr double minimumRatio = 1.92;
constexpr double maximumRatio = 222.0;
constexpr double ratioSpan = 115.625;  // maximumRatio / minimumRatio, exact in binary

constexpr double minimumBufferMs = 1.0;
constexpr double maximumBufferMs = 999.0;

constexpr double defaultRatio = 8.0;
constexpr double defaultBufferMs = 250.0;
} // namespace

double BufferEngine::divideFromNormalised(double x) noexcept
{
    // The midpoint is the geometric mean of the limits: x = 0.5 gives 1.92 * sqrt(115.625), about
    // 20.65.
    return minimumRatio * std::pow(ratioSpan, clampUnit(x, 0.0));
}

double BufferEngine::normalisedFromDivide(double ratio) noexcept
{
    // This has to come before the clamp, which would pass a NaN through and turn infinity into a
    // limit instead of the default.
    if (! std::isfinite(ratio))
        ratio = defaultRatio;

    ratio = std::clamp(ratio, minimumRatio, maximumRatio);
    return clampUnit(std::log(ratio / minimumRatio) / std::log(ratioSpan), 0.0);
}

double BufferEngine::bufferMsFromNormalised(double x) noexcept
{
    // The lower limit is 1 ms, so no scale factor is needed: x = 0.5 gives sqrt(999), about 31.6
    // ms.
    return std::pow(maximumBufferMs, clampUnit(x, 0.0));
}

double BufferEngine::normalisedFromBufferMs(double ms) noexcept
{
    if (! std::isfinite(ms))
        ms = defaultBufferMs;

    ms = std::clamp(ms, minimumBufferMs, maximumBufferMs);
    return clampUnit(std::log(ms) / std::log(maximumBufferMs), 0.0);
}

// The defaults go through the inverse maps, giving divide about 0.300 and buffer about 0.799.
BufferEngine::Settings::Settings() noexcept
    : divide(normalisedFromDivide(defaultRatio)),
      buffer(normalisedFromBufferMs(defaultBufferMs))
{
}

namespace
{
std::int32_t choiceIndex(float value, int lastIndex) noexcept
{
    // Rounds to the nearest choice, halves upwards: 0.5 with lastIndex 7 is 3.5 and gives 4.
    // Nothing is clamped, so value must lie in 0..1 for the index to stay within 0..lastIndex.
    return static_cast<std::int32_t>(std::lround(static_cast<double>(lastIndex) * value));
}

BufferEngine::LfoSettings lfoFromParameters(const std::array<float, parameterCount>& p, std::size_t first) noexcept
{
    // The six LFO parameters follow one another: shape, rate, depth, sync, beats, phase.
    BufferEngine::LfoSettings lfo;
    lfo.shape = choiceIndex(p[first], 7);
    // Exponential from 0.03 Hz to 0.03 * 700 = 21 Hz; 0.5 gives about 0.79 Hz.
    lfo.rate = 0.03 * std::pow(700.0, static_cast<double>(p[first + 1]));
    lfo.depth = p[first + 2];
    lfo.sync = p[first + 3] >= 0.5f;
    lfo.beats = choiceIndex(p[first + 4], 9);
    lfo.phase = p[first + 5];
    return lfo;
}
} // namespace

BufferEngine::Settings BufferEngine::Settings::fromParameters(const std::array<float, parameterCount>& p) noexcept
{
    namespace id = parameterIndex;
    Settings s;
    s.divide = p[id::divide];
    s.buffer = p[id::buffer];
    s.mix = p[id::mix];
    s.tempo = 30.0 + 270.0 * static_cast<double>(p[id::tempo]);
    s.bufferBeats = choiceIndex(p[id::bufferBeats], 9);
    s.bufferSync = p[id::bufferSync] >= 0.5f;
    s.interrupt = p[id::interrupt] >= 0.5f;
    s.bypass = p[id::bypass] >= 0.5f;
    s.transition = choiceIndex(p[id::transition], 2);
    s.latchBoundary = choiceIndex(p[id::latchBoundary], 2);
    s.engineBehavior = p[id::engineBehavior] >= 0.5f ? 1 : 0;
    s.noteMapping = choiceIndex(p[id::noteMapping], 3);
    s.midiChannel = choiceIndex(p[id::midiChannel], 16);
    s.dcProtection = p[id::dcProtection] >= 0.5f;
    s.attackProtection = p[id::attackProtection] >= 0.5f;
    s.evolution = p[id::evolution];
    // These two take no value from the parameter array.
    s.minimumFragment = 0.0;
    s.motionOffset = 0.0;
    s.smooth = p[id::smooth];
    s.bendRange = 48.0 * static_cast<double>(p[id::midiBend]);
    s.divideLfo = lfoFromParameters(p, id::divideLfoShape);
    s.bufferLfo = lfoFromParameters(p, id::bufferLfoShape);
    s.midiMode = choiceIndex(p[id::midiMode], 2);
    return s;
}

} // namespace vorlen::v5
