#include "V5/Session/PerformanceField.h"

#include "V5/Engine/BufferEngine.h"
#include "V5/Parameters/SlotTable.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlen::v5
{
namespace
{
namespace id = parameterIndex;

// Under the field, Buffer Resonance keeps its buffer at 60 ms or more: a synced buffer moves up the beat divisions
// until one lasts that long, and a free one spans 60 ms to about 999 ms (60 x 16.65^m).
constexpr double shortestFieldBufferMs = 60.0;
constexpr double freeBufferSpan = 16.65;
// The divide ratio runs from the smallest DIVIDE ratio up to a fragment of a tenth of the buffer, at most 64.
constexpr double smallestDivide = 1.92;
constexpr double largestDivide = 64.0;
constexpr double fragmentsPerBuffer = 10.0;
// The shortest fragment the Adaptive behaviour plays under the field.
constexpr double fieldMinimumFragmentSeconds = 0.015;
constexpr std::int32_t adaptiveBehavior = 1;

double unitOr(double value, double fallback) noexcept
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : fallback;
}

// VAR A to VAR D as the field moves them, before AMOUNT and the clamp. o: the landscape's offsets; g and w: ORDER
// and FORM as distances from the pad's centre; x and y: the position itself.
std::array<double, 4> fieldVars(std::uint32_t algorithm, const std::array<double, 4>& v, const std::array<double, 4>& o,
                                double x, double y) noexcept
{
    const auto [a, b, c, d] = v;
    const double g = x - 0.5;
    const double w = y - 0.5;
    switch (static_cast<Slot>(algorithm))
    {
        case Slot::temporalRepeat: // Temporal Repeat
            return { a + 0.65 * w, b + 0.5 * o[1] - 0.8 * g, c + 0.5 * o[2] - 0.55 * w, d };
        case Slot::multiGrainV1:
        case Slot::multiGrain: // Multi-Grain
            return { a + 0.5 * o[0] + 0.75 * g, b + 0.5 * o[1] + 0.65 * w, c + 0.5 * o[2] + 0.7 * g,
                     d + 0.5 * o[3] - 0.85 * w };
        case Slot::readHeadV1:
        case Slot::readHead: // Variable Read-Head
            return { a, b + 0.5 * o[1] + 0.8 * g, c + 0.5 * o[2] + 0.55 * w, d + 0.5 * o[3] - 0.85 * w };
        case Slot::periodSynthV1:
        case Slot::periodSynth: // Period Synth
            return { a, b + 0.5 * o[1] - 0.75 * g, c + 0.5 * o[2] - 0.6 * g, d + 0.5 * o[3] + 0.9 * w };
        case Slot::spectralFreezeV1:
        case Slot::spectralFreeze: // Spectral Freeze
            return { a + 0.35 * o[0] + 0.85 * w, b + 0.35 * o[1] - 0.6 * g, c + 0.35 * o[2] + 0.85 * g,
                     d + 0.35 * o[3] + 0.8 * w };
        case Slot::digitalDegrade: // Digital Degrade
            return { a + 0.5 * o[0] - 0.85 * g, b + 0.5 * o[1] + 0.85 * w, c + 0.5 * o[2] + 0.7 * w,
                     d + 0.5 * o[3] + 0.55 * g };
        case Slot::clockedRepeat: // Clocked Repeat
            return { a, b + 0.5 * o[1] - 0.8 * g, c, d + 0.5 * o[3] + 0.85 * w };
        case Slot::imprintLegacy: // Sample Imprint (Legacy)
            return { a + o[0] + 0.6 * w, b + o[1] + 0.7 * g, c + o[2] - 0.25 * w, d + o[3] + 0.35 * y };
        case Slot::imprintGroove: // Sample Imprint (Groove): the position itself leads, the stored values follow
            return { 0.34 * y + 0.65 * a + 0.06 * o[0], 0.2 * b + 0.79 * x + 0.06 * o[1],
                     0.72 * y + 0.27 * c + 0.06 * o[2], 0.4 * (1.0 - x) + 0.5 * d + 0.06 * o[3] };
        case Slot::imprintHarmony:
        case Slot::sampleImprint: // Harmony, Sample Imprint
            return { a, b + g, c + w, d };
        case Slot::bufferResonance: // Buffer Resonance does not use VAR A to D
        default:                    // a missing algorithm has none
            return v;
    }
}
} // namespace

EngineSettings applyPerformanceFieldToSettings(const EngineSettings& settings, const FieldGenerator& field, double x,
                                               double y, double amount) noexcept
{
    const double cx = unitOr(x, 0.5);
    const double cy = unitOr(y, 0.5);
    const double fade = unitOr(amount, 1.0);

    auto result = settings;
    const std::array<double EngineSettings::*, 4> vars { &EngineSettings::varA, &EngineSettings::varB,
                                                         &EngineSettings::varC, &EngineSettings::varD };
    const std::array<double, 4> stored { settings.varA, settings.varB, settings.varC, settings.varD };
    const auto raw = fieldVars(settings.algorithm, stored, field.offsetsAt(cx, cy), cx, cy);
    for (std::size_t k = 0; k < vars.size(); ++k)
        result.*vars[k] = stored[k] + (std::clamp(raw[k], 0.0, 1.0) - stored[k]) * fade;

    const auto state = field.stream.state;
    result.seed ^= static_cast<std::uint32_t>(state) ^ static_cast<std::uint32_t>(state >> 32);
    return result;
}

void applyPerformanceFieldToBufferSettings(BufferSettings& settings, const std::array<float, parameterCount>& values,
                                           const FieldGenerator& field, double x, double y) noexcept
{
    const auto p = [&](std::size_t index) { return static_cast<double>(values[index]); };
    settings.divideLfo.depth = p(id::divideLfoDepth) * p(id::macroMotion);
    settings.bufferLfo.depth = p(id::bufferLfoDepth) * p(id::macroMotion);
    if (values[id::fieldEnabled] < 0.5f)
        return;

    const auto o = field.offsetsAt(x, y);
    const double amount = p(id::macroAmount);
    const double g = x - 0.5;
    const double w = y - 0.5;
    settings.divide = std::clamp((g * 0.8 + o[0]) * amount + p(id::divide), 0.0, 1.0);
    settings.buffer = std::clamp((w * 0.6 + o[1]) * amount + p(id::buffer), 0.0, 1.0);
    const double beats = std::round((w * 5.0 + 4.0 * o[1]) * amount + lastBeatDivision * p(id::bufferBeats));
    settings.bufferBeats = static_cast<std::int32_t>(std::clamp(beats, 0.0, static_cast<double>(lastBeatDivision)));
    if (choiceCode(values[id::algorithm]) != 0)
        return;

    double lengthMs = 0.0;
    if (settings.bufferSync)
    {
        const auto divisionMs = [&](std::int32_t index)
        { return beatDivisions[static_cast<std::size_t>(index)] * 60000.0 / settings.tempo; };
        auto index = settings.bufferBeats;
        while (index < lastBeatDivision && divisionMs(index) < shortestFieldBufferMs)
            ++index;
        settings.bufferBeats = index;
        lengthMs = divisionMs(index);
    }
    else
    {
        const double m = std::clamp((w * 0.75 + 0.4 * o[1]) * amount + p(id::buffer), 0.0, 1.0);
        lengthMs = shortestFieldBufferMs * std::pow(freeBufferSpan, m);
    }

    const double u = std::clamp((g * 0.8 + 0.4 * o[0]) * amount + p(id::divide), 0.0, 1.0);
    const double widest = std::max(std::min(lengthMs / fragmentsPerBuffer, largestDivide), smallestDivide);
    settings.divide = BufferEngine::normalisedFromDivide(smallestDivide * std::pow(widest / smallestDivide, u));
    settings.buffer = BufferEngine::normalisedFromBufferMs(lengthMs);
    settings.minimumFragment = fieldMinimumFragmentSeconds;
    settings.engineBehavior = adaptiveBehavior;
}
} // namespace vorlen::v5
