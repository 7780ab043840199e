// Loading reference files into the processor: every way a file is refused (with the text the editor shows, and the
// current reference kept), the formats, the decoder's checks on what a reader claims, the commit into the bank with
// its limits, the switch to Sample Imprint, cancellation by newer requests and session operations, and selecting,
// clearing and listing references.
#include "Imprint/Loading/Mpg123Reader.h"
#include "Imprint/Loading/ReferenceFile.h"
#include "Imprint/Loading/WavSourceStream.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include "LameEncoder.h"
#include "MemoryFileStream.h"
#include "OggPages.h"
#include "ReferenceFiles.h"
#include "ReferenceSamples.h"
#include "SavedReferences.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vorlen::v5;
using vorlen::test::Bytes;
using vorlen::test::Frames;
using vorlen::test::makeAudio;
using vorlen::test::savedReferences;
using vorlen::test::simpleWav;
using vorlen::test::toneFrames;
using vorlen::test::WavFormat;
namespace pi = parameterIndex;

namespace
{
constexpr const char* cancelledText = "Source load cancelled: the project or source selection changed.";
constexpr const char* fileSizeText = "Choose an audio file up to 64 MiB.";
constexpr const char* unsupportedText = "This file is not a supported audio reference.";
constexpr const char* tooShortText = "The reference must be at least 50 ms long.";
constexpr const char* noImprintText =
    "Reference needs at least50ms of non-silent audio. Silence and constant DC cannot create an imprint.";

// Starting VAR A to D of Sample Imprint in the algorithm guide.
constexpr std::array<float, 4> sampleImprintVars { 0.82f, 0.35f, 0.5f, 0.3f };

constexpr float algorithmValue(std::uint32_t code)
{
    return static_cast<float>(code) / 255.0f;
}

void hostWrite(Processor& processor, std::size_t index, float value)
{
    auto& parameter = processor.getHostParameter(index);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(value);
    parameter.endChangeGesture();
}

float valueOf(Processor& processor, std::size_t index)
{
    return processor.getHostParameter(index).getValue();
}

std::uint64_t currentReference(Processor& processor)
{
    SessionStatus status;
    return processor.session().getSessionStatus(status).referenceId;
}

// A reader that claims what a test wants and delivers a constant, optionally waiting at its first read until the
// test lets it go on.
class FakeReader final : public juce::AudioFormatReader
{
public:
    FakeReader(double rate, unsigned int channelCount, juce::int64 frames) : juce::AudioFormatReader(nullptr, "fake")
    {
        sampleRate = rate;
        numChannels = channelCount;
        lengthInSamples = frames;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    bool readSamples(int* const* destinations, int destinationCount, int offset, juce::int64, int count) override
    {
        waitAtFirstRead();
        for (int c = 0; c < destinationCount; ++c)
            if (destinations[c] != nullptr)
                for (int i = 0; i < count; ++i)
                    reinterpret_cast<float*>(destinations[c])[offset + i] = 0.25f * static_cast<float>(c + 1);
        return ! failReads;
    }

    // Makes the first read wait until release(); reading() returns once it waits.
    void holdFirstRead() { hold = true; }
    void reading()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }

    bool failReads = false;

private:
    void waitAtFirstRead()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (! hold || waiting)
            return;
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return ! hold; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool waiting = false;
};

class ReferenceLoading : public ::testing::Test
{
protected:
    juce::File file(const juce::String& name) const { return folder.file(name); }

    juce::File writeFile(const juce::String& name, const Bytes& bytes) const
    {
        const auto target = file(name);
        vorlen::test::writeBytes(target, bytes);
        return target;
    }

    // A float WAV of a tone; each `cycles` gives other audio, so another reference.
    juce::File toneWav(const juce::String& name, std::uint32_t rate = 8000, std::size_t frames = 1600,
                       double cycles = 0.01, std::uint16_t channels = 2) const
    {
        return writeFile(name, vorlen::test::floatWav(channels, rate, toneFrames(frames, cycles)));
    }

    juce::Result load(const juce::File& source)
    {
        return processor.loadReferenceFile(source, processor.session().makeSourceLoadGuard());
    }

    void expectLoaded(const juce::File& source)
    {
        const auto result = load(source);
        ASSERT_TRUE(result.wasOk()) << source.getFileName() << ": " << result.getErrorMessage();
    }

    vorlen::test::TemporaryFolder folder;
    Processor processor;
};

// Its loads run on worker threads beside session operations: ThreadSanitizer runs suites named ...Threads.
using ReferenceLoadingThreads = ReferenceLoading;

// What a failed load must leave: the same bank and the same current reference.
struct Retained
{
    std::vector<ReferenceAudio> bank;
    std::uint64_t reference = 0;

    static Retained of(Processor& processor) { return { savedReferences(processor), currentReference(processor) }; }

    void expectSame(Processor& processor, const std::string& where) const
    {
        EXPECT_EQ(currentReference(processor), reference) << where;
        const auto now = savedReferences(processor);
        ASSERT_EQ(now.size(), bank.size()) << where;
        for (std::size_t i = 0; i < bank.size(); ++i)
            EXPECT_EQ(now[i].id, bank[i].id) << where;
    }
};

TEST_F(ReferenceLoadingThreads, RefusedFilesKeepTheCurrentReference)
{
    expectLoaded(toneWav("current.wav"));
    const auto retained = Retained::of(processor);
    ASSERT_NE(retained.reference, 0u);

    WavFormat threeChannels;
    threeChannels.channels = 3;
    auto hot = toneFrames(800, 0.02);
    hot[100][0] = 17.0f; // beyond the +/-16 a reference may hold
    auto notANumber = toneFrames(800, 0.02);
    notANumber[200][1] = std::numeric_limits<float>::quiet_NaN();
    auto infinite = toneFrames(800, 0.02);
    infinite[300][0] = -std::numeric_limits<float>::infinity();

    const struct
    {
        const char* name;
        std::function<juce::File()> make;
        std::string text;
    } cases[] = {
        { "missing file", [&] { return file("missing.wav"); }, fileSizeText },
        { "folder",
          [&]
          {
              file("folder.wav").createDirectory();
              return file("folder.wav");
          },
          fileSizeText },
        { "FIFO, which must not block the load",
          [&]
          {
              EXPECT_EQ(::mkfifo(file("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
              return file("pipe.wav");
          },
          fileSizeText },
        { "one byte over 64 MiB",
          [&]
          {
              const auto big = file("big.wav");
              big.create();
              EXPECT_EQ(::truncate(big.getFullPathName().toRawUTF8(), (off_t { 64 } << 20) + 1), 0);
              return big;
          },
          fileSizeText },
        { "exactly 64 MiB passes the size check and reaches the validator",
          [&]
          {
              const auto big = file("limit.wav");
              big.create();
              EXPECT_EQ(::truncate(big.getFullPathName().toRawUTF8(), off_t { 64 } << 20), 0);
              return big;
          },
          "Use RIFF/RF64 WAVE audio." },
        { "WAV the validator refuses",
          [&] { return writeFile("three.wav", simpleWav(threeChannels, makeAudio(threeChannels, 800)).bytes()); },
          "WAV must be mono/stereo,8-192kHz." },
        { "audio under an extension no reader takes",
          [&] { return writeFile("tone.txt", vorlen::test::floatWav(2, 8000, toneFrames(800, 0.01))); },
          unsupportedText },
        { "FLAC that is not FLAC", [&] { return writeFile("noise.flac", Bytes(4000, 0x5A)); }, unsupportedText },
        { "Ogg that is not Ogg", [&] { return writeFile("noise.ogg", Bytes(4000, 0x4F)); }, unsupportedText },
        { "Ogg Vorbis whose first codebook no longer fills its code tree, which libvorbis divides by zero on",
          [&] {
              return writeFile("tree.ogg",
                               vorlen::test::withBrokenCodeTree(vorlen::test::frameworkOgg(44100, 2, 8820)));
          },
          unsupportedText },
        { "chained Ogg Vorbis, a mono stream after a stereo one",
          [&]
          {
              auto chained = vorlen::test::frameworkOgg(44100, 2, 8820);
              const auto mono = vorlen::test::withOggSerial(vorlen::test::frameworkOgg(8000, 1, 1600), 2);
              chained.insert(chained.end(), mono.begin(), mono.end());
              return writeFile("chained.ogg", chained);
          },
          unsupportedText },
        { "MP3 the decoder cannot open", [&] { return writeFile("noise.mp3", Bytes(4000, 0x00)); },
          std::string("MP3 import failed: ") + unsupportedText },
        { "MP3 the decoder opens, of 1100 frames at 22.05 kHz: shorter than 50 ms",
          [&]
          {
              return writeFile("short22.mp3", vorlen::test::lameMp3(22050, 1, vorlen::test::Mp3Mode::constantBitrate,
                                                                    toneFrames(1100, 0.02)));
          },
          tooShortText },
        { "MP3 at 8 kHz one second over 60",
          [&]
          {
              return writeFile("long8.mp3", vorlen::test::lameMp3(8000, 1, vorlen::test::Mp3Mode::variableBitrate,
                                                                  toneFrames(488000, 0.02)));
          },
          "The reference is longer than 60 seconds (61.0 s)." },
        { "a single MP3 frame, too little for the decoder to find a stream in",
          [&] { return writeFile("short.mp3", vorlen::test::silentMp3(1)); },
          std::string("MP3 import failed: ") + unsupportedText },
        { "silent MP3 decodes, then has no imprint",
          [&] { return writeFile("silent.mp3", vorlen::test::silentMp3(12)); }, noImprintText },
        { "AIFF with a chunk larger than the file",
          [&]
          {
              // A tone, then an instrument chunk that claims 4 GiB: the framework's reader would allocate that much.
              vorlen::test::writeWithFramework(file("claims.aiff"), 44100, 2, 16, toneFrames(4410, 0.01));
              juce::MemoryBlock aiff;
              EXPECT_TRUE(file("claims.aiff").loadFileAsData(aiff));
              const auto* data = static_cast<const std::uint8_t*>(aiff.getData());
              Bytes bytes(data, data + aiff.getSize());
              const auto formSize = static_cast<std::uint32_t>(bytes.size() - 8 + 8);
              for (int i = 0; i < 4; ++i)
                  bytes[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(formSize >> (24 - 8 * i));
              bytes.insert(bytes.end(), { 'I', 'N', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xF0 });
              return writeFile("claims.aiff", bytes);
          },
          unsupportedText },
        { "AIFF with a second common chunk after the sound, of 65535-bit samples",
          [&]
          {
              // The framework's reader takes the later chunk's frame of 16 KiB, larger than its read buffer, and
              // reads no frame at a time without end.
              vorlen::test::writeWithFramework(file("wide.aiff"), 44100, 2, 16, toneFrames(4410, 0.01));
              juce::MemoryBlock aiff;
              EXPECT_TRUE(file("wide.aiff").loadFileAsData(aiff));
              const auto* data = static_cast<const std::uint8_t*>(aiff.getData());
              Bytes bytes(data, data + aiff.getSize());
              Bytes common(bytes.begin() + 12, bytes.begin() + 38); // "COMM", its size and its 18 bytes
              EXPECT_EQ(std::string(common.begin(), common.begin() + 4), "COMM");
              common[14] = 0xFF; // bits per sample
              common[15] = 0xFF;
              bytes.insert(bytes.end(), common.begin(), common.end());
              const auto formSize = static_cast<std::uint32_t>(bytes.size() - 8);
              for (int i = 0; i < 4; ++i)
                  bytes[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(formSize >> (24 - 8 * i));
              return writeFile("wide.aiff", bytes);
          },
          unsupportedText },
        { "three-channel AIFF",
          [&]
          {
              vorlen::test::writeWithFramework(file("three.aiff"), 44100, 3, 16, toneFrames(4410, 0.01));
              return file("three.aiff");
          },
          "The reference must be mono or stereo. This file reports 3 channels." },
        { "FLAC at 7999 Hz",
          [&]
          {
              vorlen::test::writeWithFramework(file("slow.flac"), 7999, 1, 16, toneFrames(4000, 0.01));
              return file("slow.flac");
          },
          "The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports 7999.00 Hz." },
        { "AIFF one frame over 60 seconds",
          [&]
          {
              vorlen::test::writeWithFramework(file("long.aiff"), 8000, 1, 8, Frames(480001));
              return file("long.aiff");
          },
          "The reference is longer than 60 seconds (60.0 s)." },
        { "AIFF one frame over 32 MiB decoded",
          [&]
          {
              vorlen::test::writeWithFramework(file("large.aiff"), 192000, 1, 8, Frames(4194305));
              return file("large.aiff");
          },
          "The reference exceeds 32 MiB of decoded audio." },
        { "silent WAV", [&] { return writeFile("silence.wav", vorlen::test::floatWav(2, 8000, Frames(1600))); },
          noImprintText },
        { "a sample beyond 16", [&] { return writeFile("hot.wav", vorlen::test::floatWav(2, 8000, hot)); },
          "Invalid or oversized source audio; current reference retained." },
        { "a NaN sample", [&] { return writeFile("nan.wav", vorlen::test::floatWav(2, 8000, notANumber)); },
          "Invalid or oversized source audio; current reference retained." },
        { "an infinite sample", [&] { return writeFile("inf.wav", vorlen::test::floatWav(2, 8000, infinite)); },
          "Invalid or oversized source audio; current reference retained." },
    };

    for (const auto& c : cases)
    {
        const auto source = c.make();
        const auto started = std::chrono::steady_clock::now();
        const auto result = load(source);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.name;
        EXPECT_TRUE(result.failed()) << c.name;
        EXPECT_EQ(result.getErrorMessage().toStdString(), c.text) << c.name;
        retained.expectSame(processor, c.name);
    }
}

// Root opens a file without read permission: a run as root acts as an ordinary user for the while of a load (the
// effective user changes for every thread of the process, the loader's worker included).
class ActingAsAnOrdinaryUser
{
public:
    ActingAsAnOrdinaryUser() : root(::geteuid() == 0)
    {
        if (root && ::seteuid(nobody) != 0)
            throw std::runtime_error("cannot act as an ordinary user");
    }
    ~ActingAsAnOrdinaryUser()
    {
        if (root && ::seteuid(0) != 0)
            std::abort();
    }
    ActingAsAnOrdinaryUser(const ActingAsAnOrdinaryUser&) = delete;
    ActingAsAnOrdinaryUser& operator=(const ActingAsAnOrdinaryUser&) = delete;

private:
    static constexpr uid_t nobody = 65534;
    bool root;
};

TEST_F(ReferenceLoadingThreads, AFileThatCannotBeOpenedIsRefused)
{
    const auto locked = toneWav("locked.wav");
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    const ActingAsAnOrdinaryUser user;
    EXPECT_EQ(load(locked).getErrorMessage(), "Cannot open the selected file.");
}

TEST_F(ReferenceLoadingThreads, FiftyMillisecondsIsTheShortestReference)
{
    // The validator lets both through (its limit is 64 frames); the decoder counts 50 ms at the file's rate.
    const auto shortest = toneWav("shortest.wav", 44100, 2205);
    const auto tooShort = toneWav("too-short.wav", 44100, 2204);

    EXPECT_EQ(load(tooShort).getErrorMessage(), tooShortText);
    EXPECT_TRUE(savedReferences(processor).empty());
    EXPECT_TRUE(load(shortest).wasOk());
    ASSERT_EQ(savedReferences(processor).size(), 1u);
    EXPECT_EQ(savedReferences(processor)[0].frames.size(), 2205u);
}

TEST_F(ReferenceLoadingThreads, EveryFormatDecodesToItsSamples)
{
    const auto tone = toneFrames(4410, 0.013);
    struct Case
    {
        const char* name;
        std::function<juce::File()> make;
        std::int32_t channels;
        double tolerance; // how far a decoded sample may lie from the written one
    };
    // The framework's 16-bit writers store a float one step low at most; Vorbis at its best quality stays within a
    // few percent of a tone at half scale.
    constexpr double exact = 0.0;
    constexpr double sixteenBit = 2.0 / 32768.0;
    constexpr double lossy = 0.05;
    const Case cases[] = {
        { "stereo float WAV", [&] { return writeFile("tone.wav", vorlen::test::floatWav(2, 44100, tone)); }, 2, exact },
        { "RF64",
          [&]
          {
              WavFormat format;
              format.tag = 3;
              format.bits = 32;
              format.sampleRate = 44100;
              return writeFile("tone-rf64.wav", simpleWav(format, vorlen::test::floatAudio(2, tone), "RF64").bytes());
          },
          2, exact },
        { "mono WAV", [&] { return writeFile("mono.wav", vorlen::test::floatWav(1, 44100, tone)); }, 1, exact },
        { "16-bit AIFF",
          [&]
          {
              vorlen::test::writeWithFramework(file("tone.AIFF"), 44100, 2, 16, tone);
              return file("tone.AIFF");
          },
          2, sixteenBit },
        { "16-bit FLAC",
          [&]
          {
              vorlen::test::writeWithFramework(file("tone.flac"), 44100, 2, 16, tone);
              return file("tone.flac");
          },
          2, sixteenBit },
        { "Ogg Vorbis",
          [&]
          {
              vorlen::test::writeWithFramework(file("tone.ogg"), 44100, 2, 16, tone);
              return file("tone.ogg");
          },
          2, lossy },
    };

    for (const auto& c : cases)
    {
        Processor fresh;
        const auto source = c.make();
        const auto result = fresh.loadReferenceFile(source, fresh.session().makeSourceLoadGuard());
        ASSERT_TRUE(result.wasOk()) << c.name << ": " << result.getErrorMessage();

        const auto bank = savedReferences(fresh);
        ASSERT_EQ(bank.size(), 1u) << c.name;
        const auto& reference = bank[0];
        EXPECT_EQ(reference.name, source.getFileNameWithoutExtension().toStdString()) << c.name;
        EXPECT_EQ(reference.sampleRate, 44100) << c.name;
        EXPECT_EQ(reference.channels, c.channels) << c.name;
        EXPECT_EQ(currentReference(fresh), reference.id) << c.name;
        ASSERT_EQ(reference.frames.size(), tone.size()) << c.name;

        double worst = 0.0;
        for (std::size_t i = 0; i < tone.size(); ++i)
        {
            const auto right = c.channels == 1 ? tone[i][0] : tone[i][1];
            worst = std::max({ worst, std::abs(double(reference.frames[i].left - tone[i][0])),
                               std::abs(double(reference.frames[i].right - right)) });
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// How far a decoded MP3 may run past the audio it was made from: the encoder's delay of 576 frames, the decoder's
// of 529 and the padding of the last frame (at most 1152), for a file whose info frame does not name them.
constexpr std::size_t mp3Padding = 576 + 529 + 1152;

// The smallest squared difference between the tone and the decoded frames at a lag of up to `mostLag` frames, as a
// part of the tone's energy.
double alignedError(const Frames& tone, const ReferenceAudio& decoded, std::size_t mostLag)
{
    double energy = 0.0;
    for (const auto& frame : tone)
        energy += double(frame[0]) * frame[0] + (decoded.channels == 2 ? double(frame[1]) * frame[1] : 0.0);
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t lag = 0; lag <= mostLag && lag + tone.size() <= decoded.frames.size(); ++lag)
    {
        double error = 0.0;
        for (std::size_t i = 0; i < tone.size() && error < best; ++i)
        {
            const auto& frame = decoded.frames[lag + i];
            error += (frame.left - tone[i][0]) * (frame.left - tone[i][0]);
            if (decoded.channels == 2)
                error += (frame.right - tone[i][1]) * (frame.right - tone[i][1]);
        }
        best = std::min(best, error);
    }
    return best / energy;
}

// lame's files at every MPEG rate, mono and stereo, constant and variable bitrate: each loads at its rate and
// decodes to the length of the audio it was made from, exactly when the info frame names the encoder's delay and
// padding and within them when there is none; the tone is where it was.
TEST_F(ReferenceLoadingThreads, Mp3FilesLoadAtEveryMpegRate)
{
    using vorlen::test::Mp3Mode;
    constexpr std::uint32_t rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
    const struct
    {
        Mp3Mode mode;
        const char* name;
        bool infoFrame;
    } modes[] = {
        { Mp3Mode::constantBitrate, "cbr", true },
        { Mp3Mode::variableBitrate, "vbr", true },
        { Mp3Mode::constantWithoutInfo, "cbr-untagged", false },
    };

    for (const auto rate : rates)
        for (const std::uint16_t channels : { 1, 2 })
            for (const auto& mode : modes)
            {
                const auto name = std::to_string(rate) + "-" + std::to_string(channels) + "-" + mode.name;
                const auto tone = toneFrames(rate * 3 / 10, 440.0 / rate);
                const auto source = writeFile(name + ".mp3", vorlen::test::lameMp3(rate, channels, mode.mode, tone));

                Processor fresh;
                const auto result = fresh.loadReferenceFile(source, fresh.session().makeSourceLoadGuard());
                ASSERT_TRUE(result.wasOk()) << name << ": " << result.getErrorMessage();
                const auto bank = savedReferences(fresh);
                ASSERT_EQ(bank.size(), 1u) << name;
                const auto& decoded = bank[0];
                EXPECT_EQ(decoded.sampleRate, static_cast<std::int32_t>(rate)) << name;
                EXPECT_EQ(decoded.channels, channels) << name;
                ASSERT_GE(decoded.frames.size(), tone.size()) << name;
                EXPECT_LE(decoded.frames.size(), tone.size() + (mode.infoFrame ? 0 : mp3Padding)) << name;
                // Lossy at 64 kbit/s, but within -20 dB of the tone; a wrong rate, lag or channel is not.
                EXPECT_LT(alignedError(tone, decoded, mp3Padding), 0.01) << name;
            }
}

// libmpg123 takes an MP3 file's frames and nothing else: tags are skipped, bytes after the last frame are not audio,
// and a file stitched from two streams ends where the first one does, so its format never changes midway.
TEST_F(ReferenceLoadingThreads, Mp3FilesLoadTheirFramesOnly)
{
    using vorlen::test::lameMp3;
    using vorlen::test::Mp3Mode;
    const auto tone22 = toneFrames(6615, 440.0 / 22050);
    const auto tone44 = toneFrames(13230, 440.0 / 44100);
    const auto first = lameMp3(44100, 2, Mp3Mode::variableBitrate, tone44);
    const auto joined = [](Bytes a, const Bytes& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct
    {
        const char* name;
        Bytes bytes;
        std::int32_t rate;
        std::int32_t channels;
        const Frames& tone;
        bool exact; // the length is the tone's, or within the decoder's padding
    } cases[] = {
        { "ID3v2 and ID3v1 tags", vorlen::test::withId3Tags(lameMp3(22050, 2, Mp3Mode::constantBitrate, tone22)), 22050,
          2, tone22, true },
        { "zeros after the last frame",
          joined(lameMp3(44100, 2, Mp3Mode::constantWithoutInfo, tone44), Bytes(20000, 0)), 44100, 2, tone44, false },
        { "a 22.05 kHz stream after a 44.1 kHz one", joined(first, lameMp3(22050, 2, Mp3Mode::variableBitrate, tone22)),
          44100, 2, tone44, true },
        { "a stereo stream after a mono one",
          joined(lameMp3(22050, 1, Mp3Mode::constantBitrate, tone22),
                 lameMp3(22050, 2, Mp3Mode::constantBitrate, toneFrames(20000, 0.01))),
          22050, 1, tone22, true },
    };
    for (const auto& c : cases)
    {
        Processor fresh;
        const auto result =
            fresh.loadReferenceFile(writeFile("framed.mp3", c.bytes), fresh.session().makeSourceLoadGuard());
        ASSERT_TRUE(result.wasOk()) << c.name << ": " << result.getErrorMessage();
        const auto bank = savedReferences(fresh);
        ASSERT_EQ(bank.size(), 1u) << c.name;
        EXPECT_EQ(bank[0].sampleRate, c.rate) << c.name;
        EXPECT_EQ(bank[0].channels, c.channels) << c.name;
        ASSERT_GE(bank[0].frames.size(), c.tone.size()) << c.name;
        EXPECT_LE(bank[0].frames.size(), c.tone.size() + (c.exact ? 0 : mp3Padding)) << c.name;
        EXPECT_LT(alignedError(c.tone, bank[0], c.exact ? 0 : mp3Padding), 0.01) << c.name;
    }

    // A tag that claims more than the file holds hides all of it.
    EXPECT_EQ(
        load(writeFile("hidden.mp3", vorlen::test::withId3Tags(first, 0x0FFFFFFF))).getErrorMessage().toStdString(),
        std::string("MP3 import failed: ") + unsupportedText);
}

// The loader reads from the start on, block after block; a reader may also be asked for any stretch, and past its
// end it gives silence.
TEST(Mpg123Reader, ReadsAnyStretchAsFromTheStart)
{
    const auto mp3 = vorlen::test::lameMp3(22050, 2, vorlen::test::Mp3Mode::variableBitrate, toneFrames(11025, 0.02));
    const auto open = [&]
    { return Mpg123Reader::create(std::make_unique<juce::MemoryInputStream>(mp3.data(), mp3.size(), false)); };

    const auto whole = open();
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->lengthInSamples, 11025);
    std::vector<float> left(11025), right(11025);
    const std::array<float*, 2> all { left.data(), right.data() };
    ASSERT_TRUE(whole->read(all.data(), 2, 0, 11025));

    const auto reader = open();
    const struct
    {
        juce::int64 start;
        int count;
    } stretches[] = { { 7000, 900 }, { 13, 5000 }, { 6000, 2000 }, { 0, 1 }, { 11000, 60 }, { 20000, 10 } };
    for (const auto& stretch : stretches)
    {
        std::vector<float> l(static_cast<std::size_t>(stretch.count), 9.0f), r(l);
        const std::array<float*, 2> into { l.data(), r.data() };
        ASSERT_TRUE(reader->read(into.data(), 2, stretch.start, stretch.count)) << stretch.start;
        for (int i = 0; i < stretch.count; ++i)
        {
            const auto at = stretch.start + i;
            const auto k = static_cast<std::size_t>(i);
            const auto n = static_cast<std::size_t>(at);
            EXPECT_EQ(l[k], at < 11025 ? left[n] : 0.0f) << at;
            EXPECT_EQ(r[k], at < 11025 ? right[n] : 0.0f) << at;
        }
    }
}

// A file that ends before the frames the reader counted when it opened it, as one cut short while it is read: the
// read fails, which the loader reports as a failed MP3 import.
TEST(Mpg123Reader, AFileCutShortWhileReadFailsToRead)
{
    const auto mp3 = vorlen::test::lameMp3(44100, 1, vorlen::test::Mp3Mode::constantBitrate, toneFrames(44100, 0.01));
    auto file = std::make_unique<vorlen::test::MemoryFileStream>(mp3);
    auto* cut = file.get();
    auto reader = Mpg123Reader::create(std::move(file));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, 44100);
    cut->available = mp3.size() / 2;

    std::vector<float> left(44100);
    float* const destinations[] = { left.data() };
    EXPECT_FALSE(reader->read(destinations, 1, 0, 44100));
}

TEST_F(ReferenceLoadingThreads, DecodingChecksWhatTheReaderClaims)
{
    const struct
    {
        const char* name;
        double rate;
        unsigned int channels;
        juce::int64 frames;
        std::string text;
    } cases[] = {
        { "no channels", 48000, 0, 4800, "The reference must be mono or stereo. This file reports 0 channels." },
        { "three channels", 48000, 3, 4800, "The reference must be mono or stereo. This file reports 3 channels." },
        { "fractional rate", 44100.5, 2, 4800,
          "The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports 44100.50 Hz." },
        { "rate below 8 kHz", 7999, 2, 4800,
          "The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports 7999.00 Hz." },
        { "rate above 192 kHz", 192001, 2, 48000,
          "The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports 192001.00 Hz." },
        { "no rate", std::numeric_limits<double>::quiet_NaN(), 2, 4800,
          "The reference must use a whole-number sample rate from 8 to 192 kHz. This file reports nan Hz." },
        { "no frames", 44100, 2, 0, tooShortText },
        { "negative length", 44100, 2, -5, tooShortText },
        { "one frame under 50 ms", 44100, 2, 2204, tooShortText },
        { "65 seconds", 8000, 1, 520000, "The reference is longer than 60 seconds (65.0 s)." },
        { "one frame over 60 seconds", 48000, 2, 2880001, "The reference is longer than 60 seconds (60.0 s)." },
        { "one frame over 32 MiB", 96000, 2, 4194305, "The reference exceeds 32 MiB of decoded audio." },
    };

    const auto guard = processor.session().makeSourceLoadGuard();
    for (const auto& c : cases)
    {
        FakeReader reader(c.rate, c.channels, c.frames);
        ReferenceAudio reference;
        bool decodeFailed = false;
        const auto result =
            processor.decodeReference(&reader, reference, file("claims.wav"), guard, decodeFailed, nullptr);
        EXPECT_EQ(result.getErrorMessage().toStdString(), c.text) << c.name;
        EXPECT_FALSE(decodeFailed) << c.name;
        EXPECT_TRUE(reference.frames.empty()) << c.name << ": refused before any frame is read";
    }

    ReferenceAudio reference;
    bool decodeFailed = false;
    EXPECT_EQ(
        processor.decodeReference(nullptr, reference, file("none.xyz"), guard, decodeFailed, nullptr).getErrorMessage(),
        unsupportedText);

    FakeReader failing(48000, 2, 10000);
    failing.failReads = true;
    EXPECT_EQ(processor.decodeReference(&failing, reference, file("broken.wav"), guard, decodeFailed, nullptr)
                  .getErrorMessage(),
              "Audio decoding failed; current reference retained.");
    EXPECT_TRUE(decodeFailed);

    // A mono reader fills both sides; the rest of the record is set from the claims and the file name.
    FakeReader mono(22050, 1, 9000);
    ReferenceAudio decoded;
    decodeFailed = false;
    ASSERT_TRUE(processor.decodeReference(&mono, decoded, file("mono take.wav"), guard, decodeFailed, nullptr).wasOk());
    EXPECT_EQ(decoded.sampleRate, 22050);
    EXPECT_EQ(decoded.channels, 1);
    EXPECT_EQ(decoded.name, "mono take");
    ASSERT_EQ(decoded.frames.size(), 9000u);
    EXPECT_EQ(decoded.frames[8999], (ReferenceFrame { 0.25f, 0.25f }));
}

TEST_F(ReferenceLoadingThreads, AWavFileThatShrinksWhileDecodingIsRefused)
{
    WavFormat format;
    const auto wav = simpleWav(format, makeAudio(format, 20000)).bytes();
    const auto layout = vorlen::test::validate(wav);
    ASSERT_TRUE(layout.isAccepted());

    // The file as it is by the time the reader gets to it: half of it is gone.
    const Bytes shrunk(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(wav.size() / 2));
    auto stream =
        std::make_unique<WavSourceStream>(std::make_unique<juce::MemoryInputStream>(shrunk.data(), shrunk.size(), true),
                                          layout);
    const auto* wavStream = stream.get();
    juce::WavAudioFormat wavFormat;
    std::unique_ptr<juce::AudioFormatReader> reader(wavFormat.createReaderFor(stream.release(), true));
    ASSERT_NE(reader, nullptr);

    ReferenceAudio reference;
    bool decodeFailed = false;
    const auto result = processor.decodeReference(reader.get(), reference, file("shrinking.wav"),
                                                  processor.session().makeSourceLoadGuard(), decodeFailed, wavStream);
    EXPECT_EQ(result.getErrorMessage(), "WAV changed or was truncated while decoding; current reference retained.");
}

TEST(ReferenceNames, FileNamesBecomePrintableNames)
{
    const struct
    {
        juce::String fileName;
        std::string name;
    } cases[] = {
        { "Kick 01 (dry).wav", "Kick 01 (dry)" },
        { "take.2.flac", "take.2" },
        { juce::CharPointer_UTF8("caf\xc3\xa9.wav"), "caf_" },
        { juce::CharPointer_UTF8("\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x8e\xb5.wav"), "___" }, // one "_" per code point
        { "back\\slash.aiff", "back_slash" },
        { "tab\there.wav", "tab_here" },
        // Nothing but the extension: the dot belongs to the extension, not to the name.
        { ".wav", "Reference" },
        { ".WAV", "Reference" },
        { "..wav", "." },
        { juce::String::repeatedString("a", 200) + ".wav", std::string(127, 'a') },
        { juce::String::repeatedString("a", 126) + juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xa9")) + ".wav",
          std::string(126, 'a') + "_" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(referenceNameFor(juce::File("/references").getChildFile(c.fileName)), c.name) << c.fileName;
}

TEST_F(ReferenceLoadingThreads, AFileNamedOnlyByItsExtensionIsNamedReference)
{
    expectLoaded(toneWav(".wav"));
    const auto list = processor.session().getReferenceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "Reference");
}

TEST_F(ReferenceLoadingThreads, ALoadSwitchesToSampleImprintUnlessTheUserTookOver)
{
    const struct
    {
        const char* name;
        std::uint32_t startAlgorithm;
        std::size_t touched; // a parameter the user moves during the load, or parameterCount for none
        bool switches;
    } cases[] = {
        { "from Buffer Resonance", 0, parameterCount, true },
        { "from Temporal Repeat", 1, parameterCount, true },
        { "ALGORITHM moved during the load", 0, pi::algorithm, false },
        { "VAR C moved during the load", 1, pi::varA + 2, false },
        { "Groove already runs", 13, parameterCount, false },
        { "Sample Imprint already runs", 15, parameterCount, false },
    };

    const auto source = toneWav("tone.wav");
    for (const auto& c : cases)
    {
        Processor fresh;
        ASSERT_TRUE(fresh.session().selectAlgorithm(c.startAlgorithm));
        const auto guard = fresh.session().makeSourceLoadGuard();
        if (c.touched == pi::algorithm)
            hostWrite(fresh, pi::algorithm, algorithmValue(5));
        else if (c.touched < parameterCount)
            hostWrite(fresh, c.touched, 0.123f);

        std::array<float, parameterCount> before {};
        fresh.readParameterValues(before);
        ASSERT_TRUE(fresh.loadReferenceFile(source, guard).wasOk()) << c.name;
        EXPECT_NE(currentReference(fresh), 0u) << c.name << ": the reference is adopted either way";

        // Switching writes ALGORITHM and VAR A to D and nothing else.
        auto expected = before;
        if (c.switches)
        {
            expected[pi::algorithm] = algorithmValue(15);
            std::copy(sampleImprintVars.begin(), sampleImprintVars.end(), expected.begin() + pi::varA);
        }
        std::array<float, parameterCount> after {};
        fresh.readParameterValues(after);
        EXPECT_EQ(after, expected) << c.name;

        // The load is one undo step: undo brings back the sound without the reference.
        ASSERT_TRUE(fresh.session().undoRandom()) << c.name;
        EXPECT_EQ(currentReference(fresh), 0u) << c.name;
        std::array<float, parameterCount> undone {};
        fresh.readParameterValues(undone);
        EXPECT_EQ(undone[pi::algorithm], before[pi::algorithm]) << c.name;
    }
}

TEST_F(ReferenceLoadingThreads, TheSameAudioAgainSelectsTheStoredReference)
{
    const auto first = toneWav("first.wav");
    const auto other = toneWav("other.wav", 8000, 1600, 0.02);
    expectLoaded(first);
    expectLoaded(other);
    const auto bank = savedReferences(processor);
    ASSERT_EQ(bank.size(), 2u);
    ASSERT_EQ(currentReference(processor), bank[1].id);

    // The same file, and the same audio under another name: no new record, the stored one keeps its name.
    const auto copy = writeFile("copy of first.wav", vorlen::test::floatWav(2, 8000, toneFrames(1600, 0.01)));
    for (const auto& again : { first, copy })
    {
        expectLoaded(again);
        EXPECT_EQ(currentReference(processor), bank[0].id) << again.getFileName();
        const auto now = savedReferences(processor);
        ASSERT_EQ(now.size(), 2u) << again.getFileName();
        EXPECT_EQ(now[0].name, "first") << again.getFileName();
        ASSERT_TRUE(processor.session().selectReference(bank[1].id));
    }

    // The same audio in another format is the same reference too.
    const auto sixteenBit = toneFrames(1600, 0.05);
    vorlen::test::writeWithFramework(file("sixteen.wav"), 8000, 2, 16, sixteenBit);
    vorlen::test::writeWithFramework(file("sixteen.flac"), 8000, 2, 16, sixteenBit);
    expectLoaded(file("sixteen.wav"));
    const auto sixteen = currentReference(processor);
    ASSERT_TRUE(processor.session().selectReference(bank[0].id));
    expectLoaded(file("sixteen.flac"));
    EXPECT_EQ(currentReference(processor), sixteen);
    EXPECT_EQ(savedReferences(processor).size(), 3u);
}

TEST_F(ReferenceLoadingThreads, TheBankHoldsEightReferencesAndThirtyTwoMebibytes)
{
    for (int i = 0; i < 8; ++i)
        expectLoaded(toneWav("tone" + juce::String(i) + ".wav", 8000, 400, 0.01 + 0.003 * i));
    const auto full = Retained::of(processor);
    ASSERT_EQ(full.bank.size(), 8u);

    // However small the ninth is.
    const auto ninth = load(toneWav("ninth.wav", 8000, 400, 0.2));
    EXPECT_EQ(ninth.getErrorMessage(), "Reference bank full: at most8 embedded references per instance.");
    full.expectSame(processor, "ninth");
    // The same audio as one in the bank is still adopted.
    EXPECT_TRUE(load(file("tone3.wav")).wasOk());
    EXPECT_EQ(currentReference(processor), full.bank[3].id);

    // 4,194,304 frames take the whole budget: one more frame of any reference is too much.
    Processor budget;
    auto largest = vorlen::test::makeReference(96000, 1, ReferenceAudio::maximumFrames, "largest");
    ASSERT_TRUE(budget.commitReference(std::move(largest), budget.session().makeSourceLoadGuard()).wasOk());
    const auto kept = Retained::of(budget);
    EXPECT_EQ(budget.loadReferenceFile(toneWav("tiny.wav", 8000, 400), budget.session().makeSourceLoadGuard())
                  .getErrorMessage(),
              "Reference bank exceeds the32MiB decoded PCM budget; current reference retained.");
    kept.expectSame(budget, "over budget");
}

TEST_F(ReferenceLoadingThreads, APrepareDuringTheAnalysisLeavesTheImprintAtTheNewRate)
{
    // The largest reference analyses for well over the pause; the host prepares for another rate meanwhile. Whether
    // the prepare lands before, during or after the analysis, the imprint the audio thread gets is for the new rate.
    processor.prepareToPlay(48000.0, 512);
    auto largest = vorlen::test::makeReference(96000, 1, ReferenceAudio::maximumFrames, "largest");
    const auto guard = processor.session().makeSourceLoadGuard();
    auto worker = std::async(std::launch::async, [&] { return processor.commitReference(std::move(largest), guard); });
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    processor.prepareToPlay(96000.0, 512);
    ASSERT_TRUE(worker.get().wasOk());

    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    const auto* imprint = processor.currentPreparedImprint();
    ASSERT_NE(imprint, nullptr);
    EXPECT_EQ(imprint->sampleRate, 96000.0);
}

TEST_F(ReferenceLoadingThreads, ASessionChangeDuringTheAnalysisCancelsTheLoad)
{
    expectLoaded(toneWav("stored.wav")); // 1600 frames
    const auto stored = currentReference(processor);
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    const struct
    {
        const char* name;
        std::function<void(Processor&)> act;
    } cases[] = {
        { "clearing the reference", [](Processor& p) { p.session().clearReference(); } },
        { "selecting a reference", [&](Processor& p) { EXPECT_TRUE(p.session().selectReference(stored)); } },
        { "a newer request", [](Processor& p) { (void) p.session().makeSourceLoadGuard(); } },
        { "a compare slot", [](Processor& p) { p.session().selectCompareSlot(1); } },
        { "a restored project",
          [&](Processor& p) { p.setStateInformation(state.getData(), static_cast<int>(state.getSize())); } },
    };

    // The longest reference the budget leaves room for analyses on the worker for well over the pause before the
    // operation. An operation that lands before the analysis starts cancels the load earlier, with the other text, and
    // one after it ends comes too late; either way the pause is doubled or halved and the case runs again.
    for (const auto& c : cases)
    {
        auto pause = std::chrono::milliseconds(40);
        bool duringTheAnalysis = false;
        for (int attempt = 0; attempt < 8 && ! duringTheAnalysis; ++attempt)
        {
            processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            ASSERT_TRUE(processor.isStateAccepted());
            auto largest = vorlen::test::makeReference(96000, 1, ReferenceAudio::maximumFrames - 1600, "largest");
            const auto largestId = largest.id;
            const auto guard = processor.session().makeSourceLoadGuard();
            auto worker =
                std::async(std::launch::async, [&] { return processor.commitReference(std::move(largest), guard); });
            std::this_thread::sleep_for(pause);
            c.act(processor);
            const auto result = worker.get();

            if (result.wasOk())
            {
                pause /= 2;
                continue;
            }
            if (result.getErrorMessage() == cancelledText)
            {
                pause *= 2;
                continue;
            }
            duringTheAnalysis = true;
            EXPECT_EQ(result.getErrorMessage().toStdString(),
                      "Reference analysis cancelled: project or reference changed.")
                << c.name;
            const auto bank = savedReferences(processor);
            ASSERT_EQ(bank.size(), 1u) << c.name << ": the analysed reference never joins the bank";
            EXPECT_EQ(bank[0].id, stored) << c.name;
            EXPECT_NE(currentReference(processor), largestId) << c.name;
        }
        EXPECT_TRUE(duringTheAnalysis) << c.name << ": no operation landed during the analysis";
    }
}

TEST_F(ReferenceLoadingThreads, NewerRequestsAndSessionOperationsCancelALoad)
{
    const auto source = toneWav("tone.wav");
    expectLoaded(toneWav("stored.wav", 8000, 1600, 0.03));
    const auto stored = currentReference(processor);
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    const struct
    {
        const char* name;
        std::function<void(Processor&)> before; // runs ahead of the request
        std::function<void(Processor&)> cancel; // runs while the request is open
    } cases[] = {
        { "a newer request", {}, [](Processor& p) { (void) p.session().makeSourceLoadGuard(); } },
        { "selecting a reference", {}, [&](Processor& p) { EXPECT_TRUE(p.session().selectReference(stored)); } },
        { "clearing the reference", {}, [](Processor& p) { p.session().clearReference(); } },
        { "clearing with no reference", [](Processor& p) { p.session().clearReference(); },
          [](Processor& p) { p.session().clearReference(); } },
        { "a compare slot", {}, [](Processor& p) { p.session().selectCompareSlot(1); } },
        { "the same compare slot again", {}, [](Processor& p) { p.session().selectCompareSlot(0); } },
        { "undo", [](Processor& p) { p.session().selectAlgorithm(1); },
          [](Processor& p) { EXPECT_TRUE(p.session().undoRandom()); } },
        { "redo",
          [](Processor& p)
          {
              p.session().selectAlgorithm(1);
              p.session().undoRandom();
          },
          [](Processor& p) { EXPECT_TRUE(p.session().redoRandom()); } },
        { "an empty scene",
          {},
          [](Processor& p) { EXPECT_TRUE(p.session().selectSceneChecked(2, *p.session().takeSceneEditGuard())); } },
        { "SCENE RECALL from the host", {}, [](Processor& p) { hostWrite(p, pi::scene, 0.25f); } },
        { "a restored project",
          {},
          [&](Processor& p) { p.setStateInformation(state.getData(), static_cast<int>(state.getSize())); } },
    };

    for (const auto& c : cases)
    {
        processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        ASSERT_TRUE(processor.isStateAccepted());
        if (c.before)
            c.before(processor);
        const auto guard = processor.session().makeSourceLoadGuard();
        ASSERT_TRUE(processor.session().isReferenceRequestCurrent(guard)) << c.name;
        c.cancel(processor);
        EXPECT_FALSE(processor.session().isReferenceRequestCurrent(guard)) << c.name;

        const auto reference = currentReference(processor);
        EXPECT_EQ(processor.loadReferenceFile(source, guard).getErrorMessage(), cancelledText) << c.name;
        EXPECT_EQ(currentReference(processor), reference) << c.name;
        EXPECT_EQ(savedReferences(processor).size(), 1u) << c.name;
    }

    // Moving ALGORITHM or a VAR does not end the request; a committed load does.
    const auto guard = processor.session().makeSourceLoadGuard();
    hostWrite(processor, pi::algorithm, algorithmValue(5));
    hostWrite(processor, pi::varA, 0.9f);
    EXPECT_TRUE(processor.session().isReferenceRequestCurrent(guard));
    ASSERT_TRUE(processor.loadReferenceFile(source, guard).wasOk());
    EXPECT_FALSE(processor.session().isReferenceRequestCurrent(guard));
    EXPECT_EQ(processor.commitReference(vorlen::test::makeReference(8000, 1, 800, "late"), guard).getErrorMessage(),
              cancelledText);
}

TEST_F(ReferenceLoadingThreads, ADecodeOnTheWorkerStopsAtTheNextBlockOnceCancelled)
{
    FakeReader reader(48000, 2, 48000); // twelve blocks
    reader.holdFirstRead();
    const auto guard = processor.session().makeSourceLoadGuard();

    ReferenceAudio reference;
    bool decodeFailed = false;
    auto worker = std::async(std::launch::async,
                             [&] {
                                 return processor.decodeReference(&reader, reference, file("slow.wav"), guard,
                                                                  decodeFailed, nullptr);
                             });
    reader.reading();
    (void) processor.session().makeSourceLoadGuard(); // the user picks another file
    reader.release();

    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(worker.get().getErrorMessage(), cancelledText);
    EXPECT_FALSE(decodeFailed);
    EXPECT_TRUE(savedReferences(processor).empty());
}

TEST_F(ReferenceLoadingThreads, SelectClearAndListReferences)
{
    // A restored bank with a tone and silence: silence has no imprint and is left out of the list, but can be chosen.
    const std::vector<ReferenceAudio> stored { vorlen::test::makeReference(44100, 2, 4410, "tone"),
                                               vorlen::test::makeReference(8000, 1, 800, "silence", 0.0f) };
    auto model = SessionModel::create();
    const auto chunk = writeSessionState(*model, &stored);
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_TRUE(processor.isStateAccepted());

    auto list = processor.session().getReferenceList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, stored[0].id);
    EXPECT_EQ(list[0].name, "tone");

    EXPECT_FALSE(processor.session().selectReference(12345));
    EXPECT_FALSE(processor.session().selectReference(0));
    EXPECT_EQ(currentReference(processor), 0u);

    const auto algorithm = valueOf(processor, pi::algorithm);
    ASSERT_TRUE(processor.session().selectReference(stored[1].id));
    SessionStatus status;
    processor.session().getSessionStatus(status);
    EXPECT_EQ(status.referenceId, stored[1].id);
    EXPECT_EQ(status.referenceName, "silence");
    EXPECT_FALSE(status.referenceAnalysed);
    EXPECT_EQ(valueOf(processor, pi::algorithm), algorithm) << "selecting leaves the algorithm alone";

    ASSERT_TRUE(processor.session().selectReference(stored[0].id));
    processor.session().clearReference();
    EXPECT_EQ(currentReference(processor), 0u);
    EXPECT_EQ(processor.session().getReferenceList().size(), 1u) << "clearing only deselects";
    EXPECT_EQ(savedReferences(processor).size(), 2u);

    // Each change is an undo step.
    ASSERT_TRUE(processor.session().undoRandom());
    EXPECT_EQ(currentReference(processor), stored[0].id);
    ASSERT_TRUE(processor.session().undoRandom());
    EXPECT_EQ(currentReference(processor), stored[1].id);

    // A loaded reference joins the list after the stored ones.
    expectLoaded(toneWav("loaded.wav"));
    list = processor.session().getReferenceList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].name, "loaded");
}

TEST_F(ReferenceLoadingThreads, DamagedFilesAreRefusedWithAMessage)
{
    // Each format's file, damaged at random places or cut short: refused with a text or loaded, never a crash,
    // and a refusal keeps the current reference.
    const auto tone = toneFrames(3000, 0.011);
    std::vector<std::pair<juce::String, Bytes>> originals;
    originals.emplace_back("wav", vorlen::test::floatWav(2, 44100, tone));
    originals.emplace_back("mp3", vorlen::test::silentMp3(6));
    originals.emplace_back("mp3", vorlen::test::lameMp3(22050, 2, vorlen::test::Mp3Mode::variableBitrate, tone));
    for (const char* extension : { "aiff", "flac", "ogg" })
    {
        const auto written = file(juce::String("original.") + extension);
        vorlen::test::writeWithFramework(written, 44100, 2, 16, tone);
        juce::MemoryBlock block;
        ASSERT_TRUE(written.loadFileAsData(block));
        const auto* data = static_cast<const std::uint8_t*>(block.getData());
        originals.emplace_back(extension, Bytes(data, data + block.getSize()));
    }

    expectLoaded(toneWav("current.wav", 8000, 1600, 0.04));
    auto retained = Retained::of(processor);

    std::mt19937 random(20261216);
    for (const auto& [extension, original] : originals)
    {
        for (int round = 0; round < 40; ++round)
        {
            auto damaged = original;
            if (round % 4 == 0)
            {
                damaged.resize(random() % damaged.size());
            }
            else
            {
                const auto changes = 1 + random() % 8;
                for (std::uint32_t k = 0; k < changes; ++k)
                    damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            }
            const auto source = writeFile("damaged." + extension, damaged);
            const auto result = load(source);
            const auto where = (extension + " round " + juce::String(round)).toStdString();
            if (result.failed())
            {
                EXPECT_FALSE(result.getErrorMessage().isEmpty()) << where;
                retained.expectSame(processor, where);
            }
            else
            {
                // Damage the format shrugs off makes a reference of its own; the rounds go on from the first one.
                ASSERT_TRUE(processor.session().selectReference(retained.reference)) << where;
                retained = Retained::of(processor);
            }
        }
    }
}
} // namespace
