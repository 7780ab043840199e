#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The motion targets of MOTION TARGET ("Auto|Repeat Period|Grain Density|Read Speed|Lowpass|Highpass|Bandpass|Wet
// Gate"). Which slot supports which lives in the slot table.
namespace motionTarget
{
inline constexpr std::uint32_t automatic = 0;
inline constexpr std::uint32_t repeatPeriod = 1;
inline constexpr std::uint32_t grainDensity = 2;
inline constexpr std::uint32_t readSpeed = 3;
inline constexpr std::uint32_t lowpass = 4;
inline constexpr std::uint32_t highpass = 5;
inline constexpr std::uint32_t bandpass = 6;
inline constexpr std::uint32_t wetGate = 7;
inline constexpr std::uint32_t last = wetGate;

// The targets that shape the wet signal after the slot, through the motion filter.
[[nodiscard]] constexpr bool isFilter(std::uint32_t target) noexcept
{
    return target >= lowpass && target <= bandpass;
}

// The targets that move the slot's own mapping (its VARs, its engine's controls); the others shape the signal after
// it and leave the mapping as it stands whatever the motion value.
[[nodiscard]] constexpr bool movesMapping(std::uint32_t target) noexcept
{
    return target >= repeatPeriod && target <= readSpeed;
}
} // namespace motionTarget
} // namespace vorlen::v5
