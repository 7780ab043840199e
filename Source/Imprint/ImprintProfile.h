#pragma once

#include "Imprint/ImprintFeatures.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// What the analysis of one reference sample found, at the reference's own rate and independent of the processing
// rate. Plain fixed-size data, copied whole; an invalid profile is all zero.
struct ImprintProfile
{
    static constexpr std::size_t bandCount = 6;
    static constexpr std::size_t envelopeSteps = 32;

    // Centres of the six tilt bands, Hz.
    static constexpr std::array<double, bandCount> bandCentresHz { 80.0, 200.0, 500.0, 1250.0, 3125.0, 7812.5 };

    std::array<double, bandCount> tilt {};        // dB against the mean of the analysed bands, within -12..12
    std::array<float, envelopeSteps> envelope {}; // level of each thirty-second of the sample, 0..1
    double rms = 0.0;                             // of the DC-free sample over both channels
    double peak = 0.0;                            // largest magnitude of the DC-free sample
    double durationSeconds = 0.0;
    std::uint32_t sampleRate = 0; // Hz, the reference's
    bool valid = false;           // long enough, well-formed and not silent
    ImprintFeatures features;

    bool operator==(const ImprintProfile&) const noexcept = default;
};
} // namespace vorlen::v5
