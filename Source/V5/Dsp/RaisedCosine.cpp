/*
 * Gives the engines their fade weights by reading a table of floats, filled once, and blending two
 * neighbouring points in double.
 */
#include "V5/Dsp/RaisedCosine.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace vorlen::v5
{
namespace
{
constexpr std::size_t intervals = 4096;

std::array<float, intervals + 1> makeTable() noexcept
{
    std::array<float, intervals + 1> table {};
    for (std::size_t i = 0; i <= intervals; ++i)
        table[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(intervals)));
    return table;
}

const std::array<float, intervals + 1> table = makeTable();
} // namespace

double raisedCosine(double x) noexcept
{
    // Negated so that NaN also ends here and never reaches the index conversion.
    if (! (x > 0.0))
        return 0.0;
    if (! (x < 1.0))
        return 1.0;
    const double position = x * static_cast<double>(intervals);
    // x below 1 keeps i at 4095 or less, so table[i + 1] exists; x = 0.5 gives i = 2048.
    const auto i = static_cast<std::size_t>(position);
    const double a = table[i];
    return a + (static_cast<double>(table[i + 1]) - a) * (position - static_cast<double>(i));
}
} // namespace vorlen::v5
