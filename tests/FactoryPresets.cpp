// Factory sounds: the table's values, loading and stepping through the processor, the match the session status
// reports, and what a factory sound leaves alone.
#include "V5/Session/FactoryPresets.h"
#include "V5/Plugin/FactoryPresetLoaderInterface.h"
#include "V5/Plugin/Processor.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vorlen::v5::choiceCode;
using vorlen::v5::factoryPresetCount;
using vorlen::v5::factoryPresets;
using vorlen::v5::factoryPresetValues;
using vorlen::v5::FieldGenerator;
using vorlen::v5::findFactoryPreset;
using vorlen::v5::HostParameter;
using vorlen::v5::parameterCount;
using vorlen::v5::Processor;
using vorlen::v5::RandomState;
using vorlen::v5::SessionModel;
using vorlen::v5::SessionStatus;
using vorlen::v5::SoundRecord;
namespace pi = vorlen::v5::parameterIndex;

namespace
{
// Rows from this index on also bring their own field generator and random state. Classic rows
// below it, such as row 2, leave both as the current sound had them, so the seed checks apply only
// from here.
constexpr std::size_t firstRecipe = 4;

// The field seed and random seeds of recipe row r, spelt out byte by byte.
constexpr std::uint64_t fieldSeedOf(std::uint64_t row)
{
    // Each letter takes one byte from the top, bits 8 to 23 stay zero and the row fills the low
    // end. Row 5 gives 0x4649454C44000005. Spelling it out here keeps the expected seed
    // independent of the code under test.
    return (std::uint64_t { 'F' } << 56) | (std::uint64_t { 'I' } << 48) | (std::uint64_t { 'E' } << 40)
           | (std::uint64_t { 'L' } << 32) | (std::uint64_t { 'D' } << 24) | row;
}

// GoogleTest builds a new fixture, and with it a new processor, for each test, so no test inherits
// a loaded row, an undo step or a remembered row from another.
class FactorySounds : public ::testing::Test
{
public:
    // Held by pointer so that a test can swap in a fresh processor midway, as the stepping test
    // does for each of its cases.
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();

    float value(std::size_t index) const { return processor->getHostParameter(index).getValue(); }
    void hostSet(std::size_t index, float x) { processor->getHostParameter(index).setValueNotifyingHost(x); }

    // Asks the session again on each call, so two calls may describe different moments. Tests that
    // compare several fields of one moment keep the returned copy.
    SessionStatus status()
    {
        SessionStatus s;
        processor->session().getSessionStatus(s);
        return s;
    }

    // Returns the record by value, so a test can keep it and compare it with the sound after later
    // loads.
    SoundRecord current() { return processor->session().copySessionModel()->sounds[SessionModel::currentSound]; }
};

// The comparison is exact because matching a row depends on it. It covers the whole table,
// including the three parameters that the loading test leaves out.
TEST(FactoryPresetTable, EveryValueIsWhatTheHostSanitiserKeeps)
{
    // A value off the sanitiser's grid would load as another float, and the loaded sound would never match its row.
    for (std::size_t row = 0; row < factoryPresetCount; ++row)
    {
        const auto values = factoryPresetValues(row);
        for (std::size_t index = 0; index < parameterCount; ++index)
            EXPECT_EQ(HostParameter::sanitise(index, values[index]), values[index])
                << "row " << row << ", parameter " << index;
    }
}

TEST(FactoryPresetTable, RecipeRandomStateCarriesTheRowInItsSeeds)
{
    // The row sits in the lowest byte of both seeds. The random state keeps the listed algorithm
    // code 2, whereas the algorithm parameter holds its successor, code 10, so the two may differ
    // without being out of step.
    const auto state = RandomState::forFactoryPreset(9);
    EXPECT_EQ(state.seed, 0x564F524C454E5009ull); // "VORLENP", 9
    EXPECT_EQ(state.engineSeed, 0x46585009u);     // "FXP", 9
    EXPECT_EQ(state.algorithm, 2u);               // the table's Multi-Grain v1, as listed
    EXPECT_EQ(state.family, 1u);                  // GRAIN
    // The streams must follow from the main seed alone: seeding from the same number without a
    // preset gives the same ones.
    EXPECT_EQ(state.streams, RandomState::seeded(0x564F524C454E5009ull).streams);
}

TEST_F(FactorySounds, EveryRowLoadsAndIsReportedAsTheMatch)
{
    // One processor takes the rows in turn, so each load starts from the sound of the row before.
    // A value that loading forgot to write would show up as a leftover of that row.
    for (std::uint32_t row = 0; row < factoryPresetCount; ++row)
    {
        SCOPED_TRACE("row " + std::to_string(row) + " " + std::string(factoryPresets[row].displayName));
        ASSERT_TRUE(processor->session().loadFactoryPreset(row));

        const auto values = factoryPresetValues(row);
        for (std::size_t index = 0; index < parameterCount; ++index)
        {
            // These three are not held to the row. The legacy pair belongs to the session and
            // survives loading, and scene recall takes no part in the match.
            if (index != pi::scene && index != pi::sourceMode && index != pi::sourcePlay)
            {
                EXPECT_EQ(value(index), values[index]) << "parameter " << index;
            }
        }

        const auto s = status();
        // The match found by the session, the row it remembers and a direct search on the stored
        // sound must agree. The casts are needed because these results are signed, with -1 for no
        // match.
        EXPECT_EQ(s.factoryMatch, static_cast<std::int32_t>(row));
        EXPECT_EQ(s.lastFactorySound, static_cast<std::int32_t>(row));
        EXPECT_EQ(findFactoryPreset(current(), true), static_cast<std::int32_t>(row));
        if (row >= firstRecipe)
        {
            EXPECT_EQ(s.fieldSeed, fieldSeedOf(row));
            EXPECT_EQ(s.fieldEpoch, 0u);
            EXPECT_EQ(s.randomSeed, RandomState::forFactoryPreset(row).seed);
        }
    }
    // The count is one past the last row, the smallest index that must be refused.
    EXPECT_FALSE(processor->session().loadFactoryPreset(factoryPresetCount));
}

TEST_F(FactorySounds, SoftCloudStoresTheMultiGrainSuccessor)
{
    // The sanitiser turns code 2 into code 10, and the table test demands values the sanitiser
    // leaves alone, so the row's values must already carry the successor when they are loaded.
    ASSERT_TRUE(processor->session().loadFactoryPreset(7));
    EXPECT_EQ(choiceCode(value(pi::algorithm)), 10); // Multi-Grain v2 for the listed first version
    EXPECT_EQ(choiceCode(value(pi::motionShape)), 37);
    EXPECT_EQ(value(pi::fieldEnabled), 1.0f);
    EXPECT_EQ(value(pi::varA), 0.5f);
    EXPECT_EQ(value(pi::varB), 0.65f);
    EXPECT_EQ(value(pi::varC), 0.3f);
    EXPECT_EQ(value(pi::varD), 1.0f);
}

TEST_F(FactorySounds, OnlyRecipesReplaceFieldAndRandomState)
{
    ASSERT_TRUE(processor->session().loadFactoryPreset(5));
    const auto recipe = current();
    EXPECT_EQ(recipe.fieldGenerator, FieldGenerator(fieldSeedOf(5)));
    EXPECT_EQ(recipe.randomState, RandomState::forFactoryPreset(5));

    // Loading a classic row on top of a recipe is the telling order: the field and random state
    // still have to be those of row 5 afterwards.
    ASSERT_TRUE(processor->session().loadFactoryPreset(2));
    const auto classic = current();
    EXPECT_EQ(classic.fieldGenerator, recipe.fieldGenerator);
    EXPECT_EQ(classic.randomState, recipe.randomState);

    // Loading the recipe twice shows that it sets its seeds outright and does not advance them:
    // the second load has to end in the same record as the very first one.
    ASSERT_TRUE(processor->session().loadFactoryPreset(5));
    ASSERT_TRUE(processor->session().loadFactoryPreset(5));
    EXPECT_TRUE(current().equals(recipe, true));
}

TEST_F(FactorySounds, MatchIgnoresSceneRecallAndTheLegacyPair)
{
    EXPECT_EQ(status().factoryMatch, 0) << "a new sound is the initial factory sound";

    // Moving the scene parameter alone must not cost the sound its match with row 0.
    hostSet(pi::scene, 0.125f);
    EXPECT_EQ(status().factoryMatch, 0);

    // The legacy pair is the session's: it survives every factory sound, and a sound still matches with it.
    const float source = 1.0f - factoryPresetValues(0)[pi::sourceMode];
    // One minus a switch value is its other position, so a listed 1 becomes 0. Both settings then
    // differ from row 0, and a load that wrote the pair would be noticed.
    const float play = 1.0f - factoryPresetValues(0)[pi::sourcePlay];
    hostSet(pi::sourceMode, source);
    hostSet(pi::sourcePlay, play);
    for (std::uint32_t row = 0; row < factoryPresetCount; ++row)
    {
        ASSERT_TRUE(processor->session().loadFactoryPreset(row));
        EXPECT_EQ(value(pi::sourceMode), source) << "row " << row;
        EXPECT_EQ(value(pi::sourcePlay), play) << "row " << row;
        EXPECT_EQ(status().factoryMatch, static_cast<std::int32_t>(row));
    }
}

TEST_F(FactorySounds, RecipeMatchNeedsItsFieldAndSeeds)
{
    ASSERT_TRUE(processor->session().loadFactoryPreset(9));
    auto sound = current();
    ASSERT_EQ(findFactoryPreset(sound, true), 9);
    EXPECT_EQ(findFactoryPreset(sound, false), -1) << "only the classic rows asked for";

    // Each copy departs from row 9 in one respect while all parameters still fit, so a search that
    // looked at parameters alone would wrongly answer 9.
    auto otherField = sound;
    otherField.fieldGenerator = FieldGenerator(fieldSeedOf(10));
    auto otherSeed = sound;
    // Flipping the lowest bit turns the final 09 of the seed into 08, the seed of row 8. The
    // search must not answer 8 either, since the parameters are still those of row 9.
    otherSeed.randomState.seed ^= 1;
    auto otherEngineSeed = sound;
    otherEngineSeed.randomState.engineSeed ^= 1;
    for (const auto* changed : { &otherField, &otherSeed, &otherEngineSeed })
        EXPECT_EQ(findFactoryPreset(*changed, true), -1);
}

TEST_F(FactorySounds, StepsContinueFromTheMatchOrTheLastRow)
{
    struct Case
    {
        const char* name;
        int loadFirst;  // -1: a fresh processor
        bool editAfter; // move VAR A after loading, so that the sound matches no row
        int direction;
        std::int32_t expected;
    };
    // A step starts from the matching row, else from the last row loaded, else from outside the
    // table. The expected rows assume 22 entries, 0 to 21. A new sound equals row 0 but must not
    // count as loaded: stepping forward from a remembered row 0 would give 1, not the 0 expected
    // in the first case.
    const Case cases[] = {
        { "no match, no last row, forward", -1, true, +1, 0 }, { "no match, no last row, backward", -1, true, -1, 21 },
        { "edited row 7 continues forward", 7, true, +1, 8 },  { "edited row 7 continues backward", 7, true, -1, 6 },
        { "row 21 wraps forward", 21, false, +1, 0 },          { "row 0 wraps backward", 0, false, -1, 21 },
        { "a large direction is one step", 3, false, +5, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The last row is remembered by the session, so reusing a processor would let one case
        // decide the starting point of the next.
        processor = std::make_unique<Processor>();
        if (c.loadFirst >= 0)
        {
            ASSERT_TRUE(processor->session().loadFactoryPreset(static_cast<std::uint32_t>(c.loadFirst)));
        }
        if (c.editAfter)
            hostSet(pi::varA, 0.123f);
        // Confirms the starting point before the step. The cases without a load need the edit too,
        // because an untouched new sound matches row 0.
        ASSERT_EQ(status().factoryMatch, c.editAfter ? -1 : c.loadFirst);

        ASSERT_TRUE(processor->session().stepFactoryPreset(c.direction));
        EXPECT_EQ(status().factoryMatch, c.expected);
    }

    // Zero names no direction, so the step is refused.
    EXPECT_FALSE(processor->session().stepFactoryPreset(0));
}

TEST_F(FactorySounds, LoadingIsOneUndoStep)
{
    // The edit comes before the load so that undo has something to return to: 0.3 must come back,
    // not the default of a new sound.
    hostSet(pi::mix, 0.3f);
    ASSERT_TRUE(processor->session().loadFactoryPreset(12));
    ASSERT_TRUE(processor->session().undoRandom());
    EXPECT_EQ(value(pi::mix), 0.3f);
    // Row 12 is a recipe and replaced the random state as well. A single undo has to bring back
    // parameters and seeds together.
    EXPECT_EQ(current().randomState.seed, RandomState::defaultSeed);
    ASSERT_TRUE(processor->session().redoRandom());
    EXPECT_EQ(status().factoryMatch, 12);
}

TEST_F(FactorySounds, TheHostsLoaderRunsTheSessionOperation)
{
    void* object = nullptr;
    ASSERT_EQ(processor->queryIAudioProcessor(vorlen::v5::IFactoryPresetLoader_iid, &object), Steinberg::kResultOk);
    // A void pointer carries no type, so this cast is valid only if the query stored a pointer to
    // exactly this interface.
    auto* loader = static_cast<vorlen::v5::IFactoryPresetLoader*>(object);
    hostSet(pi::mix, 0.3f);

    // The interface takes a signed row, so both sides of the range need refusing: -1 and the first
    // index past the end. The mix value shows that a refused row changes nothing.
    for (const auto row : { -1, static_cast<int>(factoryPresetCount) })
    {
        EXPECT_EQ(loader->loadFactoryPreset(row), Steinberg::kResultFalse) << "row " << row;
        EXPECT_EQ(value(pi::mix), 0.3f) << "row " << row;
    }

    EXPECT_EQ(loader->loadFactoryPreset(12), Steinberg::kResultOk);
    EXPECT_EQ(status().factoryMatch, 12);
    // That one undo takes the load back shows the loader went through the session's own operation
    // and did not write parameters directly.
    ASSERT_TRUE(processor->session().undoRandom());
    EXPECT_EQ(value(pi::mix), 0.3f);
    // The fixture's unique_ptr still owns the processor, so releasing the interface must not
    // delete it.
    EXPECT_EQ(loader->release(), 0u);
}

TEST_F(FactorySounds, LoadingKeepsTracesReferencesScenesAndCompareSlots)
{
    // A restored session with a trace and a reference on the current sound, scene B and a different compare slot B.
    auto model = SessionModel::create();
    auto& sound = model->sounds[SessionModel::currentSound];
    sound.trace.count = 2;
    sound.trace.points[0] = { 0.0, 0.2f, 0.3f };
    sound.trace.points[1] = { 1.0, 0.7f, 0.6f };
    sound.referenceId = 42;
    model->sounds[2] = sound;
    model->sounds[2].parameters[pi::mix] = 0.25f;
    // Bit 1 stands for scene record 2, so the mask and the current scene name the same scene.
    model->sceneMask = 0b10;
    model->currentScene = 2;
    model->sounds[SessionModel::firstCompareSlot + 1].parameters[pi::varB] = 0.75f;
    const auto chunk = vorlen::v5::writeSessionState(*model, nullptr);
    ASSERT_FALSE(chunk.empty());
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_TRUE(processor->isStateAccepted());
    // Taken from the processor after the restore, not from the model built above, so that anything
    // the restore itself adjusts is not blamed on loading the preset.
    const auto before = processor->session().copySessionModel();

    ASSERT_TRUE(processor->session().loadFactoryPreset(15));

    const auto after = processor->session().copySessionModel();
    const auto& loaded = after->sounds[SessionModel::currentSound];
    EXPECT_TRUE(loaded.trace.sameTrace(before->sounds[SessionModel::currentSound].trace));
    EXPECT_EQ(loaded.referenceId, 42u);
    EXPECT_EQ(after->sceneMask, before->sceneMask);
    EXPECT_EQ(after->currentScene, before->currentScene);
    EXPECT_EQ(after->compareSlot, before->compareSlot);
    // Starts at 1 to pass over the current sound, the one record that loading is meant to replace.
    // Scene records and compare slots must come through untouched.
    for (std::size_t k = 1; k < SessionModel::soundCount; ++k)
        EXPECT_TRUE(after->sounds[k].equals(before->sounds[k], true)) << "sound record " << k;
}

TEST_F(FactorySounds, RestoredSessionRemembersTheRowItsSoundEquals)
{
    Processor source;
    ASSERT_TRUE(source.session().loadFactoryPreset(5));
    juce::MemoryBlock chunk;
    source.getStateInformation(chunk);

    // Row 9 is loaded first so that the processor already remembers a different row. A restore
    // that left the memory alone would report 9 below.
    ASSERT_TRUE(processor->session().loadFactoryPreset(9));
    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    ASSERT_TRUE(processor->isStateAccepted());

    // Edited before any status is read: only the restore itself can have named row 5.
    hostSet(pi::varA, 0.123f);
    const auto s = status();
    EXPECT_EQ(s.factoryMatch, -1);
    EXPECT_EQ(s.lastFactorySound, 5);
}
} // namespace
