// The complex FFT against a direct discrete Fourier transform in long double, at every size its users run and in
// both precisions.
#include "V5/Dsp/Fft.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "Signals.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using vorlen::v5::Fft;
using Wide = std::complex<long double>;

// The direct transform: sum over n of x[n] exp(sign 2 pi i k n / N), divided by N when inverse.
std::vector<Wide> directTransform(const std::vector<Wide>& x, bool inverse)
{
    const std::size_t n = x.size();
    const long double sign = inverse ? 1.0L : -1.0L;
    std::vector<Wide> roots(n);
    for (std::size_t t = 0; t < n; ++t)
    {
        const long double angle =
            sign * 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(t) / static_cast<long double>(n);
        roots[t] = { std::cos(angle), std::sin(angle) };
    }
    std::vector<Wide> result(n);
    for (std::size_t k = 0; k < n; ++k)
    {
        Wide sum = 0;
        for (std::size_t t = 0; t < n; ++t)
            sum += x[t] * roots[(k * t) % n];
        result[k] = inverse ? sum / static_cast<long double>(n) : sum;
    }
    return result;
}

template <typename Real>
std::vector<std::complex<Real>> noiseSignal(std::uint32_t size, std::uint32_t seed)
{
    vorlen::test::Noise noise(seed);
    std::vector<std::complex<Real>> x(size);
    for (auto& v : x)
    {
        const Real re = static_cast<Real>(noise.next());
        v = { re, static_cast<Real>(noise.next()) };
    }
    return x;
}

// The largest error of a result against the exact one, relative to the exact one's root-mean-square value.
template <typename Real>
double relativeError(const std::vector<std::complex<Real>>& result, const std::vector<Wide>& exact)
{
    long double worst = 0;
    long double energy = 0;
    for (std::size_t i = 0; i < exact.size(); ++i)
    {
        worst = std::max(worst, std::abs(Wide(result[i]) - exact[i]));
        energy += std::norm(exact[i]);
    }
    return static_cast<double>(worst / std::sqrt(energy / static_cast<long double>(exact.size())));
}

template <typename Real>
void checkAgainstDirect(std::uint32_t size)
{
    const std::string label = std::to_string(size) + (sizeof(Real) == 8 ? " double" : " float");
    // A radix-2 algorithm's error grows with log2 N rounding steps; a few units per step leaves room for the
    // twiddles' own rounding.
    const double tolerance = 4.0 * std::log2(static_cast<double>(size)) * std::numeric_limits<Real>::epsilon();

    Fft<Real> fft(size);
    ASSERT_EQ(fft.size(), size);
    for (const bool inverse : { false, true })
    {
        const auto input = noiseSignal<Real>(size, 0x1234u + size + (inverse ? 1u : 0u));
        const std::vector<Wide> wide(input.begin(), input.end());
        auto data = input;
        fft.transform(data.data(), inverse);
        EXPECT_LT(relativeError(data, directTransform(wide, inverse)), tolerance)
            << label << (inverse ? " inverse" : " forward");
    }

    // A round trip returns the input, and forward and inverse are exact inverses of each other in either order.
    const auto input = noiseSignal<Real>(size, 99u);
    const std::vector<Wide> wide(input.begin(), input.end());
    auto data = input;
    fft.forward(data.data());
    fft.inverse(data.data());
    EXPECT_LT(relativeError(data, wide), tolerance) << label << " round trip";
}

TEST(Fft, MatchesTheDirectTransform)
{
    for (const std::uint32_t size : { 16u, 32u, 64u, 512u, 1024u, 2048u })
    {
        checkAgainstDirect<double>(size);
        checkAgainstDirect<float>(size);
    }
}

TEST(Fft, ImpulseAndConstant)
{
    // A unit impulse at 0 reaches every bin as exactly 1; a constant lands in bin 0 alone, and its inverse is the
    // impulse scaled by 1 / N exactly.
    for (const std::uint32_t size : { 512u, 1024u, 2048u })
    {
        Fft<double> fft(size);
        std::vector<std::complex<double>> data(size);
        data[0] = 1.0;
        fft.forward(data.data());
        for (std::uint32_t k = 0; k < size; ++k)
            ASSERT_EQ(data[k], std::complex<double>(1.0, 0.0)) << size << " bin " << k;

        fft.forward(data.data());
        EXPECT_EQ(data[0], std::complex<double>(size, 0.0));
        for (std::uint32_t k = 1; k < size; ++k)
            ASSERT_LT(std::abs(data[k]), 1e-12) << size << " bin " << k;

        std::vector<std::complex<double>> spectrum(size);
        spectrum[0] = 1.0;
        fft.inverse(spectrum.data());
        for (std::uint32_t n = 0; n < size; ++n)
            ASSERT_EQ(spectrum[n], std::complex<double>(1.0 / size, 0.0)) << size << " sample " << n;
    }
}

// The two-signal transforms are the plain transform on the same values, to the bit: forwardPair on the windowed
// frames of a ring of the transform's size or longer, read from anywhere in it, then the two spectra separated by
// their symmetry; inversePair on the
// packed spectrum, also when it is told where the spectra's zero bins start, and overlap-added into a ring.
template <typename Real>
void checkPairTransforms(std::uint32_t size)
{
    using Complex = std::complex<Real>;
    const std::string label = std::to_string(size) + (sizeof(Real) == 8 ? " double" : " float");
    Fft<Real> fft(size);
    const auto windowValues = noiseSignal<Real>(size / 2, 0x52u + size);
    std::vector<Real> window;
    for (const auto& v : windowValues)
        window.insert(window.end(), { v.real(), v.imag() });
    const std::uint32_t half = size / 2;
    for (const std::uint32_t ringFrames : { size, 4 * size })
    {
        const auto frames = noiseSignal<float>(ringFrames, 0x51u + ringFrames);
        for (const std::uint32_t oldest : { 0u, 4u, size / 2, ringFrames - size, ringFrames - 4 })
        {
            std::vector<Complex> packed(size);
            for (std::uint32_t n = 0; n < size; ++n)
            {
                const std::complex<float> x = frames[(oldest + n) % ringFrames];
                packed[n] = { static_cast<Real>(x.real()) * window[n], static_cast<Real>(x.imag()) * window[n] };
            }
            fft.forward(packed.data());
            std::vector<Complex> first(half + 1);
            std::vector<Complex> second(half + 1);
            // A ring of the transform's size is the default.
            fft.forwardPair(reinterpret_cast<const float*>(frames.data()), oldest, window.data(), first.data(),
                            second.data(), ringFrames == size ? 0 : ringFrames);
            for (std::uint32_t k = 0; k <= half; ++k)
            {
                const Complex z = packed[k];
                const Complex mirror = packed[(size - k) % size];
                const Real h = Real(0.5);
                const Complex expectedFirst { h * (z.real() + mirror.real()), h * (z.imag() - mirror.imag()) };
                const Complex expectedSecond { h * (z.imag() + mirror.imag()), -(h * (z.real() - mirror.real())) };
                ASSERT_EQ(first[k], expectedFirst)
                    << label << ", ring of " << ringFrames << " from " << oldest << " bin " << k;
                ASSERT_EQ(second[k], expectedSecond)
                    << label << ", ring of " << ringFrames << " from " << oldest << " bin " << k;
            }
        }
    }

    // The inverse with every bin, and with the bins from `nonzero` on left as +0 and not read.
    for (const std::uint32_t nonzero : { half + 1, half, half - 3, 9u, 1u })
    {
        auto f = noiseSignal<Real>(half + 1, 0x53u + size);
        auto g = noiseSignal<Real>(half + 1, 0x54u + size);
        for (std::uint32_t k = nonzero; k <= half; ++k)
            f[k] = g[k] = Complex {};
        std::vector<Complex> z(size);
        for (std::uint32_t k = 0; k <= half; ++k)
            z[k] = { f[k].real() - g[k].imag(), f[k].imag() + g[k].real() };
        for (std::uint32_t k = 1; k < half; ++k)
            z[size - k] = { f[k].real() + g[k].imag(), g[k].real() - f[k].imag() };
        fft.inverse(z.data());
        std::vector<Complex> out(size);
        fft.inversePair(f.data(), g.data(), out.data(), nonzero);
        for (std::uint32_t n = 0; n < size; ++n)
            ASSERT_EQ(out[n], z[n]) << label << " inverse with " << nonzero << " bins, sample " << n;

        // Overlap-added, weighted, into a ring of twice the size from a start that wraps around its end.
        const std::uint32_t ringFrames = 2 * size;
        const std::uint32_t start = ringFrames - 8;
        auto ring = noiseSignal<float>(ringFrames, 0x55u + size);
        const auto before = ring;
        fft.inversePairOverlapAdd(f.data(), g.data(), nonzero, window.data(), reinterpret_cast<float*>(ring.data()),
                                  ringFrames, start);
        for (std::uint32_t n = 0; n < ringFrames; ++n)
        {
            const std::uint32_t i = (n + ringFrames - start) % ringFrames; // the sample added to frame n, if any
            const std::complex<float> expected =
                i < size ? std::complex<float>(before[n].real() + static_cast<float>(z[i].real() * window[i]),
                                               before[n].imag() + static_cast<float>(z[i].imag() * window[i]))
                         : before[n];
            ASSERT_EQ(ring[n], expected) << label << " overlap-add with " << nonzero << " bins, frame " << n;
        }
    }
}

TEST(Fft, PairTransformsAreThePlainTransformToTheBit)
{
    for (const std::uint32_t size : { 16u, 32u, 64u, 512u, 1024u })
    {
        checkPairTransforms<double>(size);
        checkPairTransforms<float>(size);
    }
}

TEST(Fft, SizesAndPreparation)
{
    for (const std::uint32_t size : { 0u, 1u, 2u, 4u, 8u, 48u, 513u, 131072u })
    {
        EXPECT_FALSE(Fft<double>::isValidSize(size)) << size;
        EXPECT_THROW(Fft<double> { size }, std::invalid_argument) << size;
    }
    for (std::uint32_t size = Fft<float>::smallestSize; size <= Fft<float>::largestSize; size *= 2)
        EXPECT_TRUE(Fft<float>::isValidSize(size)) << size;

    // Unprepared, the transforms leave the data alone.
    Fft<double> unprepared;
    std::vector<std::complex<double>> data { { 1.0, 2.0 }, { 3.0, 4.0 } };
    unprepared.forward(data.data());
    EXPECT_EQ(data[1], std::complex<double>(3.0, 4.0));

    // A failed prepare keeps the size it had; a prepare to another size transforms at that size.
    Fft<double> fft(512);
    EXPECT_THROW(fft.prepare(100), std::invalid_argument);
    EXPECT_EQ(fft.size(), 512u);
    fft.prepare(2048);
    EXPECT_EQ(fft.size(), 2048u);
    std::vector<std::complex<double>> impulse(2048);
    impulse[0] = 1.0;
    fft.forward(impulse.data());
    EXPECT_EQ(impulse[2047], std::complex<double>(1.0, 0.0));
}

TEST(Fft, TransformsAndRepreparingNeverAllocate)
{
    Fft<double> fft(512);
    Fft<float> single(1024);
    std::vector<std::complex<double>> data = noiseSignal<double>(512, 7u);
    std::vector<std::complex<float>> floats = noiseSignal<float>(1024, 8u);
    std::vector<std::complex<double>> pair(2 * 257);

    vorlen::test::AllocationCounter counter;
    fft.forward(data.data());
    fft.inverse(data.data());
    fft.forwardPair(reinterpret_cast<const float*>(floats.data()), 0, reinterpret_cast<const double*>(data.data()),
                    pair.data(), pair.data() + 257);
    fft.inversePair(pair.data(), pair.data() + 257, data.data());
    single.forward(floats.data());
    single.inverse(floats.data());
    fft.prepare(512);
    counter.stop();
    EXPECT_EQ(counter.count(), 0);
}
} // namespace
