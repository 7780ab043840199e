#pragma once

#include "Imprint/WavValidation.h"
#include "WavBuilder.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

// What the framework's WAV reader makes of a validated file shown to it through WavSourceStream.
namespace vorlen::test
{
struct DecodedWav
{
    bool opened = false;
    double sampleRate = 0.0;
    unsigned int channels = 0;
    std::int64_t lengthInSamples = 0;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    bool readSucceeded = false;
    bool truncated = false;
    std::vector<std::array<float, 2>> frames; // right = left for a mono file
};

// Reads every frame, or the first `mostFrames`, in blocks of at most 4096, from a reader made by
// juce::WavAudioFormat over the stream.
[[nodiscard]] DecodedWav decodeThroughStream(const Bytes& file, const v5::WavLayout& layout,
                                             std::int64_t mostFrames = std::numeric_limits<std::int64_t>::max());
} // namespace vorlen::test
