#pragma once

#include "V5/Dsp/StereoSample.h"

#include <bit>
#include <cstdint>

// Bit-for-bit comparison: unlike ==, it tells -0 from +0 and sees a NaN as equal to itself.
namespace vorlen::test
{
inline bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline bool sameBits(v5::StereoSample a, v5::StereoSample b)
{
    return sameBits(a.left, b.left) && sameBits(a.right, b.right);
}
} // namespace vorlen::test
