#pragma once

#include "V5/Dsp/Fft.h"

#include <array>
#include <complex>
#include <cstdint>

namespace vorlen::v5
{
// The 512-point STFT frame kernel of the spectral engines: the transform, the periodic Hann window and the rotation
// of every bin over one analysis hop. Each engine owns one and prepares it with its own hop; prepare (message
// thread) allocates the transform's tables once and is the only member that evaluates a sine or cosine. The tables
// are read-only afterwards, and the transforms run on the audio thread of the engine that owns the kernel.
struct StftKernel
{
    using Complex = std::complex<double>;

    static constexpr std::uint32_t frameSize = 512;
    static constexpr std::uint32_t binCount = frameSize / 2 + 1; // the one-sided spectrum, bins 0 .. 256

    // Periodic Hann: 0.5 - 0.5 cos(2 pi i / 512); window[0] is exactly 0 and window[256] exactly 1. Analysis and
    // synthesis both apply it, and its square summed over four frames 128 samples apart is 1.5 everywhere.
    std::array<double, frameSize> window {};
    // exp(2 pi i k hop / 512): how far bin k's centre frequency turns in one hop.
    std::array<Complex, binCount> phaseAdvance {};
    Fft<double> fft;
    std::uint32_t hop = 0;

    void prepare(std::uint32_t hopSamples);
};
} // namespace vorlen::v5
