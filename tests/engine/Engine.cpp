// The engine core's own behaviour: each slot's exact latency as a plain delay, the crossfade and resync shapes, the
// status, the wet gate and the motion phase, MIDI and note following, the motion target's fallback, the handover,
// an unavailable selection and the input history. The invariants every slot shares are in Invariants.cpp.
#include "V5/Engine/Engine.h"
#include "V5/Engine/BufferEngine.h"

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using vorlen::v5::BufferEngine;
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;
using vorlen::v5::EngineStatus;
using vorlen::v5::fixedLatencySamples;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;

using vorlen::test::bufferSettings;
using vorlen::test::Format;
using vorlen::test::movingSound;
using vorlen::test::noiseFrames;
using vorlen::test::preparedEngine;
using vorlen::test::run;
using vorlen::test::sameBits;
using vorlen::test::select;
using vorlen::test::settleSamples;

namespace
{
constexpr std::size_t latency = fixedLatencySamples;
} // namespace

TEST(Engine, PureDelaySettingsGiveEachSlotItsExactLatency)
{
    // Settings under which a slot is a plain delay: its own latency on top of the fixed alignment. The grains
    // normalise a float sum of identical frames, which leaves them within float rounding of the frame.
    struct Case
    {
        std::uint32_t slot;
        double varA, varB, varC, varD;
        std::uint64_t (*ownDelay)(double rate);
        float tolerance = 0.0f;
    };
    const Case cases[] = {
        // 24 bits, clock ratio 1, no jitter, no slew: the degrader passes its input.
        { 8, 1.0, 0.0, 0.0, 0.0, [](double) -> std::uint64_t { return 0; } },
        // One repeat of a 0.02 s segment with a seam of VAR C 0.5: segment d plus seam m plus 1.
        { 1, 0.0, 0.0, 0.5, 0.5,
          [](double r) -> std::uint64_t
          {
              const auto d = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround(0.02 * r)), 4);
              const auto x =
                  std::max<std::uint64_t>(static_cast<std::uint64_t>(std::llround((0.0048 * 0.5 + 0.0002) * r)), 2);
              return d + std::min(d / 4, x) + 1;
          } },
        // Grains with no scatter (VAR C 0) at speed 1 (VAR D 1) sit 10 ms behind the input.
        { 10, 0.5, 0.0, 0.0, 1.0,
          [](double r) -> std::uint64_t { return static_cast<std::uint64_t>(std::llround(0.01 * r)) + 1; }, 1.0e-6f },
        // The read head at speed 1 (VAR D 1) with its shortest delay (VAR B 0, 25 ms): lag plus 1.
        { 6, 0.5, 0.0, 0.0, 1.0,
          [](double r) -> std::uint64_t { return static_cast<std::uint64_t>(std::llround(0.025 * r)) + 1; } },
    };

    for (const double rate : { 48000.0, 96000.0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << "slot " << c.slot << " at " << rate << " Hz");
            auto engine = preparedEngine({ rate, 2 });
            EngineSettings sound;
            sound.algorithm = c.slot;
            sound.motionEnabled = false;
            sound.varA = c.varA;
            sound.varB = c.varB;
            sound.varC = c.varC;
            sound.varD = c.varD;
            select(*engine, sound);

            const std::uint64_t delay = latency + c.ownDelay(rate);
            // Long enough for the switch, every ramp and each engine's warm-up; then compare 4096 samples.
            const auto total = static_cast<std::size_t>(settleSamples(*engine, rate) + 4 * delay
                                                        + static_cast<std::uint64_t>(0.05 * rate) + 4096);
            const auto input = noiseFrames(total, 2);
            const auto output = run(*engine, input);
            for (std::size_t i = total - 4096; i < total; ++i)
            {
                if (c.tolerance == 0.0f)
                {
                    ASSERT_TRUE(sameBits(output[i], input[i - delay])) << "sample " << i;
                    continue;
                }
                ASSERT_NEAR(output[i].left, input[i - delay].left, c.tolerance) << "sample " << i;
                ASSERT_NEAR(output[i].right, input[i - delay].right, c.tolerance) << "sample " << i;
            }
        }
}

TEST(Engine, SwitchCrossfadeIsARaisedCosineOnDc)
{
    // Digital Degrade at 2 bits with a full-rate clock turns DC 1 into 0.75; the switch from the aligned dry
    // signal (slot 255) fades between the two constants exactly.
    for (const double rate : { 8000.0, 48000.0 })
    {
        auto engine = preparedEngine({ rate, 2 });
        EngineSettings none;
        none.algorithm = vorlen::v5::noSlot;
        select(*engine, none);
        for (std::size_t i = 0; i < settleSamples(*engine, rate); ++i)
            ASSERT_EQ(engine->processSample(1.0f, 1.0f).left, i < latency ? 0.0f : 1.0f);

        EngineSettings degrade;
        degrade.algorithm = 8;
        degrade.varA = 0.0; // 2 bits
        degrade.varB = 0.0; // clock ratio 1
        degrade.varC = 0.0; // no jitter
        degrade.varD = 0.0; // no slew
        select(*engine, degrade);
        for (std::size_t k = 0; k < latency; ++k)
            ASSERT_EQ(engine->processSample(1.0f, 1.0f).left, 1.0f) << "priming is silent, sample " << k;

        const auto length = static_cast<int>(std::lround(0.01 * rate));
        for (int k = 0; k < length + 8; ++k)
        {
            const double v = k < length ? 0.5 - 0.5 * std::cos((k + 1) * std::numbers::pi / length) : 1.0;
            const auto out = engine->processSample(1.0f, 1.0f);
            // The fade reads its raised cosine from a table: within 1e-7 of the formula.
            ASSERT_NEAR(out.left, 1.0 * (1.0 - v) + 0.75 * v, 1.0e-6) << rate << " Hz, crossfade sample " << k;
            ASSERT_EQ(out.right, out.left);
        }
    }
}

TEST(Engine, ResyncFadesTheDepartureFromTheDrySignalAtOnceAndWhenTheSlotReturns)
{
    // Temporal Repeat as a plain delay of a 0.02 s segment departs from the dry signal. A resync empties the history,
    // so the restarted engine passes its input until it holds a segment again, while the frames in its alignment
    // delay play on for 512 samples. A twin engine that never resyncs shows what those frames are.
    constexpr double rate = 48000.0;
    constexpr std::size_t fade = 96; // 2 ms
    const Format format { rate, 2 };
    auto engine = preparedEngine(format);
    auto twin = preparedEngine(format);
    EngineSettings sound;
    sound.algorithm = vorlen::v5::slotIndex(vorlen::v5::Slot::temporalRepeat);
    sound.motionEnabled = false;
    sound.varA = 0.0;
    sound.varB = 0.0;
    sound.varC = 0.5;
    sound.varD = 0.5;
    select(*engine, sound);
    select(*twin, sound);

    const std::size_t settle = settleSamples(*engine, rate) + 4096;
    const auto input = noiseFrames(settle + 2 * latency + 200, 2);
    StereoSample last;
    for (std::size_t i = 0; i < settle; ++i)
    {
        last = engine->processSample(input[i].left, input[i].right);
        (void) twin->processSample(input[i].left, input[i].right);
    }
    const auto departureOf = [](StereoSample out, StereoSample dry)
    {
        return std::array<double, 2> { static_cast<double>(out.left) - dry.left,
                                       static_cast<double>(out.right) - dry.right };
    };
    auto from = departureOf(last, input[settle - 1 - latency]);
    ASSERT_GT(std::abs(from[0]), 1.0e-3) << "the fixture needs an output apart from the dry signal";

    engine->resyncToTransport();
    for (std::size_t k = 0; k + settle < input.size(); ++k)
    {
        const auto& in = input[settle + k];
        const auto& dry = input[settle + k - latency];
        const auto out = engine->processSample(in.left, in.right);
        const auto unfaded = twin->processSample(in.left, in.right);
        // The restarted slot's first frames leave the delay after 512 samples, and they are the dry signal itself.
        const bool returned = k >= latency;
        const std::size_t intoFade = returned ? k - latency : k;
        if (k + 1 == latency)
            from = departureOf(unfaded, dry);
        if (intoFade >= fade)
        {
            ASSERT_TRUE(sameBits(out, returned ? dry : unfaded)) << "sample " << k;
            continue;
        }
        const double c = 0.5 - 0.5 * std::cos(static_cast<double>(intoFade + 1) / fade * std::numbers::pi);
        const auto to = departureOf(returned ? dry : unfaded, dry);
        // The fade reads its raised cosine from a table, within 1e-7 of the formula.
        ASSERT_NEAR(out.left, dry.left + from[0] * (1.0 - c) + to[0] * c, 1.0e-6) << "sample " << k;
        ASSERT_NEAR(out.right, dry.right + from[1] * (1.0 - c) + to[1] * c, 1.0e-6) << "sample " << k;
    }
}

TEST(Engine, ASwitchRequestedDuringASwitchWaitsForItsEnd)
{
    // Two slots besides slot 0, which sounds after a reset.
    std::vector<std::uint32_t> others;
    for (const auto slot : vorlen::test::slotsUnderTest())
        if (slot != 0)
            others.push_back(slot);
    if (others.size() < 2)
        GTEST_SKIP() << "needs two slots besides slot 0";
    const std::uint32_t first = others.front();
    const std::uint32_t second = others.back();
    auto engine = preparedEngine({ 48000.0, 2 });
    const std::uint32_t length = engine->switchLengthSamples();
    select(*engine, movingSound(first));
    EngineStatus status;
    for (std::uint32_t n = 1; n <= length; ++n)
    {
        (void) engine->processSample(0.25f, -0.25f);
        if (n == length / 2)
            select(*engine, movingSound(second));
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, n < length ? 0u : first) << n;
    }
    // The waiting request starts with the next sample and takes a whole switch of its own.
    for (std::uint32_t n = 1; n <= length; ++n)
    {
        (void) engine->processSample(0.25f, -0.25f);
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, n < length ? first : second) << n;
    }
    EXPECT_EQ(status.switchRemaining, 0u);
}

TEST(Engine, UnavailableSelectionPlaysTheAlignedDrySignal)
{
    struct Case
    {
        const char* what;
        std::uint32_t algorithm;
        bool imprintWithoutAtlas;
    };
    const Case cases[] = { { "missing code", 255, false },
                           { "above 15", 16, false },
                           { "imprint slot without an imprint", 13, false },
                           { "Sample Imprint with an imprint whose atlas is not valid", 15, true } };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        auto sound = movingSound(c.algorithm);
        sound.imprint = {};
        if (c.imprintWithoutAtlas)
            sound.imprint = { vorlen::test::fixtureImprintGeneration, true, false };
        select(*engine, sound);
        const auto input = noiseFrames(settleSamples(*engine, 48000.0) + 1024, 2);
        const auto output = run(*engine, input);
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.targetSlot, 255u) << c.what;
        EXPECT_EQ(status.activeSlot, 255u) << c.what;
        EXPECT_TRUE(status.unavailable) << c.what;
        // The lowpass motion of the sound still filters the wet path; the dry signal comes through it.
        EXPECT_GT(std::abs(output.back().left), 0.0f) << c.what;
    }
}

TEST(Engine, StatusBeforeAndAfterProcessing)
{
    auto engine = std::make_unique<Engine>();
    EngineStatus status;
    engine->getStatus(status);
    EXPECT_EQ(status.latency, 0u);
    EXPECT_EQ(status.samplesProcessed, 0u);
    EXPECT_EQ(status.inputRmsLeft, 0.0f);
    EXPECT_FALSE(engine->isPrepared());

    engine->prepare({ .sampleRate = 48000.0, .channels = 2 });
    engine->getStatus(status);
    EXPECT_EQ(status.latency, fixedLatencySamples);
    EXPECT_EQ(status.handoverVersion, 2u);
    EXPECT_EQ(status.samplesProcessed, 0u);
    EXPECT_EQ(status.outputRmsLeft, 0.0f);

    for (int i = 0; i < 100; ++i)
        (void) engine->processSample(0.5f, -0.25f);
    engine->getStatus(status);
    EXPECT_EQ(status.samplesProcessed, 99u);
    EXPECT_EQ(status.historyWriteCount, 100u);
    EXPECT_FLOAT_EQ(status.inputRmsLeft, 0.5f);
    EXPECT_FLOAT_EQ(status.inputPeakRight, 0.25f);

    engine->clearMeterAccumulators();
    engine->getStatus(status);
    EXPECT_EQ(status.inputPeakLeft, 0.0f);
    EXPECT_EQ(status.inputRmsLeft, 0.0f);

    auto withoutProfile = std::make_unique<Engine>();
    withoutProfile->prepare({ .sampleRate = 48000.0,
                              .channels = 2,
                              .fixedProfile = false,
                              .motionFilterVersion = 1,
                              .handoverVersion = 1 });
    withoutProfile->getStatus(status);
    EXPECT_EQ(status.latency, 0u);
    EXPECT_EQ(status.handoverVersion, 1u);
    EXPECT_EQ(withoutProfile->processSample(0.75f, 0.5f).left, 0.75f)
        << "without the fixed profile the dry is not delayed";
}

TEST(Engine, StatusDuringASwitchCountsTheIncomingSlot)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    // Let the history fill on the aligned dry signal first, so that grains can start as soon as slot 10 primes.
    auto dry = movingSound(255);
    select(*engine, dry);
    (void) run(*engine, noiseFrames(settleSamples(*engine, 48000.0), 2));

    auto sound = movingSound(10);
    sound.varA = 1.0; // dense, short grains close to the input, so several run within the switch
    sound.varB = 0.0;
    sound.varC = 0.0;
    select(*engine, sound);
    const auto input = noiseFrames(engine->switchLengthSamples(), 2);

    EngineStatus status;
    std::uint32_t previousRemaining = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t mostGrains = 0;
    for (std::size_t i = 0; i + 1 < input.size(); ++i)
    {
        (void) engine->processSample(input[i].left, input[i].right);
        engine->getStatus(status);
        ASSERT_EQ(status.activeSlot, 255u) << "sample " << i;
        ASSERT_EQ(status.targetSlot, 10u);
        ASSERT_LT(status.switchRemaining, previousRemaining) << "sample " << i;
        previousRemaining = status.switchRemaining;
        mostGrains = std::max(mostGrains, status.activeGrains);
    }
    EXPECT_GT(mostGrains, 0u) << "the incoming grain engine's grains are counted while it fades in";

    (void) engine->processSample(0.0f, 0.0f);
    engine->getStatus(status);
    EXPECT_EQ(status.activeSlot, 10u);
    EXPECT_EQ(status.switchRemaining, 0u);
}

TEST(Engine, WetGateFollowsTheMotionValueScaledByMix)
{
    // "basic.rise" on a clock standing at beat 0 gives motion value 0, so depth 1 closes the gate as far as MIX
    // and bypass allow; only the final dry/wet of AMOUNT lets dry signal past it. Digital Degrade at 24 bits with
    // a full-rate clock passes its input, so the wet and the aligned dry are the same DC before the gate.
    struct Case
    {
        double mix;
        bool bypass;
        double amount;
        float expected; // for a DC input of 0.5
    };
    const Case cases[] = {
        { 1.0, false, 1.0, 0.0f }, { 0.5, false, 1.0, 0.25f }, { 1.0, false, 0.5, 0.25f }, { 1.0, true, 1.0, 0.5f }
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        vorlen::v5::ClockInput stopped;
        stopped.running = false;
        stopped.positionValid = true;
        engine->getClock().advance(stopped, 120.0);

        EngineSettings sound;
        sound.algorithm = 8;
        sound.varA = 1.0;
        sound.varB = 0.0;
        sound.varC = 0.0;
        sound.varD = 0.0;
        sound.motionEnabled = true;
        sound.motionShape = 2;
        sound.motionTarget = 7;
        sound.motionDepth = 1.0;
        sound.amount = c.amount;
        select(*engine, sound, bufferSettings(c.mix, c.bypass));
        const std::vector<StereoSample> dc(settleSamples(*engine, 48000.0), StereoSample { 0.5f, 0.5f });
        const auto output = run(*engine, dc);

        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.effectiveTarget, 7u);
        EXPECT_TRUE(status.motionActive);
        EXPECT_EQ(status.motionValue, 0.0);
        EXPECT_EQ(output.back().left, c.expected)
            << "MIX " << c.mix << ", bypass " << c.bypass << ", AMOUNT " << c.amount;
        EXPECT_EQ(output.back().right, c.expected);
    }
}

TEST(Engine, MotionPhaseStaysInsideOneCycle)
{
    struct Case
    {
        std::uint32_t cycle, variant;
        double beats;
    };
    for (const auto& c : { Case { 0, 3, 1.0 / 6.0 }, Case { 2, 1, 1.5 }, Case { 7, 1, 48.0 } })
    {
        auto engine = preparedEngine({ 8000.0, 1 });
        vorlen::v5::ClockInput fast;
        fast.tempo = 300.0;
        fast.tempoValid = true;
        fast.running = true;
        engine->getClock().advance(fast, 300.0);

        auto sound = movingSound(1);
        sound.motionAutoMap = false;
        sound.motionCycle = c.cycle;
        sound.motionCycleVariant = c.variant;
        select(*engine, sound);

        EngineStatus status;
        for (int i = 0; i < 4000; ++i)
        {
            (void) engine->processSample(0.1f, 0.1f);
            engine->getStatus(status);
            ASSERT_TRUE(status.motionPhase >= 0.0 && status.motionPhase < 1.0) << c.beats << " beats, sample " << i;
            const double position =
                engine->getClock().getPosition() - 300.0 / 60.0 / 8000.0; // before this sample's tick
            const double expected = position / c.beats - std::floor(position / c.beats);
            ASSERT_NEAR(status.motionPhase, expected, 1e-9) << c.beats << " beats, sample " << i;
        }
    }
}

TEST(Engine, HeldNotesReplaceThePeriodTheSpeedOrThePitch)
{
    struct Case
    {
        const char* what;
        std::uint32_t slot;
        int note;
        int bend;
        double expected;
        bool limited;
    };
    const double a4 = 440.0;
    const Case cases[] = {
        // One cycle of A4 (1/440 s) is below the shortest period: the clamp to 5 ms holds.
        { "repeat period of A4", 1, 69, 8192, 0.005, true },
        { "clocked repeat period of A2", 9, 45, 8192, 1.0 / 110.0, false },
        { "period synth pitch of A4", 5, 69, 8192, a4, false },
        { "full bend up is exactly 2 semitones", 5, 69, 16383, a4 * std::pow(2.0, 2.0 / 12.0), false },
        { "full bend down is exactly 2 semitones", 5, 69, 0, a4 * std::pow(2.0, -2.0 / 12.0), false },
        { "C4 reads at the bipolar VAR D", 6, 60, 8192, 0.6, false },
        { "C5 doubles the grain speed up to its limit", 10, 72, 8192, 1.0, true },
        { "the highest note is above the synth's range", 5, 127, 8192, 2000.0, true },
        { "the lowest note's period is inside the range", 1, 0, 8192, 1.0 / (a4 * std::pow(2.0, -69.0 / 12.0)), false },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        auto sound = movingSound(c.slot);
        sound.motionEnabled = false;
        sound.varD = 0.8;
        auto buffer = bufferSettings();
        buffer.midiMode = 1;
        buffer.bendRange = 2.0;
        select(*engine, sound, buffer);
        (void) run(*engine, noiseFrames(engine->switchLengthSamples() + 16, 2));

        engine->pitchBend(0, c.bend);
        engine->noteOn(0, c.note);
        engine->noteOff(0, c.note); // Pitch Follow keeps the released note's pitch
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_NEAR(status.noteFollowValue, c.expected, 1e-12 * c.expected) << c.what;
        EXPECT_EQ(status.pitchLimited, c.limited) << c.what;
        EXPECT_EQ(status.lastNote, c.note) << c.what;
    }
}

TEST(Engine, NotesPassTheMidiChannelAndModeOfTheEngine)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    auto buffer = bufferSettings();
    buffer.midiMode = 1;
    buffer.midiChannel = 3;
    select(*engine, movingSound(1), buffer);
    EngineStatus status;

    engine->noteOn(2, 60); // MIDI channel 3
    engine->noteOn(3, 62); // MIDI channel 4
    engine->getStatus(status);
    EXPECT_EQ(status.heldNotes, 1u);
    EXPECT_EQ(status.lastNote, 60);

    buffer.midiMode = 0;
    engine->applyBufferSettings(buffer);
    engine->noteOn(2, 64);
    engine->getStatus(status);
    EXPECT_EQ(status.heldNotes, 0u) << "a mode change resets the notes; with MIDI MODE Off none are remembered";
    EXPECT_EQ(status.lastNote, -1);
}

TEST(Engine, NoteTriggerClosesTheWetPathUntilANoteArrives)
{
    auto engine = preparedEngine({ 48000.0, 2 });
    auto buffer = bufferSettings();
    buffer.midiMode = 2;
    auto sound = movingSound(8);
    sound.motionEnabled = false;
    select(*engine, sound, buffer);
    const auto input = noiseFrames(engine->switchLengthSamples() + latency, 2);
    const auto closed = run(*engine, input);
    for (std::size_t i = closed.size() - 256; i < closed.size(); ++i)
        ASSERT_TRUE(sameBits(closed[i], input[i - latency])) << "no note yet: the aligned dry signal, sample " << i;

    engine->noteOn(0, 60);
    (void) run(*engine, noiseFrames(241, 2)); // the gate opens over 5 ms
    EngineStatus status;
    engine->getStatus(status);
    EXPECT_EQ(status.noteGate, 1.0);
    engine->noteOff(0, 60);
    (void) run(*engine, noiseFrames(241, 2));
    engine->getStatus(status);
    EXPECT_EQ(status.noteGate, 0.0);
}

TEST(Engine, EffectiveMotionTargetFallsBackToTheSlotDefault)
{
    struct Case
    {
        const char* what;
        std::uint32_t slot, target, shape, effective;
        bool active;
    };
    const Case cases[] = {
        { "Auto with a Grain Density shape on Temporal Repeat", 1, 0, 15, 1, true },
        { "explicit Grain Density on Temporal Repeat", 1, 2, 15, 2, false },
        { "Auto with a Grain Density shape on Multi-Grain", 10, 0, 15, 2, true },
        { "Auto with a shape of no target of its own", 0, 0, 0, 7, true },
        { "Auto with a Bandpass shape on Period Synth", 5, 0, 21, 6, true },
        { "no shape", 5, 0, 65, 3, false },
        { "no slot", 255, 7, 0, 7, false },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedEngine({ 48000.0, 2 });
        auto sound = movingSound(c.slot);
        sound.motionTarget = c.target;
        sound.motionShape = c.shape;
        select(*engine, sound);
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.effectiveTarget, c.effective) << c.what;
        EXPECT_EQ(status.motionActive, c.active) << c.what;
        EXPECT_EQ(status.shapeMissing, c.shape > 64) << c.what;
    }
}

TEST(Engine, KeepOutgoingHandoverReportsASoundThatChangedDuringTheSwitch)
{
    for (const int handover : { 1, 2 })
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare({ .sampleRate = 48000.0, .channels = 2, .handoverVersion = handover });
        select(*engine, movingSound(1));
        (void) run(*engine, noiseFrames(engine->switchLengthSamples() + 16, 2));

        auto incoming = movingSound(10);
        incoming.varA = 0.2;
        select(*engine, incoming);
        (void) run(*engine, noiseFrames(100, 2));
        incoming.varA = 0.7;
        select(*engine, incoming);

        EngineStatus status;
        engine->getStatus(status);
        EXPECT_EQ(status.handoverVersion, static_cast<std::uint32_t>(handover));
        EXPECT_EQ(status.handoverPending, handover == 2) << "handover " << handover;
        EXPECT_EQ(status.activeGrains > 0 || status.priming, true) << "the incoming grain engine is counted";

        (void) run(*engine, noiseFrames(engine->switchLengthSamples(), 2));
        engine->getStatus(status);
        EXPECT_EQ(status.activeSlot, 10u);
        EXPECT_FALSE(status.handoverPending);
    }
}

TEST(SourceHistory, PrepareRefusesBadRatesChannelsAndLengths)
{
    struct Case
    {
        double rate;
        int channels;
        double seconds;
    };
    const Case refused[] = {
        { 7999.0, 2, 1.0 },  { 384001.0, 2, 1.0 }, { std::numeric_limits<double>::quiet_NaN(), 2, 1.0 },
        { 48000.0, 0, 1.0 }, { 48000.0, 3, 1.0 },  { 48000.0, 2, 8.06 },
        { 48000.0, 2, 0.0 }, { 48000.0, 2, -1.0 }, { 48000.0, 2, std::numeric_limits<double>::infinity() },
    };
    for (const auto& c : refused)
    {
        SourceHistory history;
        try
        {
            history.prepare(c.rate, c.channels, c.seconds);
            ADD_FAILURE() << c.rate << " Hz, " << c.channels << " channels, " << c.seconds << " s was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid source history preparation");
        }
    }

    // The engine prepares its history first, so a bad rate or layout reaches the caller with its message.
    for (const auto& format : { Format { 7999.0, 2 }, Format { 48000.0, 3 } })
    {
        Engine engine;
        try
        {
            engine.prepare({ .sampleRate = format.rate, .channels = format.channels });
            ADD_FAILURE() << format.rate << " Hz, " << format.channels << " channels was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ(e.what(), "Invalid source history preparation");
        }
        EXPECT_FALSE(engine.isPrepared());
    }

    SourceHistory history;
    history.prepare(48000.0, 2, 8.05);
    EXPECT_EQ(history.getCapacity(), 386404u);
    history.prepare(8000.0, 1, Engine::historySeconds);
    EXPECT_EQ(history.getCapacity(), 64404u);
}

TEST(SourceHistory, ReadsOnlyFramesItStillHolds)
{
    SourceHistory history;
    history.prepare(8000.0, 1, 0.001); // 8 + 4 frames
    const auto capacity = history.getCapacity();
    ASSERT_EQ(capacity, 12u);
    for (std::uint64_t i = 0; i < 20; ++i)
        history.write(static_cast<float>(i), -1.0f);

    const auto view = history.view();
    EXPECT_FALSE(SourceHistory::frameAt(view, 20).found) << "not written yet";
    EXPECT_FALSE(SourceHistory::frameAt(view, 7).found) << "overwritten";
    const auto oldest = SourceHistory::frameAt(view, 8);
    ASSERT_TRUE(oldest.found);
    EXPECT_EQ(oldest.sample.left, 8.0f);
    EXPECT_EQ(oldest.sample.right, 8.0f) << "mono stores the left input in both channels";

    history.reset();
    EXPECT_FALSE(SourceHistory::frameAt(history.view(), 0).found);
}

// The meter pass of a block with the idle motion filter's coefficients changing at control ticks: one pass over parts
// gives, lane by lane, what one pass per part gives, wherever the parts end and wherever the pass starts among them.
TEST(Engine, OneMeterPassOverFilterPartsGivesThePassesOfEachPart)
{
    using vorlen::v5::Double2;
    using vorlen::v5::MeterFilterPart;
    using vorlen::v5::MeterPass;
    using vorlen::v5::MotionFilter;
    constexpr std::uint32_t frames = 45;
    const auto input = noiseFrames(frames, 2, 0x5EED);
    const auto output = noiseFrames(frames, 2, 0xF00D);

    struct Layout
    {
        std::uint32_t from; // the part frame that is the pass's first
        std::vector<std::uint32_t> ends;
        const char* what;
    };
    const Layout layouts[] = {
        { 0, { frames }, "one part" },
        { 0, { 1, frames }, "a single frame, then the rest" },
        { 0, { 3, 16, 17, 40, frames + 9 }, "ends at odd frames, the last past the pass" },
        { 20, { 16, 32, 48, 20 + frames }, "a pass that starts inside the second part" },
    };
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.what);
        std::vector<MeterFilterPart> parts;
        for (std::size_t k = 0; k < layout.ends.size(); ++k)
            parts.push_back({ layout.ends[k], Double2::filled(0.01 * static_cast<double>(k + 1)),
                              Double2::filled(0.003 * static_cast<double>(k + 2)) });
        const std::size_t first = static_cast<std::size_t>(
            std::find_if(layout.ends.begin(), layout.ends.end(), [&](std::uint32_t end) { return end > layout.from; })
            - layout.ends.begin());

        struct Lanes
        {
            float peaks[4] {};
            double squares[4] { 1.0, 2.0, 3.0, 4.0 };
            vorlen::v5::LevelRun levels { { 0.5, 0.25, 0.125, 1.0 }, { 0.0f, 0.1f, 0.0f, 0.2f } };
            MotionFilter::IdleStates filter { {}, {}, Double2::of(0.1, -0.2), Double2::of(0.3, 0.05) };
            vorlen::v5::EnvelopeFollower::Run envelope { Double2::of(0.2, 0.01), Double2::of(0.0, 0.4) };

            MeterPass pass()
            {
                MeterPass p;
                p.peaks = peaks;
                p.squares = squares;
                p.levels = &levels;
                p.filter = &filter;
                p.envelope = &envelope;
                return p;
            }
        };
        Lanes whole;
        MeterPass pass = whole.pass();
        pass.filterParts = parts.data() + first;
        pass.filterPartsFrom = layout.from;
        vorlen::v5::passMeters(input.data(), output.data(), frames, pass);

        Lanes byPart;
        MeterPass partPass = byPart.pass();
        for (std::uint32_t done = 0, k = static_cast<std::uint32_t>(first); done < frames; ++k)
        {
            const std::uint32_t end = std::min(layout.ends[k] - layout.from, frames);
            byPart.filter.coefficient1 = parts[k].coefficient1;
            byPart.filter.coefficient2 = parts[k].coefficient2;
            vorlen::v5::passMeters(input.data() + done, output.data() + done, end - done, partPass);
            done = end;
        }

        for (int lane = 0; lane < 4; ++lane)
        {
            EXPECT_TRUE(sameBits(whole.peaks[lane], byPart.peaks[lane])) << "peak, lane " << lane;
            EXPECT_TRUE(sameBits(whole.squares[lane], byPart.squares[lane])) << "squares, lane " << lane;
            EXPECT_TRUE(sameBits(whole.levels.sums[lane], byPart.levels.sums[lane])) << "level sums, lane " << lane;
            EXPECT_TRUE(sameBits(whole.levels.peaks[lane], byPart.levels.peaks[lane])) << "level peak, lane " << lane;
        }
        const auto states = [](const Lanes& l)
        {
            return std::array { l.filter.lowpass1.left(),  l.filter.lowpass1.right(), l.filter.lowpass2.left(),
                                l.filter.lowpass2.right(), l.envelope.levels.left(),  l.envelope.levels.right() };
        };
        const auto a = states(whole);
        const auto b = states(byPart);
        for (std::size_t k = 0; k < a.size(); ++k)
            EXPECT_TRUE(sameBits(a[k], b[k])) << "filter and envelope state " << k;
    }
}
