// The check of Ogg Vorbis headers before libvorbis sees them: what the framework's writer makes passes at every
// rate and channel count, and each fault that would stop the process in the decoder or the framework's reader is
// refused for its own reason. (The sanitized mutation test runs thousands of mutants through the whole loader.)
#include "Imprint/VorbisHeaders.h"

#include "OggPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vorlen::test::Bytes;

namespace
{
std::string reasonFor(const Bytes& ogg)
{
    return std::string(vorlen::v5::checkOggVorbisHeaders(ogg.data(), ogg.size()));
}

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A page of its own serial number that holds `body` whole.
Bytes pageHolding(const Bytes& body)
{
    Bytes lacing(body.size() / 255, 255);
    lacing.push_back(static_cast<std::uint8_t>(body.size() % 255));
    Bytes page(27 + lacing.size() + body.size(), 0);
    std::memcpy(page.data(), "OggS", 4);
    page[14] = 0x77; // serial
    page[26] = static_cast<std::uint8_t>(lacing.size());
    std::memcpy(page.data() + 27, lacing.data(), lacing.size());
    std::memcpy(page.data() + 27 + lacing.size(), body.data(), body.size());
    vorlen::test::repairOggChecksums(page);
    return page;
}
} // namespace

TEST(VorbisHeaders, FrameworkFilesPassAndEachFaultIsRefused)
{
    const auto stereo = vorlen::test::frameworkOgg(44100, 2, 8820);
    const auto mono = vorlen::test::withOggSerial(vorlen::test::frameworkOgg(8000, 1, 1600), 2);
    const Bytes identificationPage(mono.begin(), mono.begin() + 58); // 27 + 1 lacing byte + 30

    const struct
    {
        const char* name;
        Bytes ogg;
        std::string reason;
    } cases[] = {
        { "stereo at 44.1 kHz", stereo, "" },
        { "mono at 8 kHz", mono, "" },
        { "stereo at 192 kHz", vorlen::test::frameworkOgg(192000, 2, 9600), "" },
        { "a chained file, mono then stereo", joined(mono, stereo), "" },
        { "a file of other bytes", Bytes(3000, 0x4F), "" },
        { "a codeword length changed in the first codebook", vorlen::test::withBrokenCodeTree(stereo),
          "a codebook's lengths leave its code tree over- or underfull" },
        { "a chained file, stereo then mono", joined(stereo, mono),
          "a later Vorbis stream has fewer channels than the first" },
        { "the setup page numbered one too high",
          vorlen::test::editOggPages(stereo, [](std::size_t index, std::uint8_t* page) { page[18] += index == 1; }),
          "the Vorbis header pages have a gap" },
        { "a whole page inside another's body", joined(stereo, pageHolding(identificationPage)),
          "an Ogg page lies inside another page" },
        { "no channels",
          vorlen::test::editOggPages(stereo, [](std::size_t index, std::uint8_t* page)
                                     { page[28 + 11] = index == 0 ? 0 : page[28 + 11]; }),
          "the stream has no channels" },
        { "a long block shorter than the short one",
          vorlen::test::editOggPages(stereo, [](std::size_t index, std::uint8_t* page)
                                     { page[28 + 28] = index == 0 ? 0x7B : page[28 + 28]; }),
          "the block sizes are out of range" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reasonFor(c.ogg), c.reason) << c.name;
}
