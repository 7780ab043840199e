// Seeded mutations of Ogg Vorbis, FLAC and AIFF files that the framework's writers make at the start of the run,
// through the reference loader as it opens a chosen file (openReferenceStream) and decodes it
// (decodeReferenceAudio). This binary is built with AddressSanitizer and UndefinedBehaviourSanitizer, the loader and
// the framework's readers included; libvorbis and libFLAC are Debian's builds, but what they read and write through
// the readers' callbacks and buffers, and the memory functions they call, are watched all the same, and a division
// by zero in them ends the run. Each format has a table row: its seeds, how far its headers reach (where most
// mutations aim), and whether its pages carry checksums to set right after a mutation, so that the change reaches
// the decoder instead of being dropped with its page.
#include "Imprint/Loading/ReferenceFile.h"

#include "ByteMutator.h"
#include "MemoryFileStream.h"
#include "OggPages.h"
// The test helper, not vorlen-host's header of the same name.
#include "../support/ReferenceFiles.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace vorlen;
using test::Bytes;

// libvorbisfile leaves a few bytes behind when it gives up on some malformed streams (8 bytes a time, allocated inside
// the library): Debian's leak, not one of the loader's, and no danger to the host.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbisfile.so\n";
}

namespace
{
struct SeedSpec
{
    double sampleRate;
    int channels;
    int bitsPerSample;
};

struct FormatCase
{
    const char* name;
    const char* extension;
    std::vector<SeedSpec> seeds;
    std::size_t headerBytes; // the mutations that aim at the headers land in the first this many bytes
    bool oggPages;
    std::size_t roundsPerSeed;
};

const FormatCase formatCases[] = {
    // Vorbis setup headers are some 3 to 4 KiB; the identification and comment pages come before.
    { "Ogg", ".ogg", { { 8000, 1, 16 }, { 22050, 2, 16 }, { 44100, 2, 16 }, { 48000, 1, 16 } }, 5000, true, 750 },
    { "Flac", ".flac", { { 8000, 1, 16 }, { 44100, 2, 16 }, { 96000, 2, 24 }, { 48000, 1, 16 } }, 200, false, 750 },
    { "Aiff", ".aiff", { { 8000, 1, 8 }, { 44100, 2, 16 }, { 96000, 2, 24 }, { 48000, 1, 16 } }, 120, false, 2500 },
};

std::ostream& operator<<(std::ostream& out, const FormatCase& format)
{
    return out << format.name;
}

Bytes readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE(file.loadFileAsData(block));
    const auto* data = static_cast<const std::uint8_t*>(block.getData());
    return Bytes(data, data + block.getSize());
}

// A fifth of a second of a tone through the framework's writer; Ogg pages get one serial number per seed, as the
// writer draws it at random.
std::vector<Bytes> seedFiles(const FormatCase& format)
{
    const test::TemporaryFolder folder;
    std::vector<Bytes> seeds;
    for (const auto& spec : format.seeds)
    {
        const auto file = folder.file(juce::String("seed") + format.extension);
        test::writeWithFramework(file, spec.sampleRate, spec.channels, spec.bitsPerSample,
                                 test::toneFrames(static_cast<std::size_t>(spec.sampleRate / 5),
                                                  330.0 / spec.sampleRate));
        auto bytes = readBytes(file);
        if (format.oggPages)
            bytes = test::withOggSerial(bytes, static_cast<std::uint32_t>(seeds.size() + 1));
        seeds.push_back(bytes);
    }
    if (format.oggPages)
    {
        // A chained file: a mono stream, then a stereo one (the other way round is refused: the framework's reader
        // would copy two channels out of the mono stream).
        auto chained = seeds[3];
        chained.insert(chained.end(), seeds[2].begin(), seeds[2].end());
        seeds.push_back(chained);
    }
    return seeds;
}

// The shared edits, and edits of bits, bytes and fields aimed at the headers.
class Mutator : public test::ByteMutator
{
public:
    Mutator(std::uint64_t seed, const std::vector<Bytes>& otherFiles, std::size_t headerReach)
        : ByteMutator(seed), others(otherFiles), headerBytes(headerReach)
    {
    }

    void mutate(Bytes& bytes)
    {
        static constexpr std::uint32_t interesting[] = { 0,           1,           2,           0x7F,
                                                         0x80,        0xFF,        0x7FFF,      0xFFFF,
                                                         0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu };
        if (bytes.empty())
        {
            bytes.push_back(anyByte());
            return;
        }
        const auto header = std::min(headerBytes, bytes.size());
        switch (below(10))
        {
            case 0: flipBit(bytes); break;
            case 1: setByte(bytes); break;
            case 2:
            case 3:
                // A bit or byte of the headers: counts, sizes, rates, codebooks.
                if (below(2) == 0)
                    flipBit(bytes, header);
                else
                    setByte(bytes, header);
                break;
            case 4:
            {
                // A 16- or 32-bit field of the headers, either byte order.
                const auto value = interesting[below(std::size(interesting))];
                const auto width = below(2) == 0 ? 2u : 4u;
                const bool bigEndian = below(2) == 0;
                const auto at = below(header);
                for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i)
                    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (bigEndian ? width - 1 - i : i)));
                break;
            }
            case 5: truncate(bytes); break;
            case 6: erase(bytes, 1, 300); break;
            case 7: insert(bytes, randomBytes(64)); break;
            default: insertStretch(bytes, others, 1200); break;
        }
    }

private:
    const std::vector<Bytes>& others;
    std::size_t headerBytes;
};

enum class Outcome
{
    refused, // no reader
    failed,  // a reader, but the claims are out of range or a read fails
    decoded,
};

Outcome loadAsTheLoader(const Bytes& file, const char* extension)
{
    auto opened = v5::openReferenceStream(std::make_unique<test::MemoryFileStream>(file), extension);
    EXPECT_TRUE(opened.result.wasOk());
    if (opened.reader == nullptr)
        return Outcome::refused;
    v5::ReferenceAudio reference;
    bool decodeFailed = false;
    const auto decoded = v5::decodeReferenceAudio(
        opened.reader.get(), reference, juce::File("/mutant"), [] { return true; }, decodeFailed, opened.wavStream);
    if (! decoded.wasOk())
        return Outcome::failed;

    // A second pass, which makes the decoders start again from a position inside the file.
    std::array<float, 300> left {}, right {};
    const std::array<float*, 2> destinations { left.data(), right.data() };
    const auto start = static_cast<juce::int64>(reference.frames.size() / 3);
    EXPECT_TRUE(opened.reader->read(destinations.data(), reference.channels, start, 300));
    return Outcome::decoded;
}

class FormatMutation : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatMutation, EveryMutantIsRefusedOrDecodedSafely)
{
    const auto& format = GetParam();
    const auto seeds = seedFiles(format);
    for (const auto& seed : seeds)
        ASSERT_EQ(loadAsTheLoader(seed, format.extension), Outcome::decoded);

    Mutator mutator(0x5EED'0000u + seeds.front().size(), seeds, format.headerBytes);
    std::array<std::size_t, 3> outcomes {};
    for (std::size_t s = 0; s < seeds.size(); ++s)
        for (std::size_t seedRound = 0; seedRound < format.roundsPerSeed; ++seedRound)
        {
            auto mutant = seeds[s];
            const auto mutations = 1 + mutator.below(3);
            for (std::size_t m = 0; m < mutations; ++m)
                mutator.mutate(mutant);
            // Most Ogg mutants get their checksums right again, or the sync layer drops the changed page.
            if (format.oggPages && mutator.below(8) != 0)
                test::repairOggChecksums(mutant);

            SCOPED_TRACE(std::to_string(s) + "/" + std::to_string(seedRound));
            ++outcomes[static_cast<std::size_t>(loadAsTheLoader(mutant, format.extension))];
        }

    // The mutations reach every outcome, or the run proves little.
    const auto rounds = seeds.size() * format.roundsPerSeed;
    EXPECT_GT(outcomes[static_cast<std::size_t>(Outcome::decoded)], rounds / 10);
    EXPECT_GT(outcomes[static_cast<std::size_t>(Outcome::failed)], rounds / 200);
    EXPECT_GT(outcomes[static_cast<std::size_t>(Outcome::refused)], rounds / 100);
    std::cout << format.name << ": " << outcomes[0] << " refused, " << outcomes[1] << " failed, " << outcomes[2]
              << " decoded\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatMutation, ::testing::ValuesIn(formatCases),
                         [](const auto& test) { return std::string(test.param.name); });
} // namespace
