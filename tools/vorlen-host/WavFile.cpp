#include "WavFile.h"

#include "Arguments.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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
// A non-PCM format's fmt chunk ends with the size of its extension (cbSize), 0 for float.
constexpr std::size_t floatFmtBytes = 18;
constexpr std::size_t factBytes = 4;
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
// What the RIFF or RF64 header says of the chunks after it.
struct RiffHeader
{
    bool isRf64 = false;
    std::uint64_t contentEnd = 0;    // chunks past the declared RIFF length are not part of the file's content
    std::uint64_t rf64DataBytes = 0; // RF64: the data chunk's size, from the ds64 chunk
    std::uint64_t firstChunk = 12;
};

RiffHeader readRiffHeader(const InputFile& file)
{
    const auto* bytes = file.data();

    if (! file.contains(0, 12) || ! (isId(bytes, "RIFF") || isId(bytes, "RF64")) || ! isId(bytes + 8, "WAVE"))
        file.reject("no RIFF/RF64 WAVE header");

    RiffHeader header;
    header.isRf64 = isId(bytes, "RF64");
    std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(le32(bytes + 4));

    if (header.isRf64)
    {
        // RF64 keeps the 64-bit RIFF and data sizes in a ds64 chunk that comes first.
        const auto chunk = header.firstChunk;

        if (! file.contains(chunk, 8) || ! isId(bytes + chunk, "ds64"))
            file.reject("RF64 without a ds64 chunk");

        const auto ds64Bytes = static_cast<std::uint64_t>(le32(bytes + chunk + 4));

        if (ds64Bytes < ds64MinBytes || ! file.contains(chunk + 8, ds64Bytes))
            file.reject("truncated ds64 chunk");

        riffEnd = 8 + std::min(le64(bytes + chunk + 8), file.size());
        header.rf64DataBytes = le64(bytes + chunk + 16);
        header.firstChunk += 8 + ds64Bytes + (ds64Bytes & 1);
    }

    // Nor is a trailing pad.
    header.contentEnd = std::min(riffEnd, file.size());
    return header;
}

// The first fmt and the first data chunk; every chunk before them must lie inside the file.
struct WavChunks
{
    const std::uint8_t* format = nullptr;
    std::uint64_t formatBytes = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
    bool haveData = false;
};

WavChunks findChunks(const InputFile& file, const RiffHeader& riff)
{
    const auto* bytes = file.data();
    WavChunks chunks;

    for (auto chunk = riff.firstChunk; chunk + 8 <= riff.contentEnd && (chunks.format == nullptr || ! chunks.haveData);)
    {
        const auto* header = bytes + chunk;
        const bool isData = isId(header, "data");
        const auto chunkBytes =
            isData && riff.isRf64 ? riff.rf64DataBytes : static_cast<std::uint64_t>(le32(header + 4));
        const auto body = chunk + 8;

        if (! file.contains(body, chunkBytes))
            file.reject("chunk " + idText(header) + " declares "
                        + juce::String(static_cast<juce::int64>(
                            std::min<std::uint64_t>(chunkBytes, std::numeric_limits<juce::int64>::max())))
                        + " bytes, more than the file holds after it ("
                        + juce::String(static_cast<juce::int64>(file.size() - body)) + ")");

        if (isId(header, "fmt ") && chunks.format == nullptr)
        {
            chunks.format = bytes + body;
            chunks.formatBytes = chunkBytes;
        }
        else if (isData && ! chunks.haveData)
        {
            chunks.dataOffset = body;
            chunks.dataBytes = chunkBytes;
            chunks.haveData = true;
        }

        chunk = body + chunkBytes + (chunkBytes & 1);
    }

    if (chunks.format == nullptr)
        file.reject("no fmt chunk");
    if (! chunks.haveData)
        file.reject("no data chunk");
    if (chunks.formatBytes < plainFmtBytes)
        file.reject("fmt chunk of " + juce::String(static_cast<juce::int64>(chunks.formatBytes)) + " bytes");

    return chunks;
}

// Whether the format tag, or an extensible chunk's sub-format, stands for float samples; any format other
// than integer PCM and float is refused.
bool holdsFloat(const InputFile& file, const WavChunks& chunks)
{
    const auto tag = le16(chunks.format);

    if (tag == formatExtensible)
    {
        if (chunks.formatBytes < extensibleFmtBytes)
            file.reject("extensible fmt chunk of " + juce::String(static_cast<juce::int64>(chunks.formatBytes))
                        + " bytes");

        const auto* guid = chunks.format + 24;

        if (std::memcmp(guid, floatGuid, 16) == 0)
            return true;
        if (std::memcmp(guid, pcmGuid, 16) != 0 && std::memcmp(guid, ambisonicGuid, 16) != 0)
            file.reject("unsupported extensible sub-format");

        return false;
    }

    if (tag != formatFloat && tag != formatPcm)
        file.reject("unsupported format tag " + juce::String(tag));

    return tag == formatFloat;
}

// The fields of the fmt chunk the reader uses, each checked against what it reads.
struct WavFormat
{
    std::uint16_t channels = 0;
    std::uint32_t sampleRateHz = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    bool isFloat = false;
};

WavFormat readFormat(const InputFile& file, const WavChunks& chunks)
{
    WavFormat format;
    format.channels = le16(chunks.format + 2);
    format.sampleRateHz = le32(chunks.format + 4);
    format.blockAlign = le16(chunks.format + 12);
    format.bitsPerSample = le16(chunks.format + 14);
    format.isFloat = holdsFloat(file, chunks);

    const auto bits = format.bitsPerSample;
    const bool bitsRead = format.isFloat ? bits == 32 : (bits == 8 || bits == 16 || bits == 24 || bits == 32);

    if (! bitsRead)
        file.reject(juce::String(bits) + "-bit " + (format.isFloat ? "float" : "PCM")
                    + " samples (8-, 16-, 24- and 32-bit PCM and 32-bit float are read)");

    if (format.channels < 1 || format.channels > maxFileChannels)
        file.reject(juce::String(format.channels) + " channels (1 to " + juce::String(maxFileChannels) + " are read)");

    if (format.blockAlign != format.channels * (bits / 8))
        file.reject("block align " + juce::String(format.blockAlign) + " for " + juce::String(format.channels)
                    + " channels of " + juce::String(bits) + " bits");

    if (format.sampleRateHz < minSampleRate || format.sampleRateHz > maxSampleRate)
        file.reject("sample rate " + juce::String(static_cast<juce::int64>(format.sampleRateHz))
                    + " Hz (the plug-in runs at " + juce::String(minSampleRate) + " to " + juce::String(maxSampleRate)
                    + " Hz)");

    return format;
}
void putLe16(juce::MemoryOutputStream& out, std::uint32_t value)
{
    out.writeShort(static_cast<short>(static_cast<std::uint16_t>(value)));
}
void putLe32(juce::MemoryOutputStream& out, std::uint32_t value)
{
    out.writeInt(static_cast<int>(value));
}
void putId(juce::MemoryOutputStream& out, const char* id)
{
    out.write(id, 4);
}
} // namespace

WavFile::WavFile(const juce::String& path) : file(path, "WAV", maxWavFileBytes)
{
    const auto chunks = findChunks(file, readRiffHeader(file));
    const auto format = readFormat(file, chunks);

    numChannels = format.channels;
    bytesPerSample = format.bitsPerSample / 8;
    isFloat = format.isFloat;
    sampleRateHz = format.sampleRateHz;
    dataOffset = chunks.dataOffset;
    // A trailing partial frame is not read.
    numFrames = static_cast<juce::int64>(chunks.dataBytes / format.blockAlign);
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

bool writeFloatWav(juce::OutputStream& stream, const juce::AudioBuffer<float>& audio, std::uint32_t sampleRateHz)
{
    const auto channels = static_cast<std::uint32_t>(audio.getNumChannels());
    const auto frames = static_cast<std::uint64_t>(audio.getNumSamples());
    const auto frameBytes = channels * std::uint32_t { sizeof(float) };
    const auto dataBytes = frames * frameBytes;
    // What the RIFF size counts before the samples: "WAVE", then the fmt, fact and data chunks' headers and bodies.
    constexpr std::uint64_t headerBytes = 4 + (8 + floatFmtBytes) + (8 + factBytes) + 8;

    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - headerBytes
        || frames > std::numeric_limits<std::uint32_t>::max())
        return false;

    juce::MemoryOutputStream header;
    putId(header, "RIFF");
    putLe32(header, static_cast<std::uint32_t>(headerBytes + dataBytes));
    putId(header, "WAVE");
    putId(header, "fmt ");
    putLe32(header, floatFmtBytes);
    putLe16(header, formatFloat);
    putLe16(header, channels);
    putLe32(header, sampleRateHz);
    putLe32(header, sampleRateHz * frameBytes); // bytes per second
    putLe16(header, frameBytes);                // block align
    putLe16(header, 32);                        // bits per sample
    putLe16(header, 0);                         // cbSize: no extension
    putId(header, "fact");
    putLe32(header, factBytes);
    putLe32(header, static_cast<std::uint32_t>(frames));
    putId(header, "data");
    putLe32(header, static_cast<std::uint32_t>(dataBytes));

    if (! stream.write(header.getData(), header.getDataSize()))
        return false;

    // Interleaved a run of frames at a time; each sample keeps its bits (NaN payloads included).
    constexpr int runFrames = 4096;
    std::vector<std::uint32_t> words(static_cast<std::size_t>(runFrames) * channels);

    for (int start = 0; start < audio.getNumSamples(); start += runFrames)
    {
        const auto count = std::min(runFrames, audio.getNumSamples() - start);

        for (std::uint32_t channel = 0; channel < channels; ++channel)
        {
            const auto* samples = audio.getReadPointer(static_cast<int>(channel), start);

            for (int frame = 0; frame < count; ++frame)
            {
                std::uint32_t word;
                std::memcpy(&word, samples + frame, sizeof(word));
                words[static_cast<std::size_t>(frame) * channels + channel] = juce::ByteOrder::swapIfBigEndian(word);
            }
        }

        if (! stream.write(words.data(), static_cast<std::size_t>(count) * frameBytes))
            return false;
    }

    return true;
}
} // namespace vorlen::v5::host
