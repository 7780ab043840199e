#include "Imprint/VorbisHeaders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace vorlen::v5
{
namespace
{
constexpr std::size_t pageHeaderBytes = 27; // up to and with the segment count
constexpr std::uint8_t continuedPacket = 0x01;
constexpr std::uint8_t firstPage = 0x02;
constexpr std::size_t commonHeaderBytes = 7; // packet type and "vorbis"
constexpr std::size_t identificationBytes = 30;
constexpr std::uint8_t identificationType = 1;
constexpr std::uint8_t setupType = 5;
constexpr std::uint32_t codebookSync = 0x564342;
constexpr unsigned smallestBlockExponent = 6;        // 64 samples
constexpr unsigned largestBlockExponent = 13;        // 8192 samples
constexpr std::size_t mostFloor1Values = 65;         // the two ends and at most 63 more
constexpr std::size_t mostFloor1ListValues = 31 * 8; // 31 partitions of a class of 8 dimensions

namespace reason
{
constexpr std::string_view hiddenPage = "an Ogg page lies inside another page";
constexpr std::string_view headerGap = "the Vorbis header pages have a gap";
constexpr std::string_view identificationShort = "the Vorbis identification header is cut short";
constexpr std::string_view version = "the Vorbis version is not 0";
constexpr std::string_view channels = "the stream has no channels";
constexpr std::string_view rate = "the stream has no sample rate";
constexpr std::string_view blockSizes = "the block sizes are out of range";
constexpr std::string_view identificationFraming = "the identification header has no framing bit";
constexpr std::string_view fewerChannels = "a later Vorbis stream has fewer channels than the first";
constexpr std::string_view setupShort = "the setup header is cut short";
constexpr std::string_view codebookSync = "a codebook has no sync pattern";
constexpr std::string_view codebookLengths = "a codebook's lengths overrun its entries";
constexpr std::string_view codebookTree = "a codebook's lengths leave its code tree over- or underfull";
constexpr std::string_view lookupType = "a codebook's lookup type is unknown";
constexpr std::string_view timeDomain = "a time-domain transform is not 0";
constexpr std::string_view floorType = "a floor type is unknown";
constexpr std::string_view floorBook = "a floor names a codebook out of range";
constexpr std::string_view floorValueBook = "a floor 0 codebook has no values or no dimensions";
constexpr std::string_view floorValues = "a floor 1 has too many or repeated X values";
constexpr std::string_view residueType = "a residue type is unknown";
constexpr std::string_view classbook = "a residue's classbook is out of range";
constexpr std::string_view classbookSize = "a residue's classbook is too small for its classifications";
constexpr std::string_view residueBook = "a residue names a codebook out of range";
constexpr std::string_view residueValueBook = "a residue codebook has no values or no dimensions";
constexpr std::string_view classbookDimensions = "a residue's classbook has no dimensions";
constexpr std::string_view mappingType = "a mapping type is unknown";
constexpr std::string_view coupling = "a mapping couples channels out of range";
constexpr std::string_view mappingReserved = "a mapping's reserved bits are set";
constexpr std::string_view submap = "a mapping names a submap, floor or residue out of range";
constexpr std::string_view modeTransform = "a mode's window or transform type is not 0";
constexpr std::string_view modeMapping = "a mode names a mapping out of range";
constexpr std::string_view setupFraming = "the setup header has no framing bit";
} // namespace reason

// The Ogg page checksum: CRC-32 of polynomial 0x04C11DB7, most significant bit first, from 0, not inverted.
constexpr std::array<std::uint32_t, 256> crcTable = []
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        auto r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}();

std::uint32_t u32(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The bits needed for values up to `value`: 0 for 0.
unsigned bitsFor(std::uint64_t value) noexcept
{
    unsigned bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

// A page the sync layer accepts at `at`: capture pattern, segment table and body inside the file, checksum.
struct Page
{
    std::size_t length = 0; // 0: no page here
    std::uint8_t version = 0;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    const std::uint8_t* lacing = nullptr;
    std::size_t segments = 0;
    const std::uint8_t* body = nullptr;
};

Page pageAt(const std::uint8_t* bytes, std::size_t size, std::size_t at) noexcept
{
    Page page;
    if (size - at < pageHeaderBytes || std::memcmp(bytes + at, "OggS", 4) != 0)
        return page;
    const auto* header = bytes + at;
    const std::size_t segments = header[26];
    if (size - at < pageHeaderBytes + segments)
        return page;
    std::size_t bodyBytes = 0;
    for (std::size_t s = 0; s < segments; ++s)
        bodyBytes += header[pageHeaderBytes + s];
    const auto length = pageHeaderBytes + segments + bodyBytes;
    if (size - at < length)
        return page;

    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto byte = i >= 22 && i < 26 ? std::uint8_t { 0 } : header[i];
        crc = (crc << 8) ^ crcTable[((crc >> 24) & 0xFF) ^ byte];
    }
    if (crc != u32(header + 22))
        return page;

    page.length = length;
    page.version = header[4];
    page.flags = header[5];
    page.serial = u32(header + 14);
    page.sequence = u32(header + 18);
    page.lacing = header + pageHeaderBytes;
    page.segments = segments;
    page.body = header + pageHeaderBytes + segments;
    return page;
}

// The bits of a packet, least significant bit of each byte first; a read past the end gives 0 and marks the reader.
class BitReader
{
public:
    BitReader(const std::uint8_t* packetBytes, std::size_t packetSize) : bytes(packetBytes), bitCount(8 * packetSize) {}

    std::uint32_t read(unsigned count) noexcept
    {
        if (count > bitCount - position || overrun)
        {
            overrun = true;
            position = bitCount;
            return 0;
        }
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++position)
            value |= ((static_cast<std::uint32_t>(bytes[position >> 3]) >> (position & 7)) & 1u) << i;
        return value;
    }

    // Passes over `count` bits without reading them.
    void skip(std::uint64_t count) noexcept
    {
        if (count > bitCount - position)
        {
            overrun = true;
            position = bitCount;
            return;
        }
        position += count;
    }

    bool overran() const noexcept { return overrun; }

private:
    const std::uint8_t* bytes;
    std::uint64_t bitCount;
    std::uint64_t position = 0;
    bool overrun = false;
};

struct Identification
{
    unsigned channels = 0;
};

struct Codebook
{
    std::uint32_t dimensions = 0;
    std::uint32_t entries = 0;
    bool hasValues = false; // lookup type 1 or 2

    // Where vectors are decoded (residues, floor 0) the decoder reads a vector of `dimensions` values per entry
    // and counts the vectors of a partition by dividing by them. Floor 1 decodes entry numbers alone, from any
    // book.
    [[nodiscard]] bool decodesVectors() const noexcept { return hasValues && dimensions > 0; }
};

// base^exponent, or `limit` + 1 when it is larger than `limit`.
std::uint64_t powerUpTo(std::uint64_t base, std::uint32_t exponent, std::uint64_t limit) noexcept
{
    std::uint64_t value = 1;
    for (std::uint32_t i = 0; i < exponent; ++i)
    {
        if (base != 0 && value > limit / base)
            return limit + 1;
        value *= base;
    }
    return value;
}

// The values of a lookup type 1 table: the largest r with r^dimensions <= entries (both at least 1).
std::uint64_t latticeValues(std::uint32_t entries, std::uint32_t dimensions) noexcept
{
    auto r = static_cast<std::uint64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dimensions)));
    while (powerUpTo(r + 1, dimensions, entries) <= entries)
        ++r;
    while (r > 1 && powerUpTo(r, dimensions, entries) > entries)
        --r;
    return r;
}

std::string_view checkIdentification(const std::vector<std::uint8_t>& packet, Identification& id)
{
    if (packet.size() < identificationBytes)
        return reason::identificationShort;
    const auto* p = packet.data();
    if (u32(p + 7) != 0)
        return reason::version;
    if (p[11] == 0)
        return reason::channels;
    if (u32(p + 12) == 0)
        return reason::rate;
    const unsigned shortBlock = p[28] & 0x0F;
    const unsigned longBlock = p[28] >> 4;
    if (shortBlock < smallestBlockExponent || longBlock > largestBlockExponent || shortBlock > longBlock)
        return reason::blockSizes;
    if ((p[29] & 1) == 0)
        return reason::identificationFraming;
    id.channels = p[11];
    return {};
}

std::string_view readCodebook(BitReader& bits, Codebook& book)
{
    if (bits.read(24) != codebookSync)
        return bits.overran() ? reason::setupShort : reason::codebookSync;
    book.dimensions = bits.read(16);
    book.entries = bits.read(24);
    if (bits.overran())
        return reason::setupShort;

    // The codeword lengths must fill the code tree exactly (Kraft's sum of 2^-length is 1), but for a book of one
    // used entry. The decoder builds its books afresh for each decoding attempt and leaves the books after one it
    // cannot build zeroed: the next attempt divides by their dimensions of 0.
    constexpr std::uint64_t wholeTree = std::uint64_t { 1 } << 32;
    std::uint64_t treeShare = 0;
    std::uint32_t usedEntries = 0;
    const auto addCodewords = [&](std::uint32_t length, std::uint32_t count)
    {
        usedEntries += count;
        treeShare = std::min(treeShare + (std::uint64_t { count } << (32 - length)), wholeTree + 1);
    };
    if (bits.read(1) == 0)
    {
        const bool sparse = bits.read(1) != 0;
        for (std::uint32_t e = 0; e < book.entries && ! bits.overran(); ++e)
            if (! sparse || bits.read(1) != 0)
                addCodewords(bits.read(5) + 1, 1);
    }
    else
    {
        auto length = bits.read(5) + 1;
        for (std::uint32_t entry = 0; entry < book.entries && ! bits.overran(); ++length)
        {
            const auto count = bits.read(bitsFor(book.entries - entry));
            if (count > book.entries - entry || length > 32)
                return reason::codebookLengths;
            addCodewords(length, count);
            entry += count;
        }
    }
    if (bits.overran())
        return reason::setupShort;
    if (usedEntries > 1 && treeShare != wholeTree)
        return reason::codebookTree;

    const auto lookup = bits.read(4);
    if (lookup > 2)
        return reason::lookupType;
    if (lookup != 0)
    {
        bits.skip(64); // minimum and delta
        const auto valueBits = bits.read(4) + 1;
        bits.skip(1); // sequence flag
        // Every r has r^0 <= entries: the decoder reads no values for a lattice of no dimensions.
        const auto values = lookup == 1 ? (book.dimensions == 0 ? 0 : latticeValues(book.entries, book.dimensions))
                                        : std::uint64_t { book.entries } * book.dimensions;
        bits.skip(values * valueBits);
        book.hasValues = true;
    }
    return bits.overran() ? reason::setupShort : std::string_view {};
}

// The number of a codebook that is to decode vectors.
std::string_view readVectorBook(BitReader& bits, const std::vector<Codebook>& books, std::string_view outOfRange,
                                std::string_view noVectors)
{
    const auto book = bits.read(8);
    if (bits.overran())
        return reason::setupShort;
    if (book >= books.size())
        return outOfRange;
    return books[book].decodesVectors() ? std::string_view {} : noVectors;
}

std::string_view readFloor(BitReader& bits, const std::vector<Codebook>& books)
{
    const auto type = bits.read(16);
    if (type == 0)
    {
        bits.skip(8 + 16 + 16 + 6 + 8); // order, rate, Bark map size, amplitude bits and offset
        const auto bookCount = bits.read(4) + 1;
        for (std::uint32_t b = 0; b < bookCount; ++b)
            if (const auto refused = readVectorBook(bits, books, reason::floorBook, reason::floorValueBook);
                ! refused.empty())
                return refused;
        return {};
    }
    if (type != 1)
        return bits.overran() ? reason::setupShort : reason::floorType;

    const auto partitions = bits.read(5);
    std::array<std::uint32_t, 31> partitionClass {};
    std::uint32_t classCount = 0;
    for (std::uint32_t p = 0; p < partitions; ++p)
    {
        partitionClass[p] = bits.read(4);
        classCount = std::max(classCount, partitionClass[p] + 1);
    }
    std::array<std::uint32_t, 16> classDimensions {};
    for (std::uint32_t c = 0; c < classCount; ++c)
    {
        classDimensions[c] = bits.read(3) + 1;
        const auto subclassBits = bits.read(2);
        if (subclassBits != 0 && bits.read(8) >= books.size())
            return bits.overran() ? reason::setupShort : reason::floorBook;
        for (std::uint32_t s = 0; s < (1u << subclassBits); ++s)
        {
            // Stored one higher, 0 for none.
            const auto book = bits.read(8);
            if (book != 0 && book - 1 >= books.size())
                return bits.overran() ? reason::setupShort : reason::floorBook;
        }
    }
    bits.skip(2); // multiplier
    const auto rangeBits = bits.read(4);

    // The line between two neighbouring X values divides by their distance.
    std::array<std::uint32_t, mostFloor1ListValues + 2> xs {};
    std::size_t count = 0;
    xs[count++] = 0;
    xs[count++] = 1u << rangeBits;
    for (std::uint32_t p = 0; p < partitions; ++p)
        for (std::uint32_t d = 0; d < classDimensions[partitionClass[p]]; ++d)
            xs[count++] = bits.read(rangeBits);
    if (bits.overran())
        return reason::setupShort;
    if (count > mostFloor1Values)
        return reason::floorValues;
    std::sort(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(count));
    if (std::adjacent_find(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(count))
        != xs.begin() + static_cast<std::ptrdiff_t>(count))
        return reason::floorValues;
    return {};
}

std::string_view readResidue(BitReader& bits, const std::vector<Codebook>& books)
{
    if (bits.read(16) > 2)
        return bits.overran() ? reason::setupShort : reason::residueType;
    bits.skip(24 + 24 + 24); // begin, end and partition size less one: the decoder clamps the range to the block
    const auto classifications = bits.read(6) + 1;
    const auto classbook = bits.read(8);
    std::array<std::uint32_t, 64> cascade {};
    for (std::uint32_t c = 0; c < classifications; ++c)
    {
        const auto low = bits.read(3);
        cascade[c] = bits.read(1) != 0 ? bits.read(5) << 3 | low : low;
    }
    for (std::uint32_t c = 0; c < classifications; ++c)
        for (unsigned stage = 0; stage < 8; ++stage)
            if ((cascade[c] >> stage & 1u) != 0)
                if (const auto refused = readVectorBook(bits, books, reason::residueBook, reason::residueValueBook);
                    ! refused.empty())
                    return refused;
    if (bits.overran())
        return reason::setupShort;
    if (classbook >= books.size())
        return reason::classbook;
    // One classbook entry holds a classification for each of its dimensions: the decoder divides the partitions by
    // the dimensions, and decodes classifications^dimensions entries of the book.
    const auto& book = books[classbook];
    if (book.dimensions == 0)
        return reason::classbookDimensions;
    if (powerUpTo(classifications, book.dimensions, book.entries) > book.entries)
        return reason::classbookSize;
    return {};
}

std::string_view readMapping(BitReader& bits, const Identification& id, std::size_t floors, std::size_t residues)
{
    if (bits.read(16) != 0)
        return bits.overran() ? reason::setupShort : reason::mappingType;
    const auto submaps = bits.read(1) != 0 ? bits.read(4) + 1 : 1;
    if (bits.read(1) != 0)
    {
        const auto steps = bits.read(8) + 1;
        const auto channelBits = bitsFor(id.channels - 1);
        for (std::uint32_t s = 0; s < steps; ++s)
        {
            const auto magnitude = bits.read(channelBits);
            const auto angle = bits.read(channelBits);
            if (bits.overran())
                return reason::setupShort;
            if (magnitude == angle || magnitude >= id.channels || angle >= id.channels)
                return reason::coupling;
        }
    }
    if (bits.read(2) != 0)
        return bits.overran() ? reason::setupShort : reason::mappingReserved;
    if (submaps > 1)
        for (unsigned c = 0; c < id.channels; ++c)
            if (bits.read(4) >= submaps)
                return bits.overran() ? reason::setupShort : reason::submap;
    for (std::uint32_t s = 0; s < submaps; ++s)
    {
        bits.skip(8); // the unused time configuration
        const auto floor = bits.read(8);
        const auto residue = bits.read(8);
        if (bits.overran())
            return reason::setupShort;
        if (floor >= floors || residue >= residues)
            return reason::submap;
    }
    return {};
}

std::string_view checkSetup(const std::vector<std::uint8_t>& packet, const Identification& id)
{
    BitReader bits(packet.data() + commonHeaderBytes, packet.size() - commonHeaderBytes);

    std::vector<Codebook> books(bits.read(8) + 1);
    for (auto& book : books)
        if (const auto refused = readCodebook(bits, book); ! refused.empty())
            return refused;

    const auto transforms = bits.read(6) + 1;
    for (std::uint32_t t = 0; t < transforms; ++t)
        if (bits.read(16) != 0)
            return bits.overran() ? reason::setupShort : reason::timeDomain;

    const auto floors = bits.read(6) + 1;
    for (std::uint32_t f = 0; f < floors; ++f)
        if (const auto refused = readFloor(bits, books); ! refused.empty())
            return refused;

    const auto residues = bits.read(6) + 1;
    for (std::uint32_t r = 0; r < residues; ++r)
        if (const auto refused = readResidue(bits, books); ! refused.empty())
            return refused;

    const auto mappings = bits.read(6) + 1;
    for (std::uint32_t m = 0; m < mappings; ++m)
        if (const auto refused = readMapping(bits, id, floors, residues); ! refused.empty())
            return refused;

    const auto modes = bits.read(6) + 1;
    for (std::uint32_t m = 0; m < modes; ++m)
    {
        bits.skip(1); // block flag
        const auto window = bits.read(16);
        const auto transform = bits.read(16);
        const auto mapping = bits.read(8);
        if (bits.overran())
            return reason::setupShort;
        if (window != 0 || transform != 0)
            return reason::modeTransform;
        if (mapping >= mappings)
            return reason::modeMapping;
    }
    if (bits.read(1) != 1)
        return bits.overran() ? reason::setupShort : reason::setupFraming;
    return {};
}

bool isVorbisHeader(const std::vector<std::uint8_t>& packet, std::uint8_t type) noexcept
{
    return packet.size() >= commonHeaderBytes && packet[0] == type && std::memcmp(packet.data() + 1, "vorbis", 6) == 0;
}

// A logical stream from its first page on, as the decoder gathers its first three packets.
struct Stream
{
    std::uint32_t serial = 0;
    std::uint32_t nextSequence = 0;
    std::vector<std::uint8_t> packet; // the packet being gathered
    bool packetOpen = false;          // the last segment was 255 bytes: the packet goes on
    int packetsDone = 0;
    bool finished = false; // not Vorbis, or its headers are checked
    Identification id;
};

// `firstChannels`: the channels of the file's first Vorbis stream, 0 before it. The framework's reader takes its
// channel count from the first stream and copies that many channels of every later one, too.
std::string_view finishPacket(Stream& stream, unsigned& firstChannels)
{
    const auto index = stream.packetsDone++;
    std::string_view refused;
    if (index == 0)
    {
        // The decoder takes a stream whose first packet is a Vorbis identification header and passes over others.
        if (! isVorbisHeader(stream.packet, identificationType))
            stream.finished = true;
        else
        {
            refused = checkIdentification(stream.packet, stream.id);
            if (refused.empty() && stream.id.channels < firstChannels)
                refused = reason::fewerChannels;
            if (firstChannels == 0)
                firstChannels = stream.id.channels;
        }
    }
    else if (index == 2)
    {
        // A third packet that is no setup header makes the decoder refuse the stream itself.
        if (isVorbisHeader(stream.packet, setupType))
            refused = checkSetup(stream.packet, stream.id);
        stream.finished = true;
    }
    stream.packet.clear();
    return refused;
}

std::string_view addPage(std::vector<Stream>& streams, const Page& page, unsigned& firstChannels)
{
    auto found = std::find_if(streams.begin(), streams.end(), [&](const Stream& s) { return s.serial == page.serial; });
    if ((page.flags & firstPage) != 0)
    {
        // A first page starts the stream again: a chained file may use one serial number for every link.
        if (found == streams.end())
            found = streams.insert(streams.end(), Stream {});
        *found = Stream {};
        found->serial = page.serial;
        found->nextSequence = page.sequence;
    }
    // Pages before a stream's first page, of finished streams, and of an unknown version, the decoder never reads
    // as headers.
    if (found == streams.end() || found->finished || page.version != 0)
        return {};

    auto& stream = *found;
    if (page.sequence != stream.nextSequence)
        return reason::headerGap;
    stream.nextSequence = page.sequence + 1;

    std::size_t segment = 0;
    const auto* body = page.body;
    if ((page.flags & continuedPacket) != 0 && ! stream.packetOpen)
    {
        // The end of a packet whose start the stream never had is dropped.
        for (; segment < page.segments; ++segment)
        {
            body += page.lacing[segment];
            if (page.lacing[segment] < 255)
            {
                ++segment;
                break;
            }
        }
    }
    for (; segment < page.segments && ! stream.finished; ++segment)
    {
        const auto bytes = page.lacing[segment];
        stream.packet.insert(stream.packet.end(), body, body + bytes);
        body += bytes;
        stream.packetOpen = bytes == 255;
        if (! stream.packetOpen)
            if (const auto refused = finishPacket(stream, firstChannels); ! refused.empty())
                return refused;
    }
    return {};
}
} // namespace

std::string_view checkOggVorbisHeaders(const std::uint8_t* bytes, std::size_t size)
{
    std::vector<Stream> streams;
    unsigned firstChannels = 0;
    for (std::size_t at = 0; at < size;)
    {
        const auto page = pageAt(bytes, size, at);
        if (page.length == 0)
        {
            // As the sync layer does, look for the next capture pattern after a place that holds no page.
            const auto* next = static_cast<const std::uint8_t*>(std::memchr(bytes + at + 1, 'O', size - at - 1));
            at = next != nullptr ? static_cast<std::size_t>(next - bytes) : size;
            continue;
        }

        // The decoder seeks by bisection and syncs from wherever it lands: a page hidden in the body of another
        // would be read there, and its headers would pass unchecked.
        for (auto inside = at + 1; inside + 4 <= at + page.length; ++inside)
            if (bytes[inside] == 'O' && pageAt(bytes, size, inside).length != 0)
                return reason::hiddenPage;

        if (const auto refused = addPage(streams, page, firstChannels); ! refused.empty())
            return refused;
        at += page.length;
    }
    return {};
}
} // namespace vorlen::v5
