#include "Spectral/BinSeriesFits.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Lanes pass only between always-inlined helpers of this file, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
constexpr std::uint32_t maxComponents = BinModel::maxComponents;
// Every fit rejects a pair whose rotation is this close to 1 or -1 (a sine below 1e-4).
constexpr double smallestSine = 1.0e-4;
constexpr double smallestEnergy = 1.0e-18;
constexpr double largestEnergy = 1.0e12;
// An accepted model's amplitudes add up to at most this many times the largest capture.
constexpr double amplitudeLimit = 8.0;

// a / b without the library's care for infinities and overflow, which the solver's values never come near; a zero
// b gives non-finite parts, which the tests after every solve turn down.
Complex divide(Complex a, Complex b) noexcept
{
    const double scale = 1.0 / norm2(b);
    const Complex p = multiplyConjugate(a, b);
    return { p.real() * scale, p.imag() * scale };
}

bool isFinite(Complex z) noexcept
{
    return std::isfinite(z.real()) && std::isfinite(z.imag());
}

double seriesEnergy(std::span<const Complex> y) noexcept
{
    double e = 0.0;
    for (const Complex v : y)
        e += norm2(v);
    return e;
}

double largestMagnitude(std::span<const Complex> y) noexcept
{
    double m = 0.0;
    for (const Complex v : y)
        m = std::max(m, magnitude(v));
    return m;
}

// Two neighbouring captures by parts, (re, im, re, im).
[[gnu::always_inline]] inline Lanes twoCaptures(const Complex* y) noexcept
{
    return loadLanes(reinterpret_cast<const double*>(y));
}

// (a0 + a1, b0 + b1, a2 + a3, b2 + b3): for products by parts, the real parts of two captures' products, as the
// complex expressions add them.
// Lane indices for __builtin_shuffle of two Lanes (0..3 the first, 4..7 the second).
using LaneMask = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Lanes partSums(Lanes a, Lanes b) noexcept
{
    return __builtin_shuffle(a, b, LaneMask { 0, 4, 2, 6 }) + __builtin_shuffle(a, b, LaneMask { 1, 5, 3, 7 });
}

// The energy and the largest square of a series, the squares found two at a time and added in order.
VORLEN_CPU_CLONES void energyAndLargest(std::span<const Complex> y, double& energy, double& largest) noexcept
{
    double e = 0.0;
    double l = 0.0;
    std::size_t m = 0;
    for (; m + 4 <= y.size(); m += 4)
    {
        const Lanes first = twoCaptures(y.data() + m);
        const Lanes second = twoCaptures(y.data() + m + 2);
        const Lanes squares = partSums(first * first, second * second); // m, m + 2, m + 1, m + 3
        for (const int lane : { 0, 2, 1, 3 })
        {
            e += squares[lane];
            l = std::max(l, squares[lane]);
        }
    }
    for (; m < y.size(); ++m)
    {
        const double square = norm2(y[m]);
        e += square;
        l = std::max(l, square);
    }
    energy = e;
    largest = l;
}

// For t = 1 .. 46 of 48 captures, the sums of |y[t]|^2 and of Re((y[t-1] + y[t+1]) conj(y[t])), in order of t.
VORLEN_CPU_CLONES void pairLongSums(const Complex* y, double& energy, double& correlation) noexcept
{
    double e = 0.0;
    double n = 0.0;
#pragma GCC unroll 23
    for (std::size_t t = 1; t + 1 < spectral::longDepth; t += 2)
    {
        const Lanes v = twoCaptures(y + t);
        const Lanes u = twoCaptures(y + t - 1) + twoCaptures(y + t + 1);
        const Lanes sums = partSums(v * v, u * v); // |y[t]|^2, Re(u conj(y[t])), and the same for t + 1
        e += sums[0];
        n += sums[1];
        e += sums[2];
        n += sums[3];
    }
    energy = e;
    correlation = n;
}

// The sum over t = 1 .. 46 of |y[t-1] + y[t+1] - 2 c y[t]|^2, in order of t.
VORLEN_CPU_CLONES double pairLongResidual(const Complex* y, double c) noexcept
{
    const Lanes twice = filled<Lanes>(2.0 * c);
    double residual = 0.0;
#pragma GCC unroll 23
    for (std::size_t t = 1; t + 1 < spectral::longDepth; t += 2)
    {
        const Lanes d = twoCaptures(y + t - 1) + twoCaptures(y + t + 1) - twice * twoCaptures(y + t);
        const Lanes squares = partSums(d * d, d * d);
        residual += squares[0];
        residual += squares[2];
    }
    return residual;
}

// The model's prediction of y[m] is the sum of a_j r_j^-m: each step back multiplies by the conjugate rotation.
// Returns the residual sum of |y[m] - p[m]|^2 over the series, or, as soon as the sum passes `limit`, that partial
// sum: a sum of squares only grows, so the comparison with the limit comes out the same.
//
// The terms are kept by parts in groups of four, padded with zeros: each group steps back four rotations at once,
// each lane exactly as the scalar complex product would, and the sums add the terms one by one in order.
VORLEN_CPU_CLONES double residualOf(std::span<const Complex> y, const BinModel& model,
                                    double limit = std::numeric_limits<double>::infinity()) noexcept
{
    constexpr std::uint32_t groups = maxComponents / laneCount;
    alignas(32) std::array<double, maxComponents> termRe {};
    alignas(32) std::array<double, maxComponents> termIm {};
    alignas(32) std::array<double, maxComponents> backRe {};
    alignas(32) std::array<double, maxComponents> backIm {};
    const std::uint32_t n = std::min(model.count, maxComponents);
    for (std::uint32_t j = 0; j < n; ++j)
    {
        termRe[j] = model.amplitudes[j].real();
        termIm[j] = model.amplitudes[j].imag();
        const Complex back = std::conj(model.rotations[j]);
        backRe[j] = back.real();
        backIm[j] = back.imag();
    }
    const std::uint32_t used = (n + laneCount - 1) / laneCount;
    double residual = 0.0;
    for (const Complex v : y)
    {
        double re = 0.0;
        double im = 0.0;
        for (std::uint32_t j = 0; j < n; ++j)
        {
            re += termRe[j];
            im += termIm[j];
        }
        for (std::uint32_t g = 0; g < groups; ++g)
        {
            if (g >= used)
                break;
            const std::uint32_t at = g * laneCount;
            const Lanes tr = loadLanes(termRe.data() + at);
            const Lanes ti = loadLanes(termIm.data() + at);
            const Lanes br = loadLanes(backRe.data() + at);
            const Lanes bi = loadLanes(backIm.data() + at);
            storeLanes(termRe.data() + at, tr * br - ti * bi);
            storeLanes(termIm.data() + at, tr * bi + ti * br);
        }
        const double dr = v.real() - re;
        const double di = v.imag() - im;
        residual += dr * dr + di * di;
        if (residual > limit)
            break;
    }
    return residual;
}

// The acceptance test of the long-series fits: amplitudes that add up to a finite value of at most 8 times the
// largest capture, a series with energy, and a residual of at most tolerance times that energy.
bool accepts(const Series& y, const BinModel& model, double tolerance) noexcept
{
    double total = 0.0;
    for (std::uint32_t j = 0; j < model.count; ++j)
        total += magnitude(model.amplitudes[j]);
    if (! std::isfinite(total) || total > amplitudeLimit * y.largest)
        return false;
    if (! (y.energy >= smallestEnergy))
        return false;
    const double limit = tolerance * y.energy;
    const double residual = residualOf(y.values, model, limit);
    return std::isfinite(residual) && residual <= limit;
}

// An entry of the small complex systems: a complex value that, unlike std::complex, is left unset when made, since
// the fits fill every entry they read.
struct Cell
{
    double re;
    double im;

    operator Complex() const noexcept { return { re, im }; }
    Cell& operator=(Complex z) noexcept
    {
        re = z.real();
        im = z.imag();
        return *this;
    }
    Cell& operator-=(Complex z) noexcept
    {
        re -= z.real();
        im -= z.imag();
        return *this;
    }
};

// row[c] -= f pivotRow[c] for c = first .. last, two entries at a time by parts (re, im, re, im): each lane
// computes exactly what multiply() and the subtraction compute for its part.
template <std::size_t Width>
[[gnu::always_inline]] inline void eliminate(std::array<Cell, Width>& row, const std::array<Cell, Width>& pivotRow,
                                             Complex f, std::uint32_t first, std::uint32_t last) noexcept
{
    auto* to = reinterpret_cast<double*>(row.data());
    const auto* from = reinterpret_cast<const double*>(pivotRow.data());
    const Lanes fRe = filled<Lanes>(f.real());
    const Lanes fIm = filled<Lanes>(f.imag());
    std::uint32_t c = first;
    for (; c + 1 <= last; c += 2)
    {
        const Lanes x = loadLanes(from + 2 * c);
        const Lanes swapped = __builtin_shuffle(x, LaneMask { 1, 0, 3, 2 });
        const Lanes p = fRe * x;
        const Lanes q = fIm * swapped;
        const Lanes product = __builtin_shuffle(p - q, p + q, LaneMask { 0, 5, 2, 7 });
        storeLanes(to + 2 * c, loadLanes(to + 2 * c) - product);
    }
    if (c <= last)
        row[c] -= multiply(f, pivotRow[c]);
}

// A small dense complex system, solved in place by Gaussian elimination with partial pivoting on magnitude. Only
// the size x (size + 1) entries that the fits fill are ever read.
struct ComplexSystem
{
    std::array<std::array<Cell, maxComponents + 1>, maxComponents> rows;
    std::uint32_t size = 0;

    bool solve(std::array<Complex, maxComponents>& x) noexcept;
};

// With Size above 0 the size is fixed at compile time, so that the loops of the fits' usual sizes unroll.
template <std::uint32_t Size>
[[gnu::always_inline]] inline bool solveOf(ComplexSystem& system, std::array<Complex, maxComponents>& x) noexcept
{
    auto& rows = system.rows;
    const std::uint32_t size = Size > 0 ? Size : system.size;
    for (std::uint32_t col = 0; col < size; ++col)
    {
        std::uint32_t best = col;
        double bestMagnitude = magnitude(rows[col][col]);
        for (std::uint32_t r = col + 1; r < size; ++r)
        {
            const double m = magnitude(rows[r][col]);
            if (m > bestMagnitude)
            {
                best = r;
                bestMagnitude = m;
            }
        }
        if (! (bestMagnitude >= binSeries::pivotLimit))
            return false;
        if (best != col)
            for (std::uint32_t c = col; c <= size; ++c)
                std::swap(rows[col][c], rows[best][c]);
        const Complex inverse = divide({ 1.0, 0.0 }, rows[col][col]);
        // The eliminated column itself is never read again.
        for (std::uint32_t r = col + 1; r < size; ++r)
            eliminate(rows[r], rows[col], multiply(rows[r][col], inverse), col + 1, size);
    }
    for (std::uint32_t i = size; i-- > 0;)
    {
        Complex sum = rows[i][size];
        for (std::uint32_t c = i + 1; c < size; ++c)
            sum -= multiply(rows[i][c], x[c]);
        x[i] = divide(sum, rows[i][i]);
    }
    return true;
}

VORLEN_CPU_CLONES bool ComplexSystem::solve(std::array<Complex, maxComponents>& x) noexcept
{
    switch (size)
    {
        case 2: return solveOf<2>(*this, x);
        case 4: return solveOf<4>(*this, x);
        case 6: return solveOf<6>(*this, x);
        case 8: return solveOf<8>(*this, x);
        default: return solveOf<0>(*this, x);
    }
}

// The normal matrix of the L x n matrix V with V[m][j] = r_j^-m: entry (j, k) is the sum over m of
// conj(V[m][j]) V[m][k] = sum of (r_j conj(r_k))^m.
// Where the ratio of two rotations is far enough from 1, its geometric sum takes the closed form
// (1 - q^L) / (1 - q); closer to 1 the terms are summed one by one.
constexpr double geometricSumThreshold = 1.0e-2;

// The closed forms of four entries at once, by parts, one to a lane: each lane computes what power() and divide()
// compute for its entry.
[[gnu::always_inline]] inline void closedSums(Lanes stepRe, Lanes stepIm, Lanes gapRe, Lanes gapIm,
                                              std::uint32_t length, Lanes& sumRe, Lanes& sumIm) noexcept
{
    Lanes powerRe = filled<Lanes>(1.0);
    Lanes powerIm = filled<Lanes>(0.0);
    for (std::uint32_t h = length; h != 0; h >>= 1)
    {
        if ((h & 1u) != 0)
            turnLanes(powerRe, powerIm, stepRe, stepIm);
        turnLanes(stepRe, stepIm, stepRe, stepIm);
    }
    const Lanes restRe = filled<Lanes>(1.0) - powerRe;
    const Lanes restIm = filled<Lanes>(0.0) - powerIm;
    const Lanes scale = filled<Lanes>(1.0) / (gapRe * gapRe + gapIm * gapIm);
    sumRe = (restRe * gapRe + restIm * gapIm) * scale;
    sumIm = (restIm * gapRe - restRe * gapIm) * scale;
}

VORLEN_CPU_CLONES void normalMatrix(std::uint32_t length, const Complex* rotations, std::uint32_t n,
                                    ComplexSystem& system) noexcept
{
    system.size = n;
    // The entries of closed form are gathered and summed four at a time after the others.
    constexpr std::uint32_t entries = maxComponents * (maxComponents + 1) / 2;
    alignas(32) std::array<double, entries> stepRe;
    alignas(32) std::array<double, entries> stepIm;
    alignas(32) std::array<double, entries> gapRe;
    alignas(32) std::array<double, entries> gapIm;
    std::array<std::uint32_t, entries> rowOf;
    std::array<std::uint32_t, entries> columnOf;
    std::uint32_t closed = 0;
    // On the diagonal the ratio is |r_j|^2 with an imaginary part of exactly 0, which every step of the sum keeps:
    // the terms are summed as reals, and a rotation's conjugate, which has the same ratio, takes the sum found
    // before it.
    double diagonalRatio = std::numeric_limits<double>::quiet_NaN();
    double diagonalSum = 0.0;
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t k = j; k < n; ++k)
        {
            const Complex step = multiplyConjugate(rotations[j], rotations[k]);
            Complex sum { 0.0, 0.0 };
            const Complex gap { 1.0 - step.real(), -step.imag() };
            if (norm2(gap) > geometricSumThreshold * geometricSumThreshold)
            {
                stepRe[closed] = step.real();
                stepIm[closed] = step.imag();
                gapRe[closed] = gap.real();
                gapIm[closed] = gap.imag();
                rowOf[closed] = j;
                columnOf[closed] = k;
                ++closed;
                continue;
            }
            if (k == j)
            {
                if (step.real() != diagonalRatio)
                {
                    diagonalRatio = step.real();
                    double term = 1.0;
                    diagonalSum = 0.0;
                    for (std::uint32_t m = 0; m < length; ++m)
                    {
                        diagonalSum += term;
                        term *= diagonalRatio;
                    }
                }
                sum = { diagonalSum, 0.0 };
            }
            else
            {
                Complex term { 1.0, 0.0 };
                for (std::uint32_t m = 0; m < length; ++m)
                {
                    sum += term;
                    term = multiply(term, step);
                }
            }
            system.rows[j][k] = sum;
            system.rows[k][j] = std::conj(sum);
        }
    // The last group is filled out with harmless entries whose sums are never used.
    for (std::uint32_t e = closed; e % laneCount != 0; ++e)
    {
        stepRe[e] = 0.0;
        stepIm[e] = 0.0;
        gapRe[e] = 1.0;
        gapIm[e] = 0.0;
    }
    for (std::uint32_t first = 0; first < closed; first += laneCount)
    {
        Lanes sumRe;
        Lanes sumIm;
        closedSums(loadLanes(stepRe.data() + first), loadLanes(stepIm.data() + first), loadLanes(gapRe.data() + first),
                   loadLanes(gapIm.data() + first), length, sumRe, sumIm);
        for (std::uint32_t lane = 0; lane < laneCount && first + lane < closed; ++lane)
        {
            const Complex sum { sumRe[lane], sumIm[lane] };
            system.rows[rowOf[first + lane]][columnOf[first + lane]] = sum;
            system.rows[columnOf[first + lane]][rowOf[first + lane]] = std::conj(sum);
        }
    }
}

// The projections below keep up to eight complex values as their real and imaginary parts, two or four to a
// vector of lanes: each lane computes exactly what the scalar complex expression of multiply() computes for its
// value, so the sums keep their bits.
template <typename V>
[[gnu::always_inline]] inline V loadAs(const double* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline V splat(double x) noexcept
{
    V v;
    for (std::size_t lane = 0; lane < sizeof(V) / sizeof(double); ++lane)
        v[lane] = x;
    return v;
}

// Rotations or powers by parts, padded with zeros to eight.
using SplitComplex = ChannelRotationCache::Powers;

// The sums over m of t_j[m] y[m] for G vectors V of j, where t_j[0] = 1 and t_j[m + 1] = t_j[m] r_j (the powers
// stepped as they go) or, with stored powers, t_j[m] = powers[m].
template <typename V, std::size_t G, bool Stored>
[[gnu::always_inline]] inline void projectGroups(std::span<const Complex> y, const SplitComplex& rotations,
                                                 const SplitComplex* powers, SplitComplex& out) noexcept
{
    constexpr std::size_t width = sizeof(V) / sizeof(double);
    V tr[G];
    V ti[G];
    V rr[G];
    V ri[G];
    V sr[G];
    V si[G];
    for (std::size_t g = 0; g < G; ++g)
    {
        tr[g] = splat<V>(1.0);
        ti[g] = splat<V>(0.0);
        rr[g] = loadAs<V>(rotations.re.data() + width * g);
        ri[g] = loadAs<V>(rotations.im.data() + width * g);
        sr[g] = splat<V>(0.0);
        si[g] = splat<V>(0.0);
    }
    for (std::size_t m = 0; m < y.size(); ++m)
    {
        const V vr = splat<V>(y[m].real());
        const V vi = splat<V>(y[m].imag());
        for (std::size_t g = 0; g < G; ++g)
        {
            if constexpr (Stored)
            {
                tr[g] = loadAs<V>(powers[m].re.data() + width * g);
                ti[g] = loadAs<V>(powers[m].im.data() + width * g);
            }
            sr[g] += tr[g] * vr - ti[g] * vi;
            si[g] += tr[g] * vi + ti[g] * vr;
            if constexpr (! Stored)
            {
                const V nextRe = tr[g] * rr[g] - ti[g] * ri[g];
                ti[g] = tr[g] * ri[g] + ti[g] * rr[g];
                tr[g] = nextRe;
            }
        }
    }
    for (std::size_t g = 0; g < G; ++g)
    {
        storeLanes(out.re.data() + width * g, sr[g]);
        storeLanes(out.im.data() + width * g, si[g]);
    }
}

// V^H y: entry j is the sum over m of r_j^m y[m], for n rotations (or their stored powers).
VORLEN_CPU_CLONES void project(std::span<const Complex> y, const Complex* rotations, const SplitComplex* powers,
                               std::uint32_t n, std::array<Complex, maxComponents>& out) noexcept
{
    SplitComplex split;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        split.re[j] = rotations[j].real();
        split.im[j] = rotations[j].imag();
    }
    SplitComplex sums;
    const auto run = [&]<typename V, std::size_t G>()
    {
        if (powers != nullptr)
            projectGroups<V, G, true>(y, split, powers, sums);
        else
            projectGroups<V, G, false>(y, split, nullptr, sums);
    };
    if (n <= 2)
        run.template operator()<LanePair, 1>();
    else if (n <= laneCount)
        run.template operator()<Lanes, 1>();
    else
        run.template operator()<Lanes, 2>();
    for (std::uint32_t j = 0; j < n; ++j)
        out[j] = { sums.re[j], sums.im[j] };
}

void projectSeries(std::span<const Complex> y, const Complex* rotations, std::uint32_t n,
                   std::array<Complex, maxComponents>& out) noexcept
{
    project(y, rotations, nullptr, n, out);
}

// Least-squares amplitudes of the given rotations over the series, then the acceptance test.
bool fitAmplitudes(const Series& y, const std::array<Complex, maxComponents>& rotations, std::uint32_t n,
                   double tolerance, BinModel& model) noexcept
{
    ComplexSystem system;
    normalMatrix(static_cast<std::uint32_t>(y.values.size()), rotations.data(), n, system);
    std::array<Complex, maxComponents> rhs {};
    projectSeries(y.values, rotations.data(), n, rhs);
    for (std::uint32_t j = 0; j < n; ++j)
        system.rows[j][n] = rhs[j];
    std::array<Complex, maxComponents> a {};
    if (! system.solve(a))
        return false;

    BinModel candidate;
    candidate.count = n;
    for (std::uint32_t j = 0; j < n; ++j)
    {
        candidate.amplitudes[j] = a[j];
        candidate.rotations[j] = rotations[j];
    }
    if (! accepts(y, candidate, tolerance))
        return false;
    model = candidate;
    return true;
}

// The pair of rotations (c, s) and (c, -s) for a cosine, or false when the sine is too small.
bool pairOf(double c, Complex& up, Complex& down) noexcept
{
    if (! std::isfinite(c) || std::abs(c) >= 1.0)
        return false;
    const double s = std::sqrt(1.0 - c * c);
    if (! (s >= smallestSine))
        return false;
    up = { c, s };
    down = { c, -s };
    return true;
}

// A real least-squares problem of up to 4 unknowns over up to 2 x 42 rows, solved by modified Gram-Schmidt.
struct RealSystem
{
    static constexpr std::uint32_t maxRows = 2 * (spectral::longDepth - 4); // a multiple of four
    static constexpr std::uint32_t maxUnknowns = 4;
    // Filled by predictionRows over the rows in use and their padding; the rest is never read.
    std::array<std::array<double, maxRows>, maxUnknowns> columns;
    std::array<double, maxRows> rhs;
    std::uint32_t rows = 0;
    std::uint32_t unknowns = 0;
};

// The fit's column norms must reach 1e-9, each pivot 1e-8 of its column's norm, and every coefficient must stay
// within +/-80; otherwise the solve fails.
// Sums of a[i] b[i] over the rows are taken four lanes at a time (the row count is even; the arrays are padded with
// zeros to a multiple of four), and the lanes are added in total's fixed order.
// With Rows and Unknowns above 0 the sizes are fixed at compile time, so that the quick test's small systems run
// without loop control; 0 takes them from the system.
// Each pass over a column does all that can be done with its values as they stand: the copy takes the column's norm
// and its product with the first orthonormal column, each subtraction the product with the next one (or the
// pivot), and the scaling the projection of the right-hand side.
template <std::uint32_t Rows, std::uint32_t Unknowns>
[[gnu::always_inline]] inline bool solveCoefficientsOf(const RealSystem& system,
                                                       std::array<double, RealSystem::maxUnknowns>& alpha) noexcept
{
    const std::uint32_t n = Unknowns > 0 ? Unknowns : std::min(system.unknowns, RealSystem::maxUnknowns);
    const std::uint32_t rows = Rows > 0 ? Rows : system.rows;
    std::array<std::array<double, RealSystem::maxRows>, RealSystem::maxUnknowns> q;
    std::array<std::array<double, RealSystem::maxUnknowns>, RealSystem::maxUnknowns> r {};
    std::array<double, RealSystem::maxUnknowns> c {};
#pragma GCC unroll 4
    for (std::uint32_t j = 0; j < n; ++j)
    {
        double* column = q[j].data();
        // The rows and their zero padding, four at a time: the padding's zeros stay zeros.
        Lanes normLanes {};
        Lanes dotLanes {};
        for (std::uint32_t i = 0; i < rows; i += 4)
        {
            const Lanes v = loadLanes(system.columns[j].data() + i);
            normLanes += v * v;
            if (j > 0)
                dotLanes += loadLanes(q[0].data() + i) * v;
            storeLanes(column + i, v);
        }
        const double norm = std::sqrt(total(normLanes));
        if (! (norm >= 1.0e-9))
            return false;
        // Without earlier columns the pivot is the norm itself.
        double pivotSquare = total(normLanes);
#pragma GCC unroll 4
        for (std::uint32_t k = 0; k < j; ++k)
        {
            const double dot = total(dotLanes);
            r[k][j] = dot;
            const Lanes factor = filled<Lanes>(dot);
            const bool last = k + 1 == j;
            const double* next = q[last ? k : k + 1].data();
            Lanes nextLanes {};
            for (std::uint32_t i = 0; i < rows; i += 4)
            {
                const Lanes v = loadLanes(column + i) - factor * loadLanes(q[k].data() + i);
                storeLanes(column + i, v);
                nextLanes += (last ? v : loadLanes(next + i)) * v;
            }
            if (last)
                pivotSquare = total(nextLanes);
            else
                dotLanes = nextLanes;
        }
        const double pivot = std::sqrt(pivotSquare);
        if (! (pivot >= 1.0e-8 * norm))
            return false;
        r[j][j] = pivot;
        const Lanes inverse = filled<Lanes>(1.0 / pivot);
        Lanes projection {};
        for (std::uint32_t i = 0; i < rows; i += 4)
        {
            const Lanes v = loadLanes(column + i) * inverse;
            storeLanes(column + i, v);
            projection += v * loadLanes(system.rhs.data() + i);
        }
        c[j] = total(projection);
    }
    for (std::uint32_t j = n; j-- > 0;)
    {
        double sum = c[j];
        for (std::uint32_t k = j + 1; k < n; ++k)
            sum -= r[j][k] * alpha[k];
        alpha[j] = sum / r[j][j];
        if (! std::isfinite(alpha[j]) || std::abs(alpha[j]) > 80.0)
            return false;
    }
    return true;
}

VORLEN_CPU_CLONES bool solveCoefficients(const RealSystem& system,
                                         std::array<double, RealSystem::maxUnknowns>& alpha) noexcept
{
    return solveCoefficientsOf<0, 0>(system, alpha);
}

// The quick test's system: 8 equations, two rows each.
constexpr std::uint32_t quickEquations = 8;

// The starts k e / 7 of the quick test's equations, spread up to the last start e, for the series of up to 48
// captures.
constexpr auto quickStarts = []
{
    std::array<std::array<std::uint32_t, quickEquations>, spectral::longDepth> table {};
    for (std::uint32_t e = 0; e < spectral::longDepth; ++e)
        for (std::uint32_t k = 0; k < quickEquations; ++k)
            table[e][k] = k * e / 7;
    return table;
}();

VORLEN_CPU_CLONES bool solveQuickCoefficients(const RealSystem& system,
                                              std::array<double, RealSystem::maxUnknowns>& alpha) noexcept
{
    if (system.rows != 2 * quickEquations)
        return solveCoefficientsOf<0, 0>(system, alpha);
    switch (system.unknowns)
    {
        case 3: return solveCoefficientsOf<2 * quickEquations, 3>(system, alpha);
        case 4: return solveCoefficientsOf<2 * quickEquations, 4>(system, alpha);
        default: return solveCoefficientsOf<2 * quickEquations, 0>(system, alpha);
    }
}

// The rows of the palindromic prediction of order p for the equations at t in `starts`: columns
// y[t+m] + y[t+2p-m] (m < p) and y[t+p], right-hand side -(y[t] + y[t+2p]); real and imaginary parts as two rows.
// Written for each order, so that every equation reads its captures at fixed offsets from its start.
template <std::uint32_t P>
[[gnu::always_inline]] inline void predictionRowsOf(const Complex* y, const std::uint32_t* starts,
                                                    std::uint32_t equations, RealSystem& system) noexcept
{
    system.unknowns = P;
    system.rows = 2 * equations;
    // Padding rows up to a multiple of four hold zeros, which no sum notices.
    for (std::uint32_t i = system.rows; i < (system.rows + 3) / 4 * 4; ++i)
    {
        for (std::uint32_t m = 0; m < P; ++m)
            system.columns[m][i] = 0.0;
        system.rhs[i] = 0.0;
    }
    // An equation's two rows lie side by side in every column, so each complex value goes in as one pair of lanes.
    for (std::uint32_t e = 0; e < equations; ++e)
    {
        const auto* row = reinterpret_cast<const double*>(y + starts[e]);
        for (std::uint32_t m = 1; m <= P; ++m)
        {
            const LanePair v = m < P ? loadPair(row + 2 * m) + loadPair(row + 2 * (2 * P - m)) : loadPair(row + 2 * P);
            storeLanes(system.columns[m - 1].data() + 2 * e, v);
        }
        storeLanes(system.rhs.data() + 2 * e, -(loadPair(row) + loadPair(row + 4 * P)));
    }
}

void predictionRows(std::span<const Complex> y, std::uint32_t p, const std::uint32_t* starts, std::uint32_t equations,
                    RealSystem& system) noexcept
{
    switch (p)
    {
        case 2: predictionRowsOf<2>(y.data(), starts, equations, system); break;
        case 3: predictionRowsOf<3>(y.data(), starts, equations, system); break;
        default: predictionRowsOf<4>(y.data(), starts, equations, system); break;
    }
}

// The noise test: true when the equations' residual is too large to come from rounding alone, after allowing for
// what the coefficients' own error could explain.
template <std::uint32_t Rows, std::uint32_t Unknowns>
[[gnu::always_inline]] inline bool turnedDownOf(const RealSystem& system,
                                                const std::array<double, RealSystem::maxUnknowns>& alpha, double energy,
                                                std::uint32_t order) noexcept
{
    const std::uint32_t p = Unknowns > 0 ? Unknowns : order;
    const std::uint32_t rows = Rows > 0 ? Rows : system.rows;
    if (! std::isfinite(energy) || energy < smallestEnergy || energy > largestEnergy)
        return false;
    // Each row's residual four rows at a time (through the zero padding), then their squares summed in row order.
    std::array<double, RealSystem::maxRows> residual;
    std::array<Lanes, RealSystem::maxUnknowns> factor;
    for (std::uint32_t m = 0; m < p; ++m)
        factor[m] = filled<Lanes>(alpha[m]);
    for (std::uint32_t i = 0; i < rows; i += 4)
    {
        Lanes v = loadLanes(system.rhs.data() + i);
        for (std::uint32_t m = 0; m < p; ++m)
            v -= factor[m] * loadLanes(system.columns[m].data() + i);
        storeLanes(residual.data() + i, v);
    }
    double u = 0.0;
    for (std::uint32_t i = 0; i < rows; ++i)
        u += residual[i] * residual[i];
    u = std::sqrt(u);
    const double g = p == 3 ? 64.0 : 256.0;
    const double d = (std::sqrt(1.0e-9) * g + 0.001) * std::sqrt(energy);
    if (! (u > d))
        return false;
    // The correlations as independent sums side by side, one to a lane, each over the rows in order: four rows'
    // products with the columns are transposed so that each row's products go in at once (the padding adds zeros,
    // and the lanes past p hold zeros).
    Lanes correlations {};
    for (std::uint32_t i = 0; i < rows; i += 4)
    {
        const Lanes r = loadLanes(residual.data() + i);
        std::array<Lanes, RealSystem::maxUnknowns> products {};
        for (std::uint32_t m = 0; m < p; ++m)
            products[m] = r * loadLanes(system.columns[m].data() + i);
        const Lanes low01 = __builtin_shuffle(products[0], products[1], LaneMask { 0, 4, 2, 6 });
        const Lanes high01 = __builtin_shuffle(products[0], products[1], LaneMask { 1, 5, 3, 7 });
        const Lanes low23 = __builtin_shuffle(products[2], products[3], LaneMask { 0, 4, 2, 6 });
        const Lanes high23 = __builtin_shuffle(products[2], products[3], LaneMask { 1, 5, 3, 7 });
        correlations += __builtin_shuffle(low01, low23, LaneMask { 0, 1, 4, 5 });
        correlations += __builtin_shuffle(high01, high23, LaneMask { 0, 1, 4, 5 });
        correlations += __builtin_shuffle(low01, low23, LaneMask { 2, 3, 6, 7 });
        correlations += __builtin_shuffle(high01, high23, LaneMask { 2, 3, 6, 7 });
    }
    std::array<double, RealSystem::maxUnknowns> correlation {};
    storeLanes(correlation.data(), correlations);
    double s = 0.0;
    for (std::uint32_t m = 0; m < p; ++m)
        s += (std::abs(alpha[m]) + 80.0) * std::abs(correlation[m]);
    return u - s / u > d;
}

VORLEN_CPU_CLONES bool turnedDown(const RealSystem& system, const std::array<double, RealSystem::maxUnknowns>& alpha,
                                  double energy, std::uint32_t p) noexcept
{
    if (system.rows == 2 * quickEquations && p == 3)
        return turnedDownOf<2 * quickEquations, 3>(system, alpha, energy, p);
    if (system.rows == 2 * quickEquations && p == 4)
        return turnedDownOf<2 * quickEquations, 4>(system, alpha, energy, p);
    return turnedDownOf<0, 0>(system, alpha, energy, p);
}

// The polynomial sum of q[i] x^i of degree N by Horner's rule, at one point or four.
template <std::size_t N, typename T>
[[gnu::always_inline]] inline T evaluate(const double* q, T x) noexcept
{
    T v = filled<T>(0.0);
    for (std::size_t i = N + 1; i-- > 0;)
        v = v * x + filled<T>(q[i]);
    return v;
}

// The N roots in (-2, 2) of the polynomial q of degree N, or false; written for each degree, so that the bisection
// keeps its intervals in registers.
template <std::size_t N>
[[gnu::always_inline]] inline bool realRootsOf(const double* q, int bisectionSteps, double* roots) noexcept
{
    if constexpr (N == 1)
    {
        const double root = -q[0] / q[1];
        if (! std::isfinite(root) || ! (root > -2.0 && root < 2.0))
            return false;
        roots[0] = root;
        return true;
    }
    else
    {
        // The derivative's roots split [-2, 2] into intervals that hold at most one root each.
        std::array<double, N> derivative {};
        for (std::size_t i = 1; i <= N; ++i)
            derivative[i - 1] = static_cast<double>(i) * q[i];
        std::array<double, N + 1> bounds {};
        if (! realRootsOf<N - 1>(derivative.data(), bisectionSteps, bounds.data() + 1))
            return false;
        bounds[0] = -2.0;
        bounds[N] = 2.0;
        std::array<double, N> low {};
        std::array<double, N> high {};
        std::array<double, N> lowValue {};
        for (std::size_t r = 0; r < N; ++r)
        {
            low[r] = bounds[r];
            high[r] = bounds[r + 1];
            lowValue[r] = evaluate<N>(q, low[r]);
            const double highValue = evaluate<N>(q, high[r]);
            if (! std::isfinite(lowValue[r]) || ! std::isfinite(highValue) || lowValue[r] == 0.0 || highValue == 0.0
                || (lowValue[r] < 0.0) == (highValue < 0.0))
                return false;
        }
        // Keep the half whose ends differ in sign (the lower one when the midpoint's value is exactly 0), without a
        // branch on a sign that no predictor can guess. The intervals are bisected side by side, one to a lane (the
        // lanes past N repeat the first interval).
        Lanes lowLanes;
        Lanes highLanes;
        Lanes lowValueLanes;
        for (std::size_t r = 0; r < laneCount; ++r)
        {
            const std::size_t from = r < N ? r : 0;
            lowLanes[r] = low[from];
            highLanes[r] = high[from];
            lowValueLanes[r] = lowValue[from];
        }
        const Lanes zero = filled<Lanes>(0.0);
        const Lanes half = filled<Lanes>(0.5);
        for (int step = 0; step < bisectionSteps; ++step)
        {
            const Lanes mid = half * (lowLanes + highLanes);
            const Lanes midValue = evaluate<N>(q, mid);
            const auto upper = (midValue != zero) & ((midValue < zero) == (lowValueLanes < zero));
            lowLanes = upper ? mid : lowLanes;
            lowValueLanes = upper ? midValue : lowValueLanes;
            highLanes = upper ? highLanes : mid;
        }
        for (std::size_t r = 0; r < N; ++r)
            roots[r] = 0.5 * (lowLanes[r] + highLanes[r]);
        return true;
    }
}
// The roots of a polynomial of degree 1 to 4, by the bisections above.
VORLEN_CPU_CLONES bool realRoots(const double* q, std::size_t degree, int bisectionSteps, double* roots) noexcept
{
    switch (degree)
    {
        case 1: return realRootsOf<1>(q, bisectionSteps, roots);
        case 2: return realRootsOf<2>(q, bisectionSteps, roots);
        case 3: return realRootsOf<3>(q, bisectionSteps, roots);
        default: return realRootsOf<4>(q, bisectionSteps, roots);
    }
}
} // namespace

bool ChannelRotationCache::holds(const BinModel& model) const noexcept
{
    if (model.count != count)
        return false;
    for (std::uint32_t j = 0; j < count; ++j)
        if (model.rotations[j] != rotations[j])
            return false;
    return true;
}

void ChannelRotationCache::rebuild(const BinModel& model) noexcept
{
    count = 0;
    const std::uint32_t n = model.count;
    if (n < 2 || n > maxComponents)
        return;
    ComplexSystem system;
    normalMatrix(spectral::longDepth, model.rotations.data(), n, system);
    // LU with partial pivoting, kept for solving any right-hand side later.
    for (std::uint32_t col = 0; col < n; ++col)
    {
        std::uint32_t best = col;
        double bestMagnitude = magnitude(system.rows[col][col]);
        for (std::uint32_t r = col + 1; r < n; ++r)
            if (magnitude(system.rows[r][col]) > bestMagnitude)
            {
                best = r;
                bestMagnitude = magnitude(system.rows[r][col]);
            }
        if (! (bestMagnitude >= binSeries::pivotLimit))
            return;
        for (std::uint32_t c = 0; c < n; ++c)
            std::swap(system.rows[col][c], system.rows[best][c]);
        pivots[col] = best;
        for (std::uint32_t r = col + 1; r < n; ++r)
        {
            const Complex f = divide(system.rows[r][col], system.rows[col][col]);
            system.rows[r][col] = f;
            for (std::uint32_t c = col + 1; c < n; ++c)
                system.rows[r][c] -= multiply(f, system.rows[col][c]);
        }
    }
    for (std::uint32_t r = 0; r < n; ++r)
        for (std::uint32_t c = 0; c < n; ++c)
            factors[r][c] = system.rows[r][c];
    rotations = model.rotations;
    // The powers as the projection steps through them, one multiplication at a time from 1.
    std::array<Complex, maxComponents> terms {};
    for (std::uint32_t j = 0; j < n; ++j)
        terms[j] = { 1.0, 0.0 };
    for (std::uint32_t m = 0; m < spectral::longDepth; ++m)
    {
        powers[m] = {};
        for (std::uint32_t j = 0; j < n; ++j)
        {
            powers[m].re[j] = terms[j].real();
            powers[m].im[j] = terms[j].imag();
            terms[j] = multiply(terms[j], rotations[j]);
        }
    }
    count = n;
}

Series Series::of(std::span<const Complex> y) noexcept
{
    // The largest magnitude is the root of the largest square: the square root is correctly rounded, so it keeps
    // the order of its arguments.
    double energy = 0.0;
    double largest = 0.0;
    energyAndLargest(y, energy, largest);
    return { y, energy, std::sqrt(largest) };
}

namespace binSeries
{
bool fitPairShort(std::span<const Complex> y, BinModel& model) noexcept
{
    if (y.size() < spectral::shortDepth)
        return false;
    double l = 0.0;
    double n = 0.0;
    for (std::size_t t = 1; t <= 4; ++t)
    {
        l += norm2(y[t]);
        n += multiplyConjugate(y[t - 1] + y[t + 1], y[t]).real();
    }
    if (! (l >= smallestEnergy))
        return false;
    const double c = n / (2.0 * l);
    if (! std::isfinite(c) || std::abs(c) >= 1.0)
        return false;
    double residual = 0.0;
    for (std::size_t t = 1; t <= 4; ++t)
        residual += norm2(y[t - 1] + y[t + 1] - 2.0 * c * y[t]);
    if (! (residual <= 1.0e-9 * l))
        return false;
    const double s = std::sqrt(1.0 - c * c);
    if (! (s >= smallestSine))
        return false;
    const Complex z { c, s };
    // (y0 z - y1) / (2 i s): dividing by a purely imaginary number only swaps and scales the parts.
    const Complex numerator = multiply(y[0], z) - y[1];
    const Complex p { numerator.imag() / (2.0 * s), -numerator.real() / (2.0 * s) };
    const Complex q = y[0] - p;
    if (! (magnitude(p) + magnitude(q) <= amplitudeLimit * (magnitude(y[1]) + magnitude(y[0]))))
        return false;
    model.count = 2;
    model.amplitudes[0] = p;
    model.rotations[0] = z;
    model.amplitudes[1] = q;
    model.rotations[1] = std::conj(z);
    return true;
}

bool fitTwoPairsShort(std::span<const Complex> y, BinModel& model) noexcept
{
    if (y.size() < spectral::shortDepth)
        return false;
    // y[t-2] + y[t+2] + alpha (y[t-1] + y[t+1]) + beta y[t] = 0 for t = 2 and 3, in real alpha and beta.
    double uu = 0.0;
    double uv = 0.0;
    double vv = 0.0;
    double uw = 0.0;
    double vw = 0.0;
    for (std::size_t t = 2; t <= 3; ++t)
    {
        const Complex u = y[t - 1] + y[t + 1];
        const Complex v = y[t];
        const Complex w = -(y[t - 2] + y[t + 2]);
        uu += norm2(u);
        vv += norm2(v);
        uv += multiplyConjugate(u, v).real();
        uw += multiplyConjugate(w, u).real();
        vw += multiplyConjugate(w, v).real();
    }
    if (! (uu >= smallestEnergy) || ! (vv >= smallestEnergy))
        return false;
    const double det = uu * vv - uv * uv;
    if (! (det > 1.0e-10 * uu * vv))
        return false;
    const double alpha = (uw * vv - vw * uv) / det;
    const double beta = (vw * uu - uw * uv) / det;

    // With x = 2c, x^2 + alpha x + (beta - 2) = 0.
    const double discriminant = alpha * alpha - 4.0 * (beta - 2.0);
    if (! std::isfinite(discriminant) || ! (discriminant > 0.0))
        return false;
    const double root = std::sqrt(discriminant);
    const double c1 = (-alpha - root) / 4.0;
    const double c2 = (-alpha + root) / 4.0;
    if (std::abs(c1) >= 1.0 || std::abs(c2) >= 1.0 || std::abs(c1 - c2) < smallestSine)
        return false;
    std::array<Complex, maxComponents> rotations {};
    if (! pairOf(c1, rotations[0], rotations[1]) || ! pairOf(c2, rotations[2], rotations[3]))
        return false;

    // The four amplitudes from p[m] = y[m], m = 0..3.
    ComplexSystem system;
    system.size = 4;
    for (std::uint32_t j = 0; j < 4; ++j)
    {
        // power(z, m) for m = 0..3, step by step as its squarings take them.
        constexpr Complex one { 1.0, 0.0 };
        const Complex z = std::conj(rotations[j]);
        const Complex first = multiply(one, z);
        const Complex square = multiply(z, z);
        system.rows[0][j] = one;
        system.rows[1][j] = first;
        system.rows[2][j] = multiply(one, square);
        system.rows[3][j] = multiply(first, square);
    }
    for (std::uint32_t m = 0; m < 4; ++m)
        system.rows[m][4] = y[m];
    std::array<Complex, maxComponents> a {};
    if (! system.solve(a))
        return false;

    BinModel candidate;
    candidate.count = 4;
    double total = 0.0;
    for (std::uint32_t j = 0; j < 4; ++j)
    {
        candidate.amplitudes[j] = a[j];
        candidate.rotations[j] = rotations[j];
        total += magnitude(a[j]);
    }
    const auto six = y.first(spectral::shortDepth);
    if (! std::isfinite(total) || total > amplitudeLimit * largestMagnitude(six))
        return false;
    const double energy = seriesEnergy(six);
    if (! (energy >= smallestEnergy))
        return false;
    const double residual = residualOf(six, candidate, residualTolerance * energy);
    if (! (residual <= residualTolerance * energy))
        return false;
    model = candidate;
    return true;
}

PredictionResult fitSymmetricPrediction(std::span<const Complex> y, std::uint32_t p, BinModel& model) noexcept
{
    return fitSymmetricPrediction(Series::of(y), p, model);
}

PredictionResult fitSymmetricPrediction(const Series& series, std::uint32_t p, BinModel& model) noexcept
{
    const std::span<const Complex> y = series.values;
    const auto length = static_cast<std::uint32_t>(y.size());
    if (p < 2 || p > 4 || length < 2 * p + 1)
        return {};
    const double energy = series.energy;
    const std::uint32_t equations = length - 2 * p;
    std::array<double, RealSystem::maxUnknowns> alpha {};

    // The quick test on 8 equations spread over the series turns noisy series down before the full solve.
    if (equations >= 7)
    {
        const std::uint32_t e = length - 1 - 2 * p;
        std::array<std::uint32_t, quickEquations> starts {};
        if (e < quickStarts.size())
            starts = quickStarts[e];
        else
            for (std::uint32_t k = 0; k < quickEquations; ++k)
                starts[k] = k * e / 7;
        RealSystem quick;
        predictionRows(y, p, starts.data(), quickEquations, quick);
        if (solveQuickCoefficients(quick, alpha) && turnedDown(quick, alpha, energy, p))
            return { false, PredictionFailure::quickTest };
    }

    std::array<std::uint32_t, spectral::longDepth> starts {};
    for (std::uint32_t t = 0; t < equations; ++t)
        starts[t] = t;
    RealSystem full;
    predictionRows(y, p, starts.data(), equations, full);
    if (! solveCoefficients(full, alpha))
        return {};
    if (turnedDown(full, alpha, energy, p))
        return { false, PredictionFailure::fullTest };

    // z^-p times the palindromic polynomial is a polynomial in x = z + 1/z: with z^k + z^-k = C_k(x),
    // C_0 = 2, C_1 = x, C_(k+1) = x C_k - C_(k-1), it is C_p + sum of alpha_m C_(p-m) + alpha_p.
    std::array<std::array<double, 5>, 5> chebyshev {};
    chebyshev[0][0] = 2.0;
    chebyshev[1][1] = 1.0;
    for (std::uint32_t k = 1; k < 4; ++k)
        for (std::uint32_t i = 0; i < 5; ++i)
            chebyshev[k + 1][i] = (i > 0 ? chebyshev[k][i - 1] : 0.0) - chebyshev[k - 1][i];
    std::array<double, 5> q {};
    for (std::uint32_t i = 0; i <= p; ++i)
        q[i] = chebyshev[p][i];
    for (std::uint32_t m = 1; m < p; ++m)
        for (std::uint32_t i = 0; i <= p - m; ++i)
            q[i] += alpha[m - 1] * chebyshev[p - m][i];
    q[0] += alpha[p - 1];

    std::array<double, 4> roots {};
    if (! findRealRoots(std::span<const double>(q.data(), p + 1), 32, true, std::span<double>(roots.data(), p)))
        return {};
    std::array<Complex, maxComponents> rotations {};
    for (std::uint32_t j = 0; j < p; ++j)
        if (! pairOf(roots[j] / 2.0, rotations[2 * j], rotations[2 * j + 1]))
            return {};
    if (! fitAmplitudes(series, rotations, 2 * p, residualTolerance, model))
        return {};
    return { true, PredictionFailure::other };
}

bool fitPairLong(std::span<const Complex> y, BinModel& model) noexcept
{
    return y.size() >= spectral::longDepth && fitPairLong(Series::of(y.first(spectral::longDepth)), model);
}

bool fitPairLong(const Series& series, BinModel& model) noexcept
{
    const std::span<const Complex> y = series.values;
    if (y.size() != spectral::longDepth)
        return false;
    const std::size_t last = spectral::longDepth - 1;
    static_assert(spectral::longDepth % 2 == 0, "the sums take the captures two at a time");
    double e1 = 0.0;
    double n = 0.0;
    pairLongSums(y.data(), e1, n);
    if (! (e1 >= smallestEnergy))
        return false;
    const double c = n / (2.0 * e1);
    std::array<Complex, maxComponents> rotations {};
    if (! pairOf(c, rotations[0], rotations[1]))
        return false;
    const double total = e1 + norm2(y[0]) + norm2(y[last]);
    if (! std::isfinite(total) || total < smallestEnergy || total > largestEnergy)
        return false;
    const double residual = pairLongResidual(y.data(), c);
    const double tau = (2.0 * std::abs(c) + 2.0) * std::sqrt(noisyPairTolerance) + 0.001;
    if (! (residual <= tau * tau * total))
        return false;
    return fitAmplitudes(series, rotations, 2, noisyPairTolerance, model);
}

bool fitCachedRotations(std::span<const Complex> y, const ChannelRotationCache& cache, BinModel& model) noexcept
{
    return y.size() >= spectral::longDepth
           && fitCachedRotations(Series::of(y.first(spectral::longDepth)), cache, model);
}

bool fitCachedRotations(const Series& series, const ChannelRotationCache& cache, BinModel& model) noexcept
{
    const std::uint32_t n = cache.count;
    if (n < 2 || n > maxComponents || series.values.size() != spectral::longDepth)
        return false;
    // V^H y from the stored powers r_j^m.
    std::array<Complex, maxComponents> b {};
    project(series.values, cache.rotations.data(), cache.powers.data(), n, b);
    // Forward substitution through the stored row swaps and unit lower factor, then back through the upper one.
    for (std::uint32_t col = 0; col < n; ++col)
    {
        std::swap(b[col], b[cache.pivots[col]]);
        for (std::uint32_t r = col + 1; r < n; ++r)
            b[r] -= multiply(cache.factors[r][col], b[col]);
    }
    BinModel candidate;
    candidate.count = n;
    for (std::uint32_t i = n; i-- > 0;)
    {
        Complex sum = b[i];
        for (std::uint32_t c = i + 1; c < n; ++c)
            sum -= multiply(cache.factors[i][c], candidate.amplitudes[c]);
        candidate.amplitudes[i] = divide(sum, cache.factors[i][i]);
        candidate.rotations[i] = cache.rotations[i];
    }
    for (std::uint32_t j = 0; j < n; ++j)
        if (! isFinite(candidate.amplitudes[j]))
            return false;
    if (! accepts(series, candidate, residualTolerance))
        return false;
    model = candidate;
    return true;
}

bool verifyModel(std::span<const Complex> y, const BinModel& model) noexcept
{
    return verifyModel(Series::of(y), model);
}

bool verifyModel(const Series& y, const BinModel& model) noexcept
{
    if (model.count == 0 || model.count > maxComponents)
        return false;
    return accepts(y, model, residualTolerance);
}

bool findRealRoots(std::span<const double> q, int bisectionSteps, bool endLimit, std::span<double> roots) noexcept
{
    const std::size_t degree = q.size() - 1;
    if (degree < 1 || degree > 4 || roots.size() < degree)
        return false;
    if (! realRoots(q.data(), degree, bisectionSteps, roots.data()))
        return false;
    if (endLimit)
        for (std::size_t r = 0; r < degree; ++r)
            if (! (std::abs(roots[r]) < 1.999999999))
                return false;
    return true;
}
} // namespace binSeries
} // namespace vorlen::v5
