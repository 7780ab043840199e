#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{

// One algorithm slot. The array index is the algorithm code that ALGORITHM stores as code / 255;
// codes of algorithmCount or more are "missing".
struct AlgorithmInfo
{
    std::string_view identifier;  // persisted in the state chunk; matched case-sensitively
    std::string_view displayName; // host text and editor; matched ignoring case
    std::uint8_t family;          // 0 BUFFER, 1 GRAIN, 2 TIME, 3 TONAL, 4 SPECTRAL, 5 DIGITAL
    bool hybrid;                  // chains two cores
    std::int32_t version;         // 1 or 2
    std::int32_t fixedLatency;    // samples; above 512 makes the slot unavailable
    std::string_view description;
    bool retained;       // kept only so stored sessions keep their sound; never offered
    bool needsReference; // unavailable without an analysed reference sample
};

// User-facing guidance and the starting values applied when an algorithm is chosen; same index as the registry.
struct AlgorithmGuide
{
    std::string_view identifier, intent, sourceAdvice, workClass, workText, note;
    std::array<std::string_view, 3> motionShapes; // motion-shape identifiers
    std::array<float, 4> startVar;                // VAR A to VAR D, normalised
    float startMotionDepth;                       // normalised
};

inline constexpr std::size_t algorithmCount = 16;

// The kind byte that stored sounds carry for an entry: 0 a core, 1 a hybrid (2, a recipe, is never a registry entry).
[[nodiscard]] constexpr std::uint32_t algorithmKind(const AlgorithmInfo& info) noexcept
{
    return info.hybrid ? 1u : 0u;
}

// Constant-initialised, so other translation units may read them during their own static initialisation.
extern const std::array<AlgorithmInfo, algorithmCount> algorithmRegistry;
extern const std::array<AlgorithmGuide, algorithmCount> algorithmGuide;

} // namespace vorlen::v5
