#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define VORLEN_FLOAT4_SSE 1
#endif

namespace vorlen::v5
{
// Four floats worked on at once: SSE2, which every x86-64 processor has, or plain arrays elsewhere. The kernels use
// it for dot products over history frames, four taps or four partials at a time.
struct Float4
{
#if VORLEN_FLOAT4_SSE
    __m128 v;

    [[nodiscard]] static Float4 load(const float* p) noexcept
    {
        return { _mm_loadu_ps(p) };
    }
    [[nodiscard]] static Float4 filled(float x) noexcept
    {
        return { _mm_set1_ps(x) };
    }
    [[nodiscard]] static Float4 zero() noexcept
    {
        return { _mm_setzero_ps() };
    }
    [[nodiscard]] static Float4 of(float a, float b, float c, float d) noexcept
    {
        return { _mm_setr_ps(a, b, c, d) };
    }
    void store(float* p) const noexcept
    {
        _mm_storeu_ps(p, v);
    }

    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return { _mm_add_ps(a.v, b.v) };
    }
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return { _mm_sub_ps(a.v, b.v) };
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return { _mm_mul_ps(a.v, b.v) };
    }
    [[nodiscard]] friend Float4 minimum(Float4 a, Float4 b) noexcept
    {
        return { _mm_min_ps(a.v, b.v) };
    }
    [[nodiscard]] friend Float4 maximum(Float4 a, Float4 b) noexcept
    {
        return { _mm_max_ps(a.v, b.v) };
    }
    [[nodiscard]] friend Float4 magnitude(Float4 a) noexcept
    {
        return { _mm_andnot_ps(_mm_set1_ps(-0.0f), a.v) };
    }
    // Four stereo frames, two in each of first and second, split into their left and their right samples.
    friend void splitChannels(Float4 first, Float4 second, Float4& left, Float4& right) noexcept
    {
        left.v = _mm_shuffle_ps(first.v, second.v, _MM_SHUFFLE(2, 0, 2, 0));
        right.v = _mm_shuffle_ps(first.v, second.v, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // The inverse of splitChannels: four left and four right samples as four stereo frames.
    friend void joinChannels(Float4 left, Float4 right, Float4& first, Float4& second) noexcept
    {
        first.v = _mm_unpacklo_ps(left.v, right.v);
        second.v = _mm_unpackhi_ps(left.v, right.v);
    }
    // Lanes 0 and 1 swapped, and 2 and 3: two stereo frames with their channels exchanged.
    [[nodiscard]] friend Float4 channelsSwapped(Float4 a) noexcept
    {
        return { _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(2, 3, 0, 1)) };
    }
    // The first frames of two pairs of stereo frames, (a0, a1, b0, b1), and the second ones, (a2, a3, b2, b3).
    [[nodiscard]] friend Float4 lowerHalves(Float4 a, Float4 b) noexcept
    {
        return { _mm_movelh_ps(a.v, b.v) };
    }
    [[nodiscard]] friend Float4 upperHalves(Float4 a, Float4 b) noexcept
    {
        return { _mm_movehl_ps(b.v, a.v) };
    }
    // Bit k set where lane k is at least x.
    [[nodiscard]] friend unsigned lanesAtLeast(Float4 a, float x) noexcept
    {
        return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(a.v, _mm_set1_ps(x))));
    }
    // Whether every one of count floats is finite.
    [[nodiscard]] static bool allFinite(const float* p, std::size_t count) noexcept
    {
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max());
        __m128 notFinite = _mm_setzero_ps();
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            notFinite = _mm_or_ps(notFinite, _mm_cmpnle_ps(magnitude(load(p + i)).v, largest));
        bool finite = _mm_movemask_ps(notFinite) == 0;
        for (; i < count; ++i)
            finite = finite && std::isfinite(p[i]);
        return finite;
    }
    // Each lane, or 0 where it is not finite.
    [[nodiscard]] friend Float4 finiteOnly(Float4 a) noexcept
    {
        return { _mm_and_ps(_mm_cmple_ps(magnitude(a).v, _mm_set1_ps(std::numeric_limits<float>::max())), a.v) };
    }
    // Each lane clamped to +/-limit: on finite lanes what clampedFinite gives.
    [[nodiscard]] friend Float4 clampedTo(Float4 a, float limit) noexcept
    {
        return { _mm_max_ps(_mm_min_ps(a.v, _mm_set1_ps(limit)), _mm_set1_ps(-limit)) };
    }
    // Each lane clamped to +/-limit, and 0 where it is not finite: sanitiseInput on four samples.
    [[nodiscard]] friend Float4 clampedFinite(Float4 a, float limit) noexcept
    {
        const __m128 finite = _mm_cmple_ps(magnitude(a).v, _mm_set1_ps(std::numeric_limits<float>::max()));
        const __m128 clamped = _mm_max_ps(_mm_min_ps(a.v, _mm_set1_ps(limit)), _mm_set1_ps(-limit));
        return { _mm_and_ps(finite, clamped) };
    }
#else
    float v[4];

    [[nodiscard]] static Float4 load(const float* p) noexcept
    {
        return { { p[0], p[1], p[2], p[3] } };
    }
    [[nodiscard]] static Float4 filled(float x) noexcept
    {
        return { { x, x, x, x } };
    }
    [[nodiscard]] static Float4 zero() noexcept
    {
        return filled(0.0f);
    }
    [[nodiscard]] static Float4 of(float a, float b, float c, float d) noexcept
    {
        return { { a, b, c, d } };
    }
    void store(float* p) const noexcept
    {
        for (std::size_t k = 0; k < 4; ++k)
            p[k] = v[k];
    }

    template <typename Op>
    [[nodiscard]] static Float4 each(Float4 a, Float4 b, Op op) noexcept
    {
        return { { op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3]) } };
    }
    friend Float4 operator+(Float4 a, Float4 b) noexcept
    {
        return each(a, b, [](float x, float y) { return x + y; });
    }
    friend Float4 operator-(Float4 a, Float4 b) noexcept
    {
        return each(a, b, [](float x, float y) { return x - y; });
    }
    friend Float4 operator*(Float4 a, Float4 b) noexcept
    {
        return each(a, b, [](float x, float y) { return x * y; });
    }
    [[nodiscard]] friend Float4 minimum(Float4 a, Float4 b) noexcept
    {
        return each(a, b, [](float x, float y) { return y < x ? y : x; });
    }
    [[nodiscard]] friend Float4 maximum(Float4 a, Float4 b) noexcept
    {
        return each(a, b, [](float x, float y) { return x < y ? y : x; });
    }
    [[nodiscard]] friend Float4 magnitude(Float4 a) noexcept
    {
        return { { std::fabs(a.v[0]), std::fabs(a.v[1]), std::fabs(a.v[2]), std::fabs(a.v[3]) } };
    }
    friend void splitChannels(Float4 first, Float4 second, Float4& left, Float4& right) noexcept
    {
        left = { { first.v[0], first.v[2], second.v[0], second.v[2] } };
        right = { { first.v[1], first.v[3], second.v[1], second.v[3] } };
    }
    friend void joinChannels(Float4 left, Float4 right, Float4& first, Float4& second) noexcept
    {
        first = { { left.v[0], right.v[0], left.v[1], right.v[1] } };
        second = { { left.v[2], right.v[2], left.v[3], right.v[3] } };
    }
    [[nodiscard]] friend Float4 channelsSwapped(Float4 a) noexcept
    {
        return { { a.v[1], a.v[0], a.v[3], a.v[2] } };
    }
    [[nodiscard]] friend Float4 lowerHalves(Float4 a, Float4 b) noexcept
    {
        return { { a.v[0], a.v[1], b.v[0], b.v[1] } };
    }
    [[nodiscard]] friend Float4 upperHalves(Float4 a, Float4 b) noexcept
    {
        return { { a.v[2], a.v[3], b.v[2], b.v[3] } };
    }
    [[nodiscard]] friend unsigned lanesAtLeast(Float4 a, float x) noexcept
    {
        unsigned bits = 0;
        for (unsigned k = 0; k < 4; ++k)
            bits |= (a.v[k] >= x ? 1u : 0u) << k;
        return bits;
    }
    [[nodiscard]] static bool allFinite(const float* p, std::size_t count) noexcept
    {
        return std::all_of(p, p + count, [](float x) { return std::isfinite(x); });
    }
    [[nodiscard]] friend Float4 finiteOnly(Float4 a) noexcept
    {
        return each(a, a, [](float x, float) { return std::isfinite(x) ? x : 0.0f; });
    }
    [[nodiscard]] friend Float4 clampedTo(Float4 a, float limit) noexcept
    {
        return each(a, a, [limit](float x, float) { return std::clamp(x, -limit, limit); });
    }
    [[nodiscard]] friend Float4 clampedFinite(Float4 a, float limit) noexcept
    {
        return each(a, a, [limit](float x, float) { return std::isfinite(x) ? std::clamp(x, -limit, limit) : 0.0f; });
    }
#endif

    Float4& operator+=(Float4 b) noexcept
    {
        return *this = *this + b;
    }

    // (v0 + v1) + (v2 + v3): the same pairing on every platform, so the result does not depend on it.
    [[nodiscard]] float sum() const noexcept
    {
        float lanes[4];
        store(lanes);
        return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
};
} // namespace vorlen::v5
