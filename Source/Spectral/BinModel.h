#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>

namespace vorlen::v5
{
using Complex = std::complex<double>;

// The sizes the spectral freeze and its frame solver share.
namespace spectral
{
inline constexpr std::uint32_t channels = 2;
inline constexpr std::uint32_t bins = 257;                   // one-sided spectrum of a 512-point frame
inline constexpr std::uint32_t solverBins = channels * bins; // bin index i = channel x 257 + bin
inline constexpr std::uint32_t longDepth = 48;               // captures in a full-depth job
inline constexpr std::uint32_t shortDepth = 6;               // captures in a short job
} // namespace spectral

// The stationary model of one bin: the sum of up to eight components, each a complex amplitude that turns by its own
// unit rotation once per hop. The amplitudes describe the bin at the model's reference time; m hops earlier the
// model's value is the sum of a_j r_j^-m, h hops later the sum of a_j r_j^h.
struct BinModel
{
    static constexpr std::uint32_t maxComponents = 8;

    std::array<Complex, maxComponents> amplitudes {};
    std::array<Complex, maxComponents> rotations {};
    std::uint32_t count = 0;

    [[nodiscard]] Complex value() const noexcept
    {
        double re = 0.0;
        double im = 0.0;
        for (std::uint32_t j = 0; j < count; ++j)
        {
            re += amplitudes[j].real();
            im += amplitudes[j].imag();
        }
        return { re, im };
    }

    // The value one hop after the reference time.
    [[nodiscard]] Complex valueAfterHop() const noexcept
    {
        double re = 0.0;
        double im = 0.0;
        for (std::uint32_t j = 0; j < count; ++j)
        {
            const Complex a = amplitudes[j];
            const Complex r = rotations[j];
            re += a.real() * r.real() - a.imag() * r.imag();
            im += a.real() * r.imag() + a.imag() * r.real();
        }
        return { re, im };
    }

    // One component; the second is cleared, since the bank routines below work on components in pairs.
    void setSingle(Complex amplitude, Complex rotation) noexcept
    {
        count = 1;
        amplitudes[0] = amplitude;
        rotations[0] = rotation;
        amplitudes[1] = {};
        rotations[1] = {};
    }
};

// Whole banks at once, on the audio thread, in pairs of components: a model of odd count keeps its component past
// the last cleared (setSingle does).
// Every model moved on by 1 or 2 hops (more are moved one hop at a time).
void advanceModels(BinModel* models, std::size_t count, std::uint32_t hops) noexcept;
// The two-hop turns r^2 of a bank's components, kept while its models' rotations stay as they are: squaring every
// rotation again on every frame at the 64-sample hop would give the same values. Whoever changes a rotation in the
// bank clears `ready`.
struct TwoHopTurns
{
    std::array<std::array<Complex, BinModel::maxComponents>, spectral::solverBins> turns {};
    bool ready = false;
};

// The same, also giving the values of the first valueCount models once moved, as modelValues gives them; with
// `turns`, two hops reuse the bank's two-hop turns.
void advanceModels(BinModel* models, std::size_t count, std::uint32_t hops, Complex* values, std::size_t valueCount,
                   TwoHopTurns* turns = nullptr) noexcept;
// The same over a bank of spectral::solverBins models, on the first `open` bins of each channel only; the values
// of the first valueChannels channels' open bins go to their places in `values`.
void advanceOpenModels(BinModel* bank, std::size_t open, std::uint32_t hops, Complex* values,
                       std::uint32_t valueChannels, TwoHopTurns* turns = nullptr) noexcept;
// Every model moved on by two hops: the first `kept` by the two-hop turns `turns` already holds for them, the rest
// by their squared rotations, which are kept there for the frames after. The turns of a model stay right while its
// rotations do.
void advanceTwoHops(BinModel* models, std::size_t count, std::size_t kept, TwoHopTurns& turns) noexcept;
// The value of every model.
void modelValues(const BinModel* models, std::size_t count, Complex* values) noexcept;

// Products without the library's checks for infinities, which the solver's values never reach.
[[nodiscard]] inline Complex multiply(Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// a times the conjugate of b.
[[nodiscard]] inline Complex multiplyConjugate(Complex a, Complex b) noexcept
{
    return { a.real() * b.real() + a.imag() * b.imag(), a.imag() * b.real() - a.real() * b.imag() };
}

// |z| squared.
[[nodiscard]] inline double norm2(Complex z) noexcept
{
    return z.real() * z.real() + z.imag() * z.imag();
}

// |z|, for the solver's values, which stay far inside the range where squaring could overflow or underflow.
[[nodiscard]] inline double magnitude(Complex z) noexcept
{
    return std::sqrt(norm2(z));
}

// r^h by binary exponentiation over every bit of h.
[[nodiscard]] inline Complex power(Complex r, std::uint32_t h) noexcept
{
    Complex result { 1.0, 0.0 };
    while (h != 0)
    {
        if ((h & 1u) != 0)
            result = multiply(result, r);
        r = multiply(r, r);
        h >>= 1;
    }
    return result;
}

// Moves a model's reference time h hops later (or earlier, backwards): every amplitude is multiplied by its
// rotation, or the rotation's conjugate, raised to the power h. The whole count is used, however many hops a pass
// spans.
inline void advanceModel(BinModel& model, std::uint32_t hops, bool backwards) noexcept
{
    if (hops == 0)
        return;
    for (std::uint32_t j = 0; j < model.count && j < BinModel::maxComponents; ++j)
    {
        const Complex r = backwards ? std::conj(model.rotations[j]) : model.rotations[j];
        model.amplitudes[j] = multiply(model.amplitudes[j], power(r, hops));
    }
}

// p / |p|, or the fallback when |p| is at most 1e-18 (a degenerate phase measurement).
[[nodiscard]] inline Complex unitPhasorOr(Complex p, Complex fallback) noexcept
{
    const double m = magnitude(p);
    if (! (m > 1.0e-18) || ! std::isfinite(m))
        return fallback;
    return { p.real() / m, p.imag() / m };
}
} // namespace vorlen::v5
