#pragma once

namespace vorlen::v5
{
// One stereo float frame: the unit every engine takes and returns per sample.
struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};
} // namespace vorlen::v5
