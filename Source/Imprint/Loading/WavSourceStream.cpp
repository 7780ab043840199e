/*
 * Presents an accepted WAV file to a decoder as a minimal one: a header built in memory, the
 * file's sample data, and a pad byte when the data size is odd. Validation runs first through an
 * adapter over the same stream, and the layout it yields fixes every size here. Reads then move
 * one position through the three regions in order, fetching only sample data from the file. If
 * that data comes up short, a flag stays set for decodeReferenceAudio to check after its last
 * block.
 */
#include "Imprint/Loading/WavSourceStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorlen::v5
{
namespace
{
// The validator's view of a framework stream.
class StreamReader final : public WavFileReader
{
public:
    explicit StreamReader(juce::InputStream& streamToRead) : stream(streamToRead) {}

    bool readAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        // The validator reads at most 40 bytes at a time, inside a file of at most 64 MiB.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<juce::int64>::max())
            || count > static_cast<std::size_t>(std::numeric_limits<int>::max())
            || ! stream.setPosition(static_cast<juce::int64>(offset)))
            return false;
        // A short read counts as a failure, so the validator never judges a partly filled buffer.
        return stream.read(destination, static_cast<int>(count)) == static_cast<int>(count);
    }

private:
    juce::InputStream& stream;
};

void putId(std::uint8_t* out, const char* id) noexcept
{
    std::memcpy(out, id, 4);
}

void putU32(std::uint8_t* out, std::uint32_t value) noexcept
{
    // Lowest byte first, as RIFF requires, whatever the host's byte order: 138 is stored as 8A 00
    // 00 00.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
} // namespace

WavLayout validateWavFile(juce::InputStream& file, juce::int64 fileSize) noexcept
{
    StreamReader reader(file);
    return validateWavFile(reader, fileSize);
}

WavSourceStream::WavSourceStream(std::unique_ptr<juce::InputStream> fileToRead, const WavLayout& validLayout)
    : file(std::move(fileToRead)), layout(validLayout)
{
    // Data sizes of an accepted layout are at most 32 MiB, so the 32-bit size fields always hold them.
    const auto formatSize = layout.formatSize;
    const auto dataSize = static_cast<std::uint32_t>(layout.dataSize);
    const auto pad = dataSize & 1u;
    // 12 bytes of RIFF form plus two 8-byte chunk headers. With a 16-byte format and 101 data
    // bytes the header is 44 bytes, the RIFF size 138 and the total length 146, which is the RIFF
    // size plus its own 8-byte header.
    headerSize = formatSize + 28;

    auto* out = header.data();
    putId(out, "RIFF");
    putU32(out + 4, formatSize + 20 + dataSize + pad);
    putId(out + 8, "WAVE");
    putId(out + 12, "fmt ");
    putU32(out + 16, formatSize);
    std::memcpy(out + 20, layout.formatBytes.data(), formatSize);
    putId(out + 20 + formatSize, "data");
    putU32(out + 24 + formatSize, dataSize);

    totalLength = headerSize + layout.dataSize + pad;
}

WavSourceStream::~WavSourceStream() = default;

juce::int64 WavSourceStream::getTotalLength()
{
    return static_cast<juce::int64>(totalLength);
}

bool WavSourceStream::isExhausted()
{
    return position >= totalLength;
}

int WavSourceStream::read(void* destination, int bytesToRead)
{
    if (bytesToRead <= 0)
        return 0;

    auto* out = static_cast<std::uint8_t*>(destination);
    // The position never passes totalLength, so this unsigned subtraction cannot wrap; at the end
    // it gives 0.
    const std::uint64_t wanted =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(bytesToRead), totalLength - position);
    std::uint64_t delivered = 0;

    if (position < headerSize)
    {
        const auto count = std::min<std::uint64_t>(headerSize - position, wanted);
        std::memcpy(out, header.data() + position, static_cast<std::size_t>(count));
        position += count;
        delivered += count;
    }

    const std::uint64_t dataEnd = headerSize + layout.dataSize;
    if (delivered < wanted && position < dataEnd)
    {
        const auto count = std::min(dataEnd - position, wanted - delivered);
        // Seeks before each data read, because validation left the file elsewhere. With a 44-byte
        // header, position 144 maps to dataOffset + 100.
        if (! file->setPosition(static_cast<juce::int64>(layout.dataOffset + (position - headerSize))))
        {
            truncated = true;
            return static_cast<int>(delivered);
        }

        // A negative result counts as 0 bytes, so it ends as truncation instead of a huge unsigned
        // count.
        const auto got = static_cast<std::uint64_t>(std::max(file->read(out + delivered, static_cast<int>(count)), 0));
        delivered += got;
        position += got;
        if (got < count)
        {
            truncated = true;
            return static_cast<int>(delivered);
        }
    }

    // Only the pad byte can remain.
    if (delivered < wanted)
    {
        out[delivered] = 0;
        ++delivered;
        ++position;
    }
    return static_cast<int>(delivered);
}

juce::int64 WavSourceStream::getPosition()
{
    return static_cast<juce::int64>(position);
}

bool WavSourceStream::setPosition(juce::int64 newPosition)
{
    // The end itself is a valid position; a refused seek leaves the position unchanged.
    if (newPosition < 0 || static_cast<std::uint64_t>(newPosition) > totalLength)
        return false;
    position = static_cast<std::uint64_t>(newPosition);
    return true;
}
} // namespace vorlen::v5
