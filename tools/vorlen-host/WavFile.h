#pragma once

#include "InputFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vorlen::v5::host
{
// A WAV or RF64 input file, read without trusting its header: every chunk must lie inside the file, and
// channels, sample format, rate and frame count are checked before anything is allocated. Reads 8-, 16-,
// 24- and 32-bit integer PCM and 32-bit float (plain or extensible), converted to float as JUCE's WAV
// reader converts them, so a valid file renders the same samples.
class WavFile
{
public:
    explicit WavFile(const juce::String& path); // fails with one line for a missing or malformed file

    double getSampleRate() const { return static_cast<double>(sampleRateHz); }
    int getNumChannels() const { return numChannels; }
    juce::int64 getNumFrames() const { return numFrames; }

    // Writes the file's frames to the start of each destination channel c, from file channel
    // min (c, channels - 1): a mono file feeds both sides of a stereo render, a wider file gives its first
    // channels. The destination holds at least getNumFrames() samples.
    void read(juce::AudioBuffer<float>& destination) const;

private:
    InputFile file;
    int numChannels = 0;
    int bytesPerSample = 0;
    bool isFloat = false;
    std::uint32_t sampleRateHz = 0;
    std::uint64_t dataOffset = 0;
    juce::int64 numFrames = 0;
};

// Writes `audio` to `stream` as a WAV file of interleaved 32-bit IEEE float samples, bit for bit, with the header that
// common tools expect of float data: an 18-byte fmt chunk (no extension) and a fact chunk holding the frame count.
// False when a write fails or the samples do not fit a RIFF file (a render's 2^28 stereo frames do).
bool writeFloatWav(juce::OutputStream& stream, const juce::AudioBuffer<float>& audio, std::uint32_t sampleRateHz);
} // namespace vorlen::v5::host
