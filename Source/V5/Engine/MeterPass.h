#pragma once

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Dsp/LevelRun.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Motion/MotionFilter.h"

#include <cstdint>

namespace vorlen::v5
{
// The pass of a steady run that follows its frames once they are final: the engine's meters, and with them what
// else follows the same frames, each one optional: the level meter's window, the idle motion filter's states and
// the input envelope. Every lane keeps the per-sample order of its own sums and states, so the results are those of
// the per-sample steps to the bit. Lanes are input L, input R, output L, output R.
// The idle motion filter's coefficients over a part of a pass's frames: from the end of the part before (or the first
// frame) up to `end`, counted in the pass's frames.
struct MeterFilterPart
{
    std::uint32_t end = 0;
    Double2 coefficient1;
    Double2 coefficient2;
};

struct MeterPass
{
    float* peaks = nullptr;                     // the engine's peaks, raised to the largest magnitudes of the frames
    double* squares = nullptr;                  // the engine's sums of squares
    LevelRun* levels = nullptr;                 // its peaks raised as the engine's
    MotionFilter::IdleStates* filter = nullptr; // steps with the output frames, which must be finite
    EnvelopeFollower::Run* envelope = nullptr;  // steps with the larger input magnitude of each frame
    // With the filter: the coefficients its states step with in parts of the frames, the last part reaching the
    // pass's end; without them, those of `filter` for every frame.
    const MeterFilterPart* filterParts = nullptr;
    std::uint32_t filterPartsFrom = 0; // the frame of the parts' count that is the pass's first
};

// The frames' input and output into the pass.
void passMeters(const StereoSample* input, const StereoSample* output, std::uint32_t count, MeterPass& pass) noexcept;

// passMeters for a pass with the given parts, chosen once for this processor: a caller that makes many passes with
// the same parts keeps it instead of having every pass find its variant.
namespace meterParts
{
inline constexpr int levels = 4;
inline constexpr int filter = 2;
inline constexpr int envelope = 1;
} // namespace meterParts
using MeterPassFunction = void (*)(const StereoSample*, const StereoSample*, std::uint32_t, MeterPass&) noexcept;
[[nodiscard]] MeterPassFunction meterPassFor(int parts) noexcept;
} // namespace vorlen::v5
