// The buffer engine's lengths, fragments, transitions, MIDI, LFOs, protections, resync and status, in both
// behaviours. The invariants every engine shares are in Invariants.cpp.
#include "V5/Engine/BufferEngine.h"

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace v5 = vorlen::v5;
using Engine = v5::BufferEngine;
using Settings = v5::BufferEngine::Settings;

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr std::int32_t legacy = 0;
constexpr std::int32_t adaptive = 1;
constexpr std::int32_t hard = 0;
constexpr std::int32_t soft = 1;
constexpr std::int32_t latch = 2;

const char* behaviourName(std::int32_t behaviour)
{
    return behaviour == adaptive ? "Adaptive" : "Legacy";
}

Settings freeBuffer(double bufferMs, double divideNormalised, std::int32_t behaviour = legacy)
{
    Settings s;
    s.buffer = Engine::normalisedFromBufferMs(bufferMs);
    s.divide = divideNormalised;
    s.engineBehavior = behaviour;
    return s;
}

std::unique_ptr<Engine> makeEngine(const Settings& settings, double rate = 48000.0, int channels = 2)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare(rate, channels);
    engine->configure(settings, settings.engineWide());
    return engine;
}

Engine::Status statusOf(Engine& engine)
{
    Engine::Status status;
    engine.getStatus(status);
    return status;
}

// A signal whose every sample differs from its neighbours, so a repeat is told apart from the live input.
float probe(std::uint64_t n)
{
    return static_cast<float>(static_cast<double>((n * 7919u) % 10007u) / 10007.0 - 0.5);
}
} // namespace

TEST(BufferEngine, PrepareRefusesUnsupportedRatesAndLayouts)
{
    struct Case
    {
        double rate;
        int channels;
        bool accepted;
    };
    const Case cases[] = {
        { 8000.0, 1, true },      { 384000.0, 2, true },  { 7999.0, 2, false },  { 384001.0, 1, false },
        { notANumber, 2, false }, { infinity, 2, false }, { 48000.0, 0, false }, { 48000.0, 3, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        Engine engine;
        if (c.accepted)
        {
            EXPECT_NO_THROW(engine.prepare(c.rate, c.channels));
            continue;
        }
        try
        {
            engine.prepare(c.rate, c.channels);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "V5 requires 8-384 kHz and mono/stereo");
        }
    }
}

TEST(BufferEngine, LengthsFromBufferDivideAndSync)
{
    struct Case
    {
        const char* name;
        std::int32_t behaviour;
        std::int32_t transition;
        double bufferMs; // ignored when synced
        double divide;   // normalised
        bool sync;
        std::int32_t beats; // index into beatDivisions
        double tempo;
        double minimumFragment; // seconds
        std::uint32_t length;
        std::uint32_t fragment;
        bool limited; // Adaptive only
    };
    const Case cases[] = {
        { "500 ms, lowest divide", legacy, hard, 500.0, 0.0, false, 5, 120.0, 0.0, 24000, 12500, false },
        { "999 ms, highest divide", legacy, hard, 999.0, 1.0, false, 5, 120.0, 0.0, 47952, 216, false },
        { "1 ms", legacy, hard, 1.0, 0.0, false, 5, 120.0, 0.0, 48, 25, false },
        { "1 ms, fragment floor", legacy, soft, 1.0, 1.0, false, 5, 120.0, 0.0, 48, 1, false },
        { "1/2 beat at 120 BPM", legacy, hard, 10.0, 0.0, true, 5, 120.0, 0.0, 12000, 6250, false },
        { "1/64 beat at 300 BPM", legacy, hard, 10.0, 0.0, true, 0, 300.0, 0.0, 150, 78, false },
        { "4 beats at 30 BPM is the 8 s cap", legacy, hard, 10.0, 0.0, true, 9, 30.0, 0.0, 384000, 200000, false },
        { "Adaptive 500 ms", adaptive, hard, 500.0, 0.0, false, 5, 120.0, 0.0, 24000, 12500, false },
        { "Adaptive 1/2 beat", adaptive, hard, 10.0, 0.0, true, 5, 120.0, 0.0, 12000, 6250, false },
        { "Adaptive 8 s cap", adaptive, hard, 10.0, 0.0, true, 9, 30.0, 0.0, 384000, 200000, false },
        { "Adaptive HARD keeps 1-sample fragments", adaptive, hard, 1.0, 1.0, false, 5, 120.0, 0.0, 48, 1, true },
        { "Adaptive SOFT floor 0.25 ms", adaptive, soft, 1.0, 1.0, false, 5, 120.0, 0.0, 48, 12, true },
        { "minimum fragment stretches the buffer", adaptive, hard, 1.0, 0.0, false, 5, 120.0, 0.02, 2880, 1500, false },
        { "minimum fragment floors the fragment", adaptive, soft, 1.0, 1.0, false, 5, 120.0, 0.02, 2880, 960, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = freeBuffer(c.bufferMs, c.divide, c.behaviour);
        s.transition = c.transition;
        s.bufferSync = c.sync;
        s.bufferBeats = c.beats;
        s.tempo = c.tempo;
        s.minimumFragment = c.minimumFragment;
        auto engine = makeEngine(s);
        (void) engine->process(0.0f, 0.0f); // the first sample starts a cycle with the new lengths

        const auto status = statusOf(*engine);
        EXPECT_EQ(status.activeLength, c.length);
        EXPECT_EQ(status.activeFragment, c.fragment);
        EXPECT_EQ(status.fragmentLimited, c.limited);
        EXPECT_NEAR(status.lengthMs, c.length * 1000.0 / 48000.0, 1.0e-9);
    }
}

TEST(BufferEngine, LowestDivideLetsTheFirstFragmentPassAndRepeatsIt)
{
    // 500 ms at 48 kHz with a ratio of 1.92: cycles of 24,000 samples whose first 12,500 pass live.
    constexpr std::uint64_t cycle = 24000;
    constexpr std::uint64_t fragment = 12500;
    const std::function<float(std::uint64_t)> signals[] = {
        probe, [](std::uint64_t n) { return n == cycle ? 1.0f : 0.0f; }, // an impulse at the second cycle's start
    };
    for (std::size_t which = 0; which < std::size(signals); ++which)
    {
        SCOPED_TRACE(which == 0 ? "probe" : "impulse");
        const auto& x = signals[which];
        auto engine = makeEngine(freeBuffer(500.0, 0.0));
        int mismatches = 0;
        for (std::uint64_t n = 0; n < 3 * cycle; ++n)
        {
            const auto out = engine->process(x(n), -x(n));
            const std::uint64_t start = n - n % cycle;
            const std::uint64_t offset = n % cycle;
            const float expected = offset < fragment ? x(n) : x(start + offset % fragment);
            if (out.left != expected || out.right != -expected)
                ++mismatches;
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(statusOf(*engine).cycleCount, 3u);
    }

    auto engine = makeEngine(freeBuffer(500.0, 0.0));
    float recurrence = 0.0f;
    for (std::uint64_t n = 0; n <= cycle + fragment; ++n)
        recurrence = engine->process(n == cycle ? 1.0f : 0.0f, 0.0f).left;
    EXPECT_EQ(recurrence, 1.0f);
}

TEST(BufferEngine, MixAndBypassWeighTheirOwnWetPart)
{
    struct Case
    {
        const char* name;
        double mix;
        bool bypassAt20000;
        std::uint64_t dryFrom; // from this sample on the output is the input exactly
    };
    const Case cases[] = {
        { "MIX 0 returns the input", 0.0, false, 0 },
        { "BYPASS fades out in 20 ms", 1.0, true, 20000 + 960 },
        { "any MIX passes the first fragment", 0.3, false, 0 }, // checked up to the fragment below
    };
    for (const std::int32_t behaviour : { legacy, adaptive })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << behaviourName(behaviour) << ": " << c.name);
            auto s = freeBuffer(500.0, 0.0, behaviour);
            s.mix = c.mix;
            auto engine = makeEngine(s);
            const std::uint64_t end = c.mix == 0.3 ? 12500 : 30000;
            int wrong = 0;
            for (std::uint64_t n = 0; n < end; ++n)
            {
                if (c.bypassAt20000 && n == 20000)
                {
                    s.bypass = true;
                    engine->configure(s, s.engineWide());
                }
                const auto out = engine->process(probe(n), probe(n + 1));
                if (n >= c.dryFrom && (out.left != probe(n) || out.right != probe(n + 1)))
                    ++wrong;
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(BufferEngine, HardTakesANewBufferLengthAtOnce)
{
    // Legacy restarts the cycle on the next sample; Adaptive takes the new fragment at once and the new length
    // when the running cycle ends.
    struct Case
    {
        std::int32_t behaviour;
        std::uint64_t cycles;
        std::uint32_t length;
        std::uint32_t fragment;
    };
    for (const Case& c : { Case { legacy, 2, 12000, 6250 }, Case { adaptive, 1, 24000, 6250 } })
    {
        SCOPED_TRACE(behaviourName(c.behaviour));
        auto s = freeBuffer(500.0, 0.0, c.behaviour);
        auto engine = makeEngine(s);
        for (std::uint64_t n = 0; n < 5000; ++n)
            (void) engine->process(probe(n), probe(n));
        EXPECT_EQ(statusOf(*engine).cycleCount, 1u);

        s.buffer = Engine::normalisedFromBufferMs(250.0);
        engine->configure(s, s.engineWide());
        const auto out = engine->process(0.75f, 0.75f);
        const auto status = statusOf(*engine);
        EXPECT_EQ(status.cycleCount, c.cycles);
        EXPECT_EQ(status.activeLength, c.length);
        EXPECT_EQ(status.activeFragment, c.fragment);
        if (c.behaviour == legacy)
        {
            EXPECT_EQ(out.left, 0.75f); // the new cycle starts with the live input
        }
    }
}

TEST(BufferEngine, SoftCrossfadeLengthAtTheSeam)
{
    struct Case
    {
        std::int32_t behaviour;
        double smooth;
        double bufferMs;
        double divide;
        std::uint32_t seam;   // sample at which the first repeat starts (the fragment length)
        std::uint32_t length; // crossfade samples
    };
    const Case cases[] = {
        { legacy, 0.0, 500.0, 0.0, 12500, 7 }, // 0.15 ms, the shortest
        { legacy, 0.5, 500.0, 0.0, 12500, 31 },  { legacy, 1.0, 500.0, 0.0, 12500, 55 },
        { legacy, 0.0, 1.0, 1.0, 1, 0 }, // a fragment of 3 samples or less gets none
        { adaptive, 0.0, 500.0, 0.0, 12500, 7 }, { adaptive, 1.0, 500.0, 0.0, 12500, 55 },
        { adaptive, 1.0, 1.0, 1.0, 12, 6 }, // at most half a fragment
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << behaviourName(c.behaviour) << " smooth " << c.smooth << " buffer "
                                        << c.bufferMs);
        auto s = freeBuffer(c.bufferMs, c.divide, c.behaviour);
        s.transition = soft;
        s.smooth = c.smooth;
        auto engine = makeEngine(s);
        // A constant input makes the seam identical: only SMOOTH sets the length.
        for (std::uint32_t n = 0; n < c.seam; ++n)
            (void) engine->process(0.5f, 0.5f);
        EXPECT_EQ(statusOf(*engine).crossfadeRemaining, 0u);
        (void) engine->process(0.5f, 0.5f);
        EXPECT_EQ(statusOf(*engine).crossfadeRemaining, c.length == 0 ? 0 : c.length - 1);
    }
}

TEST(BufferEngine, SoftSeamFadesFromTheMaterialAfterTheFragment)
{
    // At the first repeat the old side plays on past the fragment while the new side starts it again.
    for (const std::int32_t behaviour : { legacy, adaptive })
    {
        SCOPED_TRACE(behaviourName(behaviour));
        auto s = freeBuffer(500.0, 0.0, behaviour);
        s.transition = soft;
        s.smooth = 0.0; // 7 samples
        auto engine = makeEngine(s);
        float seam = 0.0f;
        for (std::uint64_t n = 0; n <= 12500; ++n)
            seam = engine->process(probe(n), 0.0f).left;
        const double u = 1.0 / 7.0;
        const double w = behaviour == legacy ? u : 0.5 - 0.5 * std::cos(u * 3.14159265358979323846);
        EXPECT_FLOAT_EQ(seam, static_cast<float>((1.0 - w) * probe(12500) + w * probe(0)));
    }
}

TEST(BufferEngine, SoftTakesANewDivide)
{
    // 500 ms: DIVIDE moves from 12,500-sample fragments to 3,000 at sample 3,000 of the cycle.
    struct Case
    {
        std::int32_t behaviour;
        bool interrupt;
        std::int64_t adoptedAt;
    };
    const Case cases[] = {
        { legacy, true, 3000 },    // at once, without a new cycle
        { legacy, false, 24000 },  // with the next cycle
        { adaptive, true, 12500 }, // when the loop comes round
        { adaptive, false, 24000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << behaviourName(c.behaviour) << " interrupt " << c.interrupt);
        auto s = freeBuffer(500.0, 0.0, c.behaviour);
        s.transition = soft;
        s.interrupt = c.interrupt;
        auto engine = makeEngine(s);
        std::int64_t adoptedAt = -1;
        for (std::int64_t n = 0; n < 30000 && adoptedAt < 0; ++n)
        {
            if (n == 3000)
            {
                s.divide = Engine::normalisedFromDivide(8.0);
                engine->configure(s, s.engineWide());
            }
            (void) engine->process(probe(static_cast<std::uint64_t>(n)), 0.0f);
            const auto status = statusOf(*engine);
            if (status.activeFragment == 3000u)
            {
                adoptedAt = n;
                EXPECT_EQ(status.cycleCount, n < 24000 ? 1u : 2u);
            }
        }
        EXPECT_EQ(adoptedAt, c.adoptedAt);
    }
}

TEST(BufferEngine, LatchWaitsForItsBoundary)
{
    // 32768 Hz at 120 BPM advances exactly 2^-14 beats per sample, so beat lines fall on exact samples.
    constexpr double rate = 32768.0;
    struct Case
    {
        const char* name;
        std::int32_t boundary;
        bool playing;
        bool positionValid;
        double startBeat;
        std::int64_t adoptedAt; // -1: never
    };
    const Case cases[] = {
        { "next buffer", 0, true, true, 2.5, 16384 }, // the cycle end
        { "next beat", 1, true, true, 2.5, 8192 },    // beat 3.0
        { "next bar", 2, true, true, 2.5, 24576 },    // beat 4.0, past one cycle end
        { "next bar, transport stopped", 2, false, true, 2.5, -1 },
        { "next bar, stopped on a bar line", 2, false, true, 4.0, -1 },
        { "next beat, no host position", 1, false, false, 2.5, 8192 },
    };
    for (const std::int32_t behaviour : { legacy, adaptive })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << behaviourName(behaviour) << ": " << c.name);
            auto s = freeBuffer(500.0, 0.0, behaviour);
            s.transition = latch;
            s.latchBoundary = c.boundary;
            auto engine = makeEngine(s, rate);
            engine->setHostPosition(c.startBeat, c.playing, 4.0, c.positionValid);

            std::int64_t adoptedAt = -1;
            for (std::int64_t n = 0; n < 60000 && adoptedAt < 0; ++n)
            {
                if (n == 100)
                {
                    s.buffer = Engine::normalisedFromBufferMs(250.0);
                    engine->configure(s, s.engineWide());
                }
                (void) engine->process(probe(static_cast<std::uint64_t>(n)), 0.0f);
                if (statusOf(*engine).activeLength == 8192u)
                    adoptedAt = n;
            }
            EXPECT_EQ(adoptedAt, c.adoptedAt);
        }
    }
}

TEST(BufferEngine, MidiNotesSetTheFragment)
{
    struct Event
    {
        char kind; // 'n' note on, 'f' note off, 'b' bend, 'a' all notes off, 'd' DIVIDE to 0
        std::int32_t channel;
        std::int32_t value;
    };
    struct Case
    {
        const char* name;
        std::int32_t behaviour;
        std::int32_t mode;
        std::int32_t midiChannel;
        std::vector<Event> events;
        std::uint32_t fragment; // with a 500 ms buffer (24,000 samples) and DIVIDE 8 (3,000 samples free)
    };
    const Case cases[] = {
        { "Pitch Follow A4", legacy, 1, 0, { { 'n', 0, 69 } }, 109 },
        { "Pitch Follow keeps a released pitch", legacy, 1, 0, { { 'n', 0, 69 }, { 'f', 0, 69 } }, 109 },
        { "MIDI MODE Off ignores notes", legacy, 0, 0, { { 'n', 0, 69 } }, 3000 },
        { "Note Trigger closed: the input passes", legacy, 2, 0, {}, 24000 },
        { "Note Trigger held", legacy, 2, 0, { { 'n', 0, 69 } }, 109 },
        { "Note Trigger released", legacy, 2, 0, { { 'n', 0, 69 }, { 'f', 0, 69 } }, 24000 },
        { "Note Trigger all notes off", adaptive, 2, 0, { { 'n', 4, 69 }, { 'a', 4, 0 } }, 24000 },
        { "Adaptive Pitch Follow A4", adaptive, 1, 0, { { 'n', 0, 69 } }, 109 },
        { "Adaptive Note Trigger closed", adaptive, 2, 0, {}, 24000 },
        { "MIDI CHANNEL 3 takes index 2", adaptive, 1, 3, { { 'n', 2, 69 } }, 109 },
        { "MIDI CHANNEL 3 ignores index 3", adaptive, 1, 3, { { 'n', 3, 69 } }, 3000 },
        { "Legacy takes every channel", legacy, 1, 3, { { 'n', 3, 69 } }, 109 },
        { "A3, bend centred", legacy, 1, 0, { { 'b', 0, 8192 }, { 'n', 0, 57 } }, 218 },
        { "A3, bend up 2 semitones", legacy, 1, 0, { { 'b', 0, 16383 }, { 'n', 0, 57 } }, 194 },
        { "A3, bend down 2 semitones", legacy, 1, 0, { { 'n', 0, 57 }, { 'b', 0, 0 } }, 245 },
        { "Adaptive A3, bend up", adaptive, 1, 0, { { 'n', 0, 57 }, { 'b', 0, 16383 } }, 194 },
        { "bend on another channel", legacy, 1, 0, { { 'n', 0, 57 }, { 'b', 1, 16383 } }, 218 },
        { "Legacy DIVIDE change keeps a held note", legacy, 1, 0, { { 'n', 0, 69 }, { 'd', 0, 0 } }, 109 },
        { "Adaptive DIVIDE change drops held notes", adaptive, 1, 0, { { 'n', 0, 69 }, { 'd', 0, 0 } }, 12500 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = freeBuffer(500.0, Engine::normalisedFromDivide(8.0), c.behaviour);
        s.midiMode = c.mode;
        s.midiChannel = c.midiChannel;
        s.bendRange = 2.0;
        auto engine = makeEngine(s);
        for (const auto& e : c.events)
        {
            switch (e.kind)
            {
                case 'n': engine->noteOn(e.channel, e.value); break;
                case 'f': engine->noteOff(e.channel, e.value); break;
                case 'b': engine->pitchBend(e.channel, e.value); break;
                case 'a': engine->allNotesOff(e.channel); break;
                default:
                    s.divide = 0.0;
                    engine->configure(s, s.engineWide());
                    break;
            }
        }
        (void) engine->process(0.0f, 0.0f);
        const auto status = statusOf(*engine);
        EXPECT_EQ(status.activeFragment, c.fragment);
        EXPECT_EQ(status.activeLength, 24000u);
    }

    // A full bend moves the pitch by exactly the bend range: 8192 steps down, 8191 up. The bend is added to the
    // note's distance from A4 (57 - 69 + s) before the conversion, which decides the last bit of the frequency.
    for (const auto& [bend, semitones] : { std::pair { 16383, 2.0 }, std::pair { 0, -2.0 }, std::pair { 4096, -1.0 },
                                           std::pair { 8194, 2.0 * 2.0 / 8191.0 } })
    {
        auto s = freeBuffer(500.0, 0.3, adaptive);
        s.midiMode = 1;
        s.bendRange = 2.0;
        auto engine = makeEngine(s);
        engine->noteOn(0, 57);
        engine->pitchBend(0, bend);
        const double noteHz = 440.0 * std::exp2((57 - 69 + semitones) / 12.0);
        const double expected = 48000.0 / (48000.0 / noteHz); // through the fragment goal in samples
        EXPECT_EQ(statusOf(*engine).fragmentFrequency, expected) << "bend " << bend;
    }

    // The held A4 of a 500 ms buffer: a repeat ratio of exactly 220 (Legacy).
    auto s = freeBuffer(500.0, 0.3);
    s.midiMode = 1;
    auto engine = makeEngine(s);
    engine->noteOn(0, 69);
    EXPECT_EQ(statusOf(*engine).activeRatio, 220.0);
}

TEST(BufferEngine, AdaptiveNoteMappingWithHysteresis)
{
    // Each step sets DIVIDE so that the free fragment has the given pitch (a note number, 500 ms buffer).
    struct Case
    {
        const char* name;
        std::int32_t mapping;
        std::vector<double> pitches;
        std::vector<double> mapped; // pitch of the resulting fragment
    };
    const Case cases[] = {
        { "C Minor: 64.5 maps to F", 2, { 64.5 }, { 65.0 } },
        { "C Minor: 63.9 maps to Eb", 2, { 63.9 }, { 63.0 } },
        { "C Minor: Eb holds until F is 0.15 nearer", 2, { 63.9, 64.05, 64.2 }, { 63.0, 63.0, 65.0 } },
        { "Chromatic rounds with hysteresis", 1, { 64.4, 64.56, 64.6 }, { 64.0, 64.0, 65.0 } },
        { "C Minor Pentatonic", 3, { 64.2, 61.4 }, { 65.0, 60.0 } },
        { "Free keeps the fragment's own pitch", 0, { 64.5 }, { 64.5 } },
    };
    const auto hz = [](double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = freeBuffer(500.0, 0.5, adaptive);
        s.noteMapping = c.mapping;
        auto engine = makeEngine(s);
        for (std::size_t i = 0; i < c.pitches.size(); ++i)
        {
            const double fragmentSamples = 48000.0 / hz(c.pitches[i]);
            s.divide = Engine::normalisedFromDivide(24000.0 / fragmentSamples);
            engine->configure(s, s.engineWide());
            const double frequency = statusOf(*engine).fragmentFrequency;
            EXPECT_NEAR(frequency, hz(c.mapped[i]), 1.0e-6 * frequency) << "step " << i;
        }
    }
}

TEST(BufferEngine, LfoShapes)
{
    struct Case
    {
        std::int32_t shape;
        double phase;
        double value;
    };
    const Case cases[] = {
        { 0, 0.25, 1.0 }, { 0, 0.75, -1.0 }, { 0, 2.25, 1.0 }, { 0, -0.75, 1.0 },    { 0, notANumber, 0.0 },
        { 1, 0.0, -1.0 }, { 1, 0.25, 0.0 },  { 1, 0.5, 1.0 },  { 2, 0.49, 1.0 },     { 2, 0.5, -1.0 },
        { 3, 0.75, 0.5 }, { 4, 0.75, -0.5 }, { 5, 0.5, 1.0 },  { 5, 0.125, -0.125 }, { 5, 0.0, -1.0 },
        { 8, 0.3, 0.0 },  { -1, 0.3, 0.0 },
    };
    for (const auto& c : cases)
    {
        const Engine::Lfo lfo { c.phase, 7u };
        EXPECT_NEAR(v5::evaluateLfoShape(lfo, c.shape), c.value, 1.0e-12)
            << "shape " << c.shape << " phase " << c.phase;
    }

    // Sample Hold holds for a whole cycle; Interpolated Random glides from one held value to the next.
    for (const std::uint32_t seed : { 0x4B445735u, 0x53495A45u })
    {
        int changes = 0;
        for (int cycle = -3; cycle < 40; ++cycle)
        {
            const double held = v5::evaluateLfoShape({ cycle + 0.0, seed }, 6);
            EXPECT_GE(held, -1.0);
            EXPECT_LE(held, 1.0);
            for (const double c : { 0.1, 0.5, 0.99 })
                EXPECT_EQ(v5::evaluateLfoShape({ cycle + c, seed }, 6), held);
            EXPECT_EQ(v5::evaluateLfoShape({ cycle + 0.0, seed }, 7), held);
            const double next = v5::evaluateLfoShape({ cycle + 1.0, seed }, 6);
            EXPECT_NEAR(v5::evaluateLfoShape({ cycle + 0.5, seed }, 7), 0.5 * (held + next), 1.0e-12);
            changes += next != held ? 1 : 0;
        }
        EXPECT_GT(changes, 35);
    }
    EXPECT_NE(v5::evaluateLfoShape({ 3.0, 1u }, 6), v5::evaluateLfoShape({ 3.0, 2u }, 6));
}

TEST(BufferEngine, LfoRatesAndSync)
{
    struct Case
    {
        bool sync;
        std::int32_t beats;
        double tempo;
        double rate;
        double hz;
    };
    const Case cases[] = {
        { false, 5, 120.0, 4.0, 4.0 },  { false, 5, 120.0, 100.0, 21.0 }, // free rates stop at 21 Hz
        { false, 5, 120.0, 0.0, 0.03 }, { false, 5, 120.0, notANumber, 0.3 },
        { true, 0, 300.0, 1.0, 320.0 }, // 1/64 beat at 300 BPM
        { true, 9, 30.0, 1.0, 0.125 },  // 4 beats at 30 BPM
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << " beats " << c.beats << " rate " << c.rate);
        auto s = freeBuffer(500.0, 0.3);
        s.tempo = c.tempo;
        s.divideLfo.sync = c.sync;
        s.divideLfo.beats = c.beats;
        s.divideLfo.rate = c.rate;
        auto engine = makeEngine(s);
        for (int n = 0; n < 480; ++n)
            (void) engine->process(0.0f, 0.0f);
        const auto status = statusOf(*engine);
        EXPECT_DOUBLE_EQ(status.lfo1Rate, c.hz);
        EXPECT_NEAR(status.lfo1PhaseUnwrapped, 480.0 * c.hz / 48000.0, 1.0e-9);
    }

    // A synced LFO follows the host's beat grid and stands with a stopped transport.
    auto s = freeBuffer(500.0, 0.3);
    s.divideLfo = { 0, 6, 1.0, 0.5, 0.25, true }; // one cycle per beat, phase offset 0.25
    s.bufferLfo.rate = 2.0;
    auto engine = makeEngine(s);
    engine->setHostPosition(10.5, false, 4.0, true);
    for (int n = 0; n < 100; ++n)
        (void) engine->process(0.0f, 0.0f);
    const auto status = statusOf(*engine);
    EXPECT_DOUBLE_EQ(status.lfo1PhaseUnwrapped, 10.75);
    EXPECT_DOUBLE_EQ(status.lfo1Phase, 0.75);
    EXPECT_NEAR(status.lfo2PhaseUnwrapped, 100.0 * 2.0 / 48000.0, 1.0e-12); // free LFOs keep running
}

TEST(BufferEngine, HostileSettingsAreClamped)
{
    const auto s = vorlen::test::hostileBufferSettings();

    auto engine = makeEngine(Settings {});
    engine->configure(s, s.engineWide());
    const auto& c = engine->getSettings();
    EXPECT_EQ(c.divide, Engine::normalisedFromDivide(8.0));
    EXPECT_EQ(c.buffer, Engine::normalisedFromBufferMs(250.0));
    EXPECT_EQ(c.bufferBeats, 9);
    EXPECT_EQ(c.transition, 2);
    EXPECT_EQ(c.latchBoundary, 2);
    EXPECT_EQ(c.engineBehavior, 1);
    EXPECT_EQ(c.noteMapping, 3);
    EXPECT_EQ(c.evolution, 0.0);
    EXPECT_EQ(c.minimumFragment, 0.02);
    EXPECT_EQ(c.motionOffset, 0.0);
    EXPECT_EQ(c.smooth, 0.25);
    EXPECT_EQ(c.divideLfo, (Engine::LfoSettings { 7, 9, 0.3, 1.0, 0.0, true }));
    EXPECT_EQ(c.bufferLfo, (Engine::LfoSettings { 7, 9, 21.0, 0.0, 0.5, false }));
    // The engine-wide values are sanitised where the engine splits them off.
    const auto shared = s.engineWide();
    EXPECT_EQ(shared.mix, 1.0);
    EXPECT_EQ(shared.tempo, 300.0);
    EXPECT_EQ(shared.midiChannel, 16);
    EXPECT_EQ(shared.bendRange, 6.0);
    EXPECT_EQ(shared.midiMode, 0);

    engine->setHostPosition(notANumber, true, infinity, true);
    const auto status = statusOf(*engine);
    EXPECT_TRUE(std::isfinite(status.lfo1PhaseUnwrapped));
    EXPECT_TRUE(std::isfinite(status.lfo2PhaseUnwrapped));
}

TEST(BufferEngine, AttackProtectionLetsATransientFinishTheCycle)
{
    // Adaptive SOFT, 500 ms: the cycle ends after 24,000 samples unless a transient just before the end holds it
    // for up to 4 ms (192 samples).
    struct Case
    {
        bool protection;
        std::int64_t earliest;
        std::int64_t latest;
    };
    for (const Case& c : { Case { false, 24000, 24000 }, Case { true, 24001, 24192 } })
    {
        SCOPED_TRACE(c.protection);
        auto s = freeBuffer(500.0, 0.0, adaptive);
        s.transition = soft;
        s.attackProtection = c.protection;
        auto engine = makeEngine(s);
        std::int64_t restartAt = -1;
        for (std::int64_t n = 0; n < 30000 && restartAt < 0; ++n)
        {
            const float x = n < 23990 ? 0.01f : (n == 23990 ? 1.0f : 0.0f);
            (void) engine->process(x, x);
            if (statusOf(*engine).cycleCount == 2)
                restartAt = n;
        }
        EXPECT_GE(restartAt, c.earliest);
        EXPECT_LE(restartAt, c.latest);
    }
}

TEST(BufferEngine, EvolutionMovesTheLoopStart)
{
    // Adaptive SOFT, 500 ms with 3,000-sample fragments: at every loop-around (step k) the loop start moves
    // (0.5 - 0.5 cos(k pi / 4)) x min(A - F, c - F) x EVOLUTION samples past the cycle's first frame.
    struct Case
    {
        double evolution;
        std::uint64_t samples; // processed since the cycle began
        std::uint64_t start;
    };
    const Case cases[] = {
        { 1.0, 3001, 0 },    // step 1: the loop is not yet longer than the fragment
        { 1.0, 6001, 1499 }, // step 2: half of 3,000, truncated (cos(pi / 2) is 6e-17 in binary)
        { 1.0, 9001, 5121 }, // step 3: 0.8536 of 6,000
        { 0.5, 9001, 2560 }, // 0.8536 of 3,000
        { 0.0, 9001, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "evolution " << c.evolution << " after " << c.samples);
        auto s = freeBuffer(500.0, Engine::normalisedFromDivide(8.0), adaptive);
        s.transition = soft;
        s.evolution = c.evolution;
        auto engine = makeEngine(s);
        for (std::uint64_t n = 0; n < c.samples; ++n)
            (void) engine->process(probe(n), 0.0f);
        const auto status = statusOf(*engine);
        EXPECT_EQ(status.activeFragment, 3000u);
        EXPECT_EQ(status.waveform[0], probe(c.start));
        EXPECT_EQ(status.waveform[64], probe(c.start + 1500));
    }
}

TEST(BufferEngine, WetDcFilterRemovesAnOffset)
{
    for (const bool filter : { false, true })
    {
        SCOPED_TRACE(filter);
        auto s = freeBuffer(500.0, 0.0, adaptive);
        s.dcProtection = filter;
        auto engine = makeEngine(s);
        v5::StereoSample out;
        for (int n = 0; n < 24000; ++n)
            out = engine->process(0.5f, -0.5f);
        // A 5 Hz blocker leaves about 0.5 e^-15 of the offset after half a second.
        EXPECT_NEAR(out.left, filter ? 0.0f : 0.5f, 1.0e-6);
        EXPECT_NEAR(out.right, filter ? 0.0f : -0.5f, 1.0e-6);
    }
}

TEST(BufferEngine, TransportResyncHoldsTheOutputsDepartureFromTheInputOnlyInAdaptive)
{
    // A twin engine reset without the hold shows what the restarted engine plays; over the 2 ms hold the output is
    // the input plus a blend of the departure it had and the twin's.
    struct Case
    {
        std::int32_t behaviour;
        std::int32_t transition;
        bool holds;
    };
    const Case cases[] = {
        { legacy, soft, false },
        { adaptive, hard, false },
        { adaptive, soft, true },
        { adaptive, latch, true },
    };
    constexpr int holdSamples = 96; // 2 ms at 48 kHz
    for (const auto& c : cases)
        for (const double mix : { 1.0, 0.6 })
        {
            SCOPED_TRACE(testing::Message()
                         << behaviourName(c.behaviour) << ", transition " << c.transition << ", MIX " << mix);
            auto s = freeBuffer(20.0, 0.3, c.behaviour);
            s.transition = c.transition;
            s.mix = mix;
            auto engine = makeEngine(s);
            auto twin = makeEngine(s);
            // Into the repeats, up to a sample where the output departs from its input.
            const auto input = vorlen::test::noiseFrames(24000, 2);
            std::size_t n = 0;
            double departure = 0.0;
            for (; n < 20000 && (n < 3000 || std::abs(departure) < 1.0e-3); ++n)
            {
                const auto last = engine->process(input[n].left, input[n].right);
                (void) twin->process(input[n].left, input[n].right);
                departure = static_cast<double>(last.left) - input[n].left;
            }
            if (c.holds)
            {
                ASSERT_GT(std::abs(departure), 1.0e-3) << "the fixture needs an output apart from its input";
            }

            engine->resetState();
            twin->reset();
            EXPECT_EQ(statusOf(*engine).writeCount, 0u);
            for (int k = 0; k < 2 * holdSamples; ++k)
            {
                const auto& in = input[n + static_cast<std::size_t>(k)];
                const float out = engine->process(in.left, in.right).left;
                const float restarted = twin->process(in.left, in.right).left;
                if (! c.holds || k >= holdSamples)
                {
                    ASSERT_EQ(out, restarted) << "sample " << k;
                    continue;
                }
                const double weight = (holdSamples - 1.0 - k) / holdSamples;
                const double expected =
                    in.left + (departure * weight + (static_cast<double>(restarted) - in.left) * (1.0 - weight));
                ASSERT_NEAR(out, expected, 1.0e-6) << "sample " << k;
            }
        }
}

TEST(BufferEngine, TransportResyncKeepsTheInputExactWhereOnlyTheInputPlays)
{
    // At MIX 0 and in bypass the output is the input, and the resync hold, being of the output's departure from
    // the input, leaves it so to the bit.
    for (const auto behaviour : { legacy, adaptive })
        for (const bool bypass : { false, true })
        {
            SCOPED_TRACE(testing::Message() << behaviourName(behaviour) << (bypass ? ", bypass" : ", MIX 0"));
            auto s = freeBuffer(20.0, 0.3, behaviour);
            s.transition = soft;
            s.mix = bypass ? 1.0 : 0.0;
            s.bypass = bypass;
            auto engine = makeEngine(s);
            engine->settleRamps();
            const auto input = vorlen::test::noiseFrames(6000, 2);
            for (std::size_t n = 0; n < input.size(); ++n)
            {
                if (n % 1500 == 1000)
                    engine->resetState();
                const auto out = engine->process(input[n].left, input[n].right);
                ASSERT_EQ(out.left, input[n].left) << "sample " << n;
                ASSERT_EQ(out.right, input[n].right) << "sample " << n;
            }
        }
}

TEST(BufferEngine, TheStatusWaveformFollowsTheCaptureFromBlockToBlock)
{
    // A status every 64 samples while the 12,500-sample fragment is captured, then a restart of the capture and a
    // second fragment of other frames: each drawing shows what the capture holds at that moment.
    auto engine = makeEngine(freeBuffer(500.0, 0.0, adaptive));
    for (const std::uint64_t offset : { std::uint64_t { 0 }, std::uint64_t { 50000 } })
    {
        SCOPED_TRACE(offset);
        for (std::uint64_t n = 0; n < 13000; ++n)
        {
            (void) engine->process(probe(offset + n), 0.0f);
            if (n % 64 == 0)
            {
                const auto status = statusOf(*engine);
                // The first point is the cycle's first frame; the last one is captured after 12,403 samples.
                ASSERT_TRUE(status.waveformValid[0]) << n;
                ASSERT_EQ(status.waveform[0], probe(offset)) << n;
                ASSERT_EQ(status.waveformValid[127], n >= 127 * 12500 / 128) << n;
            }
        }
        const auto status = statusOf(*engine);
        for (std::size_t k = 0; k < Engine::waveformPoints; ++k)
        {
            ASSERT_TRUE(status.waveformValid[k]) << k;
            ASSERT_EQ(status.waveform[k], probe(offset + k * 12500 / 128)) << k;
        }
        // The restarted capture draws its own frames from its first status on, at the same start and length.
        engine->resetState();
    }
}

TEST(BufferEngine, StatusDescribesTheLoop)
{
    for (const std::int32_t behaviour : { legacy, adaptive })
    {
        SCOPED_TRACE(behaviourName(behaviour));
        auto engine = makeEngine(freeBuffer(500.0, 0.0, behaviour));
        auto status = statusOf(*engine);
        EXPECT_FALSE(status.waveformValid[0]);
        EXPECT_EQ(status.adaptive, behaviour == adaptive);

        for (std::uint64_t n = 0; n < 13000; ++n)
            (void) engine->process(probe(n), 0.9f);
        status = statusOf(*engine);
        int wrong = 0;
        for (std::size_t k = 0; k < Engine::waveformPoints; ++k)
            wrong += ! status.waveformValid[k] || status.waveform[k] != probe(k * 12500 / 128) ? 1 : 0;
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(status.inputPeak, 0.9f);
        EXPECT_EQ(status.writeCount, 13000u);
        EXPECT_NEAR(status.fragmentRate, 48000.0 / 12500.0, 1.0e-12);
        EXPECT_NEAR(status.divideDisplay, 0.0, 1.0e-12);
        EXPECT_NEAR(status.bufferDisplay, Engine::normalisedFromBufferMs(500.0), 1.0e-12);
        EXPECT_EQ(statusOf(*engine).inputPeak, 0.0f); // peaks restart with every status
    }
}

// The runs take the stereo Adaptive HARD samples that nothing but the capture, the filters and the counters move many
// at once; every setting they meet must leave them giving what the engine gives sample by sample, status included.
TEST(BufferEngine, RunsGiveWhatSamplesGiveInEveryBehaviourAndSetting)
{
    struct Case
    {
        const char* name;
        std::function<void(Settings&)> set;
        std::int32_t behaviour = adaptive;
    };
    const Case cases[] = {
        { "Adaptive HARD, short cycles of many fragments", [](Settings& s) { s.divide = 0.6; } },
        { "interrupt off", [](Settings& s) { s.interrupt = false; } },
        { "wet DC filter and MIX 0.6",
          [](Settings& s)
          {
              s.dcProtection = true;
              s.mix = 0.6;
          } },
        { "both LFOs at depth",
          [](Settings& s)
          {
              s.divideLfo.depth = 0.7;
              s.bufferLfo = s.divideLfo;
              s.bufferLfo.shape = 7;
          } },
        { "attack protection", [](Settings& s) { s.attackProtection = true; } },
        { "note mapping", [](Settings& s) { s.noteMapping = 2; } },
        { "SOFT", [](Settings& s) { s.transition = soft; } },
        { "Legacy HARD", [](Settings&) {}, legacy },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto s = freeBuffer(40.0, 0.35, c.behaviour);
        c.set(s);
        auto bySample = makeEngine(s);
        auto byRun = makeEngine(s);
        std::vector<v5::StereoSample> input(16);
        std::vector<v5::StereoSample> output(16);
        int wrong = 0;
        for (std::uint64_t start = 0; start < 24000; start += 16)
        {
            // A new DIVIDE leaves lengths pending, and BYPASS moves the ramps for a while.
            if (start == 8000 || start == 16000)
            {
                s.divide += 0.1;
                s.bypass = start == 16000;
                bySample->configure(s, s.engineWide());
                byRun->configure(s, s.engineWide());
            }
            for (std::uint64_t n = 0; n < 16; ++n)
                input[n] = { probe(start + n) * (start % 4000 < 16 ? 4.0f : 1.0f), probe(start + n + 3) };
            byRun->processRun(input.data(), output.data(), 16);
            for (std::uint64_t n = 0; n < 16; ++n)
                if (! vorlen::test::sameBits(bySample->process(input[n].left, input[n].right), output[n]))
                    ++wrong;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(statusOf(*bySample) == statusOf(*byRun));
    }
}
