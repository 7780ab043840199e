#include "Rebuild/SincHistoryReader.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

namespace vorlen::v5
{
namespace
{
constexpr std::uint64_t tapsBefore = SincHistoryReader::tapsBefore;
constexpr std::size_t phaseSteps = SincHistoryReader::phaseSteps;
static_assert(SourceHistory::mirrorFrames >= SincHistoryReader::tapCount, "the taps of a read never wrap");

// The dot products of the 48 taps of each channel with the coefficients row + f x (next row - row), each in two
// running sums of four lanes (taps k .. k + 3 and k + 4 .. k + 7 of every eight), which keep the float rounding small;
// the two sums added lane by lane, then the lanes in pairs.
StereoSample tapSumsBaseline(const float* row, const float* left, const float* right, float f) noexcept
{
    const float* nextRow = row + SincHistoryReader::tapCount;
    const Float4 fraction = Float4::filled(f);
    Float4 left0 = Float4::zero();
    Float4 left1 = Float4::zero();
    Float4 right0 = Float4::zero();
    Float4 right1 = Float4::zero();
    for (std::size_t k = 0; k < SincHistoryReader::tapCount; k += 8)
    {
        const Float4 here0 = Float4::load(row + k);
        const Float4 here1 = Float4::load(row + k + 4);
        const Float4 c0 = here0 + fraction * (Float4::load(nextRow + k) - here0);
        const Float4 c1 = here1 + fraction * (Float4::load(nextRow + k + 4) - here1);
        left0 += c0 * Float4::load(left + k);
        left1 += c1 * Float4::load(left + k + 4);
        right0 += c0 * Float4::load(right + k);
        right1 += c1 * Float4::load(right + k + 4);
    }
    return { (left0 + left1).sum(), (right0 + right1).sum() };
}

#if VORLEN_CPU_V3_COPIES
// tapSumsBaseline with eight lanes: the lower four are its first running sum and the upper four its second, so every
// lane takes the same operations in the same order and the sums keep their bits.
VORLEN_CPU_V3 StereoSample tapSumsV3(const float* row, const float* left, const float* right, float f) noexcept
{
    const float* nextRow = row + SincHistoryReader::tapCount;
    const __m256 fraction = _mm256_set1_ps(f);
    __m256 leftSum = _mm256_setzero_ps();
    __m256 rightSum = _mm256_setzero_ps();
    for (std::size_t k = 0; k < SincHistoryReader::tapCount; k += 8)
    {
        const __m256 here = _mm256_loadu_ps(row + k);
        const __m256 c =
            _mm256_add_ps(here, _mm256_mul_ps(fraction, _mm256_sub_ps(_mm256_loadu_ps(nextRow + k), here)));
        leftSum = _mm256_add_ps(leftSum, _mm256_mul_ps(c, _mm256_loadu_ps(left + k)));
        rightSum = _mm256_add_ps(rightSum, _mm256_mul_ps(c, _mm256_loadu_ps(right + k)));
    }
    const __m128 leftHalves = _mm_add_ps(_mm256_castps256_ps128(leftSum), _mm256_extractf128_ps(leftSum, 1));
    const __m128 rightHalves = _mm_add_ps(_mm256_castps256_ps128(rightSum), _mm256_extractf128_ps(rightSum, 1));
    // (l0 + l1, l2 + l3, r0 + r1, r2 + r3), then ((l0 + l1) + (l2 + l3), (r0 + r1) + (r2 + r3), ...).
    const __m128 pairs = _mm_hadd_ps(leftHalves, rightHalves);
    const __m128 totals = _mm_hadd_ps(pairs, pairs);
    return { _mm_cvtss_f32(totals), _mm_cvtss_f32(_mm_shuffle_ps(totals, totals, _MM_SHUFFLE(1, 1, 1, 1))) };
}
#endif

} // namespace

StereoSample SincHistoryReader::tapSums(const float* row, const float* left, const float* right, float f) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return tapSumsV3(row, left, right, f);
#endif
    return tapSumsBaseline(row, left, right, f);
}

void SincHistoryReader::fillTable(float* table) noexcept
{
    constexpr double pi = std::numbers::pi;
    std::array<double, tapCount> row {};
    for (std::size_t p = 0; p < phaseCount; ++p)
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < tapCount; ++k)
        {
            // Distance of tap k from the read position, in frames.
            const double a = static_cast<double>(k) - static_cast<double>(tapsBefore)
                             - static_cast<double>(p) / static_cast<double>(phaseSteps);
            const double sinc = std::abs(a) < 1.0e-12 ? 1.0 : std::sin(pi * a) / (pi * a);
            const double window = 0.42 + 0.5 * std::cos(pi * a / 24.0) + 0.08 * std::cos(2.0 * pi * a / 24.0);
            row[k] = window * sinc;
            sum += row[k];
        }
        // Normalised in double before rounding to float, so each stored row sums to 1 within float rounding.
        for (std::size_t k = 0; k < tapCount; ++k)
            table[p * tapCount + k] = static_cast<float>(row[k] / sum);
    }
}

} // namespace vorlen::v5
