#pragma once

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

// x clamped to 0..1; fallback (returned as given) when x is NaN or infinite.
[[nodiscard]] inline double clampUnit(double x, double fallback) noexcept
{
    if (! std::isfinite(x))
        return fallback;

    return std::clamp(x, 0.0, 1.0);
}

// Stores x clamped to -1e12..1e12 in target. A non-finite x leaves target as it was, so a
// value that has run away keeps its last good state instead of poisoning later arithmetic.
inline void clampFinite(double& target, double x) noexcept
{
    if (std::isfinite(x))
        target = std::clamp(x, -1.0e12, 1.0e12);
}

} // namespace vorlen::v5
