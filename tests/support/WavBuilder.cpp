/*
 * Builds WAV and RF64 files in memory, including ones whose headers are wrong on purpose, and
 * passes them to the validator. WavFormat gives the format body, makeAudio or floatAudio gives
 * sample bytes together with the frames a reader should get from them, and simpleWav joins both as
 * chunks. WavFile::bytes then lays out the file and fills in the sizes that depend on its length.
 * An optional field left empty means a derived value; a set one is written as it stands.
 */
#include "WavBuilder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace vorlen::test
{
void putU16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(Bytes& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putU64(Bytes& out, std::uint64_t value)
{
    putU32(out, static_cast<std::uint32_t>(value));
    putU32(out, static_cast<std::uint32_t>(value >> 32));
}

// Overwrites bytes that already exist; an offset past the end throws instead of growing the
// buffer.
void setU32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

namespace
{
void putId(Bytes& out, const std::string& id)
{
    // A shorter or longer id would shift everything after it, so "fmt " needs its trailing space.
    if (id.size() != 4)
        throw std::invalid_argument("a chunk id has four characters");
    out.insert(out.end(), id.begin(), id.end());
}
} // namespace

std::uint16_t WavFormat::frameBytes() const
{
    // Stereo at 24 bits gives 2 * 24 / 8 = 6 bytes.
    return blockAlign.value_or(static_cast<std::uint16_t>(channels * bits / 8));
}

Bytes WavFormat::body() const
{
    Bytes out;
    putU16(out, tag);
    putU16(out, channels);
    putU32(out, sampleRate);
    // The derived rate follows an overridden block alignment: 6 bytes at 48000 Hz give 288000.
    putU32(out, byteRate.value_or(static_cast<std::uint32_t>(frameBytes()) * sampleRate));
    putU16(out, frameBytes());
    putU16(out, bits);
    if (tag == 0xFFFE)
    {
        putU16(out, extensionSize);
        putU16(out, validBits.value_or(bits));
        putU32(out, channelMask);
        out.insert(out.end(), subFormat.begin(), subFormat.end());
    }
    // Cuts the body or fills it with zeros. A plain format has 16 bytes, so 18 adds two zero
    // bytes, which read as an empty extension.
    out.resize(bodyBytes.value_or(out.size()), 0);
    return out;
}

// The steps run from -127 to 127; the first frame has -127 on the left and 101 - 127 = -26 on the
// right. Float samples take four bytes whatever format.bits says, so a float format should state
// 32.
WavAudio makeAudio(const WavFormat& format, std::size_t frames)
{
    const bool isFloat = format.tag == 3 || (format.tag == 0xFFFE && format.subFormat == floatSubFormat);
    const int channels = format.channels;
    WavAudio audio;
    audio.frames.resize(frames);

    for (std::size_t i = 0; i < frames; ++i)
    {
        for (int c = 0; c < std::min(channels, 2); ++c)
        {
            // A ramp that crosses zero and differs between the channels; 8-bit PCM is unsigned around 128.
            const auto step = static_cast<std::int64_t>((i * 37 + static_cast<std::size_t>(c) * 101) % 255) - 127;
            float value = 0.0f;
            if (isFloat)
            {
                value = static_cast<float>(step) / 128.0f;
                putU32(audio.bytes, std::bit_cast<std::uint32_t>(value));
            }
            else
            {
                // Puts the step in the top byte, so the expected value is step / 128 at every
                // width: at 16 bits -127 becomes -32512, and -32512 / 32768 is again -127 / 128.
                // The width must be a whole number of bytes.
                const int shift = format.bits - 8;
                const std::int64_t sample = step << shift;
                value = static_cast<float>(static_cast<double>(step) / 128.0);
                // At 8 bits -127 is stored as 1 and zero as 128. Wider samples keep their two's
                // complement bits, so -32512 is written as 00 81.
                const auto stored =
                    format.bits == 8 ? static_cast<std::uint64_t>(sample + 128) : static_cast<std::uint64_t>(sample);
                for (int b = 0; b < format.bits / 8; ++b)
                    audio.bytes.push_back(static_cast<std::uint8_t>(stored >> (8 * b)));
            }
            audio.frames[i][static_cast<std::size_t>(c)] = value;
        }
        // A mono sample is expected on both sides.
        if (channels == 1)
            audio.frames[i][1] = audio.frames[i][0];
        // Channels past the second are stored as zeros; readers of these files take only two.
        for (int c = 2; c < channels; ++c)
            audio.bytes.insert(audio.bytes.end(), static_cast<std::size_t>(format.bits / 8), 0);
    }
    return audio;
}

WavAudio floatAudio(std::uint16_t channels, const std::vector<std::array<float, 2>>& frames)
{
    WavAudio audio;
    for (const auto& frame : frames)
    {
        putU32(audio.bytes, std::bit_cast<std::uint32_t>(frame[0]));
        // Any channel count other than 2 is stored as mono, and the second value of each frame is
        // dropped.
        if (channels == 2)
            putU32(audio.bytes, std::bit_cast<std::uint32_t>(frame[1]));
        audio.frames.push_back(channels == 2 ? frame : std::array<float, 2> { frame[0], frame[0] });
    }
    return audio;
}

WavChunk formatChunk(const WavFormat& format)
{
    return { "fmt ", format.body(), std::nullopt, true };
}

WavChunk dataChunk(const WavAudio& audio)
{
    return { "data", audio.bytes, std::nullopt, true };
}

WavFile simpleWav(const WavFormat& format, const WavAudio& audio, const std::string& container)
{
    WavFile file;
    file.container = container;
    file.chunks = { formatChunk(format), dataChunk(audio) };
    // In RF64 an all-ones size field says that the real size stands in the ds64 chunk.
    if (container == "RF64")
        file.chunks[1].sizeField = 0xFFFFFFFFu;
    return file;
}

Bytes WavFile::bytes() const
{
    const bool rf64 = container == "RF64";
    Bytes out;
    putId(out, container);
    // Holds the place of the container size, which is known only after the chunks are written.
    putU32(out, 0);
    putId(out, form);

    std::size_t riffSizeAt = 0;
    std::size_t dataSizeAt = 0;
    if (rf64 && ds64)
    {
        // 28 is three 64-bit fields and the 32-bit table length; a table row adds a four-byte id
        // and an eight-byte size, so one row makes 40.
        const auto bodySize = 28 + 12 * sizeTable.size() + ds64ExtraBytes;
        putId(out, "ds64");
        putU32(out, ds64SizeField.value_or(static_cast<std::uint32_t>(bodySize)));
        riffSizeAt = out.size();
        putU64(out, 0);
        dataSizeAt = out.size();
        putU64(out, 0);
        putU64(out, 0); // sample count, not used
        putU32(out, tableLengthField.value_or(static_cast<std::uint32_t>(sizeTable.size())));
        for (const auto& [id, size] : sizeTable)
        {
            putId(out, id);
            putU64(out, size);
        }
        out.insert(out.end(), ds64ExtraBytes, 0);
        if (bodySize % 2 != 0)
            out.push_back(0);
    }

    std::optional<std::uint64_t> firstDataSize;
    for (const auto& chunk : chunks)
    {
        putId(out, chunk.id);
        putU32(out, chunk.sizeField.value_or(static_cast<std::uint32_t>(chunk.body.size())));
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        // The pad byte keeps the next chunk on an even offset and is not counted in the size
        // field.
        if (chunk.padded && chunk.body.size() % 2 != 0)
            out.push_back(0);
        // Later data chunks do not change the size that ds64 reports.
        if (chunk.id == "data" && ! firstDataSize)
            firstDataSize = chunk.body.size();
    }

    // The id and the size field itself do not count. A 16-byte format and 4 data bytes make 12 +
    // 24 + 12 = 48 bytes, so the field says 40.
    const auto containerSize = static_cast<std::uint64_t>(out.size() - 8);
    setU32(out, 4, sizeField.value_or(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(containerSize)));
    if (rf64 && ds64)
    {
        const auto riffSize = rf64RiffSize.value_or(containerSize);
        const auto dataSize = rf64DataSize.value_or(firstDataSize.value_or(0));
        for (std::size_t i = 0; i < 8; ++i)
        {
            out[riffSizeAt + i] = static_cast<std::uint8_t>(riffSize >> (8 * i));
            out[dataSizeAt + i] = static_cast<std::uint8_t>(dataSize >> (8 * i));
        }
    }
    // Added after the sizes are settled, so these bytes lie outside the container's derived size.
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
}

bool MemoryWavFile::readAt(std::uint64_t offset, void* destination, std::size_t count)
{
    // Comparing with what is left after the offset avoids the sum offset + count, which could wrap
    // around.
    if (offset > bytes.size() || count > bytes.size() - offset)
        return false;
    // memcpy must not be given a null pointer even for zero bytes, and an empty buffer may have
    // one.
    if (count > 0)
        std::memcpy(destination, bytes.data() + offset, count);
    return true;
}

v5::WavLayout validate(const Bytes& bytes)
{
    MemoryWavFile file(bytes);
    return v5::validateWavFile(file, file.claimedSize());
}
} // namespace vorlen::test
