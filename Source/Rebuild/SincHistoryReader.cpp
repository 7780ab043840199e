#include "Rebuild/SincHistoryReader.h"

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vorlen::v5
{
namespace
{
// Taps before the frame at floor(x): taps run from floor(x) - 23 to floor(x) + 24.
constexpr std::uint64_t tapsBefore = 23;
constexpr std::uint64_t tapsAfter = 24;
constexpr std::size_t phaseSteps = SincHistoryReader::phaseCount - 1;
static_assert(SourceHistory::mirrorFrames >= SincHistoryReader::tapCount, "the taps of a read never wrap");
} // namespace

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

SourceHistory::Frame SincHistoryReader::read(const SourceHistory::View& view, double x) const noexcept
{
    const std::uint64_t w = view.writeCount;
    const std::uint64_t capacity = view.capacity;
    if (table == nullptr || view.left == nullptr || capacity == 0 || ! (x >= 0.0 && x < static_cast<double>(w)))
        return {};

    const double whole = std::floor(x);
    const auto i = static_cast<std::uint64_t>(whole);
    const double t = x - whole;
    if (t == 0.0)
        return SourceHistory::frameAt(view, i);

    // Every tap must be written and not yet overwritten (i < w holds because x < w).
    if (i < tapsBefore || w - i <= tapsAfter || capacity < w - i + tapsBefore)
        return {};

    const double scaled = static_cast<double>(phaseSteps) * t;
    const std::size_t g = std::min(static_cast<std::size_t>(scaled), phaseSteps - 1);
    const auto f = static_cast<float>(scaled - static_cast<double>(g));
    const float* row = table + g * tapCount;
    const float* nextRow = row + tapCount;

    // The 48 taps are contiguous thanks to the history's mirrored tail; two running sums of four lanes per channel
    // keep the float rounding of the dot product small.
    const std::size_t first = view.placeOf(i - tapsBefore);
    const float* left = view.left + first;
    const float* right = view.right + first;
    const Float4 fraction = Float4::filled(f);
    Float4 left0 = Float4::zero();
    Float4 left1 = Float4::zero();
    Float4 right0 = Float4::zero();
    Float4 right1 = Float4::zero();
    for (std::size_t k = 0; k < tapCount; k += 8)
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
    return { { guardOutput((left0 + left1).sum()), guardOutput((right0 + right1).sum()) }, true };
}
} // namespace vorlen::v5
