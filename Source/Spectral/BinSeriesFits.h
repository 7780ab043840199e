#pragma once

#include "Spectral/BinModel.h"

#include <array>
#include <cstdint>
#include <span>

namespace vorlen::v5
{
// The fits that explain a bin's series of captures (newest first) as conjugate rotation pairs: a real sinusoid seen
// through the Hann-windowed STFT turns every bin it reaches by exp(+i omega hop) per hop and its negative-frequency
// image by exp(-i omega hop). Each fit either returns a model that reproduces the series almost exactly or nothing.
// All of them run on the audio thread inside the frame solver: fixed-size work, no allocation.

// Which fit a bin's model came from.
namespace modelKind
{
inline constexpr std::uint32_t pairShort = 0;     // one pair from the 6 newest captures, or the pure-tone line
inline constexpr std::uint32_t twoPairsShort = 1; // two pairs from the 6 newest, or exactly 2 window lines
inline constexpr std::uint32_t raw = 2;           // the newest capture turning at its measured phase advance
inline constexpr std::uint32_t longSeries = 3;    // 3 or 4 pairs over 48 captures, or the window lines
inline constexpr std::uint32_t pairLong = 4;      // one pair over 48 captures
} // namespace modelKind

// Why fitSymmetricPrediction returned no model.
enum class PredictionFailure : std::uint32_t
{
    other = 0,     // the solve, the roots or the amplitudes failed
    fullTest = 1,  // turned down by the noise test on all equations
    quickTest = 2, // turned down by the quick test on 8 equations
};

struct PredictionResult
{
    bool found = false;
    PredictionFailure failure = PredictionFailure::other;
};

// The rotations of the channel's last long-series model with the factorisation of their least-squares problem over
// 48 captures, so that neighbouring bins that see the same sinusoids only solve for their amplitudes.
struct ChannelRotationCache
{
    std::array<Complex, BinModel::maxComponents> rotations {};
    std::uint32_t count = 0; // 2..8; 0 = empty
    // The LU factors (with row pivots) of the count x count normal matrix of the 48 x count matrix of r_j^-m.
    std::array<std::array<Complex, BinModel::maxComponents>, BinModel::maxComponents> factors {};
    std::array<std::uint32_t, BinModel::maxComponents> pivots {};
    // r_j^m for m = 0..47, by real and imaginary parts (zeros past the count), for projecting a series on the
    // rotations.
    struct Powers
    {
        std::array<double, BinModel::maxComponents> re {};
        std::array<double, BinModel::maxComponents> im {};
    };
    std::array<Powers, spectral::longDepth> powers {};

    void clear() noexcept { count = 0; }
    // The model's rotations are exactly the cached ones.
    [[nodiscard]] bool holds(const BinModel& model) const noexcept;
    // Takes the model's rotations (2..8 of them) and factorises their problem; empty when that fails.
    void rebuild(const BinModel& model) noexcept;
};

// A capture series, newest first, with the two figures every acceptance test on it needs, computed once.
struct Series
{
    std::span<const Complex> values;
    double energy = 0.0;  // sum of |y|^2
    double largest = 0.0; // largest |y|

    [[nodiscard]] static Series of(std::span<const Complex> y) noexcept;
};

namespace binSeries
{
// Pivots of the amplitude solves below this magnitude fail them.
inline constexpr double pivotLimit = 1.0e-7;
// Largest residual of an accepted model, relative to the series energy.
inline constexpr double residualTolerance = 1.0e-9;
inline constexpr double noisyPairTolerance = 1.0e-5;

// One pair from y[0..5].
bool fitPairShort(std::span<const Complex> y, BinModel& model) noexcept;
// Two pairs from y[0..5].
bool fitTwoPairsShort(std::span<const Complex> y, BinModel& model) noexcept;
// order pairs (2 to 4) from the whole series: 48 captures, or the 16 decimated samples of the window fit.
PredictionResult fitSymmetricPrediction(const Series& y, std::uint32_t order, BinModel& model) noexcept;
// One pair from 48 captures, allowing a little noise.
bool fitPairLong(const Series& y, BinModel& model) noexcept;
// The cache's rotations with amplitudes fitted to y.
bool fitCachedRotations(const Series& y, const ChannelRotationCache& cache, BinModel& model) noexcept;
// Whether the model reproduces the series (the acceptance test of the long-series fits).
[[nodiscard]] bool verifyModel(const Series& y, const BinModel& model) noexcept;

// The same on a bare series.
PredictionResult fitSymmetricPrediction(std::span<const Complex> y, std::uint32_t order, BinModel& model) noexcept;
bool fitPairLong(std::span<const Complex> y, BinModel& model) noexcept;
bool fitCachedRotations(std::span<const Complex> y, const ChannelRotationCache& cache, BinModel& model) noexcept;
[[nodiscard]] bool verifyModel(std::span<const Complex> y, const BinModel& model) noexcept;

// The roots in (-2, 2) of the polynomial sum of q[i] x^i of degree q.size() - 1 (1 to 4), ascending, found by
// bisection between the roots of its derivative. Returns false unless all of them are found. With the end limit
// every root must also lie strictly within +/-1.999999999.
bool findRealRoots(std::span<const double> q, int bisectionSteps, bool endLimit, std::span<double> roots) noexcept;
} // namespace binSeries
} // namespace vorlen::v5
