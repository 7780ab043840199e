#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{

// Values of ParameterDefinition::kind.
inline constexpr std::int32_t kindContinuous = 0;
inline constexpr std::int32_t kindChoice = 1;
inline constexpr std::int32_t kindSwitch = 2;

// One host parameter as the host sees it. Plain data, never changed after start-up.
struct ParameterDefinition
{
    std::string_view identifier; // "v5." followed by area and name; the host and saved automation refer to it
    std::string_view displayName;
    std::int32_t kind;           // kindContinuous, kindChoice or kindSwitch
    float defaultValue;          // continuous: normalised; choice: the choice index; switch: 0 or 1
    std::string_view choiceList; // choice texts joined by "|"; empty for continuous, switches and code-valued choices
    std::int32_t steps;          // choice: number of choices (256 when code-valued); switch: 2; continuous: 0
};

// The host addresses parameters by position: this order is an external interface and never changes.
inline constexpr std::size_t parameterCount = 68;

// Filled during static initialisation (four defaults are computed from the parameter curves), so it
// must not be read from another translation unit's static initialisation.
extern const std::array<ParameterDefinition, parameterCount> parameterDefinitions;

// The highest choice index of a choice or switch, steps - 1: a value x stands for index x (steps - 1). Reads the
// table, so not from another translation unit's static initialisation either.
[[nodiscard]] inline std::int32_t lastChoiceIndex(std::size_t parameter) noexcept
{
    return parameterDefinitions[parameter].steps - 1;
}

// The default as a normalised value: choices give index / (steps - 1), the others their stored default.
[[nodiscard]] float normalisedDefault(const ParameterDefinition& definition) noexcept;

// The normalised defaults of all parameters, in host order.
[[nodiscard]] std::array<float, parameterCount> defaultParameterValues() noexcept;

// A value put on the parameter's grid: a non-finite value becomes the normalised default, anything else is clamped
// to 0..1, and choices and switches are rounded to the nearest k / (steps - 1), half away from zero. The host
// sanitiser builds on it.
[[nodiscard]] float snapParameterValue(std::size_t parameter, float x) noexcept;

// The value that a word of the given parameter may hold: snapParameterValue's, and never a superseded algorithm code
// (those play their successors).
[[nodiscard]] float sanitiseParameterValue(std::size_t parameter, float x) noexcept;

// True for a value a stored sound may hold: finite, within 0..1 and, for choices and switches, (steps - 1) x value
// within 1e-5 of a whole number (computed in double). Every value snapParameterValue returns passes.
[[nodiscard]] bool isValidParameterValue(std::size_t parameter, float x) noexcept;

// The code of ALGORITHM and MOTION SHAPE, which store code / 255: lround(clamp(x, 0, 1) x 255), half away from
// zero, computed exactly in double; 255 (missing) when x is not finite.
[[nodiscard]] int choiceCode(float x) noexcept;

namespace parameterIndex
{
inline constexpr std::size_t divide = 0;
inline constexpr std::size_t buffer = 1;
inline constexpr std::size_t bufferSync = 2;
inline constexpr std::size_t bufferBeats = 3;
inline constexpr std::size_t interrupt = 4;
inline constexpr std::size_t mix = 5;
inline constexpr std::size_t hostSync = 6;
inline constexpr std::size_t tempo = 7;
inline constexpr std::size_t bypass = 8;
inline constexpr std::size_t transition = 9;
inline constexpr std::size_t smooth = 10;
inline constexpr std::size_t latchBoundary = 11;
inline constexpr std::size_t divideLfoShape = 12;
inline constexpr std::size_t divideLfoRate = 13;
inline constexpr std::size_t divideLfoDepth = 14;
inline constexpr std::size_t divideLfoSync = 15;
inline constexpr std::size_t divideLfoBeats = 16;
inline constexpr std::size_t divideLfoPhase = 17;
inline constexpr std::size_t bufferLfoShape = 18;
inline constexpr std::size_t bufferLfoRate = 19;
inline constexpr std::size_t bufferLfoDepth = 20;
inline constexpr std::size_t bufferLfoSync = 21;
inline constexpr std::size_t bufferLfoBeats = 22;
inline constexpr std::size_t bufferLfoPhase = 23;
inline constexpr std::size_t midiMode = 24;
inline constexpr std::size_t midiBend = 25;
inline constexpr std::size_t scene = 26;
inline constexpr std::size_t tracePlay = 27;
inline constexpr std::size_t traceLength = 28;
inline constexpr std::size_t traceMode = 29;
inline constexpr std::size_t sceneBoundary = 30;
inline constexpr std::size_t engineBehavior = 31;
inline constexpr std::size_t noteMapping = 32;
inline constexpr std::size_t dcProtection = 33;
inline constexpr std::size_t attackProtection = 34;
inline constexpr std::size_t evolution = 35;
inline constexpr std::size_t midiChannel = 36;
inline constexpr std::size_t algorithm = 37;
inline constexpr std::size_t motionShape = 38;
inline constexpr std::size_t motionEnabled = 39;
inline constexpr std::size_t motionDepth = 40;
inline constexpr std::size_t motionBeats = 41;
inline constexpr std::size_t motionTarget = 42;
inline constexpr std::size_t varA = 43;
inline constexpr std::size_t varB = 44;
inline constexpr std::size_t varC = 45;
inline constexpr std::size_t varD = 46;
inline constexpr std::size_t motionAutoMap = 47;
inline constexpr std::size_t randomMode = 48;
inline constexpr std::size_t randomChance = 49;
inline constexpr std::size_t randomVariance = 50;
inline constexpr std::size_t randomSurprise = 51;
inline constexpr std::size_t randomLockAlgorithm = 52;
inline constexpr std::size_t randomLockMotion = 53;
inline constexpr std::size_t randomLockRate = 54;
inline constexpr std::size_t randomLockFamily = 55;
inline constexpr std::size_t randomEvolve = 56;
inline constexpr std::size_t randomInterval = 57;
inline constexpr std::size_t randomDwell = 58;
inline constexpr std::size_t randomLockSeed = 59;
inline constexpr std::size_t fieldOrder = 60;
inline constexpr std::size_t fieldForm = 61;
inline constexpr std::size_t fieldEnabled = 62;
inline constexpr std::size_t macroAmount = 63;
inline constexpr std::size_t macroMotion = 64;
inline constexpr std::size_t sourceMode = 65;
inline constexpr std::size_t sourcePlay = 66;
inline constexpr std::size_t motionExtendedCycle = 67;
} // namespace parameterIndex

static_assert(parameterIndex::motionExtendedCycle + 1 == parameterCount);

} // namespace vorlen::v5
