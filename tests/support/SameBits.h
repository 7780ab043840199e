#pragma once

#include "V5/Dsp/StereoSample.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// Bit-for-bit comparison: unlike ==, it tells -0 from +0 and sees a NaN as equal to itself.
namespace vorlen::test
{
inline bool sameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

inline bool sameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool sameBits(v5::StereoSample a, v5::StereoSample b)
{
    return sameBits(a.left, b.left) && sameBits(a.right, b.right);
}

inline constexpr std::size_t noDifference = static_cast<std::size_t>(-1);

// The first index at which two runs differ in their bits (the shorter length when one is the start of the other),
// or noDifference, so that a failure can name the sample.
template <typename T>
std::size_t firstDifference(const std::vector<T>& a, const std::vector<T>& b)
{
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        if (! sameBits(a[i], b[i]))
            return i;
    return a.size() == b.size() ? noDifference : common;
}

template <typename T>
bool sameRun(const std::vector<T>& a, const std::vector<T>& b)
{
    return firstDifference(a, b) == noDifference;
}
} // namespace vorlen::test
