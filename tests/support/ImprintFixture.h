#pragma once

#include "Imprint/PreparedImprint.h"

#include <array>
#include <cstdint>

// Prepared imprints made by hand, in place of an analysed reference: a tilt, an envelope, onsets, partials, band
// weights and an atlas with values a test can name. Nothing here allocates, so a rig may build one while allocations
// are counted.
namespace vorlen::test
{
struct ImprintRecipe
{
    std::uint64_t referenceId = 0x5EED1D;
    std::array<double, 6> tiltDb { 4.0, -3.0, 2.5, -4.0, 5.0, -2.0 }; // the six peaking bands, 80 Hz .. 7812.5 Hz
    double outputGain = 0.8;
    // Level of each step: by default 0.2 .. 1 and back, with a step from the last to the first.
    std::array<float, 32> envelope {};
    struct Onset
    {
        float position;
        float strength;
        float highShare;
    };
    std::array<Onset, 4> onsets {
        { { 0.1f, 1.0f, 0.3f }, { 0.35f, 0.6f, 0.8f }, { 0.6f, 0.8f, 0.1f }, { 0.85f, 0.4f, 0.5f } }
    };
    std::int32_t onsetCount = 4;
    struct Partial
    {
        float frequency;
        float left;
        float right;
    };
    // Amplitudes already normalised: the sum of max(left, right) is 1.
    std::array<Partial, 3> partials { { { 220.0f, 0.5f, 0.3f }, { 330.0f, 0.2f, 0.3f }, { 5000.0f, 0.2f, 0.1f } } };
    float tonality = 0.6f;
    float brightness = 0.4f;
    std::array<double, 3> groupWeights { 0.5, 0.3, 0.2 };
    double density = 0.7;
    double referenceRate = 48000.0; // the rate the reference was analysed at, which bounds the atlas bands
    bool atlasValid = true;

    ImprintRecipe();
};

// The recipe prepared for a processing rate as the analysis would: the tilt as RBJ peaking sections (Q 0.7) below
// 0.45 x rate, partials at or above 0.45 x rate cleared, their phasors, a bin-to-band map and an atlas whose frames
// rise in level and whose bands fall off above the frame's own band.
v5::PreparedImprint handMadeImprint(double rate, const ImprintRecipe& recipe = {});
} // namespace vorlen::test
