#pragma once

#include "Imprint/ReferenceAudio.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlen::test
{
// A fingerprinted reference of a slow sine (right = -left / 2 for stereo), `scale` its peak.
inline v5::ReferenceAudio makeReference(std::int32_t sampleRate, std::int32_t channels, std::size_t frames,
                                        std::string name, float scale = 0.5f)
{
    v5::ReferenceAudio reference;
    reference.sampleRate = sampleRate;
    reference.channels = channels;
    reference.name = std::move(name);
    reference.frames.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const float left = scale * std::sin(0.01f * static_cast<float>(i));
        reference.frames[i] = { left, channels == 1 ? left : -0.5f * left };
    }
    reference.id = reference.fingerprint();
    return reference;
}
} // namespace vorlen::test
