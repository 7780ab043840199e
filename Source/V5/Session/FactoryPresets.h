#pragma once

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SoundRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{
// One factory sound. Plain constant data, read by the message thread and by tools; never by the audio thread.
struct FactoryPreset
{
    std::string_view identifier;
    std::string_view displayName;
    std::string_view category;
    std::string_view description;
    std::uint32_t algorithm;   // as listed: a retained first-version code reaches the sound as its successor
    std::uint32_t motionShape; // index into the motion-shape table
    std::uint32_t version;
    std::string_view hint; // the kind of source the sound is made for
};

inline constexpr std::size_t factoryPresetCount = 22;
// Rows from here on are recipes: they also bring their own field generator and random state.
inline constexpr std::size_t firstFactoryRecipe = 4;

extern const std::array<FactoryPreset, factoryPresetCount> factoryPresets;

// The 68 values a row gives the sound (row below factoryPresetCount), already on the host sanitiser's grid and with
// superseded algorithm codes replaced, so that a sound loaded from a row holds exactly these floats.
[[nodiscard]] std::array<float, parameterCount> factoryPresetValues(std::size_t row) noexcept;

// The field seed of a recipe row: "FIELD" in the top five bytes, the row in the lowest.
[[nodiscard]] constexpr std::uint64_t factoryFieldSeed(std::size_t row) noexcept
{
    return (FieldGenerator::streamSequence << 24) | static_cast<std::uint64_t>(row & 0xffu);
}

// A row that exists and whose algorithm is in the registry with a latency of at most `maxLatencySamples`.
[[nodiscard]] bool isFactoryPresetLoadable(std::size_t row, std::int32_t maxLatencySamples) noexcept;

// The first row (of all rows, or of the classic rows 0 to 3 only) that the sound still equals, or -1. SCENE RECALL
// and the two reserved legacy parameters are not compared, nor, for the classic rows, the field and random state.
[[nodiscard]] std::int32_t findFactoryPreset(const SoundRecord& sound, bool allRows) noexcept;
} // namespace vorlen::v5
