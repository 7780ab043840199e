// The randomiser and EVOLVE: the generator on its own, RANDOMIZE, MUTATE and the seed field as the editor calls
// them, and EVOLVE in the block body under a moving host transport.
#include "V5/Session/Randomiser.h"
#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/EvolveState.h"
#include "V5/State/StateChecks.h"

#include <gtest/gtest.h>

#include "FakePlayHead.h"
#include "ReferenceSamples.h"
#include "SavedReferences.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

using vorlen::test::FakePlayHead;
using vorlen::v5::choiceCode;
using vorlen::v5::EngineSettings;
using vorlen::v5::EnvelopeSummary;
using vorlen::v5::Processor;
using vorlen::v5::RandomSettings;
using vorlen::v5::RandomState;
using vorlen::v5::SessionStatus;
namespace pi = vorlen::v5::parameterIndex;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr float wildMode = 1.0f;
constexpr float grooveMode = 0.0f;
// EVOLVE INTERVAL 2 bars and MINIMUM HOLD 1 bar.
constexpr float twoBars = 0.25f;
constexpr float oneBar = 0.0f;

// A processor as the editor and a host see it: plug-in operations, host writes and blocks under a play head that
// the test moves. The input is a steady noise, so the envelope has something to follow.
struct Rig
{
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
    FakePlayHead playHead;
    juce::Random noise { 17 };
    double position = 0.0;
    double origin = 0.0;                     // where the transport was set
    std::int64_t played = 0;                 // samples played since then
    std::array<std::vector<float>, 2> input; // every input sample so far

    Rig()
    {
        processor->prepareToPlay(rate, blockSize);
        processor->setPlayHead(&playHead);
        transport(false, 0.0);
    }

    ~Rig() { processor->setPlayHead(nullptr); }

    float value(std::size_t index) const { return processor->getHostParameter(index).getValue(); }
    int algorithm() const { return choiceCode(value(pi::algorithm)); }

    void set(std::size_t index, float x)
    {
        auto& parameter = processor->getHostParameter(index);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost(x);
        parameter.endChangeGesture();
    }

    void transport(bool playing, double at, int numerator = 4, int denominator = 4)
    {
        position = origin = at;
        played = 0;
        playHead.info = {};
        playHead.info.setBpm(120.0);
        playHead.info.setIsPlaying(playing);
        playHead.info.setPpqPosition(at);
        playHead.info.setTimeSignature(juce::AudioPlayHead::TimeSignature { numerator, denominator });
    }

    // One block at the play head's position; a playing transport moves on by the block. The input is drawn sample by
    // sample, so it does not depend on how the blocks are cut.
    juce::AudioBuffer<float> block(int count = blockSize)
    {
        juce::AudioBuffer<float> buffer(2, count);
        for (int s = 0; s < count; ++s)
            for (int channel = 0; channel < 2; ++channel)
            {
                buffer.setSample(channel, s, 0.5f * (noise.nextFloat() - 0.5f));
                input[static_cast<std::size_t>(channel)].push_back(buffer.getSample(channel, s));
            }
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        if (playHead.info.getIsPlaying())
        {
            played += count;
            position = origin + static_cast<double>(played) * 120.0 / (60.0 * rate);
            playHead.info.setPpqPosition(position);
        }
        return buffer;
    }

    // Blocks of `blockSize`, cut at `cuts` (whole samples since the transport started), up to sample `end`; the
    // output of every block in order.
    std::array<std::vector<float>, 2> play(std::int64_t end, std::initializer_list<std::int64_t> cuts,
                                           const std::function<void(std::int64_t)>& atCut = {})
    {
        std::array<std::vector<float>, 2> output;
        while (played < end)
        {
            auto next = std::min(end, (played / blockSize + 1) * blockSize);
            for (const auto cut : cuts)
            {
                if (cut == played && atCut)
                    atCut(cut);
                if (cut > played && cut < next)
                    next = cut;
            }
            const auto out = block(static_cast<int>(next - played));
            for (int channel = 0; channel < 2; ++channel)
                output[static_cast<std::size_t>(channel)].insert(output[static_cast<std::size_t>(channel)].end(),
                                                                 out.getReadPointer(channel),
                                                                 out.getReadPointer(channel) + out.getNumSamples());
        }
        return output;
    }

    // Blocks until the transport reaches `beats`.
    void playUntil(double beats)
    {
        while (position < beats)
            block();
    }

    vorlen::v5::EvolveState evolve() { return processor->session().readPerformanceStatus().evolve; }

    SessionStatus status()
    {
        SessionStatus s;
        processor->session().getSessionStatus(s);
        return s;
    }

    RandomState randomState() { return processor->session().copySessionModel()->sounds[0].randomState; }

    // ALGORITHM to MOTION PRESET DEFAULTS and EXTEND CYCLE ENDPOINTS: what RANDOMIZE and EVOLVE write.
    std::array<float, 12> sound() const
    {
        std::array<float, 12> values {};
        for (std::size_t k = 0; k < 11; ++k)
            values[k] = value(pi::algorithm + k);
        values[11] = value(pi::motionExtendedCycle);
        return values;
    }

    // The algorithms RANDOMIZE draws from the seeds 1 to `seeds`.
    std::set<int> randomizedAlgorithms(std::uint64_t seeds)
    {
        std::set<int> drawn;
        for (std::uint64_t seed = 1; seed <= seeds; ++seed)
        {
            EXPECT_TRUE(processor->session().setRandomSeed(seed));
            EXPECT_TRUE(processor->session().randomize(false, true));
            drawn.insert(algorithm());
        }
        return drawn;
    }

    void evolveWith(float chance, float interval)
    {
        set(pi::randomEvolve, 1.0f);
        set(pi::randomChance, chance);
        set(pi::randomInterval, interval);
        set(pi::randomDwell, oneBar);
    }
};

EngineSettings startingSettings(std::uint32_t algorithm)
{
    EngineSettings settings;
    settings.algorithm = algorithm;
    settings.motionEnabled = true;
    settings.varA = settings.varB = settings.varC = settings.varD = 0.5;
    return settings;
}
} // namespace

TEST(Randomiser, SettingsDecodeTheirSteps)
{
    struct Case
    {
        float interval, hold, mode;
        std::int32_t intervalBars, holdBars, decodedMode;
    };
    for (const auto& c : std::vector<Case> {
             { 0.0f, 0.0f, 0.0f, 1, 1, RandomSettings::groove },
             { 0.25f, 1.0f / 3.0f, 0.5f, 2, 2, RandomSettings::hybrid },
             { 0.5f, 2.0f / 3.0f, 1.0f, 4, 4, RandomSettings::wild },
             { 0.75f, 1.0f, 0.74f, 8, 8, RandomSettings::hybrid },
             { 1.0f, 1.0f, 0.76f, 16, 8, RandomSettings::wild },
         })
    {
        auto values = vorlen::v5::defaultParameterValues();
        values[pi::randomInterval] = c.interval;
        values[pi::randomDwell] = c.hold;
        values[pi::randomMode] = c.mode;
        values[pi::randomLockRate] = 0.5f;
        const auto random = RandomSettings::fromSound(values);
        EXPECT_EQ(random.intervalBars, c.intervalBars) << c.interval;
        EXPECT_EQ(random.minimumHoldBars, c.holdBars) << c.hold;
        EXPECT_EQ(random.mode, c.decodedMode) << c.mode;
        EXPECT_TRUE(random.lockRate) << "a switch is on from 0.5";
        EXPECT_FALSE(random.lockMotion);
    }
}

TEST(Randomiser, GrooveMultiGrainPeriodFollowsTheTempo)
{
    RandomSettings random;
    random.mode = RandomSettings::groove;
    random.lockAlgorithm = true;

    std::set<double> seen;
    for (std::uint64_t seed = 1; seed <= 64; ++seed)
    {
        auto state = RandomState::seeded(seed);
        // The period is chosen by the top two bits of the cycle draw, stream 2's first output.
        auto cycleStream = state.streams[2];
        const double m = std::array { 0.25, 0.5, 1.0, 2.0 }[cycleStream.next() >> 30];
        const double expected = std::log(std::clamp(0.5 * m, 0.006, 0.25) / 0.006) / std::log(0.25 / 0.006);

        const auto result =
            vorlen::v5::randomizeSettings(startingSettings(10), random, state, false, 0.0, 120.0, 4.0, {}, true);
        ASSERT_EQ(result.algorithm, 10u);
        EXPECT_NEAR(result.varB, expected, 1e-12) << "seed " << seed;
        seen.insert(m);
    }
    EXPECT_EQ(seen.size(), 4u) << "every period is drawn";
}

TEST(Randomiser, MutationWithNothingToOfferChangesNothing)
{
    // Buffer Resonance reads no VAR, and the locks take away the algorithm and the motion.
    RandomSettings random;
    random.lockAlgorithm = true;
    random.lockMotion = true;
    auto state = RandomState::seeded(99);
    const auto input = startingSettings(0);
    const auto result = vorlen::v5::randomizeSettings(input, random, state, true, 3.0, 120.0, 4.0, {}, true);

    auto expected = input;
    expected.seed = state.engineSeed;
    EXPECT_EQ(result, expected);
    EXPECT_EQ(state.engineSeed, RandomState::seeded(99).engineSeed) << "a mutation keeps the engine seed";
    EXPECT_EQ(state.generationCount, 1u);
    EXPECT_EQ(state.lastChangePosition, 3.0);
    EXPECT_EQ(state.lastAlgorithmChangePosition, -1e9) << "the algorithm did not change";
}

TEST(Randomiser, GeneratorDrawsAFixedNumberOfStepsWhateverIsLocked)
{
    // A lock must not shift the later draws: every stream moves the same way with and without it.
    const EnvelopeSummary envelope { 0.4, 0.7, true };
    RandomSettings open;
    open.mode = RandomSettings::wild;
    for (const auto lock : { &RandomSettings::lockAlgorithm, &RandomSettings::lockMotion, &RandomSettings::lockRate,
                             &RandomSettings::lockFamily })
    {
        auto locked = open;
        locked.*lock = true;
        auto a = RandomState::seeded(5);
        auto b = a;
        (void) vorlen::v5::randomizeSettings(startingSettings(1), open, a, false, 0.0, 120.0, 4.0, envelope, true);
        (void) vorlen::v5::randomizeSettings(startingSettings(1), locked, b, false, 0.0, 120.0, 4.0, envelope, true);
        for (std::size_t k = 0; k < RandomState::streamCount; ++k)
            EXPECT_EQ(a.streams[k], b.streams[k]) << "stream " << k;
    }
}

TEST(Randomiser, RandomizeOffersOnlyWhatTheEditorOffers)
{
    const std::set<int> offered { 0, 1, 5, 6, 8, 9, 10, 11 };
    for (const float mode : { grooveMode, 0.5f, wildMode })
    {
        Rig rig;
        rig.set(pi::randomMode, mode);
        EXPECT_EQ(rig.randomizedAlgorithms(120), offered)
            << "mode " << mode << ": no retained, reference or 7; all others";
    }
}

TEST(Randomiser, RandomizeOffersSampleImprintOnlyForAnAnalysedReference)
{
    // A tone analyses to an imprint; silence stays in the bank without one.
    const auto references = vorlen::test::toneAndSilence();
    const struct
    {
        const char* name;
        std::size_t current;
        bool analysed;
    } cases[] = { { "an analysed reference", 0, true }, { "a reference without an imprint", 1, false } };

    for (const auto& c : cases)
    {
        Rig rig;
        const auto chunk = vorlen::test::sessionWithReferences(references, c.current);
        rig.processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        ASSERT_TRUE(rig.processor->isStateAccepted()) << c.name;
        ASSERT_EQ(rig.status().referenceAnalysed, c.analysed) << c.name;

        rig.set(pi::randomMode, wildMode);
        const auto drawn = rig.randomizedAlgorithms(120);
        auto expected = std::set<int> { 0, 1, 5, 6, 8, 9, 10, 11 };
        if (c.analysed)
            expected.insert(15);
        EXPECT_EQ(drawn, expected) << c.name;
    }
}

TEST(Randomiser, ABufferResonanceResultJittersDivideAndTheBufferLengthByTheVariance)
{
    struct Case
    {
        const char* name;
        bool mutate;
        bool bufferSync;
        std::uint32_t algorithm;
        double jitter; // times VARIANCE; 0 for none
    };
    const Case cases[] = {
        { "RANDOMIZE, BUFFER", false, false, 0, 0.45 },
        { "RANDOMIZE, BUFFER BEATS under BUFFER SYNC", false, true, 0, 0.45 },
        { "MUTATE, BUFFER", true, false, 0, 0.12 },
        { "MUTATE, BUFFER BEATS under BUFFER SYNC", true, true, 0, 0.12 },
        { "another algorithm", false, false, 1, 0.0 },
    };
    constexpr std::size_t moved[] = { pi::divide, pi::buffer, pi::bufferBeats };

    // The same sound twice: once written by the generator alone, once with the jitter on top.
    Rig alone;
    Rig jittered;
    for (auto* rig : { &alone, &jittered })
    {
        rig->set(pi::randomLockAlgorithm, 1.0f);
        rig->set(pi::randomVariance, 0.8f);
    }

    for (const auto& c : cases)
        for (std::uint64_t seed = 1; seed <= 6; ++seed)
        {
            for (auto* rig : { &alone, &jittered })
            {
                ASSERT_TRUE(rig->processor->session().selectAlgorithm(c.algorithm));
                rig->set(pi::bufferSync, c.bufferSync ? 1.0f : 0.0f);
                for (const auto index : moved)
                    rig->set(index, 0.5f);
                ASSERT_TRUE(rig->processor->session().setRandomSeed(seed));
            }
            std::array<float, 3> before {};
            for (std::size_t k = 0; k < 3; ++k)
                before[k] = alone.value(moved[k]);
            ASSERT_TRUE(alone.processor->session().randomize(c.mutate, false));
            ASSERT_TRUE(jittered.processor->session().randomize(c.mutate, true));
            const auto where = std::string(c.name) + ", seed " + std::to_string(seed);

            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(alone.value(moved[k]), before[k]) << where << ": without the jitter nothing moves";
            EXPECT_EQ(jittered.sound(), alone.sound()) << where;

            // The jitter draws DIVIDE and then the length from stream 4, after the generator's own steps.
            auto expectedState = alone.randomState();
            std::array<float, 3> expected = before;
            if (c.jitter > 0.0)
            {
                const double j = c.jitter * static_cast<double>(alone.value(pi::randomVariance));
                const auto length = c.bufferSync ? 2u : 1u;
                for (const std::size_t k : { 0u, length })
                {
                    const double u = vorlen::v5::unitValue(expectedState.streams[4].next());
                    const double value = std::clamp(static_cast<double>(before[k]) + (2.0 * u - 1.0) * j, 0.0, 1.0);
                    expected[k] = jittered.processor->getHostParameter(moved[k]).sanitise(static_cast<float>(value));
                }
            }
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(jittered.value(moved[k]), expected[k]) << where << ", parameter " << moved[k];
            EXPECT_EQ(jittered.randomState(), expectedState) << where;
        }
}

TEST(Randomiser, LocksKeepTheAlgorithm)
{
    struct Case
    {
        const char* name;
        std::size_t lock;
        std::uint32_t algorithm;
    };
    for (const auto& c : { Case { "lock algorithm", pi::randomLockAlgorithm, 9 },
                           Case { "lock family on the only digital entry", pi::randomLockFamily, 8 } })
    {
        Rig rig;
        ASSERT_TRUE(rig.processor->session().selectAlgorithm(c.algorithm));
        rig.set(c.lock, 1.0f);
        for (std::uint64_t seed = 1; seed <= 24; ++seed)
        {
            ASSERT_TRUE(rig.processor->session().setRandomSeed(seed));
            ASSERT_TRUE(rig.processor->session().randomize(false, true));
            ASSERT_EQ(rig.algorithm(), static_cast<int>(c.algorithm)) << c.name << ", seed " << seed;
        }
    }
}

// Buffer Resonance, Temporal Repeat and Clocked Repeat share the BUFFER family: under LOCK FAMILY the draw moves
// among them and never to a grain or time algorithm, where LOCK ALGORITHM would keep the first one.
TEST(Randomiser, LockFamilyMovesOnlyWithinTheFamily)
{
    Rig rig;
    ASSERT_TRUE(rig.processor->session().selectAlgorithm(0));
    rig.set(pi::randomLockFamily, 1.0f);
    std::set<int> drawn;
    for (std::uint64_t seed = 1; seed <= 48; ++seed)
    {
        ASSERT_TRUE(rig.processor->session().setRandomSeed(seed));
        ASSERT_TRUE(rig.processor->session().randomize(false, true));
        const auto code = rig.algorithm();
        ASSERT_EQ(vorlen::v5::algorithmRegistry[static_cast<std::size_t>(code)].family, 0) << "seed " << seed;
        drawn.insert(code);
    }
    EXPECT_EQ(drawn, (std::set<int> { 0, 1, 9 }));
}

TEST(Randomiser, LockMotionKeepsTheMotionButNotTheVars)
{
    Rig rig;
    ASSERT_TRUE(rig.processor->session().selectAlgorithm(10));
    ASSERT_TRUE(rig.processor->session().resetAlgorithmAndMotion());
    rig.set(pi::randomLockMotion, 1.0f);
    rig.set(pi::randomMode, wildMode);
    rig.set(pi::randomVariance, 1.0f);
    rig.set(pi::motionDepth, 0.3f);

    for (std::uint64_t seed = 1; seed <= 16; ++seed)
    {
        // From the middle, so that no VAR can stay put by being clamped at an end.
        for (std::size_t k = 0; k < 4; ++k)
            rig.set(pi::varA + k, 0.5f);
        ASSERT_TRUE(rig.processor->session().setRandomSeed(seed));
        const auto before = rig.sound();
        ASSERT_TRUE(rig.processor->session().randomize(false, true));
        for (const auto index : { pi::motionShape, pi::motionEnabled, pi::motionDepth, pi::motionBeats,
                                  pi::motionTarget, pi::motionAutoMap })
            EXPECT_EQ(rig.value(index), before[index - pi::algorithm]) << "parameter " << index << ", seed " << seed;
        EXPECT_EQ(rig.value(pi::motionExtendedCycle), before[11]);
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NE(rig.value(pi::varA + k), before[pi::varA - pi::algorithm + k]) << "VAR " << k << ", " << seed;
    }
}

TEST(Randomiser, MutateTakesOneToThreeAspectsAndNeverTheAlgorithm)
{
    Rig rig;
    ASSERT_TRUE(rig.processor->session().selectAlgorithm(10));
    ASSERT_TRUE(rig.processor->session().resetAlgorithmAndMotion());
    rig.set(pi::randomMode, wildMode);
    rig.set(pi::randomVariance, 1.0f);

    // Aspects as groups of the written parameters, offsets from ALGORITHM; EXTEND CYCLE ENDPOINTS is entry 11.
    const std::vector<std::vector<std::size_t>> aspects {
        { 1, 2, 5 }, { 3 }, { 4, 10, 11 }, { 6 }, { 7 }, { 8 }, { 9 }
    };
    std::set<int> counts;
    for (std::uint64_t seed = 1; seed <= 48; ++seed)
    {
        // MUTATE itself lifts a depth of 0 to 0.5, apart from what it takes over.
        rig.set(pi::motionDepth, 0.4f);
        ASSERT_TRUE(rig.processor->session().setRandomSeed(seed));
        const auto before = rig.sound();
        ASSERT_TRUE(rig.processor->session().randomize(true, false));
        const auto after = rig.sound();
        ASSERT_EQ(after[0], before[0]) << "seed " << seed;

        int changed = 0;
        for (const auto& aspect : aspects)
        {
            bool differs = false;
            for (const auto k : aspect)
                differs = differs || after[k] != before[k];
            changed += differs ? 1 : 0;
        }
        EXPECT_GE(changed, 1) << "seed " << seed;
        EXPECT_LE(changed, 3) << "seed " << seed;
        counts.insert(changed);
    }
    EXPECT_EQ(counts.size(), 3u) << "one, two and three aspects all occur";
}

TEST(Randomiser, TheSameSoundAndSeedGiveTheSameSound)
{
    Rig rig;
    ASSERT_TRUE(rig.processor->session().setRandomSeed(1234));
    const auto start = rig.sound();
    ASSERT_TRUE(rig.processor->session().randomize(false, true));
    const auto first = rig.sound();
    const auto firstState = rig.randomState();
    ASSERT_NE(first, start);

    ASSERT_TRUE(rig.processor->session().undoRandom());
    EXPECT_EQ(rig.sound(), start);
    ASSERT_TRUE(rig.processor->session().randomize(false, true));
    EXPECT_EQ(rig.sound(), first);
    EXPECT_EQ(rig.randomState(), firstState);
}

TEST(Randomiser, TheSeedFieldReplacesTheStreamsUnlessLocked)
{
    Rig rig;
    ASSERT_TRUE(rig.processor->session().setRandomSeed(77));
    EXPECT_EQ(rig.randomState(), RandomState::seeded(77));
    EXPECT_EQ(rig.status().randomSeed, 77u);

    rig.set(pi::randomLockSeed, 1.0f);
    const auto before = rig.randomState();
    const bool couldUndo = rig.status().canUndo;
    EXPECT_FALSE(rig.processor->session().setRandomSeed(78));
    EXPECT_EQ(rig.randomState(), before);
    EXPECT_EQ(rig.status().canUndo, couldUndo);
}

TEST(Evolve, ChangesAtEveryIntervalBoundary)
{
    struct Case
    {
        const char* name;
        int numerator, denominator;
        float interval;
        double intervalBeats;
    };
    for (const auto& c : { Case { "4/4, 2 bars", 4, 4, twoBars, 8.0 }, Case { "7/8, 1 bar", 7, 8, oneBar, 3.5 } })
    {
        Rig rig;
        rig.evolveWith(1.0f, c.interval);
        rig.transport(true, 0.0, c.numerator, c.denominator);

        std::uint64_t changes = 0;
        while (rig.position < 4.5 * c.intervalBeats)
        {
            rig.block();
            const auto& evolve = rig.evolve();
            if (evolve.serial == changes)
                continue;
            ASSERT_EQ(evolve.serial, changes + 1) << c.name << ": one change per boundary";
            ++changes;
            const auto& entry = evolve.history.at(evolve.history.cursor);
            EXPECT_NEAR(entry.randomState.lastChangePosition, changes * c.intervalBeats, 1e-6)
                << c.name << ": at the boundary's own sample";
        }
        EXPECT_EQ(changes, 4u) << c.name;
        EXPECT_EQ(rig.evolve().randomState.evolveStepCount, 4u) << c.name;
    }
}

TEST(Evolve, AChangeSeesTheEnvelopeUpToItsOwnSample)
{
    // At 7/8 the first boundary, 3.5 beats, falls inside a block: on sample 84000 at 120 BPM.
    Rig rig;
    rig.evolveWith(1.0f, oneBar);
    rig.transport(true, 0.0, 7, 8);
    rig.playUntil(3.6);
    const auto state = rig.evolve().randomState;
    ASSERT_EQ(rig.evolve().serial, 1u);

    // The transport start cleared the envelope, so it has followed the input from the first sample.
    vorlen::v5::EnvelopeFollower follower;
    follower.prepare(rate);
    const std::size_t changeSample = 84000;
    for (std::size_t s = 0; s <= changeSample; ++s)
        follower.update(rig.input[0][s], rig.input[1][s]);
    EXPECT_DOUBLE_EQ(state.levelMemory, follower.summary().level);
    EXPECT_NEAR(state.lastChangePosition, 3.5, 1e-9);
}

TEST(Evolve, TheChangeSampleIsTheFirstRenderedWithTheNewSound)
{
    // At 7/8 the first one-bar boundary, 3.5 beats, is sample 84000 at 120 BPM: sample 32 of a block of 512.
    constexpr std::int64_t changeSample = 84000;
    constexpr std::int64_t end = changeSample + 4096;
    // Digital Degrade reads its VARs at every sample, so the sample a change lands on shows in the output.
    const auto startingSound = [](Rig& rig)
    {
        rig.set(pi::algorithm, 8.0f / 255.0f);
        rig.set(pi::randomLockAlgorithm, 1.0f);
        rig.evolveWith(1.0f, oneBar);
        rig.transport(true, 0.0, 7, 8);
    };
    Rig evolving;
    startingSound(evolving);
    const auto evolved = evolving.play(end, {});
    ASSERT_EQ(evolving.evolve().serial, 1u);
    const auto newSound = evolving.sound();

    // The same sound, EVOLVE off, and the host writing the new sound at the start of a block cut at `sample`.
    const auto hostChangeAt = [&](std::int64_t sample)
    {
        Rig rig;
        startingSound(rig);
        rig.set(pi::randomEvolve, 0.0f);
        return rig.play(end, { sample },
                        [&](std::int64_t)
                        {
                            for (std::size_t k = 0; k < 11; ++k)
                                rig.set(pi::algorithm + k, newSound[k]);
                            rig.set(pi::motionExtendedCycle, newSound[11]);
                        });
    };
    // The first sample, counted over both channels, where two renders differ; -1 where they agree.
    const auto firstDifference = [&](const std::array<std::vector<float>, 2>& other)
    {
        for (std::size_t n = 0; n < evolved[0].size(); ++n)
            for (std::size_t channel = 0; channel < 2; ++channel)
                if (other[channel][n] != evolved[channel][n])
                    return static_cast<std::int64_t>(n);
        return std::int64_t { -1 };
    };
    EXPECT_EQ(firstDifference(hostChangeAt(changeSample)), -1) << "EVOLVE's sound starts on the boundary's sample";
    EXPECT_NE(firstDifference(hostChangeAt(changeSample + 1)), -1) << "the test tells one sample from the next";
    EXPECT_NE(firstDifference(hostChangeAt(changeSample - 1)), -1);
}

TEST(Evolve, NoChanceStillDrawsAtEachBoundary)
{
    Rig rig;
    rig.evolveWith(0.0f, twoBars);
    const auto start = rig.sound();
    auto stream = rig.randomState().streams[2];
    rig.transport(true, 0.0);
    rig.playUntil(33.0);

    const auto& evolve = rig.evolve();
    EXPECT_EQ(evolve.serial, 0u);
    EXPECT_EQ(rig.sound(), start);
    EXPECT_EQ(evolve.randomState.evolveStepCount, 4u);
    for (int k = 0; k < 4; ++k)
        stream.next();
    EXPECT_EQ(evolve.randomState.streams[2], stream) << "one chance draw per boundary";
}

TEST(Evolve, RestartingEarlierRearmsForTheNextBoundary)
{
    Rig rig;
    rig.evolveWith(1.0f, twoBars);
    rig.transport(true, 0.0);
    rig.playUntil(9.0);
    ASSERT_EQ(rig.evolve().serial, 1u);

    ASSERT_EQ(rig.evolve().randomState.evolveStepCount, 1u);

    rig.transport(false, 9.0);
    rig.block();
    rig.transport(true, 2.0);
    rig.playUntil(7.9);
    EXPECT_EQ(rig.evolve().randomState.evolveStepCount, 1u);
    EXPECT_NEAR(rig.evolve().randomState.nextEvolveBoundary, 8.0, 1e-9) << "beat 8 is the next boundary again";
    rig.playUntil(9.0);
    const auto& evolve = rig.evolve();
    EXPECT_EQ(evolve.randomState.evolveStepCount, 2u);
    EXPECT_NEAR(evolve.randomState.nextEvolveBoundary, 16.0, 1e-9);
    // Seven beats have been played since the change at beat 8, across the stop and the restart: the hold of one bar
    // has passed.
    EXPECT_EQ(evolve.serial, 2u);
}

// EVOLVE on its own, stepped once per sample of a transport that `positions` gives, as the block body steps it.
struct EvolveRun
{
    vorlen::v5::EvolveState evolve;
    RandomSettings random;
    EngineSettings settings = startingSettings(10);
    double beatsPerBar = 4.0;
    bool everStorable = true; // the state passed the state checks after every sample

    EvolveRun(std::int32_t intervalBars, std::int32_t holdBars)
    {
        evolve.restart(RandomState::seeded(31), settings);
        random.evolve = true;
        random.chance = 1.0;
        random.intervalBars = intervalBars;
        random.minimumHoldBars = holdBars;
    }

    // Samples `first` to `last` (inclusive) at `beatsPerSample`, from `offsetBeats`; returns the changes.
    std::uint64_t play(std::int64_t first, std::int64_t last, double beatsPerSample, double offsetBeats = 0.0)
    {
        const auto before = evolve.serial;
        for (auto n = first; n <= last; ++n)
        {
            (void) evolve.advance(settings, random, offsetBeats + static_cast<double>(n) * beatsPerSample, 120.0,
                                  beatsPerBar, true, {});
            everStorable = everStorable && vorlen::v5::validateRandomState(evolve.randomState);
        }
        return evolve.serial - before;
    }
};

TEST(Evolve, AHoldAsLongAsTheIntervalChangesAtEveryBoundaryWhereverTheSamplesFall)
{
    // At these tempos a bar is not a whole number of samples, so the sample that reaches a boundary lies a different
    // fraction of a sample past it each time; a hold of one bar must still pass at every one-bar boundary.
    for (const double tempo : { 130.0, 97.3, 171.0 })
    {
        const double beatsPerSample = tempo / (60.0 * rate);
        EvolveRun run(1, 1);
        const auto last = static_cast<std::int64_t>(40.5 / beatsPerSample);
        EXPECT_EQ(run.play(0, last, beatsPerSample), 10u) << tempo << " BPM: one change per bar";
        EXPECT_EQ(run.evolve.randomState.evolveStepCount, 10u) << tempo << " BPM";
    }
}

TEST(Evolve, TheMinimumHoldCountsPlayedTimeAcrossARewind)
{
    const double beatsPerSample = 120.0 / (60.0 * rate);
    const auto sampleAt = [&](double beats) { return static_cast<std::int64_t>(beats / beatsPerSample); };

    // A host loop over the first six beats: EVOLVE goes on changing at beat 4 of every pass.
    {
        EvolveRun run(1, 1);
        for (int pass = 0; pass < 3; ++pass)
            EXPECT_EQ(run.play(0, sampleAt(6.0), beatsPerSample), 1u) << "pass " << pass;
    }

    // A change at beat 4 with a hold of two bars, one beat played and the transport back at 0: the hold still has
    // three beats to run, so beat 4 keeps the sound and beat 8 changes it.
    {
        EvolveRun run(1, 2);
        ASSERT_EQ(run.play(0, sampleAt(5.0), beatsPerSample), 1u);
        EXPECT_EQ(run.play(0, sampleAt(7.0), beatsPerSample), 0u) << "inside the hold";
        EXPECT_EQ(run.play(sampleAt(7.0) + 1, sampleAt(8.5), beatsPerSample), 1u) << "the hold has passed";
    }
}

// A saved state holds positions within +/-1e12 beats, and EVOLVE follows none beyond. Near that end it reaches every
// boundary up to the last one within it and no other: the next one lies past the end and is never reached, and the
// state saves at every sample on the way.
TEST(Evolve, BoundariesEndAtTheLastPositionAStateHolds)
{
    const double beatsPerSample = 120.0 / (60.0 * rate);
    struct Case
    {
        double fromBeats;
        double beatsPerBar;
        std::uint64_t boundaries;
    };
    const Case cases[] = {
        { 1e12 - 10.0, 4.0, 3 },  // 1e12 - 8, 1e12 - 4 and 1e12 itself, on which the transport stays some samples
        { 1e12 - 10.0, 3.0, 3 },  // 1e12 - 7, - 4 and - 1; the next, 1e12 + 2, lies past the end
        { 1e12 - 10.0, 48.0, 0 }, // the bar from 1e12 - 16 ends past the end
        { -1e12 - 10.0, 4.0, 2 }, // from -1e12 on: -1e12 + 4 and + 8
    };
    for (const auto& c : cases)
    {
        EvolveRun run(1, 1);
        run.beatsPerBar = c.beatsPerBar;
        const auto changes = run.play(0, static_cast<std::int64_t>(20.0 / beatsPerSample), beatsPerSample, c.fromBeats);
        EXPECT_EQ(run.evolve.randomState.evolveStepCount, c.boundaries) << c.fromBeats << ", " << c.beatsPerBar;
        EXPECT_EQ(changes, c.boundaries) << c.fromBeats << ", " << c.beatsPerBar;
        EXPECT_TRUE(run.everStorable) << c.fromBeats << ", " << c.beatsPerBar;
    }
}

TEST(Evolve, TheSameSeedEvolvesTheSameOverTheSameAudio)
{
    std::array<Rig, 2> rigs;
    for (auto& rig : rigs)
    {
        ASSERT_TRUE(rig.processor->session().setRandomSeed(4242));
        rig.evolveWith(1.0f, oneBar);
        rig.transport(true, 0.0);
    }
    while (rigs[0].position < 18.0)
    {
        const auto a = rigs[0].block();
        const auto b = rigs[1].block();
        for (int channel = 0; channel < 2; ++channel)
            for (int s = 0; s < blockSize; ++s)
                ASSERT_EQ(a.getSample(channel, s), b.getSample(channel, s)) << "channel " << channel << ", " << s;
    }
    const auto& first = rigs[0].evolve();
    const auto& second = rigs[1].evolve();
    EXPECT_EQ(first.serial, 4u);
    EXPECT_EQ(second.serial, first.serial);
    EXPECT_EQ(second.randomState, first.randomState);
    EXPECT_EQ(rigs[1].sound(), rigs[0].sound());
}

TEST(Evolve, EachChangeBecomesAnUndoStep)
{
    Rig rig;
    rig.evolveWith(1.0f, twoBars);
    rig.transport(true, 0.0);

    std::vector<std::array<float, 12>> sounds { rig.sound() };
    while (rig.evolve().serial < 2)
    {
        rig.block();
        if (rig.evolve().serial == sounds.size())
            sounds.push_back(rig.sound());
    }
    ASSERT_EQ(sounds.size(), 3u);
    ASSERT_NE(sounds[1], sounds[0]);
    ASSERT_NE(sounds[2], sounds[1]);

    EXPECT_TRUE(rig.status().canUndo);
    for (int step = 1; step >= 0; --step)
    {
        ASSERT_TRUE(rig.processor->session().undoRandom()) << "step " << step;
        EXPECT_EQ(rig.sound(), sounds[static_cast<std::size_t>(step)]) << "step " << step;
    }
}
