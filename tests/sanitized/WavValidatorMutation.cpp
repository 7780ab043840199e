// Seeded mutations of valid WAV and RF64 files through the validator, and every file it accepts on through the source
// stream into the framework's WAV reader. This binary is built with AddressSanitizer and UndefinedBehaviourSanitizer,
// JUCE included, so a read past a buffer or undefined arithmetic on a hostile size ends the run with a report.
// Each result must be an acceptance or one of the validator's own texts; the validator must read only inside the
// file, never the audio of a file it accepts, and a bounded number of times. Besides small files, the seeds hold an
// RF64 file at the walk's own limits (a full size table, the most chunks) and long files whose audio is left out, so
// that mutants cross those limits and the length limits too.
#include "Imprint/WavValidation.h"

#include "ByteMutator.h"
#include "WavBuilder.h"
#include "WavDecoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace vorlen;
using test::Bytes;
using test::WavFile;
using test::WavFormat;

namespace
{
const std::set<std::string_view> validatorTexts {
    "WAV file size must be12 bytes to64MiB.",
    "Cannot read WAV header.",
    "Use RIFF/RF64 WAVE audio.",
    "RF64 requires its leading ds64 chunk.",
    "Truncated RF64 sizes.",
    "RF64 size exceeds available bytes.",
    "RF64 size table exceeds its bounded budget.",
    "Truncated RF64 size entry.",
    "RF64 header exceeds container.",
    "WAV container exceeds available file bytes.",
    "WAV has too many chunks.",
    "Truncated WAV chunk header.",
    "RF64 chunk has no matching64-bit size.",
    "WAV chunk exceeds its container.",
    "WAV needs one complete format before audio data.",
    "Cannot read WAV format.",
    "Truncated WAV extended format.",
    "Invalid WAV extension size/precision.",
    "Unsupported WAV subtype.",
    "Use PCM8/16/24/32 or IEEE float32 WAV.",
    "WAV must be mono/stereo,8-192kHz.",
    "Inconsistent WAV block alignment or byte rate.",
    "WAV needs one data chunk after its format.",
    "WAV data ends inside an audio frame.",
    "The reference must be at least 50 ms long.",
    "The reference is longer than 60 seconds.",
    "The reference exceeds 32 MiB of decoded audio.",
    "WAV has no supported audio stream.",
};

// Chunk headers (65,537 at most), the RIFF header, ds64 and its 64 entries, and the format in two reads.
constexpr std::size_t mostReads = 65537 + 3 + 64 + 2;

// A file of `claimedSize` bytes of which the test holds the start and, at `tailOffset`, the end; the audio between
// them is left out, and reading it fails as reading past a file that shrank does. Every read the validator asks for
// is watched.
class WatchedFile final : public v5::WavFileReader
{
public:
    using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

    // The reads are noted in `readRanges`, which the caller keeps from file to file: an RF64 file of 65,536 chunks is
    // as many reads.
    WatchedFile(const Bytes& fileHead, std::uint64_t fileTailOffset, const Bytes& fileTail, std::int64_t claimedSize,
                Ranges& readRanges)
        : head(fileHead), tailOffset(fileTailOffset), tail(fileTail), claimed(claimedSize), ranges(readRanges)
    {
        ranges.clear();
    }

    bool readAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        ++reads;
        if (claimed < 0 || offset > static_cast<std::uint64_t>(claimed)
            || count > static_cast<std::uint64_t>(claimed) - offset)
            readPastFile = true;
        ranges.emplace_back(offset, offset + count);
        if (offset <= head.size() && count <= head.size() - offset)
            return copy(head, offset, destination, count);
        if (offset >= tailOffset && offset - tailOffset <= tail.size() && count <= tail.size() - (offset - tailOffset))
            return copy(tail, offset - tailOffset, destination, count);
        return false;
    }

    // Some read touched [begin, end).
    [[nodiscard]] bool readInside(std::uint64_t begin, std::uint64_t end) const
    {
        for (const auto& [from, to] : ranges)
            if (from < end && to > begin)
                return true;
        return false;
    }

    std::size_t reads = 0;
    bool readPastFile = false;

private:
    static bool copy(const Bytes& bytes, std::uint64_t offset, void* destination, std::size_t count)
    {
        if (count > 0)
            std::memcpy(destination, bytes.data() + offset, count);
        return true;
    }

    const Bytes& head;
    std::uint64_t tailOffset;
    const Bytes& tail;
    std::int64_t claimed;
    Ranges& ranges;
};

// A valid file to mutate, and how many mutants of it to try. Only `head` is mutated; `audioBytes` of audio that the
// validator never reads are left out between it and `tail`.
struct Seed
{
    Bytes head;
    std::uint64_t audioBytes = 0;
    Bytes tail;
    int rounds = 0;

    [[nodiscard]] std::int64_t sizeWith(const Bytes& mutatedHead) const
    {
        return static_cast<std::int64_t>(mutatedHead.size() + audioBytes + tail.size());
    }
};

WavFormat format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits)
{
    WavFormat f;
    f.tag = tag;
    f.channels = channels;
    f.sampleRate = rate;
    f.bits = bits;
    return f;
}

test::WavChunk filler(const std::string& id, std::size_t bytes, std::optional<std::uint32_t> sizeField = {})
{
    return { id, Bytes(bytes, 0x33), sizeField, true };
}

// fmt and a data chunk of `dataBytes` that the file does not hold, then a JUNK chunk: a mutant whose data size
// grows by a little still fits the container, and crosses a length limit when the seed lies on it.
Seed withoutItsAudio(const WavFormat& format, std::uint32_t dataBytes, int rounds)
{
    WavFile file;
    file.chunks = { test::formatChunk(format), { "data", {}, dataBytes, false }, filler("JUNK", 24) };
    auto bytes = file.bytes();
    test::setU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8 + dataBytes));
    const auto headBytes = static_cast<std::ptrdiff_t>(12 + 8 + format.body().size() + 8);
    return { Bytes(bytes.begin(), bytes.begin() + headBytes), dataBytes, Bytes(bytes.begin() + headBytes, bytes.end()),
             rounds };
}

std::vector<Seed> seedFiles()
{
    std::vector<Seed> seeds;
    // The small files share most of the rounds; a mutant of one takes microseconds.
    constexpr int smallRounds = 13000;
    const auto add = [&seeds](const WavFile& file, int rounds) { seeds.push_back({ file.bytes(), 0, {}, rounds }); };

    const auto pcm16 = format(1, 2, 48000, 16);
    add(test::simpleWav(pcm16, test::makeAudio(pcm16, 100)), smallRounds);

    auto pcm8 = test::simpleWav(format(1, 1, 8000, 8), test::makeAudio(format(1, 1, 8000, 8), 101));
    pcm8.chunks.insert(pcm8.chunks.begin(), filler("LIST", 9));
    pcm8.chunks.push_back(filler("JUNK", 4));
    add(pcm8, smallRounds);

    auto floatExtensible = format(0xFFFE, 2, 44100, 32);
    floatExtensible.subFormat = test::floatSubFormat;
    add(test::simpleWav(floatExtensible, test::makeAudio(floatExtensible, 70)), smallRounds);

    auto ambisonic = format(0xFFFE, 1, 96000, 24);
    ambisonic.subFormat = test::ambisonicSubFormat;
    ambisonic.extensionSize = 24;
    ambisonic.bodyBytes = 42;
    add(test::simpleWav(ambisonic, test::makeAudio(ambisonic, 65)), smallRounds);

    const auto pcm32 = format(1, 2, 192000, 32);
    auto metadata = test::simpleWav(pcm32, test::makeAudio(pcm32, 64));
    metadata.chunks.insert(metadata.chunks.begin(), { filler("bext", 13), filler("fact", 4), filler("JUNK", 0) });
    add(metadata, smallRounds);

    auto rf64 = test::simpleWav(pcm16, test::makeAudio(pcm16, 90), "RF64");
    rf64.chunks.insert(rf64.chunks.begin(), filler("JUNK", 6, 0xFFFFFFFFu));
    rf64.chunks.push_back(filler("JUNK", 3, 0xFFFFFFFFu));
    rf64.sizeTable = { { "JUNK", 6 }, { "JUNK", 3 } };
    add(rf64, smallRounds);

    const auto float32 = format(3, 1, 22050, 32);
    auto rf64Plain = test::simpleWav(float32, test::makeAudio(float32, 80), "RF64");
    rf64Plain.chunks[1].sizeField.reset();
    add(rf64Plain, smallRounds);

    // RF64 on both of the walk's bounds: 64 table entries, each for a chunk, and 65,536 chunks in all. Half a
    // megabyte, so it gets fewer rounds.
    const auto mono16 = format(1, 1, 8000, 16);
    auto rf64Full = test::simpleWav(mono16, test::makeAudio(mono16, 64), "RF64");
    rf64Full.chunks.insert(rf64Full.chunks.begin(), 65536 - 64 - 2, filler("JUNK", 0));
    rf64Full.chunks.insert(rf64Full.chunks.begin(), 64, filler("JUNK", 2, 0xFFFFFFFFu));
    rf64Full.sizeTable.assign(64, { "JUNK", 2 });
    rf64Full.ds64ExtraBytes = 12 * 32; // room for a longer table, which only the entry bound refuses
    add(rf64Full, 1000);

    // Exactly 60 seconds at 8 kHz, and exactly the 4,194,304 frames of 32 MiB decoded at 192 kHz.
    seeds.push_back(withoutItsAudio(format(1, 1, 8000, 8), 480000, 6000));
    seeds.push_back(withoutItsAudio(format(1, 1, 192000, 8), 4194304, 6000));
    return seeds;
}

// The shared edits, and edits aimed at the sizes, counts, identifiers and fields of the RIFF structure.
class Mutator : public test::ByteMutator
{
public:
    using ByteMutator::ByteMutator;

    void mutate(Bytes& bytes)
    {
        static constexpr std::uint32_t interesting32[] = {
            0,      1,      3,      4,       8,           12,          16,          18,          20,
            22,     24,     27,     28,      39,          40,          63,          64,          65,
            0x7FFF, 0xFFFE, 0xFFFF, 0x10000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF8u, 0xFFFFFFFEu, 0xFFFFFFFFu,
        };
        static constexpr std::uint64_t interesting64[] = { 0,          1,         4,    28, 0x7FFFFFFFFFFFFFFFull,
                                                           1ull << 63, ~0ull - 7, ~0ull };
        static constexpr const char* ids[] = { "fmt ", "data", "ds64", "JUNK", "RIFF", "RF64", "WAVE", "LIST" };

        switch (below(12))
        {
            case 0: flipBit(bytes); break;
            case 1: setByte(bytes); break;
            case 2:
            case 3:
            {
                // Sizes, counts and format fields live in the first bytes of the file; hit them more often.
                const auto limit = below(2) == 0 ? std::min<std::size_t>(bytes.size(), 120) : bytes.size();
                if (limit < 4)
                    break;
                auto value = interesting32[below(std::size(interesting32))];
                if (below(3) == 0)
                    value = static_cast<std::uint32_t>(bytes.size() - below(16) + below(16));
                test::setU32(bytes, below(limit - 3), value);
                break;
            }
            case 4:
            {
                if (bytes.size() < 8)
                    break;
                const auto at = below(std::min<std::size_t>(bytes.size(), 80) - 7);
                const auto value = interesting64[below(std::size(interesting64))];
                for (std::size_t i = 0; i < 8; ++i)
                    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
                break;
            }
            case 5: truncate(bytes); break;
            case 6:
            {
                // The place is drawn before the bytes: the order of the draws makes the mutants.
                const auto at = place(bytes);
                insertAt(bytes, at, randomBytes(12));
                break;
            }
            case 7: erase(bytes, 0, 39); break;
            case 8:
                // A copy of a stretch of the file elsewhere: a second format, data or size table.
                if (! bytes.empty())
                    insert(bytes, stretchOf(bytes, 60));
                break;
            case 9:
            {
                // A 32-bit field moved by a little: a chunk a few bytes longer, a size table an entry longer.
                const auto limit = below(2) == 0 ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
                if (limit < 4)
                    break;
                const auto at = 4 * below((limit - 4) / 4 + 1);
                std::uint32_t value = 0;
                for (std::size_t i = 0; i < 4; ++i)
                    value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
                const auto delta = static_cast<std::uint32_t>(1 + below(32));
                test::setU32(bytes, at, below(2) == 0 ? value + delta : value - delta);
                break;
            }
            case 10:
            {
                // Whole 8-byte units repeated where they stand: in a run of empty chunks, more chunks.
                const auto count = 8 * (1 + below(4));
                if (bytes.size() < count)
                    break;
                const auto from = below(bytes.size() - count + 1);
                const Bytes units(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(from), units.begin(), units.end());
                break;
            }
            default:
            {
                if (bytes.size() < 4)
                    break;
                const std::string_view id = ids[below(std::size(ids))];
                const auto at = below(std::min<std::size_t>(bytes.size(), 160) - 3);
                std::copy(id.begin(), id.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            }
        }
    }
};
} // namespace

TEST(WavValidatorMutation, EveryMutantIsAcceptedOrRefusedWithItsText)
{
    const auto seeds = seedFiles();
    WatchedFile::Ranges ranges;
    for (const auto& seed : seeds)
    {
        WatchedFile file(seed.head, seed.head.size() + seed.audioBytes, seed.tail, seed.sizeWith(seed.head), ranges);
        const auto layout = v5::validateWavFile(file, seed.sizeWith(seed.head));
        ASSERT_TRUE(layout.isAccepted()) << layout.error;
    }

    Mutator mutator(0x5EED'0F'4A'11u);
    int rounds = 0;
    std::size_t accepted = 0;
    std::set<std::string_view> seen;
    // Kept from round to round, so that a mutant of the largest seed is a copy and not an allocation.
    Bytes head;
    Bytes tail;

    for (const auto& seed : seeds)
        for (int seedRound = 0; seedRound < seed.rounds; ++seedRound, ++rounds)
        {
            const auto round = rounds;
            head.assign(seed.head.begin(), seed.head.end());
            const auto mutations = 1 + mutator.below(4);
            for (std::size_t m = 0; m < mutations; ++m)
                mutator.mutate(head);
            const auto tailOffset = head.size() + seed.audioBytes;
            tail.assign(seed.tail.begin(), seed.tail.end());
            auto claimed = seed.sizeWith(head);

            // Now and then the file shrank after its size was taken: it ends inside its first kilobyte, where the
            // headers and the size table lie, or it is said to be a little longer than it is.
            const bool shrank = mutator.below(8) == 0;
            if (shrank && mutator.below(2) == 0)
            {
                head.resize(mutator.below(std::min<std::size_t>(head.size(), 1024) + 1));
                tail.clear();
            }
            else if (shrank)
                claimed += static_cast<std::int64_t>(1 + mutator.below(64));

            WatchedFile file(head, tailOffset, tail, claimed, ranges);
            const auto layout = v5::validateWavFile(file, claimed);
            ASSERT_FALSE(file.readPastFile) << "round " << round;
            ASSERT_LE(file.reads, mostReads) << "round " << round;

            if (! layout.isAccepted())
            {
                ASSERT_TRUE(validatorTexts.contains(layout.error)) << "round " << round << ": " << layout.error;
                seen.insert(layout.error);
                continue;
            }

            ++accepted;
            ASSERT_TRUE(layout.formatSize == 16 || layout.formatSize == 40) << "round " << round;
            ASSERT_TRUE(layout.channels == 1 || layout.channels == 2) << "round " << round;
            ASSERT_GE(layout.sampleRate, 8000u);
            ASSERT_LE(layout.sampleRate, 192000u);
            ASSERT_EQ(layout.blockAlign, layout.channels * layout.bitsPerSample / 8) << "round " << round;
            ASSERT_EQ(layout.frameCount * layout.blockAlign, layout.dataSize) << "round " << round;
            ASSERT_GE(layout.frameCount, 64u);
            ASSERT_LE(layout.frameCount, 4194304u);
            ASSERT_LE(layout.dataOffset + layout.dataSize, static_cast<std::uint64_t>(claimed)) << "round " << round;
            ASSERT_FALSE(file.readInside(layout.dataOffset, layout.dataOffset + layout.dataSize))
                << "round " << round << ": the validator read the audio";

            // A file without its audio only opens: the reader must see its layout.
            const bool whole = seed.audioBytes == 0;
            const auto decoded =
                test::decodeThroughStream(head, layout, whole ? std::numeric_limits<std::int64_t>::max() : 0);
            ASSERT_TRUE(decoded.opened) << "round " << round;
            ASSERT_EQ(decoded.channels, layout.channels) << "round " << round;
            ASSERT_EQ(decoded.sampleRate, static_cast<double>(layout.sampleRate)) << "round " << round;
            ASSERT_EQ(decoded.lengthInSamples, static_cast<std::int64_t>(layout.frameCount)) << "round " << round;
            if (whole)
            {
                ASSERT_EQ(decoded.frames.size(), layout.frameCount) << "round " << round;
            }
            if (whole && ! shrank)
            {
                ASSERT_FALSE(decoded.truncated) << "round " << round;
            }
        }

    // The mutations reach both sides and most of the checks, or the run proves little; the large seeds are there to
    // cross the bounds of the size table, the chunk count and the length.
    EXPECT_GT(accepted, static_cast<std::size_t>(rounds / 20));
    EXPECT_GT(seen.size(), validatorTexts.size() / 2) << "distinct refusals seen";
    for (const std::string_view bound :
         { "RF64 size table exceeds its bounded budget.", "Truncated RF64 size entry.", "WAV has too many chunks.",
           "The reference is longer than 60 seconds.", "The reference exceeds 32 MiB of decoded audio." })
        EXPECT_TRUE(seen.contains(bound)) << bound;
}
