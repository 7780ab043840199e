#pragma once

#include "V5/Dsp/SourceHistory.h"

namespace vorlen::v5
{
// Reads the input history between frames with a four-point (third-order Lagrange) interpolator.
// Stateless; called on the audio thread for every grain of every sample, so it never allocates or locks.
class CubicHistoryReader
{
public:
    // The frame at fractional history index x. Whole indices return the stored frame untouched; anything else
    // needs the four frames x - 1 .. x + 2 around it still held by the ring, else the result is not found.
    // Each channel is clamped to the float range: the cubic can overshoot the frames it passes through.
    [[nodiscard]] static SourceHistory::Frame read(const SourceHistory::View& view, double x) noexcept;
};
} // namespace vorlen::v5
