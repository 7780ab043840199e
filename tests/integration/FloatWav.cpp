/*
 * Turns per-channel float samples into the bytes of a RIFF/WAVE file and back. The writer builds
 * the whole file in memory, header first, then the samples interleaved frame by frame. The reader
 * walks the chunks and returns at the first data chunk, so a format chunk has to come before it.
 * Both use the same pair of little-endian helpers.
 */
#include "FloatWav.h"

#include "Harness.h"

#include <cstdint>
#include <cstring>

namespace vorlen::v5::integration
{
namespace
{
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xfffe;

void put(std::string& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xffu);
}

// Goes from the highest byte down to the lowest, so 80 bb 00 00 gives 48000. The caller makes sure
// the range lies within `bytes`.
std::uint32_t get(const std::string& bytes, std::size_t offset, int size)
{
    std::uint32_t value = 0;

    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);

    return value;
}
} // namespace

void writeFloatWav(const std::string& path, const FloatWav& wav)
{
    const auto numChannels = static_cast<std::uint32_t>(wav.channels.size());
    const auto dataBytes = numChannels * static_cast<std::uint32_t>(wav.numFrames()) * 4u;

    std::string bytes = "RIFF";
    // The size leaves out the 8 bytes up to and including itself: 4 for WAVE, 24 for the format
    // chunk and 8 for the data header make 36. Two channels of 256 frames hold 2048 data bytes,
    // giving 2084.
    put(bytes, 36u + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(bytes, 16, 4);
    put(bytes, formatFloat, 2);
    put(bytes, numChannels, 2);
    put(bytes, static_cast<std::uint32_t>(wav.sampleRate), 4);
    put(bytes, static_cast<std::uint32_t>(wav.sampleRate) * numChannels * 4u, 4);
    put(bytes, numChannels * 4u, 2);
    put(bytes, 32, 2);
    bytes += "data";
    put(bytes, dataBytes, 4);

    for (int frame = 0; frame < wav.numFrames(); ++frame)
    {
        for (const auto& channel : wav.channels)
        {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &channel[static_cast<std::size_t>(frame)], 4);
            put(bytes, bits, 4);
        }
    }

    writeFile(path, bytes);
}

std::optional<FloatWav> readFloatWav(const std::string& path)
{
    const auto bytes = readFile(path);

    // A file that can't be opened reads as an empty string and ends here too.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;

    FloatWav wav;
    std::size_t numChannels = 0;
    bool isFloat = false;

    for (std::size_t chunk = 12; chunk + 8 <= bytes.size();)
    {
        const auto id = bytes.substr(chunk, 4);
        const auto size = static_cast<std::size_t>(get(bytes, chunk + 4, 4));
        const auto body = chunk + 8;

        // Keeps the reads below inside the file and bounds the allocation by its real length.
        if (body + size > bytes.size())
            return std::nullopt;

        if (id == "fmt " && size >= 16)
        {
            auto tag = get(bytes, body, 2);

            if (tag == formatExtensible && size >= 26)
                tag = get(bytes, body + 24, 2); // first two bytes of the sub-format GUID

            numChannels = get(bytes, body + 2, 2);
            wav.sampleRate = static_cast<int>(get(bytes, body + 4, 4));
            isFloat = tag == formatFloat && get(bytes, body + 14, 2) == 32;
        }
        else if (id == "data")
        {
            if (! isFloat || numChannels == 0)
                return std::nullopt;

            // An incomplete last frame is dropped: 20 bytes of stereo give 2 frames.
            const auto frames = size / (4 * numChannels);
            wav.channels.assign(numChannels, std::vector<float>(frames));

            for (std::size_t frame = 0; frame < frames; ++frame)
            {
                for (std::size_t channel = 0; channel < numChannels; ++channel)
                {
                    const auto bits = get(bytes, body + 4 * (frame * numChannels + channel), 4);
                    std::memcpy(&wav.channels[channel][frame], &bits, 4);
                }
            }

            return wav;
        }

        // An odd-sized chunk is followed by a pad byte that its size doesn't count.
        chunk = body + size + (size & 1u);
    }

    return std::nullopt;
}
} // namespace vorlen::v5::integration
