#include "V5/Dsp/Fft.h"

#include "V5/Dsp/CpuClones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

// Lanes pass only between always-inlined helpers of this file, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
// Four values of one precision side by side (GNU vector extensions): two SSE registers or one AVX register of
// doubles, one SSE register of floats.
template <typename Real>
struct Lanes;
template <>
struct Lanes<double>
{
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct Lanes<float>
{
    typedef float type __attribute__((vector_size(16)));
};
template <typename Real>
using V = typename Lanes<Real>::type;

constexpr std::size_t width = 4;

template <typename Real>
[[gnu::always_inline]] inline V<Real> load(const Real* p) noexcept
{
    V<Real> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename Real>
[[gnu::always_inline]] inline void store(Real* p, V<Real> v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

template <typename Real>
[[gnu::always_inline]] inline V<Real> filled(Real x) noexcept
{
    return V<Real> { x, x, x, x };
}

// Writes four complex values, given as their real and imaginary parts, to out interleaved.
template <typename Real>
[[gnu::always_inline]] inline void storeInterleaved(Real* out, V<Real> re, V<Real> im) noexcept
{
    // Pairs within each half first, then the halves, which AVX does in one instruction each.
    const V<Real> even = __builtin_shufflevector(re, im, 0, 4, 2, 6);
    const V<Real> odd = __builtin_shufflevector(re, im, 1, 5, 3, 7);
    store(out, __builtin_shufflevector(even, odd, 0, 1, 4, 5));
    store(out + width, __builtin_shufflevector(even, odd, 2, 3, 6, 7));
}

// The output scaling: the inverse transform runs forward on the conjugated data, so its result is conjugated back
// and divided by N, which is exact for a power of two.
template <typename Real, bool Inverse>
struct Scaling
{
    V<Real> scale;
    V<Real> imaginaryScale;

    explicit Scaling(std::uint32_t points) noexcept
        : scale(filled<Real>(Inverse ? Real(1) / static_cast<Real>(points) : Real(1))),
          imaginaryScale(filled<Real>(Inverse ? Real(-1) / static_cast<Real>(points) : Real(1)))
    {
    }

    [[gnu::always_inline]] void apply(V<Real>& re, V<Real>& im) const noexcept
    {
        if constexpr (Inverse)
        {
            re = re * scale;
            im = im * imaginaryScale;
        }
    }
};

// The last pass's results, four values from position pos on at a time, written interleaved to `out`.
template <typename Real, bool Inverse>
struct Output
{
    Scaling<Real, Inverse> scaling;
    Real* out;

    [[gnu::always_inline]] void write(std::size_t pos, V<Real> re, V<Real> im) const noexcept
    {
        scaling.apply(re, im);
        storeInterleaved(out + 2 * pos, re, im);
    }
};

// inversePairOverlapAdd's results: value n of the inverse times weights[n], in single precision, added to frame
// (start + n) mod the ring's size of a ring of two interleaved floats.
template <typename Real>
struct OverlapAddOutput
{
    typedef float Floats __attribute__((vector_size(4 * sizeof(float))));
    typedef float Frames __attribute__((vector_size(8 * sizeof(float))));

    Scaling<Real, true> scaling;
    const Real* weights;
    float* ring;
    std::size_t start;
    std::size_t mask;

    [[gnu::always_inline]] void write(std::size_t pos, V<Real> re, V<Real> im) const noexcept
    {
        scaling.apply(re, im);
        const V<Real> w = load(weights + pos);
        const Floats first = __builtin_convertvector(re * w, Floats);
        const Floats second = __builtin_convertvector(im * w, Floats);
        const Frames frames =
            __builtin_shufflevector(__builtin_shufflevector(first, second, 0, 4, 1, 5),
                                    __builtin_shufflevector(first, second, 2, 6, 3, 7), 0, 1, 2, 3, 4, 5, 6, 7);
        float* target = ring + 2 * ((start + pos) & mask);
        Frames sum;
        std::memcpy(&sum, target, sizeof sum);
        sum += frames;
        std::memcpy(target, &sum, sizeof sum);
    }
};

// The first passes' four inputs from x[m + offset<K>(Q)] on.
template <int K>
[[gnu::always_inline]] inline std::size_t offset(std::size_t q) noexcept
{
    return K == 0 ? 0 : K == 1 ? 2 * q : K == 2 ? q : 3 * q;
}

// The transform's own input: the caller's interleaved values, conjugated for the inverse.
template <typename Real, bool Inverse>
struct InterleavedInput
{
    const Real* values;

    template <int K>
    [[gnu::always_inline]] void get(std::size_t m, std::size_t q, V<Real>& re, V<Real>& im) const noexcept
    {
        const Real* p = values + 2 * (m + offset<K>(q));
        const V<Real> low = load(p);
        const V<Real> high = load(p + width);
        re = __builtin_shufflevector(low, high, 0, 2, 4, 6);
        im = __builtin_shufflevector(low, high, 1, 3, 5, 7);
        if constexpr (Inverse)
            im = -im;
    }
};

// forwardPair's input: frame (oldest + n) mod the ring's size (a power of two of at least N), its first value times
// window[n] as the real part and its second value times window[n] as the imaginary part. `oldest` is a multiple of
// four, so four frames from n on never wrap.
template <typename Real>
struct WindowedPairInput
{
    typedef float Frames __attribute__((vector_size(2 * width * sizeof(float))));

    const float* ring;
    std::size_t oldest;
    std::size_t mask;
    const Real* window;

    template <int K>
    [[gnu::always_inline]] void get(std::size_t m, std::size_t q, V<Real>& re, V<Real>& im) const noexcept
    {
        const std::size_t n = m + offset<K>(q);
        const float* p = ring + 2 * ((oldest + n) & mask);
        // The four frames' first values, then their second values, converted in a plain loop, which GCC turns into
        // whole-register conversions.
        Frames frames;
        std::memcpy(&frames, p, sizeof frames);
        const Frames parted = __builtin_shufflevector(frames, frames, 0, 2, 4, 6, 1, 3, 5, 7);
        Real converted[2 * width];
        for (std::size_t i = 0; i < 2 * width; ++i)
            converted[i] = static_cast<Real>(parted[i]);
        const V<Real> w = load(window + n);
        re = load(converted) * w;
        im = load(converted + width) * w;
    }
};

// inversePair's input, conjugated: the transform Z of the two signals whose one-sided spectra are `first` (F) and
// `second` (S), Z[n] = F[n] + i S[n] up to N / 2 and Z[n] = conj(F[N - n]) + i conj(S[N - n]) above. Both spectra
// are +0 from bin `nonzero` on, so four such bins are not read: their Z, conjugated, is +0 - 0i as read.
template <typename Real>
struct PairSpectraInput
{
    const Real* first;
    const Real* second;
    std::size_t points;
    std::size_t nonzero;

    [[gnu::always_inline]] static void zero(V<Real>& re, V<Real>& im) noexcept
    {
        re = filled<Real>(Real(0));
        im = filled<Real>(-Real(0));
    }

    // Real and imaginary parts of bins k .. k + 3 of a spectrum, or of bins k + 3 down to k with `reversed`.
    template <bool Reversed>
    [[gnu::always_inline]] static void parts(const Real* spectrum, std::size_t k, V<Real>& re, V<Real>& im) noexcept
    {
        const V<Real> low = load(spectrum + 2 * k);
        const V<Real> high = load(spectrum + 2 * k + width);
        if constexpr (Reversed)
        {
            re = __builtin_shufflevector(low, high, 6, 4, 2, 0);
            im = __builtin_shufflevector(low, high, 7, 5, 3, 1);
        }
        else
        {
            re = __builtin_shufflevector(low, high, 0, 2, 4, 6);
            im = __builtin_shufflevector(low, high, 1, 3, 5, 7);
        }
    }

    // Both spectra's bins k .. k + 3, or k + 3 down to k with `Reversed`.
    struct Bins
    {
        V<Real> fr, fi, sr, si;
    };
    template <bool Reversed>
    [[gnu::always_inline]] Bins bins(std::size_t k) const noexcept
    {
        Bins b;
        parts<Reversed>(first, k, b.fr, b.fi);
        parts<Reversed>(second, k, b.sr, b.si);
        return b;
    }

    // Z of bins in b, conjugated, from the front half (k <= N / 2) and from the back half (mirrored).
    [[gnu::always_inline]] static void front(const Bins& b, V<Real>& re, V<Real>& im) noexcept
    {
        re = b.fr - b.si;
        im = -(b.fi + b.sr);
    }
    [[gnu::always_inline]] static void back(const Bins& b, V<Real>& re, V<Real>& im) noexcept
    {
        re = b.fr + b.si;
        im = -(b.sr - b.fi);
    }

    template <int K>
    [[gnu::always_inline]] void get(std::size_t m, std::size_t q, V<Real>& re, V<Real>& im) const noexcept
    {
        if constexpr (K == 0 || K == 2)
        {
            // n + 3 <= N / 2.
            const std::size_t n = m + offset<K>(q);
            if (n >= nonzero)
                zero(re, im);
            else
                front(bins<false>(n), re, im);
        }
        else
        {
            // Z[n .. n + 3] for n > N / 2 from bins N - n - 3 .. N - n, lane 0 the highest; at n = N / 2 (m = 0 in
            // the second quarter) lane 0 takes bin N / 2 itself, as the front does.
            const std::size_t k = points - (m + offset<K>(q)) - 3;
            if (k >= nonzero)
            {
                zero(re, im);
                return;
            }
            const Bins b = bins<true>(k);
            back(b, re, im);
            if (K == 1 && m == 0)
            {
                V<Real> frontRe;
                V<Real> frontIm;
                front(b, frontRe, frontIm);
                re = __builtin_shufflevector(re, frontRe, 4, 1, 2, 3);
                im = __builtin_shufflevector(im, frontIm, 4, 1, 2, 3);
            }
        }
    }
};

// The first two radix-2 passes (spans 2 and 4), whose twiddles are all 1, fused with the bit-reversal permutation
// and the split into real and imaginary parts. With Q = N / 4, the four inputs of output group 4g .. 4g + 3 are
// x[m], x[m + 2Q], x[m + Q] and x[m + 3Q] for m = bitReverse(4g) / 4, and the group starts at bitReverse[m]: so
// four consecutive m are read at once and their four groups transposed into place.
// `input.get<K>(m, Q, re, im)` gives the real and imaginary parts of the four inputs from x[m + offset K] on, the
// offsets being 0, 2Q, Q and 3Q.
template <typename Real, typename Input>
[[gnu::always_inline]] inline void firstPasses(const Input& input, const std::uint32_t* __restrict bitReverse,
                                               Real* __restrict re, Real* __restrict im, std::size_t points) noexcept
{
    const std::size_t q = points / 4;
    for (std::size_t m = 0; m < q; m += width)
    {
        V<Real> xr[4];
        V<Real> xi[4];
        input.template get<0>(m, q, xr[0], xi[0]);
        input.template get<1>(m, q, xr[1], xi[1]);
        input.template get<2>(m, q, xr[2], xi[2]);
        input.template get<3>(m, q, xr[3], xi[3]);
        const V<Real> ar = xr[0] + xr[1], ai = xi[0] + xi[1], br = xr[0] - xr[1], bi = xi[0] - xi[1];
        const V<Real> cr = xr[2] + xr[3], ci = xi[2] + xi[3], dr = xr[2] - xr[3], di = xi[2] - xi[3];
        const V<Real> yr[4] { ar + cr, br + di, ar - cr, br - di };
        const V<Real> yi[4] { ai + ci, bi - dr, ai - ci, bi + dr };

        // Lane l of yr[k] is value k of group m + l: transpose so that each group's four values are stored at once.
        // Pairs within each half first, then the halves, which AVX does in one instruction each. The groups'
        // places are read once for both parts.
        const std::size_t places[4] { bitReverse[m], bitReverse[m + 1], bitReverse[m + 2], bitReverse[m + 3] };
        const auto transposeInto = [&](Real* target, const V<Real>* y)
        {
            const V<Real> even01 = __builtin_shufflevector(y[0], y[1], 0, 4, 2, 6);
            const V<Real> odd01 = __builtin_shufflevector(y[0], y[1], 1, 5, 3, 7);
            const V<Real> even23 = __builtin_shufflevector(y[2], y[3], 0, 4, 2, 6);
            const V<Real> odd23 = __builtin_shufflevector(y[2], y[3], 1, 5, 3, 7);
            store(target + places[0], __builtin_shufflevector(even01, even23, 0, 1, 4, 5));
            store(target + places[1], __builtin_shufflevector(odd01, odd23, 0, 1, 4, 5));
            store(target + places[2], __builtin_shufflevector(even01, even23, 2, 3, 6, 7));
            store(target + places[3], __builtin_shufflevector(odd01, odd23, 2, 3, 6, 7));
        };
        transposeInto(re, yr);
        transposeInto(im, yi);
    }
}

// Two radix-2 passes at once (spans 2h and 4h) on one block of 4h values, quarters x0 .. x3 of h values each. With
// W = exp(-2 pi i / 4h), t1 = W^2j x1, t2 = W^j x2 and t3 = W^3j x3, the block becomes
// x0 + t1 +- (t2 + t3) in quarters 0 and 2, and x0 - t1 -+ i (t2 - t3) in quarters 1 and 3.
template <typename Real>
struct Radix4
{
    V<Real> y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;

    [[gnu::always_inline]] Radix4(const Real* __restrict re, const Real* __restrict im, const Real* __restrict w,
                                  std::size_t h, std::size_t j) noexcept
    {
        const V<Real> x0r = load(re + j), x0i = load(im + j);
        const V<Real> x1r = load(re + h + j), x1i = load(im + h + j);
        const V<Real> x2r = load(re + 2 * h + j), x2i = load(im + 2 * h + j);
        const V<Real> x3r = load(re + 3 * h + j), x3i = load(im + 3 * h + j);
        const V<Real> w1r = load(w + j), w1i = load(w + h + j);
        const V<Real> w2r = load(w + 2 * h + j), w2i = load(w + 3 * h + j);
        const V<Real> w3r = load(w + 4 * h + j), w3i = load(w + 5 * h + j);
        const V<Real> t1r = x1r * w1r - x1i * w1i, t1i = x1r * w1i + x1i * w1r;
        const V<Real> t2r = x2r * w2r - x2i * w2i, t2i = x2r * w2i + x2i * w2r;
        const V<Real> t3r = x3r * w3r - x3i * w3i, t3i = x3r * w3i + x3i * w3r;
        const V<Real> ar = x0r + t1r, ai = x0i + t1i, br = x0r - t1r, bi = x0i - t1i;
        const V<Real> cr = t2r + t3r, ci = t2i + t3i, dr = t2r - t3r, di = t2i - t3i;
        y0r = ar + cr;
        y0i = ai + ci;
        y2r = ar - cr;
        y2i = ai - ci;
        y1r = br + di;
        y1i = bi - dr;
        y3r = br - di;
        y3i = bi + dr;
    }
};

template <typename Real>
[[gnu::always_inline]] inline void radix4InPlace(Real* __restrict re, Real* __restrict im, const Real* __restrict w,
                                                 std::size_t h) noexcept
{
    for (std::size_t j = 0; j < h; j += width)
    {
        const Radix4<Real> r(re, im, w, h, j);
        store(re + j, r.y0r);
        store(im + j, r.y0i);
        store(re + h + j, r.y1r);
        store(im + h + j, r.y1i);
        store(re + 2 * h + j, r.y2r);
        store(im + 2 * h + j, r.y2i);
        store(re + 3 * h + j, r.y3r);
        store(im + 3 * h + j, r.y3i);
    }
}

// The last pass when log2 N is even: one radix-4 block over all N values, handed to `output`.
template <typename Real, typename Sink>
[[gnu::always_inline]] inline void lastRadix4(const Real* __restrict re, const Real* __restrict im,
                                              const Real* __restrict w, std::size_t h, const Sink& output) noexcept
{
    for (std::size_t j = 0; j < h; j += width)
    {
        const Radix4<Real> r(re, im, w, h, j);
        output.write(j, r.y0r, r.y0i);
        output.write(h + j, r.y1r, r.y1i);
        output.write(2 * h + j, r.y2r, r.y2i);
        output.write(3 * h + j, r.y3r, r.y3i);
    }
}

// The last two passes when log2 N is odd, held in registers: the radix-4 pass of quarter h = N / 8 on both halves
// of the data (its twiddles at w) and the radix-2 pass of span N (its twiddles after them), handed to `output`.
// Value j + kh of the first half and of the second are the radix-2 pass's pair, so both halves' radix-4 blocks at j
// give that pass all it reads for its values j + kh, k < 4.
template <typename Real, typename Sink>
[[gnu::always_inline]] inline void lastRadix4Radix2(const Real* re, const Real* im, const Real* __restrict w,
                                                    std::size_t h, const Sink& output) noexcept
{
    const Real* __restrict w2 = w + 6 * h;
    const std::size_t half = 4 * h;
    for (std::size_t j = 0; j < h; j += width)
    {
        const Radix4<Real> a(re, im, w, h, j);
        const Radix4<Real> b(re + half, im + half, w, h, j);
        const auto butterfly = [&](std::size_t i, V<Real> ar, V<Real> ai, V<Real> br, V<Real> bi)
        {
            const V<Real> wr = load(w2 + i), wi = load(w2 + half + i);
            const V<Real> tr = br * wr - bi * wi, ti = br * wi + bi * wr;
            output.write(i, ar + tr, ai + ti);
            output.write(half + i, ar - tr, ai - ti);
        };
        butterfly(j, a.y0r, a.y0i, b.y0r, b.y0i);
        butterfly(h + j, a.y1r, a.y1i, b.y1r, b.y1i);
        butterfly(2 * h + j, a.y2r, a.y2i, b.y2r, b.y2i);
        butterfly(3 * h + j, a.y3r, a.y3i, b.y3r, b.y3i);
    }
}

// Results written back to the working buffers.
template <typename Real>
struct InPlaceOutput
{
    Real* re;
    Real* im;

    [[gnu::always_inline]] void write(std::size_t pos, V<Real> r, V<Real> i) const noexcept
    {
        store(re + pos, r);
        store(im + pos, i);
    }
};

[[gnu::always_inline]] inline bool hasOddLog(std::size_t points) noexcept
{
    return (std::countr_zero(points) & 1) != 0;
}

// The quarter size of the last radix-4 pass.
[[gnu::always_inline]] inline std::size_t lastQuarterOf(std::size_t points) noexcept
{
    return hasOddLog(points) ? points / 8 : points / 4;
}

// Every pass but the last radix-4 one (and the radix-2 pass after it when log2 N is odd), on the working buffers;
// gives that radix-4 pass's twiddles.
template <typename Real, typename Input>
[[gnu::always_inline]] inline const Real* allButLastPass(const typename Fft<Real>::Plan& plan,
                                                         const Input& input) noexcept
{
    const std::size_t n = plan.points;
    Real* re = plan.real;
    Real* im = plan.imaginary;
    firstPasses<Real>(input, plan.bitReverse, re, im, n);

    const std::size_t lastQuarter = lastQuarterOf(n);
    const Real* w = plan.twiddles;
    for (std::size_t h = width; h < lastQuarter; h *= 4)
    {
        // The first two of these passes (quarters of one and four registers) run with their span known, so that
        // the first has no inner loop and the second's is unrolled.
        if (h == width)
            for (std::size_t s = 0; s < n; s += 4 * width)
                radix4InPlace(re + s, im + s, w, width);
        else if (h == 4 * width)
            for (std::size_t s = 0; s < n; s += 16 * width)
                radix4InPlace(re + s, im + s, w, 4 * width);
        else
            for (std::size_t s = 0; s < n; s += 4 * h)
                radix4InPlace(re + s, im + s, w, h);
        w += 6 * h;
    }
    return w;
}

// The whole transform of `input`, handed to `output`.
template <typename Real, typename Input, typename Sink>
[[gnu::always_inline]] inline void run(const typename Fft<Real>::Plan& plan, const Input& input,
                                       const Sink& output) noexcept
{
    const std::size_t n = plan.points;
    const Real* w = allButLastPass<Real>(plan, input);
    if (hasOddLog(n))
        lastRadix4Radix2<Real>(plan.real, plan.imaginary, w, lastQuarterOf(n), output);
    else
        lastRadix4<Real>(plan.real, plan.imaginary, w, lastQuarterOf(n), output);
}

template <typename Real, bool Inverse>
[[gnu::always_inline]] inline void run(const typename Fft<Real>::Plan& plan, std::complex<Real>* data) noexcept
{
    // std::complex<Real> is an array of two Reals, real part first.
    Real* values = reinterpret_cast<Real*>(data);
    run<Real>(plan, InterleavedInput<Real, Inverse> { values },
              Output<Real, Inverse> { Scaling<Real, Inverse>(plan.points), values });
}

// The spectra of two real signals packed into one transform Z (the working buffers): first = (Z[k] + conj(Z[-k])) / 2
// and second = (Z[k] - conj(Z[-k])) / 2i, for bins 0 .. N / 2, four bins at a time.
template <typename Real>
[[gnu::always_inline]] inline void splitPair(const Real* __restrict re, const Real* __restrict im, std::size_t n,
                                             Real* __restrict first, Real* __restrict second) noexcept
{
    first[0] = re[0];
    first[1] = Real(0);
    second[0] = im[0];
    second[1] = Real(0);
    const V<Real> half = filled<Real>(Real(0.5));
    for (std::size_t k = 1; k <= n / 2; k += width)
    {
        const V<Real> zr = load(re + k), zi = load(im + k);
        // Bins -k .. -(k + 3): N - k - 3 .. N - k reversed.
        const V<Real> upperR = load(re + n - k - 3), upperI = load(im + n - k - 3);
        const V<Real> mr = __builtin_shufflevector(upperR, upperR, 3, 2, 1, 0);
        const V<Real> mi = __builtin_shufflevector(upperI, upperI, 3, 2, 1, 0);
        storeInterleaved(first + 2 * k, half * (zr + mr), half * (zi - mi));
        storeInterleaved(second + 2 * k, half * (zi + mi), -(half * (zr - mr)));
    }
}

template <typename Real>
[[gnu::always_inline]] inline void runForwardPair(const typename Fft<Real>::Plan& plan, const float* ring,
                                                  std::size_t oldest, std::size_t ringFrames, const Real* window,
                                                  std::complex<Real>* first, std::complex<Real>* second) noexcept
{
    const std::size_t n = plan.points;
    const Real* w = allButLastPass<Real>(plan, WindowedPairInput<Real> { ring, oldest, ringFrames - 1, window });
    if (hasOddLog(n))
        lastRadix4Radix2<Real>(plan.real, plan.imaginary, w, lastQuarterOf(n),
                               InPlaceOutput<Real> { plan.real, plan.imaginary });
    else
        radix4InPlace(plan.real, plan.imaginary, w, n / 4);
    splitPair(plan.real, plan.imaginary, n, reinterpret_cast<Real*>(first), reinterpret_cast<Real*>(second));
}

// What inversePair and inversePairOverlapAdd hand to the transform: the spectra, and either the output or the ring
// to add the weighted output to.
template <typename Real>
struct PairInverse
{
    const Real* first = nullptr;
    const Real* second = nullptr;
    std::size_t nonzero = 0;
    Real* out = nullptr;
    const Real* weights = nullptr;
    float* ring = nullptr;
    std::size_t ringFrames = 0;
    std::size_t start = 0;
};

template <typename Real>
[[gnu::always_inline]] inline void runInversePair(const typename Fft<Real>::Plan& plan,
                                                  const PairInverse<Real>& job) noexcept
{
    const PairSpectraInput<Real> input { job.first, job.second, plan.points, job.nonzero };
    const Scaling<Real, true> scaling(plan.points);
    if (job.ring != nullptr)
        run<Real>(plan, input,
                  OverlapAddOutput<Real> { scaling, job.weights, job.ring, job.start, job.ringFrames - 1 });
    else
        run<Real>(plan, input, Output<Real, true> { scaling, job.out });
}

VORLEN_CPU_CLONES void transformDouble(const Fft<double>::Plan& plan, std::complex<double>* data, bool inverse) noexcept
{
    if (inverse)
        run<double, true>(plan, data);
    else
        run<double, false>(plan, data);
}

VORLEN_CPU_CLONES void transformFloat(const Fft<float>::Plan& plan, std::complex<float>* data, bool inverse) noexcept
{
    if (inverse)
        run<float, true>(plan, data);
    else
        run<float, false>(plan, data);
}

VORLEN_CPU_CLONES void forwardPairDouble(const Fft<double>::Plan& plan, const float* ring, std::size_t oldest,
                                         std::size_t ringFrames, const double* window, std::complex<double>* first,
                                         std::complex<double>* second) noexcept
{
    runForwardPair<double>(plan, ring, oldest, ringFrames, window, first, second);
}

VORLEN_CPU_CLONES void forwardPairFloat(const Fft<float>::Plan& plan, const float* ring, std::size_t oldest,
                                        std::size_t ringFrames, const float* window, std::complex<float>* first,
                                        std::complex<float>* second) noexcept
{
    runForwardPair<float>(plan, ring, oldest, ringFrames, window, first, second);
}

VORLEN_CPU_CLONES void inversePairDouble(const Fft<double>::Plan& plan, const PairInverse<double>& job) noexcept
{
    runInversePair<double>(plan, job);
}

VORLEN_CPU_CLONES void inversePairFloat(const Fft<float>::Plan& plan, const PairInverse<float>& job) noexcept
{
    runInversePair<float>(plan, job);
}

void forwardPairWith(const Fft<double>::Plan& plan, const float* ring, std::size_t oldest, std::size_t ringFrames,
                     const double* window, std::complex<double>* first, std::complex<double>* second) noexcept
{
    forwardPairDouble(plan, ring, oldest, ringFrames, window, first, second);
}

void forwardPairWith(const Fft<float>::Plan& plan, const float* ring, std::size_t oldest, std::size_t ringFrames,
                     const float* window, std::complex<float>* first, std::complex<float>* second) noexcept
{
    forwardPairFloat(plan, ring, oldest, ringFrames, window, first, second);
}

void inversePairWith(const Fft<double>::Plan& plan, const PairInverse<double>& job) noexcept
{
    inversePairDouble(plan, job);
}

void inversePairWith(const Fft<float>::Plan& plan, const PairInverse<float>& job) noexcept
{
    inversePairFloat(plan, job);
}

void transformWith(const Fft<double>::Plan& plan, std::complex<double>* data, bool inverse) noexcept
{
    transformDouble(plan, data, inverse);
}

void transformWith(const Fft<float>::Plan& plan, std::complex<float>* data, bool inverse) noexcept
{
    transformFloat(plan, data, inverse);
}

// An inverse pair job's spectra, of which at most bins 0 .. N / 2 may be nonzero.
template <typename Real>
PairInverse<Real> pairSpectra(const std::complex<Real>* first, const std::complex<Real>* second, std::size_t nonzero,
                              std::size_t points) noexcept
{
    PairInverse<Real> job;
    job.first = reinterpret_cast<const Real*>(first);
    job.second = reinterpret_cast<const Real*>(second);
    job.nonzero = std::min<std::size_t>(nonzero, points / 2 + 1);
    return job;
}

// exp(-2 pi i t / n) in long double, so that the tables carry no error beyond their own rounding.
std::complex<long double> rootOfUnity(std::size_t t, std::size_t n) noexcept
{
    const long double angle =
        -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(t % n) / static_cast<long double>(n);
    return { std::cos(angle), std::sin(angle) };
}
} // namespace

template <typename Real>
Fft<Real>::Fft(std::uint32_t size)
{
    prepare(size);
}

template <typename Real>
bool Fft<Real>::isValidSize(std::uint32_t size) noexcept
{
    // The vectorised passes need at least four values in every quarter of the first pass.
    return size >= smallestSize && size <= largestSize && std::has_single_bit(size);
}

template <typename Real>
void Fft<Real>::prepare(std::uint32_t size)
{
    if (! isValidSize(size))
        throw std::invalid_argument("Invalid FFT size");
    if (size == points)
        return;

    const int bits = std::countr_zero(size);
    bitReverse.resize(size);
    for (std::uint32_t i = 0; i < size; ++i)
    {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1u) << (bits - 1 - b);
        bitReverse[i] = r;
    }

    // Pass by pass, in the order the transform reads them: every radix-4 pass after the first two spans, its
    // twiddles W^2j, W^j and W^3j (W = exp(-2 pi i / 4h)) as h real parts followed by h imaginary parts each; then,
    // when log2 N is odd, the final radix-2 pass's exp(-2 pi i j / N), j < N / 2.
    twiddles.clear();
    const bool oddLog = (bits & 1) != 0;
    const std::size_t lastQuarter = oddLog ? size / 8 : size / 4;
    for (std::size_t h = width; h <= lastQuarter; h *= 4)
        for (const std::size_t power : { 2u, 1u, 3u })
        {
            for (std::size_t j = 0; j < h; ++j)
                twiddles.push_back(static_cast<Real>(rootOfUnity(power * j, 4 * h).real()));
            for (std::size_t j = 0; j < h; ++j)
                twiddles.push_back(static_cast<Real>(rootOfUnity(power * j, 4 * h).imag()));
        }
    if (oddLog)
    {
        for (std::size_t j = 0; j < size / 2; ++j)
            twiddles.push_back(static_cast<Real>(rootOfUnity(j, size).real()));
        for (std::size_t j = 0; j < size / 2; ++j)
            twiddles.push_back(static_cast<Real>(rootOfUnity(j, size).imag()));
    }

    real.assign(size, Real(0));
    imaginary.assign(size, Real(0));
    points = size;
}

template <typename Real>
typename Fft<Real>::Plan Fft<Real>::plan() noexcept
{
    return { points, bitReverse.data(), twiddles.data(), real.data(), imaginary.data() };
}

template <typename Real>
void Fft<Real>::transform(Complex* data, bool inverse) noexcept
{
    if (points != 0)
        transformWith(plan(), data, inverse);
}

template <typename Real>
void Fft<Real>::forward(Complex* data) noexcept
{
    transform(data, false);
}

template <typename Real>
void Fft<Real>::inverse(Complex* data) noexcept
{
    transform(data, true);
}

template <typename Real>
void Fft<Real>::forwardPair(const float* ring, std::size_t oldest, const Real* window, Complex* first, Complex* second,
                            std::size_t ringFrames) noexcept
{
    if (points != 0)
        forwardPairWith(plan(), ring, oldest, ringFrames != 0 ? ringFrames : points, window, first, second);
}

template <typename Real>
void Fft<Real>::inversePair(const Complex* first, const Complex* second, Complex* out, std::size_t nonzero) noexcept
{
    if (points == 0)
        return;
    PairInverse<Real> job = pairSpectra(first, second, nonzero, points);
    job.out = reinterpret_cast<Real*>(out);
    inversePairWith(plan(), job);
}

template <typename Real>
void Fft<Real>::inversePairOverlapAdd(const Complex* first, const Complex* second, std::size_t nonzero,
                                      const Real* weights, float* ring, std::size_t ringFrames,
                                      std::size_t start) noexcept
{
    if (points == 0)
        return;
    PairInverse<Real> job = pairSpectra(first, second, nonzero, points);
    job.weights = weights;
    job.ring = ring;
    job.ringFrames = ringFrames;
    job.start = start;
    inversePairWith(plan(), job);
}

template class Fft<float>;
template class Fft<double>;
} // namespace vorlen::v5
