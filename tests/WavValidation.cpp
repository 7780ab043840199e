// The WAV/RF64 validator over a corpus of accepted and malformed files built here, and the stream that shows an
// accepted file to the framework's WAV reader: every accepted variant decodes to its samples, every malformed file
// is refused with its own text, and a file that changes after validation is noticed.
#include "Imprint/WavValidation.h"
#include "Imprint/Loading/WavSourceStream.h"
#include "Imprint/ReferenceAudio.h"

#include "WavBuilder.h"
#include "WavDecoding.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

using namespace vorlen;
using test::Bytes;
using test::WavAudio;
using test::WavChunk;
using test::WavFile;
using test::WavFormat;

namespace
{
// The alignment, byte rate, tag and chunk length stay as WavFormat sets them, so a test can start
// from this format and then overwrite the single field it wants to spoil.
WavFormat pcm(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits)
{
    WavFormat format;
    format.channels = channels;
    format.sampleRate = sampleRate;
    format.bits = bits;
    return format;
}

// Tag 3 marks IEEE float samples. The width is fixed at 32 bits here; the refused 24-bit and
// 64-bit float cases overwrite `bits` afterwards.
WavFormat ieeeFloat(std::uint16_t channels, std::uint32_t sampleRate)
{
    auto format = pcm(channels, sampleRate, 32);
    format.tag = 3;
    return format;
}

// Tag 0xFFFE says that the real sample type stands in the 16-byte sub-format, so both must be set
// together: the tag alone would not tell PCM from float.
WavFormat extensible(std::uint16_t channels, std::uint32_t sampleRate, std::uint16_t bits,
                     const std::array<std::uint8_t, 16>& subFormat)
{
    auto format = pcm(channels, sampleRate, bits);
    format.tag = 0xFFFE;
    format.subFormat = subFormat;
    return format;
}

// The audio is generated from the same format that describes it, so a test can call makeAudio
// again with that format and frame count to get the expected samples.
WavFile wavOf(const WavFormat& format, std::size_t frames, const std::string& container = "RIFF")
{
    return test::simpleWav(format, test::makeAudio(format, frames), container);
}

// `sizeField` overrides the written size without changing the body. RF64 tests pass 0xFFFFFFFF to
// send the validator to the ds64 table; with nothing given, the size follows the body. An odd body
// gets its pad byte, because `padded` is true.
WavChunk chunk(const std::string& id, std::size_t bytes, std::optional<std::uint32_t> sizeField = std::nullopt)
{
    return { id, Bytes(bytes, 0x5A), sizeField, true };
}

// A file whose size field claims the real data without holding it: the validator never reads audio.
struct Claimed
{
    Bytes bytes;
    // Signed, so that a case can claim a negative size such as -1.
    std::int64_t size;
};

// Lets the duration limits be tested without building megabytes of audio. For 480,001 bytes of
// 8-bit mono the 44 header bytes are held, the RIFF size becomes 44 - 8 + 480,001 = 480,037, and
// the claimed file size is 480,045. Both sizes must include the absent data, or the container
// check would refuse the file first. `dataBytes` has to fit a 32-bit size field together with the
// header.
Claimed headerOnly(const WavFormat& format, std::uint64_t dataBytes)
{
    WavFile file;
    file.chunks = { test::formatChunk(format), { "data", {}, static_cast<std::uint32_t>(dataBytes), false } };
    auto bytes = file.bytes();
    test::setU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8 + dataBytes));
    return { bytes, static_cast<std::int64_t>(bytes.size() + dataBytes) };
}

// The claimed size goes to the validator in place of the number of bytes held, so its bounds
// checks work on the claim while reads past the held bytes fail.
v5::WavLayout validateClaimed(const Claimed& claimed)
{
    test::MemoryWavFile file(claimed.bytes, claimed.size);
    return v5::validateWavFile(file, file.claimedSize());
}

// The first `kept` bytes of a file that still claims its full size.
Claimed shrunk(const Bytes& bytes, std::size_t kept)
{
    // The sizes inside the header and the claimed size are left alone, so the bounds checks still
    // pass and the failed read itself is what gets reported. `kept` must not exceed the size of
    // `bytes`.
    return { Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept)),
             static_cast<std::int64_t>(bytes.size()) };
}

// The lengths are compared first because the loop indexes both vectors by the same `i`. A failed
// ASSERT leaves only this helper, so the calling test goes on with its next case. The tolerance of
// 1e-6 is far below one 16-bit step of about 3.05e-5, so a sample that is off by one such step
// fails.
void expectSameFrames(const std::vector<std::array<float, 2>>& actual,
                      const std::vector<std::array<float, 2>>& expected, const std::string& name)
{
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i)
        for (std::size_t c = 0; c < 2; ++c)
            ASSERT_NEAR(actual[i][c], expected[i][c], 1e-6f) << name << ": frame " << i << " channel " << c;
}
} // namespace

// Each file is checked twice: its layout against the chunk bodies the builder was given, then its
// decoded samples against audio generated afresh. The first check catches a wrong offset or size,
// the second a stream that passes the right bytes on wrongly.
TEST(WavValidation, EveryAcceptedVariantReachesTheReaderWithItsSamples)
{
    // RF64 with two JUNK chunks of table-held sizes, one of them with the same id twice.
    auto rf64Table = wavOf(pcm(2, 48000, 24), 300, "RF64");
    rf64Table.chunks.insert(rf64Table.chunks.begin(), chunk("JUNK", 10, 0xFFFFFFFFu));
    // Position 2 counts the JUNK just inserted, so this one lands between the format and the data:
    // JUNK of 10, format, JUNK of 3, data.
    rf64Table.chunks.insert(rf64Table.chunks.begin() + 2, chunk("JUNK", 3, 0xFFFFFFFFu));
    rf64Table.chunks.push_back(chunk("LIST", 5, 0xFFFFFFFFu));
    // LIST comes first in the table although it is last in the file, so entries have to be found
    // by id and not by position. The two JUNK entries are taken in file order, 10 and then 3; the
    // wrong one would send the walk to a false chunk header.
    rf64Table.sizeTable = { { "LIST", 5 }, { "JUNK", 10 }, { "JUNK", 3 } };

    auto rf64Plain = wavOf(ieeeFloat(1, 44100), 128, "RF64");
    rf64Plain.chunks[1].sizeField.reset(); // a 32-bit data size is taken as it stands
    rf64Plain.ds64ExtraBytes = 3;          // an odd ds64 body is padded

    auto metadata = wavOf(pcm(2, 44100, 16), 200);
    metadata.chunks.insert(metadata.chunks.begin(), chunk("JUNK", 28));
    metadata.chunks.insert(metadata.chunks.begin() + 1, chunk("bext", 603));
    // With two chunks already in front, position 3 is just after the format, so the walk must go
    // on past `fact` to reach the data.
    metadata.chunks.insert(metadata.chunks.begin() + 3, chunk("fact", 4));
    // Seven bytes need a pad byte. The empty JUNK that follows is found only if that byte is
    // skipped, and it also shows that a chunk of size 0 may end the container.
    metadata.chunks.push_back(chunk("LIST", 7));
    metadata.chunks.push_back(chunk("JUNK", 0));

    // Odd data: 8-bit mono with 101 frames, once with its pad byte and once ending the container without one.
    auto oddPadded = wavOf(pcm(1, 8000, 8), 101);
    auto oddUnpadded = oddPadded;
    // The data chunk is the second one of a simple file. Without the pad byte the file has 44 +
    // 101 = 145 bytes in place of 146, and the data ends exactly where the container ends.
    oddUnpadded.chunks[1].padded = false;

    // The chunk holds 16 format bytes, 2 for the extension's size and 24 of extension, 42 in all.
    // The layout still reports a format size of 40, since the two extra bytes are not passed on.
    auto longExtension = extensible(2, 96000, 16, test::pcmSubFormat);
    longExtension.extensionSize = 24;
    longExtension.bodyBytes = 42;

    auto plainWithCbSize = pcm(1, 22050, 16);
    // The two bytes after the 16 of a plain format are accepted but not counted in the reported
    // format size.
    plainWithCbSize.bodyBytes = 18;

    auto validBitsBelow = extensible(2, 48000, 24, test::pcmSubFormat);
    // Twenty valid bits in a 24-bit container are fine because they do not exceed it; the layout
    // goes on reporting 24 bits, which is what sets the frame size.
    validBitsBelow.validBits = 20;

    auto trailingBytes = wavOf(pcm(2, 48000, 16), 64);
    trailingBytes.trailing = Bytes(5, 0xEE); // past the RIFF container, never looked at

    WavFile manyChunks = wavOf(pcm(1, 8000, 16), 64);
    // With the format and the data this makes 65,536 chunks, the largest accepted count; one more
    // is refused in the test of malformed files.
    manyChunks.chunks.insert(manyChunks.chunks.begin(), 65534, chunk("JUNK", 0));

    const struct
    {
        const char* name;
        WavFile file;
        // The size expected in the layout, 16 for a plain format and 40 for an extensible one,
        // however long the chunk in the file is.
        std::uint32_t formatSize;
    } cases[] = {
        { "PCM 8-bit stereo", wavOf(pcm(2, 48000, 8), 150), 16 },
        { "PCM 16-bit mono", wavOf(pcm(1, 44100, 16), 150), 16 },
        { "PCM 24-bit stereo", wavOf(pcm(2, 88200, 24), 150), 16 },
        { "PCM 32-bit stereo", wavOf(pcm(2, 48000, 32), 150), 16 },
        { "float 32-bit mono", wavOf(ieeeFloat(1, 48000), 150), 16 },
        { "float 32-bit stereo at 8 kHz", wavOf(ieeeFloat(2, 8000), 150), 16 },
        { "PCM at 192 kHz", wavOf(pcm(2, 192000, 16), 150), 16 },
        { "extensible PCM 16-bit", wavOf(extensible(2, 48000, 16, test::pcmSubFormat), 150), 40 },
        { "extensible PCM 8-bit mono", wavOf(extensible(1, 32000, 8, test::pcmSubFormat), 150), 40 },
        { "extensible float", wavOf(extensible(2, 48000, 32, test::floatSubFormat), 150), 40 },
        { "extensible ambisonic B-format PCM", wavOf(extensible(1, 48000, 24, test::ambisonicSubFormat), 150), 40 },
        { "extensible with 24 bytes of extension", wavOf(longExtension, 150), 40 },
        { "extensible with fewer valid bits", wavOf(validBitsBelow, 150), 40 },
        { "plain format of 18 bytes", wavOf(plainWithCbSize, 150), 16 },
        { "JUNK, bext, fact and LIST around the audio", metadata, 16 },
        { "odd data with its pad byte", oddPadded, 16 },
        { "odd data without a pad byte at the container's end", oddUnpadded, 16 },
        { "bytes after the container", trailingBytes, 16 },
        { "exactly 64 frames", wavOf(pcm(2, 48000, 16), 64), 16 },
        { "exactly 60 seconds at 8 kHz", wavOf(pcm(1, 8000, 8), 480000), 16 },
        { "65,536 chunks", manyChunks, 16 },
        { "RF64 with its data size in ds64 and sizes from the table", rf64Table, 16 },
        { "RF64 with a 32-bit data size", rf64Plain, 16 },
    };

    for (const auto& c : cases)
    {
        const auto bytes = c.file.bytes();
        const auto layout = test::validate(bytes);
        ASSERT_TRUE(layout.isAccepted()) << c.name << ": " << layout.error;

        // The first chunk of an id is enough, because an accepted file has exactly one format and
        // one data chunk. The pointer leads into `c.file`, which outlives its use here.
        const auto find = [&c](const char* id) -> const WavChunk*
        {
            for (const auto& k : c.file.chunks)
                if (k.id == id)
                    return &k;
            return nullptr;
        };
        const auto* format = find("fmt ");
        const auto* data = find("data");
        ASSERT_NE(format, nullptr);
        ASSERT_NE(data, nullptr);
        // Channels and bits are 16-bit little-endian fields at bytes 2 and 14 of the format. Their
        // low bytes suffice, since no accepted file has more than 2 channels or 32 bits.
        const auto channels = static_cast<std::uint32_t>(format->body[2]);
        const auto bits = static_cast<std::uint32_t>(format->body[14]);

        EXPECT_EQ(layout.formatSize, c.formatSize) << c.name;
        EXPECT_EQ(layout.channels, channels) << c.name;
        EXPECT_EQ(layout.bitsPerSample, bits) << c.name;
        // Two channels of 24 bits, for example, give 2 * 24 / 8 = 6 bytes a frame.
        EXPECT_EQ(layout.blockAlign, channels * bits / 8) << c.name;
        // The pad byte after odd data does not count: 101 bytes of 8-bit mono stay 101 bytes and
        // 101 frames.
        EXPECT_EQ(layout.dataSize, data->body.size()) << c.name;
        EXPECT_EQ(layout.frameCount, data->body.size() / layout.blockAlign) << c.name;
        // `dataOffset` is a position in the original file, so cutting the data out with it must
        // give back the body exactly, whatever chunks or ds64 table stand before it.
        EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset),
                        bytes.begin() + static_cast<std::ptrdiff_t>(layout.dataOffset + layout.dataSize)),
                  data->body)
            << c.name;

        const auto decoded = test::decodeThroughStream(bytes, layout);
        ASSERT_TRUE(decoded.opened) << c.name;
        EXPECT_EQ(decoded.sampleRate, static_cast<double>(layout.sampleRate)) << c.name;
        EXPECT_EQ(decoded.channels, channels) << c.name;
        EXPECT_EQ(decoded.bitsPerSample, bits) << c.name;
        EXPECT_EQ(decoded.lengthInSamples, static_cast<std::int64_t>(layout.frameCount)) << c.name;
        EXPECT_TRUE(decoded.readSucceeded) << c.name;
        EXPECT_FALSE(decoded.truncated) << c.name;

        // The samples the builder wrote, exactly where it wrote them (the ramp makes any shift visible).
        WavFormat writtenFormat;
        // The tag is stored low byte first, so 0xFE and 0xFF give 0xFE | 0xFF << 8 = 0xFFFE. The
        // format is rebuilt from the written bytes so that the expected samples do not depend on
        // the layout under test.
        writtenFormat.tag = static_cast<std::uint16_t>(format->body[0] | format->body[1] << 8);
        writtenFormat.channels = static_cast<std::uint16_t>(channels);
        writtenFormat.bits = static_cast<std::uint16_t>(bits);
        if (writtenFormat.tag == 0xFFFE)
            std::copy(format->body.begin() + 24, format->body.begin() + 40, writtenFormat.subFormat.begin());
        expectSameFrames(decoded.frames, test::makeAudio(writtenFormat, layout.frameCount).frames, c.name);
    }
}

// The expected text also fixes the order of the validator's checks: where a file breaks more than
// one rule, the message shows which rule has to be applied first.
TEST(WavValidation, MalformedFilesAreRefusedWithTheirText)
{
    // 100 frames of 4 bytes give 400 bytes of data, a file of 444 bytes and a RIFF size of 436.
    // The edits below count from these numbers, so changing the format or the frame count means
    // changing them too.
    const auto stereo16 = wavOf(pcm(2, 48000, 16), 100);
    const auto good = stereo16.bytes();
    // The ds64 chunk adds 8 + 28 bytes, which makes a file of 480 bytes with an RF64 size of 472.
    // The ds64 body starts at byte 20, so 460 is the largest size it could claim and 461 is one
    // too many.
    const auto rf64 = wavOf(pcm(2, 48000, 16), 100, "RF64");

    const auto withFormat = [](const WavFormat& format) { return wavOf(format, 100).bytes(); };
    // The file is taken by value, so an edit never reaches `stereo16` or `rf64`, which the other
    // cases share.
    const auto edited = [](WavFile file, const std::function<void(WavFile&)>& edit)
    {
        edit(file);
        return file.bytes();
    };
    const auto patched = [](Bytes bytes, std::size_t offset, std::uint32_t value)
    {
        test::setU32(bytes, offset, value);
        return bytes;
    };
    // Bytes added at the end of the container, inside its size.
    const auto appended = [](Bytes bytes, std::size_t count)
    {
        bytes.insert(bytes.end(), count, 0);
        // The RIFF size is raised along with the file, or the new bytes would lie past the
        // container and be ignored. Seven added bytes are one too few for the 8 bytes of a chunk
        // header.
        test::setU32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 8));
        return bytes;
    };

    auto channels0 = pcm(2, 48000, 16);
    channels0.channels = 0;
    // The alignment is set by hand to that of 16-bit stereo. It does not match zero channels
    // either, so the expected text requires the channel count to be judged before the alignment.
    channels0.blockAlign = 4;
    auto oddAlign = pcm(2, 48000, 16);
    oddAlign.blockAlign = 3;
    auto byteRateOff = pcm(2, 48000, 16);
    // The right value is 48,000 frames of 4 bytes, 192,000 bytes a second; one more is already
    // refused.
    byteRateOff.byteRate = 192001;
    auto aLaw = pcm(1, 8000, 8);
    aLaw.tag = 6;
    auto muLaw = pcm(1, 8000, 8);
    muLaw.tag = 7;
    auto float64 = ieeeFloat(2, 48000);
    float64.bits = 64;
    auto float24 = ieeeFloat(2, 48000);
    float24.bits = 24;
    auto adpcmSubFormat = extensible(2, 48000, 16, test::pcmSubFormat);
    // The first bytes of the sub-format carry the format tag, and 2 is ADPCM. The rest stays
    // standard, so the file is refused for its sample type and not for an unknown subtype.
    adpcmSubFormat.subFormat[0] = 2;
    auto foreignSubFormat = extensible(2, 48000, 16, test::pcmSubFormat);
    // Here the tag part remains PCM and only the last byte of the fixed part differs, which is why
    // the expected text is the one about the subtype.
    foreignSubFormat.subFormat[15] = 0x72;
    auto ambisonicFloat = extensible(2, 48000, 32, test::ambisonicSubFormat);
    // Ambisonic PCM is accepted; turning the leading tag into 3 gives its float form, which is
    // not.
    ambisonicFloat.subFormat[0] = 3;
    auto shortExtension = extensible(2, 48000, 16, test::pcmSubFormat);
    // An extension needs 22 bytes: 2 for the valid bits, 4 for the speaker mask and 16 for the
    // sub-format.
    shortExtension.extensionSize = 21;
    auto extensionPastChunk = extensible(2, 48000, 16, test::pcmSubFormat);
    extensionPastChunk.extensionSize = 24; // needs 42 bytes, the chunk holds 40
    auto tooManyValidBits = extensible(2, 48000, 16, test::pcmSubFormat);
    tooManyValidBits.validBits = 17;
    auto extensibleIn18 = extensible(2, 48000, 16, test::pcmSubFormat);
    // Eighteen bytes reach just past the extension's size field and hold nothing of the extension;
    // the 39 bytes of the next format miss only its last byte.
    extensibleIn18.bodyBytes = 18;
    auto extensibleIn39 = extensible(2, 48000, 16, test::pcmSubFormat);
    extensibleIn39.bodyBytes = 39;

    auto tooManyChunks = wavOf(pcm(1, 8000, 16), 64);
    // Together with the format and the data this is 65,537 chunks, one over the limit.
    tooManyChunks.chunks.insert(tooManyChunks.chunks.begin(), 65535, chunk("JUNK", 0));

    const struct
    {
        const char* name;
        Claimed file;
        const char* error;
    } cases[] = {
        { "11 bytes", { Bytes(good.begin(), good.begin() + 11), 11 }, "WAV file size must be12 bytes to64MiB." },
        { "a negative size", { good, -1 }, "WAV file size must be12 bytes to64MiB." },
        { "one byte over 64 MiB", { good, 67108865 }, "WAV file size must be12 bytes to64MiB." },
        { "a header that no longer reads", shrunk(good, 8), "Cannot read WAV header." },
        { "RIFX", { patched(good, 0, 0x58464952u), 0 }, "Use RIFF/RF64 WAVE audio." },
        { "a RIFF that is not WAVE",
          { edited(stereo16, [](WavFile& f) { f.form = "AVI "; }), 0 },
          "Use RIFF/RF64 WAVE audio." },
        { "12 bytes: an empty container",
          { Bytes(good.begin(), good.begin() + 12), 0 },
          "WAV container exceeds available file bytes." },
        { "truncated RIFF: the container runs past the file",
          { Bytes(good.begin(), good.end() - 1), 0 },
          "WAV container exceeds available file bytes." },
        { "a RIFF size below 4", { patched(good, 4, 3), 0 }, "WAV container exceeds available file bytes." },
        { "a RIFF size one past the file",
          { patched(good, 4, 437), 0 },
          "WAV container exceeds available file bytes." },
        { "RF64 without ds64",
          { edited(rf64, [](WavFile& f) { f.ds64 = false; }), 0 },
          "RF64 requires its leading ds64 chunk." },
        { "RF64 of 16 bytes",
          { Bytes { 'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4' }, 16 },
          "RF64 requires its leading ds64 chunk." },
        { "RF64 with a 32-bit RIFF size",
          { edited(rf64, [](WavFile& f) { f.sizeField = 472; }), 0 },
          "RF64 requires its leading ds64 chunk." },
        { "a ds64 of 27 bytes",
          { edited(rf64, [](WavFile& f) { f.ds64SizeField = 27; }), 0 },
          "Truncated RF64 sizes." },
        { "a ds64 one byte past the file",
          { edited(rf64, [](WavFile& f) { f.ds64SizeField = 461; }), 0 },
          "Truncated RF64 sizes." },
        { "ds64 sizes that no longer read", shrunk(rf64.bytes(), 40), "Truncated RF64 sizes." },
        { "an RF64 size below 4",
          { edited(rf64, [](WavFile& f) { f.rf64RiffSize = 3; }), 0 },
          "RF64 size exceeds available bytes." },
        { "an RF64 size one past the file",
          { edited(rf64, [](WavFile& f) { f.rf64RiffSize = 473; }), 0 },
          "RF64 size exceeds available bytes." },
        { "an RF64 size of 2^64 - 1",
          { edited(rf64, [](WavFile& f) { f.rf64RiffSize = ~0ull; }), 0 },
          "RF64 size exceeds available bytes." },
        { "a size table of 65 entries",
          { edited(rf64,
                   [](WavFile& f)
                   {
                       // Each entry takes 12 bytes, 4 of id and 8 of size. The ds64 is made large
                       // enough for all 65, so the refusal is for their number and not for missing
                       // room.
                       f.tableLengthField = 65;
                       f.ds64ExtraBytes = 12 * 65;
                   }),
            0 },
          "RF64 size table exceeds its bounded budget." },
        { "a size table longer than its ds64",
          { edited(rf64,
                   [](WavFile& f)
                   {
                       f.sizeTable = { { "JUNK", 4 } };
                       // The body has room for the fixed 28 bytes and one entry, 40 bytes, while
                       // two entries would need 52.
                       f.tableLengthField = 2;
                   }),
            0 },
          "RF64 size table exceeds its bounded budget." },
        { "a size entry that no longer reads",
          shrunk(edited(rf64,
                        [](WavFile& f) {
                            // The table starts at byte 12 + 8 + 28 = 48, so its entries lie at
                            // bytes 48 to 59 and 60 to 71. Keeping 60 bytes lets the first one be
                            // read and makes the second one fail.
                            f.sizeTable = { { "JUNK", 4 }, { "LIST", 8 } };
                        }),
                 60),
          "Truncated RF64 size entry." },
        { "a ds64 body past the RF64 container",
          { edited(rf64, [](WavFile& f) { f.rf64RiffSize = 4; }), 0 },
          "RF64 header exceeds container." },
        { "65,537 chunks", { tooManyChunks.bytes(), 0 }, "WAV has too many chunks." },
        { "a chunk header cut by the container's end", { appended(good, 7), 0 }, "Truncated WAV chunk header." },
        { "a chunk header that no longer reads", shrunk(good, 40), "Truncated WAV chunk header." },
        { "an RF64 chunk of table size without an entry",
          { edited(rf64, [](WavFile& f) { f.chunks.insert(f.chunks.begin(), chunk("JUNK", 4, 0xFFFFFFFFu)); }), 0 },
          "RF64 chunk has no matching64-bit size." },
        { "two RF64 chunks of one id and one entry",
          { edited(rf64,
                   [](WavFile& f)
                   {
                       // Each table entry serves one chunk. The first JUNK uses up the single
                       // entry, and the second finds none left.
                       f.chunks.insert(f.chunks.begin(), 2, chunk("JUNK", 4, 0xFFFFFFFFu));
                       f.sizeTable = { { "JUNK", 4 } };
                   }),
            0 },
          "RF64 chunk has no matching64-bit size." },
        { "a data size past the container",
          { edited(stereo16,
                   [](WavFile& f)
                   {
                       // The data starts at byte 44, so 401 bytes would end at 445 in a file of
                       // 444. As 401 is not a whole number of 4-byte frames either, the expected
                       // text requires the container check to come before the frame check.
                       f.chunks[1].sizeField = 401;
                       f.sizeField = 436; // the RIFF size stays true to the file
                   }),
            0 },
          "WAV chunk exceeds its container." },
        { "a chunk size of 0xFFFFFFFF in RIFF",
          { edited(stereo16, [](WavFile& f) { f.chunks.insert(f.chunks.begin(), chunk("JUNK", 4, 0xFFFFFFFFu)); }), 0 },
          "WAV chunk exceeds its container." },
        { "an RF64 data size of 2^64 - 1",
          { edited(rf64, [](WavFile& f) { f.rf64DataSize = ~0ull; }), 0 },
          "WAV chunk exceeds its container." },
        { "an RF64 table size of 2^63",
          { edited(rf64,
                   [](WavFile& f)
                   {
                       f.chunks.insert(f.chunks.begin(), chunk("JUNK", 4, 0xFFFFFFFFu));
                       // This is one more than the largest signed 64-bit value: converted to a
                       // signed type it would turn negative and could slip under an upper bound.
                       f.sizeTable = { { "JUNK", 1ull << 63 } };
                   }),
            0 },
          "WAV chunk exceeds its container." },
        { "a second format",
          { edited(stereo16, [](WavFile& f) { f.chunks.insert(f.chunks.begin() + 1, f.chunks[0]); }), 0 },
          "WAV needs one complete format before audio data." },
        { "a format after the data",
          { edited(stereo16, [](WavFile& f) { f.chunks.push_back(f.chunks[0]); }), 0 },
          "WAV needs one complete format before audio data." },
        { "a format of 14 bytes",
          { edited(stereo16, [](WavFile& f) { f.chunks[0].body.resize(14); }), 0 },
          "WAV needs one complete format before audio data." },
        { "a format that no longer reads", shrunk(good, 30), "Cannot read WAV format." },
        { "an extensible format in 18 bytes", { withFormat(extensibleIn18), 0 }, "Truncated WAV extended format." },
        { "an extensible format in 39 bytes", { withFormat(extensibleIn39), 0 }, "Truncated WAV extended format." },
        { "an extensible format that no longer reads",
          shrunk(wavOf(extensible(2, 48000, 16, test::pcmSubFormat), 100).bytes(), 50),
          "Truncated WAV extended format." },
        { "an extension of 21 bytes", { withFormat(shortExtension), 0 }, "Invalid WAV extension size/precision." },
        { "an extension past its chunk",
          { withFormat(extensionPastChunk), 0 },
          "Invalid WAV extension size/precision." },
        { "more valid bits than bits", { withFormat(tooManyValidBits), 0 }, "Invalid WAV extension size/precision." },
        { "a sub-format outside the standard base", { withFormat(foreignSubFormat), 0 }, "Unsupported WAV subtype." },
        { "ambisonic B-format float", { withFormat(ambisonicFloat), 0 }, "Unsupported WAV subtype." },
        { "PCM of 12 bits", { withFormat(pcm(2, 48000, 12)), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "PCM of 64 bits", { withFormat(pcm(1, 48000, 64)), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "float of 24 bits", { withFormat(float24), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "float of 64 bits", { withFormat(float64), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "A-law", { withFormat(aLaw), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "mu-law", { withFormat(muLaw), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "extensible ADPCM", { withFormat(adpcmSubFormat), 0 }, "Use PCM8/16/24/32 or IEEE float32 WAV." },
        { "no channels", { withFormat(channels0), 0 }, "WAV must be mono/stereo,8-192kHz." },
        { "3 channels", { withFormat(pcm(3, 48000, 16)), 0 }, "WAV must be mono/stereo,8-192kHz." },
        { "6 channels", { withFormat(pcm(6, 48000, 16)), 0 }, "WAV must be mono/stereo,8-192kHz." },
        { "7,999 Hz", { withFormat(pcm(2, 7999, 16)), 0 }, "WAV must be mono/stereo,8-192kHz." },
        { "192,001 Hz", { withFormat(pcm(2, 192001, 16)), 0 }, "WAV must be mono/stereo,8-192kHz." },
        { "an odd block alignment", { withFormat(oddAlign), 0 }, "Inconsistent WAV block alignment or byte rate." },
        { "a byte rate one off", { withFormat(byteRateOff), 0 }, "Inconsistent WAV block alignment or byte rate." },
        { "data before the format",
          { edited(stereo16, [](WavFile& f) { std::swap(f.chunks[0], f.chunks[1]); }), 0 },
          "WAV needs one data chunk after its format." },
        { "a second data chunk",
          { edited(stereo16, [](WavFile& f) { f.chunks.push_back(f.chunks[1]); }), 0 },
          "WAV needs one data chunk after its format." },
        { "data ending inside a frame",
          { edited(stereo16, [](WavFile& f) { f.chunks[1].body.resize(402); }), 0 },
          "WAV data ends inside an audio frame." },
        { "63 frames", { wavOf(pcm(2, 48000, 16), 63).bytes(), 0 }, "The reference must be at least 50 ms long." },
        { "60 seconds and a frame at 8 kHz", headerOnly(pcm(1, 8000, 8), 480001),
          "The reference is longer than 60 seconds." },
        { "4,194,305 frames at 192 kHz", headerOnly(pcm(1, 192000, 8), 4194305),
          "The reference exceeds 32 MiB of decoded audio." },
        { "a format and no data",
          { edited(stereo16, [](WavFile& f) { f.chunks.pop_back(); }), 0 },
          "WAV has no supported audio stream." },
        { "only JUNK",
          { edited(stereo16, [](WavFile& f) { f.chunks = { chunk("JUNK", 10) }; }), 0 },
          "WAV has no supported audio stream." },
        { "no chunk at all",
          { edited(stereo16, [](WavFile& f) { f.chunks.clear(); }), 0 },
          "WAV has no supported audio stream." },
    };

    for (const auto& c : cases)
    {
        // A claimed size of 0 means the file's own size.
        auto file = c.file;
        if (file.size == 0)
            file.size = static_cast<std::int64_t>(file.bytes.size());
        const auto layout = validateClaimed(file);
        // Wrapping the expected text in a string_view compares the characters; two plain character
        // pointers would compare addresses.
        EXPECT_EQ(layout.error, std::string_view(c.error)) << c.name;
    }
}

namespace
{
// Only the bytes a read delivered are appended, and only a result of 0 or less ends the loop, so a
// short read in the middle loses nothing. `pieceBytes` must be positive, or the content comes back
// empty.
Bytes readAll(juce::InputStream& stream, int pieceBytes)
{
    Bytes content;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(pieceBytes));
    for (;;)
    {
        const auto got = stream.read(piece.data(), pieceBytes);
        if (got <= 0)
            return content;
        content.insert(content.end(), piece.begin(), piece.begin() + got);
    }
}

// The last argument makes the memory stream keep its own copy, so the result does not depend on
// how long `bytes` lives.
v5::WavSourceStream streamOver(const Bytes& bytes, const v5::WavLayout& layout)
{
    return v5::WavSourceStream(std::make_unique<juce::MemoryInputStream>(bytes.data(), bytes.size(), true), layout);
}
} // namespace

TEST(WavSourceStream, ShowsTheReaderOnlyACanonicalFormatAndData)
{
    auto longExtension = extensible(2, 48000, 24, test::floatSubFormat);
    // The float sub-format goes with 32-bit samples, so the 24 bits given above are replaced
    // before any file is built.
    longExtension.bits = 32;
    longExtension.extensionSize = 24;
    longExtension.bodyBytes = 42;
    auto shownExtension = longExtension;
    // The shown format differs from the stored one in two linked fields. With 40 bytes of body
    // only 40 - 18 = 22 remain for the extension, so a size of 24 left as it was would point past
    // the chunk.
    shownExtension.extensionSize = 22;
    shownExtension.bodyBytes = 40;

    auto withMetadata = wavOf(pcm(1, 8000, 8), 101);
    // Nine bytes and their pad byte move the format and the data away from their usual places, so
    // a stream that assumed a 44-byte header in the file would show the wrong bytes.
    withMetadata.chunks.insert(withMetadata.chunks.begin(), chunk("LIST", 9));
    withMetadata.chunks.insert(withMetadata.chunks.begin() + 1, chunk("bext", 30));
    withMetadata.chunks.push_back(chunk("JUNK", 12));
    withMetadata.chunks[2].padded = true;

    auto rf64 = wavOf(pcm(2, 44100, 16), 80, "RF64");
    // The reader is to see neither this chunk nor the ds64 that holds its size, only a RIFF header
    // with ordinary 32-bit sizes.
    rf64.chunks.insert(rf64.chunks.begin(), chunk("JUNK", 6, 0xFFFFFFFFu));
    rf64.sizeTable = { { "JUNK", 6 } };

    auto plainIn18 = pcm(2, 48000, 16);
    plainIn18.bodyBytes = 18;

    const struct
    {
        const char* name;
        WavFile file;
        WavFormat shown; // the format the reader is to see
    } cases[] = {
        { "metadata around odd 8-bit data", withMetadata, pcm(1, 8000, 8) },
        { "an extension of 24 bytes shown as 22", wavOf(longExtension, 70), shownExtension },
        { "a plain format of 18 bytes shown as 16", wavOf(plainIn18, 70), pcm(2, 48000, 16) },
        { "RF64 shown as RIFF", rf64, pcm(2, 44100, 16) },
    };

    for (const auto& c : cases)
    {
        const auto bytes = c.file.bytes();
        const auto layout = test::validate(bytes);
        ASSERT_TRUE(layout.isAccepted()) << c.name << ": " << layout.error;

        // What the reader should see: the builder's own RIFF of the format and the data, padded when odd.
        const Bytes* data = nullptr;
        for (const auto& k : c.file.chunks)
            if (k.id == "data")
                data = &k.body;
        ASSERT_NE(data, nullptr);
        WavFile canonical;
        // Without a size field the builder writes the true data size, and the padding adds a zero
        // byte after odd data: 101 bytes of audio make 44 + 101 + 1 = 146 bytes.
        canonical.chunks = { test::formatChunk(c.shown), { "data", *data, std::nullopt, true } };
        const auto expected = canonical.bytes();

        // The sizes cross the joins between header, audio and pad byte in different ways: 44 is
        // the whole header of a plain format and 68 that of an extensible one, so the next read
        // starts right at the audio; 7 straddles the joins, and 4096 takes each of these files in
        // one read.
        for (const int piece : { 1, 7, 44, 68, 4096 })
        {
            // A new stream for every size, since reading to the end leaves the position there.
            auto stream = streamOver(bytes, layout);
            EXPECT_EQ(stream.getTotalLength(), static_cast<juce::int64>(expected.size())) << c.name;
            EXPECT_EQ(readAll(stream, piece), expected) << c.name << ", read " << piece << " bytes at a time";
            EXPECT_TRUE(stream.isExhausted()) << c.name;
            EXPECT_FALSE(stream.isTruncated()) << c.name;
        }
    }
}

TEST(WavSourceStream, PositionsWithinItsLength)
{
    const auto bytes = wavOf(pcm(1, 8000, 8), 65).bytes(); // odd data: the pad byte is the last byte
    const auto layout = test::validate(bytes);
    ASSERT_TRUE(layout.isAccepted());
    auto stream = streamOver(bytes, layout);
    const auto total = stream.getTotalLength();
    EXPECT_EQ(total, 44 + 65 + 1);

    // Starts as 0xFF so that the zero expected below can only come from the read.
    std::uint8_t byte = 0xFF;
    EXPECT_TRUE(stream.setPosition(total - 1));
    EXPECT_EQ(stream.read(&byte, 1), 1);
    EXPECT_EQ(byte, 0) << "the pad byte";

    // In the shown file the audio starts right after the 44 header bytes, and the stream has to
    // translate that position into `dataOffset` of the source.
    EXPECT_TRUE(stream.setPosition(44));
    EXPECT_EQ(stream.read(&byte, 1), 1);
    EXPECT_EQ(byte, bytes[static_cast<std::size_t>(layout.dataOffset)]);
    // Empty and negative reads return 0 and do not move the stream, so the position of 45 below
    // comes from the one byte read before them.
    EXPECT_EQ(stream.read(&byte, 0), 0);
    EXPECT_EQ(stream.read(&byte, -1), 0);
    EXPECT_EQ(stream.getPosition(), 45);

    // The end itself is a valid position, from which a read gives 0 bytes; one byte further is
    // refused.
    EXPECT_TRUE(stream.setPosition(total));
    EXPECT_TRUE(stream.isExhausted());
    EXPECT_EQ(stream.read(&byte, 1), 0);

    for (const juce::int64 refused : { total + 1, juce::int64 { -1 } })
    {
        EXPECT_FALSE(stream.setPosition(refused)) << refused;
        // A refused position leaves the old one in force, here still the end set above.
        EXPECT_EQ(stream.getPosition(), total) << refused;
    }
    // Reading at the end and asking for impossible positions are not signs of a changed file and
    // must not be reported as one.
    EXPECT_FALSE(stream.isTruncated());
}

TEST(WavSourceStream, AFileThatChangesAfterValidationIsReported)
{
    const auto format = pcm(2, 48000, 16);
    const auto bytes = wavOf(format, 6000).bytes(); // data from byte 44 to 24,044

    const struct
    {
        const char* name;
        // Empty means the file is left alone. A shrink to 10,000 bytes keeps (10,000 - 44) / 4 =
        // 2,489 whole frames of the 6,000.
        std::optional<std::uintmax_t> shrinkTo;
        bool truncated;
    } cases[] = {
        { "an intact file", std::nullopt, false },
        { "shrunk inside the data", 10000, true },
        { "shrunk by its last byte", bytes.size() - 1, true },
        { "shrunk to its header", 44, true },
        { "shrunk inside the header", 20, true },
    };

    const juce::TemporaryFile temporary(".wav");
    const auto path = temporary.getFile().getFullPathName().toStdString();
    for (const auto& c : cases)
    {
        {
            // Every case rewrites the whole file, because the one before may have shrunk it. The
            // inner scope closes the stream, so all bytes are written out before the file is
            // opened for reading.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }

        auto file = temporary.getFile().createInputStream();
        ASSERT_NE(file, nullptr);
        const auto layout = v5::validateWavFile(*file, file->getTotalLength());
        ASSERT_TRUE(layout.isAccepted()) << c.name << ": " << layout.error;

        auto source = std::make_unique<v5::WavSourceStream>(std::move(file), layout);
        // The reader takes over the stream, and `true` below has it deleted if opening fails. This
        // pointer is therefore valid only while `reader` exists, and is used only after the check
        // that it does.
        auto* stream = source.get();
        juce::WavAudioFormat wav;
        const std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(source.release(), true));
        ASSERT_NE(reader, nullptr) << c.name;
        // The shrink has to come after validation and after the reader has parsed the header;
        // earlier, the file would be refused or fail to open and the stream's own detection would
        // not be reached.
        if (c.shrinkTo)
            std::filesystem::resize_file(path, *c.shrinkTo);

        // The request covers all 6,000 frames, so it reaches the last byte of the file; a shorter
        // one would miss the case that loses only that byte.
        juce::AudioBuffer<float> audio(2, 6000);
        // The framework's reader fills what is missing with zeros and still succeeds; only the stream knows.
        EXPECT_TRUE(reader->read(&audio, 0, 6000, 0, true, true)) << c.name;
        EXPECT_EQ(stream->isTruncated(), c.truncated) << c.name;
    }
}

TEST(WavValidation, FloatSamplesTheRecordRefusesStillPassTheContainer)
{
    // The validator never reads the audio: a float file whose samples no reference may hold is accepted here,
    // decodes as stored, and the reference record made from it is invalid.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        float sample;
        // Both 16.0 and -16.0 are still allowed, so the record's limit is inclusive on either
        // side.
        bool validRecord;
    } cases[] = {
        { "16.0", 16.0f, true },         { "-16.0", -16.0f, true }, { "NaN", nan, false },
        { "infinity", infinity, false }, { "17.0", 17.0f, false },  { "-16.5", -16.5f, false },
    };

    for (const auto& c : cases)
    {
        std::vector<std::array<float, 2>> frames(400, { 0.25f, -0.25f });
        // Only this sample differs from ordinary values, and it sits in the second channel away
        // from the start, so a check of just the first frame or the first channel would not find
        // it.
        frames[123][1] = c.sample;
        const auto bytes = test::simpleWav(ieeeFloat(2, 8000), test::floatAudio(2, frames)).bytes();
        const auto layout = test::validate(bytes);
        ASSERT_TRUE(layout.isAccepted()) << c.name << ": " << layout.error;

        const auto decoded = test::decodeThroughStream(bytes, layout);
        ASSERT_EQ(decoded.frames.size(), frames.size()) << c.name;
        const float read = decoded.frames[123][1];
        // NaN is unequal even to itself, so it needs its own test. The other values, infinity
        // included, must come back exactly, without clipping or rounding.
        EXPECT_TRUE(read == c.sample || (std::isnan(read) && std::isnan(c.sample))) << c.name;

        // The remaining fields are the same in every case, so the samples alone decide whether the
        // record is valid.
        v5::ReferenceAudio reference;
        reference.sampleRate = 8000;
        reference.channels = 2;
        reference.name = "reference";
        for (const auto& frame : decoded.frames)
            reference.frames.push_back({ frame[0], frame[1] });
        EXPECT_EQ(reference.isValid(false), c.validRecord) << c.name;
    }
}
