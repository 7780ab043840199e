/*
 * Matches a parameter index to the constant record that converts its normalised value to a plain
 * one and back, with the decimals and unit for display. Parameters on the same scale share one
 * record. The records have static storage, so the returned pointers stay valid and are not the
 * caller's to free.
 */
#include "V5/Parameters/ParameterCurves.h"

#include "V5/Parameters/ParameterDefinitions.h"

namespace vorlen::v5
{
namespace
{
namespace id = parameterIndex;

constexpr ParameterCurve divideCurve { curves::divideRatio, curves::normalisedDivide, 3, " x" };
constexpr ParameterCurve bufferCurve { curves::bufferMs, curves::normalisedBufferMs, 3, " ms" };
constexpr ParameterCurve tempoCurve { curves::tempoBpm, curves::normalisedTempo, 2, " BPM" };
constexpr ParameterCurve lfoRateCurve { curves::lfoRateHz, curves::normalisedLfoRate, 3, " Hz" };
constexpr ParameterCurve phaseCurve { curves::phaseDegrees, curves::normalisedPhase, 1, " deg" };
constexpr ParameterCurve bendCurve { curves::bendSemitones, curves::normalisedBend, 2, " st" };
// A normalised 0.5 becomes 50 through the first function and returns to 0.5 through the second;
// neither clamps.
constexpr ParameterCurve percentCurve { curves::percent, curves::normalisedPercent, 2, " %" };
} // namespace

const ParameterCurve* parameterCurve(std::size_t index) noexcept
{
    switch (index)
    {
        case id::divide: return &divideCurve;
        case id::buffer: return &bufferCurve;
        case id::tempo: return &tempoCurve;
        case id::divideLfoRate:
        case id::bufferLfoRate: return &lfoRateCurve;
        case id::divideLfoPhase:
        case id::bufferLfoPhase: return &phaseCurve;
        case id::midiBend: return &bendCurve;
        case id::mix:
        case id::smooth:
        case id::divideLfoDepth:
        case id::bufferLfoDepth:
        case id::evolution:
        case id::motionDepth:
        case id::varA:
        case id::varB:
        case id::varC:
        case id::varD:
        case id::randomChance:
        case id::randomVariance:
        case id::randomSurprise:
        case id::fieldOrder:
        case id::fieldForm:
        case id::macroAmount:
        case id::macroMotion: return &percentCurve;
        // Null is an ordinary answer that callers must test for. A new continuous parameter also
        // gets it until its index is listed above.
        default: return nullptr;
    }
}
} // namespace vorlen::v5
