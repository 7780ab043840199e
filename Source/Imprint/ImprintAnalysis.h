#pragma once

#include "Imprint/ImprintFeatures.h"
#include "Imprint/ImprintProfile.h"
#include "Imprint/ReferenceAudio.h"
#include "Imprint/SpectralAtlas.h"

#include <cstddef>

namespace vorlen::v5
{
// Measures a reference sample once, at its own rate: spectral tilt, level envelope, onsets, partials, tonality,
// brightness and the spectral atlas. Pure functions of their arguments; each call allocates its own working buffers
// on the heap (a minute of audio at 192 kHz needs some hundreds of kilobytes) and frees them before it returns.
// Runs off the audio thread: on the loading worker or on the message thread during a state restore.
class ImprintAnalysis
{
public:
    // `frameCount` frames at `sampleRate` Hz; mono references hold right = left. Invalid (all zero) when the rate is
    // outside 8..192 kHz, the sample is shorter than 50 ms, holds a sample that is not finite or above 16 in
    // magnitude, or is silent or constant.
    [[nodiscard]] static ImprintProfile analyse(const ReferenceFrame* frames, std::size_t frameCount,
                                                double sampleRate);

    // Onsets, partials, tonality, brightness and the atlas of a sample that analyse accepted.
    [[nodiscard]] static ImprintFeatures analyseFeatures(const ReferenceFrame* frames, std::size_t frameCount,
                                                         double sampleRate);

    [[nodiscard]] static SpectralAtlas buildAtlas(const ReferenceFrame* frames, std::size_t frameCount,
                                                  double sampleRate);
};
} // namespace vorlen::v5
