#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The raised-cosine fade 0.5 - 0.5 cos(pi x) for x in 0..1 (clamped), read from a table of 4097 points with linear
// interpolation: within 1e-7 of the cosine, at the cost of a table read. Every crossfade and seam of the engines
// uses it. The table is filled when the module loads, never on the audio thread.
[[nodiscard]] double raisedCosine(double x) noexcept;

// The weight of step k (1 .. length) of a fade of `length` steps.
[[nodiscard]] inline double raisedCosineStep(std::uint32_t k, std::uint32_t length) noexcept
{
    return raisedCosine(static_cast<double>(k) / static_cast<double>(length));
}
} // namespace vorlen::v5
