/*
 * Runs a WAV held in memory through WavSourceStream and JUCE's WAV reader and gathers what comes
 * out. The reader fills two block buffers, which are then interleaved into frames. An early return
 * leaves later fields at their defaults, so a file with three channels reports its format but no
 * frames.
 */
#include "WavDecoding.h"

#include "Imprint/Loading/WavSourceStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <memory>

namespace vorlen::test
{
DecodedWav decodeThroughStream(const Bytes& file, const v5::WavLayout& layout, std::int64_t mostFrames)
{
    auto memory = std::make_unique<juce::MemoryInputStream>(file.data(), file.size(), true);
    auto source = std::make_unique<v5::WavSourceStream>(std::move(memory), layout);
    // Kept because release() gives up ownership below; the pointer is valid only if opening
    // succeeds, and while the reader lives.
    auto* stream = source.get();

    juce::WavAudioFormat format;
    const std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(source.release(), true));
    DecodedWav decoded;
    if (reader == nullptr)
        return decoded;

    decoded.opened = true;
    decoded.sampleRate = reader->sampleRate;
    decoded.channels = reader->numChannels;
    decoded.lengthInSamples = reader->lengthInSamples;
    decoded.bitsPerSample = reader->bitsPerSample;
    decoded.floatingPoint = reader->usesFloatingPointData;
    if (decoded.channels < 1 || decoded.channels > 2)
        return decoded;

    constexpr int blockFrames = 4096;
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    float* channels[] = { left.data(), right.data() };
    decoded.readSucceeded = true;
    const auto frames = std::min<std::int64_t>(reader->lengthInSamples, mostFrames);
    for (std::int64_t start = 0; start < frames; start += blockFrames)
    {
        // The last block may be short: 10000 frames are read as 4096, 4096 and 1808.
        const auto count = static_cast<int>(std::min<std::int64_t>(blockFrames, frames - start));
        // read() stands first so that later blocks are still read after a failure, while the flag
        // stays false.
        decoded.readSucceeded =
            reader->read(channels, static_cast<int>(decoded.channels), start, count) && decoded.readSucceeded;
        for (int i = 0; i < count; ++i)
            decoded.frames.push_back({ left[static_cast<std::size_t>(i)], decoded.channels == 2
                                                                              ? right[static_cast<std::size_t>(i)]
                                                                              : left[static_cast<std::size_t>(i)] });
    }
    decoded.truncated = stream->isTruncated();
    return decoded;
}
} // namespace vorlen::test
