#pragma once

#include "V5/Dsp/SourceHistory.h"

#include <cstddef>

namespace vorlen::v5
{
// Reads the input history between frames with a 48-tap windowed sinc (Blackman over +/-24 frames) whose 1025
// fractional phases come from a table that its owner fills on the message thread. read runs on the audio
// thread, only reads the table and the history, and never allocates, locks or blocks.
class SincHistoryReader
{
public:
    static constexpr std::size_t phaseCount = 1025; // 1024 steps per frame and the closing phase
    static constexpr std::size_t tapCount = 48;
    static constexpr std::size_t tableSize = phaseCount * tapCount;

    // Fills tableSize floats, one row of tapCount coefficients per phase, each row scaled to a sum of 1 so
    // that a constant signal passes unchanged at every fractional position.
    static void fillTable(float* destination) noexcept;

    // coefficients: tableSize floats filled by fillTable, or null (every read is then not found).
    explicit SincHistoryReader(const float* coefficients) noexcept : table(coefficients) {}

    // The history at fractional index x. Not found (0, 0) without a table or history storage, for an index
    // that is not finite, negative or not written yet, and when a tap would fall outside the readable frames.
    [[nodiscard]] SourceHistory::Frame read(const SourceHistory::View& view, double x) const noexcept;

private:
    const float* table = nullptr;
};
} // namespace vorlen::v5
