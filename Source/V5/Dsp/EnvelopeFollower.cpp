/*
 * Follows the larger channel magnitude with a fast and a slow one-pole filter, and derives a
 * level, a transient measure and a readiness flag from the two. Samples arrive through update, or
 * through a Run that the caller steps and hands back to finishRun; both paths end in the same
 * levels and sample count, which summary reads without changing them.
 */
#include "V5/Dsp/EnvelopeFollower.h"

#include "V5/Dsp/Float4.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;
constexpr double fastSeconds = 0.001;
constexpr double slowSeconds = 0.03;
// Below this the slow level is treated as silence: no transient reference and not ready.
constexpr double silenceLevel = 1.0e-5;

#if ! VORLEN_FLOAT4_SSE
double finiteMagnitude(float x) noexcept
{
    return std::isfinite(x) ? static_cast<double>(std::abs(x)) : 0.0;
}
#endif
} // namespace

void EnvelopeFollower::prepare(double sampleRate) noexcept
{
    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    // The share of the remaining distance covered per sample, so a step is about 63% followed
    // after the time constant. At 48 kHz this is 1 - exp(-1/48), about 0.0206, and the slow one is
    // about 0.0007.
    fastCoefficient = 1.0 - std::exp(-1.0 / (fastSeconds * rate));
    slowCoefficient = 1.0 - std::exp(-1.0 / (slowSeconds * rate));
    clear();
}

void EnvelopeFollower::clear() noexcept
{
    fastLevel = 0.0;
    slowLevel = 0.0;
    sampleCount = 0;
}

void EnvelopeFollower::update(float left, float right) noexcept
{
    update(&left, &right, 1);
}

// The fast and the slow follower side by side in one pair of doubles.
void EnvelopeFollower::update(const float* left, const float* right, std::uint32_t count) noexcept
{
#if VORLEN_FLOAT4_SSE
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const auto finiteMagnitudes = [&](__m128 x)
    {
        const __m128 magnitude = _mm_and_ps(x, magnitudeMask);
        // The comparison is false for infinity and NaN, so its all-zero mask turns them into 0.
        // This must precede the maximum, or one bad sample could stay in the levels through the
        // feedback.
        return _mm_and_ps(magnitude, _mm_cmplt_ps(magnitude, infinity));
    };
    const __m128d coefficients = _mm_setr_pd(fastCoefficient, slowCoefficient);
    __m128d levels = _mm_setr_pd(fastLevel, slowLevel);
    const auto follow = [&](__m128d peak)
    { levels = _mm_add_pd(levels, _mm_mul_pd(_mm_sub_pd(peak, levels), coefficients)); };

    // Peaks four samples at a time; the followers then take them one by one.
    std::uint32_t i = 0;
    // Each level depends on the one before, so only the peak search is done in parallel. With
    // count = 10, this loop takes samples 0 to 7 and the next one 8 and 9.
    for (; i + 4 <= count; i += 4)
    {
        const __m128 peaks =
            _mm_max_ps(finiteMagnitudes(_mm_loadu_ps(left + i)), finiteMagnitudes(_mm_loadu_ps(right + i)));
        const __m128d first = _mm_cvtps_pd(peaks);
        const __m128d second = _mm_cvtps_pd(_mm_movehl_ps(peaks, peaks));
        // Both lanes get the same peak, since lane 0 is the fast follower and lane 1 the slow one.
        follow(_mm_unpacklo_pd(first, first));
        follow(_mm_unpackhi_pd(first, first));
        follow(_mm_unpacklo_pd(second, second));
        follow(_mm_unpackhi_pd(second, second));
    }
    for (; i < count; ++i)
    {
        const __m128 peak = _mm_max_ss(finiteMagnitudes(_mm_set_ss(left[i])), finiteMagnitudes(_mm_set_ss(right[i])));
        const __m128d wide = _mm_cvtps_pd(peak);
        follow(_mm_unpacklo_pd(wide, wide));
    }
    fastLevel = _mm_cvtsd_f64(levels);
    slowLevel = _mm_cvtsd_f64(_mm_unpackhi_pd(levels, levels));
#else
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const double peak = std::max(finiteMagnitude(left[i]), finiteMagnitude(right[i]));
        fastLevel += (peak - fastLevel) * fastCoefficient;
        slowLevel += (peak - slowLevel) * slowCoefficient;
    }
#endif
    countSamples(count);
}

void EnvelopeFollower::finishRun(const Run& run, std::uint32_t count) noexcept
{
    // The run works on copies, so its steps reach the members only here; count must match the
    // steps taken.
    fastLevel = run.levels.left();
    slowLevel = run.levels.right();
    countSamples(count);
}

EnvelopeFollower::Summary EnvelopeFollower::summary() const noexcept
{
    Summary s;
    s.level = std::clamp(slowLevel, 0.0, 1.0);
    // The rise of the fast level relative to the slow one: 0.3 against 0.2 gives about 0.5, twice
    // the slow level or more gives about 1, and a falling input gives 0. The added silenceLevel
    // keeps the divisor above zero when both levels are 0.
    s.transient = std::clamp((fastLevel - slowLevel) / (slowLevel + silenceLevel), 0.0, 1.0);
    s.ready = sampleCount >= readyCount && slowLevel > silenceLevel;
    return s;
}
} // namespace vorlen::v5
