/*
 * Writes engine settings into a sound's normalised parameters, compares two sounds, and moves a
 * sound from a superseded algorithm code to its successor. Settings and upgrades both store the
 * algorithm through codeValue, and the upgrade reads it back with choiceCode, so the two scalings
 * must stay inverse to each other.
 */
#include "V5/Session/SoundRecord.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/SlotTable.h"

#include <algorithm>
#include <utility>

namespace vorlen::v5
{
namespace
{
namespace id = parameterIndex;

constexpr std::uint32_t largestCode = 255;
constexpr std::uint32_t lastCycle = 7;
constexpr std::uint32_t lastCycleEntry = 21; // MOTION CYCLE lists 22 cycles as 3 x division + variant
constexpr std::uint32_t lastTarget = 7;

// Code 51 is stored as 51 / 255 = 0.2; the clamp keeps a larger code from producing a value above
// 1.
float codeValue(std::uint32_t code) noexcept
{
    return static_cast<float>(std::min(code, largestCode)) / static_cast<float>(largestCode);
}

float switchValue(bool on) noexcept
{
    return on ? 1.0f : 0.0f;
}

bool sameStream(const RandomState& a, const RandomState& b, std::size_t k) noexcept
{
    return a.streams[k] == b.streams[k];
}

// Stream 2 (EVOLVE's chance draws) and the bookkeeping move while EVOLVE runs without changing the sound, so they do
// not make it differ from the one stored.
bool sameRandomSeeds(const RandomState& a, const RandomState& b) noexcept
{
    return a.version == b.version && a.seed == b.seed && a.generationCount == b.generationCount
           && a.engineSeed == b.engineSeed && sameStream(a, b, 0) && sameStream(a, b, 1) && sameStream(a, b, 3)
           && sameStream(a, b, 4);
}
} // namespace

void SoundIdentity::setId(std::array<char, idBytes>& id, std::string_view text) noexcept
{
    // Clearing first leaves no tail of a longer earlier id; the copy stops at idBytes - 1, so the
    // last byte stays a terminator.
    id.fill('\0');
    const std::size_t length = std::min(text.size(), idBytes - 1);
    std::copy_n(text.begin(), length, id.begin());
}

// Parameters are compared without tolerance, so a value that took another rounding path counts as
// a difference.
bool SoundRecord::equals(const SoundRecord& other, bool includeSceneRecall) const noexcept
{
    for (std::size_t i = 0; i < parameterCount; ++i)
    {
        if (i == id::scene && ! includeSceneRecall)
            continue;
        if (parameters[i] != other.parameters[i]) // a NaN never equals
            return false;
    }

    return referenceId == other.referenceId && identity == other.identity && fieldGenerator == other.fieldGenerator
           && sameRandomSeeds(randomState, other.randomState) && trace.sameTrace(other.trace);
}

void SoundRecord::applyEngineSettings(const EngineSettings& settings) noexcept
{
    applyEngineSettingsTo(parameters, settings);
}

// Touches only the algorithm, motion and VAR entries: the rest of p keeps its values, and the seed
// in the settings is not stored. Depth, target and VARs are not clamped, so they must arrive in
// range.
void SoundRecord::applyEngineSettingsTo(Parameters& p, const EngineSettings& settings) noexcept
{
    p[id::algorithm] = codeValue(settings.algorithm);
    p[id::motionShape] = codeValue(settings.motionShape);
    p[id::motionEnabled] = switchValue(settings.motionEnabled);
    p[id::motionDepth] = static_cast<float>(settings.motionDepth);

    // EXTEND CYCLE ENDPOINTS turns the first entry into a sixth of a beat (0, 3) and the last into 48 beats (7, 1);
    // every other cycle has an entry of its own.
    const std::uint32_t cycle = settings.motionCycle;
    const std::uint32_t variant = settings.motionCycleVariant;
    if (cycle == 0 && variant == 3)
    {
        p[id::motionBeats] = 0.0f;
        p[id::motionExtendedCycle] = 1.0f;
    }
    else if (cycle == lastCycle && variant == 1)
    {
        p[id::motionBeats] = 1.0f;
        p[id::motionExtendedCycle] = 1.0f;
    }
    else
    {
        // Cycle 2, variant 1 gives entry 7, stored as 7 / 21. Variant 3 outside cycle 0 falls back
        // to variant 2, and cycle 7 with variant 2 would give 23, so the outer clamp holds it at
        // 21.
        const std::uint32_t entry = std::min(3 * std::min(cycle, lastCycle) + std::min(variant, 2u), lastCycleEntry);
        p[id::motionBeats] = static_cast<float>(entry) / static_cast<float>(lastCycleEntry);
        // Must be cleared here: left on from earlier, it would turn entry 0 or 21 into an extended
        // endpoint.
        p[id::motionExtendedCycle] = 0.0f;
    }

    p[id::motionTarget] = static_cast<float>(settings.motionTarget) / static_cast<float>(lastTarget);
    p[id::varA] = static_cast<float>(settings.varA);
    p[id::varB] = static_cast<float>(settings.varB);
    p[id::varC] = static_cast<float>(settings.varC);
    p[id::varD] = static_cast<float>(settings.varD);
    p[id::motionAutoMap] = switchValue(settings.motionAutoMap);
}

bool SoundRecord::upgradeSupersededAlgorithm() noexcept
{
    const auto code = static_cast<std::uint32_t>(choiceCode(parameters[id::algorithm]));
    const std::uint32_t successor = supersedingAlgorithm(code);
    if (successor == code)
        return false;

    parameters[id::algorithm] = codeValue(successor);
    return true;
}

bool SoundRecord::upgradeSupersededAlgorithmAndIdentity() noexcept
{
    // A sound whose code is current keeps its stored identity untouched.
    if (! upgradeSupersededAlgorithm())
        return false;

    // Read after the upgrade, so the parameter already holds the successor's code and the identity
    // comes from that row.
    const AlgorithmInfo& entry = algorithmRegistry[static_cast<std::size_t>(choiceCode(parameters[id::algorithm]))];
    SoundIdentity::setId(identity.algorithmId, entry.identifier);
    identity.algorithmVersion = static_cast<std::uint32_t>(entry.version);
    identity.algorithmKind = algorithmKind(entry);
    return true;
}

std::uint32_t supersedingAlgorithm(std::uint32_t code) noexcept
{
    // A code without a row maps to itself, which upgradeSupersededAlgorithm takes as nothing to
    // change.
    const auto* row = algorithmRow(code);
    return row != nullptr ? slotIndex(row->successor) : code;
}
} // namespace vorlen::v5
