#include "ReferenceFiles.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vorlen::test
{
Frames toneFrames(std::size_t frames, double cyclesPerFrame)
{
    Frames out(frames);
    const double step = 2.0 * std::numbers::pi * cyclesPerFrame;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto onGrid = [](double x) { return static_cast<float>(std::round(x * 32768.0) / 32768.0); };
        out[i] = { onGrid(0.5 * std::sin(step * static_cast<double>(i))),
                   onGrid(0.3 * std::sin(1.5 * step * static_cast<double>(i))) };
    }
    return out;
}

Bytes floatWav(std::uint16_t channels, std::uint32_t sampleRate, const Frames& frames)
{
    WavFormat format;
    format.tag = 3;
    format.bits = 32;
    format.channels = channels;
    format.sampleRate = sampleRate;
    return simpleWav(format, floatAudio(channels, frames)).bytes();
}

void writeWithFramework(const juce::File& file, double sampleRate, int channels, int bitsPerSample,
                        const Frames& frames)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aiff" || extension == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
        format = std::make_unique<juce::OggVorbisAudioFormat>();
    else
        throw std::invalid_argument("no framework writer for " + file.getFileName().toStdString());

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());

    // The highest Ogg Vorbis quality, so that a decoded tone stays close to the written one.
    const int quality = extension == ".ogg" ? format->getQualityOptions().size() - 1 : 0;
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(stream.get(), sampleRate,
                                                                            static_cast<unsigned int>(channels),
                                                                            bitsPerSample, {}, quality));
    if (writer == nullptr)
        throw std::runtime_error("no writer for " + file.getFileName().toStdString());
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> buffer(channels, static_cast<int>(frames.size()));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames.size(); ++i)
            buffer.setSample(c, static_cast<int>(i), frames[i][c == 1 ? 1 : 0]);
    if (! writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
        throw std::runtime_error("cannot write the audio of " + file.getFileName().toStdString());
}

Bytes silentMp3(std::size_t frameCount)
{
    // Header: sync, MPEG-1, Layer III, no CRC; 128 kbit/s, 44.1 kHz, no padding; stereo, original. A frame holds
    // 144 x 128000 / 44100 = 417 bytes; all-zero side information and main data decode to silence.
    constexpr std::array<std::uint8_t, 4> header { 0xFF, 0xFB, 0x90, 0x04 };
    constexpr std::size_t frameBytes = 417;
    Bytes bytes;
    for (std::size_t f = 0; f < frameCount; ++f)
    {
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), frameBytes - header.size(), 0);
    }
    return bytes;
}

void writeBytes(const juce::File& file, const Bytes& bytes)
{
    if (! file.replaceWithData(bytes.data(), bytes.size()))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
}

namespace
{
// ctest runs the tests in processes of their own, several at once: each folder is made under a name of its own in
// one step, so that no two tests race for a name and end up sharing, or failing to make, one folder.
juce::File makeUniqueFolder()
{
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile("vorlen-test-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // Open to others, as a folder the framework makes is: a test acting as another user still reaches its files.
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + pattern);
    return juce::File(juce::String(pattern));
}
} // namespace

TemporaryFolder::TemporaryFolder() : folder(makeUniqueFolder()) {}

TemporaryFolder::~TemporaryFolder()
{
    folder.deleteRecursively();
}
} // namespace vorlen::test
