#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace vorlen::v5
{
// Unit phasors exp(i angle) for the frame solver and its kernels, which need them for arbitrary angles on every
// frame. They come from a table of the 1024th roots of unity, computed at compile time, turned by the remainder of
// the angle (at most pi / 1024) through its short Taylor series: no sine or cosine is evaluated at run time, and
// the result is within a few units of the last place of the exact phasor.
namespace phasor
{
inline constexpr int tableBits = 10;
inline constexpr std::int64_t tableSize = std::int64_t { 1 } << tableBits;

namespace detail
{
// Taylor series in long double, for |x| <= pi / 4.
constexpr long double seriesSin(long double x)
{
    long double term = x;
    long double sum = x;
    for (int n = 1; n < 16; ++n)
    {
        term *= -x * x / static_cast<long double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr long double seriesCos(long double x)
{
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int n = 1; n < 16; ++n)
    {
        term *= -x * x / static_cast<long double>((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

struct Root
{
    double re;
    double im;
};

// exp(2 pi i k / 1024): the first octant from the series, the rest by the symmetries of the circle.
constexpr std::array<Root, tableSize> makeTable()
{
    std::array<Root, tableSize> table {};
    constexpr std::int64_t quarter = tableSize / 4;
    constexpr long double step = 2.0L * std::numbers::pi_v<long double> / static_cast<long double>(tableSize);
    for (std::int64_t k = 0; k < tableSize; ++k)
    {
        const std::int64_t q = k / quarter;
        const std::int64_t j = k % quarter;
        long double c = 0;
        long double s = 0;
        if (j <= quarter / 2)
        {
            c = seriesCos(static_cast<long double>(j) * step);
            s = seriesSin(static_cast<long double>(j) * step);
        }
        else
        {
            c = seriesSin(static_cast<long double>(quarter - j) * step);
            s = seriesCos(static_cast<long double>(quarter - j) * step);
        }
        // Turn by q quarter turns: multiply by i^q.
        for (std::int64_t t = 0; t < q; ++t)
        {
            const long double turned = c;
            c = -s;
            s = turned;
        }
        table[static_cast<std::size_t>(k)] = { static_cast<double>(c), static_cast<double>(s) };
    }
    return table;
}

inline constexpr std::array<Root, tableSize> table = makeTable();

// 2 pi / 1024 in three parts of 28 significant bits or fewer, so that the products of the first two with any table
// index below 2^25 are exact (Cody and Waite's reduction).
inline constexpr long double stepExact = 2.0L * std::numbers::pi_v<long double> / static_cast<long double>(tableSize);
// Positive x rounded toward zero to the given number of significant bits.
constexpr double truncated(long double x, int bits)
{
    long double scale = 1.0L;
    while (x * scale < 1.0L)
        scale *= 2.0L;
    while (x * scale >= 2.0L)
        scale /= 2.0L;
    for (int b = 1; b < bits; ++b)
        scale *= 2.0L;
    return static_cast<double>(static_cast<long double>(static_cast<std::int64_t>(x * scale)) / scale);
}
inline constexpr double step1 = truncated(stepExact, 28);
inline constexpr double step2 = truncated(stepExact - step1, 28);
inline constexpr double step3 = static_cast<double>(stepExact - step1 - step2);
} // namespace detail

// exp(2 pi i index / 1024), exactly as the table holds it.
[[nodiscard]] inline std::complex<double> root(std::int64_t index) noexcept
{
    const detail::Root& t = detail::table[static_cast<std::size_t>(index & (tableSize - 1))];
    return { t.re, t.im };
}

// exp(i angle) for a finite angle of magnitude below 1e5 (table indices below 2^25); larger or non-finite angles
// give (1, 0).
[[nodiscard]] inline std::complex<double> unit(double angle) noexcept
{
    constexpr double perStep = static_cast<double>(1.0L / detail::stepExact);
    if (! (std::abs(angle) < 1.0e5))
        return { 1.0, 0.0 };
    const double k = std::nearbyint(angle * perStep);
    const double r = ((angle - k * detail::step1) - k * detail::step2) - k * detail::step3;
    const double r2 = r * r;
    const double c = 1.0 + r2 * (-1.0 / 2.0 + r2 * (1.0 / 24.0 + r2 * (-1.0 / 720.0 + r2 * (1.0 / 40320.0))));
    const double s = r * (1.0 + r2 * (-1.0 / 6.0 + r2 * (1.0 / 120.0 + r2 * (-1.0 / 5040.0))));
    const auto index = static_cast<std::size_t>(static_cast<std::int64_t>(k) & (tableSize - 1));
    const detail::Root& t = detail::table[index];
    return { t.re * c - t.im * s, t.re * s + t.im * c };
}
} // namespace phasor
} // namespace vorlen::v5
