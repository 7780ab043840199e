#pragma once

namespace vorlen::v5
{

class BufferEngine
{
public:
    // DIVIDE as a repeat ratio: 1.92 at 0 to 222 at 1, exponential in between.
    [[nodiscard]] static double divideFromNormalised(double x) noexcept;

    // Inverse of divideFromNormalised; a non-finite ratio reads as 8, the default.
    [[nodiscard]] static double normalisedFromDivide(double ratio) noexcept;

    // BUFFER in milliseconds: 1 ms at 0 to 999 ms at 1, exponential in between.
    [[nodiscard]] static double bufferMsFromNormalised(double x) noexcept;

    // Inverse of bufferMsFromNormalised; a non-finite length reads as 250 ms, the default.
    [[nodiscard]] static double normalisedFromBufferMs(double ms) noexcept;
};

} // namespace vorlen::v5
