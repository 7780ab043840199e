#pragma once

#include "V5/Dsp/Numeric.h"

namespace vorlen::v5
{
// One stereo float frame: the unit every engine takes and returns per sample.
struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

// Both channels on their way out of an engine: non-finite becomes 0, the rest is clamped to the float range.
[[nodiscard]] inline StereoSample guard(StereoSample frame) noexcept
{
    return { guardOutput(frame.left), guardOutput(frame.right) };
}

// a x (1 - w) + b x w per channel, computed in double and guarded on the way out.
[[nodiscard]] inline StereoSample blend(StereoSample a, StereoSample b, double w) noexcept
{
    return { guardOutput(static_cast<double>(a.left) * (1.0 - w) + static_cast<double>(b.left) * w),
             guardOutput(static_cast<double>(a.right) * (1.0 - w) + static_cast<double>(b.right) * w) };
}
} // namespace vorlen::v5
