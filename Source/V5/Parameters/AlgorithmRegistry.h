#pragma once

#include "V5/Parameters/SlotTable.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{
// The registry and the guide: two views of the slot table in the shape that the state chunk, the host texts and the
// session operations read. Same index as the table.

// One algorithm slot's identity, as stored sounds and the host see it; the fields mean what the row's do.
struct AlgorithmInfo
{
    std::string_view identifier;
    std::string_view displayName;
    std::uint8_t family; // familyCode(Family)
    bool hybrid;
    std::int32_t version;
    std::int32_t fixedLatency;
    std::string_view description;
    bool retained;
    bool needsReference;
};

// User-facing guidance and the starting values applied when an algorithm is chosen.
struct AlgorithmGuide
{
    std::string_view identifier, intent, sourceAdvice, workClass, workText, note;
    std::array<std::string_view, 3> motionShapes; // motion-shape identifiers
    std::array<float, 4> startVar;                // VAR A to VAR D, normalised
    float startMotionDepth;                       // normalised
};

// The kind byte that stored sounds carry for an entry: 0 a core, 1 a hybrid (2, a recipe, is never a registry entry).
[[nodiscard]] constexpr std::uint32_t algorithmKind(const AlgorithmInfo& info) noexcept
{
    return info.hybrid ? 1u : 0u;
}

// Constant-initialised, so other translation units may read them during their own static initialisation.
inline constexpr std::array<AlgorithmInfo, algorithmCount> algorithmRegistry = slotRows::column<AlgorithmInfo>(
    [](const AlgorithmRow& row)
    {
        return AlgorithmInfo { row.identifier,  row.displayName, static_cast<std::uint8_t>(row.family),
                               row.hybrid,      row.version,     row.fixedLatency,
                               row.description, row.retained,    row.needsReference };
    });

inline constexpr std::array<AlgorithmGuide, algorithmCount> algorithmGuide = slotRows::column<AlgorithmGuide>(
    [](const AlgorithmRow& row)
    {
        return AlgorithmGuide { row.identifier, row.intent,       row.sourceAdvice, row.workClass,       row.workText,
                                row.note,       row.motionShapes, row.startVar,     row.startMotionDepth };
    });
} // namespace vorlen::v5
