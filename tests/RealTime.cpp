// The audio-block body must never allocate: heap allocations are counted around every block under test.
#include "V5/Plugin/Processor.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FakePlayHead.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// Through a volatile pointer, so the compiler cannot see the call and leave it out.
template <typename Function>
Function* volatileCall(Function* function)
{
    Function* volatile pointer = function;
    return pointer;
}
} // namespace

TEST(RealTime, CounterSeesAllocations)
{
    // Direct calls and calls through a volatile pointer: unlike new-expressions and plain malloc calls, the
    // compiler may not elide them.
    const struct
    {
        const char* name;
        void (*allocate)();
        bool directCall; // counted in every build
    } cases[] = {
        { "operator new", [] { ::operator delete(::operator new(16)); }, false },
        { "aligned operator new",
          [] { ::operator delete (::operator new (64, std::align_val_t { 64 }), std::align_val_t { 64 }); }, false },
        { "malloc", [] { std::free(volatileCall(std::malloc)(16)); }, true },
        { "calloc", [] { std::free(volatileCall(std::calloc)(4, 4)); }, true },
        { "realloc", [] { std::free(volatileCall(std::realloc)(nullptr, 16)); }, true },
        { "aligned_alloc", [] { std::free(volatileCall(std::aligned_alloc)(64, 64)); }, true },
        { "a C library function that allocates", [] { std::free(volatileCall(strdup)("sixteen bytes...")); }, false },
    };

    for (const auto& c : cases)
    {
        if (! c.directCall && ! vorlen::test::AllocationCounter::countsEverything)
            continue;
        vorlen::test::AllocationCounter counter;
        c.allocate();
        EXPECT_GT(counter.count(), 0) << c.name;
    }
}

TEST(RealTime, BlockBodyNeverAllocates)
{
    for (const int channels : { 1, 2 })
    {
        vorlen::v5::Processor processor;
        if (channels == 1)
        {
            vorlen::v5::Processor::BusesLayout layout;
            layout.inputBuses.add(juce::AudioChannelSet::mono());
            layout.outputBuses.add(juce::AudioChannelSet::mono());
            ASSERT_TRUE(processor.setBusesLayout(layout));
        }
        processor.prepareToPlay(48000.0, 1024);

        vorlen::test::FakePlayHead playHead;
        juce::AudioPlayHead::PositionInfo info;
        info.setBpm(128.0);
        info.setIsPlaying(true);
        info.setTimeInSamples(0);
        info.setPpqPosition(0.0);
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature { 7, 8 });
        playHead.info = info;
        processor.setPlayHead(&playHead);

        // Everything the blocks use exists before counting starts.
        juce::AudioBuffer<float> buffer(channels, 1024);
        juce::MidiBuffer midi;
        midi.ensureSize(4096);
        const int sizes[] = { 0, 1, 17, 64, 256, 1024 };

        long total = 0;
        std::int64_t sampleTime = 0;
        for (int block = 0; block < 600; ++block)
        {
            const int n = sizes[static_cast<std::size_t>(block) % std::size(sizes)];
            buffer.setSize(channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample(c, i, static_cast<float>((i * 37 + block) % 101) / 50.0f - 1.0f);
            midi.addEvent(juce::MidiMessage::noteOn(1 + block % 16, block % 128, 0.8f), 0);
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 1000), n / 2);

            // Transport jumps and stops now and then.
            info.setTimeInSamples(block % 50 == 0 ? sampleTime + 12345 : sampleTime);
            info.setIsPlaying(block % 97 != 0);
            playHead.info = info;

            if (block % 7 == 0)
                processor.getHostParameter(static_cast<std::size_t>(block % 68)).setValue(0.25f);

            // Algorithm switches (the missing code and the imprint slots without a reference included) and
            // moving sound parameters, so the engine configures, primes and crossfades inside counted blocks.
            namespace id = vorlen::v5::parameterIndex;
            constexpr float codes[] = { 0, 1, 5, 6, 8, 9, 10, 11, 13, 255 };
            if (block % 5 == 0)
                processor.getHostParameter(id::algorithm)
                    .setValue(codes[static_cast<std::size_t>(block / 5) % std::size(codes)] / 255.0f);
            const float sweep = static_cast<float>(block % 17) / 16.0f;
            processor.getHostParameter(id::varA + static_cast<std::size_t>(block % 4)).setValue(sweep);
            processor.getHostParameter(id::motionEnabled).setValue(block % 3 == 0 ? 0.0f : 1.0f);
            processor.getHostParameter(id::motionTarget).setValue(static_cast<float>(block % 8) / 7.0f);
            processor.getHostParameter(id::mix).setValue(1.0f - 0.5f * sweep);
            processor.getHostParameter(id::midiMode).setValue(static_cast<float>(block % 3) / 2.0f);

            // Session work on the message thread between blocks: snapshots to adopt, scenes to recall at their
            // boundaries, a trace to record and play, the field and EVOLVE switched.
            if (block % 29 == 3)
                processor.session().captureScene();
            if (block % 31 == 5)
                processor.session().selectMotionShape(static_cast<std::uint32_t>(block % 65));
            if (block % 13 == 0)
                processor.getHostParameter(id::scene).setValue(static_cast<float>(block % 9) / 8.0f);
            if (block % 37 == 2)
                processor.session().armTraceRecording(true);
            processor.getHostParameter(id::traceLength).setValue(0.0f);
            processor.getHostParameter(id::tracePlay).setValue(block % 41 < 20 ? 1.0f : 0.0f);
            processor.getHostParameter(id::fieldEnabled).setValue(block % 53 < 10 ? 1.0f : 0.0f);
            processor.getHostParameter(id::randomEvolve).setValue(block % 47 < 20 ? 1.0f : 0.0f);

            {
                vorlen::test::AllocationCounter counter;
                if (block % 11 == 0)
                    processor.processBlockBypassed(buffer, midi);
                else
                    processor.processBlock(buffer, midi);
                total += counter.count();
            }
            sampleTime += n;
        }
        processor.setPlayHead(nullptr);
        EXPECT_EQ(total, 0) << "channels " << channels;
    }
}
