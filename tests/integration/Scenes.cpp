// Scenes through the bundle: a session restored from a state chunk holds a scene, and a host write of SCENE RECALL
// recalls it at the boundary that SCENE BOUNDARY names, on the host's transport.

#include "FloatWav.h"
#include "Harness.h"
#include "Latency.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace vorlen::v5::integration
{
namespace
{
using test::latencySamples;
constexpr int rate = 48000;
constexpr int frames = 4 * rate;
// At 120 BPM a beat lasts half a second.
constexpr int samplesPerBeat = rate / 2;

FloatWav noise()
{
    FloatWav wav;
    wav.channels.assign(2, std::vector<float>(frames, 0.0f));
    std::uint32_t state = 777;
    for (auto& channel : wav.channels)
        for (auto& sample : channel)
        {
            state = state * 1664525u + 1013904223u;
            sample = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
    return wav;
}

class Scenes : public ::testing::Test
{
protected:
    // A session whose current sound is fully wet and whose scene A is fully dry.
    std::string sessionFile(float boundary)
    {
        auto model = SessionModel::create();
        auto& current = model->sounds[SessionModel::currentSound].parameters;
        current[parameterIndex::mix] = 1.0f;
        current[parameterIndex::sceneBoundary] = boundary;
        model->sounds[1] = model->sounds[SessionModel::currentSound];
        model->sounds[1].parameters[parameterIndex::mix] = 0.0f;
        model->sceneMask = 0x1;
        const auto bytes = writeSessionState(*model, nullptr);
        EXPECT_FALSE(bytes.empty());
        const auto path = dir.file("session-" + std::to_string(boundary) + ".state");
        writeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    FloatWav render(std::vector<std::string> options)
    {
        const auto in = dir.file("in.wav");
        const auto out = dir.file("out.wav");
        writeFloatWav(in, input);
        std::vector<std::string> args { "render", bundlePath(), "--in", in, "--out", out, "--tail", "0" };
        args.insert(args.end(), options.begin(), options.end());
        return renderWav(args, out);
    }

    // The first frame from which the output is the input one latency late, and stays so to the end.
    int dryFrom(const FloatWav& output) const
    {
        int from = output.numFrames();
        for (int i = output.numFrames() - 1; i >= latencySamples; --i)
        {
            bool dry = true;
            for (std::size_t c = 0; c < 2; ++c)
                dry = dry
                      && std::abs(output.channels[c][static_cast<std::size_t>(i)]
                                  - input.channels[c][static_cast<std::size_t>(i - latencySamples)])
                             < 1e-4f;
            if (! dry)
                break;
            from = i;
        }
        return from;
    }

    TempDir dir;
    FloatWav input = noise();
};
} // namespace

TEST_F(Scenes, RecallFallsOnTheNextBarOfTheHostsTransport)
{
    // From 5.0 beats the next bar starts at 8.0: three beats in.
    const auto session = sessionFile(1.0f);
    const std::vector<std::string> transport { "--state-in", session, "--bpm", "120", "--playing", "--ppq", "5" };

    auto withRecall = transport;
    withRecall.insert(withRecall.end(), { "--set", "26=0.125" });
    const auto recalled = render(withRecall);
    const auto wet = render(transport);
    ASSERT_EQ(recalled.numFrames(), frames);

    // Up to the bar line the recall changes nothing; after it the output turns dry.
    const int barLine = 3 * samplesPerBeat;
    for (std::size_t c = 0; c < 2; ++c)
        for (int i = 0; i < barLine; ++i)
            ASSERT_EQ(recalled.channels[c][static_cast<std::size_t>(i)], wet.channels[c][static_cast<std::size_t>(i)])
                << "frame " << i;
    const int dry = dryFrom(recalled);
    EXPECT_GE(dry, barLine);
    EXPECT_LT(dry, barLine + rate / 10) << "the mix settles within 100 ms of the bar line";
    EXPECT_EQ(dryFrom(wet), wet.numFrames()) << "without the recall the sound stays wet";
}

TEST_F(Scenes, AStoppedHostRecallsAtOnce)
{
    const auto session = sessionFile(1.0f);
    const auto recalled = render({ "--state-in", session, "--bpm", "120", "--ppq", "5", "--set", "26=0.125" });
    EXPECT_LT(dryFrom(recalled), latencySamples + rate / 10);
}
} // namespace vorlen::v5::integration
