#pragma once

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/SourceHistory.h"

#include <cmath>
#include <cstdint>

namespace vorlen::v5
{
// Reads the input history between frames with a four-point (third-order Lagrange) interpolator, in float over the
// four consecutive frames that the history's mirrored tail keeps contiguous. Stateless; called on the audio thread
// for every grain of every sample, so it never allocates or locks.
class CubicHistoryReader
{
public:
    // Where a fractional index reads: the place of frame floor(x) - 1 in the storage and the fraction t.
    struct Taps
    {
        std::size_t place = 0;
        float fraction = 0.0f;
        bool found = false;
    };

    // The taps at fractional history index x. A whole index needs only its own frame held, since its neighbours
    // weigh 0 (and, being history frames, are finite); anything else needs the four frames x - 1 .. x + 2.
    [[nodiscard]] static Taps taps(const SourceHistory::View& view, double x) noexcept
    {
        const std::uint64_t w = view.writeCount;
        if (! (x >= 0.0 && x < static_cast<double>(w)))
            return {};
        const double whole = std::floor(x);
        const auto i = static_cast<std::uint64_t>(whole);
        if (x == whole)
            return view.holds(i) ? Taps { view.placeOf(i - 1), 0.0f, true } : Taps {};
        // Frames i - 1 .. i + 2: the newest must already be written, the oldest not yet overwritten.
        if (i < 1 || w - i <= 2 || ! view.holds(i - 1))
            return {};
        return { view.placeOf(i - 1), static_cast<float>(x - whole), true };
    }

    // The Lagrange weights of the frames x - 1 .. x + 2 at fraction t: -t (t - 1)(t - 2) / 6, (t + 1)(t - 1)(t - 2)
    // / 2, -(t + 1) t (t - 2) / 2 and (t + 1) t (t - 1) / 6; exactly 0, 1, 0, 0 (but for signs of zero) at t = 0.
    // The weights are (t + a)(t + b)(t + c) x scale lane by lane, multiplied in that order.
    struct WeightTerms
    {
        alignas(16) float a[4];
        alignas(16) float b[4];
        alignas(16) float c[4];
        alignas(16) float scale[4];
    };
    static constexpr WeightTerms weightTerms { { 0.0f, 1.0f, 1.0f, 1.0f },
                                               { -1.0f, -1.0f, 0.0f, 0.0f },
                                               { -2.0f, -2.0f, -2.0f, -1.0f },
                                               { -1.0f / 6.0f, 0.5f, -0.5f, 1.0f / 6.0f } };

    [[nodiscard]] static Float4 weightsAt(float t) noexcept
    {
        const Float4 x = Float4::filled(t);
        return (x + Float4::load(weightTerms.a)) * (x + Float4::load(weightTerms.b)) * (x + Float4::load(weightTerms.c))
               * Float4::load(weightTerms.scale);
    }

    // The frame at fractional history index x. Whole indices return the stored frame untouched; anything else needs
    // the four frames x - 1 .. x + 2 still held by the ring, else the result is not found. The cubic can overshoot
    // the frames it passes through; a result beyond the float range is guarded to a finite one.
    [[nodiscard]] static SourceHistory::Frame read(const SourceHistory::View& view, double x) noexcept
    {
        if (x >= 0.0 && x == std::floor(x))
            return SourceHistory::frameAt(view, static_cast<std::uint64_t>(x));
        const Taps at = taps(view, x);
        if (! at.found)
            return {};
        const Float4 weights = weightsAt(at.fraction);
        return { { guardOutput((weights * Float4::load(view.left + at.place)).sum()),
                   guardOutput((weights * Float4::load(view.right + at.place)).sum()) },
                 true };
    }
};
} // namespace vorlen::v5
