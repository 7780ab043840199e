#pragma once

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <cstdint>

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

// sanitiseInput on both channels of `count` frames, two frames at a time; `input` and `output` may be the same frames.
inline void sanitiseFrames(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    std::uint32_t i = 0;
    for (; i + 2 <= count; i += 2)
        clampedFinite(Float4::load(&input[i].left), liveInputLimit).store(&output[i].left);
    for (; i < count; ++i)
        output[i] = { sanitiseInput(input[i].left), sanitiseInput(input[i].right) };
}
} // namespace vorlen::v5
