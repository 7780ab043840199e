#include "WavFile.h"

#include "Arguments.h"

#include <cstring>
#include <limits>

namespace vorlen::v5::host
{
namespace
{
// A WAV file is read through a memory mapping, so the limit only guards against absurd inputs.
constexpr std::uint64_t maxWavFileBytes = std::uint64_t { 1 } << 40;

// Far more than any layout the plug-in renders (it takes the first two); a header beyond it is corrupt.
constexpr int maxFileChannels = 256;

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xfffe;
constexpr std::size_t extensibleFmtBytes = 40;
constexpr std::size_t plainFmtBytes = 16;
constexpr std::size_t ds64MinBytes = 28;

// Sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE, as stored on disk (the first three fields little-endian).
constexpr std::uint8_t pcmGuid[16] = { 0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
constexpr std::uint8_t floatGuid[16] = { 0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
constexpr std::uint8_t ambisonicGuid[16] = { 0x01, 0,    0,    0,    0x21, 0x07, 0xd3, 0x11,
                                             0x86, 0x44, 0xc8, 0xc1, 0xca, 0,    0,    0 };

std::uint16_t le16(const std::uint8_t* p)
{
    return juce::ByteOrder::littleEndianShort(p);
}
std::uint32_t le32(const std::uint8_t* p)
{
    return juce::ByteOrder::littleEndianInt(p);
}
std::uint64_t le64(const std::uint8_t* p)
{
    return juce::ByteOrder::littleEndianInt64(p);
}

bool isId(const std::uint8_t* p, const char* id)
{
    return std::memcmp(p, id, 4) == 0;
}

juce::String idText(const std::uint8_t* p)
{
    juce::String text;

    for (int i = 0; i < 4; ++i)
        text << (p[i] >= 0x20 && p[i] < 0x7f ? juce::String::charToString(static_cast<juce::juce_wchar>(p[i]))
                                             : juce::String("?"));

    return "'" + text + "'";
}

// Integer PCM goes through a left-justified 32-bit value and JUCE's fixed-to-float scale, as JUCE's
// reader does; 2^-31 exactly, since 0x7fffffff rounds to 2^31 as a float.
float fromLeftJustified(std::int32_t value)
{
    return static_cast<float>(value) * (1.0f / static_cast<float>(0x7fffffff));
}

float decodeSample(const std::uint8_t* p, int bytesPerSample, bool isFloat)
{
    const auto bits = [](std::uint32_t u) { return static_cast<std::int32_t>(u); };

    switch (bytesPerSample)
    {
        case 1: return fromLeftJustified(bits(static_cast<std::uint32_t>(p[0] ^ 0x80u) << 24)); // unsigned, offset 128
        case 2: return fromLeftJustified(bits(static_cast<std::uint32_t>(le16(p)) << 16));
        case 3:
            return fromLeftJustified(
                bits((static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(le16(p + 1)) << 16)));
        default: break;
    }

    const auto word = le32(p);

    if (! isFloat)
        return fromLeftJustified(bits(word));

    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}
} // namespace

WavFile::WavFile(const juce::String& path) : file(path, "WAV", maxWavFileBytes)
{
    const auto* bytes = file.data();

    if (! file.contains(0, 12) || ! (isId(bytes, "RIFF") || isId(bytes, "RF64")) || ! isId(bytes + 8, "WAVE"))
        file.reject("no RIFF/RF64 WAVE header");

    const auto isRf64 = isId(bytes, "RF64");
    std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(le32(bytes + 4));
    std::uint64_t rf64DataBytes = 0;
    std::uint64_t chunk = 12;

    if (isRf64)
    {
        // RF64 keeps the 64-bit RIFF and data sizes in a ds64 chunk that comes first.
        if (! file.contains(chunk, 8) || ! isId(bytes + chunk, "ds64"))
            file.reject("RF64 without a ds64 chunk");

        const auto ds64Bytes = static_cast<std::uint64_t>(le32(bytes + chunk + 4));

        if (ds64Bytes < ds64MinBytes || ! file.contains(chunk + 8, ds64Bytes))
            file.reject("truncated ds64 chunk");

        riffEnd = 8 + std::min(le64(bytes + chunk + 8), file.size());
        rf64DataBytes = le64(bytes + chunk + 16);
        chunk += 8 + ds64Bytes + (ds64Bytes & 1);
    }

    // Chunks past the declared RIFF length are not part of the file's content; neither is a trailing pad.
    const auto end = std::min(riffEnd, file.size());
    const std::uint8_t* format = nullptr;
    std::uint64_t formatBytes = 0;
    std::uint64_t dataBytes = 0;
    bool haveData = false;

    while (chunk + 8 <= end && (format == nullptr || ! haveData))
    {
        const auto* header = bytes + chunk;
        auto chunkBytes = static_cast<std::uint64_t>(le32(header + 4));

        if (isId(header, "data") && isRf64)
            chunkBytes = rf64DataBytes;

        const auto body = chunk + 8;

        if (! file.contains(body, chunkBytes))
            file.reject("chunk " + idText(header) + " declares "
                        + juce::String(static_cast<juce::int64>(
                            std::min<std::uint64_t>(chunkBytes, std::numeric_limits<juce::int64>::max())))
                        + " bytes, more than the file holds after it ("
                        + juce::String(static_cast<juce::int64>(file.size() - body)) + ")");

        if (isId(header, "fmt ") && format == nullptr)
        {
            format = bytes + body;
            formatBytes = chunkBytes;
        }
        else if (isId(header, "data") && ! haveData)
        {
            dataOffset = body;
            dataBytes = chunkBytes;
            haveData = true;
        }

        chunk = body + chunkBytes + (chunkBytes & 1);
    }

    if (format == nullptr)
        file.reject("no fmt chunk");
    if (! haveData)
        file.reject("no data chunk");
    if (formatBytes < plainFmtBytes)
        file.reject("fmt chunk of " + juce::String(static_cast<juce::int64>(formatBytes)) + " bytes");

    const auto tag = le16(format);
    const auto channels = le16(format + 2);
    sampleRateHz = le32(format + 4);
    const auto blockAlign = le16(format + 12);
    const auto bitsPerSample = le16(format + 14);

    if (tag == formatExtensible)
    {
        if (formatBytes < extensibleFmtBytes)
            file.reject("extensible fmt chunk of " + juce::String(static_cast<juce::int64>(formatBytes)) + " bytes");

        const auto* guid = format + 24;

        if (std::memcmp(guid, floatGuid, 16) == 0)
            isFloat = true;
        else if (std::memcmp(guid, pcmGuid, 16) != 0 && std::memcmp(guid, ambisonicGuid, 16) != 0)
            file.reject("unsupported extensible sub-format");
    }
    else if (tag == formatFloat)
    {
        isFloat = true;
    }
    else if (tag != formatPcm)
    {
        file.reject("unsupported format tag " + juce::String(tag));
    }

    if (isFloat ? bitsPerSample != 32
                : (bitsPerSample != 8 && bitsPerSample != 16 && bitsPerSample != 24 && bitsPerSample != 32))
        file.reject(juce::String(bitsPerSample) + "-bit " + (isFloat ? "float" : "PCM")
                    + " samples (8-, 16-, 24- and 32-bit PCM and 32-bit float are read)");

    if (channels < 1 || channels > maxFileChannels)
        file.reject(juce::String(channels) + " channels (1 to " + juce::String(maxFileChannels) + " are read)");

    numChannels = channels;
    bytesPerSample = bitsPerSample / 8;

    if (blockAlign != numChannels * bytesPerSample)
        file.reject("block align " + juce::String(blockAlign) + " for " + juce::String(numChannels) + " channels of "
                    + juce::String(bitsPerSample) + " bits");

    if (sampleRateHz < minSampleRate || sampleRateHz > maxSampleRate)
        file.reject("sample rate " + juce::String(static_cast<juce::int64>(sampleRateHz)) + " Hz (the plug-in runs at "
                    + juce::String(minSampleRate) + " to " + juce::String(maxSampleRate) + " Hz)");

    // A trailing partial frame is not read.
    numFrames = static_cast<juce::int64>(dataBytes / blockAlign);
}

void WavFile::read(juce::AudioBuffer<float>& destination) const
{
    jassert(destination.getNumSamples() >= numFrames);

    const auto frameBytes = static_cast<std::uint64_t>(numChannels * bytesPerSample);

    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        const auto* source =
            file.data() + dataOffset + static_cast<std::uint64_t>(std::min(channel, numChannels - 1) * bytesPerSample);
        auto* samples = destination.getWritePointer(channel);

        for (juce::int64 frame = 0; frame < numFrames; ++frame)
            samples[frame] =
                decodeSample(source + static_cast<std::uint64_t>(frame) * frameBytes, bytesPerSample, isFloat);
    }
}
} // namespace vorlen::v5::host
