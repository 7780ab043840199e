// The audio-block body through the built bundle, hosted in this process as vorlen-host hosts it: on the audio
// thread, a block (JUCE's hosting, the VST3 wrapper and the plug-in) allocates nothing beyond one copy JUCE's
// wrapper makes, with note-offs, all-notes-off, more than 512 events in a block, several sample rates and
// block sizes, and parameters written from another thread.

#include "AllocationCounter.h"
#include "FakePlayHead.h"
#include "PluginLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vorlen::v5::integration
{
namespace
{
constexpr int maxBlockSize = 1024;
constexpr int blocksPerRate = 240;
const int blockSizes[] = { 1, 17, 64, 256, 512, maxBlockSize };

// JUCE 7.0.5's VST3 wrapper copies the input bus's channel mapping in every block (the
// `const auto mapping = map[busIndex]` in ClientBufferMapperData::setUpInputChannels, juce_VST3Common.h),
// and the copy allocates its vector of channel indices: one allocation of (input channels x sizeof (int))
// bytes that the plug-in cannot avoid. The rule: each block may hold exactly one allocation of that size,
// counted apart; every other allocation, a second one of that size included, is the plug-in's.
struct Allocations
{
    long wrapperCopies = 0;
    long others = 0;
    std::vector<std::size_t> otherSizes; // the first few, for the failure message

    void add(const test::AllocationCounter& counter, int channels)
    {
        const auto copyBytes = static_cast<std::size_t>(channels) * sizeof(int);
        bool copySeen = false;
        auto counted = 0L;

        for (const auto bytes : counter.sizes())
        {
            ++counted;

            if (bytes == copyBytes && ! copySeen)
            {
                copySeen = true;
                ++wrapperCopies;
            }
            else
            {
                ++others;

                if (otherSizes.size() < 16)
                    otherSizes.push_back(bytes);
            }
        }

        others += counter.count() - counted; // beyond the recorded sizes
    }
};

// The events of block `block` of `length` samples. Notes pile up over a few blocks and are released by
// note-offs, CC 123 (all notes off) and CC 120 (all sound off); every seventh block carries more than 512
// events, every eleventh more than the 2048 JUCE's host passes on in one block.
void fillEvents(juce::MidiBuffer& midi, int block, int length)
{
    midi.clear();
    const auto at = [length](int i) { return i % length; };

    switch (block % 4)
    {
        case 0:
            for (int i = 0; i < 6; ++i)
                midi.addEvent(juce::MidiMessage::noteOn(1 + i % 3, 36 + (block + 7 * i) % 60, 0.8f), at(3 * i));
            break;
        case 1:
            for (int i = 0; i < 6; ++i)
                midi.addEvent(juce::MidiMessage::noteOff(1 + i % 3, 36 + (block - 1 + 7 * i) % 60), at(5 * i));
            midi.addEvent(juce::MidiMessage::pitchWheel(1, (block * 977) % 16384), at(length / 2));
            break;
        case 2:
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 1, block % 128), 0);
            midi.addEvent(juce::MidiMessage::allNotesOff(1), at(length - 1));
            midi.addEvent(juce::MidiMessage::allSoundOff(2), at(length - 1));
            break;
        default: break;
    }

    const auto burst = block % 11 == 0 ? 2100 : block % 7 == 0 ? 600 : 0;

    for (int i = 0; i < burst; ++i)
    {
        const auto channel = 1 + i % 16;
        const auto note = (block + i) % 128;

        if (i % 3 == 2)
            midi.addEvent(juce::MidiMessage::noteOff(channel, note), at(i));
        else
            midi.addEvent(juce::MidiMessage::noteOn(channel, note, 0.5f), at(i));
    }
}

// Writes the plug-in's automatable parameters (not the wrapper's bypass) from its own thread, as a host's
// automation or GUI thread does, until it is destroyed.
class ParameterWriter
{
public:
    explicit ParameterWriter(juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->isAutomatable() && parameter != instance.getBypassParameter())
                parameters.push_back(parameter);

        thread = std::thread(
            [this]
            {
                for (std::size_t i = 0; ! stop.load(); ++i)
                {
                    parameters[i % parameters.size()]->setValue(static_cast<float>((i * 37) % 101) / 100.0f);
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
            });
    }

    ~ParameterWriter()
    {
        stop.store(true);
        thread.join();
    }

private:
    std::vector<juce::AudioProcessorParameter*> parameters;
    std::atomic<bool> stop { false };
    std::thread thread;
};

// Containers on both sides of the VST3 boundary grow to the largest block they have seen and keep that
// capacity: the host's event list and parameter-change queues, the wrapper's MIDI buffer (sized for about
// 200 events). And the first block on a thread allocates the bundle's thread-local storage. So each run
// starts with one uncounted block as large as any that follows, all parameters changed, as a host's first
// block after prepareToPlay would be; every block after it is counted.
void warmUp(juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    std::vector<float> values;

    for (auto* parameter : instance.getParameters())
    {
        values.push_back(parameter->getValue());
        parameter->setValue(values.back() < 0.5f ? 0.75f : 0.25f);
    }

    buffer.clear();
    fillEvents(midi, 0, maxBlockSize);
    instance.processBlock(buffer, midi);

    for (std::size_t i = 0; i < values.size(); ++i)
        instance.getParameters()[static_cast<int>(i)]->setValue(values[i]);
}

// Runs the blocks for one sample rate on a thread of their own (the audio thread), counting each block.
// Everything a block needs is made before its counter starts.
Allocations runBlocks(juce::AudioPluginInstance& instance, int channels, double sampleRate)
{
    Allocations allocations;
    auto& algorithm = host::findParameter(instance, "ALGORITHM");

    std::thread audio(
        [&]
        {
            // Moved by the audio thread between blocks and read by the plug-in inside them.
            test::FakePlayHead playHead;
            instance.setPlayHead(&playHead);

            juce::AudioBuffer<float> buffer(channels, maxBlockSize);
            juce::MidiBuffer midi;
            midi.ensureSize(65536);
            juce::int64 sampleTime = 0;

            warmUp(instance, buffer, midi);

            for (int block = 0; block < blocksPerRate; ++block)
            {
                const auto length = blockSizes[static_cast<std::size_t>(block) % std::size(blockSizes)];
                buffer.setSize(channels, length, false, false, true);

                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample(c, i, static_cast<float>((i * 37 + block) % 101) / 50.0f - 1.0f);

                fillEvents(midi, block, length);

                // The transport jumps now and then and stops for a while.
                playHead.info.setBpm(128.0);
                playHead.info.setIsPlaying(block % 50 < 40);
                playHead.info.setTimeInSamples(block % 30 == 0 ? sampleTime + 12345 : sampleTime);
                playHead.info.setPpqPosition(static_cast<double>(sampleTime) / sampleRate * 128.0 / 60.0);

                // Algorithm switches (the missing code included), so blocks configure, prime and crossfade.
                constexpr float codes[] = { 0, 1, 5, 6, 8, 9, 10, 11, 13, 255 };
                if (block % 9 == 0)
                    algorithm.setValue(codes[static_cast<std::size_t>(block / 9) % std::size(codes)] / 255.0f);

                test::AllocationCounter counter;
                instance.processBlock(buffer, midi);
                counter.stop();
                allocations.add(counter, channels);

                sampleTime += length;
            }

            instance.setPlayHead(nullptr);
        });

    audio.join();
    return allocations;
}

class BundleRealTime : public ::testing::Test
{
protected:
    // The message thread is this one, as in vorlen-host; the blocks run on another.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

TEST_F(BundleRealTime, BlocksAllocateOnlyTheWrapperChannelCopy)
{
    if (! test::AllocationCounter::countsEverything)
        GTEST_SKIP() << "the sanitizer's allocator serves operator new itself, so the wrapper's copy goes uncounted";
    for (const int channels : { 1, 2 })
    {
        auto plugin = host::loadPlugin(VORLEN_BUNDLE_PATH);
        auto& instance = *plugin.instance;
        const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
        ASSERT_TRUE(instance.setBusesLayout(host::mainLayout(instance, set, set)));

        for (const double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        {
            SCOPED_TRACE(::testing::Message() << channels << " channels at " << sampleRate << " Hz");
            instance.prepareToPlay(sampleRate, maxBlockSize);

            const auto allocations = [&]
            {
                const ParameterWriter writer(instance);
                return runBlocks(instance, channels, sampleRate);
            }();

            instance.releaseResources();

            EXPECT_EQ(allocations.wrapperCopies, blocksPerRate)
                << "the wrapper's channel copy was not seen in every block";
            EXPECT_EQ(allocations.others, 0) << ::testing::PrintToString(allocations.otherSizes);
        }
    }
}
} // namespace
} // namespace vorlen::v5::integration
