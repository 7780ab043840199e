// The processor's state entry points: what a host saves and restores, and what a rejected chunk leaves alone.
#include "V5/Plugin/Processor.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include "FakePlayHead.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

using vorlen::v5::ParameterWord;
using vorlen::v5::Processor;
using vorlen::v5::SessionStatus;
namespace parameterIndex = vorlen::v5::parameterIndex;

namespace
{
juce::MemoryBlock saved(Processor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

std::array<std::uint64_t, vorlen::v5::parameterCount> words(Processor& processor)
{
    std::array<std::uint64_t, vorlen::v5::parameterCount> result {};
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = processor.getHostParameter(i).word().load();
    return result;
}

void hostWrite(Processor& processor, std::size_t index, float value)
{
    auto& parameter = processor.getHostParameter(index);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(value);
    parameter.endChangeGesture();
}

void runBlock(Processor& processor, int samples = 64)
{
    juce::AudioBuffer<float> buffer(2, samples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

// Counts the value notifications a host would receive.
struct NotificationCounter final : juce::AudioProcessorListener
{
    int changes = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

bool readsBack(const juce::MemoryBlock& chunk)
{
    auto model = vorlen::v5::SessionModel::create();
    return vorlen::v5::readSessionState(chunk.getData(), static_cast<std::int64_t>(chunk.getSize()), *model, nullptr);
}

// A host that asks for the state from inside a value notification, on the thread that notifies, while the operation
// that sent it still holds the session.
struct SavingListener final : juce::AudioProcessorListener
{
    std::vector<juce::MemoryBlock> chunks;
    void audioProcessorParameterChanged(juce::AudioProcessor* processor, int, float) override
    {
        juce::MemoryBlock chunk;
        processor->getStateInformation(chunk);
        chunks.push_back(std::move(chunk));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

// A host's play head at the ends of what it may report and past them: positions at and beyond the +/-1e12 beats that
// a saved sound may hold, bars that do not divide them, tempos and time signatures outside what the plug-in takes,
// values that are not finite, and no position at all. A playing host moves on by every block.
struct ExtremeHost
{
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr double infinity = std::numeric_limits<double>::infinity();
    static constexpr int largest = std::numeric_limits<int>::max();

    vorlen::test::FakePlayHead playHead;
    double position = 0.0;

    void pick(juce::Random& random)
    {
        static constexpr double positions[] { 0.0,  999999999999.0, 1e12,  1e12 - 1000.0, -1e12,    -1e12 + 0.5,
                                              1e15, -1e15,          1e300, nan,           infinity, -infinity };
        static constexpr double tempos[] { 120.0, 30.0, 300.0, 29.9, 300.1, 0.0, -120.0, 1e9, nan, infinity };
        static constexpr std::pair<int, int> signatures[] { { 4, 4 },  { 3, 4 },       { 7, 8 },       { 1, 16 },
                                                            { 99, 1 }, { largest, 1 }, { 1, largest }, { 0, 4 },
                                                            { 4, 0 },  { -3, 4 } };
        const auto any = [&](const auto& table)
        { return table[static_cast<std::size_t>(random.nextInt(static_cast<int>(std::size(table))))]; };

        playHead.info = {};
        playHead.info.setIsPlaying(random.nextInt(4) != 0);
        playHead.info.setBpm(any(tempos));
        const auto signature = any(signatures);
        playHead.info.setTimeSignature(juce::AudioPlayHead::TimeSignature { signature.first, signature.second });
        if (random.nextInt(5) != 0)
        {
            position = any(positions);
            playHead.info.setPpqPosition(position);
        }
    }

    void advance(int samples, double rate)
    {
        if (playHead.info.getIsPlaying() && playHead.info.getPpqPosition().hasValue())
        {
            position += samples * 2.0 / rate;
            playHead.info.setPpqPosition(position);
        }
    }
};

// A session with something in every part: parameters, two scenes, compare B, a BYPASS that no block has seen.
std::unique_ptr<Processor> editedProcessor()
{
    auto processor = std::make_unique<Processor>();
    processor->prepareToPlay(48000.0, 512);
    hostWrite(*processor, parameterIndex::varA, 0.125f);
    EXPECT_TRUE(processor->session().selectAlgorithm(9));
    EXPECT_TRUE(processor->session().captureScene());
    EXPECT_TRUE(processor->session().selectMotionShape(12));
    EXPECT_TRUE(processor->session().captureScene());
    processor->session().copyCompareSlot();
    runBlock(*processor);
    hostWrite(*processor, parameterIndex::bypass, 1.0f);
    return processor;
}
} // namespace

TEST(ProcessorStateThreads, ADefaultSessionSavesItsDocumentedChunk)
{
    Processor processor;
    EXPECT_EQ(saved(processor).getSize(), 6982u);
}

TEST(ProcessorStateThreads, ARestoreBringsBackEveryParameterAndTheSession)
{
    auto original = editedProcessor();
    const auto chunk = saved(*original);
    ASSERT_GT(chunk.getSize(), 6982u - 1);

    Processor restored;
    restored.prepareToPlay(48000.0, 512);
    NotificationCounter counter;
    restored.addListener(&counter);
    restored.setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    restored.removeListener(&counter);

    EXPECT_TRUE(restored.isStateAccepted());
    EXPECT_EQ(counter.changes, static_cast<int>(vorlen::v5::parameterCount));
    for (std::size_t i = 0; i < vorlen::v5::parameterCount; ++i)
        EXPECT_EQ(ParameterWord::valueOf(restored.getHostParameter(i).word().load()),
                  ParameterWord::valueOf(original->getHostParameter(i).word().load()))
            << "parameter " << i;
    EXPECT_EQ(ParameterWord::valueOf(restored.getHostParameter(parameterIndex::bypass).word().load()), 1.0f);

    SessionStatus a;
    SessionStatus b;
    original->session().getSessionStatus(a);
    restored.session().getSessionStatus(b);
    EXPECT_EQ(b.sceneMask, 0x3u);
    EXPECT_EQ(b.sceneMask, a.sceneMask);
    EXPECT_EQ(b.currentScene, a.currentScene);
    EXPECT_FALSE(b.canUndo) << "the history starts again from the restored sound";
    EXPECT_FALSE(b.canRedo);

    // Saving what was restored gives the same bytes.
    EXPECT_EQ(saved(restored), chunk);
    runBlock(restored);
    EXPECT_EQ(saved(restored), chunk);
}

TEST(ProcessorStateThreads, ARejectedChunkChangesNothing)
{
    auto processor = editedProcessor();
    const auto before = words(*processor);
    const auto chunk = saved(*processor);
    SessionStatus status;
    processor->session().getSessionStatus(status);
    ASSERT_TRUE(status.canUndo);

    auto corrupted = chunk;
    static_cast<char*>(corrupted.getData())[100] ^= 0x01;
    const char text[] = "KDW5 something";
    struct Case
    {
        const char* name;
        const void* data;
        int size;
    };
    const Case cases[] = {
        { "null", nullptr, 10 },
        { "negative size", chunk.getData(), -1 },
        { "text", text, static_cast<int>(sizeof(text)) },
        { "flipped byte", corrupted.getData(), static_cast<int>(corrupted.getSize()) },
        { "truncated", chunk.getData(), static_cast<int>(chunk.getSize()) - 4 },
        { "empty", chunk.getData(), 0 },
    };
    for (const auto& c : cases)
    {
        processor->setStateInformation(c.data, c.size);
        EXPECT_FALSE(processor->isStateAccepted()) << c.name;
        EXPECT_EQ(words(*processor), before) << c.name;
        EXPECT_EQ(saved(*processor), chunk) << c.name;
        processor->session().getSessionStatus(status);
        EXPECT_TRUE(status.canUndo) << c.name << ": the history stays";
        EXPECT_TRUE(status.stateRejected) << c.name;
    }

    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_TRUE(processor->isStateAccepted());
    processor->session().getSessionStatus(status);
    EXPECT_FALSE(status.stateRejected);
}

// Such a save gets the whole session as the operation found it, never nothing: the host would store an empty state
// and lose the session.
TEST(ProcessorStateThreads, ASaveFromInsideAnOperationGetsTheWholeSession)
{
    const auto restoredChunk = saved(*editedProcessor());
    struct Case
    {
        const char* name;
        bool edited; // a session with scenes and compare B, else a new instance that never published
        std::function<void(Processor&)> operation;
        const juce::MemoryBlock* expected; // the chunk saved from inside, when not the one saved before
    };
    const Case cases[] = {
        { "RANDOMIZE on a new instance", false, [](Processor& p) { p.session().randomize(false, true); }, nullptr },
        { "RANDOMIZE", true, [](Processor& p) { p.session().randomize(false, true); }, nullptr },
        { "MUTATE", true, [](Processor& p) { p.session().randomize(true, true); }, nullptr },
        { "algorithm choice", true, [](Processor& p) { p.session().selectAlgorithm(8); }, nullptr },
        { "factory sound", true, [](Processor& p) { p.session().loadFactoryPreset(5); }, nullptr },
        { "undo", true, [](Processor& p) { p.session().undoRandom(); }, nullptr },
        { "restore", false,
          [&](Processor& p)
          { p.setStateInformation(restoredChunk.getData(), static_cast<int>(restoredChunk.getSize())); },
          &restoredChunk },
    };
    for (const auto& c : cases)
    {
        auto processor = c.edited ? editedProcessor() : std::make_unique<Processor>();
        // The edits end with a host write that no operation took in yet; one that syncs and publishes takes it.
        if (c.edited)
            processor->session().copyCompareSlot();
        const auto before = saved(*processor);

        SavingListener host;
        processor->addListener(&host);
        c.operation(*processor);
        processor->removeListener(&host);

        ASSERT_FALSE(host.chunks.empty()) << c.name << ": the operation notified nothing";
        const auto& expected = c.expected != nullptr ? *c.expected : before;
        int wrong = 0;
        std::size_t firstWrongSize = 0;
        for (const auto& chunk : host.chunks)
            if (chunk != expected || ! readsBack(chunk))
                if (wrong++ == 0)
                    firstWrongSize = chunk.getSize();
        EXPECT_EQ(wrong, 0) << c.name << ": of " << host.chunks.size() << " saves, the first wrong one has "
                            << firstWrongSize << " bytes";
        EXPECT_NE(saved(*processor), before) << c.name << ": a save after the operation has its result";
    }
}

TEST(ProcessorStateThreads, RetainedAlgorithmsAreUpgradedOnRestore)
{
    auto model = vorlen::v5::SessionModel::create();
    model->sounds[0].parameters[parameterIndex::algorithm] = 7.0f / 255.0f;
    model->sounds[3].parameters[parameterIndex::algorithm] = 2.0f / 255.0f;
    model->sceneMask = 0x4;
    const auto chunk = vorlen::v5::writeSessionState(*model, nullptr);
    ASSERT_FALSE(chunk.empty());

    Processor processor;
    processor.setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_TRUE(processor.isStateAccepted());
    EXPECT_EQ(vorlen::v5::choiceCode(processor.getHostParameter(parameterIndex::algorithm).getValue()), 11);
    SessionStatus status;
    EXPECT_TRUE(processor.session().getSessionStatus(status).enginesUpgraded);
    EXPECT_EQ(vorlen::v5::choiceCode(
                  processor.session().copySessionModel()->sounds[3].parameters[parameterIndex::algorithm]),
              10);

    const auto plain = vorlen::v5::writeSessionState(*vorlen::v5::SessionModel::create(), nullptr);
    processor.setStateInformation(plain.data(), static_cast<int>(plain.size()));
    EXPECT_FALSE(processor.session().getSessionStatus(status).enginesUpgraded);
}

// Whatever the session operations, the host and the audio thread make of a session, it saves as a chunk that reads
// back: an empty one would lose the whole session on reload.
TEST(ProcessorStateThreads, EveryReachableSessionSavesAndReadsBack)
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 512;
    auto processor = std::make_unique<Processor>();
    processor->prepareToPlay(rate, blockSize);
    ExtremeHost host;
    processor->setPlayHead(&host.playHead);
    hostWrite(*processor, parameterIndex::traceLength, 0.0f);
    // EVOLVE at every one-bar boundary, so that it stores positions wherever the host goes.
    hostWrite(*processor, parameterIndex::randomEvolve, 1.0f);
    hostWrite(*processor, parameterIndex::randomChance, 1.0f);
    hostWrite(*processor, parameterIndex::randomInterval, 0.0f);
    hostWrite(*processor, parameterIndex::randomDwell, 0.0f);
    juce::Random random(20261216);
    int unreadable = 0;
    int firstUnreadable = -1;
    std::uint32_t tracePoints = 0;
    vorlen::v5::SessionStatus status;
    for (int step = 0; step < 400; ++step)
    {
        switch (random.nextInt(15))
        {
            case 0: processor->session().stepAlgorithm(random.nextBool() ? 1 : -1, random.nextInt(7) - 1); break;
            case 1: processor->session().selectAlgorithm(static_cast<std::uint32_t>(random.nextInt(17))); break;
            case 2: processor->session().selectMotionShape(static_cast<std::uint32_t>(random.nextInt(66))); break;
            case 3: processor->session().captureScene(); break;
            case 4: processor->session().selectCompareSlot(static_cast<std::uint32_t>(random.nextInt(2))); break;
            case 5: processor->session().copyCompareSlot(); break;
            case 6: processor->session().fixSelections(); break;
            case 7: processor->session().resetAlgorithmAndMotion(); break;
            case 8: random.nextBool() ? processor->session().undoRandom() : processor->session().redoRandom(); break;
            case 9:
                // Seldom enough for most recordings to reach their end.
                if (random.nextInt(8) == 0)
                    processor->session().armTraceRecording(true);
                break;
            case 10: processor->session().randomize(random.nextBool(), true); break;
            case 11: random.nextBool() ? processor->session().newField() : processor->session().variateField(); break;
            case 12: host.pick(random); break;
            default:
                // Any value a host may send, on any parameter: the words hold what the parameter makes of it.
                hostWrite(*processor,
                          static_cast<std::size_t>(random.nextInt(static_cast<int>(vorlen::v5::parameterCount))),
                          random.nextFloat() * 1.2f - 0.1f);
                break;
        }
        // Long enough for the traces armed on the way to finish and be stored.
        for (int b = 0; b < 3; ++b)
        {
            runBlock(*processor, blockSize);
            host.advance(blockSize, rate);
        }
        const auto chunk = saved(*processor);
        if (chunk.isEmpty() || ! readsBack(chunk))
        {
            if (unreadable++ == 0)
                firstUnreadable = step;
        }
        tracePoints = std::max(tracePoints, processor->session().getSessionStatus(status).tracePoints);
    }
    processor->setPlayHead(nullptr);
    EXPECT_EQ(unreadable, 0) << "the first at step " << firstUnreadable;
    EXPECT_GT(tracePoints, 1u) << "the walk stored a trace";
}

// JUCE's VST3 wrapper hands the processor the start of the heap block it read the host's stream into, with a size it
// takes from the project's trailer without a check. A processor it created holds that size to the block: a larger one
// is refused before a byte is read, and the session stays. Any other caller's buffer need not start a heap block: a
// chunk inside a larger buffer is read as it is.
TEST(ProcessorStateThreads, TheVst3WrappersSizeIsHeldToItsBlock)
{
    const auto chunk = saved(*editedProcessor());
    const auto size = static_cast<int>(chunk.getSize());

    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    Processor hosted;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ(hosted.wrapperType, juce::AudioProcessor::wrapperType_VST3);
    const auto before = saved(hosted);

    const std::unique_ptr<void, decltype(&std::free)> block(std::malloc(chunk.getSize()), &std::free);
    ASSERT_NE(block, nullptr);
    std::memcpy(block.get(), chunk.getData(), chunk.getSize());
    // Past what the allocator may round the block up to, up to the largest size the wrapper can pass.
    for (const int announced : { size + 4096, 16 << 20, std::numeric_limits<int>::max() })
    {
        hosted.setStateInformation(block.get(), announced);
        EXPECT_FALSE(hosted.isStateAccepted()) << announced;
        EXPECT_EQ(saved(hosted), before) << announced;
    }
    hosted.setStateInformation(block.get(), size);
    EXPECT_TRUE(hosted.isStateAccepted());
    EXPECT_EQ(saved(hosted), chunk);

    std::vector<std::uint8_t> larger(chunk.getSize() + 16);
    std::memcpy(larger.data() + 8, chunk.getData(), chunk.getSize());
    Processor unhosted;
    unhosted.setStateInformation(larger.data() + 8, size);
    EXPECT_TRUE(unhosted.isStateAccepted());
    EXPECT_EQ(saved(unhosted), chunk);
}
