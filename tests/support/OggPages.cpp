/*
 * Edits Ogg files held in memory, and builds small or deliberately broken ones for tests. Page
 * edits share one walk, which finds a whole page, hands its header to a callback and then stores a
 * fresh checksum, so callbacks can ignore bytes 22 to 25. The broken code tree instead flips one
 * bit inside a packet and then runs the same walk with an empty edit.
 */
#include "OggPages.h"

#include "ReferenceFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace vorlen::test
{
namespace
{
constexpr std::size_t pageHeaderBytes = 27;

// A CRC-32 taken from the top bit down, starting at zero with no final inversion. Bytes 22 to 25
// hold the checksum itself and count as zero, so the result does not depend on the value stored
// there.
std::uint32_t checksum(const std::uint8_t* page, std::size_t length)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        crc ^= static_cast<std::uint32_t>(i >= 22 && i < 26 ? 0 : page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The length of the page at `at` when its segment table and body lie inside the file, else 0.
std::size_t pageLength(const Bytes& ogg, std::size_t at)
{
    // `at` must not lie beyond the end, or the unsigned difference would wrap.
    if (ogg.size() - at < pageHeaderBytes || std::memcmp(ogg.data() + at, "OggS", 4) != 0)
        return 0;
    const std::size_t segments = ogg[at + 26];
    if (ogg.size() - at < pageHeaderBytes + segments)
        return 0;
    // The table holds one body size per segment: two entries of 255 and 10 give 27 + 2 + 265 = 294
    // bytes.
    std::size_t length = pageHeaderBytes + segments;
    for (std::size_t s = 0; s < segments; ++s)
        length += ogg[at + pageHeaderBytes + s];
    return ogg.size() - at < length ? 0 : length;
}

template <typename Edit>
void forEachPage(Bytes& ogg, Edit edit)
{
    std::size_t index = 0;
    for (std::size_t at = 0; at < ogg.size();)
    {
        // Measured before the edit, so a callback that changes the segment table moves neither the
        // range checksummed nor the start of the next page.
        const auto length = pageLength(ogg, at);
        if (length == 0)
        {
            ++at;
            continue;
        }
        edit(index++, ogg.data() + at);
        const auto crc = checksum(ogg.data() + at, length);
        for (int i = 0; i < 4; ++i)
            ogg[at + 22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += length;
    }
}

bool bitAt(const std::uint8_t* bytes, std::size_t bit)
{
    return ((bytes[bit >> 3] >> (bit & 7)) & 1) != 0;
}
} // namespace

void repairOggChecksums(Bytes& ogg)
{
    forEachPage(ogg, [](std::size_t, std::uint8_t*) {});
}

Bytes editOggPages(const Bytes& ogg, const std::function<void(std::size_t, std::uint8_t*)>& edit)
{
    auto out = ogg;
    forEachPage(out, edit);
    return out;
}

Bytes withOggSerial(const Bytes& ogg, std::uint32_t serial)
{
    return editOggPages(ogg,
                        [&](std::size_t, std::uint8_t* page)
                        {
                            for (int i = 0; i < 4; ++i)
                                page[14 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
                        });
}

Bytes frameworkOgg(double sampleRate, int channels, std::size_t frames)
{
    const TemporaryFolder folder;
    const auto file = folder.file("tone.ogg");
    // The writer is destroyed inside this call, so the file is finished before it is read back.
    writeWithFramework(file, sampleRate, channels, 16, toneFrames(frames, 330.0 / sampleRate));
    juce::MemoryBlock block;
    if (! file.loadFileAsData(block))
        throw std::runtime_error("cannot read the written Ogg file");
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return withOggSerial(Bytes(data, data + block.getSize()), 1);
}

Bytes withBrokenCodeTree(const Bytes& ogg)
{
    // The setup packet starts a page body's packet with its type and signature; the codebook count, the first
    // book's sync pattern, dimensions and entries and its ordered flag take the next 73 bits.
    static constexpr std::array<std::uint8_t, 7> signature { 5, 'v', 'o', 'r', 'b', 'i', 's' };
    const auto found = std::search(ogg.begin(), ogg.end(), signature.begin(), signature.end());
    if (found == ogg.end() || ogg.end() - found < 32)
        throw std::invalid_argument("no Vorbis setup header");
    auto out = ogg;
    // The offset found in the input is applied to the copy. Byte 0 is now the codebook count,
    // which puts the sync pattern in bytes 1 to 3.
    auto* setup = out.data() + (found - ogg.begin()) + signature.size();
    if (setup[1] != 0x42 || setup[2] != 0x43 || setup[3] != 0x56)
        throw std::invalid_argument("the first codebook has no sync pattern where the encoder puts it");

    std::size_t lengthBit = 73; // ordered: the first length
    if (! bitAt(setup, 72))
    {
        // Not ordered: the sparse flag, then for a sparse book each entry's used flag before its length.
        lengthBit = 74;
        if (bitAt(setup, 73))
        {
            if (! bitAt(setup, 74))
                throw std::invalid_argument("the first codebook's first entry is unused");
            lengthBit = 75;
        }
    }
    // A length is stored less one with its lowest bit first, so this flip turns a stored 2 into 3
    // or back. Bit 75 is bit 3 of byte 9.
    setup[lengthBit >> 3] ^= static_cast<std::uint8_t>(1u << (lengthBit & 7));
    repairOggChecksums(out);
    return out;
}
} // namespace vorlen::test
