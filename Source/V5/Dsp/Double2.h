#pragma once

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/StereoSample.h"

#include <bit>
#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VORLEN_DOUBLE2_SSE 1
#endif

namespace vorlen::v5
{
// The left and the right channel side by side in double: SSE2 on x86-64, plain pairs elsewhere. Each lane does
// exactly what the same expression on one channel would, so a stereo recurrence keeps its bits while both channels
// run at once.
struct Double2
{
#if VORLEN_DOUBLE2_SSE
    __m128d v;

    [[nodiscard]] static Double2 of(double left, double right) noexcept
    {
        return { _mm_set_pd(right, left) };
    }
    [[nodiscard]] static Double2 filled(double x) noexcept
    {
        return { _mm_set1_pd(x) };
    }
    [[nodiscard]] static Double2 of(StereoSample frame) noexcept
    {
        // The frame's eight bytes as they stand, in the low half of a register.
        return { _mm_cvtps_pd(_mm_castpd_ps(_mm_set_sd(std::bit_cast<double>(frame)))) };
    }
    // Two frames side by side in a Float4: the first frame, and the second.
    [[nodiscard]] static Double2 lowerOf(Float4 frames) noexcept
    {
        return { _mm_cvtps_pd(frames.v) };
    }
    [[nodiscard]] static Double2 upperOf(Float4 frames) noexcept
    {
        return { _mm_cvtps_pd(_mm_movehl_ps(frames.v, frames.v)) };
    }
    [[nodiscard]] double left() const noexcept
    {
        return _mm_cvtsd_f64(v);
    }
    [[nodiscard]] double right() const noexcept
    {
        return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }

    // Both lanes as guardOutput makes them: non-finite becomes 0, anything else is clamped to the float range.
    [[nodiscard]] StereoSample guarded() const noexcept
    {
        const __m128d largest = _mm_set1_pd(static_cast<double>(std::numeric_limits<float>::max()));
        const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd());
        const __m128d clamped = _mm_min_pd(_mm_max_pd(v, _mm_sub_pd(_mm_setzero_pd(), largest)), largest);
        // The two floats in the low eight bytes, taken out as one double's bits.
        const __m128 narrowed = _mm_cvtpd_ps(_mm_and_pd(finite, clamped));
        return std::bit_cast<StereoSample>(_mm_cvtsd_f64(_mm_castps_pd(narrowed)));
    }

    // Each lane as a float, rounded as a cast rounds it.
    [[nodiscard]] StereoSample narrowed() const noexcept
    {
        return std::bit_cast<StereoSample>(_mm_cvtsd_f64(_mm_castps_pd(_mm_cvtpd_ps(v))));
    }
    // Each lane, or 0 where its magnitude is below the threshold (a lane that is not a number stays).
    [[nodiscard]] Double2 zeroedBelow(double threshold) const noexcept
    {
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), v);
        return { _mm_andnot_pd(_mm_cmplt_pd(magnitude, _mm_set1_pd(threshold)), v) };
    }

    friend Double2 operator+(Double2 a, Double2 b) noexcept
    {
        return { _mm_add_pd(a.v, b.v) };
    }
    friend Double2 operator-(Double2 a, Double2 b) noexcept
    {
        return { _mm_sub_pd(a.v, b.v) };
    }
    friend Double2 operator*(Double2 a, Double2 b) noexcept
    {
        return { _mm_mul_pd(a.v, b.v) };
    }
    friend Double2 operator/(Double2 a, Double2 b) noexcept
    {
        return { _mm_div_pd(a.v, b.v) };
    }
#else
    double l;
    double r;

    [[nodiscard]] static Double2 of(double left, double right) noexcept
    {
        return { left, right };
    }
    [[nodiscard]] static Double2 filled(double x) noexcept
    {
        return { x, x };
    }
    [[nodiscard]] static Double2 of(StereoSample frame) noexcept
    {
        return { frame.left, frame.right };
    }
    [[nodiscard]] static Double2 lowerOf(Float4 frames) noexcept
    {
        return { frames.v[0], frames.v[1] };
    }
    [[nodiscard]] static Double2 upperOf(Float4 frames) noexcept
    {
        return { frames.v[2], frames.v[3] };
    }
    [[nodiscard]] double left() const noexcept
    {
        return l;
    }
    [[nodiscard]] double right() const noexcept
    {
        return r;
    }

    [[nodiscard]] StereoSample guarded() const noexcept
    {
        return { guardOutput(l), guardOutput(r) };
    }

    [[nodiscard]] StereoSample narrowed() const noexcept
    {
        return { static_cast<float>(l), static_cast<float>(r) };
    }
    [[nodiscard]] Double2 zeroedBelow(double threshold) const noexcept
    {
        return { std::abs(l) < threshold ? 0.0 : l, std::abs(r) < threshold ? 0.0 : r };
    }

    friend Double2 operator+(Double2 a, Double2 b) noexcept
    {
        return { a.l + b.l, a.r + b.r };
    }
    friend Double2 operator-(Double2 a, Double2 b) noexcept
    {
        return { a.l - b.l, a.r - b.r };
    }
    friend Double2 operator*(Double2 a, Double2 b) noexcept
    {
        return { a.l * b.l, a.r * b.r };
    }
    friend Double2 operator/(Double2 a, Double2 b) noexcept
    {
        return { a.l / b.l, a.r / b.r };
    }
#endif

    Double2& operator+=(Double2 b) noexcept
    {
        return *this = *this + b;
    }
};
} // namespace vorlen::v5
