#pragma once

#include "WavBuilder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Small audio files for the reference loader's tests, written in the test: WAV from the container builder, AIFF,
// FLAC and Ogg Vorbis through the framework's writers, and MP3 as silent frames built byte by byte.
namespace vorlen::test
{
using Frames = std::vector<std::array<float, 2>>;

// A sine of `cyclesPerFrame` on the left and a quieter one a fifth above on the right, at half scale, on the 16-bit
// grid. (The framework's 16-bit writers may still store a value one step lower.)
[[nodiscard]] Frames toneFrames(std::size_t frames, double cyclesPerFrame);

// A 32-bit float WAV of the frames (mono takes the left values).
[[nodiscard]] Bytes floatWav(std::uint16_t channels, std::uint32_t sampleRate, const Frames& frames);

// The frames written through the framework's writer for the file's extension ("wav", "aiff", "flac" or "ogg") with
// `channels` channels (a third and further channels repeat the left one).
void writeWithFramework(const juce::File& file, double sampleRate, int channels, int bitsPerSample,
                        const Frames& frames);

// `frameCount` MPEG-1 Layer III frames of silence at 44.1 kHz, 128 kbit/s, stereo: 1152 samples each.
[[nodiscard]] Bytes silentMp3(std::size_t frameCount);

void writeBytes(const juce::File& file, const Bytes& bytes);

// A fresh folder under the temporary folder, removed with everything in it when the object goes.
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    [[nodiscard]] juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

private:
    juce::File folder;
};
} // namespace vorlen::test
