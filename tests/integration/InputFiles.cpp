// The files vorlen-host reads come from anywhere. Valid WAV files in every format it reads render exactly
// their samples; and a corpus of malformed WAV, MIDI and state files (truncations and byte flips of valid
// ones, and one file for each kind of header or event that once crashed or hung the host) ends every run of
// the sanitized host with exit code 0 or 2, in time, with no sanitizer report, one line of error and no
// output file on failure. The plug-in itself reads the state files, so that corpus goes through the plain
// host as well: the bundle is not instrumented, and only the plain host runs it as a DAW would.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace vorlen::v5::integration
{
namespace
{
using test::latencySamples;

// ---- byte builders ----------------------------------------------------------------------------------

// A literal's bytes, embedded NULs included.
template <std::size_t size>
std::string bytes(const char (&text)[size])
{
    return std::string(text, size - 1);
}

std::string littleEndian(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xffu);
    return out;
}

std::string bigEndian(std::uint64_t value, int bytes)
{
    auto out = littleEndian(value, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

std::string chunk(const std::string& id, const std::string& body)
{
    return id + littleEndian(body.size(), 4) + body + (body.size() % 2 != 0 ? std::string(1, '\0') : std::string());
}

const auto pcmGuid = bytes("\x01\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71");
const auto floatGuid = bytes("\x03\0\0\0\0\0\x10\0\x80\0\0\xaa\0\x38\x9b\x71");

struct Wav
{
    std::uint16_t tag = 1; // PCM; 3 is IEEE float
    std::uint16_t channels = 2;
    std::uint32_t rate = 48000;
    std::uint16_t bits = 16;
    std::string guid; // set: WAVE_FORMAT_EXTENSIBLE with this sub-format
    bool rf64 = false;
    std::string chunksBeforeData;
    std::string data;                               // the sample bytes, interleaved
    std::optional<std::uint64_t> declaredDataBytes; // a lie in the header
};

// A 16-bit stereo PCM file at 48 kHz with `change` applied.
Wav wavWith(const std::function<void(Wav&)>& change)
{
    Wav wav;
    change(wav);
    return wav;
}

std::string build(const Wav& wav)
{
    const auto blockAlign = static_cast<std::uint16_t>(wav.channels * wav.bits / 8);
    auto format = littleEndian(wav.guid.empty() ? wav.tag : 0xfffeu, 2) + littleEndian(wav.channels, 2)
                  + littleEndian(wav.rate, 4) + littleEndian(std::uint64_t { wav.rate } * blockAlign, 4)
                  + littleEndian(blockAlign, 2) + littleEndian(wav.bits, 2);

    if (! wav.guid.empty())
        format += littleEndian(22, 2) + littleEndian(wav.bits, 2) + littleEndian(3, 4) + wav.guid;

    const auto dataBytes = wav.declaredDataBytes.value_or(wav.data.size());
    const auto chunks = chunk("fmt ", format) + wav.chunksBeforeData;
    auto data = "data" + littleEndian(wav.rf64 ? 0xffffffffu : dataBytes, 4) + wav.data;

    if (! wav.rf64)
        return "RIFF" + littleEndian(4 + chunks.size() + data.size(), 4) + "WAVE" + chunks + data;

    const auto ds64 = chunk("ds64", littleEndian(4 + 36 + chunks.size() + data.size(), 8) + littleEndian(dataBytes, 8)
                                        + littleEndian(wav.data.size() / blockAlign, 8) + littleEndian(0, 4));
    return "RF64" + littleEndian(0xffffffffu, 4) + "WAVE" + ds64 + chunks + data;
}

// Integer samples, little-endian, in the low `bits` of each value (8-bit WAV is unsigned, offset 128).
std::string pcm(const std::vector<std::int32_t>& samples, int bits)
{
    std::string out;
    for (const auto s : samples)
        out += littleEndian(static_cast<std::uint32_t>(bits == 8 ? s + 128 : s), bits / 8);
    return out;
}

std::string floats(const std::vector<float>& samples)
{
    std::string out;
    for (const auto s : samples)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &s, 4);
        out += littleEndian(bits, 4);
    }
    return out;
}

std::string variableLength(std::uint32_t value)
{
    std::string out(1, static_cast<char>(value & 0x7f));
    while ((value >>= 7) != 0)
        out.insert(out.begin(), static_cast<char>((value & 0x7f) | 0x80));
    return out;
}

// `events`: delta times and events as they stand in the track, without the end-of-track event.
std::string track(const std::string& events)
{
    const auto body = events + bytes("\0\xff\x2f\0");
    return "MTrk" + bigEndian(body.size(), 4) + body;
}

std::string midiFile(int type, std::uint16_t division, const std::vector<std::string>& tracks)
{
    std::string out = "MThd" + bigEndian(6, 4) + bigEndian(static_cast<std::uint64_t>(type), 2)
                      + bigEndian(tracks.size(), 2) + bigEndian(division, 2);
    for (const auto& t : tracks)
        out += t;
    return out;
}

std::string noteOn(int key)
{
    return bytes("\x90") + static_cast<char>(key) + '\x64';
}

// ---- mutations ---------------------------------------------------------------------------------------

// Every length up to `header` bytes and `count` more spread over the rest.
std::vector<std::string> truncations(const std::string& bytes, std::size_t header, std::size_t count)
{
    std::vector<std::string> out;
    for (std::size_t length = 0; length < std::min(header, bytes.size()); length += 4)
        out.push_back(bytes.substr(0, length));
    for (std::size_t i = 1; i <= count; ++i)
        out.push_back(bytes.substr(0, header + (bytes.size() - header) * i / (count + 1)));
    return out;
}

// Single bytes changed, half of them in the first `header` bytes where the structure is.
std::vector<std::string> byteFlips(const std::string& bytes, std::size_t header, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::string> out;
    const std::uint8_t values[] = { 0x00, 0xff, 0x80, 0x7f, 0x01 };

    for (std::size_t i = 0; i < count; ++i)
    {
        auto mutated = bytes;
        const auto range = i % 2 == 0 ? std::min(header, bytes.size()) : bytes.size();
        auto& byte = mutated[random() % range];
        byte = static_cast<char>(i % 3 == 0 ? values[random() % std::size(values)]
                                            : (static_cast<std::uint8_t>(byte) ^ (1u + random() % 255u)));
        out.push_back(mutated);
    }
    return out;
}

// ---- running the corpus ------------------------------------------------------------------------------

// The sanitized host is several times slower than the plain one; no case needs more than two seconds here,
// and quadratic work on a large file takes far longer. The largest state file is the exception: the host's JUCE
// first tries to read any state as XML, which alone takes about ten seconds for 64 MiB on an idle machine.
constexpr int defaultTimeLimitSeconds = 30;
constexpr int largestStateTimeLimitSeconds = 180;

struct Case
{
    std::string name;
    std::string bytes;
    std::optional<int> expectedExit; // empty: 0 or 2
    std::string expectedSummary {};  // set: what the summary of a successful run must hold
    bool plainHostOnly = false;      // far too slow for the time limit under the sanitizers
    int timeLimitSeconds = defaultTimeLimitSeconds;
};

enum class Host
{
    plain,
    sanitized
};

class InputFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FloatWav input;
        input.channels.assign(2, std::vector<float>(256, 0.25f));
        writeFloatWav(dir.file("input.wav"), input);
    }

    // Runs every case as the file after `option` (--in, --midi or --state-in) through each of `hosts`, a few
    // at a time.
    void runCorpus(const std::string& option, const std::vector<Case>& cases,
                   const std::vector<Host>& hosts = { Host::sanitized })
    {
        std::mutex failuresLock;
        std::vector<std::string> failures;
        std::size_t next = 0;
        std::mutex nextLock;

        const auto worker = [&]
        {
            for (;;)
            {
                std::size_t run;
                {
                    const std::lock_guard<std::mutex> lock(nextLock);
                    if (next == cases.size() * hosts.size())
                        return;
                    run = next++;
                }

                const auto& c = cases[run / hosts.size()];
                const auto host = hosts[run % hosts.size()];
                if (c.plainHostOnly && host != Host::plain)
                    continue;

                const auto failure = runCase(option, c, run, host);
                if (! failure.empty())
                {
                    const std::lock_guard<std::mutex> lock(failuresLock);
                    failures.push_back(c.name + (host == Host::plain ? " (plain host)" : "") + ": " + failure);
                }
            }
        };

        std::vector<std::thread> workers;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency() / 2); ++i)
            workers.emplace_back(worker);
        for (auto& w : workers)
            w.join();

        for (const auto& failure : failures)
            ADD_FAILURE() << failure;

        // Nothing half-written is left behind: only the inputs and the outputs of successful runs.
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("")))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }

    // An empty string when the run ended as it must.
    std::string runCase(const std::string& option, const Case& c, std::size_t index, Host host)
    {
        const auto file = dir.file("case-" + std::to_string(index));
        const auto out = dir.file("out-" + std::to_string(index) + ".wav");
        writeFile(file, c.bytes);

        std::vector<std::string> args { "render", bundlePath(), "--out", out };
        if (option != "--in")
            args.insert(args.end(), { "--in", dir.file("input.wav") });
        args.insert(args.end(), { option, file });

        const auto result =
            host == Host::sanitized ? runSanitizedHost(args, c.timeLimitSeconds) : runHost(args, c.timeLimitSeconds);
        const auto report = "exit " + std::to_string(result.exitCode) + ", stderr:\n" + result.err;

        if (result.exitCode == 124 || result.exitCode == 128 + 9)
            return "did not finish within " + std::to_string(c.timeLimitSeconds) + " s";
        if (result.exitCode != 0 && result.exitCode != 2)
            return report;
        if (result.err.find("Sanitizer") != std::string::npos || result.err.find("runtime error") != std::string::npos)
            return report;
        if (c.expectedExit && result.exitCode != *c.expectedExit)
            return "expected exit " + std::to_string(*c.expectedExit) + ", got " + report;

        const auto wrote = std::filesystem::exists(out);

        if (result.exitCode == 2
            && (std::count(result.err.begin(), result.err.end(), '\n') != 1 || wrote || ! result.out.empty()))
            return "a failure must print one line and write nothing: " + report;
        if (result.exitCode == 0 && ! readFloatWav(out).has_value())
            return "no output file after success";
        if (result.exitCode == 0 && result.out.find(c.expectedSummary) == std::string::npos)
            return "the summary lacks '" + c.expectedSummary + "': " + result.out;

        return {};
    }

    // Every mutation of every valid file, the valid files themselves first (they must render).
    static std::vector<Case> mutationsOf(const std::vector<std::pair<std::string, std::string>>& valid,
                                         std::size_t header, std::size_t truncationCount, std::size_t flipCount)
    {
        std::vector<Case> cases;
        std::uint32_t seed = 1;

        for (const auto& [name, bytes] : valid)
        {
            cases.push_back({ name, bytes, 0 });

            for (const auto& t : truncations(bytes, header, truncationCount))
                cases.push_back({ name + " cut to " + std::to_string(t.size()) + " bytes", t, {} });

            const auto flips = byteFlips(bytes, header, flipCount, seed++);
            for (std::size_t i = 0; i < flips.size(); ++i)
                cases.push_back({ name + " with byte flip " + std::to_string(i), flips[i], {} });
        }

        return cases;
    }

    TempDir dir;
};

TEST(InputFormats, EveryWavFormatRendersItsSamplesExactly)
{
    // The extremes of each width, and values a float holds only rounded (32-bit integers).
    const auto integers = [](int bits)
    {
        const auto top = static_cast<std::int32_t>((std::int64_t { 1 } << (bits - 1)) - 1);
        return std::vector<std::int32_t> { -top - 1, -1, 0, 1, top, -top / 3, top / 5 * 4 + 1 };
    };
    const std::vector<float> floatValues { -1.0f, -0.5f, 0.0f, 1.0e-30f, 0.75f, 1.5f, -2.0f };

    const struct
    {
        const char* name;
        std::uint16_t tag, channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::string guid;
        bool rf64;
        int renderChannels;
    } cases[] = {
        { "8-bit PCM", 1, 1, 48000, 8, {}, false, 1 },
        { "16-bit PCM", 1, 1, 48000, 16, {}, false, 1 },
        { "24-bit PCM", 1, 1, 48000, 24, {}, false, 1 },
        { "32-bit PCM", 1, 1, 48000, 32, {}, false, 1 },
        { "32-bit float", 3, 1, 48000, 32, {}, false, 1 },
        { "extensible 24-bit PCM at 96 kHz", 1, 1, 96000, 24, pcmGuid, false, 1 },
        { "extensible float", 1, 1, 48000, 32, floatGuid, false, 1 },
        { "RF64 16-bit PCM at 44.1 kHz", 1, 1, 44100, 16, {}, true, 1 },
        { "three channels, the first two rendered", 1, 3, 48000, 16, {}, false, 2 },
        { "mono feeding both sides", 1, 1, 48000, 24, {}, false, 2 },
    };

    // The values sit after the switch to the aligned dry signal is over, so they come out unchanged.
    constexpr std::size_t start = 1200;
    const TempDir dir;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto wav = wavWith(
            [&c](Wav& w)
            {
                w.tag = c.tag;
                w.channels = c.channels;
                w.rate = c.rate;
                w.bits = c.bits;
                w.guid = c.guid;
                w.rf64 = c.rf64;
            });
        const auto isFloat = wav.tag == 3 || wav.guid == floatGuid;
        const auto values = integers(wav.bits);

        // File channel k holds the values shifted right by k, so a channel mix-up shows. A sample is
        // expected as value / 2^(bits - 1), rounded to float once.
        const auto raw = [&](int channel, std::size_t i) { return i < start ? 0 : values[i - start] >> channel; };
        const auto expected = [&](int channel, std::size_t i)
        {
            if (isFloat)
                return floatValues[i - start];
            return static_cast<float>(raw(channel, i) / std::ldexp(1.0, wav.bits - 1));
        };

        for (std::size_t i = 0; i < start + values.size(); ++i)
            for (int channel = 0; channel < wav.channels; ++channel)
                wav.data += isFloat ? floats({ i < start ? 0.0f : floatValues[i - start] })
                                    : pcm({ raw(channel, i) }, wav.bits);

        writeFile(dir.file("in.wav"), build(wav));
        const auto result =
            runHost({ "render", bundlePath(), "--in", dir.file("in.wav"), "--out", dir.file("out.wav"), "--channels",
                      std::to_string(c.renderChannels), "--set", "ALGORITHM=1", "--tail", "0.02" });
        ASSERT_EQ(result.exitCode, 0) << result.err;

        const auto output = readFloatWav(dir.file("out.wav"));
        ASSERT_TRUE(output.has_value());
        EXPECT_EQ(output->sampleRate, static_cast<int>(wav.rate));
        ASSERT_EQ(static_cast<int>(output->channels.size()), c.renderChannels);

        for (int channel = 0; channel < c.renderChannels; ++channel)
            for (auto i = start; i < start + values.size(); ++i)
                EXPECT_EQ(output->channels[static_cast<std::size_t>(channel)][i + latencySamples],
                          expected(std::min<int>(channel, wav.channels - 1), i))
                    << "channel " << channel << ", value " << i - start;
    }
}

TEST_F(InputFiles, MalformedWavFilesNeverCrashOrHang)
{
    std::vector<std::int32_t> ramp;
    for (int i = 0; i < 600; ++i)
        ramp.push_back((i * 97) % 65536 - 32768);

    const auto list = chunk("LIST", "INFO" + chunk("INAM", "corpus"));
    const auto stereo16 = wavWith(
        [&](Wav& w)
        {
            w.chunksBeforeData = list;
            w.data = pcm(ramp, 16);
        });
    const auto floatMono = wavWith(
        [](Wav& w)
        {
            w.channels = 1;
            w.bits = 32;
            w.guid = floatGuid;
            w.data = floats(std::vector<float>(200, 0.5f));
        });
    const auto rf64 = wavWith(
        [](Wav& w)
        {
            w.bits = 24;
            w.rf64 = true;
            w.data = pcm(std::vector<std::int32_t>(200, -4000000), 24);
        });

    auto cases = mutationsOf({ { "16-bit stereo", build(stereo16) },
                               { "extensible float", build(floatMono) },
                               { "RF64 24-bit", build(rf64) } },
                             60, 12, 24);

    const auto withFormat = [&](auto change)
    {
        auto wav = stereo16;
        change(wav);
        return build(wav);
    };

    const std::vector<Case> faults = {
        { "0x8000 channels", withFormat([](Wav& w) { w.channels = 0x8000; }), 2 },
        { "0xffff channels", withFormat([](Wav& w) { w.channels = 0xffff; }), 2 },
        { "no channels", withFormat([](Wav& w) { w.channels = 0; }), 2 },
        { "1441 channels of 32 bits, more than 5760 bytes a frame",
          withFormat(
              [](Wav& w)
              {
                  w.channels = 1441;
                  w.bits = 32;
              }),
          2 },
        { "200 channels of 24 bits",
          build(wavWith(
              [](Wav& w)
              {
                  w.channels = 200;
                  w.bits = 24;
                  w.data = std::string(200 * 3 * 50, '\x11');
              })),
          0 },
        { "a LIST chunk running past the end",
          withFormat(
              [](Wav& w)
              {
                  w.chunksBeforeData = "LIST" + littleEndian(0x7ffffff0, 4) + "INFO";
                  w.data.clear();
              }),
          2 },
        { "a 2 GB bext chunk",
          withFormat([](Wav& w) { w.chunksBeforeData = "bext" + littleEndian(0x80000000u, 4) + std::string(64, 'x'); }),
          2 },
        { "a 4 KB file declaring 268 MB of data",
          withFormat(
              [](Wav& w)
              {
                  w.data.resize(4000);
                  w.declaredDataBytes = 0x10000000;
              }),
          2 },
        { "RF64 declaring 2^62 bytes of data",
          build(wavWith(
              [](Wav& w)
              {
                  w.rf64 = true;
                  w.data = std::string(400, '\0');
                  w.declaredDataBytes = std::uint64_t { 1 } << 62;
              })),
          2 },
        { "12-bit PCM", withFormat([](Wav& w) { w.bits = 12; }), 2 },
        { "20-bit PCM", withFormat([](Wav& w) { w.bits = 20; }), 2 },
        { "64-bit float",
          build(wavWith(
              [](Wav& w)
              {
                  w.tag = 3;
                  w.channels = 1;
                  w.bits = 64;
                  w.data = std::string(800, '\0');
              })),
          2 },
        { "1 Hz", withFormat([](Wav& w) { w.rate = 1; }), 2 },
        { "2^31 - 1 Hz", withFormat([](Wav& w) { w.rate = 0x7fffffff; }), 2 },
        { "768 kHz", withFormat([](Wav& w) { w.rate = 768000; }), 2 },
        { "no data chunk", "RIFF" + littleEndian(4 + 24, 4) + "WAVE" + chunk("fmt ", std::string(16, '\x01')), 2 },
    };
    cases.insert(cases.end(), faults.begin(), faults.end());

    runCorpus("--in", cases);
}

TEST_F(InputFiles, MalformedMidiFilesNeverCrashOrHang)
{
    const auto tempo = bytes("\0\xff\x51\x03\x07\xa1\x20"
                             "\x60\xff\x58\x04\x03\x02\x18\x08"
                             "\x30\xff\x51\x03\x05\x00\x00");
    const auto notes = bytes("\0\x90\x3c\x64"
                             "\x10\x40\x50"
                             "\x20\x80\x3c\0"
                             "\0\x40\0"
                             "\0\xb0\x01\x20"
                             "\x08\xe0\x10\x50"
                             "\x04\xf0\x04\x7e\x01\x02\xf7"
                             "\x10\xc0\x05"
                             "\0\xb0\x7b\0");
    const std::string valid = midiFile(1, 96, { track(tempo), track(notes), track(notes) });
    const std::string smpte = midiFile(0, 0xe728, { track(notes) });

    auto cases = mutationsOf({ { "type 1 at 96 ticks a quarter", valid }, { "SMPTE 25 fps", smpte } }, 40, 12, 30);

    // 100,000 note-ons of one key in two tracks: pairing them with note-offs, or merging the tracks by
    // insertion, takes quadratic time.
    std::string spreadNotes, stackedNotes;
    for (int i = 0; i < 50000; ++i)
    {
        spreadNotes += variableLength(1) + noteOn(60);
        stackedNotes += variableLength(0) + noteOn(60);
    }

    const std::vector<Case> faults = {
        { "a SysEx of length 1", midiFile(0, 96, { track(bytes("\0\xf0\x01\x90\0\x90\x3c\x64")) }), 0 },
        { "an empty SysEx", midiFile(0, 96, { track(bytes("\0\xf0\x00\0\x90\x3c\x64")) }), 0 },
        { "a controller number with its top bit set", midiFile(0, 96, { track(bytes("\0\xb0\x85\x40\0\xb0\xff\x7f")) }),
          0 },
        { "a data byte with its top bit set", midiFile(0, 96, { track(bytes("\0\x90\x3c\xe4\0\xe0\x80\x80")) }), 0 },
        { "SMPTE with 0 ticks per frame", midiFile(0, 0xe700, { track(notes) }), 2 },
        { "SMPTE with 100 frames per second", midiFile(0, 0x9c08, { track(notes) }), 2 },
        { "0 ticks per quarter note", midiFile(0, 0, { track(notes) }), 2 },
        { "a tempo of 0", midiFile(0, 96, { track(bytes("\0\xff\x51\x03\0\0\0") + notes) }), 0 },
        { "a tempo event of one byte", midiFile(0, 96, { track(bytes("\0\xff\x51\x01\x07") + notes) }), 2 },
        { "the longest delta times",
          midiFile(0, 1, { track(bytes("\xff\xff\xff\x7f\x90\x3c\x64") + bytes("\xff\xff\xff\x7f\x80\x3c\0")) }), 0 },
        { "a delta time of five bytes", midiFile(0, 96, { track(bytes("\x81\x81\x81\x81\x01\x90\x3c\x64")) }), 2 },
        { "running status without a status", midiFile(0, 96, { track(bytes("\0\x3c\x64")) }), 2 },
        { "100,000 note-ons", midiFile(1, 96, { track(spreadNotes), track(stackedNotes) }), 0 },
        { "65535 empty tracks declared",
          "MThd" + bigEndian(6, 4) + bigEndian(1, 2) + bigEndian(0xffff, 2) + bigEndian(96, 2), 2 },
    };
    cases.insert(cases.end(), faults.begin(), faults.end());

    runCorpus("--midi", cases);
}

TEST_F(InputFiles, MalformedStateFilesNeverCrashOrHang)
{
    // A real chunk of the default session, as the host saves it for the plug-in. Restoring any change of it
    // that the plug-in refuses leaves the default session, so every corrupted chunk reads as rejected, and
    // one the plug-in took in part would show as accepted.
    const auto saved = dir.file("saved.state");
    const auto result = runHost({ "render", bundlePath(), "--in", dir.file("input.wav"), "--out", dir.file("saved.wav"),
                                  "--state-out", saved });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto chunk = readFile(saved);

    auto cases = mutationsOf({ { "the plug-in's state", chunk } }, 100, 12, 40);

    // An empty file is refused before the plug-in sees it, and a byte set to the value it had is no change.
    for (auto& c : cases)
    {
        c.expectedExit = c.bytes.empty() ? 2 : 0;
        c.expectedSummary = c.bytes == chunk ? "state accepted" : "state rejected";
    }

    // The plug-in's VST3 wrapper ends the chunk with its own trailer and takes the trailer's length from the stored
    // bytes: with this one set to a huge value it hands the plug-in far more bytes than the chunk holds.
    auto longTrailer = chunk;
    longTrailer[longTrailer.size() - 20] = '\xff';

    constexpr std::size_t maxStateFileBytes = std::size_t { 64 } << 20;
    const std::vector<Case> faults = {
        { "a trailer length past the chunk", longTrailer, 0, "state rejected" },
        { "the chunk twice", chunk + chunk, 0, "state rejected" },
        { "as much as a state file holds", std::string(maxStateFileBytes, '\x5a'), 0, "state rejected", true,
          largestStateTimeLimitSeconds },
        { "one byte over the limit", std::string(maxStateFileBytes + 1, '\0'), 2, {} },
    };
    cases.insert(cases.end(), faults.begin(), faults.end());

    runCorpus("--state-in", cases, { Host::plain, Host::sanitized });
}
} // namespace
} // namespace vorlen::v5::integration
