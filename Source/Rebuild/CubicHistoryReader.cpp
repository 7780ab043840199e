/*
 * Evaluates a stereo history between stored frames with a four-point cubic in double precision. A
 * position is range-checked and split into index and fraction; whole positions go straight to
 * frameAt, others blend four ring frames.
 */
#include "Rebuild/CubicHistoryReader.h"

#include "V5/Dsp/Numeric.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
SourceHistory::Frame CubicHistoryReader::read(const SourceHistory::View& view, double x) noexcept
{
    // With 100 frames written, x = 97.5 still reads up to frame 99, but 98.5 would need frame 100
    // and returns the empty result.
    const std::uint64_t w = view.writeCount;
    // Bounding x first keeps the later cast to an unsigned index in range.
    if (! std::isfinite(x) || x < 0.0 || x >= static_cast<double>(w))
        return {};

    const double whole = std::floor(x);
    const auto i = static_cast<std::uint64_t>(whole);
    const double t = x - whole;
    // A whole index (t is never negative): the stored frame, untouched.
    if (t <= 0.0)
        return SourceHistory::frameAt(view, i);

    // Frames i - 1 .. i + 2: the newest must already be written, the oldest not yet overwritten.
    if (i < 1 || w - i <= 2 || view.frames == nullptr || view.capacity == 0 || w - (i - 1) > view.capacity)
        return {};

    // At t = 0.5 the weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
    const double c0 = -t * (t - 1.0) * (t - 2.0) / 6.0;
    const double c1 = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
    const double c2 = -(t + 1.0) * t * (t - 2.0) / 2.0;
    const double c3 = (t + 1.0) * t * (t - 1.0) / 6.0;

    // The four frames follow one another round the ring.
    const std::uint64_t mask = view.mask;
    // Each index is masked separately, so with mask 7 and i = 7 the places are 6, 7, 0, 1.
    const std::size_t k0 = static_cast<std::size_t>((i - 1) & mask);
    const std::size_t k1 = static_cast<std::size_t>(i & mask);
    const std::size_t k2 = static_cast<std::size_t>((i + 1) & mask);
    const std::size_t k3 = static_cast<std::size_t>((i + 2) & mask);
    const StereoSample& f0 = view.frames[k0];
    const StereoSample& f1 = view.frames[k1];
    const StereoSample& f2 = view.frames[k2];
    const StereoSample& f3 = view.frames[k3];

    const double left = static_cast<double>(f0.left) * c0 + static_cast<double>(f1.left) * c1
                        + static_cast<double>(f2.left) * c2 + static_cast<double>(f3.left) * c3;
    const double right = static_cast<double>(f0.right) * c0 + static_cast<double>(f1.right) * c1
                         + static_cast<double>(f2.right) * c2 + static_cast<double>(f3.right) * c3;
    // The negative outer weights can push the sum beyond the input frames, hence the guard.
    return { { guardOutput(left), guardOutput(right) }, true };
}
} // namespace vorlen::v5
