// The processor and the reference bank: a restored session's references are analysed and published, saved again
// from the published set, prepared again for a new rate, and the audio thread finds the current sound's prepared
// imprint without allocating.
#include "V5/Plugin/Processor.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include "AllocationCounter.h"
#include "ReferenceSamples.h"
#include "SavedReferences.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vorlen::v5;
using vorlen::test::savedReferences;
namespace pi = parameterIndex;

namespace
{
constexpr float sampleImprintCode = 15.0f / 255.0f;

std::vector<ReferenceAudio> references()
{
    return vorlen::test::toneAndSilence();
}

// A session whose current sound uses reference `current` (an index into references()).
std::vector<std::uint8_t> sessionChunk(std::size_t current)
{
    return vorlen::test::sessionWithReferences(references(), current);
}

void restore(Processor& processor, const std::vector<std::uint8_t>& chunk)
{
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_TRUE(processor.isStateAccepted());
}

void hostWrite(Processor& processor, std::size_t index, float value)
{
    auto& parameter = processor.getHostParameter(index);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(value);
    parameter.endChangeGesture();
}

void runBlock(Processor& processor)
{
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}
} // namespace

TEST(ProcessorReferencesThreads, RestoredReferencesAreAnalysedListedAndSavedAgain)
{
    const auto list = references();
    const struct
    {
        const char* name;
        std::size_t current;
        bool analysed;
    } cases[] = { { "an audible reference", 0, true }, { "a silent reference", 1, false } };

    for (const auto& c : cases)
    {
        Processor processor;
        EXPECT_TRUE(savedReferences(processor).empty()) << c.name;
        restore(processor, sessionChunk(c.current));
        hostWrite(processor, pi::algorithm, sampleImprintCode);

        SessionStatus status;
        processor.session().getSessionStatus(status);
        EXPECT_EQ(status.referenceId, list[c.current].id) << c.name;
        EXPECT_EQ(status.referenceName, list[c.current].name) << c.name << ": the bank holds it either way";
        EXPECT_EQ(status.referenceAnalysed, c.analysed) << c.name;
        EXPECT_EQ(status.referenceMissing, ! c.analysed) << c.name;
        EXPECT_EQ(status.algorithmUnavailable, ! c.analysed) << c.name;

        // Both references stay in the bank and are saved with the session, in their order.
        const auto saved = savedReferences(processor);
        ASSERT_EQ(saved.size(), list.size()) << c.name;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ(saved[i].id, list[i].id) << c.name;
            EXPECT_EQ(saved[i].name, list[i].name) << c.name;
            EXPECT_TRUE(saved[i].frames == list[i].frames) << c.name;
        }
    }
}

TEST(ProcessorReferencesThreads, TheAudioThreadFollowsTheCurrentReferencesPreparedImprint)
{
    const auto tone = references()[0];
    Processor processor;
    processor.prepareToPlay(44100.0, 512);
    restore(processor, sessionChunk(0));
    hostWrite(processor, pi::algorithm, sampleImprintCode);
    runBlock(processor);

    const auto* imprint = processor.currentPreparedImprint();
    ASSERT_NE(imprint, nullptr);
    EXPECT_EQ(imprint->referenceId, tone.id);
    EXPECT_EQ(imprint->sampleRate, 44100.0);
    EXPECT_FALSE(processor.isSelectedAlgorithmUnavailable());
    const auto first = processor.buildEngineSettings().imprint;
    EXPECT_TRUE(first.valid);
    EXPECT_TRUE(first.atlasValid);
    EXPECT_NE(first.generation, 0u);

    // The same imprint block after block keeps its generation, so the engine is not handed it again.
    runBlock(processor);
    EXPECT_EQ(processor.buildEngineSettings().imprint, first);

    // Another rate: prepare publishes a copy prepared for it.
    processor.prepareToPlay(96000.0, 512);
    runBlock(processor);
    ASSERT_NE(processor.currentPreparedImprint(), nullptr);
    EXPECT_EQ(processor.currentPreparedImprint()->sampleRate, 96000.0);
    const auto second = processor.buildEngineSettings().imprint;
    EXPECT_TRUE(second.valid);
    EXPECT_NE(second.generation, first.generation);

    // Other algorithms carry no imprint.
    hostWrite(processor, pi::algorithm, 0.0f);
    runBlock(processor);
    EXPECT_EQ(processor.buildEngineSettings().imprint, ImprintReference {});

    // A session whose reference has no imprint leaves Sample Imprint unavailable.
    restore(processor, sessionChunk(1));
    hostWrite(processor, pi::algorithm, sampleImprintCode);
    runBlock(processor);
    EXPECT_EQ(processor.currentPreparedImprint(), nullptr);
    EXPECT_TRUE(processor.isSelectedAlgorithmUnavailable());
    EXPECT_EQ(processor.buildEngineSettings().imprint, ImprintReference {});
}

TEST(ProcessorReferencesThreads, BlocksTakeNewAnalysesWithoutAllocating)
{
    Processor processor;
    processor.prepareToPlay(48000.0, 512);
    const std::vector<std::uint8_t> chunks[] = { sessionChunk(0), sessionChunk(1) };
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;

    long allocations = 0;
    for (int block = 0; block < 60; ++block)
    {
        // Restores on the message thread between blocks publish new sets while the last one may be in use.
        if (block % 10 == 0)
        {
            restore(processor, chunks[static_cast<std::size_t>(block / 10) % 2]);
            hostWrite(processor, pi::algorithm, sampleImprintCode);
        }
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(i % 2, i, static_cast<float>(i % 17) / 17.0f - 0.5f);

        vorlen::test::AllocationCounter counter;
        processor.processBlock(buffer, midi);
        allocations += counter.count();
        const bool analysed = (block / 10) % 2 == 0;
        ASSERT_EQ(processor.currentPreparedImprint() != nullptr, analysed) << "block " << block;
    }
    EXPECT_EQ(allocations, 0);
}
