#pragma once

#include "Imprint/ImprintFeatures.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// A reference sample's analysis compiled for one processing rate: the form the Sample Imprint engines consume.
// Plain fixed-size data (no pointers), so engine settings that embed it can be copied on the audio thread.
// A default record is invalid: everything 0 except the output gain of 1.
struct PreparedImprint
{
    static constexpr std::size_t sectionCount = 6;
    static constexpr std::size_t envelopeSteps = 32;
    static constexpr std::size_t groupCount = 3;
    static constexpr std::size_t binCount = 257; // one-sided bins of a 512-point transform

    // One peaking section of the spectral tilt, normalised so that a0 = 1.
    struct Section
    {
        double b0 = 0.0;
        double b1 = 0.0;
        double b2 = 0.0;
        double a1 = 0.0;
        double a2 = 0.0;

        bool operator==(const Section&) const noexcept = default;
    };

    // cos and sin of 2 pi f / rate for one partial.
    struct Phasor
    {
        double cos = 0.0;
        double sin = 0.0;

        bool operator==(const Phasor&) const noexcept = default;
    };

    std::array<Section, sectionCount> sections {};
    std::array<float, envelopeSteps> envelope {}; // level of each thirty-second of the sample, 0..1
    std::uint64_t referenceId = 0;
    double sampleRate = 0.0; // Hz, the processing rate this imprint was prepared for
    double outputGain = 1.0; // after the section cascade, so the tilt never boosts
    bool valid = false;
    ImprintFeatures features; // partials at or above 0.45 x rate removed
    std::array<Phasor, ImprintFeatures::maximumPartials> partialPhasors {};
    std::array<double, groupCount> groupWeights {}; // low, mid, high; summing to 1
    double density = 0.0;                           // 0..1
    std::array<float, binCount> binBand {};         // fractional atlas band 0..31 of each bin

    // Every field compared; a NaN anywhere makes two records unequal.
    bool operator==(const PreparedImprint&) const noexcept = default;
};
} // namespace vorlen::v5
