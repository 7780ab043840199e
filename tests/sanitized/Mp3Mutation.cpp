// Seeded mutations of MP3 files that lame makes at the start of the run, through the loader's MP3 decoder:
// Mpg123Reader over Debian's libmpg123. This binary is built with AddressSanitizer and UndefinedBehaviourSanitizer,
// the reader included; the library is Debian's build, but what it reads and writes through the reader's callbacks and
// buffers, and the memory functions it calls, are watched all the same. Each mutant is read as the loader reads it:
// the claims, then, when they are in range, every frame in blocks of 4096 into buffers of exactly the size asked
// for, and now and then a stretch out of order. The reader must claim one of the MPEG rates, one or two channels and
// a length of at least 0, and read a bounded number of bytes of the file. The mutations aim at frame headers, side
// information, the info frame's counts, tag sizes, and stretches of the other seeds (other rates and channel counts)
// inside a frame or between frames.
#include "Imprint/Loading/Mpg123Reader.h"
#include "Imprint/ReferenceAudio.h"

#include "ByteMutator.h"
#include "LameEncoder.h"
#include "MemoryFileStream.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vorlen;
using test::Bytes;
using test::Mp3Mode;

namespace
{
// The reader opens and scans the file, then decodes it, and once more for a stretch out of order: the file a few
// times over, and no more.
std::uint64_t mostBytesRead(std::size_t fileBytes)
{
    return 8 * static_cast<std::uint64_t>(fileBytes) + 65536;
}

// Every frame, when the claims pass the loader's checks; false when they do not or a read fails.
bool readAsTheLoader(juce::AudioFormatReader& reader)
{
    const auto rate = reader.sampleRate;
    const auto frames = reader.lengthInSamples;
    if ((reader.numChannels != 1 && reader.numChannels != 2) || ! std::isfinite(rate)
        || rate < v5::ReferenceAudio::minimumSampleRate || rate > v5::ReferenceAudio::maximumSampleRate
        || rate != std::floor(rate) || rate * 50.0 > static_cast<double>(frames) * 1000.0
        || static_cast<double>(frames) > rate * v5::ReferenceAudio::maximumSeconds
        || static_cast<std::uint64_t>(frames) > v5::ReferenceAudio::maximumFrames)
        return false;

    const auto channels = static_cast<int>(reader.numChannels);
    for (juce::int64 start = 0; start < frames; start += 4096)
    {
        const auto count = static_cast<int>(std::min<juce::int64>(4096, frames - start));
        std::vector<float> left(static_cast<std::size_t>(count)), right(static_cast<std::size_t>(count));
        const std::array<float*, 2> destinations { left.data(), right.data() };
        if (! reader.read(destinations.data(), channels, start, count))
            return false;
    }
    return true;
}

// The MPEG rates: what the reader may claim.
constexpr std::array<double, 9> mpegRates { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };

// A tone of a fifth of a second, as lame encodes it.
Bytes seedFile(std::uint32_t rate, std::uint16_t channels, Mp3Mode mode)
{
    std::vector<std::array<float, 2>> frames(rate / 5);
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        const auto phase = 2.0 * M_PI * 330.0 * static_cast<double>(i) / rate;
        frames[i] = { static_cast<float>(0.5 * std::sin(phase)), static_cast<float>(0.3 * std::sin(1.5 * phase)) };
    }
    return test::lameMp3(rate, channels, mode, frames);
}

std::vector<Bytes> seedFiles()
{
    std::vector<Bytes> seeds {
        seedFile(8000, 1, Mp3Mode::constantBitrate),      seedFile(11025, 2, Mp3Mode::variableBitrate),
        seedFile(16000, 2, Mp3Mode::constantWithoutInfo), seedFile(22050, 1, Mp3Mode::variableBitrate),
        seedFile(24000, 2, Mp3Mode::constantBitrate),     seedFile(32000, 1, Mp3Mode::variableBitrate),
        seedFile(44100, 2, Mp3Mode::constantBitrate),     seedFile(48000, 2, Mp3Mode::constantWithoutInfo),
        seedFile(44100, 2, Mp3Mode::variableBitrate),     seedFile(48000, 1, Mp3Mode::constantBitrate),
    };
    seeds.push_back(test::withId3Tags(seeds[3]));
    seeds.push_back(test::withId3Tags(seeds[8]));
    // Two streams of other formats one after the other.
    auto stitched = seeds[1];
    stitched.insert(stitched.end(), seeds[6].begin(), seeds[6].end());
    seeds.push_back(stitched);
    return seeds;
}

// The shared edits, and edits aimed at the frames, their headers and the tags.
class Mutator : public test::ByteMutator
{
public:
    Mutator(std::uint64_t seed, const std::vector<Bytes>& otherFiles) : ByteMutator(seed), others(otherFiles) {}

    void mutate(Bytes& bytes)
    {
        static constexpr std::uint32_t interesting[] = { 0,          1,           2,          0x7F,       0x80,
                                                         0xFF,       0x7FFF,      0xFFFF,     0x7F7F7F7F, 0x7FFFFFFFu,
                                                         0x80000000, 0xFFFFFFFEu, 0xFFFFFFFFu };
        if (bytes.empty())
        {
            bytes.push_back(anyByte());
            return;
        }
        switch (below(14))
        {
            case 13:
            {
                // A stretch of another file over the inside of a frame: the headers stay, the payload holds the
                // frames of another format.
                const auto& from = others[below(others.size())];
                const auto at = frameHeader(bytes) + 4 + below(200);
                const auto start = below(from.size());
                for (std::size_t i = 0; i < 1 + below(300) && at + i < bytes.size() && start + i < from.size(); ++i)
                    bytes[at + i] = from[start + i];
                break;
            }
            case 0: flipBit(bytes); break;
            case 1: setByte(bytes); break;
            case 2:
            case 3:
            {
                // A frame header's version, layer, bitrate, rate, padding or channel mode.
                const auto at = frameHeader(bytes);
                if (at + 4 <= bytes.size())
                    bytes[at + 1 + below(3)] = anyByte();
                break;
            }
            case 4:
            {
                // The info frame's counts and sizes, or a tag's size.
                const auto at = infoFieldOrTagSize(bytes);
                const auto value = interesting[below(std::size(interesting))] + static_cast<std::uint32_t>(below(3));
                for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
                    bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
                break;
            }
            case 10:
            case 11:
            {
                // Side information or main data of a frame: its header, and so the frame walk, stays as it is.
                const auto at = frameHeader(bytes) + 4 + below(below(2) == 0 ? 40 : 400);
                if (at < bytes.size())
                    bytes[at] = below(3) == 0 ? static_cast<std::uint8_t>(bytes[at] ^ (1u << below(8))) : anyByte();
                break;
            }
            case 12:
            {
                // A header field that leaves the frame's length: CRC protection, stereo mode and its intensity and
                // mid-side bits, the private, copyright and original bits.
                const auto at = frameHeader(bytes);
                if (at + 4 > bytes.size())
                    break;
                auto& mode = bytes[at + 3];
                if (below(3) == 0)
                    bytes[at + 1] ^= 1;
                else if (below(2) == 0 && mode < 0xC0)
                    mode = static_cast<std::uint8_t>((mode & 0x3F) | (below(3) << 6));
                else
                    mode ^= static_cast<std::uint8_t>(below(16) << 2);
                break;
            }
            case 5: truncate(bytes); break;
            case 6: erase(bytes, 1, 300); break;
            case 7:
            {
                // Bytes at random and 0xFF bytes, half and half: a false frame sync now and then.
                Bytes inserted(1 + below(64));
                for (auto& b : inserted)
                    b = below(2) == 0 ? anyByte() : 0xFF;
                insert(bytes, inserted);
                break;
            }
            default: insertStretch(bytes, others, 1200); break;
        }
    }

private:
    // The start of a frame header after a random place (the sync's eleven set bits), or the end.
    std::size_t frameHeader(const Bytes& bytes)
    {
        for (auto at = below(bytes.size()); at + 1 < bytes.size(); ++at)
            if (bytes[at] == 0xFF && (bytes[at + 1] & 0xE0) == 0xE0)
                return at;
        return bytes.size();
    }

    std::size_t infoFieldOrTagSize(const Bytes& bytes)
    {
        if (below(4) == 0 && bytes.size() >= 10 && std::memcmp(bytes.data(), "ID3", 3) == 0)
            return 6;
        for (const char* id : { "Xing", "Info" })
        {
            const auto found = std::search(bytes.begin(), bytes.end(), id, id + 4);
            if (found != bytes.end())
                return static_cast<std::size_t>(found - bytes.begin()) + 4 + 4 * below(4);
        }
        return below(bytes.size());
    }

    const std::vector<Bytes>& others;
};
} // namespace

TEST(Mp3Mutation, EveryMutantIsReadWithinTheFile)
{
    const auto seeds = seedFiles();
    for (const auto& seed : seeds)
    {
        auto reader = v5::Mpg123Reader::create(std::make_unique<test::MemoryFileStream>(seed));
        ASSERT_NE(reader, nullptr);
        ASSERT_TRUE(readAsTheLoader(*reader));
    }

    Mutator mutator(0x3B9A'CA07u, seeds);
    constexpr std::size_t roundsPerSeed = 1500;
    std::size_t refused = 0;
    std::size_t opened = 0;
    std::size_t decoded = 0;
    std::mt19937 outOfOrder(7);

    for (std::size_t s = 0; s < seeds.size(); ++s)
        for (std::size_t seedRound = 0; seedRound < roundsPerSeed; ++seedRound)
        {
            const auto round = std::to_string(s) + "/" + std::to_string(seedRound);
            auto mutant = seeds[s];
            const auto mutations = 1 + mutator.below(4);
            for (std::size_t m = 0; m < mutations; ++m)
                mutator.mutate(mutant);

            auto stream = std::make_unique<test::MemoryFileStream>(mutant);
            auto* watched = stream.get();
            auto reader = v5::Mpg123Reader::create(std::move(stream));
            if (reader == nullptr)
            {
                ++refused;
                continue;
            }
            ++opened;
            ASSERT_TRUE(reader->numChannels == 1 || reader->numChannels == 2) << round;
            ASSERT_TRUE(std::find(mpegRates.begin(), mpegRates.end(), reader->sampleRate) != mpegRates.end()) << round;
            ASSERT_GE(reader->lengthInSamples, 0) << round;
            const bool whole = readAsTheLoader(*reader);
            decoded += whole ? 1 : 0;

            // Now and then a stretch out of order, which decodes the file again from its start.
            if (whole && outOfOrder() % 8 == 0 && reader->lengthInSamples > 0)
            {
                const auto start =
                    static_cast<juce::int64>(outOfOrder() % static_cast<std::uint64_t>(reader->lengthInSamples));
                std::vector<float> left(300), right(300);
                const std::array<float*, 2> destinations { left.data(), right.data() };
                ASSERT_TRUE(reader->read(destinations.data(), 2, start, 300)) << round;
            }
            ASSERT_LE(watched->bytesRead, mostBytesRead(mutant.size())) << round;
        }

    // The mutations reach every outcome, or the run proves little.
    const auto rounds = seeds.size() * roundsPerSeed;
    EXPECT_GT(decoded, rounds / 5);
    EXPECT_GT(opened - decoded, rounds / 50) << "mutants opened but refused by the checks or failing to decode";
    EXPECT_GT(refused, rounds / 50);
}
