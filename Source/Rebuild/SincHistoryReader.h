#pragma once

#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
// Reads the input history between frames with a 48-tap windowed sinc (Blackman over +/-24 frames) whose 1025
// fractional phases come from a table that its owner fills on the message thread. read runs on the audio
// thread, only reads the table and the history, and never allocates, locks or blocks. read is inline, so that the
// per-processor copies of a run loop take it in.
class SincHistoryReader
{
public:
    static constexpr std::size_t phaseCount = 1025; // 1024 steps per frame and the closing phase
    static constexpr std::size_t phaseSteps = phaseCount - 1;
    static constexpr std::size_t tapCount = 48;
    static constexpr std::size_t tableSize = phaseCount * tapCount;
    // Taps before the frame at floor(x) and after it: taps run from floor(x) - 23 to floor(x) + 24.
    static constexpr std::uint64_t tapsBefore = 23;
    static constexpr std::uint64_t tapsAfter = 24;

    // Fills tableSize floats, one row of tapCount coefficients per phase, each row scaled to a sum of 1 so
    // that a constant signal passes unchanged at every fractional position.
    static void fillTable(float* destination) noexcept;

    // coefficients: tableSize floats filled by fillTable, or null (every read is then not found).
    explicit SincHistoryReader(const float* coefficients) noexcept : table(coefficients) {}

    // The history at fractional index x. Not found (0, 0) without a table or history storage, for an index
    // that is not finite, negative or not written yet, and when a tap would fall outside the readable frames.
    [[nodiscard]] SourceHistory::Frame read(const SourceHistory::View& view, double x) const noexcept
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

        // The 48 taps are contiguous thanks to the history's mirrored tail.
        const std::size_t first = view.placeOf(i - tapsBefore);
        const StereoSample sums = tapSums(table + g * tapCount, view.left + first, view.right + first, f);
        return { { guardOutput(sums.left), guardOutput(sums.right) }, true };
    }

private:
    // Both channels' dot products of the 48 taps from left and right with the coefficients row + f x (next row -
    // row), before the guard.
    [[nodiscard]] static StereoSample tapSums(const float* row, const float* left, const float* right,
                                              float f) noexcept;

    const float* table = nullptr;
};
} // namespace vorlen::v5
