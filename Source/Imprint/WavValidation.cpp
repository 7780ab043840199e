#include "Imprint/WavValidation.h"

#include <cstring>

namespace vorlen::v5
{
namespace
{
constexpr std::int64_t smallestFileBytes = 12;
constexpr std::int64_t largestFileBytes = 67108864; // 64 MiB, the loader's own file limit
constexpr std::uint32_t mostChunks = 65536;
constexpr std::uint32_t mostSizeEntries = 64;
constexpr std::uint32_t ds64SizesBytes = 28; // RIFF size, data size, sample count, table length
constexpr std::uint32_t sizeEntryBytes = 12;
constexpr std::uint64_t ds64Offset = 12;
constexpr std::uint64_t ds64BodyOffset = 20;
constexpr std::uint64_t sizeTableOffset = ds64BodyOffset + ds64SizesBytes;
constexpr std::uint32_t sizeFromTable = 0xFFFFFFFFu;
constexpr std::uint16_t extensibleTag = 0xFFFE;
constexpr std::uint16_t keptExtensionSize = 22;
constexpr std::uint32_t integerPcm = 1;
constexpr std::uint32_t ieeeFloat = 3;
constexpr std::uint32_t fewestFrames = 64;
constexpr std::uint32_t longestSeconds = 60;
constexpr std::uint64_t mostFrames = 4194304; // 32 MiB of decoded stereo float frames

// The last 12 bytes of every standard sub-format GUID (…-0000-0010-8000-00AA00389B71), as they lie in the file.
constexpr std::array<std::uint8_t, 12> standardSubFormatTail { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                               0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
// Ambisonic B-format PCM, 00000001-0721-11D3-8644-C8C1CA000000.
constexpr std::array<std::uint8_t, 16> ambisonicPcm { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xD3, 0x11,
                                                      0x86, 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00 };

constexpr std::uint32_t chunkId(const char (&text)[5]) noexcept
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0]))
           | static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8
           | static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16
           | static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

constexpr std::uint32_t riffId = chunkId("RIFF");
constexpr std::uint32_t rf64Id = chunkId("RF64");
constexpr std::uint32_t waveId = chunkId("WAVE");
constexpr std::uint32_t ds64Id = chunkId("ds64");
constexpr std::uint32_t formatId = chunkId("fmt ");
constexpr std::uint32_t dataId = chunkId("data");

std::uint16_t u16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t u64(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32;
}

// One 64-bit chunk size of the RF64 table.
struct SizeEntry
{
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    bool used = false;
};

// The checks of one "fmt " chunk whose size fits its container; on success the format fields of `layout` are set.
std::string_view readFormat(WavFileReader& file, std::uint64_t body, std::uint64_t size, WavLayout& layout) noexcept
{
    std::array<std::uint8_t, WavLayout::extensibleFormatSize> format {};
    if (! file.readAt(body, format.data(), WavLayout::plainFormatSize))
        return "Cannot read WAV format.";

    const auto tag = u16(format.data());
    const bool extensible = tag == extensibleTag;
    const std::uint32_t structureSize = extensible ? WavLayout::extensibleFormatSize : WavLayout::plainFormatSize;
    if (size < structureSize
        || (extensible
            && ! file.readAt(body + WavLayout::plainFormatSize, format.data() + WavLayout::plainFormatSize,
                             WavLayout::extensibleFormatSize - WavLayout::plainFormatSize)))
        return "Truncated WAV extended format.";

    const std::uint32_t channels = u16(format.data() + 2);
    const std::uint32_t sampleRate = u32(format.data() + 4);
    const std::uint64_t byteRate = u32(format.data() + 8);
    const std::uint32_t blockAlign = u16(format.data() + 12);
    const std::uint32_t bits = u16(format.data() + 14);

    std::uint32_t code = tag;
    if (extensible)
    {
        const std::uint64_t extensionSize = u16(format.data() + 16);
        const std::uint32_t validBits = u16(format.data() + 18);
        if (extensionSize < keptExtensionSize || extensionSize + 18 > size || validBits > bits)
            return "Invalid WAV extension size/precision.";

        const std::uint8_t* subFormat = format.data() + 24;
        if (std::memcmp(subFormat + 4, standardSubFormatTail.data(), standardSubFormatTail.size()) == 0)
            code = u32(subFormat);
        else if (std::memcmp(subFormat, ambisonicPcm.data(), ambisonicPcm.size()) == 0)
            code = integerPcm;
        else
            return "Unsupported WAV subtype.";

        // The reader is shown exactly the 22 bytes of extension that it knows.
        format[16] = keptExtensionSize;
        format[17] = 0;
    }

    const bool pcm = code == integerPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    if (! pcm && ! (code == ieeeFloat && bits == 32))
        return "Use PCM8/16/24/32 or IEEE float32 WAV.";
    if (channels < 1 || channels > 2 || sampleRate < 8000 || sampleRate > 192000)
        return "WAV must be mono/stereo,8-192kHz.";
    if (blockAlign != channels * bits / 8 || byteRate != static_cast<std::uint64_t>(blockAlign) * sampleRate)
        return "Inconsistent WAV block alignment or byte rate.";

    layout.formatBytes = format;
    layout.formatSize = structureSize;
    layout.channels = channels;
    layout.sampleRate = sampleRate;
    layout.bitsPerSample = bits;
    layout.blockAlign = blockAlign;
    return {};
}

// The checks of the "data" chunk after an accepted format.
std::string_view readData(std::uint64_t body, std::uint64_t size, WavLayout& layout) noexcept
{
    if (size % layout.blockAlign != 0)
        return "WAV data ends inside an audio frame.";

    const std::uint64_t frames = size / layout.blockAlign;
    if (frames < fewestFrames)
        return "The reference must be at least 50 ms long.";
    if (frames > static_cast<std::uint64_t>(longestSeconds) * layout.sampleRate)
        return "The reference is longer than 60 seconds.";
    if (frames > mostFrames)
        return "The reference exceeds 32 MiB of decoded audio.";

    layout.dataOffset = body;
    layout.dataSize = size;
    layout.frameCount = frames;
    return {};
}

// The whole walk; the text of the first failing check, or empty. Every size read from the file is held in 64 bits
// and compared against what is left (size > end - offset), never added to an offset before it is bounded.
std::string_view walk(WavFileReader& file, std::int64_t fileSizeSigned, WavLayout& layout) noexcept
{
    if (fileSizeSigned < smallestFileBytes || fileSizeSigned > largestFileBytes)
        return "WAV file size must be12 bytes to64MiB.";
    const auto fileSize = static_cast<std::uint64_t>(fileSizeSigned);

    std::array<std::uint8_t, 12> head {};
    if (! file.readAt(0, head.data(), head.size()))
        return "Cannot read WAV header.";

    const auto containerId = u32(head.data());
    if ((containerId != riffId && containerId != rf64Id) || u32(head.data() + 8) != waveId)
        return "Use RIFF/RF64 WAVE audio.";

    const bool rf64 = containerId == rf64Id;
    std::uint64_t containerEnd = static_cast<std::uint64_t>(u32(head.data() + 4)) + 8;
    std::uint64_t offset = 12;

    std::array<SizeEntry, mostSizeEntries> sizeTable {};
    std::uint32_t sizeEntries = 0;
    std::uint64_t rf64DataSize = 0;
    if (rf64)
    {
        std::array<std::uint8_t, 8> ds64 {};
        if (fileSize < ds64BodyOffset || u32(head.data() + 4) != sizeFromTable
            || ! file.readAt(ds64Offset, ds64.data(), ds64.size()) || u32(ds64.data()) != ds64Id)
            return "RF64 requires its leading ds64 chunk.";

        const std::uint64_t ds64Size = u32(ds64.data() + 4);
        std::array<std::uint8_t, ds64SizesBytes> sizes {};
        if (ds64Size < ds64SizesBytes || ds64Size > fileSize - ds64BodyOffset
            || ! file.readAt(ds64BodyOffset, sizes.data(), sizes.size()))
            return "Truncated RF64 sizes.";

        const auto riffSize = u64(sizes.data());
        if (riffSize < 4 || riffSize > fileSize - 8)
            return "RF64 size exceeds available bytes.";
        containerEnd = riffSize + 8;
        rf64DataSize = u64(sizes.data() + 8);

        const std::uint64_t tableLength = u32(sizes.data() + 24);
        if (tableLength > mostSizeEntries || ds64Size < ds64SizesBytes + sizeEntryBytes * tableLength)
            return "RF64 size table exceeds its bounded budget.";

        sizeEntries = static_cast<std::uint32_t>(tableLength);
        for (std::uint32_t i = 0; i < sizeEntries; ++i)
        {
            std::array<std::uint8_t, sizeEntryBytes> entry {};
            if (! file.readAt(sizeTableOffset + sizeEntryBytes * i, entry.data(), entry.size()))
                return "Truncated RF64 size entry.";
            sizeTable[i] = { u32(entry.data()), u64(entry.data() + 4), false };
        }

        offset = ds64BodyOffset + ds64Size + (ds64Size & 1);
        if (offset > containerEnd)
            return "RF64 header exceeds container.";
    }

    if (containerEnd < 12 || containerEnd > fileSize)
        return "WAV container exceeds available file bytes.";

    bool formatSeen = false;
    bool dataSeen = false;
    std::uint32_t chunks = 0;
    while (offset < containerEnd)
    {
        if (++chunks > mostChunks)
            return "WAV has too many chunks.";

        std::array<std::uint8_t, 8> header {};
        if (containerEnd - offset < header.size() || ! file.readAt(offset, header.data(), header.size()))
            return "Truncated WAV chunk header.";

        const auto id = u32(header.data());
        std::uint64_t size = u32(header.data() + 4);
        const std::uint64_t body = offset + header.size();

        if (rf64 && size == sizeFromTable)
        {
            if (id == dataId)
                size = rf64DataSize;
            else
            {
                SizeEntry* match = nullptr;
                for (std::uint32_t i = 0; i < sizeEntries && match == nullptr; ++i)
                    if (sizeTable[i].id == id && ! sizeTable[i].used)
                        match = &sizeTable[i];
                if (match == nullptr)
                    return "RF64 chunk has no matching64-bit size.";
                match->used = true;
                size = match->size;
            }
        }

        if (size > containerEnd - body)
            return "WAV chunk exceeds its container.";

        if (id == formatId)
        {
            if (formatSeen || dataSeen || size < WavLayout::plainFormatSize)
                return "WAV needs one complete format before audio data.";
            if (const auto error = readFormat(file, body, size, layout); ! error.empty())
                return error;
            formatSeen = true;
        }
        else if (id == dataId)
        {
            if (! formatSeen || dataSeen)
                return "WAV needs one data chunk after its format.";
            if (const auto error = readData(body, size, layout); ! error.empty())
                return error;
            dataSeen = true;
        }

        // size <= containerEnd - body, so the next chunk never starts past the container's end.
        offset = body + size;
        if ((size & 1) != 0 && offset < containerEnd)
            ++offset;
    }

    layout.chunkCount = chunks;
    if (! formatSeen || ! dataSeen)
        return "WAV has no supported audio stream.";
    return {};
}
} // namespace

WavLayout validateWavFile(WavFileReader& file, std::int64_t fileSize) noexcept
{
    WavLayout layout;
    if (const auto error = walk(file, fileSize, layout); ! error.empty())
    {
        WavLayout refused;
        refused.error = error;
        return refused;
    }
    return layout;
}
} // namespace vorlen::v5
