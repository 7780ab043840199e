// The block performer on plain words and exchanges, as the processor wires it, without a host or a play head: what
// it asks of the transport before a block, from the words of that block and the end of the one before.
#include "V5/Perform/BlockPerformer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using namespace vorlen::v5;
namespace pi = parameterIndex;

constexpr double rate = 48000.0;

// Everything the processor shares with its performer, standing alone.
struct PerformerRig
{
    std::array<ParameterWord, parameterCount> words;
    AudioWords shared;
    std::unique_ptr<SessionModel> model = SessionModel::create();
    std::unique_ptr<BlockPerformer> performer;
    std::vector<float> left = std::vector<float>(1024, 0.0f);
    std::vector<float> right = std::vector<float>(1024, 0.0f);

    PerformerRig()
    {
        const auto defaults = defaultParameterValues();
        std::array<ParameterWord*, parameterCount> wordPointers {};
        for (std::size_t index = 0; index < parameterCount; ++index)
        {
            words[index].exchange(ParameterWord::compose(0, defaults[index], false));
            wordPointers[index] = &words[index];
        }
        performer = std::make_unique<BlockPerformer>(wordPointers, shared, model->sounds[SessionModel::currentSound]);
        shared.exchanges.levelMeter.prepare(rate, 2);
        performer->prepare({ .sampleRate = rate, .channels = 2 });
    }

    // A host write of one word, counted as the processor's parameters count theirs.
    void hostWrite(std::size_t index, float value)
    {
        const auto counter = ParameterWord::counterOf(words[index].load()) + 1;
        words[index].exchange(ParameterWord::compose(counter, value, false));
        shared.parameterWrites.fetch_add(1);
    }

    void perform(const BlockTransport& transport, int numSamples)
    {
        performer->performBlock({ left.data(), right.data(), numSamples }, {}, transport, false);
    }
};

TEST(BlockPerformer, PlayHeadQueryTakesThisBlocksWordsAndTheLastBlocksEnd)
{
    BlockTransport playing;
    playing.tempo = 120.0;
    playing.hostTempoUsed = true;
    playing.position = 8.0;
    playing.positionValid = true;
    playing.playing = true;
    BlockTransport stopped = playing;
    stopped.playing = false;
    BlockTransport none; // no position from the host: the block continues from the last one's end
    none.tempo = 120.0;
    none.position = 3.0;

    const struct
    {
        const char* what;
        float hostSync;
        BlockTransport transport;
        double endPosition; // 480 samples at 120 BPM are 0.02 beats
    } cases[] = {
        { "a playing host moves the end on", 1.0f, playing, 8.02 },
        { "a stopped host holds it", 1.0f, stopped, 8.0 },
        { "without a host position the block runs on from the one before", 0.0f, none, 3.02 },
    };
    for (const auto& c : cases)
    {
        PerformerRig rig;
        rig.hostWrite(pi::hostSync, c.hostSync);
        const auto query = rig.performer->beginBlock();
        EXPECT_EQ(query.hostSync, c.hostSync >= 0.5f) << c.what;
        rig.perform(c.transport, 480);

        rig.hostWrite(pi::hostSync, 1.0f - c.hostSync);
        const auto next = rig.performer->beginBlock();
        EXPECT_EQ(next.hostSync, c.hostSync < 0.5f) << c.what;
        EXPECT_NEAR(next.previousEndPosition, c.endPosition, 1e-9) << c.what;
        EXPECT_EQ(next.fallbackTempo, query.fallbackTempo) << c.what;
    }
}
} // namespace
