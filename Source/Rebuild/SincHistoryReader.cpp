#include "Rebuild/SincHistoryReader.h"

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
    if (table == nullptr || view.frames == nullptr || capacity == 0 || ! std::isfinite(x) || x < 0.0
        || x >= static_cast<double>(w))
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
    const double f = scaled - static_cast<double>(g);
    const float* row = table + g * tapCount;
    const float* nextRow = row + tapCount;

    // The taps run over at most two contiguous stretches of the ring: from the first tap to the end of the
    // storage, then from its start.
    const auto first = static_cast<std::size_t>((i - tapsBefore) & view.mask);
    const auto beforeWrap = static_cast<std::size_t>(std::min<std::uint64_t>(tapCount, view.mask + 1 - first));
    double sumLeft = 0.0;
    double sumRight = 0.0;
    const auto addTap = [&](std::size_t k, const StereoSample& frame)
    {
        const double here = row[k];
        const double c = here + f * (static_cast<double>(nextRow[k]) - here);
        sumLeft += c * static_cast<double>(frame.left);
        sumRight += c * static_cast<double>(frame.right);
    };
    for (std::size_t k = 0; k < beforeWrap; ++k)
        addTap(k, view.frames[first + k]);
    for (std::size_t k = beforeWrap; k < tapCount; ++k)
        addTap(k, view.frames[k - beforeWrap]);
    return { { guardOutput(sumLeft), guardOutput(sumRight) }, true };
}
} // namespace vorlen::v5
