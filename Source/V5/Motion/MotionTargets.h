#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The motion targets of MOTION TARGET ("Auto|Repeat Period|Grain Density|Read Speed|Lowpass|Highpass|Bandpass|Wet
// Gate").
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
} // namespace motionTarget

// Whether an algorithm slot (0..15) has a use for a motion target. Auto is never supported itself: it is
// resolved to a concrete target first. Shared by the engine and the session operations.
[[nodiscard]] constexpr bool isMotionTargetSupported(std::uint32_t slot, std::uint32_t target) noexcept
{
    if (slot > 15)
        return false;

    const bool imprintOrSpectral = slot >= 11;
    switch (target)
    {
        case motionTarget::repeatPeriod: return slot == 0 || slot == 1 || slot == 7 || slot == 9 || imprintOrSpectral;
        case motionTarget::grainDensity: return slot == 2 || slot == 7 || slot == 10 || imprintOrSpectral;
        case motionTarget::readSpeed: return slot >= 2;
        case motionTarget::lowpass:
        case motionTarget::highpass:
        case motionTarget::bandpass:
        case motionTarget::wetGate: return true;
        default: return false;
    }
}

// The target a slot falls back to when MOTION TARGET is Auto and the shape's own target does not fit.
[[nodiscard]] constexpr std::uint32_t defaultMotionTarget(std::uint32_t slot) noexcept
{
    switch (slot)
    {
        case 1:
        case 9: return motionTarget::repeatPeriod;
        case 2:
        case 10: return motionTarget::grainDensity;
        case 3:
        case 4:
        case 5:
        case 6:
        case 8: return motionTarget::readSpeed;
        default: return motionTarget::wetGate;
    }
}
} // namespace vorlen::v5
