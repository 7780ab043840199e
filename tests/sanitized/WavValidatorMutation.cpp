// Seeded mutations of valid WAV and RF64 files through the validator, and every file it accepts on through the source
// stream into the framework's WAV reader. This binary is built with AddressSanitizer and UndefinedBehaviourSanitizer,
// JUCE included, so a read past a buffer or undefined arithmetic on a hostile size ends the run with a report.
// Each result must be an acceptance or one of the validator's own texts; the validator must read only inside the
// file, never the audio of a file it accepts, and a bounded number of times.
#include "Imprint/WavValidation.h"

#include "WavBuilder.h"
#include "WavDecoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

// Bytes in memory that claim a size of their own, watching every read the validator asks for.
class WatchedFile final : public v5::WavFileReader
{
public:
    WatchedFile(const Bytes& content, std::int64_t claimedSize) : file(content, claimedSize), claimed(claimedSize) {}

    bool readAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        ++reads;
        if (claimed < 0 || offset > static_cast<std::uint64_t>(claimed)
            || count > static_cast<std::uint64_t>(claimed) - offset)
            readPastFile = true;
        ranges.emplace_back(offset, offset + count);
        return file.readAt(offset, destination, count);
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
    test::MemoryWavFile file;
    std::int64_t claimed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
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

std::vector<Bytes> validFiles()
{
    std::vector<Bytes> files;
    const auto add = [&files](const WavFile& file) { files.push_back(file.bytes()); };

    const auto pcm16 = format(1, 2, 48000, 16);
    add(test::simpleWav(pcm16, test::makeAudio(pcm16, 100)));

    auto pcm8 = test::simpleWav(format(1, 1, 8000, 8), test::makeAudio(format(1, 1, 8000, 8), 101));
    pcm8.chunks.insert(pcm8.chunks.begin(), filler("LIST", 9));
    pcm8.chunks.push_back(filler("JUNK", 4));
    add(pcm8);

    auto floatExtensible = format(0xFFFE, 2, 44100, 32);
    floatExtensible.subFormat = test::floatSubFormat;
    add(test::simpleWav(floatExtensible, test::makeAudio(floatExtensible, 70)));

    auto ambisonic = format(0xFFFE, 1, 96000, 24);
    ambisonic.subFormat = test::ambisonicSubFormat;
    ambisonic.extensionSize = 24;
    ambisonic.bodyBytes = 42;
    add(test::simpleWav(ambisonic, test::makeAudio(ambisonic, 65)));

    const auto pcm32 = format(1, 2, 192000, 32);
    auto metadata = test::simpleWav(pcm32, test::makeAudio(pcm32, 64));
    metadata.chunks.insert(metadata.chunks.begin(), { filler("bext", 13), filler("fact", 4), filler("JUNK", 0) });
    add(metadata);

    auto rf64 = test::simpleWav(pcm16, test::makeAudio(pcm16, 90), "RF64");
    rf64.chunks.insert(rf64.chunks.begin(), filler("JUNK", 6, 0xFFFFFFFFu));
    rf64.chunks.push_back(filler("JUNK", 3, 0xFFFFFFFFu));
    rf64.sizeTable = { { "JUNK", 6 }, { "JUNK", 3 } };
    add(rf64);

    const auto float32 = format(3, 1, 22050, 32);
    auto rf64Plain = test::simpleWav(float32, test::makeAudio(float32, 80), "RF64");
    rf64Plain.chunks[1].sizeField.reset();
    add(rf64Plain);
    return files;
}

class Mutator
{
public:
    explicit Mutator(std::uint64_t seed) : random(seed) {}

    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); }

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

        switch (below(10))
        {
            case 0:
                if (! bytes.empty())
                    bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:
                if (! bytes.empty())
                    bytes[below(bytes.size())] = static_cast<std::uint8_t>(random());
                break;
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
            case 5: bytes.resize(below(bytes.size() + 1)); break;
            case 6:
            {
                const auto at = below(bytes.size() + 1);
                const auto count = 1 + below(12);
                Bytes inserted(count);
                for (auto& b : inserted)
                    b = static_cast<std::uint8_t>(random());
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
                break;
            }
            case 7:
            {
                const auto at = below(bytes.size() + 1);
                const auto count = std::min(below(40), bytes.size() - at);
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
                break;
            }
            case 8:
            {
                // A copy of a stretch of the file elsewhere: a second format, data or size table.
                if (bytes.empty())
                    break;
                const auto from = below(bytes.size());
                const auto count = std::min(1 + below(60), bytes.size() - from);
                const Bytes stretch(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
                const auto at = below(bytes.size() + 1);
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), stretch.begin(), stretch.end());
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

    std::mt19937_64 random;
};
} // namespace

TEST(WavValidatorMutation, EveryMutantIsAcceptedOrRefusedWithItsText)
{
    const auto seeds = validFiles();
    for (const auto& seed : seeds)
        ASSERT_TRUE(test::validate(seed).isAccepted()) << test::validate(seed).error;

    Mutator mutator(0x5EED'0F'4A'11u);
    constexpr int rounds = 100000;
    std::size_t accepted = 0;
    std::set<std::string_view> seen;

    for (int round = 0; round < rounds; ++round)
    {
        auto bytes = seeds[mutator.below(seeds.size())];
        const auto mutations = 1 + mutator.below(4);
        for (std::size_t m = 0; m < mutations; ++m)
            mutator.mutate(bytes);

        // Now and then the file is said to be longer than it is: it shrank after its size was taken.
        auto claimed = static_cast<std::int64_t>(bytes.size());
        const bool shrank = mutator.below(8) == 0;
        if (shrank)
            claimed += static_cast<std::int64_t>(1 + mutator.below(64));

        WatchedFile file(bytes, claimed);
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

        const auto decoded = test::decodeThroughStream(bytes, layout);
        ASSERT_TRUE(decoded.opened) << "round " << round;
        ASSERT_EQ(decoded.channels, layout.channels) << "round " << round;
        ASSERT_EQ(decoded.sampleRate, static_cast<double>(layout.sampleRate)) << "round " << round;
        ASSERT_EQ(decoded.lengthInSamples, static_cast<std::int64_t>(layout.frameCount)) << "round " << round;
        ASSERT_EQ(decoded.frames.size(), layout.frameCount) << "round " << round;
        if (! shrank)
        {
            ASSERT_FALSE(decoded.truncated) << "round " << round;
        }
    }

    // The mutations reach both sides and most of the checks, or the run proves little.
    EXPECT_GT(accepted, static_cast<std::size_t>(rounds / 20));
    EXPECT_GT(seen.size(), validatorTexts.size() / 2) << "distinct refusals seen";
}
