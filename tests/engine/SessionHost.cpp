// The session host without the plug-in layer: a port of plain words stands in for the host parameters, and the
// tests play the audio thread's side of the exchanges by hand, which the processor's tests can reach only through
// blocks.
#include "V5/Session/SessionHost.h"
#include "V5/Parameters/ParameterWord.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vorlen::v5;
namespace pi = vorlen::v5::parameterIndex;

namespace
{
// The host parameters as plain words. A write moves the counter and carries the plug-in mark unless it is raw;
// `onWrite` runs inside the write, as a parameter listener would.
struct WordPort final : SessionPort
{
    struct Write
    {
        std::size_t index;
        float value;
        bool raw;
    };

    std::array<std::uint64_t, parameterCount> words {};
    std::vector<Write> writes;
    std::function<void()> onWrite;

    WordPort()
    {
        const auto defaults = SessionModel::create();
        for (std::size_t index = 0; index < parameterCount; ++index)
            words[index] =
                ParameterWord::compose(0, defaults->sounds[SessionModel::currentSound].parameters[index], false);
    }

    std::uint64_t parameterWord(std::size_t index) const noexcept override { return words[index]; }

    void writeParameter(std::size_t index, float value, bool raw) override
    {
        words[index] = ParameterWord::compose(ParameterWord::counterOf(words[index]) + 1, value, ! raw);
        writes.push_back({ index, value, raw });
        if (onWrite)
            onWrite();
    }

    float value(std::size_t index) const { return ParameterWord::valueOf(words[index]); }
};

class HostedSession : public ::testing::Test
{
public:
    WordPort port;
    AudioWords audio; // the audio thread's side, which the tests play by hand
    SessionHost host { port, audio };

    // The plug-in layer's prepare switches the fixed latency on.
    HostedSession() { audio.fromPlugin.latencyFlag.store(1); }

    SoundRecord current() { return host.copySessionModel()->sounds[SessionModel::currentSound]; }

    // The audio thread's status after a block that ran on the session as last published.
    PerformanceStatus statusOfPublishedSound()
    {
        const auto& sound = current();
        PerformanceStatus status;
        status.settings = EngineSettings::fromSound(sound.parameters);
        status.evolve.randomState = sound.randomState;
        for (std::size_t k = 0; k < PerformanceStatus::evolveWordCount; ++k)
            status.evolveWords[k] = port.words[PerformanceStatus::firstEvolveParameter + k];
        return status;
    }
};

TEST_F(HostedSession, EvolveChangesBecomeUndoStepsAndAHostWriteSinceThenWins)
{
    auto status = statusOfPublishedSound();
    const auto before = current().parameters;

    // Two EVOLVE steps: the motion depth, then the depth again with the motion shape.
    auto first = status.settings;
    first.motionDepth = 0.25;
    auto second = first;
    second.motionDepth = 0.75;
    second.motionShape = (first.motionShape + 3) % 60;
    status.evolve.history.push({ .settings = first, .randomState = status.evolve.randomState, .serial = 1 });
    status.evolve.history.push({ .settings = second, .randomState = status.evolve.randomState, .serial = 2 });
    status.settings = second;

    // The host moves MOTION DEPTH after EVOLVE saw its word: the host's value stays.
    port.writeParameter(pi::motionDepth, 0.5f, true);
    port.writes.clear();
    audio.exchanges.performance.write(status);

    SessionStatus shown;
    host.getSessionStatus(shown);
    const auto evolved = current();
    EXPECT_EQ(evolved.parameters[pi::motionDepth], 0.5f);
    EXPECT_NE(evolved.parameters[pi::motionShape], before[pi::motionShape]);
    EXPECT_TRUE(port.writes.empty()) << "taking EVOLVE over writes no parameter";
    EXPECT_TRUE(shown.canUndo);

    // Each step is one undo entry: back through the second and the first to the sound before EVOLVE.
    ASSERT_TRUE(host.undoRandom());
    ASSERT_TRUE(host.undoRandom());
    ASSERT_TRUE(host.undoRandom());
    EXPECT_EQ(port.value(pi::motionShape), before[pi::motionShape]);
    EXPECT_EQ(port.value(pi::motionDepth), before[pi::motionDepth]);
    EXPECT_FALSE(host.undoRandom());
}

TEST_F(HostedSession, AStatusOfAnotherEditOrRestoreIsNotTakenOver)
{
    for (const auto& [restore, edit] : { std::pair<std::uint64_t, std::uint64_t> { 1, 0 }, { 0, 1 } })
    {
        auto status = statusOfPublishedSound();
        status.sourceGeneration = restore;
        status.adoptedEditGeneration = edit;
        status.settings.motionDepth = 0.9;
        status.position = 17.0;
        audio.exchanges.performance.write(status);

        SessionStatus shown;
        host.getSessionStatus(shown);
        EXPECT_EQ(current().parameters[pi::motionDepth], port.value(pi::motionDepth));
        EXPECT_EQ(shown.position, 0.0) << "restore " << restore << ", edit " << edit;
    }
}

TEST_F(HostedSession, ASceneChoiceRecallsThroughTheHostWordOrOnlyPublishes)
{
    ASSERT_TRUE(host.captureScene()); // scene A
    audio.exchanges.snapshots->takeFresh();

    // An empty scene only becomes the target of the next capture: published, no word written.
    auto guard = host.takeSceneEditGuard();
    port.writes.clear();
    ASSERT_TRUE(host.selectSceneChecked(2, *guard));
    EXPECT_TRUE(port.writes.empty());
    ASSERT_TRUE(audio.exchanges.snapshots->takeFresh());
    EXPECT_EQ(audio.exchanges.snapshots->current().model.currentScene, 2u);

    // An occupied scene is the audio thread's to recall: SCENE RECALL goes through the host path, nothing is
    // published.
    guard = host.takeSceneEditGuard();
    ASSERT_TRUE(host.selectSceneChecked(1, *guard));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].index, pi::scene);
    EXPECT_TRUE(port.writes[0].raw);
    EXPECT_FALSE(audio.exchanges.snapshots->takeFresh());
}

TEST_F(HostedSession, AnOperationStartedFromInsideAWriteIsRefused)
{
    std::vector<bool> inner;
    port.onWrite = [&]
    {
        inner.push_back(host.captureScene());
        inner.push_back(host.copySessionModel() != nullptr);
        inner.push_back(host.makeSourceLoadGuard().request != 0);
    };
    ASSERT_TRUE(host.selectAlgorithm(3));
    port.onWrite = nullptr;

    ASSERT_FALSE(inner.empty());
    for (const bool ran : inner)
        EXPECT_FALSE(ran);
    EXPECT_EQ(host.copySessionModel()->sceneMask, 0u);
}
} // namespace
