// EVOLVE through the bundle: with the host's transport playing and EVOLVE CHANCE at 1, the built-in loop changes
// sound at every interval boundary, on the boundary's sample, and the same render gives the same bits every time.
// What changed is read from outside: the session the plug-in saves after the render, and the audio of renders in
// which the host switches EVOLVE off after a given boundary.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
namespace pi = parameterIndex;

constexpr int rate = 48000;
// 2/4 at 120 BPM: a bar lasts one second, so the four-second loop reaches the one-bar boundaries at 1, 2 and 3
// seconds.
constexpr int samplesPerBar = rate;
constexpr double beatsPerBar = 2.0;
constexpr int boundaries = 3;

struct Evolved
{
    FloatWav wav;
    std::string wavBytes;
    std::string stateBytes;
    std::unique_ptr<SessionModel> session;

    const SoundRecord& sound() const { return session->sounds[SessionModel::currentSound]; }
};

class EvolveRender : public ::testing::Test
{
protected:
    // The built-in loop with EVOLVE on at chance 1, the host switching EVOLVE off at `offSeconds` when given.
    Evolved render(const std::string& name, std::optional<double> offSeconds)
    {
        const auto out = dir.file(name + ".wav");
        const auto state = dir.file(name + ".state");
        // Digital Degrade with its motion on: every aspect a mutation can take changes what is heard.
        std::vector<std::string> args { "render",
                                        bundlePath(),
                                        "--out",
                                        out,
                                        "--state-out",
                                        state,
                                        "--playing",
                                        "--bpm",
                                        "120",
                                        "--time-sig",
                                        "2/4",
                                        "--tail",
                                        "0",
                                        "--set",
                                        "ALGORITHM=" + std::to_string(8.0 / 255.0),
                                        "--set",
                                        "LOCK ALGORITHM=1",
                                        "--set",
                                        "MOTION ENABLED=1",
                                        "--set",
                                        "EVOLVE=1",
                                        "--set",
                                        "EVOLVE CHANCE=1" };
        if (offSeconds)
            args.insert(args.end(), { "--automate", "EVOLVE=0@" + std::to_string(*offSeconds) });

        Evolved result;
        result.wav = renderWav(args, out);
        result.wavBytes = readFile(out);
        result.stateBytes = readFile(state);
        result.session = SessionModel::create();
        const auto chunk = pluginChunk(result.stateBytes);
        EXPECT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *result.session, nullptr))
            << name << ": the saved session does not read back";
        return result;
    }

    TempDir dir;
};

// The first frame at which two renders differ in either channel, or -1.
int firstDifference(const FloatWav& a, const FloatWav& b)
{
    for (int n = 0; n < std::min(a.numFrames(), b.numFrames()); ++n)
        for (std::size_t c = 0; c < a.channels.size(); ++c)
            if (a.channels[c][static_cast<std::size_t>(n)] != b.channels[c][static_cast<std::size_t>(n)])
                return n;
    return a.numFrames() == b.numFrames() ? -1 : std::min(a.numFrames(), b.numFrames());
}

// ALGORITHM to MOTION PRESET DEFAULTS: what EVOLVE writes.
std::vector<float> evolvedParameters(const SoundRecord& sound)
{
    return { sound.parameters.begin() + static_cast<std::ptrdiff_t>(pi::algorithm),
             sound.parameters.begin() + static_cast<std::ptrdiff_t>(pi::motionAutoMap) + 1 };
}

TEST_F(EvolveRender, ChangesTheSoundAtEveryBoundaryOnItsSample)
{
    // previous: EVOLVE switched off half a bar after boundary k - 1 (before the first one for k = 1).
    auto previous = render("off-0", 0.5);
    ASSERT_EQ(previous.sound().randomState.generationCount, 0u);
    for (int k = 1; k <= boundaries; ++k)
    {
        const auto name = "off-" + std::to_string(k);
        auto current = render(name, k + 0.5);
        const auto& random = current.sound().randomState;
        EXPECT_EQ(random.generationCount, static_cast<std::uint64_t>(k)) << name << ": one new sound per boundary";
        EXPECT_EQ(random.evolveStepCount, static_cast<std::uint64_t>(k)) << name;
        EXPECT_NEAR(random.lastChangePosition, k * beatsPerBar, 1e-6) << name;
        EXPECT_NE(evolvedParameters(current.sound()), evolvedParameters(previous.sound())) << name;

        // Both renders ran the same sound up to boundary k; from its sample on, only one of them has the new one,
        // which is heard one plug-in latency later.
        const auto from = firstDifference(current.wav, previous.wav);
        EXPECT_GE(from, k * samplesPerBar + test::latencySamples) << name << ": the sound changed before its boundary";
        EXPECT_LT(from, (k + 1) * samplesPerBar) << name << ": the new sound is not heard within its bar";
        previous = std::move(current);
    }

    // Left on, EVOLVE makes no change after the last boundary: the render equals the one switched off after it.
    const auto throughout = render("on", std::nullopt);
    EXPECT_EQ(throughout.sound().randomState.generationCount, static_cast<std::uint64_t>(boundaries));
    EXPECT_EQ(firstDifference(throughout.wav, previous.wav), -1);
}

TEST_F(EvolveRender, TheSameRenderGivesTheSameBitsAndTheSameSession)
{
    const auto first = render("first", std::nullopt);
    const auto second = render("second", std::nullopt);
    ASSERT_FALSE(first.wavBytes.empty());
    EXPECT_EQ(first.sound().randomState.generationCount, static_cast<std::uint64_t>(boundaries));
    EXPECT_EQ(second.wavBytes, first.wavBytes);
    EXPECT_EQ(second.stateBytes, first.stateBytes);
}
// Near the end of the positions a saved sound holds (+/-1e12 beats), the next boundary lies past it: the session that
// EVOLVE leaves there still saves, and the saved state opens again.
TEST_F(EvolveRender, ASessionEvolvedAtTheEndOfTheHostsPositionsSavesAndReopens)
{
    struct Case
    {
        const char* ppq;
        const char* timeSignature;
        std::uint64_t changes;
    };
    // The loop lasts 8 beats. Bars of 3 beats: from 999999999999 the next boundary is 1e12 + 2; from 999999999994
    // EVOLVE changes at ...996 and ...999 first. A bar of 48 beats whose next boundary is 1e12 + 32.
    const Case cases[] = { { "999999999999", "3/4", 0 }, { "999999999994", "3/4", 2 }, { "999999999994", "12/1", 0 } };
    for (const auto& c : cases)
    {
        const auto name = std::string("far-") + c.ppq + "-" + c.timeSignature[0];
        const auto state = dir.file(name + ".state");
        const auto saving = runHost({ "render", bundlePath(), "--out", dir.file(name + ".wav"), "--state-out", state,
                                      "--playing", "--ppq", c.ppq, "--time-sig", c.timeSignature, "--tail", "0",
                                      "--set", "EVOLVE=1", "--set", "EVOLVE CHANCE=1" });
        ASSERT_EQ(saving.exitCode, 0) << saving.err;

        const auto chunk = pluginChunk(readFile(state));
        ASSERT_FALSE(chunk.empty()) << c.ppq << ": the host saved an empty state";
        auto session = SessionModel::create();
        EXPECT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *session, nullptr))
            << c.ppq << ": the saved session does not read back";
        EXPECT_EQ(session->sounds[SessionModel::currentSound].randomState.generationCount, c.changes) << c.ppq;

        const auto reopened = runHost(
            { "render", bundlePath(), "--out", dir.file(name + "-reopened.wav"), "--state-in", state, "--tail", "0" });
        ASSERT_EQ(reopened.exitCode, 0) << reopened.err;
        EXPECT_NE(reopened.out.find(", state accepted"), std::string::npos) << c.ppq << ": " << reopened.out;
    }
}
} // namespace
} // namespace vorlen::v5::integration
