// The audio side of the session: scene recall at its boundary, axis and evolve holds, snapshots and host writes
// meeting in the parameter words, and the meter and trace steps of the block body.
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Plugin/Processor.h"

#include <gtest/gtest.h>

#include "FakePlayHead.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using vorlen::test::FakePlayHead;
using vorlen::v5::EngineSettings;
using vorlen::v5::ParameterWord;
using vorlen::v5::Processor;
namespace parameterIndex = vorlen::v5::parameterIndex;

namespace
{
constexpr double rate = 48000.0;

// A prepared processor with a play head the test moves; blocks of silence unless told otherwise.
struct Rig
{
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
    FakePlayHead playHead;

    Rig()
    {
        processor->prepareToPlay(rate, 512);
        processor->setPlayHead(&playHead);
        host(120.0, false, 0.0);
    }

    ~Rig() { processor->setPlayHead(nullptr); }

    void host(double bpm, bool playing, double position)
    {
        playHead.info = {};
        playHead.info.setBpm(bpm);
        playHead.info.setIsPlaying(playing);
        playHead.info.setPpqPosition(position);
    }

    void hostWrite(std::size_t index, float value)
    {
        auto& parameter = processor->getHostParameter(index);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost(value);
        parameter.endChangeGesture();
    }

    void block(int samples)
    {
        juce::AudioBuffer<float> buffer(2, samples);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    vorlen::v5::PerformanceStatus status() { return processor->session().readPerformanceStatus(); }

    // Stores the current sound, with VAR A at the given value, as a scene; the current sound then moves on.
    void storeScene(float varA)
    {
        hostWrite(parameterIndex::varA, varA);
        block(16);
        ASSERT_TRUE(processor->session().captureScene());
        hostWrite(parameterIndex::varA, 0.9f);
        block(16);
    }
};
} // namespace

TEST(SceneRecallThreads, FallsDueAtItsBoundary)
{
    struct Case
    {
        const char* name;
        float boundary; // SCENE BOUNDARY: 0 Immediate, 0.5 Next Beat, 1 Next Bar
        bool playing;
        double position;
        double due; // beats; the recall happens in the block that reaches it
    };
    const Case cases[] = {
        { "next bar from 5.0", 1.0f, true, 5.0, 8.0 },       { "next bar from exactly 8.0", 1.0f, true, 8.0, 12.0 },
        { "next beat from 5.25", 0.5f, true, 5.25, 6.0 },    { "immediate while playing", 0.0f, true, 5.0, 5.0 },
        { "next bar while stopped", 1.0f, false, 5.0, 5.0 },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.storeScene(0.2f);
        rig.hostWrite(parameterIndex::sceneBoundary, c.boundary);
        rig.host(120.0, c.playing, c.position);
        rig.block(64);
        // Start the transport first, so that a start's resync does not fall into the measured blocks.
        rig.hostWrite(parameterIndex::scene, 1.0f / 8.0f);

        constexpr int blockSize = 480; // 0.02 beats at 120 BPM
        const double beatsPerBlock = blockSize * 120.0 / (60.0 * rate);
        double position = c.position;
        int recallBlock = -1;
        for (int b = 0; b < 1000 && recallBlock < 0; ++b)
        {
            rig.host(120.0, c.playing, position);
            rig.block(blockSize);
            if (rig.status().settings.varA == static_cast<double>(0.2f))
                recallBlock = b;
            if (c.playing)
                position += beatsPerBlock;
        }
        const double reached = c.position + (recallBlock + 1) * beatsPerBlock;
        EXPECT_GE(recallBlock, 0) << c.name;
        EXPECT_LE(c.position + recallBlock * beatsPerBlock, c.due + 1e-9) << c.name;
        EXPECT_GT(reached, c.due - 1e-9) << c.name;
        vorlen::v5::SessionStatus session;
        EXPECT_EQ(rig.processor->session().getSessionStatus(session).recalledScene, 1u) << c.name;
    }
}

TEST(SceneRecallThreads, EmptySceneDoesNothingAndARewriteRecallsAgain)
{
    Rig rig;
    rig.storeScene(0.2f);

    // Scene B is empty.
    rig.hostWrite(parameterIndex::scene, 2.0f / 8.0f);
    rig.block(64);
    EXPECT_EQ(rig.status().settings.varA, static_cast<double>(0.9f));

    rig.hostWrite(parameterIndex::scene, 1.0f / 8.0f);
    rig.block(64);
    EXPECT_EQ(rig.status().settings.varA, static_cast<double>(0.2f));

    // The same code written again by the host is a new recall (a VST3 host cannot send it: the wrapper drops a
    // write of the current value, so this holds at the processor only).
    rig.hostWrite(parameterIndex::varA, 0.7f);
    rig.block(64);
    rig.processor->getHostParameter(parameterIndex::scene).setValue(1.0f / 8.0f);
    rig.block(64);
    EXPECT_EQ(rig.status().settings.varA, static_cast<double>(0.2f));
}

TEST(AxisHoldThreads, HostAutomationOfDivideKeepsTheSceneAwayForAQuarterSecond)
{
    Rig rig;
    rig.hostWrite(parameterIndex::divide, 0.3f);
    rig.storeScene(0.2f);
    rig.hostWrite(parameterIndex::divide, 0.6f); // automation: X is held from the next block

    rig.block(64);
    rig.hostWrite(parameterIndex::scene, 1.0f / 8.0f);
    rig.block(64);
    EXPECT_EQ(rig.status().settings.varA, static_cast<double>(0.2f));
    EXPECT_EQ(rig.processor->readBufferEngineStatus().axisHoldActive, true);
    // DIVIDE kept the automation's value; the rest came from the scene.
    EXPECT_EQ(ParameterWord::valueOf(rig.processor->getHostParameter(parameterIndex::divide).word().load()), 0.6f);

    // After the hold the same recall takes DIVIDE too.
    for (int i = 0; i < static_cast<int>(0.25 * rate) / 64 + 1; ++i)
        rig.block(64);
    EXPECT_FALSE(rig.processor->readBufferEngineStatus().axisHoldActive);
    rig.hostWrite(parameterIndex::varA, 0.7f);
    rig.block(64);
    rig.processor->getHostParameter(parameterIndex::scene).setValue(1.0f / 8.0f);
    rig.block(64);
    EXPECT_EQ(ParameterWord::valueOf(rig.processor->getHostParameter(parameterIndex::divide).word().load()), 0.3f);
}

TEST(AxisLock, TracePlaybackLeavesOnlyTheLockedAxisOfTheDraggedParameterAlone)
{
    // A trace recorded at DIVIDE 0.2 plays in a loop while the pad drags X to 0.9.
    Rig rig;
    rig.hostWrite(parameterIndex::traceLength, 0.0f); // 1 bar
    rig.hostWrite(parameterIndex::divide, 0.2f);
    constexpr int blockSize = 480;
    const double beatsPerBlock = blockSize * 120.0 / (60.0 * rate);
    double position = 2.3;
    const auto run = [&](double seconds)
    {
        for (int b = 0; b < static_cast<int>(seconds * rate) / blockSize; ++b)
        {
            rig.host(120.0, true, position);
            rig.block(blockSize);
            position += beatsPerBlock;
        }
    };
    ASSERT_TRUE(rig.processor->session().armTraceRecording(false));
    run(2.8);
    vorlen::v5::SessionStatus session;
    ASSERT_EQ(rig.processor->session().getSessionStatus(session).traceState, 0u);
    ASSERT_GT(session.tracePoints, 2u);
    rig.hostWrite(parameterIndex::traceMode, 0.0f); // loop
    rig.hostWrite(parameterIndex::tracePlay, 1.0f);
    run(0.6);
    const auto divideShown = [&] { return rig.processor->readBufferEngineStatus().divideDisplay; };
    ASSERT_NEAR(divideShown(), 0.2, 0.01);

    // The lock holds X only while the mask has its bit and the word names the parameter X drives now.
    struct Case
    {
        const char* name;
        std::uint32_t mask;
        std::uint64_t xAxis;
        bool holds;
    };
    for (const auto& c : { Case { "X locked", 1u, parameterIndex::divide, true },
                           Case { "both locked", 3u, parameterIndex::divide, true },
                           Case { "only Y locked", 2u, parameterIndex::divide, false },
                           Case { "X locked for the field's ORDER", 1u, parameterIndex::fieldOrder, false },
                           Case { "nothing locked", 0u, parameterIndex::divide, false } })
    {
        SCOPED_TRACE(c.name);
        rig.processor->setAxisLocks(c.mask, c.xAxis, parameterIndex::buffer);
        auto& divide = rig.processor->getHostParameter(parameterIndex::divide);
        divide.beginChangeGesture();
        divide.setValueNotifyingHost(0.9f);
        run(0.6); // past the quarter-second hold that any host write gets
        EXPECT_NEAR(divideShown(), c.holds ? 0.9 : 0.2, 0.01);
        divide.endChangeGesture();

        // Released, the axis follows the trace again.
        rig.processor->setAxisLocks(0u, c.xAxis, parameterIndex::buffer);
        run(0.6);
        EXPECT_NEAR(divideShown(), 0.2, 0.01);
    }
}

TEST(EvolveWriteBackThreads, HostWriteDuringAChangeWinsAndHoldsThatParameter)
{
    Rig rig;
    rig.block(64);

    auto evolved = rig.status().settings;
    evolved.varB = 0.25;
    evolved.varC = 0.75;
    // The host writes VAR B after the block recorded its words, before EVOLVE writes back.
    rig.processor->getHostParameter(parameterIndex::varB).setValue(0.6f);
    rig.processor->applyEvolveChange(evolved);

    const auto value = [&](std::size_t i)
    { return ParameterWord::valueOf(rig.processor->getHostParameter(i).word().load()); };
    EXPECT_EQ(value(parameterIndex::varB), 0.6f);
    EXPECT_EQ(value(parameterIndex::varC), 0.75f);

    // VAR B stays with the host for a quarter second: a second change leaves it alone, VAR C follows.
    evolved.varB = 0.1;
    evolved.varC = 0.5;
    rig.block(64);
    rig.processor->applyEvolveChange(evolved);
    EXPECT_EQ(value(parameterIndex::varB), 0.6f);
    EXPECT_EQ(value(parameterIndex::varC), 0.5f);
}

TEST(EvolveWriteBackThreads, NeverWritesASupersededAlgorithm)
{
    for (const auto& [code, expected] : { std::pair { 2u, 10u }, { 3u, 6u }, { 4u, 5u }, { 7u, 11u }, { 9u, 9u } })
    {
        Rig rig;
        rig.block(64);
        auto evolved = rig.status().settings;
        evolved.algorithm = code;
        rig.processor->applyEvolveChange(evolved);
        EXPECT_EQ(vorlen::v5::choiceCode(
                      ParameterWord::valueOf(rig.processor->getHostParameter(parameterIndex::algorithm).word().load())),
                  static_cast<int>(expected));
    }
}

// One thread runs session operations and host writes while the audio thread runs blocks: a block takes an edit's
// words all together from its snapshot, never some of them before the rest.
TEST(SessionStressThreads, BlocksNeverMixTheWordsOfTwoEdits)
{
    Rig rig;
    std::atomic<bool> stop { false };
    std::atomic<int> mixed { 0 };
    std::atomic<int> blocks { 0 };
    std::thread audio(
        [&]
        {
            while (! stop.load())
            {
                rig.block(32);
                ++blocks;
                const auto& values = rig.processor->getAudioValues();
                const auto code = vorlen::v5::choiceCode(values[parameterIndex::algorithm]);
                if (code == 0)
                    continue;
                const auto& start = vorlen::v5::algorithmGuide[static_cast<std::size_t>(code)].startVar;
                for (std::size_t k = 0; k < 4; ++k)
                    if (values[parameterIndex::varA + k] != start[k])
                        ++mixed;
            }
        });
    for (int i = 0; i < 3000; ++i)
    {
        rig.processor->session().selectAlgorithm(i % 2 == 0 ? 1u : 8u);
        rig.hostWrite(parameterIndex::mix, static_cast<float>(i % 100) / 100.0f);
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST(TraceThroughBlocks, RecordsFromTheNextBeatAndPlaysOnceThenSwitchesItselfOff)
{
    Rig rig;
    rig.hostWrite(parameterIndex::traceLength, 0.0f); // 1 bar: 4 beats at 4/4
    rig.hostWrite(parameterIndex::divide, 0.2f);
    constexpr int blockSize = 480;
    const double beatsPerBlock = blockSize * 120.0 / (60.0 * rate);
    double position = 2.3;
    bool playing = false;
    const auto run = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            rig.host(120.0, playing, position);
            rig.block(blockSize);
            position += playing ? beatsPerBlock : 0.0;
        }
    };
    run(2);

    // Armed while the host is stopped, the recording waits for the start and then for the next whole beat.
    vorlen::v5::SessionStatus session;
    ASSERT_TRUE(rig.processor->session().armTraceRecording(false));
    run(3);
    EXPECT_EQ(rig.processor->session().getSessionStatus(session).traceState, 1u);
    playing = true;
    run(1);
    EXPECT_EQ(rig.processor->session().getSessionStatus(session).traceState, 2u);
    run(40);
    EXPECT_EQ(rig.processor->session().getSessionStatus(session).traceState, 2u);

    // DIVIDE moves while the trace records it.
    rig.hostWrite(parameterIndex::divide, 0.8f);
    run(250);
    rig.processor->session().getSessionStatus(session);
    EXPECT_EQ(session.traceState, 0u);
    EXPECT_GT(session.tracePoints, 400u) << "a point every 1/128 beat over 4 beats";
    EXPECT_FALSE(rig.processor->session().armTraceRecording(false)) << "a trace exists: replacing it must be asked for";

    const auto sound = rig.processor->session().copySessionModel()->sounds[0];
    EXPECT_NEAR(sound.trace.points[0].time, 0.0, 1e-9) << "the first point falls on beat 3";
    EXPECT_EQ(sound.trace.points[0].x, 0.2f);
    EXPECT_EQ(sound.trace.points[sound.trace.count - 1].x, 0.8f);
    EXPECT_LE(sound.trace.points[sound.trace.count - 1].time, 4.0);

    // One Shot: TRACE PLAY switches itself off once the trace has played its length.
    rig.hostWrite(parameterIndex::traceMode, 1.0f);
    rig.hostWrite(parameterIndex::tracePlay, 1.0f);
    const auto tracePlay = [&]
    { return ParameterWord::valueOf(rig.processor->getHostParameter(parameterIndex::tracePlay).word().load()); };
    run(150);
    EXPECT_EQ(tracePlay(), 1.0f) << "still playing after 3 beats";
    run(60);
    EXPECT_EQ(tracePlay(), 0.0f);
}

TEST(MeterThroughBlocks, MeasuresInputAndOutputPerChannel)
{
    for (const int channels : { 1, 2 })
    {
        auto processor = std::make_unique<Processor>();
        if (channels == 1)
        {
            Processor::BusesLayout layout;
            layout.inputBuses.add(juce::AudioChannelSet::mono());
            layout.outputBuses.add(juce::AudioChannelSet::mono());
            ASSERT_TRUE(processor->setBusesLayout(layout));
        }
        processor->prepareToPlay(rate, 512);
        juce::AudioBuffer<float> buffer(channels, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 4; ++block)
        {
            buffer.clear();
            buffer.setSample(0, 10, block == 0 ? -1.0f : 0.5f);
            if (channels == 2)
                buffer.setSample(1, 20, 0.25f);
            processor->processBlock(buffer, midi);
        }
        const auto& reading = processor->getLevelMeter().readLatest();
        EXPECT_EQ(reading.channels, channels);
        EXPECT_EQ(reading.publishCount, 5u) << "one at prepare and one per block";
        EXPECT_EQ(reading.sampleCount, 1024u);
        EXPECT_EQ(reading.blockPeak[0], 0.5f);
        EXPECT_EQ(reading.heldPeak[0], 1.0f);
        EXPECT_EQ(reading.blockPeak[1], channels == 2 ? 0.25f : 0.5f);
        EXPECT_EQ(reading.clipFlags & 0x3u, channels == 2 ? 0x1u : 0x3u);
        // The output is the input 512 samples later: the first block's impulse has come out by now.
        EXPECT_EQ(reading.heldPeak[2], 1.0f);
        EXPECT_EQ(reading.clipFlags & 0x4u, 0x4u);

        processor->getLevelMeter().requestClipReset(0x3);
        processor->processBlock(buffer, midi);
        EXPECT_EQ(processor->getLevelMeter().readLatest().clipFlags & 0x3u, 0u);
        EXPECT_NE(processor->getLevelMeter().readLatest().clipFlags & 0x4u, 0u);
    }
}

TEST(EnvelopeThroughBlocks, FollowsEveryInputSampleInOrder)
{
    // The engine steps the envelope inside its own passes: steady runs, runs cut by MIDI events, runs on the
    // per-sample path (a switch primes and crossfades), non-finite input and mono.
    struct Case
    {
        const char* name;
        int channels;
        int blockSize;
        bool switches;
    };
    for (const auto& c : { Case { "stereo, 128", 2, 128, false }, Case { "stereo, 17, switching", 2, 17, true },
                           Case { "mono, 1", 1, 1, false }, Case { "mono, 1024, switching", 1, 1024, true } })
    {
        auto processor = std::make_unique<Processor>();
        if (c.channels == 1)
        {
            Processor::BusesLayout layout;
            layout.inputBuses.add(juce::AudioChannelSet::mono());
            layout.outputBuses.add(juce::AudioChannelSet::mono());
            ASSERT_TRUE(processor->setBusesLayout(layout));
        }
        processor->prepareToPlay(rate, c.blockSize);
        vorlen::v5::EnvelopeFollower expected;
        expected.prepare(rate);

        juce::Random random(5);
        juce::AudioBuffer<float> buffer(c.channels, c.blockSize);
        juce::MidiBuffer midi;
        for (int done = 0, block = 0; done < 24000; done += c.blockSize, ++block)
        {
            for (int s = 0; s < c.blockSize; ++s)
                for (int channel = 0; channel < c.channels; ++channel)
                    buffer.setSample(channel, s,
                                     (done + s) % 997 == 3 ? std::numeric_limits<float>::quiet_NaN()
                                                           : random.nextFloat() - 0.5f);
            for (int s = 0; s < c.blockSize; ++s)
                expected.update(buffer.getSample(0, s), buffer.getSample(c.channels - 1, s));
            midi.clear();
            if (c.blockSize > 8)
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), c.blockSize / 3);
            if (c.switches && block % 40 == 5)
                processor->getHostParameter(parameterIndex::algorithm)
                    .setValueNotifyingHost((block % 80 == 5 ? 8 : 1) / 255.0f);
            processor->processBlock(buffer, midi);
        }

        const auto got = processor->session().readPerformanceStatus().envelope;
        const auto want = expected.summary();
        EXPECT_EQ(got.level, want.level) << c.name;
        EXPECT_EQ(got.transient, want.transient) << c.name;
        EXPECT_EQ(got.ready, want.ready) << c.name;
    }
}

TEST(ZeroLengthBlock, AppliesADueSceneRecall)
{
    Rig rig;
    rig.storeScene(0.2f);
    rig.hostWrite(parameterIndex::scene, 1.0f / 8.0f);
    rig.block(0);
    EXPECT_EQ(rig.status().settings.varA, static_cast<double>(0.2f));
}

TEST(TraceThroughBlocks, ATraceFinishedBeforeARestoreIsDropped)
{
    for (const bool restore : { false, true })
    {
        Rig rig;
        rig.hostWrite(parameterIndex::traceLength, 0.0f); // 4 beats
        double position = 1.0;
        const auto run = [&](int blocks)
        {
            for (int b = 0; b < blocks; ++b)
            {
                rig.host(120.0, true, position);
                rig.block(480);
                position += 0.02;
            }
        };
        run(2);
        ASSERT_TRUE(rig.processor->session().armTraceRecording(false));
        run(260); // past the recording's end; no operation has taken the trace yet

        if (restore)
        {
            juce::MemoryBlock chunk;
            Processor other;
            other.getStateInformation(chunk);
            rig.processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            ASSERT_TRUE(rig.processor->isStateAccepted());
        }
        vorlen::v5::SessionStatus session;
        EXPECT_EQ(rig.processor->session().getSessionStatus(session).tracePoints > 1, ! restore)
            << (restore ? "recorded under the session before the restore" : "recorded under this session");
    }
}
