#pragma once

#include "Imprint/SpectralAtlas.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// What the analysis of a reference sample found: onsets, strong partials, tonality, brightness and the spectral
// atlas. Plain fixed-size data, copied whole.
struct ImprintFeatures
{
    static constexpr std::size_t maximumOnsets = 24;
    static constexpr std::size_t maximumPartials = 6;

    struct Onset
    {
        float position = 0.0f;  // 0..1 of the sample's length
        float strength = 0.0f;  // 0..1 relative to the strongest onset
        float highShare = 0.0f; // 0..1: energy above about 2300 Hz against that below about 180 Hz

        bool operator==(const Onset&) const noexcept = default;
    };

    struct Partial
    {
        float frequency = 0.0f;     // Hz
        float leftAmplitude = 0.0f; // normalised: the sum over the partials of max(left, right) is 1
        float rightAmplitude = 0.0f;

        bool operator==(const Partial&) const noexcept = default;
    };

    std::array<Onset, maximumOnsets> onsets {}; // sorted by position; unused entries are 0
    std::array<Partial, maximumPartials> partials {};
    std::int32_t onsetCount = 0; // 0..24
    float tonality = 0.0f;       // 0..1: share of the analysed power in the partials
    float brightness = 0.0f;     // 0..1
    SpectralAtlas atlas;

    bool operator==(const ImprintFeatures&) const noexcept = default;
};
} // namespace vorlen::v5
