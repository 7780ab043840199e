#include "Spectral/WindowLineFit.h"

#include "Spectral/BinSeriesFits.h"
#include "Spectral/Phasor.h"
#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

// Lanes pass only between always-inlined helpers of this file, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
constexpr double smallestEnergy = 1.0e-18;
constexpr double largestTotalAmplitude = 16.0;
constexpr double twoPi = 2.0 * std::numbers::pi;
// theta below 512 pi: below the Nyquist frequency.
constexpr double largestTheta = 1608.495438637974;
constexpr std::uint32_t half = WindowLineFit::half;
// The window's length and half length as the unit of the fits' time and angles (theta is radians per window), and
// its centre, sample 255.5, from which the fits' time runs.
constexpr double windowLength = WindowLineFit::windowSize;
constexpr double halfLength = WindowLineFit::half;
constexpr double windowCentre = (windowLength - 1.0) / 2.0;
// What the parts of a window step cost the solver's budget, in its work units of about a thousand instructions: one
// small prediction fit of a decimated attempt, a lag fit, the Gauss-Newton normal equations and one amplitude fit.
constexpr double predictionCost = 8.0;
constexpr double lagCost = 24.0;
constexpr double newtonCost = 30.0;
constexpr double amplitudeFitCost = 31.0;
// Loading a window for the fits.
constexpr double loadCost = 13.0;

#if VORLEN_CPU_V3_COPIES
// a + sign b, sign 1 or -1, as the fused multiply-add b * sign + a: the product is exact, so the one rounding gives
// the bits of the sum or difference (and its zero's sign), but the work goes to the multiply pipes and leaves the add
// pipes to the rest. Called only from x86-64-v3 copies, into which it is inlined; the lanes pass by reference, as no
// vector may cross a call from code built for the baseline.
[[gnu::target("avx2,fma")]] inline void fusedSum(const Lanes& a, const Lanes& b, double sign, Lanes& out) noexcept
{
    out = Lanes(_mm256_fmadd_pd(__m256d(b), _mm256_set1_pd(sign), __m256d(a)));
}
#endif

// a + sign b, sign 1 or -1, fused in the copies whose compensated sums take part of their work as multiply-adds.
template <bool fused, int sign>
[[gnu::always_inline]] inline Lanes combined(Lanes a, Lanes b) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if constexpr (fused)
    {
        Lanes out;
        fusedSum(a, b, sign, out);
        return out;
    }
#endif
    if constexpr (sign > 0)
        return a + b;
    else
        return a - b;
}

// Sums with their rounding errors carried along (two-sum), in eight lanes that meet at the end: the least-squares
// steps of the window fit stay exact to the last bits however their terms cancel. In the fused form three of each
// two-sum's steps run as multiply-adds, with the same results: those whose operands are not needed again, so that no
// operand has to be copied first.
template <bool fused>
struct CompensatedLanes
{
    Lanes sum[2] {};
    Lanes error[2] {};

    // p and then q added to the lane's sum, the sum between them held apart so that no copy of it is needed.
    [[gnu::always_inline]] void addPair(int lane, Lanes p, Lanes q) noexcept
    {
        const Lanes s = sum[lane];
        const Lanes t = s + p;
        const Lanes z = t - s;
        error[lane] += combined<fused, 1>(combined<fused, -1>(s, t - z), combined<fused, -1>(p, z));
        const Lanes u = t + q;
        const Lanes y = u - t;
        error[lane] += combined<fused, 1>(combined<fused, -1>(t, u - y), combined<fused, -1>(q, y));
        sum[lane] = u;
    }

    [[gnu::always_inline]] double total() const noexcept
    {
        double s = 0.0;
        double e = 0.0;
        for (int lane = 0; lane < 2; ++lane)
            for (int i = 0; i < 4; ++i)
            {
                const double p = sum[lane][i];
                const double t = s + p;
                const double z = t - s;
                e += (s - (t - z)) + (p - z) + error[lane][i];
                s = t;
            }
        return s + e;
    }
};

// columns[i] = element i of rows 0..3 side by side.
[[gnu::always_inline]] inline void transpose(const Lanes (&rows)[4], Lanes (&columns)[4]) noexcept
{
    const Lanes low01 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 2, 6);
    const Lanes high01 = __builtin_shufflevector(rows[0], rows[1], 1, 5, 3, 7);
    const Lanes low23 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 2, 6);
    const Lanes high23 = __builtin_shufflevector(rows[2], rows[3], 1, 5, 3, 7);
    columns[0] = __builtin_shufflevector(low01, low23, 0, 1, 4, 5);
    columns[1] = __builtin_shufflevector(high01, high23, 0, 1, 4, 5);
    columns[2] = __builtin_shufflevector(low01, low23, 2, 3, 6, 7);
    columns[3] = __builtin_shufflevector(high01, high23, 2, 3, 6, 7);
}

// The totals of up to four compensated sums at once, one per lane, each by the steps CompensatedLanes::total takes.
template <bool fused, std::size_t n>
[[gnu::always_inline]] inline void totals(const CompensatedLanes<fused> (&sums)[n], std::array<double, n>& out) noexcept
{
    static_assert(n >= 1 && n <= 4);
    Lanes s {};
    Lanes e {};
    for (int lane = 0; lane < 2; ++lane)
    {
        Lanes sumRows[4] {}; // the rows past n zero
        Lanes errorRows[4] {};
        for (std::size_t t = 0; t < n; ++t)
        {
            sumRows[t] = sums[t].sum[lane];
            errorRows[t] = sums[t].error[lane];
        }
        Lanes sumColumns[4];
        Lanes errorColumns[4];
        transpose(sumRows, sumColumns);
        transpose(errorRows, errorColumns);
        for (int i = 0; i < 4; ++i)
        {
            const Lanes p = sumColumns[i];
            const Lanes t = s + p;
            const Lanes z = t - s;
            e += (s - (t - z)) + (p - z) + errorColumns[i];
            s = t;
        }
    }
    const Lanes result = s + e;
    for (std::size_t t = 0; t < n; ++t)
        out[t] = result[t];
}

// The compensated sum of a[m] b[m] over a half window.
template <bool fused>
[[gnu::always_inline]] inline double halfDot(const double* a, const double* b) noexcept
{
    CompensatedLanes<fused> s;
#pragma GCC unroll 2
    for (std::size_t m = 0; m < half; m += 16)
    {
        s.addPair(0, loadLanes(a + m) * loadLanes(b + m), loadLanes(a + m + 8) * loadLanes(b + m + 8));
        s.addPair(1, loadLanes(a + m + 4) * loadLanes(b + m + 4), loadLanes(a + m + 12) * loadLanes(b + m + 12));
    }
    return s.total();
}

// A plain sum of a[i] b[i] for i in [from, to), four lanes at a time.
[[gnu::always_inline]] inline double rangeDot(const double* a, const double* b, std::size_t from,
                                              std::size_t to) noexcept
{
    Lanes lanes {};
    std::size_t i = from;
    for (; i + 4 <= to; i += 4)
        lanes += loadLanes(a + i) * loadLanes(b + i);
    double sum = total(lanes);
    for (; i < to; ++i)
        sum += a[i] * b[i];
    return sum;
}

using Columns = std::array<std::array<double, half>, 4>;

// Column q of the Gram-Schmidt scaled by `inverse` into `scaled`, and the compensated sums of its products with
// each of the n sources, as halfDot gives them, all in one pass. `scaled` may be q itself.
template <bool fused, std::size_t n>
[[gnu::always_inline]] inline void scaleAndProject(const double* q, double* scaled, double inverse,
                                                   const double* const (&sources)[n],
                                                   std::array<double, n>& dots) noexcept
{
    const Lanes factor = filled<Lanes>(inverse);
    CompensatedLanes<fused> sums[n];
    for (std::size_t m = 0; m < half; m += 16)
    {
        Lanes rows[4];
        for (std::size_t k = 0; k < 4; ++k)
        {
            rows[k] = loadLanes(q + m + 4 * k) * factor;
            storeLanes(scaled + m + 4 * k, rows[k]);
        }
        for (std::size_t t = 0; t < n; ++t)
        {
            const double* source = sources[t] + m;
            sums[t].addPair(0, rows[0] * loadLanes(source), rows[2] * loadLanes(source + 8));
            sums[t].addPair(1, rows[1] * loadLanes(source + 4), rows[3] * loadLanes(source + 12));
        }
    }
    totals<fused, n>(sums, dots);
}

// targets[t] = sources[t] - dots[t] q over a half window in one pass (a target may be its own source); gives the
// compensated sum of squares of the first target once reduced, as halfDot gives it.
template <bool fused, std::size_t n>
[[gnu::always_inline]] inline double subtractAll(const double* q, const std::array<double, n>& dots,
                                                 const double* const (&sources)[n],
                                                 double* const (&targets)[n]) noexcept
{
    Lanes factors[n];
    for (std::size_t t = 0; t < n; ++t)
        factors[t] = filled<Lanes>(dots[t]);
    CompensatedLanes<fused> first;
    for (std::size_t m = 0; m < half; m += 16)
    {
        Lanes rows[4];
        for (std::size_t k = 0; k < 4; ++k)
            rows[k] = loadLanes(q + m + 4 * k);
        for (std::size_t t = 0; t < n; ++t)
        {
            Lanes reduced[4];
            for (std::size_t k = 0; k < 4; ++k)
            {
                reduced[k] = loadLanes(sources[t] + m + 4 * k) - factors[t] * rows[k];
                storeLanes(targets[t] + m + 4 * k, reduced[k]);
            }
            if (t == 0)
            {
                first.addPair(0, reduced[0] * reduced[0], reduced[2] * reduced[2]);
                first.addPair(1, reduced[1] * reduced[1], reduced[3] * reduced[3]);
            }
        }
    }
    return first.total();
}

// Step k of the Gram-Schmidt: column k normalised into the basis, and its projections taken out of the later
// columns and of the right-hand side, which comes last among the targets and is reduced into `work`. The first step
// reads the built columns and the right-hand side and writes the basis and `work`; the later steps work in place.
// Gives the next column's squared norm.
template <bool fused, std::size_t k>
[[gnu::always_inline]] inline double
gramSchmidtStep(const Columns& built, Columns& basis, const double* rhs, std::array<double, half>& work, double norm,
                std::array<std::array<double, 4>, 4>& r, std::array<double, 4>& c) noexcept
{
    constexpr std::size_t n = 4 - k; // the later columns and the right-hand side
    const Columns& from = k == 0 ? built : basis;
    const double* sources[n];
    double* targets[n];
    for (std::size_t t = 0; t + 1 < n; ++t)
    {
        sources[t] = from[k + 1 + t].data();
        targets[t] = basis[k + 1 + t].data();
    }
    sources[n - 1] = k == 0 ? rhs : work.data();
    targets[n - 1] = work.data();
    std::array<double, n> dots {};
    scaleAndProject<fused, n>(from[k].data(), basis[k].data(), 1.0 / norm, sources, dots);
    for (std::size_t t = 0; t + 1 < n; ++t)
        r[k][k + 1 + t] = dots[t];
    c[k] = dots[n - 1];
    return subtractAll<fused, n>(basis[k].data(), dots, sources, targets);
}

// Solves min || rhs - sum of coef_j built[j] || over a half window by modified Gram-Schmidt with compensated sums,
// orthonormalising the built columns into `basis` (the built ones stay as they are) and leaving the residual
// rhs - fit in `work`. Each column stands for a full-window column of twice its energy (the mirrored half), so the
// failure threshold on a remaining column norm applies to sqrt(2) times the half's. Once a column is normalised its
// projections leave every later column and the right-hand side in one pass, which takes the same products and sums,
// in the same order, as one column at a time.
template <bool fused>
struct HalfSolve
{
    const Columns& built;
    Columns& basis;
    const std::array<double, half>& rhs;
    std::array<double, half>& work;
    std::array<std::array<double, 4>, 4> r {};
    std::array<double, 4> c {};
    double squared = 0.0; // of the next column to normalise

    // Whether column j, its squared norm left in `squared`, can be normalised.
    [[gnu::always_inline]] bool usable(std::size_t j) noexcept
    {
        r[j][j] = std::sqrt(squared);
        return std::numbers::sqrt2 * r[j][j] >= 1.0e-20;
    }

    template <std::size_t k>
    [[gnu::always_inline]] void step() noexcept
    {
        squared = gramSchmidtStep<fused, k>(built, basis, rhs.data(), work, r[k][k], r, c);
    }

    [[gnu::always_inline]] void solve(std::array<double, 4>& coef) const noexcept
    {
        for (std::size_t j = 4; j-- > 0;)
        {
            double sum = c[j];
            for (std::size_t k = j + 1; k < 4; ++k)
                sum -= r[j][k] * coef[k];
            coef[j] = sum / r[j][j];
        }
    }
};

// The even half's solve and then the odd half's, as if one ran after the other: the even coefficients are written
// when the even solve succeeds, the odd ones when both do, and true comes back only then. The two solves' steps
// alternate, so that one half's passes run while the other's sums are totalled and its next column scaled.
template <bool fused>
[[gnu::always_inline]] inline bool solveHalves(HalfSolve<fused>& even, HalfSolve<fused>& odd,
                                               std::array<double, 4>& evenCoef, std::array<double, 4>& oddCoef) noexcept
{
    even.squared = halfDot<fused>(even.built[0].data(), even.built[0].data());
    odd.squared = halfDot<fused>(odd.built[0].data(), odd.built[0].data());
    bool oddUsable = true;
    const auto next = [&](std::size_t j)
    {
        if (! even.usable(j))
            return false;
        oddUsable = oddUsable && odd.usable(j);
        return true;
    };
    if (! next(0))
        return false;
    even.template step<0>();
    if (oddUsable)
        odd.template step<0>();
    if (! next(1))
        return false;
    even.template step<1>();
    if (oddUsable)
        odd.template step<1>();
    if (! next(2))
        return false;
    even.template step<2>();
    if (oddUsable)
        odd.template step<2>();
    if (! next(3))
        return false;
    even.template step<3>();
    if (oddUsable)
        odd.template step<3>();
    even.solve(evenCoef);
    if (! oddUsable)
        return false;
    odd.solve(oddCoef);
    return true;
}

// The time of half-window row m relative to the window's centre, in units of 512 samples.
constexpr double rowTime(std::size_t m) noexcept
{
    return (static_cast<double>(m) + 0.5) / windowLength;
}

bool thetasUsable(const std::array<double, 4>& theta) noexcept
{
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (! std::isfinite(theta[i]) || ! (theta[i] > 1.0e-6) || ! (theta[i] < largestTheta))
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (! (std::abs(theta[i] - theta[j]) >= 1.0e-6))
                return false;
    }
    return true;
}

// Whether a lag fit's prediction residual rules out lines for the window, whatever the later fits find. Any four
// real sinusoids m satisfy the palindromic order-8 prediction at every lag exactly, with a filter h whose taps sum
// in magnitude to at most 4^4 = 256 (the product of four factors 1 - 2 cos(phi) z^d + z^2d). So for a window
// x = m + e the prediction of x with h is that of e, of norm at most 256 |e|, and the least-squares residual of the
// prediction, over all real coefficients, is no larger. Lines need a kept fit whose residual |e|^2 is at most
// 1e-10 E; the fit's columns and sums differ from exact sinusoids and sums by far less than the factor 2 and the
// 1e-9 allowed here. A residual above that bound leaves no fit that could give lines.
bool linesOutOfReach(double predictionResidual, double energy) noexcept
{
    return std::isfinite(energy) && predictionResidual > 256.0 * (2.0 * std::sqrt(1.0e-10 * energy) + 1.0e-9);
}

// A small dense real system N x = g solved by modified Gram-Schmidt QR: a column whose norm is below 1e-20 or whose
// pivot falls below 1e-12 of its norm fails it.
bool solveNormalEquations(const std::array<std::array<double, 4>, 4>& n, const std::array<double, 4>& g,
                          std::array<double, 4>& x) noexcept
{
    std::array<std::array<double, 4>, 4> q {}; // q[j] = column j
    std::array<std::array<double, 4>, 4> r {};
    for (std::size_t j = 0; j < 4; ++j)
    {
        double norm = 0.0;
        for (std::size_t i = 0; i < 4; ++i)
        {
            q[j][i] = n[i][j];
            norm += n[i][j] * n[i][j];
        }
        norm = std::sqrt(norm);
        if (! (norm >= 1.0e-20))
            return false;
        for (std::size_t k = 0; k < j; ++k)
        {
            double d = 0.0;
            for (std::size_t i = 0; i < 4; ++i)
                d += q[k][i] * q[j][i];
            r[k][j] = d;
            for (std::size_t i = 0; i < 4; ++i)
                q[j][i] -= d * q[k][i];
        }
        double pivot = 0.0;
        for (std::size_t i = 0; i < 4; ++i)
            pivot += q[j][i] * q[j][i];
        pivot = std::sqrt(pivot);
        if (! (pivot >= 1.0e-12 * norm))
            return false;
        r[j][j] = pivot;
        for (std::size_t i = 0; i < 4; ++i)
            q[j][i] /= pivot;
    }
    std::array<double, 4> c {};
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 4; ++i)
            c[j] += q[j][i] * g[i];
    for (std::size_t j = 4; j-- > 0;)
    {
        double sum = c[j];
        for (std::size_t k = j + 1; k < 4; ++k)
            sum -= r[j][k] * x[k];
        x[j] = sum / r[j][j];
        if (! std::isfinite(x[j]))
            return false;
    }
    return true;
}

using Scratch = WindowLineFit::Scratch;
using Window = WindowLineFit::Window;

// Turned from the first rows by two rows' rotation at a time, in two interleaved chains (even and odd rows) per
// column: the error grows by a rounding step per turn, some 1e-14 at the window's ends, far below the float rounding
// that the fit's cost measures. Each set of lanes holds two rows of two columns, so that a turn writes both rows of
// a column with one store and nothing is shuffled across columns.
[[gnu::always_inline]] inline void buildColumns(const std::array<double, 4>& theta, Columns& cosines,
                                                Columns& sines) noexcept
{
    Complex first[4];
    Complex second[4];
    Complex step[4];
    for (std::size_t i = 0; i < 4; ++i)
    {
        first[i] = phasor::unit(theta[i] * rowTime(0));
        second[i] = phasor::unit(theta[i] * rowTime(1));
        step[i] = phasor::unit(theta[i] / halfLength);
    }
    // Pair g holds rows m and m + 1 of column 2g, then of column 2g + 1.
    const auto rows = [&](std::size_t g, auto part) {
        return Lanes { part(first[2 * g]), part(second[2 * g]), part(first[2 * g + 1]), part(second[2 * g + 1]) };
    };
    const auto steps = [&](std::size_t g, auto part) {
        return Lanes { part(step[2 * g]), part(step[2 * g]), part(step[2 * g + 1]), part(step[2 * g + 1]) };
    };
    const auto real = [](const Complex& z) { return z.real(); };
    const auto imag = [](const Complex& z) { return z.imag(); };
    Lanes re0 = rows(0, real);
    Lanes im0 = rows(0, imag);
    Lanes re1 = rows(1, real);
    Lanes im1 = rows(1, imag);
    const Lanes stepRe0 = steps(0, real);
    const Lanes stepIm0 = steps(0, imag);
    const Lanes stepRe1 = steps(1, real);
    const Lanes stepIm1 = steps(1, imag);
    const auto storeRows = [](double* low, double* high, Lanes v)
    {
        std::memcpy(low, &v, 2 * sizeof(double));
        std::memcpy(high, reinterpret_cast<const double*>(&v) + 2, 2 * sizeof(double));
    };
#pragma GCC unroll 2
    for (std::size_t m = 0; m < half; m += 2)
    {
        storeRows(cosines[0].data() + m, cosines[1].data() + m, re0);
        storeRows(sines[0].data() + m, sines[1].data() + m, im0);
        storeRows(cosines[2].data() + m, cosines[3].data() + m, re1);
        storeRows(sines[2].data() + m, sines[3].data() + m, im1);
        turnLanes(re0, im0, stepRe0, stepIm0);
        turnLanes(re1, im1, stepRe1, stepIm1);
    }
}

// The columns at theta, tagged with the angles they were built for.
[[gnu::always_inline]] inline void buildColumnSet(const std::array<double, 4>& theta,
                                                  Scratch::ColumnSet& columns) noexcept
{
    buildColumns(theta, columns.cosines, columns.sines);
    columns.theta = theta;
    columns.built = true;
}

// The amplitude fit at usable angles: A and B, the residual and the cost; the fit stays empty when a solve fails.
template <bool fused>
[[gnu::always_inline]] inline void amplitudeFitIn(const Window& w, const std::array<double, 4>& theta, Scratch& s,
                                                  Scratch::ColumnSet& columns, WindowFit& fit) noexcept
{
    // The cosine columns are even about the window's centre and the sine columns odd, so they are orthogonal and
    // the least-squares problem falls apart into the even half of the window on the cosines and the odd half on
    // the sines. The solves leave the even and odd residuals, from which the model follows on both sides.
    auto& evenResidual = s.residual[0];
    auto& oddResidual = s.residual[1];
    buildColumnSet(theta, columns);
    HalfSolve<fused> even { columns.cosines, s.basis, w.even, evenResidual };
    HalfSolve<fused> odd { columns.sines, s.oddBasis, w.odd, oddResidual };
    if (! solveHalves(even, odd, fit.a, fit.b))
        return;

    Lanes residual {};
    Lanes cost {};
    const Lanes zero {};
#pragma GCC unroll 2
    for (std::size_t m = 0; m < half; m += 4)
    {
        const Lanes e = loadLanes(evenResidual.data() + m);
        const Lanes o = loadLanes(oddResidual.data() + m);
        // x - model on the right (sample 256 + m) and on the left (255 - m).
        const Lanes differences[2] { e + o, e - o };
        for (std::size_t side = 0; side < 2; ++side)
        {
            const Lanes d = differences[side];
            residual += d * d;
            // How far the model lies outside the interval of values that round to the sample.
            const Lanes model = loadLanes(w.sides[side].data() + m) - d;
            const Lanes below = loadLanes(w.lowMidpoint[side].data() + m) - model;
            const Lanes above = model - loadLanes(w.highMidpoint[side].data() + m);
            Lanes g = below > above ? below : above;
            g = g > zero ? g : zero;
            cost += g * g;
        }
    }
    fit.residual = total(residual);
    fit.cost = total(cost);
}

#if VORLEN_CPU_V3_COPIES
// The x86-64-v3 copies, flattened so that the fused sums and differences are inlined into them, the only functions
// that may run them.
[[gnu::flatten]] VORLEN_CPU_V3 void fusedAmplitudeFitAt(const Window& w, const std::array<double, 4>& theta, Scratch& s,
                                                        Scratch::ColumnSet& columns, WindowFit& fit) noexcept
{
    amplitudeFitIn<true>(w, theta, s, columns, fit);
}
#endif

void amplitudeFitAt(const Window& w, const std::array<double, 4>& theta, Scratch& s, Scratch::ColumnSet& columns,
                    WindowFit& fit) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return fusedAmplitudeFitAt(w, theta, s, columns, fit);
#endif
    amplitudeFitIn<false>(w, theta, s, columns, fit);
}

// Reflection j of the lag fit's Householder triangularisation, given the squared norm of column j over rows
// j..rows-1; gives that of column j + 1 once reflected. Every sum runs as rangeDot runs it, four lanes from row j (or
// j + 1) and the rest one at a time, so that the reflector's norm and its products with the later columns share one
// pass, and the reflection of the later columns and the next column's norm share another.
template <std::size_t j>
[[gnu::always_inline]] inline double householderStep(Scratch::LagColumns& columns, std::size_t rows, double squared,
                                                     std::array<std::array<double, 5>, 5>& r) noexcept
{
    constexpr std::size_t n = 4 - j; // the later columns
    const double norm = std::sqrt(squared);
    const double alpha = columns[j][j] > 0.0 ? -norm : norm;
    // v = x - alpha e_j, stored over the column's own rows j..rows-1.
    columns[j][j] -= alpha;
    r[j][j] = alpha;
    if constexpr (n == 0)
        return 0.0;
    else
    {
        double* const v = columns[j].data();
        double* targets[n];
        for (std::size_t t = 0; t < n; ++t)
            targets[t] = columns[j + 1 + t].data();

        Lanes vvLanes {};
        Lanes dotLanes[n] {};
        std::size_t i = j;
        for (; i + 4 <= rows; i += 4)
        {
            const Lanes vi = loadLanes(v + i);
            vvLanes += vi * vi;
            for (std::size_t t = 0; t < n; ++t)
                dotLanes[t] += vi * loadLanes(targets[t] + i);
        }
        double vv = total(vvLanes);
        double dots[n];
        for (std::size_t t = 0; t < n; ++t)
            dots[t] = total(dotLanes[t]);
        for (; i < rows; ++i)
        {
            vv += v[i] * v[i];
            for (std::size_t t = 0; t < n; ++t)
                dots[t] += v[i] * targets[t][i];
        }

        double next = 0.0;
        if (vv > 0.0)
        {
            double factors[n];
            Lanes factorLanes[n];
            for (std::size_t t = 0; t < n; ++t)
            {
                factors[t] = 2.0 * dots[t] / vv;
                factorLanes[t] = filled<Lanes>(factors[t]);
                targets[t][j] -= factors[t] * v[j];
            }
            Lanes nextLanes {};
            i = j + 1;
            for (; i + 4 <= rows; i += 4)
            {
                const Lanes vi = loadLanes(v + i);
                for (std::size_t t = 0; t < n; ++t)
                {
                    const Lanes reflected = loadLanes(targets[t] + i) - factorLanes[t] * vi;
                    storeLanes(targets[t] + i, reflected);
                    if (t == 0)
                        nextLanes += reflected * reflected;
                }
            }
            next = total(nextLanes);
            for (; i < rows; ++i)
                for (std::size_t t = 0; t < n; ++t)
                {
                    targets[t][i] -= factors[t] * v[i];
                    if (t == 0)
                        next += targets[0][i] * targets[0][i];
                }
        }
        else
            next = rangeDot(targets[0], targets[0], j + 1, rows);
        for (std::size_t t = 0; t < n; ++t)
            r[j + 1 + t][j] = targets[t][j];
        return next;
    }
}

// The palindromic order-8 prediction of four sinusoids at lag d over `rows` rows, built into the lag fit's columns,
// and then their Householder triangularisation: r[column][row]. The first column's norm is summed as it is built.
VORLEN_CPU_CLONES void triangularise(const Window& w, std::size_t d, std::size_t rows, Scratch& s,
                                     std::array<std::array<double, 5>, 5>& r) noexcept
{
    auto& columns = s.lagColumns;
    const double* const x = w.x.data();
    const auto build = [&](auto lanes, std::size_t n)
    {
        using T = decltype(lanes);
        const T first = load<T>(x + n + d) + load<T>(x + n + 7 * d);
        store(columns[0].data() + n, first);
        store(columns[1].data() + n, load<T>(x + n + 2 * d) + load<T>(x + n + 6 * d));
        store(columns[2].data() + n, load<T>(x + n + 3 * d) + load<T>(x + n + 5 * d));
        store(columns[3].data() + n, load<T>(x + n + 4 * d));
        store(columns[4].data() + n, -(load<T>(x + n) + load<T>(x + n + 8 * d)));
        return first * first;
    };
    Lanes squares {};
    std::size_t n = 0;
    for (; n + 4 <= rows; n += 4)
        squares += build(Lanes {}, n);
    double squared = total(squares);
    for (; n < rows; ++n)
        squared += build(0.0, n);
    squared = householderStep<0>(columns, rows, squared, r);
    squared = householderStep<1>(columns, rows, squared, r);
    squared = householderStep<2>(columns, rows, squared, r);
    squared = householderStep<3>(columns, rows, squared, r);
    (void) householderStep<4>(columns, rows, squared, r);
}

// One-sided Jacobi sweeps on the lag fit's triangular factor r (r[column][row]) until no pair of columns is left
// far from orthogonal: v (v[column][row]) gathers the rotations, so that its columns become the right singular
// vectors. Each rotation turns the first four rows of a pair of columns side by side in lanes and the fifth alone.
VORLEN_CPU_CLONES void rotateToSingularVectors(std::array<std::array<double, 5>, 5>& r,
                                               std::array<std::array<double, 5>, 5>& v) noexcept
{
    for (std::size_t j = 0; j < 5; ++j)
        v[j][j] = 1.0;
    constexpr double skip = 1.7763568394002505e-15; // 2^-49
    const auto rotate = [](std::array<double, 5>& x, std::array<double, 5>& y, double c, double s)
    {
        const Lanes xs = loadLanes(x.data());
        const Lanes ys = loadLanes(y.data());
        const Lanes cs = filled<Lanes>(c);
        const Lanes ss = filled<Lanes>(s);
        storeLanes(x.data(), cs * xs - ss * ys);
        storeLanes(y.data(), ss * xs + cs * ys);
        const double x4 = x[4];
        const double y4 = y[4];
        x[4] = c * x4 - s * y4;
        y[4] = s * x4 + c * y4;
    };
    for (int sweep = 0; sweep < 24; ++sweep)
    {
        bool rotated = false;
        for (std::size_t p = 0; p < 4; ++p)
            for (std::size_t q = p + 1; q < 5; ++q)
            {
                // |r_p|^2, |r_q|^2 and r_p . r_q summed row by row in order, side by side in lanes.
                const Lanes rp = loadLanes(r[p].data());
                const Lanes rq = loadLanes(r[q].data());
                const Lanes products[4] { rp * rp, rq * rq, rp * rq, Lanes {} };
                Lanes byRow[4];
                transpose(products, byRow);
                Lanes sums {};
                for (std::size_t i = 0; i < 4; ++i)
                    sums += byRow[i];
                const double alpha = sums[0] + r[p][4] * r[p][4];
                const double beta = sums[1] + r[q][4] * r[q][4];
                const double gamma = sums[2] + r[p][4] * r[q][4];
                if (! (std::abs(gamma) > skip * std::sqrt(alpha) * std::sqrt(beta)))
                    continue;
                rotated = true;
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::abs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = c * t;
                rotate(r[p], r[q], c, s);
                rotate(v[p], v[q], c, s);
            }
        if (! rotated)
            break;
    }
}

// The Gauss-Newton normal equations at a fit: the Jacobian of the model by the four angles, t (B cos - A sin) with
// t = (n - 255.5) / 512, and the residual, both split into their even and odd halves (t cos is odd and t sin even
// about the centre). Over the whole window each sum is twice the sum of its even and odd halves.
// The columns come from `columns`, built first unless they are already those of the fit's angles.
template <bool fused>
[[gnu::always_inline]] inline void
normalEquationsIn(const Window& w, const WindowFit& fit, Scratch& s, Scratch::ColumnSet& columns,
                  std::array<std::array<double, 4>, 4>& normal, std::array<double, 4>& gradient) noexcept
{
    if (! columns.built || columns.theta != fit.theta)
        buildColumnSet(fit.theta, columns);
    Lanes a[4];
    Lanes b[4];
    for (std::size_t i = 0; i < 4; ++i)
    {
        a[i] = filled<Lanes>(fit.a[i]);
        b[i] = filled<Lanes>(fit.b[i]);
    }
    // The rows' times m + 0.5 .. m + 3.5 step exactly by 4.
    Lanes rows { 0.5, 1.5, 2.5, 3.5 };
    for (std::size_t m = 0; m < half; m += 4, rows += 4.0)
    {
        const Lanes t = rows / windowLength;
        Lanes evenPart {};
        Lanes oddPart {};
        for (std::size_t i = 0; i < 4; ++i)
        {
            const Lanes c = loadLanes(columns.cosines[i].data() + m);
            const Lanes sn = loadLanes(columns.sines[i].data() + m);
            evenPart += a[i] * c;
            oddPart += b[i] * sn;
            storeLanes(s.jacobian[i].data() + m, -(t * a[i]) * sn);
            storeLanes(s.jacobian[4 + i].data() + m, (t * b[i]) * c);
        }
        storeLanes(s.residual[0].data() + m, loadLanes(w.even.data() + m) - evenPart);
        storeLanes(s.residual[1].data() + m, loadLanes(w.odd.data() + m) - oddPart);
    }
    // The 28 products, as halfDot gives them, in passes of four: for each angle i, its even and odd Jacobian
    // columns with those of the angles j >= i and with the even and odd residuals.
    constexpr std::size_t products = 28;
    constexpr std::size_t group = 4;
    const double* left[products];
    const double* right[products];
    std::size_t count = 0;
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t side = 0; side < 2; ++side)
        {
            for (std::size_t j = i; j < 4; ++j)
            {
                left[count] = s.jacobian[4 * side + i].data();
                right[count++] = s.jacobian[4 * side + j].data();
            }
            left[count] = s.jacobian[4 * side + i].data();
            right[count++] = s.residual[side].data();
        }
    std::array<double, products> dots {};
    for (std::size_t first = 0; first < products; first += group)
    {
        CompensatedLanes<fused> sums[group];
        for (std::size_t m = 0; m < half; m += 16)
            for (std::size_t t = 0; t < group; ++t)
            {
                const double* x = left[first + t] + m;
                const double* y = right[first + t] + m;
                sums[t].addPair(0, loadLanes(x) * loadLanes(y), loadLanes(x + 8) * loadLanes(y + 8));
                sums[t].addPair(1, loadLanes(x + 4) * loadLanes(y + 4), loadLanes(x + 12) * loadLanes(y + 12));
            }
        std::array<double, group> groupDots {};
        totals<fused, group>(sums, groupDots);
        for (std::size_t t = 0; t < group; ++t)
            dots[first + t] = groupDots[t];
    }
    count = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        const std::size_t even = count;
        const std::size_t odd = count + 5 - i;
        for (std::size_t j = i; j < 4; ++j)
            normal[i][j] = normal[j][i] = 2.0 * (dots[even + j - i] + dots[odd + j - i]);
        gradient[i] = 2.0 * (dots[even + 4 - i] + dots[odd + 4 - i]);
        count += 2 * (5 - i);
    }
}

#if VORLEN_CPU_V3_COPIES
[[gnu::flatten]] VORLEN_CPU_V3 void fusedNormalEquationsAt(const Window& w, const WindowFit& fit, Scratch& s,
                                                           Scratch::ColumnSet& columns,
                                                           std::array<std::array<double, 4>, 4>& normal,
                                                           std::array<double, 4>& gradient) noexcept
{
    normalEquationsIn<true>(w, fit, s, columns, normal, gradient);
}
#endif

void normalEquationsAt(const Window& w, const WindowFit& fit, Scratch& s, Scratch::ColumnSet& columns,
                       std::array<std::array<double, 4>, 4>& normal, std::array<double, 4>& gradient) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return fusedNormalEquationsAt(w, fit, s, columns, normal, gradient);
#endif
    normalEquationsIn<false>(w, fit, s, columns, normal, gradient);
}

// Four floats side by side, and their bit patterns.
typedef float Floats __attribute__((vector_size(16)));
typedef std::uint32_t FloatBits __attribute__((vector_size(16)));

// The float next to each finite lane of v, above (up) or below it: what std::nextafter towards plus or minus
// infinity gives, stepped on the bit pattern. Zero of either sign steps to the smallest subnormal of the direction's
// sign.
[[gnu::always_inline]] inline Floats floatNeighbours(Floats v, bool up) noexcept
{
    const auto bits = std::bit_cast<FloatBits>(v);
    const Floats zero {};
    const auto positive = v > zero;
    // Away from zero is one step up the magnitude's bits.
    const auto away = up ? positive : positive == 0;
    const FloatBits stepped = away ? bits + 1u : bits - 1u;
    const std::uint32_t smallest = up ? 0x00000001u : 0x80000001u;
    return std::bit_cast<Floats>(v == zero ? FloatBits { smallest, smallest, smallest, smallest } : stepped);
}
} // namespace

void WindowLineFit::Window::load(const float* samples) noexcept
{
    double e = 0.0;
    for (std::uint32_t n = 0; n < windowSize; ++n)
    {
        x[n] = samples[n];
        e += x[n] * x[n];
    }
    // Four rows at a time: the right side reads samples 256 + m on, the left side 255 - m back, in lanes.
    for (std::uint32_t m = 0; m < half; m += laneCount)
    {
        Floats right;
        Floats left;
        std::memcpy(&right, samples + half + m, sizeof right);
        std::memcpy(&left, samples + half - laneCount - m, sizeof left);
        left = __builtin_shufflevector(left, left, 3, 2, 1, 0);
        const Floats rows[2] { right, left };
        Lanes values[2];
        for (std::size_t side = 0; side < 2; ++side)
        {
            values[side] = __builtin_convertvector(rows[side], Lanes);
            storeLanes(sides[side].data() + m, values[side]);
            // Adjacent floats sum exactly in double, so the midpoints are exact.
            const Lanes below = __builtin_convertvector(floatNeighbours(rows[side], false), Lanes);
            const Lanes above = __builtin_convertvector(floatNeighbours(rows[side], true), Lanes);
            storeLanes(lowMidpoint[side].data() + m, 0.5 * (values[side] + below));
            storeLanes(highMidpoint[side].data() + m, 0.5 * (values[side] + above));
        }
        storeLanes(even.data() + m, 0.5 * (values[0] + values[1]));
        storeLanes(odd.data() + m, 0.5 * (values[0] - values[1]));
    }
    energy = e;
}

PureTone WindowLineFit::detectPureTone(const float* window, double* cost) noexcept
{
    // What each pass over the window costs, in the solver's units.
    const auto charge = [cost](double units)
    {
        if (cost != nullptr)
            *cost += units;
    };
    charge(6.5);
    std::array<double, windowSize> x {};
    for (std::uint32_t n = 0; n < windowSize; ++n)
        x[n] = window[n];

    double e = 0.0;
    double neighbours = 0.0;
    for (std::uint32_t n = 1; n < windowSize - 1; ++n)
    {
        e += x[n] * x[n];
        neighbours += x[n] * (x[n - 1] + x[n + 1]);
    }
    if (! std::isfinite(e) || e < smallestEnergy)
        return {};
    const double c = neighbours / (2.0 * e);
    if (! std::isfinite(c) || std::abs(c) >= 1.0)
        return {};
    charge(3.5);
    double prediction = 0.0;
    for (std::uint32_t n = 1; n < windowSize - 1; ++n)
    {
        const double d = x[n - 1] + x[n + 1] - 2.0 * c * x[n];
        prediction += d * d;
    }
    if (! (prediction <= 1.0e-10 * e))
        return {};

    charge(24.0);
    const double s = std::sqrt(1.0 - c * c);
    const double omega = std::atan2(s, c);
    // x[n] = A cos(omega n) + B sin(omega n), the cosines and sines generated by turning by (c, s).
    double scc = 0.0;
    double sss = 0.0;
    double scs = 0.0;
    double sxc = 0.0;
    double sxs = 0.0;
    double energyAll = 0.0;
    Complex z { 1.0, 0.0 };
    const Complex turn { c, s };
    std::array<Complex, windowSize> phasors {};
    for (std::uint32_t n = 0; n < windowSize; ++n)
    {
        phasors[n] = z;
        scc += z.real() * z.real();
        sss += z.imag() * z.imag();
        scs += z.real() * z.imag();
        sxc += x[n] * z.real();
        sxs += x[n] * z.imag();
        energyAll += x[n] * x[n];
        z = multiply(z, turn);
    }
    const double det = scc * sss - scs * scs;
    if (! std::isfinite(det) || ! (det > 1.0e-12 * scc * sss))
        return {};
    const double a = (sxc * sss - sxs * scs) / det;
    const double b = (sxs * scc - sxc * scs) / det;
    if (! std::isfinite(a) || ! std::isfinite(b) || std::hypot(a, b) > largestTotalAmplitude)
        return {};
    double residual = 0.0;
    for (std::uint32_t n = 0; n < windowSize; ++n)
    {
        const double d = x[n] - a * phasors[n].real() - b * phasors[n].imag();
        residual += d * d;
    }
    if (! std::isfinite(residual) || ! (residual <= 1.0e-10 * energyAll))
        return {};
    return { a / 2.0, -b / 2.0, omega, true };
}

WindowFit WindowLineFit::amplitudeFit(const Window& w, const std::array<double, 4>& theta) noexcept
{
    WindowFit fit;
    fit.theta = theta;
    if (! thetasUsable(theta))
        return fit;
    amplitudeFitAt(w, theta, scratch, scratch.columnSets[freeSet], fit);
    double total = 0.0;
    for (std::size_t i = 0; i < 4; ++i)
        total += std::hypot(fit.a[i], fit.b[i]);
    fit.totalAmplitude = total;
    fit.valid = std::isfinite(fit.residual) && std::isfinite(total) && total <= largestTotalAmplitude;
    if (! std::isfinite(fit.cost))
        fit.cost = WindowFit::infinite;
    return fit;
}

WindowFit WindowLineFit::lagFit(const Window& w, std::uint32_t lag) noexcept
{
    WindowFit empty;
    lastPredictionResidual = 0.0;
    if (lag == 0 || 8 * lag > windowSize - 8)
        return empty;
    const std::size_t rows = windowSize - 8 * lag;
    // Total least squares: the right singular vector of the smallest singular value. The columns are first reduced
    // to their 5 x 5 triangular factor by Householder reflections, which keeps the singular values and right
    // singular vectors, so that the one-sided Jacobi sweeps rotate five short columns instead of long ones.
    std::array<std::array<double, 5>, 5> r {}; // r[column][row]
    triangularise(w, lag, rows, scratch, r);
    // The last column's part that the four coefficient columns cannot explain: the least-squares residual of the
    // prediction.
    lastPredictionResidual = std::abs(r[4][4]);

    std::array<std::array<double, 5>, 5> v {}; // v[column][row]
    rotateToSingularVectors(r, v);
    std::size_t least = 0;
    double leastNorm = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < 5; ++j)
    {
        double norm = 0.0;
        for (std::size_t i = 0; i < 5; ++i)
            norm += r[j][i] * r[j][i];
        if (norm < leastNorm)
        {
            leastNorm = norm;
            least = j;
        }
    }
    const auto& vector = v[least];
    if (! (std::abs(vector[4]) >= 1.0e-12))
        return empty;
    std::array<double, 4> alpha {};
    for (std::size_t m = 0; m < 4; ++m)
        alpha[m] = -vector[m] / vector[4];

    // With x = z + 1/z the prediction polynomial becomes this quartic, whose four roots in (-2, 2) are 2 cos of
    // the sinusoids' angles per lag.
    const std::array<double, 5> quartic { alpha[3] - 2.0 * alpha[1] + 2.0, alpha[2] - 3.0 * alpha[0], alpha[1] - 4.0,
                                          alpha[0], 1.0 };
    std::array<double, 4> roots {};
    if (! binSeries::findRealRoots(quartic, 48, false, roots))
        return empty;
    std::array<double, 4> theta {};
    for (std::size_t i = 0; i < 4; ++i)
        theta[i] = std::acos(std::clamp(roots[i] / 2.0, -1.0, 1.0)) * windowLength / static_cast<double>(lag);
    return amplitudeFit(w, theta);
}

WindowFit WindowLineFit::gaussNewtonStep(const Window& w, const WindowFit& kept, std::uint32_t& held) noexcept
{
    NewtonProgress progress;
    while (! gaussNewtonPart(w, kept, held, progress))
        continue;
    return progress.best;
}

bool WindowLineFit::gaussNewtonPart(const Window& w, const WindowFit& kept, std::uint32_t& held,
                                    NewtonProgress& progress) noexcept
{
    constexpr std::uint32_t candidates = 6;
    // The refit of the kept angles is the kept fit itself: every kept fit is the amplitude fit of its own angles,
    // and that fit depends on nothing else.
    const WindowFit& refit = kept;
    if (progress.part == 0)
    {
        progress.best = refit;
        if (! kept.valid)
            return true;
        std::array<std::array<double, 4>, 4> normal {};
        std::array<double, 4> gradient {};
        // The kept fit's columns are those last built when no other fit came after it.
        const auto& last = scratch.columnSets[freeSet];
        if (last.built && last.theta == refit.theta)
            hold(held);
        normalEquationsAt(w, refit, scratch, scratch.columnSets[held], normal, gradient);
        if (! solveNormalEquations(normal, gradient, progress.step))
            return true;

        double largest = 0.0;
        for (const double s : progress.step)
            largest = std::max(largest, std::abs(s));
        progress.fraction = largest > 0.1 ? 0.1 / largest : 1.0;
        progress.part = 1;
        return false;
    }

    // Candidate j = part - 1 at theta + scale 2^-j step.
    std::array<double, 4> theta {};
    for (std::size_t i = 0; i < 4; ++i)
        theta[i] = refit.theta[i] + progress.fraction * progress.step[i];
    const WindowFit candidate = amplitudeFit(w, theta);
    if (candidate.valid && candidate.cost < progress.best.cost)
    {
        progress.best = candidate;
        hold(held);
    }
    progress.fraction *= 0.5;
    return progress.part++ == candidates;
}

bool WindowLineFit::preTestRejects(const Window& w) noexcept
{
    const double e = w.energy;
    if (! std::isfinite(e) || e < smallestEnergy)
        return false;
    constexpr std::size_t rows = 20;
    std::array<std::array<double, rows>, 4> a {};
    std::array<double, rows> b {};
    for (std::size_t i = 0; i < rows; ++i)
    {
        const std::size_t u = i * 239 / 19;
        a[0][i] = w.x[u + 34] + w.x[u + 238];
        a[1][i] = w.x[u + 68] + w.x[u + 204];
        a[2][i] = w.x[u + 102] + w.x[u + 170];
        a[3][i] = w.x[u + 136];
        b[i] = -(w.x[u] + w.x[u + 272]);
    }
    const auto dotRows = [](const std::array<double, rows>& x, const std::array<double, rows>& y)
    {
        double s = 0.0;
        for (std::size_t i = 0; i < rows; ++i)
            s += x[i] * y[i];
        return s;
    };
    // Gram-Schmidt with one re-orthogonalisation pass; a column with nothing left is dropped.
    std::array<std::array<double, rows>, 4> q = a;
    for (std::size_t j = 0; j < 4; ++j)
    {
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t k = 0; k < j; ++k)
            {
                const double d = dotRows(q[k], q[j]);
                for (std::size_t i = 0; i < rows; ++i)
                    q[j][i] -= d * q[k][i];
            }
        const double norm = std::sqrt(dotRows(q[j], q[j]));
        if (! (norm > 1.0e-20))
            q[j].fill(0.0);
        else
            for (auto& value : q[j])
                value /= norm;
    }
    std::array<double, rows> residual = b;
    for (std::size_t j = 0; j < 4; ++j)
    {
        const double d = dotRows(q[j], residual);
        for (std::size_t i = 0; i < rows; ++i)
            residual[i] -= d * q[j][i];
    }
    const double norm = std::sqrt(dotRows(residual, residual));
    if (! std::isfinite(norm) || ! (norm > 1.0e-20))
        return false;
    for (auto& value : residual)
        value /= norm;
    constexpr std::array<double, 4> weights { 8.0, 28.0, 56.0, 70.0 };
    double allowance = 256.000001 * std::sqrt(1.0e-10 * e) + (std::sqrt(e) + 1.0) * 1.0e-10;
    for (std::size_t m = 0; m < 4; ++m)
        allowance += weights[m] * std::abs(dotRows(residual, a[m]));
    return std::abs(dotRows(residual, b)) > allowance;
}

bool WindowLineFit::converged(const WindowFit& fit, double energy) noexcept
{
    if (! fit.valid || ! (fit.residual <= 1.0e-12 * energy))
        return false;
    for (std::size_t i = 0; i < 4; ++i)
    {
        if (! (fit.theta[i] >= twoPi))
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (! (std::abs(fit.theta[i] - fit.theta[j]) >= twoPi))
                return false;
    }
    return true;
}

std::int32_t WindowLineFit::decimatedFit(const Window& w, std::uint32_t stride, WindowLines& lines,
                                         double* cost) noexcept
{
    const auto charge = [cost](double units)
    {
        if (cost != nullptr)
            *cost += units;
    };
    const double e = w.energy;
    if (! (e >= smallestEnergy) || stride == 0 || 15 * stride > windowSize - 1)
        return 0;
    std::array<Complex, 16> series {};
    for (std::uint32_t m = 0; m < 16; ++m)
        series[m] = { w.x[windowSize - 1 - stride * m], 0.0 };

    for (std::uint32_t p = 2; p <= 4; ++p)
    {
        BinModel model;
        charge(predictionCost);
        if (! binSeries::fitSymmetricPrediction(series, p, model).found)
            continue;
        WindowLines candidate;
        candidate.count = static_cast<std::int32_t>(p);
        double amplitude = 0.0;
        for (std::uint32_t i = 0; i < p; ++i)
        {
            // Pair i: amplitude a+ turning by exp(i phi), a- by exp(-i phi); a sample m strides back from the newest
            // is a+ exp(-i phi m) + a- exp(i phi m), so the line is referenced to sample 511 and brought back to 0.
            const Complex up = model.amplitudes[2 * i];
            const Complex down = model.amplitudes[2 * i + 1];
            const Complex rotation = model.rotations[2 * i];
            const double omega = std::atan2(rotation.imag(), rotation.real()) / static_cast<double>(stride);
            candidate.omega[i] = omega;
            candidate.c[i] = multiply(0.5 * (up + std::conj(down)), phasor::unit(-(windowLength - 1.0) * omega));
            amplitude += 2.0 * std::abs(candidate.c[i]);
        }
        if (! std::isfinite(amplitude) || amplitude > largestTotalAmplitude)
            continue;
        std::array<Complex, 4> z {};
        std::array<Complex, 4> turn {};
        for (std::uint32_t i = 0; i < p; ++i)
        {
            z[i] = candidate.c[i];
            turn[i] = phasor::unit(candidate.omega[i]);
        }
        // Turning every line over the window costs some twelve instructions a line and sample.
        charge(6.0 * p);
        double residual = 0.0;
        for (std::uint32_t n = 0; n < windowSize; ++n)
        {
            double value = 0.0;
            for (std::uint32_t i = 0; i < p; ++i)
            {
                value += 2.0 * z[i].real();
                z[i] = multiply(z[i], turn[i]);
            }
            const double d = w.x[n] - value;
            residual += d * d;
        }
        if (residual <= 1.0e-10 * e)
        {
            lines = candidate;
            return candidate.count;
        }
    }
    return 0;
}

void WindowLineFit::start(std::uint32_t ch, const float* window, double energy, bool startFinished) noexcept
{
    Stage& s = stages[ch];
    s = Stage {};
    s.finished = startFinished;
    if (startFinished)
        return;
    // The channel's first step loads the window, so that the pass's start does not carry it.
    s.unloaded = window;
    windows[ch].energy = energy;
}

WindowLineFit::StepResult WindowLineFit::step(std::uint32_t ch, WindowLines& lines) noexcept
{
    Stage& s = stages[ch];
    if (s.finished || s.unloaded == nullptr)
        return advance(ch, lines);
    Window& w = windows[ch];
    const double energy = w.energy;
    w.load(s.unloaded);
    w.energy = energy;
    s.unloaded = nullptr;
    StepResult result = advance(ch, lines);
    result.cost += loadCost;
    return result;
}

WindowLineFit::StepResult WindowLineFit::advance(std::uint32_t ch, WindowLines& lines) noexcept
{
    Stage& s = stages[ch];
    const Window& w = windows[ch];
    if (s.finished)
        return {};

    if (! s.initialised)
    {
        const std::uint32_t attempt = s.attempts++;
        WindowLines found;
        StepResult direct;
        const std::int32_t count = decimatedFit(w, lagTable[attempt], found, &direct.cost);
        if (count == 2 || count == 3)
        {
            lines = found;
            s.finished = true;
            direct.finishedNow = true;
            return direct;
        }
        if (count == 0 && s.attempts < directAttempts)
            return direct;

        // The iterative phase starts from nothing, or from the four lines the direct attempt found.
        s.kept = WindowFit {};
        s.energy = w.energy;
        s.stage = 0;
        if (count == 4)
        {
            std::array<double, 4> theta {};
            for (std::size_t i = 0; i < 4; ++i)
                theta[i] = windowLength * found.omega[i];
            s.kept = amplitudeFit(w, theta);
            hold(keptSet[ch]);
            direct.cost += amplitudeFitCost;
        }
        s.active = std::isfinite(s.energy) && s.energy >= smallestEnergy && ! preTestRejects(w);
        if (s.active && converged(s.kept, s.energy))
            s.stage = finishedStage;
        s.initialised = true;
        return direct;
    }

    StepResult result;
    if (s.active && s.stage < finishedStage)
    {
        result.iterative = true;
        if (s.stage < lagTable.size())
        {
            const WindowFit fit = lagFit(w, lagTable[s.stage]);
            result.cost = lagCost;
            s.linesOutOfReach = s.linesOutOfReach || linesOutOfReach(lastPredictionResidual, s.energy);
            if (fit.valid && fit.cost < s.kept.cost)
            {
                s.kept = fit;
                hold(keptSet[ch]);
            }
            if (converged(s.kept, s.energy))
                s.stage = finishedStage;
            else if (s.stage == lagTable.size() - 1 && (! s.kept.valid || s.kept.residual > 1.0e-6 * s.energy))
            {
                s.active = false;
                s.stage = static_cast<std::uint32_t>(lagTable.size());
            }
            else
                ++s.stage;
        }
        else
        {
            if (s.kept.valid && ! s.settled && ! s.linesOutOfReach)
            {
                const bool normalEquations = s.newton.part == 0;
                if (! gaussNewtonPart(w, s.kept, keptSet[ch], s.newton))
                {
                    result.iterative = false;
                    result.partial = true;
                    result.cost = normalEquations ? newtonCost : amplitudeFitCost;
                    return result;
                }
                result.cost = normalEquations ? newtonCost : amplitudeFitCost;
                const WindowFit& next = s.newton.best;
                s.settled = next.theta == s.kept.theta;
                s.kept = next;
                s.newton = {};
            }
            ++s.stage;
        }
        if (s.active && s.stage < finishedStage)
            return result;
    }
    finish(s, lines);
    result.finishedNow = true;
    return result;
}

void WindowLineFit::finish(Stage& s, WindowLines& lines) noexcept
{
    if (s.active && s.kept.valid && s.kept.residual <= 1.0e-10 * s.energy)
    {
        for (std::size_t i = 0; i < 4; ++i)
        {
            const double omega = s.kept.theta[i] / windowLength;
            lines.omega[i] = omega;
            lines.c[i] = multiply({ s.kept.a[i] / 2.0, -s.kept.b[i] / 2.0 }, phasor::unit(-windowCentre * omega));
        }
        lines.count = 4;
    }
    s.finished = true;
    s.initialised = false;
}
} // namespace vorlen::v5
