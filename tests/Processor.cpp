/*
 * Drives the plugin processor as a host would, with no real host or audio device: choose a bus
 * layout, prepare, write parameters, pass blocks of audio and MIDI, then check the output or the
 * published status. Helpers build a prepared processor and push whole signals through it in
 * blocks. Tempo and transport come from a fake play head, or from hand-built transport values fed
 * straight to the resync logic. Many expectations compare floating-point values exactly, so a
 * change in rounding or in the order of arithmetic can fail them. Tests share no state, because
 * each builds its own objects.
 */
#include "V5/Plugin/Processor.h"

#include <gtest/gtest.h>

#include "FakePlayHead.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using vorlen::test::FakePlayHead;
using vorlen::v5::BlockTransport;
using vorlen::v5::fixedLatencySamples;
using vorlen::v5::Processor;
using vorlen::v5::TransportMemory;
namespace parameterIndex = vorlen::v5::parameterIndex;

namespace
{
// The host is told the engine's fixed latency.
constexpr int latency = static_cast<int>(fixedLatencySamples);

// Sets tempo and play state only. The other fields of PositionInfo are optional and stay empty, so
// a caller gets no time signature, beat position or sample time unless it adds them.
juce::AudioPlayHead::PositionInfo hostAt(double bpm, bool playing)
{
    juce::AudioPlayHead::PositionInfo info;
    info.setBpm(bpm);
    info.setIsPlaying(playing);
    return info;
}

// Returns a processor ready for processBlock, prepared for blocks of 512 samples. Stereo is the
// layout a new processor starts with, so only mono needs a layout change, and that comes before
// prepareToPlay so that preparation sees the final channel count.
std::unique_ptr<Processor> preparedProcessor(int channels = 2, double rate = 48000.0)
{
    auto processor = std::make_unique<Processor>();
    if (channels == 1)
    {
        Processor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::mono());
        layout.outputBuses.add(juce::AudioChannelSet::mono());
        EXPECT_TRUE(processor->setBusesLayout(layout));
    }
    processor->prepareToPlay(rate, 512);
    return processor;
}

// Runs a signal through the processor in blocks of the given size and returns every channel's output.
std::vector<std::vector<float>> render(Processor& processor, const std::vector<std::vector<float>>& input,
                                       int blockSize)
{
    // Needs at least one channel, channels of equal length and a block size above zero: the length
    // is read from the first channel, and a step of zero would never end the loop.
    const int channels = static_cast<int>(input.size());
    const int length = static_cast<int>(input[0].size());
    std::vector<std::vector<float>> output(input.size(), std::vector<float>(input[0].size()));
    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        // The last block may be shorter: 2048 samples in blocks of 1000 run as 1000, 1000 and 48.
        // The final argument reuses the memory already allocated. Old samples need no clearing,
        // since the copy below overwrites all n of them.
        buffer.setSize(channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, input[static_cast<std::size_t>(c)].data() + start, n);
        processor.processBlock(buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy_n(buffer.getReadPointer(c), n, output[static_cast<std::size_t>(c)].data() + start);
    }
    return output;
}

// Puts one impulse at sample 0 of each channel, 0.5 on the first and 0.75 on the second. The
// different heights let a test notice swapped or mixed channels. The length must be at least 1.
std::vector<std::vector<float>> impulses(int channels, int length)
{
    std::vector<std::vector<float>> input(static_cast<std::size_t>(channels),
                                          std::vector<float>(static_cast<std::size_t>(length)));
    for (int c = 0; c < channels; ++c)
        input[static_cast<std::size_t>(c)][0] = 0.5f + 0.25f * static_cast<float>(c);
    return input;
}
} // namespace

// Input and output must match and be mono or stereo. Matching alone is not enough, as the 5.1 pair
// shows.
TEST(Processor, AcceptsOnlyEqualMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::disabled(), Set::stereo(), false },
    };
    Processor processor;
    for (const auto& c : cases)
    {
        Processor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    // A layout with no input bus at all differs from one whose input bus is disabled, so it is
    // checked apart from the table.
    Processor::BusesLayout noInput;
    noInput.outputBuses.add(Set::stereo());
    EXPECT_FALSE(processor.checkBusesLayoutSupported(noInput));
}

// Checks what a host can read before it prepares anything. Program index 5 is outside the single
// program, yet still gives that program's name.
TEST(Processor, HostFacingProperties)
{
    Processor processor;
    EXPECT_EQ(processor.getName(), "Vorlen");
    EXPECT_EQ(processor.getLatencySamples(), latency);
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 8.164);
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getProgramName(0), "Buffer Resonance");
    EXPECT_EQ(processor.getProgramName(5), "Buffer Resonance");
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_FALSE(processor.producesMidi());
    EXPECT_EQ(processor.getBypassParameter(), &processor.getHostParameter(parameterIndex::bypass));
    EXPECT_EQ(processor.getParameters().size(), 68);
    EXPECT_EQ(processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ(processor.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");

    // Latency is read again after preparing at another rate and block size, since it is a fixed
    // number of samples and must depend on neither.
    processor.prepareToPlay(44100.0, 256);
    EXPECT_EQ(processor.getLatencySamples(), latency);
    EXPECT_TRUE(processor.hasFixedLatency());
}

// Rates that are not finite fall back to 48000, while finite ones are limited to 8000 through
// 384000: 4000 becomes 8000, 768000 becomes 384000, and 44100 passes unchanged.
TEST(Processor, PrepareClampsRateAndChannels)
{
    const std::pair<double, double> rates[] = {
        { std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { std::numeric_limits<double>::infinity(), 48000.0 },
        { 4000.0, 8000.0 },
        { 768000.0, 384000.0 },
        { 44100.0, 44100.0 },
    };
    for (const auto& [given, expected] : rates)
    {
        Processor processor;
        processor.prepareToPlay(given, 512);
        EXPECT_EQ(processor.getPublishedSampleRate(), expected) << given;
    }

    // Asking for three channels each way still leaves two prepared channels.
    Processor wide;
    wide.setPlayConfigDetails(3, 3, 48000.0, 512);
    wide.prepareToPlay(48000.0, 512);
    EXPECT_EQ(wide.getPreparedChannelCount(), 2);
}

// The sample of 1.0 at index 3 makes the check meaningful: a processor that merely passed its
// input through would leave a magnitude of 1. The note must go too, or it would stay in the host's
// buffer.
TEST(Processor, UnpreparedProcessorOutputsSilenceAndClearsMidi)
{
    Processor processor;
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    buffer.setSample(0, 3, 1.0f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
}

// Compares every output sample exactly, so the dry path must be a pure delay that adds no gain,
// filtering or noise. The block sizes include 1, one just below the prepared 512, and 1000, which
// is larger than the prepared size.
TEST(Processor, InputArrivesExactly512SamplesLaterWhateverTheBlockSize)
{
    // The missing algorithm plays the aligned dry signal; the impulse comes after the switch to it
    // (512 samples of priming and a 480-sample crossfade) has ended.
    constexpr int impulseAt = 1024;
    for (const int channels : { 1, 2 })
        for (const int blockSize : { 1, 64, 511, 512, 1000 })
        {
            auto processor = preparedProcessor(channels);
            processor->getHostParameter(parameterIndex::algorithm).setValue(1.0f);
            auto input = impulses(channels, 1024);
            // Shifts the impulse from sample 0 to 1024 and makes each channel 2048 samples long.
            // The switch is over by 512 + 480 = 992, so the impulse enters after it and should
            // leave at 1024 + 512 = 1536.
            for (auto& channel : input)
                channel.insert(channel.begin(), impulseAt, 0.0f);
            const auto output = render(*processor, input, blockSize);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 2048; ++i)
                {
                    const float expected = i == impulseAt + latency ? 0.5f + 0.25f * static_cast<float>(c) : 0.0f;
                    ASSERT_EQ(output[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], expected)
                        << "channels " << channels << " block " << blockSize << " channel " << c << " sample " << i;
                }
        }
}

// A host may hand over a buffer with more channels than were prepared. All four start at 1.0, so
// zeros in the third and fourth show that they were actively cleared and not left untouched.
TEST(Processor, ChannelsAboveTwoAreZeroed)
{
    auto processor = preparedProcessor();
    juce::AudioBuffer<float> buffer(4, 128);
    for (int c = 0; c < 4; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 1.0f, 128);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(2, 0, 128), 0.0f);
    EXPECT_EQ(buffer.getMagnitude(3, 0, 128), 0.0f);
}

// Mixes NaN, both infinities, huge values and a denormal. With a delay of 512 samples, a
// 1536-sample signal leaves 1024 output samples in which the bad input could show up.
TEST(Processor, HostileInputGivesFiniteOutput)
{
    auto processor = preparedProcessor();
    const float hostile[] = { std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              1e-42f };
    std::vector<std::vector<float>> input(2, std::vector<float>(1536));
    // The six values repeat, and 256 is not a multiple of six, so neighbouring blocks start at
    // different points of the cycle.
    for (std::size_t i = 0; i < 1536; ++i)
        input[0][i] = input[1][i] = hostile[i % std::size(hostile)];
    const auto output = render(*processor, input, 256);
    for (const auto& channel : output)
        for (const float x : channel)
            ASSERT_TRUE(std::isfinite(x));
}

// An empty block still has to consume its MIDI, including the note off stamped at sample 100,
// beyond the end of the block.
TEST(Processor, ZeroLengthBlockClearsMidi)
{
    auto processor = preparedProcessor();
    juce::AudioBuffer<float> buffer(2, 0);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 100);
    processor->processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
}

// Calls readPlayHead directly with a fallback tempo of 120 and a previous end position of 7.5.
// Beats per bar are numerator * 4 / denominator: 7/8 gives 3.5 and 1/16 gives 0.25. 99/1 would
// give 396 and is capped at 64, and a zero numerator falls back to 4.
TEST(Processor, PlayHeadTempoAndTimeSignature)
{
    struct Case
    {
        const char* what;
        double hostBpm;
        bool hostSync;
        int numerator, denominator;
        double expectedTempo;
        bool hostTempoUsed;
        double expectedBeatsPerBar;
    };
    // A tempo of 301 is replaced by the fallback, not clamped. Where host and fallback are both
    // 120, hostTempoUsed tells which one was taken. With HOST SYNC off the host's 7/8 is ignored
    // as well, hence 4 beats.
    const Case cases[] = {
        { "host tempo", 90.0, true, 4, 4, 90.0, true, 4.0 },
        { "HOST SYNC off", 90.0, false, 7, 8, 120.0, false, 4.0 },
        { "out of range", 301.0, true, 4, 4, 120.0, false, 4.0 },
        { "7/8", 120.0, true, 7, 8, 120.0, true, 3.5 },
        { "1/16", 120.0, true, 1, 16, 120.0, true, 0.25 },
        { "99/1", 120.0, true, 99, 1, 120.0, true, 64.0 },
        { "0/4", 120.0, true, 0, 4, 120.0, true, 4.0 },
    };
    for (const auto& c : cases)
    {
        FakePlayHead playHead;
        auto info = hostAt(c.hostBpm, true);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { c.numerator, c.denominator });
        playHead.info = info;
        const auto transport = Processor::readPlayHead(&playHead, c.hostSync, 120.0, 7.5);
        EXPECT_EQ(transport.tempo, c.expectedTempo) << c.what;
        EXPECT_EQ(transport.hostTempoUsed, c.hostTempoUsed) << c.what;
        EXPECT_EQ(transport.beatsPerBar, c.expectedBeatsPerBar) << c.what;
        // The fake host plays in every case, so the result should be playing exactly when HOST
        // SYNC is on.
        EXPECT_EQ(transport.playing, c.hostSync) << c.what;
        EXPECT_EQ(transport.position, 7.5) << c.what; // no host position: the previous end position
    }

    // With no play head the fallback tempo holds even though sync is on, and nothing is marked as
    // playing or valid.
    const auto none = Processor::readPlayHead(nullptr, true, 150.0, 2.0);
    EXPECT_EQ(none.tempo, 150.0);
    EXPECT_FALSE(none.playing || none.positionValid || none.sampleTimeValid);
}

TEST(Processor, BlockTempoFollowsHostOrFallbackIntoThePerformanceStatus)
{
    auto processor = preparedProcessor();
    FakePlayHead playHead;
    playHead.info = hostAt(90.0, true);
    processor->setPlayHead(&playHead);

    // Runs one silent block and returns the status by value, so a caller that binds the result to
    // a const reference keeps its own copy, which later blocks cannot change.
    const auto runBlock = [&]
    {
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        return processor->session().readPerformanceStatus();
    };

    EXPECT_EQ(runBlock().tempo, 90.0);

    // A host write of FALLBACK BPM and HOST SYNC reaches the audio side at the next block.
    processor->getHostParameter(parameterIndex::tempo).setValue(0.5f);
    // The fake host still reports 90, so reading 165, which is what 0.5 means for FALLBACK BPM,
    // shows that the fallback is now in use.
    processor->getHostParameter(parameterIndex::hostSync).setValue(0.0f);
    EXPECT_EQ(runBlock().tempo, 165.0);

    // The status also carries the base settings of the audio values.
    processor->getHostParameter(parameterIndex::algorithm).setValue(8.0f / 255.0f);
    processor->getHostParameter(parameterIndex::varB).setValue(0.125f);
    const auto& status = runBlock();
    EXPECT_EQ(status.settings.algorithm, 8u);
    EXPECT_EQ(status.settings.varB, 0.125);
    // The play head is declared after the processor and so is destroyed first. Detaching it keeps
    // the processor from holding a dangling pointer.
    processor->setPlayHead(nullptr);
}

// Rebuilds the expected position with both formulas and requires exact equality in every block. A
// tolerance would hide the tiny rounding difference and let either formula pass in both modes.
TEST(Processor, WithTheFieldOnThePositionIsTheHostClocks)
{
    // No play head: musical time runs on by itself. The host clock counts every sample from one anchor,
    // while without the field each block goes on from the previous block's end. The two round differently
    // in doubles, which tells them apart.
    constexpr int blockSize = 100;
    constexpr double rate = 44100.0;
    for (const bool field : { false, true })
    {
        auto processor = preparedProcessor(2, rate);
        processor->getHostParameter(parameterIndex::tempo).setValue(0.3f);
        processor->getHostParameter(parameterIndex::fieldEnabled).setValue(field ? 1.0f : 0.0f);

        // A reference clock run beside the processor, prepared at the same rate and ticked once
        // per sample.
        vorlen::v5::Clock clock;
        clock.prepare(rate);
        double blockStart = 0.0;
        bool advanced = false;
        int mismatches = 0;
        for (int block = 0; block < 50; ++block)
        {
            juce::AudioBuffer<float> buffer(2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            processor->processBlock(buffer, midi);
            const auto& status = processor->session().readPerformanceStatus();

            // The clock is advanced only once, so all later positions count from that single
            // anchor. It has to wait for the first block because the tempo is taken from the
            // status, which avoids repeating here how 0.3 maps to BPM.
            if (! advanced)
            {
                vorlen::v5::ClockInput input;
                input.tempo = status.tempo;
                input.tempoValid = true;
                input.running = true;
                clock.advance(input, status.tempo);
                advanced = true;
            }
            // The status holds the position of the block's last sample. From sample 0 that takes
            // 99 ticks for a block of 100. The hundredth tick comes after the comparison and moves
            // the clock to the next block's first sample.
            for (int s = 0; s < blockSize - 1; ++s)
                clock.tick();
            const double beatsPerSample = status.tempo / (60.0 * rate);
            const double expected = field ? clock.getPosition() : blockStart + (blockSize - 1) * beatsPerSample;
            clock.tick();
            // Adds a whole block's worth of beats at once, so rounding builds up per block here
            // and not as it does in the clock.
            blockStart += blockSize * beatsPerSample;
            // Counting mismatches gives one failure message per mode instead of up to 50.
            mismatches += status.position == expected ? 0 : 1;
        }
        EXPECT_EQ(mismatches, 0) << (field ? "field on" : "field off");
    }
}

// A resync is due when playback starts, when it stops, and when a playing block does not begin
// where the last one ended. After a block at 512 the next should begin at 1024, so 9000 is a jump.
// While stopped, any move is ignored.
TEST(TransportMemory, ResyncOnStartStopAndJumpsWhilePlaying)
{
    constexpr int block = 512;
    constexpr double rate = 48000.0;
    // Leaves positionValid unset, so these scenarios rest on sample times alone.
    const auto atSample = [](std::int64_t sample, bool playing)
    {
        BlockTransport t;
        t.sampleTime = sample;
        t.sampleTimeValid = true;
        t.playing = playing;
        return t;
    };

    struct Step
    {
        BlockTransport block;
        bool expectedResync;
    };
    const struct
    {
        const char* what;
        std::vector<Step> steps;
    } scenarios[] = {
        { "continuous playback",
          { { atSample(0, true), true }, { atSample(512, true), false }, { atSample(1024, true), false } } },
        { "jump while playing",
          { { atSample(0, true), true }, { atSample(512, true), false }, { atSample(9000, true), true } } },
        { "jump while stopped",
          { { atSample(0, false), false }, { atSample(9000, false), false }, { atSample(100, false), false } } },
        { "stop then start",
          { { atSample(0, true), true }, { atSample(512, false), true }, { atSample(512, true), true } } },
    };

    for (const auto& scenario : scenarios)
    {
        // Each scenario needs a fresh memory, because the result of update depends on the blocks
        // seen before it.
        TransportMemory memory;
        for (std::size_t i = 0; i < scenario.steps.size(); ++i)
            EXPECT_EQ(memory.update(scenario.steps[i].block, block, rate), scenario.steps[i].expectedResync)
                << scenario.what << " step " << i;
    }

    // Without sample times, positions are compared with the expected position.
    TransportMemory memory;
    BlockTransport t;
    t.playing = true;
    t.positionValid = true;
    t.position = 0.0;
    // The first playing block counts as a start, so it resyncs although there is no earlier
    // position to compare.
    EXPECT_TRUE(memory.update(t, block, rate));
    // The caller must supply the expected position after each block. One block lasts 512 * 120 /
    // (60 * 48000), about 0.0213 beats, so the second block matches and gives no resync, while the
    // later move to 16.0 does.
    memory.setExpectedPosition(t.position + block * 120.0 / (60.0 * rate));
    t.position = block * 120.0 / (60.0 * rate);
    EXPECT_FALSE(memory.update(t, block, rate));
    memory.setExpectedPosition(t.position + block * 120.0 / (60.0 * rate));
    t.position = 16.0;
    EXPECT_TRUE(memory.update(t, block, rate));
}

// The last argument of setHostParameter selects a raw write, which leaves out the mark. The mark
// and the value share one word, so valueOf must return the exact value whether or not the mark is
// set.
TEST(Processor, PluginWritesCarryTheMarkUnlessRaw)
{
    Processor processor;
    using vorlen::v5::ParameterWord;
    processor.setHostParameter(parameterIndex::mix, 0.25f, false);
    auto word = processor.getHostParameter(parameterIndex::mix).word().load();
    EXPECT_TRUE(ParameterWord::isPluginWrite(word));
    EXPECT_EQ(ParameterWord::valueOf(word), 0.25f);

    processor.setHostParameter(parameterIndex::mix, 0.75f, true);
    word = processor.getHostParameter(parameterIndex::mix).word().load();
    EXPECT_FALSE(ParameterWord::isPluginWrite(word));
    EXPECT_EQ(ParameterWord::valueOf(word), 0.75f);

    // Reading all parameters at once must give the plain value of the latest write.
    std::array<float, vorlen::v5::parameterCount> values {};
    processor.readParameterValues(values);
    EXPECT_EQ(values[parameterIndex::mix], 0.75f);
}

// Sends each event list through a single 64-sample block and reads the engine's note counts
// afterwards. A lastNote of -1 means no pitch is kept: an ordinary note off leaves the pitch in
// place, while all notes off clears it.
TEST(Processor, MidiEventsReachTheEngineNotesAtMost512PerBlock)
{
    using juce::MidiMessage;
    struct Case
    {
        const char* what;
        std::vector<std::pair<MidiMessage, int>> events;
        std::uint32_t held;
        std::int32_t lastNote;
        std::uint32_t dropped;
    };
    std::vector<std::pair<MidiMessage, int>> flood;
    // Note numbers run through 0 to 127 on channels 1 to 5, and sample positions from 0 to 59, all
    // inside the block. The first 512 events are therefore every note of channels 1 to 4.
    for (int i = 0; i < 600; ++i)
        flood.push_back({ MidiMessage::noteOn(1 + i / 128, i % 128, 0.5f), i / 10 }); // every note distinct
    // The cast on velocity 0 picks the byte overload of noteOn, as a plain 0 would be ambiguous
    // with the float one. In the malformed cases, masking to seven bits would give the wrong
    // result: 0x80 would become velocity 0, and 0xFB would become 123, all notes off.
    const Case cases[] = {
        { "note on", { { MidiMessage::noteOn(1, 60, 0.8f), 3 } }, 1, 60, 0 },
        { "velocity 0 is a note off; Pitch Follow keeps the pitch",
          { { MidiMessage::noteOn(1, 60, 0.8f), 0 }, { MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(0)), 10 } },
          0,
          60,
          0 },
        { "sustain and reset-all-controllers do nothing",
          { { MidiMessage::noteOn(2, 61, 0.8f), 0 },
            { MidiMessage::controllerEvent(2, 64, 127), 1 },
            { MidiMessage::controllerEvent(2, 121, 0), 2 } },
          1,
          61,
          0 },
        { "all notes off releases the pitch of its channel",
          { { MidiMessage::noteOn(2, 61, 0.8f), 0 }, { MidiMessage::allNotesOff(2), 5 } },
          0,
          -1,
          0 },
        // Malformed data bytes: a velocity byte of 0x80 is above 0, a controller byte of 0xfb is not 123.
        { "a velocity byte with its top bit set is still a note on", { { MidiMessage(0x90, 60, 0x80), 0 } }, 1, 60, 0 },
        { "a controller byte with its top bit set is no all-notes-off",
          { { MidiMessage::noteOn(2, 61, 0.8f), 0 }, { MidiMessage(0xB1, 0xFB, 0), 5 } },
          1,
          61,
          0 },
        { "an event stamped after the block's end still plays",
          { { MidiMessage::noteOn(1, 62, 0.8f), 100 } },
          1,
          62,
          0 },
        // Of 512 distinct notes the table keeps 128 and drops the rest; the 88 events beyond 512 never play.
        { "600 events: the first 512, then every note released", flood, 0, -1, 512 - 128 },
    };
    for (const auto& c : cases)
    {
        // A new processor per case starts with no held notes and a dropped count of zero, so the
        // numbers belong to that case alone.
        auto processor = preparedProcessor();
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        for (const auto& [message, position] : c.events)
            midi.addEvent(message, position);
        processor->processBlock(buffer, midi);
        // The buffer must be empty even after the flood, so events over the limit are discarded
        // and not left for a later block.
        EXPECT_TRUE(midi.isEmpty()) << c.what;

        const auto& status = processor->readEngineStatus();
        EXPECT_EQ(status.heldNotes, c.held) << c.what;
        EXPECT_EQ(status.lastNote, c.lastNote) << c.what;
        EXPECT_EQ(status.droppedNotes, c.dropped) << c.what;
    }
}
