/*
 * Drives a Processor through its session interface and reads the outcome back from the parameters
 * and the SessionStatus. The fixture writes parameters as a host would, calls an operation, then
 * compares choice codes, VAR values, the scene mask and the history flags. Tests that need the
 * audio side call prepare() and then runBlock(), because a block is what carries out a scene
 * recall and adopts a published sound. Table tests call restart() for each case, so that history,
 * scenes and parameter values of one case cannot reach the next.
 */
#include "V5/Plugin/Processor.h"

#include "V5/Engine/BufferEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using vorlen::v5::BufferEngine;
using vorlen::v5::choiceCode;
using vorlen::v5::ParameterWord;
using vorlen::v5::Processor;
using vorlen::v5::SessionHost;
using vorlen::v5::SessionStatus;
namespace pi = vorlen::v5::parameterIndex;

namespace vorlen::v5
{
// The recalled-scene word is written only by the audio thread's scene recall, which never names an empty scene
// except in a race with a state restore; the tests set it directly.
struct ProcessorProbe
{
    static void setRecalledScene(Processor& processor, std::uint32_t scene)
    {
        processor.audioWords.fromAudio.recalledScene.store(scene);
    }
};
} // namespace vorlen::v5

namespace
{
constexpr float missingCode = 1.0f; // code 255 of ALGORITHM and MOTION SHAPE

// Choice parameters hold their code in steps of 1/255: code(11) is about 0.043, and choiceCode()
// turns that back into 11.
constexpr float code(std::uint32_t c)
{
    return static_cast<float>(c) / 255.0f;
}

// Targets 0 to 7 are spread over 0 to 1: target(4) is about 0.571, and targetOf() gets 4 back from
// it.
constexpr float target(std::uint32_t t)
{
    return static_cast<float>(t) / 7.0f;
}

// Starting VAR A to D of the algorithm guide's entries that the tests select.
constexpr std::array<float, 4> temporalRepeatVars { 0.35f, 0.4f, 0.65f, 0.5f };
constexpr std::array<float, 4> spectralFreezeV2Vars { 0.65f, 0.45f, 0.8f, 0.2f };

class SessionOperations : public ::testing::Test
{
public:
    // Held by pointer so that restart() can replace it and the listener test can move it into
    // shared ownership.
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();

    // The new processor is built before the old one is destroyed, so both exist for a moment.
    // References into the old one dangle afterwards.
    void restart() { processor = std::make_unique<Processor>(); }

    float value(std::size_t index) const { return processor->getHostParameter(index).getValue(); }
    // The raw atomic word, needed where a test asks about the write counter or the write mark,
    // which value() does not show.
    std::uint64_t word(std::size_t index) const { return processor->getHostParameter(index).word().load(); }
    int codeOf(std::size_t index) const { return choiceCode(value(index)); }
    // Rounds before the cast: the product may land just below a whole number, and truncation would
    // then report the target one lower.
    std::uint32_t targetOf() const { return static_cast<std::uint32_t>(std::lround(7.0f * value(pi::motionTarget))); }

    // What a host or its automation writes.
    void hostSet(std::size_t index, float x) { processor->getHostParameter(index).setValueNotifyingHost(x); }

    std::array<float, 4> vars() const { return { value(pi::varA), value(pi::varB), value(pi::varC), value(pi::varD) }; }

    // Returns a copy, so a test can hold a "before" and an "after" status side by side while
    // operations go on.
    SessionStatus status()
    {
        SessionStatus s;
        processor->session().getSessionStatus(s);
        return s;
    }

    // Scenes count from 1 for A to 8 for H. The guard is taken right before the choice, because a
    // change in between would make it stale. A failed ASSERT leaves only this helper, not the test
    // that called it.
    void selectScene(std::uint32_t scene)
    {
        const auto guard = processor->session().takeSceneEditGuard();
        ASSERT_NE(guard, nullptr);
        ASSERT_TRUE(processor->session().selectSceneChecked(scene, *guard)) << "scene " << scene;
    }

    // Stores the current sound in each of the scenes, choosing each first while it is still empty.
    void occupy(const std::vector<std::uint32_t>& scenes)
    {
        // The choice must come before the capture: captureScene() uses the current scene only
        // while it is empty. For { 8 } the sound goes into H; without the choice, a new processor
        // would store it in A. The last scene listed stays current.
        for (const auto scene : scenes)
        {
            selectScene(scene);
            ASSERT_TRUE(processor->session().captureScene());
            ASSERT_EQ(status().currentScene, scene);
        }
    }

    void prepare() { processor->prepareToPlay(48000.0, 512); }

    // Needs prepare() first; 64 samples stay within the 512 announced there. Silence is enough,
    // since the tests read parameters and counters and not the output.
    void runBlock()
    {
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }
};

// Its operations meet the audio thread and a listener's worker: ThreadSanitizer runs suites named ...Threads.
using SessionOperationsThreads = SessionOperations;

std::uint32_t maskOf(const std::vector<std::uint32_t>& scenes)
{
    // Scene n sets bit n - 1, so { 1, 2, 4 } gives 1 + 2 + 8 = 11. Scene 0 must not be passed: its
    // shift count would wrap round.
    std::uint32_t mask = 0;
    for (const auto scene : scenes)
        mask |= 1u << (scene - 1);
    return mask;
}

TEST_F(SessionOperationsThreads, CaptureSceneTakesTheCurrentOrTheNextFreeScene)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> occupied;
        std::uint32_t current; // 0: none chosen
        bool captured;
        std::uint32_t expectedScene;
    };
    const Case cases[] = {
        { "no current scene starts at A", {}, 0, true, 1 },
        { "occupied current scene B goes on to the free C", { 1, 2, 4 }, 2, true, 3 },
        { "the search goes round from H to A", { 8 }, 8, true, 1 },
        { "an empty current scene E is used itself", { 1, 2 }, 5, true, 5 },
        { "all eight occupied", { 1, 2, 3, 4, 5, 6, 7, 8 }, 3, false, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        occupy(c.occupied);
        // occupy() leaves its last scene current, so the case's own is chosen afterwards: with {
        // 1, 2, 4 } this moves from D back to B, and the search for a free scene then starts after
        // B.
        if (c.current != 0)
            selectScene(c.current);

        EXPECT_EQ(processor->session().captureScene(), c.captured);
        const auto after = status();
        EXPECT_EQ(after.currentScene, c.expectedScene);
        // A capture adds one bit: mask 11 becomes 15 when C is filled. A refused capture must
        // leave the mask alone. The sound is not dirty in either case, as nothing was edited since
        // the scenes were stored.
        EXPECT_EQ(after.sceneMask, maskOf(c.occupied) | (c.captured ? 1u << (c.expectedScene - 1) : 0u));
        EXPECT_FALSE(after.sceneDirty);
    }
}

TEST_F(SessionOperationsThreads, HistoryKeepsTheNewestThirtyTwoSounds)
{
    // Forty edits and the starting sound make 41 states. With 32 kept, nine fall out, and 31 undos
    // lead from the newest to the oldest.
    for (int edit = 0; edit < 40; ++edit)
        ASSERT_TRUE(processor->session().stepMotionShape(1));
    ASSERT_EQ(codeOf(pi::motionShape), 40);

    // The starting sound and shapes 1 to 8 fell out: 9 to 40 remain.
    for (int undo = 1; undo <= 31; ++undo)
        ASSERT_TRUE(processor->session().undoRandom()) << "undo " << undo;
    EXPECT_EQ(codeOf(pi::motionShape), 9);
    EXPECT_FALSE(status().canUndo);

    // An undo at the oldest entry is refused and must not disturb the sound.
    EXPECT_FALSE(processor->session().undoRandom());
    EXPECT_EQ(codeOf(pi::motionShape), 9);
}

TEST_F(SessionOperationsThreads, AnEditAfterAnUndoCutsTheRedoEntries)
{
    ASSERT_TRUE(processor->session().selectMotionShape(10));
    ASSERT_TRUE(processor->session().selectMotionShape(11));
    ASSERT_TRUE(processor->session().undoRandom());
    EXPECT_EQ(codeOf(pi::motionShape), 10);
    EXPECT_TRUE(status().canRedo);

    ASSERT_TRUE(processor->session().redoRandom());
    EXPECT_EQ(codeOf(pi::motionShape), 11);
    ASSERT_TRUE(processor->session().undoRandom());

    // The history stands at 10 with 11 ahead of it. Choosing 20 takes the place of 11, so a redo
    // has nowhere to go and must leave 20 in force.
    ASSERT_TRUE(processor->session().selectMotionShape(20));
    EXPECT_FALSE(status().canRedo);
    EXPECT_FALSE(processor->session().redoRandom());
    EXPECT_EQ(codeOf(pi::motionShape), 20);
}

TEST_F(SessionOperationsThreads, UndoKeepsTheRandomiserSettingsAndSceneRecall)
{
    const std::pair<std::size_t, float> kept[] = {
        { pi::scene, 3.0f / 8.0f }, { pi::randomMode, 1.0f },     { pi::randomChance, 0.8f },
        { pi::randomEvolve, 1.0f }, { pi::randomInterval, 0.5f }, { pi::randomLockSeed, 1.0f },
    };
    // The edit comes before the host writes, so the undo has to step back across them. Restoring
    // the whole earlier sound would also bring back the earlier values of these six parameters.
    ASSERT_TRUE(processor->session().selectMotionShape(12));
    for (const auto& [index, x] : kept)
        hostSet(index, x);

    ASSERT_TRUE(processor->session().undoRandom());
    EXPECT_EQ(codeOf(pi::motionShape), 0);
    for (const auto& [index, x] : kept)
        EXPECT_EQ(value(index), x) << "parameter " << index;

    // Changing only those never made an undo step of its own: the undo went straight back past the edit.
    EXPECT_FALSE(processor->session().undoRandom());
}

TEST_F(SessionOperationsThreads, AnUndoDoesNotRecallTheSceneAgain)
{
    prepare();
    occupy({ 2 });
    ASSERT_TRUE(processor->session().selectMotionShape(20));
    runBlock();
    // The host's write of scene B takes effect in the next block, which puts B's stored shape 0 in
    // place of 20.
    hostSet(pi::scene, 2.0f / 8.0f);
    runBlock();
    ASSERT_EQ(codeOf(pi::motionShape), 0); // scene B's sound

    // The sound that the undo hands to the audio thread still names B as recalled: no second recall.
    ASSERT_TRUE(processor->session().undoRandom());
    ASSERT_EQ(codeOf(pi::motionShape), 20);
    // This block is the real test: a repeated recall would put shape 0 back here, although the
    // undo itself had looked right.
    runBlock();
    EXPECT_EQ(codeOf(pi::motionShape), 20);
}

TEST_F(SessionOperationsThreads, StepAlgorithmVisitsOnlySelectableAlgorithms)
{
    struct Case
    {
        const char* name;
        float start;
        int direction;
        // Limits the search to one algorithm family: 0 is BUFFER, and -1 searches all of them.
        int family;
        std::vector<int> codes; // after each step
    };
    // 2, 3, 4, 7 and 12 to 14 are retained; 15 needs an analysed reference, and there is none.
    const Case cases[] = {
        { "forward", code(0), 1, -1, { 1, 5, 6, 8, 9, 10, 11, 0 } },
        { "backward", code(0), -1, -1, { 11, 10, 9, 8, 6, 5, 1, 0 } },
        { "within the BUFFER family", code(0), 1, 0, { 1, 9, 0 } },
        { "from the missing code forward", missingCode, 1, -1, { 0 } },
        { "from the missing code backward", missingCode, -1, -1, { 11 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        hostSet(pi::algorithm, c.start);
        // Each step starts from the result of the one before. Going forward, 1 passes over 2, 3
        // and 4 to reach 5, and 11 passes over 12 to 15 and wraps to 0. The missing code lies
        // outside the ring, so a forward step enters it at 0 and a backward step at 11.
        for (const int expected : c.codes)
        {
            ASSERT_TRUE(processor->session().stepAlgorithm(c.direction, c.family));
            EXPECT_EQ(codeOf(pi::algorithm), expected);
        }
    }
}

TEST_F(SessionOperationsThreads, StepAlgorithmRefusesWithoutAMove)
{
    EXPECT_FALSE(processor->session().stepAlgorithm(0, -1));
    // Spectral Freeze (v2) is the only selectable SPECTRAL algorithm without a reference.
    hostSet(pi::algorithm, code(11));
    // Family 4 is SPECTRAL. The search finds no algorithm but the one already selected, which does
    // not count as a move, so the call returns false and writes nothing new.
    EXPECT_FALSE(processor->session().stepAlgorithm(1, 4));
    EXPECT_EQ(codeOf(pi::algorithm), 11);
}

TEST_F(SessionOperationsThreads, StepAlgorithmWritesTheStartingVarsExceptForBufferResonance)
{
    // A new processor starts on algorithm 0, so one step forward selects 1, Temporal Repeat, and
    // its four values are written along with it.
    ASSERT_TRUE(processor->session().stepAlgorithm(1, -1));
    EXPECT_EQ(vars(), temporalRepeatVars);

    hostSet(pi::algorithm, code(11));
    // Stands for a value set by the user. The step from 11 wraps to 0, and Buffer Resonance has to
    // leave all four VARs as it finds them.
    hostSet(pi::varA, 0.125f);
    const auto before = vars();
    ASSERT_TRUE(processor->session().stepAlgorithm(1, -1));
    ASSERT_EQ(codeOf(pi::algorithm), 0);
    EXPECT_EQ(vars(), before);
}

TEST_F(SessionOperationsThreads, SelectAlgorithmStoresTheSuccessorAndItsStartingVars)
{
    struct Case
    {
        const char* name;
        float start;
        std::uint32_t selected;
        bool accepted;
        int expectedCode;
        std::optional<std::array<float, 4>> expectedVars; // none: VAR A to D keep their values
    };
    const Case cases[] = {
        { "a retained code becomes its successor", code(0), 7, true, 11, spectralFreezeV2Vars },
        { "a different algorithm", code(0), 1, true, 1, temporalRepeatVars },
        { "the algorithm already selected", code(11), 11, true, 11, std::nullopt },
        { "Buffer Resonance", code(11), 0, true, 0, std::nullopt },
        { "a code above 15", code(5), 16, false, 5, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        hostSet(pi::algorithm, c.start);
        // Differs from the guide's VAR A of both algorithms in the table, 0.35 and 0.65. A case
        // that writes the starting values must therefore replace it, and a case that keeps them
        // must still show it.
        hostSet(pi::varA, 0.125f);
        const auto before = vars();

        EXPECT_EQ(processor->session().selectAlgorithm(c.selected), c.accepted);
        EXPECT_EQ(codeOf(pi::algorithm), c.expectedCode);
        // Exact comparison works here because the values are stored and read back as the same
        // floats, without arithmetic in the test.
        EXPECT_EQ(vars(), c.expectedVars.value_or(before));
    }
}

TEST_F(SessionOperationsThreads, ChoosingAnAlgorithmDropsAMotionTargetItCannotUse)
{
    struct Case
    {
        std::uint32_t motionTarget;
        std::uint32_t algorithm;
        std::uint32_t expectedTarget;
    };
    const Case cases[] = {
        { 1, 8, 0 },  // Digital Degrade has no repeat period
        { 4, 8, 4 },  // every algorithm has the lowpass
        { 2, 10, 2 }, // Multi-Grain (v2) has a grain density
        { 2, 1, 0 },  // Temporal Repeat has none
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c.motionTarget << " algorithm " << c.algorithm);
        restart();
        // The target is written first and then weighed against the algorithm being chosen. From
        // the same start, target 2 stays when 10 is selected and falls back to 0 when 1 is
        // selected.
        hostSet(pi::motionTarget, target(c.motionTarget));
        ASSERT_TRUE(processor->session().selectAlgorithm(c.algorithm));
        EXPECT_EQ(targetOf(), c.expectedTarget);
    }
}

TEST_F(SessionOperationsThreads, StepMotionShapeWrapsAndLeavesTheMissingCode)
{
    struct Case
    {
        float start;
        int direction;
        int expected;
    };
    // Shapes run from 0 to 64 and wrap at both ends. The missing code leads to 0 in both
    // directions, unlike a backward algorithm step, which enters at the last selectable code.
    const Case cases[] = {
        { code(0), -1, 64 }, { code(64), 1, 0 }, { code(10), 1, 11 }, { missingCode, -1, 0 }, { missingCode, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "from " << choiceCode(c.start) << " direction " << c.direction);
        restart();
        hostSet(pi::motionShape, c.start);
        ASSERT_TRUE(processor->session().stepMotionShape(c.direction));
        EXPECT_EQ(codeOf(pi::motionShape), c.expected);
        // Choosing a shape also switches motion on, whichever way the step went.
        EXPECT_EQ(value(pi::motionEnabled), 1.0f);
    }

    EXPECT_FALSE(processor->session().stepMotionShape(0));
    // 65 is the first code past the end and is refused; 64 is the last valid one.
    EXPECT_FALSE(processor->session().selectMotionShape(65));
    EXPECT_TRUE(processor->session().selectMotionShape(64));
    EXPECT_EQ(codeOf(pi::motionShape), 64);
}

TEST_F(SessionOperationsThreads, ChoosingAMotionShapeDropsAnUnsupportedTarget)
{
    // Algorithm 8 has no repeat period, yet the host can still write target 1 beside it. The pair
    // is only put right by the next choice of a shape.
    hostSet(pi::algorithm, code(8));
    hostSet(pi::motionTarget, target(1));
    ASSERT_TRUE(processor->session().stepMotionShape(1));
    EXPECT_EQ(targetOf(), 0u);

    // Target 3 is one that algorithm 8 supports, so the same check has to leave it alone. This
    // guards against an operation that clears the target every time.
    hostSet(pi::motionTarget, target(3));
    ASSERT_TRUE(processor->session().selectMotionShape(5));
    EXPECT_EQ(targetOf(), 3u);

    // Under a missing algorithm a filter target stays, a slot target goes.
    hostSet(pi::algorithm, missingCode);
    hostSet(pi::motionTarget, target(4));
    ASSERT_TRUE(processor->session().stepMotionShape(1));
    EXPECT_EQ(targetOf(), 4u);
    // Target 1 depends on the algorithm having a repeat period, which cannot be established for
    // the missing code, so it goes back to 0.
    hostSet(pi::motionTarget, target(1));
    ASSERT_TRUE(processor->session().stepMotionShape(1));
    EXPECT_EQ(targetOf(), 0u);
}

TEST_F(SessionOperationsThreads, FixSelectionsRepairsOnlyWhatCannotPlay)
{
    struct Case
    {
        const char* name;
        float algorithm, shape;
        std::uint32_t motionTarget;
        bool changed;
        int expectedAlgorithm, expectedShape;
        std::uint32_t expectedTarget;
    };
    // A missing algorithm or shape becomes 0, and the target is judged against the algorithm after
    // its repair: target 1 stays with Buffer Resonance, while 2 falls to 0. Codes that are known
    // keep their values.
    const Case cases[] = {
        { "missing algorithm and shape", missingCode, missingCode, 1, true, 0, 0, 1 },
        { "missing shape and a target the algorithm lacks", code(8), missingCode, 1, true, 8, 0, 0 },
        { "missing algorithm, target of the old one", missingCode, code(3), 2, true, 0, 3, 0 },
        { "nothing to repair", code(10), code(3), 2, false, 10, 3, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        hostSet(pi::algorithm, c.algorithm);
        hostSet(pi::motionShape, c.shape);
        hostSet(pi::motionTarget, target(c.motionTarget));
        // The repair may replace the algorithm code but does not write starting VARs as a
        // selection does, so this value has to survive.
        hostSet(pi::varA, 0.125f);
        const auto before = vars();

        EXPECT_EQ(processor->session().fixSelections(), c.changed);
        EXPECT_EQ(codeOf(pi::algorithm), c.expectedAlgorithm);
        EXPECT_EQ(codeOf(pi::motionShape), c.expectedShape);
        EXPECT_EQ(targetOf(), c.expectedTarget);
        EXPECT_EQ(vars(), before);
        // One call repairs everything; a second finds nothing left to change and says so.
        EXPECT_FALSE(processor->session().fixSelections());
    }
}

TEST_F(SessionOperationsThreads, ResetAlgorithmAndMotionWritesTheGuideStart)
{
    // Equal to none of the guide values below, so a VAR that the reset wrote can be told from one
    // it left. As 1/16 it is also exact in a float.
    constexpr float userVar = 0.0625f;
    struct Case
    {
        std::uint32_t algorithm;
        std::array<std::optional<float>, 4> expectedVars; // none: the user's value stays
        int expectedShape;
        float expectedDepth;
    };
    // A reset writes fewer VARs than a selection may: choosing algorithm 1 sets VAR D to 0.5,
    // while resetting it leaves D at the user's value.
    const Case cases[] = {
        { 0, { std::nullopt, std::nullopt, std::nullopt, std::nullopt }, 0, 0.3f },
        { 1, { 0.35f, 0.4f, 0.65f, std::nullopt }, 0, 0.3f },
        { 6, { std::nullopt, 0.45f, 0.55f, 0.8f }, 0, 0.3f },
        { 10, { 0.5f, 0.5f, 0.3f, 0.75f }, 15, 0.3f }, // its first suggested shape is "rhythm.ratchet"
        { 15, { 0.82f, 0.35f, 0.5f, 0.3f }, 0, 0.35f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "algorithm " << c.algorithm);
        restart();
        // A host write is not held to the rules of stepAlgorithm(), so it can put 15 in place
        // although there is no analysed reference.
        hostSet(pi::algorithm, code(c.algorithm));
        for (const auto index : { pi::varA, pi::varB, pi::varC, pi::varD })
            hostSet(index, userVar);
        // Every motion setting is moved away from its reset value first; otherwise a setting that
        // the reset forgot could pass unnoticed.
        hostSet(pi::motionShape, code(40));
        hostSet(pi::motionEnabled, 0.0f);
        hostSet(pi::motionAutoMap, 0.0f);
        hostSet(pi::motionTarget, target(4));
        hostSet(pi::motionDepth, 0.9f);

        ASSERT_TRUE(processor->session().resetAlgorithmAndMotion());
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_EQ(vars()[k], c.expectedVars[k].value_or(userVar)) << "VAR " << static_cast<char>('A' + k);
        EXPECT_EQ(codeOf(pi::motionShape), c.expectedShape);
        EXPECT_EQ(value(pi::motionEnabled), 1.0f);
        EXPECT_EQ(value(pi::motionAutoMap), 1.0f);
        EXPECT_EQ(targetOf(), 0u);
        EXPECT_EQ(value(pi::motionDepth), c.expectedDepth);
        // The second reset finds everything at its start already and reports that nothing changed.
        EXPECT_FALSE(processor->session().resetAlgorithmAndMotion());
    }

    // The missing code has no guide entry to start from, so the reset is refused.
    hostSet(pi::algorithm, missingCode);
    EXPECT_FALSE(processor->session().resetAlgorithmAndMotion());
}

TEST_F(SessionOperationsThreads, ResetOfBufferResonanceAlsoResetsItsBuffer)
{
    // No algorithm is set here because a new processor is already on 0, Buffer Resonance. These
    // five values are moved off their starting points for the reset to bring back.
    hostSet(pi::divide, 0.9f);
    hostSet(pi::buffer, 0.9f);
    hostSet(pi::bufferSync, 1.0f);
    hostSet(pi::transition, 0.1f);
    hostSet(pi::smooth, 0.1f);
    ASSERT_TRUE(processor->session().resetAlgorithmAndMotion());
    // The expected positions come from the engine's own conversions, a divide of 8 and a buffer of
    // 128 ms. The cast matches the float that the parameter stores; comparing with the double
    // could fail on rounding.
    EXPECT_EQ(value(pi::divide), static_cast<float>(BufferEngine::normalisedFromDivide(8.0)));
    EXPECT_EQ(value(pi::buffer), static_cast<float>(BufferEngine::normalisedFromBufferMs(128.0)));
    EXPECT_EQ(value(pi::bufferSync), 0.0f);
    EXPECT_EQ(value(pi::transition), 0.5f);
    EXPECT_EQ(value(pi::smooth), 0.65f);
}

TEST_F(SessionOperationsThreads, ASceneGuardOutlivesNoChange)
{
    struct Case
    {
        const char* name;
        // Takes the fixture and not the processor: the table is built before restart() replaces
        // the processor, so a captured reference to it would dangle when the change runs.
        std::function<void(SessionOperations&)> change;
        bool guardCurrent;
    };
    const Case cases[] = {
        { "nothing changed", [](SessionOperations&) {}, true },
        { "an edit of the current sound", [](SessionOperations& t) { t.processor->session().stepMotionShape(1); },
          false },
        { "a host write", [](SessionOperations& t) { t.hostSet(pi::varB, 0.875f); }, false },
        { "a capture", [](SessionOperations& t) { t.processor->session().captureScene(); }, false },
        { "the other compare slot", [](SessionOperations& t) { t.processor->session().selectCompareSlot(1); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        const auto guard = processor->session().takeSceneEditGuard();
        ASSERT_NE(guard, nullptr);
        c.change(*this);
        // Read after the change, because a capture moves the current scene itself, from none to A.
        // A refused choice must leave the scene as the change left it.
        const auto sceneBefore = status().currentScene;

        EXPECT_EQ(processor->session().selectSceneChecked(3, *guard), c.guardCurrent);
        EXPECT_EQ(status().currentScene, c.guardCurrent ? 3u : sceneBefore);
    }
}

TEST_F(SessionOperationsThreads, ReplaceSceneNeedsACurrentGuardOnAnOccupiedScene)
{
    // With no scene chosen there is nothing to replace, so even a guard that is up to date is
    // refused.
    const auto withoutScene = processor->session().takeSceneEditGuard();
    EXPECT_FALSE(processor->session().replaceScene(*withoutScene));

    occupy({ 1 });
    ASSERT_TRUE(processor->session().selectMotionShape(7));
    ASSERT_TRUE(status().sceneDirty);
    // Taken after the edit that made the scene dirty; a guard from before it would be as stale as
    // the one further down.
    const auto guard = processor->session().takeSceneEditGuard();
    EXPECT_TRUE(processor->session().isSceneEditGuardCurrent(*guard));
    EXPECT_TRUE(processor->session().replaceScene(*guard));
    EXPECT_FALSE(status().sceneDirty);

    // Current when taken; the edit on the next line is what makes it stale. The refused
    // replacement must not store shape 8, which is why the scene is still dirty at the end.
    const auto stale = processor->session().takeSceneEditGuard();
    ASSERT_TRUE(processor->session().selectMotionShape(8));
    EXPECT_FALSE(processor->session().isSceneEditGuardCurrent(*stale));
    EXPECT_FALSE(processor->session().replaceScene(*stale));
    EXPECT_TRUE(status().sceneDirty);
}

TEST_F(SessionOperationsThreads, CompareSlotsKeepTheSoundThatWasLeft)
{
    ASSERT_TRUE(processor->session().selectMotionShape(10));
    // Copies the sound of slot 0 to the other slot, so slot 1 holds 10 while slot 0 goes on to 20.
    processor->session().copyCompareSlot();
    ASSERT_TRUE(processor->session().selectMotionShape(20));

    // Leaving slot 0 has to keep its live sound, 20, before slot 1 brings in 10. The return to
    // slot 0 below fails if that is missed.
    processor->session().selectCompareSlot(1);
    EXPECT_EQ(status().compareSlot, 1u);
    EXPECT_EQ(codeOf(pi::motionShape), 10);

    processor->session().selectCompareSlot(0);
    EXPECT_EQ(status().compareSlot, 0u);
    EXPECT_EQ(codeOf(pi::motionShape), 20);

    // Only slots 0 and 1 exist. The test reads the status afterwards to see that the request for
    // slot 2 had no effect.
    processor->session().selectCompareSlot(2);
    EXPECT_EQ(status().compareSlot, 0u);
}

TEST_F(SessionOperationsThreads, ACompareSlotDoesNotRecallTheSceneAgain)
{
    prepare();
    occupy({ 2 });
    ASSERT_TRUE(processor->session().selectMotionShape(30));
    // Puts shape 30 into slot 1 before the recall, so that the recalled sound in slot 0 and the
    // copy differ.
    processor->session().copyCompareSlot();
    hostSet(pi::scene, 2.0f / 8.0f);
    runBlock();
    ASSERT_EQ(codeOf(pi::motionShape), 0); // scene B's sound

    processor->session().selectCompareSlot(1);
    ASSERT_EQ(codeOf(pi::motionShape), 30);
    // If changing the slot set off B's recall again, this block would overwrite 30 with 0.
    runBlock();
    EXPECT_EQ(codeOf(pi::motionShape), 30);
}

TEST_F(SessionOperationsThreads, HostWritesAndPluginWritesCarryTheirMark)
{
    struct Case
    {
        const char* name;
        std::function<void(SessionOperations&)> operation;
        std::size_t parameter;
        bool pluginMark;
    };
    // Writes of the algorithm and its VARs carry the plugin mark. Writes of the trace and scene
    // parameters go out without it, as a host's own would, so the mark alone does not tell who
    // asked for them.
    const Case cases[] = {
        { "a chosen algorithm", [](SessionOperations& t) { t.processor->session().selectAlgorithm(5); }, pi::algorithm,
          true },
        { "its starting VAR", [](SessionOperations& t) { t.processor->session().selectAlgorithm(5); }, pi::varB, true },
        { "arming a trace", [](SessionOperations& t) { t.processor->session().armTraceRecording(false); },
          pi::tracePlay, false },
        { "stopping a trace", [](SessionOperations& t) { t.processor->session().stopTrace(); }, pi::tracePlay, false },
        { "recalling a scene",
          [](SessionOperations& t)
          {
              t.occupy({ 2 });
              t.selectScene(2);
          },
          pi::scene, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        // Written before the counter is read, so that it does not pass for the write of the
        // operation under test.
        hostSet(pi::tracePlay, 1.0f);
        const auto before = ParameterWord::counterOf(word(c.parameter));
        c.operation(*this);
        // Asks only that the counter moved and not by how much, since recalling a scene here goes
        // through several operations.
        EXPECT_NE(ParameterWord::counterOf(word(c.parameter)), before);
        EXPECT_EQ(ParameterWord::isPluginWrite(word(c.parameter)), c.pluginMark);
    }
    // Relies on the last case in the table, whose processor is still in place: scene B is stored
    // as 2 / 8. A case added after it would change what this line reads.
    EXPECT_EQ(value(pi::scene), 2.0f / 8.0f);
}

TEST_F(SessionOperationsThreads, EngineVersionsAreRequestedAndTakenAtTheNextPreparation)
{
    using Setter = bool (SessionHost::*)(std::uint32_t);
    struct Case
    {
        const char* name;
        // Pointers to members let one loop body serve both engines; a case names the setter
        // together with the two status fields that belong to it.
        Setter set;
        std::uint32_t SessionStatus::*requested;
        std::uint32_t SessionStatus::*active;
        std::uint32_t version;
        bool accepted;
    };
    const Case cases[] = {
        { "handover 3", &SessionHost::setHandoverVersion, &SessionStatus::handoverVersion,
          &SessionStatus::activeHandoverVersion, 3, false },
        { "handover 0", &SessionHost::setHandoverVersion, &SessionStatus::handoverVersion,
          &SessionStatus::activeHandoverVersion, 0, false },
        { "handover 1", &SessionHost::setHandoverVersion, &SessionStatus::handoverVersion,
          &SessionStatus::activeHandoverVersion, 1, true },
        { "motion filter 3", &SessionHost::setMotionFilterVersion, &SessionStatus::motionFilterVersion,
          &SessionStatus::activeMotionFilterVersion, 3, false },
        { "motion filter 1", &SessionHost::setMotionFilterVersion, &SessionStatus::motionFilterVersion,
          &SessionStatus::activeMotionFilterVersion, 1, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        restart();
        // Prepared before the first status is read, so that the active versions are those of a
        // finished preparation.
        prepare();
        const auto before = status();

        EXPECT_EQ((processor->session().*c.set)(c.version), c.accepted);
        const auto after = status();
        EXPECT_EQ(after.*c.requested, c.accepted ? c.version : before.*c.requested);
        // Accepted or not, a request must leave the running version alone until the next
        // preparation.
        EXPECT_EQ(after.*c.active, before.*c.active);

        // The active version now equals the requested one: the new version after an accepted
        // request, the earlier one after a refusal.
        prepare();
        EXPECT_EQ(status().*c.active, after.*c.requested);
    }
}

TEST_F(SessionOperationsThreads, ARecalledSceneIsTakenOverOnce)
{
    prepare();
    occupy({ 1 });
    // Makes A dirty with a shape other than the stored 0, so that the recall shows in both the
    // flag and the shape.
    ASSERT_TRUE(processor->session().selectMotionShape(30));
    ASSERT_TRUE(status().sceneDirty);

    // The audio thread recalls A at its boundary (at once while the host is stopped); the model follows.
    selectScene(1);
    runBlock();
    const auto recalled = status();
    EXPECT_EQ(recalled.recalledScene, 1u);
    EXPECT_EQ(recalled.currentScene, 1u);
    EXPECT_FALSE(recalled.sceneDirty);
    EXPECT_EQ(codeOf(pi::motionShape), 0);

    // The word still names A, but that recall has been taken over already.
    selectScene(5);
    // If the same recall were taken over again, reading the status would move the current scene
    // from 5 back to 1.
    EXPECT_EQ(status().currentScene, 5u);
}

TEST_F(SessionOperationsThreads, ARecallOfAnEmptySceneIsIgnored)
{
    selectScene(3);
    // Scene 4 holds nothing, so taking this recall over would leave an empty scene current in
    // place of the chosen one.
    vorlen::v5::ProcessorProbe::setRecalledScene(*processor, 4);
    EXPECT_EQ(status().currentScene, 3u);
}

TEST_F(SessionOperationsThreads, AnEditStaysNewUntilTheAudioThreadAdoptsIt)
{
    prepare();
    runBlock();
    // Read after a first block, so that adopting the starting sound is not counted below.
    const auto adoptions = processor->session().readPerformanceStatus().adoptionCount;

    // The plain publish replaces the edit's snapshot before any block read it.
    ASSERT_TRUE(processor->session().selectAlgorithm(5));
    processor->session().copyCompareSlot();
    runBlock();
    // Exactly one more: the block sees only the latest snapshot, but that one must still count as
    // new. An unchanged count would mean the replacement had lost the edit.
    EXPECT_EQ(processor->session().readPerformanceStatus().adoptionCount, adoptions + 1);
}

// Calls session operations from inside the parameter notifications of another one.
struct ReenteringListener final : juce::AudioProcessorParameter::Listener
{
    // Keeps only a reference, so the processor has to outlive the listener's last call.
    explicit ReenteringListener(Processor& p) : processor(p) {}

    void parameterValueChanged(int, float) override
    {
        // Runs while the outer operation is still notifying. The status call has to hand back the
        // same object unfilled, which the sentinel shows, and the edit has to return false at
        // once; waiting for the session would block for ever.
        SessionStatus status;
        status.currentScene = sentinel;
        statusUntouched = &processor.session().getSessionStatus(status) == &status && status.currentScene == sentinel;
        nestedEdit = processor.session().stepMotionShape(1);
        ++calls;
    }
    void parameterGestureChanged(int, bool) override {}

    // Lies outside the scene numbers 0 to 8, so a status that was filled in cannot contain it by
    // chance.
    static constexpr std::uint32_t sentinel = 77;
    Processor& processor;
    int calls = 0;
    // Both flags start opposite to the expected result, so a listener that was never called cannot
    // pass.
    bool statusUntouched = false;
    bool nestedEdit = true;
};

TEST_F(SessionOperationsThreads, AListenerThatStartsAnOperationIsRefusedNotDeadlocked)
{
    // The processor and the listener stay alive with the worker if it never returns.
    std::shared_ptr<Processor> shared = std::move(processor);
    // The fixture's own pointer is empty from here on, so helpers such as value() and status()
    // must not be used in this test.
    auto listener = std::make_shared<ReenteringListener>(*shared);
    shared->getHostParameter(pi::algorithm).addListener(listener.get());

    // A packaged_task is used because the future of std::async waits in its destructor, which
    // would hang the test in the very case it is meant to report.
    std::packaged_task<bool()> task([shared, listener] { return shared->session().selectAlgorithm(5); });
    auto result = task.get_future();
    std::thread worker(std::move(task));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        // Destroying a thread that is still joinable ends the whole program, so a stuck worker is
        // let go before the test fails.
        worker.detach();
        FAIL() << "selectAlgorithm did not return: the nested operation waits for the session mutex";
    }
    // The join also makes the worker's writes to the listener's plain fields visible to the checks
    // below.
    worker.join();

    EXPECT_TRUE(result.get());
    EXPECT_GE(listener->calls, 1);
    EXPECT_TRUE(listener->statusUntouched);
    EXPECT_FALSE(listener->nestedEdit);
    EXPECT_EQ(choiceCode(shared->getHostParameter(pi::algorithm).getValue()), 5);

    // Outside a notification the same calls run.
    shared->getHostParameter(pi::algorithm).removeListener(listener.get());
    SessionStatus status;
    shared->session().getSessionStatus(status);
    EXPECT_EQ(status.currentScene, 0u);
    EXPECT_TRUE(shared->session().stepMotionShape(1));
}
} // namespace
