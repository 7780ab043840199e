// The session records: seeded random streams, the field landscape, sound equality and the superseded-algorithm
// upgrade, writing engine settings back into a sound, the undo and EVOLVE rings, and algorithm stepping.
#include "V5/Session/AlgorithmSelection.h"
#include "V5/Session/EvolveState.h"
#include "V5/Session/FieldGenerator.h"
#include "V5/Session/Pcg32.h"
#include "V5/Session/RandomState.h"
#include "V5/Session/SessionModel.h"
#include "V5/Session/SoundHistory.h"
#include "V5/Session/SoundRecord.h"

#include "V5/Engine/EngineSettings.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace vorlen::v5;
namespace id = parameterIndex;

namespace
{
// Choice parameters hold their code as a fraction of 255, so code 10 is stored as 10/255 and code
// 255 as 1.0. choiceCode turns the fraction back into the code.
float codeValue(std::uint32_t code)
{
    return static_cast<float>(code) / 255.0f;
}

std::string_view text(const std::array<char, SoundIdentity::idBytes>& bytes)
{
    // strnlen stops at the end of the array even when no terminator is found. The view points into
    // the caller's bytes and is valid only as long as they are.
    return { bytes.data(), ::strnlen(bytes.data(), bytes.size()) };
}
} // namespace

TEST(SessionRandom, Pcg32MatchesTheReferenceGenerator)
{
    // The reference generator's demo: initial state 42 on sequence 54.
    auto stream = Pcg32::seeded(42, 54);
    EXPECT_EQ(stream.next(), 0xa15c02b7u);
    EXPECT_EQ(stream.next(), 0x7b47f409u);
    EXPECT_EQ(stream.next(), 0xba1d3330u);
}

TEST(SessionRandom, SeededStatesAreReproducibleAndSeparateTheirStreams)
{
    EXPECT_EQ(RandomState::seeded(12345), RandomState::seeded(12345));

    // Seeding leaves the engine seed and the bookkeeping alone.
    const auto fresh = RandomState::seeded(RandomState::defaultSeed);
    EXPECT_EQ(fresh.engineSeed, 0x564F524Cu);
    EXPECT_EQ(fresh.seed, 0x566F726C656Eull);
    // The literals pin the defaults themselves. Comparing with defaultSeed alone would still pass
    // if the constant changed and fresh states with it.
    EXPECT_EQ(fresh.lastChangePosition, -1e9);
    EXPECT_EQ(fresh.generationCount, 0u);

    // Every stream k starts at (s + increment) x multiplier + increment, s = seed ^ ((k + 1) x 0x9E3779B97F4A7C15).
    for (std::size_t k = 0; k < RandomState::streamCount; ++k)
    {
        // The factor is k + 1 because with plain k the product for stream 0 would be zero and that
        // stream would start from the bare seed.
        const std::uint64_t s = RandomState::defaultSeed ^ ((k + 1) * 0x9E3779B97F4A7C15ull);
        // The shift and the set lowest bit keep the increment odd, which a PCG stream needs for
        // its full period. Adding k before the shift gives each stream a different increment.
        const std::uint64_t increment = ((0x564F524Cull + k) << 1) | 1u;
        EXPECT_EQ(fresh.streams[k].increment, increment) << "stream " << k;
        EXPECT_EQ(fresh.streams[k].increment, RandomState::streamIncrement(k)) << "stream " << k;
        // This is PCG seeding written out: a step from state zero leaves the increment, s is
        // added, and a second step multiplies and adds the increment again.
        EXPECT_EQ(fresh.streams[k].state, (s + increment) * Pcg32::multiplier + increment) << "stream " << k;
    }
    // A worked value for stream 0: 0x564F524C shifted left by one is 0xAC9EA498, and the set
    // lowest bit makes it 0xAC9EA499.
    EXPECT_EQ(RandomState::streamIncrement(0), 0xAC9EA499u);

    // Takes the lowest, a middle and the highest bit, so no part of the 64-bit seed may be dropped
    // on the way into the streams.
    for (const int bit : { 0, 17, 63 })
    {
        const std::uint64_t seed = 0x0123456789ABCDEFull;
        auto a = RandomState::seeded(seed);
        auto b = RandomState::seeded(seed ^ (1ull << bit));
        for (std::size_t k = 0; k < RandomState::streamCount; ++k)
        {
            EXPECT_NE(a.streams[k].state, b.streams[k].state) << "bit " << bit << ", stream " << k;
            // Checked besides the state because an output has only 32 bits: two different states
            // could still give the same first number.
            EXPECT_NE(a.streams[k].next(), b.streams[k].next()) << "bit " << bit << ", stream " << k;
        }
    }
}

TEST(SessionField, ASeedGivesOneLandscapeWithinItsRange)
{
    const FieldGenerator a { FieldGenerator::defaultSeed };
    EXPECT_EQ(a, FieldGenerator { FieldGenerator::defaultSeed });
    EXPECT_NE(a, FieldGenerator { FieldGenerator::defaultSeed ^ 1u });
    EXPECT_EQ(a.epoch, 0u);
    EXPECT_EQ(a.stream.increment, (0x4649454C44ull << 1) | 1u);

    // Zero and all ones are the extreme seeds, and the range must hold for them as it does for the
    // default.
    for (const std::uint64_t seed : { std::uint64_t { 0 }, FieldGenerator::defaultSeed, ~std::uint64_t { 0 } })
    {
        const FieldGenerator field { seed };
        // Both start beyond the opposite end of the range, so the first value read replaces both.
        float lowest = 1.0f, highest = -1.0f;
        for (const float v : field.jitter)
        {
            EXPECT_GE(v, -0.15f);
            EXPECT_LE(v, 0.15f);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        EXPECT_LT(lowest, highest) << "the 16 values are drawn, not copied";
    }
}

TEST(SessionSoundRecord, EqualsComparesWhatTheUserKeeps)
{
    // Two points count as the trace. The case that changes points[2] therefore touches storage
    // beyond the count, while the one that changes points[1] touches a point that is compared.
    const auto withTrace = [](SoundRecord& s)
    {
        s.trace.count = 2;
        s.trace.points[0] = { 0.0, 0.25f, 0.75f };
        s.trace.points[1] = { 1.5, 0.5f, 0.125f };
    };
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Case
    {
        const char* what;
        std::function<void(SoundRecord&)> change;
        // The expected results of equals with false and with true as its second argument. Only the
        // scene parameter makes them differ.
        bool equalWithoutScene, equalWithScene;
    };
    // The rows that expect true come first and list what equality ignores: stream 2, the evolve
    // bookkeeping and unused trace points. Each later row changes one thing that must count. The
    // jitter row changes element 15, the last of the 16, so a comparison that stops early fails.
    const Case cases[] = {
        { "nothing", [](SoundRecord&) {}, true, true },
        { "SCENE RECALL", [](SoundRecord& s) { s.parameters[id::scene] = 0.25f; }, true, false },
        { "random stream 2", [](SoundRecord& s) { s.randomState.streams[2].next(); }, true, true },
        { "evolve bookkeeping",
          [](SoundRecord& s)
          {
              s.randomState.family = 4;
              s.randomState.algorithm = 11;
              s.randomState.evolveStepCount = 3;
              s.randomState.nextEvolveBoundary = 16.0;
              s.randomState.evolveArmed = true;
          },
          true, true },
        { "a trace point beyond the count", [](SoundRecord& s) { s.trace.points[2].x = 0.0f; }, true, true },
        { "VAR B", [](SoundRecord& s) { s.parameters[id::varB] = 0.75f; }, false, false },
        { "random stream 0", [](SoundRecord& s) { s.randomState.streams[0].next(); }, false, false },
        { "random stream 4", [](SoundRecord& s) { s.randomState.streams[4].next(); }, false, false },
        { "random seed", [](SoundRecord& s) { s.randomState.seed ^= 1u; }, false, false },
        { "generation count", [](SoundRecord& s) { s.randomState.generationCount = 1; }, false, false },
        { "engine seed", [](SoundRecord& s) { s.randomState.engineSeed = 7; }, false, false },
        { "reference id", [](SoundRecord& s) { s.referenceId = 0x1234; }, false, false },
        { "algorithm id", [](SoundRecord& s) { SoundIdentity::setId(s.identity.algorithmId, "buffer.resonance"); },
          false, false },
        { "algorithm kind", [](SoundRecord& s) { s.identity.algorithmKind = 1; }, false, false },
        { "motion version", [](SoundRecord& s) { s.identity.motionVersion = 2; }, false, false },
        { "trace point", [](SoundRecord& s) { s.trace.points[1].y = 0.25f; }, false, false },
        { "trace length", [](SoundRecord& s) { s.trace.lengthBeats = 4.0; }, false, false },
        { "trace space", [](SoundRecord& s) { s.trace.space = TraceStore::fieldSpace; }, false, false },
        { "trace count", [](SoundRecord& s) { s.trace.count = 3; }, false, false },
        { "field jitter", [](SoundRecord& s) { s.fieldGenerator.jitter[15] += 0.01f; }, false, false },
        { "field epoch", [](SoundRecord& s) { s.fieldGenerator.epoch = 1; }, false, false },
    };

    for (const auto& c : cases)
    {
        auto a = std::make_unique<SoundRecord>();
        withTrace(*a);
        // Copies the record after the trace is set, so the case's change is the only difference
        // between the two.
        auto b = std::make_unique<SoundRecord>(*a);
        c.change(*b);
        EXPECT_EQ(a->equals(*b, false), c.equalWithoutScene) << c.what;
        EXPECT_EQ(a->equals(*b, true), c.equalWithScene) << c.what;
        // Swapping the sides catches a comparison that takes its bounds from one record only, for
        // example when the trace counts are 2 and 3.
        EXPECT_EQ(b->equals(*a, true), c.equalWithScene) << c.what << ", swapped";
    }

    auto a = std::make_unique<SoundRecord>();
    a->parameters[id::varA] = nan;
    // An exact copy, NaN included. NaN compares unequal to itself, so the copy must differ, and
    // the last check shows that even a record compared with itself gets no shortcut by address.
    const auto b = std::make_unique<SoundRecord>(*a);
    EXPECT_FALSE(a->equals(*b, false)) << "a NaN parameter never equals";
    EXPECT_FALSE(a->equals(*a, true));
}

TEST(SessionSoundRecord, SetIdZeroFillsAndCutsAt63Characters)
{
    SoundIdentity identity;
    SoundIdentity::setId(identity.algorithmId, "reference.imprint-synthesis");
    // Writes an 18-character id over one of 27 characters. Without zero filling, the tail of the
    // longer id would remain behind the shorter one, and the loop below looks for it up to the
    // last byte.
    SoundIdentity::setId(identity.algorithmId, "tonal.period-synth");
    EXPECT_EQ(text(identity.algorithmId), "tonal.period-synth");
    for (std::size_t i = std::string_view("tonal.period-synth").size(); i < SoundIdentity::idBytes; ++i)
        EXPECT_EQ(identity.algorithmId[i], '\0') << "byte " << i;

    const std::string longText(80, 'a');
    // Of the 80 characters 63 are kept, which leaves the last byte for the terminator that text()
    // and other readers of C strings look for.
    SoundIdentity::setId(identity.motionId, longText);
    EXPECT_EQ(text(identity.motionId), std::string(63, 'a'));
    EXPECT_EQ(identity.motionId[63], '\0');
}

TEST(SessionSoundRecord, SupersededAlgorithmsUpgradeWithTheirIdentity)
{
    struct Case
    {
        std::uint32_t code, successor;
    };
    // Each pair is a superseded code and the code that takes its place, so a sound stored with 2
    // must come out with 10.
    for (const Case c : { Case { 2, 10 }, Case { 3, 6 }, Case { 4, 5 }, Case { 7, 11 } })
    {
        auto sound = std::make_unique<SoundRecord>();
        sound->parameters[id::algorithm] = codeValue(c.code);
        SoundIdentity::setId(sound->identity.algorithmId, algorithmRegistry[c.code].identifier);
        SoundIdentity::setId(sound->identity.motionId, "basic.sine");
        // A motion version other than the algorithm's new version 2 shows whether the upgrade
        // writes to the wrong half of the identity.
        sound->identity.motionVersion = 3;

        ASSERT_TRUE(sound->upgradeSupersededAlgorithmAndIdentity()) << "code " << c.code;
        EXPECT_EQ(sound->parameters[id::algorithm], codeValue(c.successor));
        // Reading the code back through choiceCode checks that the stored fraction decodes to the
        // successor and not to a neighbouring code.
        EXPECT_EQ(choiceCode(sound->parameters[id::algorithm]), static_cast<int>(c.successor));
        EXPECT_EQ(text(sound->identity.algorithmId), algorithmRegistry[c.successor].identifier);
        EXPECT_EQ(sound->identity.algorithmVersion, 2u);
        EXPECT_EQ(sound->identity.algorithmKind, 0u);
        EXPECT_EQ(text(sound->identity.motionId), "basic.sine") << "the motion identity stays";
        EXPECT_EQ(sound->identity.motionVersion, 3u);
        // No successor is itself superseded, so one call is enough and a repeated call changes
        // nothing.
        EXPECT_FALSE(sound->upgradeSupersededAlgorithmAndIdentity()) << "a successor is not superseded";
    }

    // Includes codes that are already successors, such as 10 and 11, and 16 and 255, which lie
    // beyond the 16 registered algorithms. All of them must pass through with their parameters and
    // identity unchanged.
    for (const std::uint32_t code : { 0u, 1u, 5u, 6u, 10u, 11u, 15u, 16u, 255u })
    {
        auto sound = std::make_unique<SoundRecord>();
        sound->parameters[id::algorithm] = codeValue(code);
        const auto before = std::make_unique<SoundRecord>(*sound);
        EXPECT_FALSE(sound->upgradeSupersededAlgorithmAndIdentity()) << "code " << code;
        EXPECT_TRUE(sound->equals(*before, true)) << "code " << code;
    }
}

TEST(SessionModel, UpgradesEverySoundAndReportsWhetherAnyChanged)
{
    const auto model = SessionModel::create();
    EXPECT_FALSE(model->upgradeSupersededAlgorithms()) << "a session without superseded codes";

    // Scenes A to D and compare slot B hold the first versions.
    const std::pair<std::size_t, std::uint32_t> stored[] = { { 1, 2 }, { 2, 3 }, { 3, 4 }, { 4, 7 }, { 10, 2 } };
    // Only the parameter is set and the identity stays empty, so the ids found after the upgrade
    // can only come from the upgrade.
    for (const auto& [sound, code] : stored)
        model->sounds[sound].parameters[id::algorithm] = codeValue(code);
    // Code 9 is current. This sound must keep its code and its empty id while its neighbours
    // change.
    model->sounds[5].parameters[id::algorithm] = codeValue(9);

    EXPECT_TRUE(model->upgradeSupersededAlgorithms());
    const std::pair<std::size_t, std::uint32_t> upgraded[] = {
        { 0, 0 }, { 1, 10 }, { 2, 6 }, { 3, 5 }, { 4, 11 }, { 5, 9 }, { 10, 10 },
    };
    for (const auto& [sound, code] : upgraded)
    {
        EXPECT_EQ(choiceCode(model->sounds[sound].parameters[id::algorithm]), static_cast<int>(code))
            << "sound " << sound;
        // Codes 0 and 9 were never upgraded, so their ids are still empty although the registry
        // has identifiers for them. The other sounds must carry the successor's identifier.
        const std::string_view expectedId = code == 0 || code == 9 ? "" : algorithmRegistry[code].identifier;
        EXPECT_EQ(text(model->sounds[sound].identity.algorithmId), expectedId) << "sound " << sound;
    }
    EXPECT_FALSE(model->upgradeSupersededAlgorithms());
}

TEST(SessionSoundRecord, EngineSettingsWriteBackAndReadAgain)
{
    struct Case
    {
        std::uint32_t algorithm, shape, cycle, variant, target;
        bool enabled, autoMap;
        // What fromSound must return for the cycle and its variant. It differs from the input
        // where the pair has no entry of its own or lies out of range.
        std::uint32_t readCycle, readVariant;
        float beats, extended;
    };
    // The regular beat entries are numbered cycle x 3 + variant and stored as a fraction of 21:
    // cycle 4 variant 0 gives 12/21, cycle 6 variant 2 gives 20/21. Two pairs lie outside that row
    // and need the extended flag: cycle 0 variant 3, stored with beats 0.0, and cycle 7 variant 1,
    // stored with beats 1.0. Cycle 7 variant 2 falls back to entry 21 and so reads back as variant
    // 0.
    const Case cases[] = {
        { 0, 0, 4, 0, 0, false, true, 4, 0, 12.0f / 21.0f, 0.0f },
        { 10, 64, 0, 3, 5, true, false, 0, 3, 0.0f, 1.0f }, // a sixth of a beat
        { 11, 12, 7, 1, 7, true, true, 7, 1, 1.0f, 1.0f },  // 48 beats
        { 6, 3, 7, 2, 3, false, false, 7, 0, 1.0f, 0.0f },  // no entry of its own: the last one
        { 5, 65, 0, 0, 1, true, true, 0, 0, 0.0f, 0.0f },   // shape 65: missing
        { 255, 255, 2, 1, 4, false, true, 2, 1, 7.0f / 21.0f, 0.0f },
        { 300, 40, 9, 5, 2, true, false, 7, 0, 1.0f, 0.0f }, // out of range: clipped
        { 1, 20, 6, 2, 6, true, true, 6, 2, 20.0f / 21.0f, 0.0f },
    };

    // One sound through every case, so each write must also undo what the previous one left.
    auto sound = std::make_unique<SoundRecord>();
    // The scene and divide parameters are not part of the engine settings. Giving them values here
    // lets the last loop notice if a write resets them.
    sound->parameters[id::scene] = 0.5f;
    sound->parameters[id::divide] = 0.125f;
    // A copy taken once before the first case, so a stray write in one case also shows in the
    // later ones.
    const auto untouched = sound->parameters;
    for (const auto& c : cases)
    {
        // The seed and the amount differ from their defaults, so writing them back would show.
        const EngineSettings s { .algorithm = c.algorithm,
                                 .motionShape = c.shape,
                                 .motionCycle = c.cycle,
                                 .motionEnabled = c.enabled,
                                 .motionAutoMap = c.autoMap,
                                 .motionDepth = 0.375,
                                 .motionTarget = c.target,
                                 .varA = 0.125,
                                 .varB = 0.25,
                                 .varC = 0.625,
                                 .varD = 0.875,
                                 .seed = 99,
                                 .amount = 0.5,
                                 .motionCycleVariant = c.variant,
                                 .imprint = {} };
        sound->applyEngineSettings(s);

        EXPECT_EQ(sound->parameters[id::motionBeats], c.beats) << "algorithm " << c.algorithm;
        EXPECT_EQ(sound->parameters[id::motionExtendedCycle], c.extended) << "algorithm " << c.algorithm;

        const auto back = EngineSettings::fromSound(sound->parameters);
        // Codes above 255 cannot be stored as a fraction of 255 within 0 to 1, so 300 is clipped
        // and comes back as 255.
        EXPECT_EQ(back.algorithm, std::min(c.algorithm, 255u));
        EXPECT_EQ(back.motionShape, std::min(c.shape, 255u));
        EXPECT_EQ(back.motionCycle, c.readCycle) << "algorithm " << c.algorithm;
        EXPECT_EQ(back.motionCycleVariant, c.readVariant) << "algorithm " << c.algorithm;
        EXPECT_EQ(back.motionTarget, c.target);
        EXPECT_EQ(back.motionEnabled, c.enabled);
        EXPECT_EQ(back.motionAutoMap, c.autoMap);
        // This value and the four below are exact in binary, so they survive the way from double
        // to float and back and can be compared without a tolerance.
        EXPECT_EQ(back.motionDepth, 0.375);
        EXPECT_EQ(back.varA, 0.125);
        EXPECT_EQ(back.varB, 0.25);
        EXPECT_EQ(back.varC, 0.625);
        EXPECT_EQ(back.varD, 0.875);
        EXPECT_EQ(back.seed, EngineSettings::defaultSeed) << "the seed is not written back";
        EXPECT_EQ(back.amount, 1.0) << "the amount is not written back";

        for (std::size_t i = 0; i < parameterCount; ++i)
        {
            // Relies on the order of the parameter indices: everything from algorithm to
            // motionAutoMap counts as written, and the extended cycle is named separately. A
            // parameter inserted into that range would drop out of the check below.
            const bool written = (i >= id::algorithm && i <= id::motionAutoMap) || i == id::motionExtendedCycle;
            if (! written)
            {
                EXPECT_EQ(sound->parameters[i], untouched[i]) << "parameter " << i;
            }
        }
    }
}

TEST(SessionHistory, KeepsTheNewest32AndCutsRedoEntries)
{
    const auto history = std::make_unique<SoundHistory>();
    auto sound = std::make_unique<SoundRecord>();
    // The reference id serves as a label. The same record is changed and pushed again each time,
    // so the entries keep different numbers only if push stores a copy.
    const auto pushNumbered = [&](std::uint64_t n)
    {
        sound->referenceId = n;
        history->push(*sound);
    };
    // Lists the ids from entry 0, the oldest, up to count, whatever the cursor's position.
    const auto numbers = [&]
    {
        std::vector<std::uint64_t> held;
        for (std::uint32_t k = 0; k < history->count; ++k)
            held.push_back(history->at(k).referenceId);
        return held;
    };

    for (std::uint64_t n = 1; n <= 40; ++n)
        pushNumbered(n);
    // Forty pushes into 32 places drop sounds 1 to 8, so entry 0 is sound 9 and entry 31 is sound
    // 40. The index given to at() counts from the oldest entry and not from the start of the
    // storage.
    ASSERT_EQ(history->count, 32u);
    EXPECT_EQ(history->cursor, 31u);
    EXPECT_EQ(history->cursorEntry().referenceId, 40u);
    for (std::uint32_t k = 0; k < 32; ++k)
        EXPECT_EQ(history->at(k).referenceId, 9u + k) << "entry " << k;

    // With the ring wrapped: back to entry 2 (sound 11), then a push cuts 12 to 40.
    history->cursor = 2;
    pushNumbered(100);
    // Entries 0 to 2 are kept, everything after the cursor goes, and the new sound becomes entry
    // 3. The count falls from 32 to 4 and the cursor follows the push.
    EXPECT_EQ(numbers(), (std::vector<std::uint64_t> { 9, 10, 11, 100 }));
    EXPECT_EQ(history->cursor, 3u);
    EXPECT_EQ(history->cursorEntry().referenceId, 100u);

    history->clear();
    pushNumbered(1);
    pushNumbered(2);
    // The same cut on a ring that has not wrapped: sound 3 takes the place of sound 2.
    history->cursor = 0;
    pushNumbered(3);
    EXPECT_EQ(numbers(), (std::vector<std::uint64_t> { 1, 3 }));
    pushNumbered(4);
    EXPECT_EQ(numbers(), (std::vector<std::uint64_t> { 1, 3, 4 })) << "at the last entry nothing is cut";
}

TEST(SessionHistory, EvolveRestartsFromTheAdoptedSoundWithTheSameRing)
{
    EvolveState evolve;
    EngineSettings settings;
    settings.algorithm = 8;
    auto state = RandomState::seeded(77);
    // A generation count and an algorithm set by hand make sure restart copies what it is given
    // instead of building fresh defaults.
    state.generationCount = 5;

    // push returns the number of entries held after it, which grows to 32 and then stays there
    // while the oldest entry is dropped.
    for (std::uint64_t n = 1; n <= 40; ++n)
        EXPECT_EQ(evolve.history.push({ settings, state, n }), std::min<std::uint64_t>(n, 32)) << "push " << n;
    EXPECT_EQ(evolve.history.at(0).serial, 9u);
    // Set away from zero so that the reset by restart can be seen.
    evolve.serial = 40;

    evolve.restart(state, settings);
    EXPECT_EQ(evolve.randomState, state);
    EXPECT_EQ(evolve.serial, 0u);
    // Restart empties the ring and puts the adopted sound in as its only entry, with serial 0. The
    // assertion stops the test here because the lines below read that entry.
    ASSERT_EQ(evolve.history.count, 1u);
    EXPECT_EQ(evolve.history.cursor, 0u);
    EXPECT_EQ(evolve.history.at(0).serial, 0u);
    EXPECT_EQ(evolve.history.at(0).settings, settings);
    EXPECT_EQ(evolve.history.at(0).randomState, state);

    EXPECT_EQ(evolve.history.push({ settings, state, 1 }), 2u);
    evolve.history.cursor = 0;
    // With the cursor at 0 the push first cuts serial 1 and then appends serial 2, so the count
    // returned is 2 again and not 3.
    EXPECT_EQ(evolve.history.push({ settings, state, 2 }), 2u) << "a push after the cursor moved back cuts";
    EXPECT_EQ(evolve.history.at(1).serial, 2u);
}

TEST(SessionAlgorithmSelection, MotionTargetsByAlgorithm)
{
    // Target 1 Repeat Period, 2 Grain Density, 3 Read Speed; the filters and the wet gate apply everywhere.
    const std::vector<std::uint32_t> supported[] = {
        { 0, 1, 7, 9, 11, 12, 13, 14, 15 },
        { 2, 7, 10, 11, 12, 13, 14, 15 },
        { 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
    };
    for (std::uint32_t code = 0; code < 16; ++code)
    {
        for (std::uint32_t target = 1; target <= 3; ++target)
        {
            // The table starts with target 1, hence the offset of one.
            const auto& codes = supported[target - 1];
            const bool expected = std::find(codes.begin(), codes.end(), code) != codes.end();
            EXPECT_EQ(isMotionTargetSupported(code, target), expected) << "code " << code << ", target " << target;
        }
        // Targets 4 to 7 must be accepted for each of the 16 codes, so they need no list.
        for (std::uint32_t target = 4; target <= 7; ++target)
            EXPECT_TRUE(isMotionTargetSupported(code, target)) << "code " << code << ", target " << target;
    }
}

TEST(SessionAlgorithmSelection, NextSelectableAlgorithm)
{
    // A negative family means no filter. Families are otherwise matched by number, and one without
    // members gives no result.
    constexpr int anyFamily = -1;
    struct Case
    {
        const char* what;
        std::uint32_t current;
        // Only the sign of the direction matters: 5 moves as far as 1. An algorithm is skipped
        // when its latency exceeds maxLatency, so 512 lets 11 and 15 through and 0 does not.
        int direction, maxLatency, family;
        bool reference, found;
        std::uint32_t code;
    };
    // The search steps past codes that do not fit and wraps at both ends. From 11 upwards without
    // a reference it passes 12 to 15 and arrives at 0. A current code beyond the registry enters
    // at the near end: 15 going down, 0 going up. The current code itself is tried last, which is
    // why the only member of a family finds itself.
    const Case cases[] = {
        { "up from Buffer Resonance", 0, 1, 512, anyFamily, false, true, 1 },
        { "a larger step counts as one", 0, 5, 512, anyFamily, false, true, 1 },
        { "over the retained 2 to 4", 1, 1, 512, anyFamily, false, true, 5 },
        { "over the retained 7", 6, 1, 512, anyFamily, false, true, 8 },
        { "down over 7", 8, -1, 512, anyFamily, false, true, 6 },
        { "down from the missing code", 255, -1, 512, anyFamily, true, true, 15 },
        { "down from the missing code, no reference", 255, -1, 512, anyFamily, false, true, 11 },
        { "up from the missing code", 16, 1, 512, anyFamily, false, true, 0 },
        { "no reference: over 12 to 15", 11, 1, 512, anyFamily, false, true, 0 },
        { "with a reference", 11, 1, 512, anyFamily, true, true, 15 },
        { "down wraps", 0, -1, 512, anyFamily, true, true, 15 },
        { "latency 0 skips 11 and 15", 10, 1, 0, anyFamily, true, true, 0 },
        { "family TIME", 0, 1, 512, 2, false, true, 6 },
        { "its only member finds itself", 6, 1, 512, 2, false, true, 6 },
        { "family GRAIN from a retained imprint", 12, 1, 512, 1, false, true, 10 },
        { "family TONAL downwards", 0, -1, 512, 3, false, true, 5 },
        { "family SPECTRAL without a reference", 0, 1, 512, 4, false, true, 11 },
        { "family SPECTRAL, nothing fits", 0, 1, 0, 4, true, false, 0 },
        { "no family 6", 0, 1, 512, 6, true, false, 0 },
    };
    for (const auto& c : cases)
    {
        const auto next = nextSelectableAlgorithm(c.current, c.direction, c.maxLatency, c.family, c.reference);
        EXPECT_EQ(next.found, c.found) << c.what;
        // The code has a meaning only when something was found; the 0 in the other rows is a
        // filler.
        if (c.found)
        {
            EXPECT_EQ(next.code, c.code) << c.what;
        }
    }

    // A full round upwards with a reference visits exactly the offered codes.
    std::vector<std::uint32_t> visited;
    // Code 0 is both the start and the end of the round, so the loop has to step once before it
    // tests. The size limit ends the loop if the search never returns to 0.
    std::uint32_t code = 0;
    do
    {
        code = nextSelectableAlgorithm(code, 1, 512, anyFamily, true).code;
        visited.push_back(code);
    } while (code != 0 && visited.size() < 16);
    // Eight codes are offered with a reference, and the closing 0 is the return to the start.
    // Codes 2, 3, 4, 7 and 12 to 14 must not appear.
    EXPECT_EQ(visited, (std::vector<std::uint32_t> { 1, 5, 6, 8, 9, 10, 11, 15, 0 }));
}
