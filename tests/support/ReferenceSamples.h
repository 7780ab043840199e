#pragma once

#include "Imprint/ReferenceAudio.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Two references: a tone that analyses to an imprint, and silence that does not.
inline std::vector<v5::ReferenceAudio> toneAndSilence()
{
    return { makeReference(44100, 2, 4410, "tone"), makeReference(8000, 1, 800, "silence", 0.0f) };
}
} // namespace vorlen::test
