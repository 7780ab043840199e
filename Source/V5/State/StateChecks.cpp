/*
 * Decides whether the parts of a stored sound are fit to be written or used, by pure predicates
 * that return false at the first value out of bounds. Small helpers test finiteness before range,
 * and the record checks combine them with exact version and stream constants. The reference list
 * is passed on to the bank's own check.
 */
#include "V5/State/StateChecks.h"

#include "Imprint/ReferenceBank.h"

#include <cmath>
#include <cstdint>

namespace vorlen::v5
{
namespace
{
// A point may lie this far past the length, which is computed in beats and may round just below the last point.
constexpr double traceTimeToleranceBeats = 1.0e-7;
constexpr std::uint32_t lastFamily = 5;
constexpr std::uint32_t largestAlgorithmCode = 255;
constexpr std::size_t maximumIdentifierLength = SoundIdentity::idBytes - 1;

bool isUnit(double x) noexcept
{
    // NaN would fail the comparisons anyway; infinity fails one of the bounds, so both are refused
    // either way.
    return std::isfinite(x) && x >= 0.0 && x <= 1.0;
}

bool isPosition(double beats) noexcept
{
    return std::isfinite(beats) && std::fabs(beats) <= RandomState::positionLimitBeats;
}

bool isJitter(float x) noexcept
{
    return std::isfinite(x) && std::fabs(x) <= FieldGenerator::storedJitterLimit;
}

bool isTracePoint(const TraceStore::Point& point, double lengthBeats) noexcept
{
    return std::isfinite(point.time) && point.time >= 0.0 && point.time <= lengthBeats + traceTimeToleranceBeats
           && isUnit(point.x) && isUnit(point.y);
}
} // namespace

bool validateParameters(const SoundRecord::Parameters& parameters) noexcept
{
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (! isValidParameterValue(i, parameters[i]))
            return false;
    return true;
}

bool validateTrace(const TraceStore& trace) noexcept
{
    // The count must be bounded before the loop below uses it as an index limit.
    if (trace.space > TraceStore::fieldSpace || trace.count > TraceStore::capacity)
        return false;
    if (! std::isfinite(trace.lengthBeats) || trace.lengthBeats <= 0.0
        || trace.lengthBeats > TraceStore::longestLengthBeats)
        return false;

    for (std::uint32_t i = 0; i < trace.count; ++i)
    {
        const auto& point = trace.points[i];
        if (! isTracePoint(point, trace.lengthBeats))
            return false;
        // Equal times are refused as well as falling ones: positionAt searches the points by time
        // and divides by the gap between neighbours.
        if (i > 0 && ! (point.time > trace.points[i - 1].time))
            return false;
    }
    return true;
}

bool validateRandomState(const RandomState& state) noexcept
{
    if (state.version != RandomState::currentVersion || state.family > lastFamily
        || state.algorithm > largestAlgorithmCode)
        return false;

    // Each increment is fixed by the stream's index, so a stored value that differs would run
    // another sequence than the one seeded.
    for (std::size_t k = 0; k < RandomState::streamCount; ++k)
        if (state.streams[k].increment != RandomState::streamIncrement(k))
            return false;

    // The evolve interval length shares the position limit, so zero and negative lengths pass
    // here.
    return isPosition(state.nextEvolveBoundary) && isPosition(state.lastEvolvePosition)
           && isPosition(state.lastChangePosition) && isPosition(state.lastAlgorithmChangePosition)
           && isPosition(state.evolveIntervalLength) && isUnit(state.levelMemory) && isUnit(state.transientMemory)
           && isUnit(state.surpriseMemory);
}

bool validateFieldGenerator(const FieldGenerator& field) noexcept
{
    // Shifting the sequence left and setting the lowest bit gives an odd increment; a sequence of
    // 5 would give 11.
    if (field.version != FieldGenerator::currentVersion
        || field.stream.increment != ((FieldGenerator::streamSequence << 1) | 1u))
        return false;

    for (const float value : field.jitter)
        if (! isJitter(value))
            return false;
    return true;
}

bool validateReferenceList(const std::vector<ReferenceAudio>& references) noexcept
{
    return ReferenceBank::isValidList(references);
}

bool isIdentifierCharacter(char c) noexcept
{
    // Capital letters and spaces are refused, as is the zero character that marks the end of a
    // stored identifier.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

bool isIdentifierText(std::string_view text) noexcept
{
    // The limit of 63 leaves at least one zero after the text in its 64-byte array.
    if (text.empty() || text.size() > maximumIdentifierLength)
        return false;
    for (const char c : text)
        if (! isIdentifierCharacter(c))
            return false;
    return true;
}
} // namespace vorlen::v5
