#include "V5/Engine/EngineSettings.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/MotionTargets.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace vorlen::v5
{
namespace
{
constexpr std::uint32_t lastCycle = 7;
constexpr std::uint32_t lastTarget = motionTarget::last;
constexpr std::uint32_t largestCode = 255;

// The index that a choice parameter's value stands for (index / last index), its choice count taken from the
// definitions.
std::uint32_t choiceIndexOf(const std::array<float, parameterCount>& p, std::size_t parameter) noexcept
{
    const double unit = clampUnit(static_cast<double>(p[parameter]), 0.0);
    return static_cast<std::uint32_t>(std::lround(unit * lastChoiceIndex(parameter)));
}

std::size_t shapeIndex(std::string_view identifier) noexcept
{
    for (std::size_t s = 0; s < motionShapes.size(); ++s)
        if (motionShapes[s].identifier == identifier)
            return s;
    return motionShapes.size();
}

// The three shapes whose preset cycle is tied to the bar rather than to a fixed number of beats. The table is
// constant-initialised, so looking them up during static initialisation is safe.
const std::size_t crescendoShape = shapeIndex("build.crescendo");
const std::size_t endBurstShape = shapeIndex("build.end-burst");
const std::size_t flashShape = shapeIndex("performance.flash");

constexpr std::array<double, lastCycle + 1> cycleDivisionBeats { 0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0 };

double cycleVariantFactor(std::uint32_t variant) noexcept
{
    switch (variant)
    {
        case 1: return 1.5;
        case 2: return 4.0 / 3.0;
        case 3: return 2.0 / 3.0;
        default: return 1.0;
    }
}
} // namespace

EngineSettings EngineSettings::fromSound(const std::array<float, parameterCount>& p) noexcept
{
    namespace id = parameterIndex;
    EngineSettings s;
    s.algorithm = static_cast<std::uint32_t>(choiceCode(p[id::algorithm]));
    s.motionShape = static_cast<std::uint32_t>(choiceCode(p[id::motionShape]));
    s.motionEnabled = p[id::motionEnabled] >= 0.5f;
    s.motionDepth = p[id::motionDepth];

    // MOTION CYCLE lists 22 cycles as 3 x division + variant; EXTEND CYCLE ENDPOINTS replaces its two ends
    // by a sixth of a beat and by 48 beats.
    const std::uint32_t entry = choiceIndexOf(p, id::motionBeats);
    s.motionCycle = entry / 3;
    s.motionCycleVariant = entry % 3;
    if (p[id::motionExtendedCycle] >= 0.5f)
    {
        if (entry == 0)
            s.motionCycleVariant = 3;
        else if (entry == static_cast<std::uint32_t>(lastChoiceIndex(id::motionBeats)))
            s.motionCycleVariant = 1;
    }

    s.motionTarget = choiceIndexOf(p, id::motionTarget);
    s.varA = p[id::varA];
    s.varB = p[id::varB];
    s.varC = p[id::varC];
    s.varD = p[id::varD];
    s.motionAutoMap = p[id::motionAutoMap] >= 0.5f;
    return s;
}

void EngineSettings::sanitise() noexcept
{
    motionShape = std::min(motionShape, largestCode);

    motionCycle = std::min(motionCycle, lastCycle);
    const std::uint32_t lastVariant = motionCycle == 0 ? 3u : motionCycle == lastCycle ? 1u : 2u;
    motionCycleVariant = std::min(motionCycleVariant, lastVariant);

    motionDepth = clampUnit(motionDepth, 0.5);
    amount = clampUnit(amount, 1.0);
    varA = clampUnit(varA, 0.5);
    varB = clampUnit(varB, 0.5);
    varC = clampUnit(varC, 0.5);
    varD = clampUnit(varD, 0.5);

    if (motionTarget > lastTarget)
        motionTarget = 0;

    // The field values and the macro do not act on the engine, but a NaN left in them would make every record
    // compare unequal and force a reconfiguration on every call.
    fieldX = clampUnit(fieldX, 0.5);
    fieldY = clampUnit(fieldY, 0.5);
    motionMacro = clampUnit(motionMacro, 1.0);
}

double EngineSettings::motionCycleBeats(double beatsPerBar) const noexcept
{
    if (motionAutoMap && motionShape < firstMissingShape)
    {
        if (motionShape == crescendoShape)
            return 4.0 * beatsPerBar;
        if (motionShape == endBurstShape || motionShape == flashShape)
            return beatsPerBar;
        return motionShapes[motionShape].cycleBeats;
    }

    return cycleDivisionBeats[std::min(motionCycle, lastCycle)] * cycleVariantFactor(motionCycleVariant);
}
} // namespace vorlen::v5
