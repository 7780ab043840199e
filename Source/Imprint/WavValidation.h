#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{
// Random access to the bytes of a file for the WAV validator.
class WavFileReader
{
public:
    virtual ~WavFileReader() = default;

    // Exactly `count` bytes from `offset` on; false when the position cannot be reached or fewer bytes arrive.
    virtual bool readAt(std::uint64_t offset, void* destination, std::size_t count) = 0;
};

// Where the one audio stream of an accepted WAV or RF64 file lies, and the format the WAV reader is to see.
struct WavLayout
{
    static constexpr std::uint32_t plainFormatSize = 16;
    static constexpr std::uint32_t extensibleFormatSize = 40;

    // The "fmt " body as read (16 bytes, or 40 for the extensible format with its extension size set to 22);
    // the rest 0.
    std::array<std::uint8_t, extensibleFormatSize> formatBytes {};
    std::uint32_t formatSize = 0; // 16 or 40
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bitsPerSample = 0;
    std::uint32_t blockAlign = 0;
    std::uint32_t chunkCount = 0; // chunks the walk visited
    std::uint64_t dataOffset = 0; // file offset of the first byte of the "data" body
    std::uint64_t dataSize = 0;   // bytes; at most 32 MiB in an accepted layout
    std::uint64_t frameCount = 0;
    std::string_view error; // empty when the file is accepted, else the reason shown to the user

    [[nodiscard]] bool isAccepted() const noexcept { return error.empty(); }
};

// Walks the RIFF or RF64 container of a file of `fileSize` bytes: every size and count is bounded before it is used,
// and exactly one supported "fmt " chunk must come before exactly one "data" chunk. Reads only chunk headers, the
// format and the ds64 size table, never the audio; keeps its whole state on the stack; never throws.
[[nodiscard]] WavLayout validateWavFile(WavFileReader& file, std::int64_t fileSize) noexcept;
} // namespace vorlen::v5
