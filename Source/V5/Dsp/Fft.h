#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlen::v5
{
// The program's one complex fast Fourier transform, of any power-of-two size from 16 to 65536 points, in float or
// double. The STFT engines run it at 512 points, the reference-sample analysis at 1024 and 2048.
//
//   forward:  X[k] = sum over n of x[n] exp(-2 pi i k n / N), unscaled;
//   inverse:  x[n] = (1 / N) sum over k of X[k] exp(+2 pi i k n / N), so that inverse(forward(x)) returns x.
//
// Threads: prepare (or the sized constructor) builds the tables and the working buffers for one size and is the
// only member that allocates; it runs off the audio thread. forward, inverse and transform work in place on the
// caller's buffer of exactly size() values, read only the tables, and never allocate, lock or call the system, so
// they may run on the audio thread. They do write the object's own working buffers: one object serves one thread
// at a time, and each engine or worker owns its own.
//
// The transform is a radix-4 decimation in time over bit-reversed input (a final radix-2 pass when log2 N is odd),
// with the twiddles of every pass precomputed in long double and its passes vectorised four values at a time. On
// x86-64 a second copy built for AVX2 and FMA is chosen once, when the module loads, where the processor has them.
template <typename Real>
class Fft
{
public:
    using Complex = std::complex<Real>;

    static constexpr std::uint32_t smallestSize = 16;
    static constexpr std::uint32_t largestSize = 65536;

    // Unprepared: size() is 0 and the transforms leave the data alone.
    Fft() = default;
    // prepare(size).
    explicit Fft(std::uint32_t size);

    [[nodiscard]] static bool isValidSize(std::uint32_t size) noexcept;

    // Builds the tables for size points. Throws std::invalid_argument unless isValidSize(size). Preparing the size
    // the object already has changes nothing and allocates nothing.
    void prepare(std::uint32_t size);

    [[nodiscard]] std::uint32_t size() const noexcept { return points; }

    // In place on data[0 .. size() - 1].
    void forward(Complex* data) noexcept;
    void inverse(Complex* data) noexcept;
    void transform(Complex* data, bool inverse) noexcept;

    // Two real signals of size() values in one transform, the first as its real part and the second as its
    // imaginary part, to the bit as transform gives it on the same values.
    //
    // forwardPair reads them windowed out of a ring of ringFrames frames of two interleaved floats (a power of two
    // of at least size(); 0 stands for size()), frame (oldest + n) mod ringFrames times window[n] being value n of
    // both signals; `oldest` is a multiple of four. Bins 0 .. size() / 2 of each signal's spectrum go to `first`
    // and `second`, separated by the conjugate symmetry of real signals' spectra: (Z[k] + conj(Z[-k])) / 2 and
    // (Z[k] - conj(Z[-k])) / 2i.
    void forwardPair(const float* ring, std::size_t oldest, const Real* window, Complex* first, Complex* second,
                     std::size_t ringFrames = 0) noexcept;
    // inversePair takes bins 0 .. size() / 2 of two conjugate-symmetric spectra and writes the inverse transform of
    // Z[k] = F[k] + i S[k], Z[N - k] = conj(F[k]) + i conj(S[k]) to out[0 .. size() - 1]: the first signal in the
    // real parts, the second in the imaginary parts. Bins from `nonzero` on, when it is given, must be +0 in both
    // spectra: they are taken as such without being read.
    void inversePair(const Complex* first, const Complex* second, Complex* out,
                     std::size_t nonzero = largestSize) noexcept;
    // The same inverse, overlap-added: value n times weights[n], rounded to single precision, is added to frame
    // (start + n) mod ringFrames of a ring of two interleaved floats, the first signal's value to the frame's first
    // float. ringFrames is a power of two of at least four, and `start` a multiple of four.
    void inversePairOverlapAdd(const Complex* first, const Complex* second, std::size_t nonzero, const Real* weights,
                               float* ring, std::size_t ringFrames, std::size_t start) noexcept;

    // The passes' view of the object: its size, tables and working buffers.
    struct Plan
    {
        std::uint32_t points = 0;
        const std::uint32_t* bitReverse = nullptr; // index i holds i with its log2 N bits in reverse order
        const Real* twiddles = nullptr;            // every pass's twiddles, one after the other
        Real* real = nullptr;                      // the working buffers, split into real and imaginary parts
        Real* imaginary = nullptr;
    };

private:
    std::uint32_t points = 0;
    std::vector<std::uint32_t> bitReverse;
    std::vector<Real> twiddles;
    std::vector<Real> real;
    std::vector<Real> imaginary;

    [[nodiscard]] Plan plan() noexcept;
};

extern template class Fft<float>;
extern template class Fft<double>;
} // namespace vorlen::v5
