// MIDI through the bundle as a VST3 host sends it: notes arrive as events, pitch bend and controllers as
// parameter changes through the controller's MIDI mapping, and each acts at its own sample.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
constexpr int rate = 48000;
using test::latencySamples;

struct MidiEvent
{
    int sample;
    std::vector<std::uint8_t> bytes;
};

MidiEvent noteOn(int sample, int note)
{
    return { sample, { 0x90, static_cast<std::uint8_t>(note), 100 } };
}
MidiEvent noteOff(int sample, int note)
{
    return { sample, { 0x80, static_cast<std::uint8_t>(note), 0 } };
}
MidiEvent controller(int sample, int number)
{
    return { sample, { 0xb0, static_cast<std::uint8_t>(number), 0 } };
}

MidiEvent bend(int sample, int value)
{
    return { sample, { 0xe0, static_cast<std::uint8_t>(value & 0x7f), static_cast<std::uint8_t>(value >> 7) } };
}

// One track at 120 BPM and 24,000 ticks per quarter note: one tick is one sample at 48 kHz.
std::string midiFile(const std::vector<MidiEvent>& events)
{
    const auto bigEndian = [](std::string& bytes, std::uint32_t value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xffu);
    };
    const auto variableLength = [](std::string& bytes, std::uint32_t value)
    {
        std::string groups(1, static_cast<char>(value & 0x7fu));
        for (value >>= 7; value > 0; value >>= 7)
            groups.insert(groups.begin(), static_cast<char>(0x80u | (value & 0x7fu)));
        bytes += groups;
    };

    std::string track("\0\xff\x51\x03\x07\xa1\x20", 7); // 500,000 microseconds per quarter note
    int previous = 0;
    for (const auto& event : events)
    {
        variableLength(track, static_cast<std::uint32_t>(event.sample - previous));
        track.append(event.bytes.begin(), event.bytes.end());
        previous = event.sample;
    }
    track.append("\0\xff\x2f\0", 4);

    std::string bytes("MThd\0\0\0\x06\0\0\0\x01", 12);
    bigEndian(bytes, 24000, 2);
    bytes += "MTrk";
    bigEndian(bytes, static_cast<std::uint32_t>(track.size()), 4);
    return bytes + track;
}

FloatWav sine(double hz, int frames)
{
    FloatWav wav;
    wav.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    for (std::size_t i = 0; i < wav.channels[0].size(); ++i)
    {
        const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        wav.channels[0][i] = x;
        wav.channels[1][i] = x;
    }
    return wav;
}

double correlation(const std::vector<float>& x, std::size_t from, std::size_t length, std::size_t lag)
{
    double product = 0.0, early = 0.0, late = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
    {
        product += static_cast<double>(x[i]) * x[i + lag];
        early += static_cast<double>(x[i]) * x[i];
        late += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return early > 0.0 && late > 0.0 ? product / std::sqrt(early * late) : 0.0;
}

// The fundamental of frames [from, from + length) of the left channel, 50 Hz to 2 kHz: the shortest lag
// whose normalised autocorrelation comes within 2 % of the best (so not a multiple of the period), refined
// by a parabola through its neighbours.
double pitchHz(const FloatWav& wav, std::size_t from, std::size_t length)
{
    const auto& x = wav.channels.at(0);
    const std::size_t shortest = rate / 2000;
    const std::size_t longest = rate / 50;
    if (x.size() < from + length + longest + 1)
        return 0.0;

    std::vector<double> r(longest + 2, 0.0);
    double best = 0.0;
    for (auto lag = shortest - 1; lag <= longest + 1; ++lag)
    {
        r[lag] = correlation(x, from, length, lag);
        if (lag >= shortest && lag <= longest)
            best = std::max(best, r[lag]);
    }

    for (auto lag = shortest; lag <= longest; ++lag)
    {
        if (r[lag] < 0.98 * best || r[lag] < r[lag - 1] || r[lag] < r[lag + 1])
            continue;
        const auto curvature = r[lag - 1] - 2.0 * r[lag] + r[lag + 1];
        const auto shift = curvature < 0.0 ? 0.5 * (r[lag - 1] - r[lag + 1]) / curvature : 0.0;
        return rate / (static_cast<double>(lag) + shift);
    }
    return 0.0;
}

// The first frame at which two renders differ in any channel, or -1 when they are the same.
long firstDifference(const FloatWav& a, const FloatWav& b)
{
    if (a.channels.size() != b.channels.size() || a.numFrames() != b.numFrames())
        return 0;
    for (int i = 0; i < a.numFrames(); ++i)
        for (std::size_t c = 0; c < a.channels.size(); ++c)
            if (a.channels[c][static_cast<std::size_t>(i)] != b.channels[c][static_cast<std::size_t>(i)])
                return i;
    return -1;
}

class Midi : public ::testing::Test
{
protected:
    FloatWav render(const FloatWav& input, const std::vector<MidiEvent>& events, std::vector<std::string> options)
    {
        const auto in = dir.file("in.wav");
        const auto mid = dir.file("events.mid");
        const auto out = dir.file("out.wav");
        writeFloatWav(in, input);
        writeFile(mid, midiFile(events));

        std::vector<std::string> args { "render", bundlePath(), "--in", in, "--out", out, "--midi", mid };
        args.insert(args.end(), options.begin(), options.end());
        return renderWav(args, out);
    }

    TempDir dir;
};

std::string algorithm(unsigned slot)
{
    return "ALGORITHM=" + std::to_string(slot / 255.0);
}

TEST_F(Midi, FullBendRaisesTheHeldNoteByTheBendRange)
{
    // Each slot follows the held note in Pitch Follow: Buffer Resonance repeats one period of it, Period Synth
    // resynthesises the input's partials at its pitch, and the read head's speed (and so the pitch of what it
    // reads) is proportional to it. A bend to the top with a range of 2 semitones, sent while the note is
    // held, raises each of them by 2 semitones.
    const struct
    {
        unsigned slot;
        std::vector<std::string> sound;
        double inputHz;
        int note;
    } cases[] = {
        { 0, { "--set", "DIVIDE=0", "--set-text", "BUFFER=500" }, 220.0, 57 },
        { 0, { "--set", "DIVIDE=0", "--set-text", "BUFFER=500", "--set-text", "ENGINE BEHAVIOR=Legacy" }, 220.0, 57 },
        { 5, {}, 220.0, 57 },
        { 6, { "--set", "VAR D=1" }, 440.0, 57 },
    };

    constexpr int frames = rate;
    constexpr int bendSample = 4100;
    constexpr std::size_t from = latencySamples + rate / 2;
    constexpr std::size_t length = rate / 8;

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " " << (c.sound.empty() ? "" : c.sound.back()));
        auto options = c.sound;
        options.insert(options.end(), { "--set", algorithm(c.slot), "--set-text", "MIDI MODE=Pitch Follow",
                                        "--set-text", "PITCH BEND RANGE=2" });

        const auto input = sine(c.inputHz, frames);
        const auto plain = pitchHz(render(input, { noteOn(0, c.note) }, options), from, length);
        const auto bent = pitchHz(render(input, { noteOn(0, c.note), bend(bendSample, 16383) }, options), from, length);

        ASSERT_GT(plain, 0.0);
        ASSERT_GT(bent, 0.0);
        EXPECT_NEAR(12.0 * std::log2(bent / plain), 2.0, 0.05) << plain << " Hz bent to " << bent << " Hz";
    }
}

TEST_F(Midi, AllSoundOffAndAllNotesOffReleaseTheHeldNoteInNoteTrigger)
{
    // A note held from the start is released inside a block: by CC 120 or CC 123 the output is exactly what
    // a note-off at the same sample gives, which closes the note gate, and not what the held note gives.
    constexpr int releaseSample = 20100; // inside the block that starts at 19,968
    constexpr int note = 57;
    const auto input = sine(220.0, rate);

    for (const unsigned slot : { 0u, 5u, 6u })
    {
        SCOPED_TRACE(::testing::Message() << "slot " << slot);
        const std::vector<std::string> options { "--set", algorithm(slot), "--set-text", "MIDI MODE=Note Trigger" };

        const auto released = render(input, { noteOn(0, note), noteOff(releaseSample, note) }, options);
        const auto held = render(input, { noteOn(0, note) }, options);
        ASSERT_GE(firstDifference(released, held), 0) << "the note-off changes nothing";

        for (const int number : { 120, 123 })
        {
            const auto output = render(input, { noteOn(0, note), controller(releaseSample, number) }, options);
            EXPECT_EQ(firstDifference(output, released), -1) << "CC " << number;
        }
    }
}
} // namespace
} // namespace vorlen::v5::integration
