#pragma once

#include "Imprint/WavValidation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// WAV and RF64 files built from the container description alone, for the validator's tests: every size field is
// computed from what the file holds unless a test overrides it. Nothing here calls the plug-in's validator.
namespace vorlen::test
{
using Bytes = std::vector<std::uint8_t>;

// Sub-format GUIDs as they lie in a file.
inline constexpr std::array<std::uint8_t, 16> pcmSubFormat { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
inline constexpr std::array<std::uint8_t, 16> floatSubFormat { 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
inline constexpr std::array<std::uint8_t, 16> ambisonicSubFormat { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                                                   0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };

// The fields of a "fmt " body; blockAlign and byteRate follow from the others unless set.
struct WavFormat
{
    std::uint16_t tag = 1; // 1 integer PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t channels = 2;
    std::uint32_t sampleRate = 48000;
    std::uint16_t bits = 16;
    std::optional<std::uint16_t> blockAlign;
    std::optional<std::uint32_t> byteRate;
    // Extensible only.
    std::uint16_t extensionSize = 22;
    std::optional<std::uint16_t> validBits; // the bits unless set
    std::uint32_t channelMask = 3;
    std::array<std::uint8_t, 16> subFormat = pcmSubFormat;
    // Body length: 16, or 40 for the extensible format, unless set (longer bodies end in zeros).
    std::optional<std::size_t> bodyBytes;

    [[nodiscard]] std::uint16_t frameBytes() const;
    [[nodiscard]] Bytes body() const;
};

// Audio for a data chunk: the bytes as stored and the samples a reader should return (left, right; right = left
// for mono), on the grid of the sample format so that every value is exact.
struct WavAudio
{
    Bytes bytes;
    std::vector<std::array<float, 2>> frames;
};

// A deterministic ramp of integer PCM (8, 16, 24 or 32 bits) or 32-bit float.
[[nodiscard]] WavAudio makeAudio(const WavFormat& format, std::size_t frames);
// 32-bit float frames as given, interleaved (mono takes the left value).
[[nodiscard]] WavAudio floatAudio(std::uint16_t channels, const std::vector<std::array<float, 2>>& frames);

struct WavChunk
{
    std::string id; // four characters
    Bytes body;
    std::optional<std::uint32_t> sizeField; // the body's length unless set
    bool padded = true;                     // an odd body is followed by a pad byte
};

struct WavFile
{
    std::string container = "RIFF";
    std::string form = "WAVE";
    std::optional<std::uint32_t> sizeField; // the size after the first 8 bytes, or 0xFFFFFFFF for RF64
    std::vector<WavChunk> chunks;

    // RF64: a leading ds64 chunk unless switched off; its sizes follow from the file unless set.
    bool ds64 = true;
    std::optional<std::uint64_t> rf64RiffSize;
    std::optional<std::uint64_t> rf64DataSize; // the first "data" body's length
    std::vector<std::pair<std::string, std::uint64_t>> sizeTable;
    std::optional<std::uint32_t> tableLengthField;
    std::optional<std::uint32_t> ds64SizeField;
    std::size_t ds64ExtraBytes = 0; // zeros after the table, inside the ds64 body

    Bytes trailing; // bytes after the container

    [[nodiscard]] Bytes bytes() const;
};

[[nodiscard]] WavChunk formatChunk(const WavFormat& format);
[[nodiscard]] WavChunk dataChunk(const WavAudio& audio);

// fmt then data; for RF64 the data chunk takes its size from the ds64 table's data size.
[[nodiscard]] WavFile simpleWav(const WavFormat& format, const WavAudio& audio, const std::string& container = "RIFF");

void putU16(Bytes& out, std::uint16_t value);
void putU32(Bytes& out, std::uint32_t value);
void putU64(Bytes& out, std::uint64_t value);
void setU32(Bytes& bytes, std::size_t offset, std::uint32_t value);

// The validator's view of bytes in memory. `claimedSize` is what the file size is said to be, so a test can claim
// more bytes than there are (a file that shrank, or a large file whose audio the validator never reads).
class MemoryWavFile final : public v5::WavFileReader
{
public:
    explicit MemoryWavFile(Bytes content) : bytes(std::move(content)), claimed(static_cast<std::int64_t>(bytes.size()))
    {
    }
    MemoryWavFile(Bytes content, std::int64_t claimedSize) : bytes(std::move(content)), claimed(claimedSize) {}

    bool readAt(std::uint64_t offset, void* destination, std::size_t count) override;
    [[nodiscard]] std::int64_t claimedSize() const noexcept { return claimed; }

private:
    Bytes bytes;
    std::int64_t claimed;
};

[[nodiscard]] v5::WavLayout validate(const Bytes& bytes);
} // namespace vorlen::test
