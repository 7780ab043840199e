// Factory sounds through vorlen-host, which has the plug-in load one through its own factory-sound loader: the render
// sounds as the session holding that factory sound, and the plug-in reports the sound as that factory sound.

#include "FloatWav.h"
#include "Harness.h"
#include "SameBits.h"
#include "Signals.h"

#include "V5/Plugin/Processor.h"
#include "V5/Session/FactoryPresets.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
// The plug-in's render with `options` (of the built-in loop without --in), written to `name` in `dir`.
FloatWav render(const TempDir& dir, const std::string& name, const std::vector<std::string>& options)
{
    const auto out = dir.file(name);
    std::vector<std::string> args { "render", bundlePath(), "--out", out };
    args.insert(args.end(), options.begin(), options.end());
    return renderWav(args, out);
}

// Long enough for every recipe's field landscape and random seeds to show, short enough to render 22 rows three
// times each.
FloatWav shortNoise()
{
    constexpr int frames = 48000;
    FloatWav wav;
    wav.channels.assign(2, std::vector<float>(frames));
    test::Noise noise;
    for (int i = 0; i < frames; ++i)
    {
        const auto frame = noise.frame();
        wav.channels[0][static_cast<std::size_t>(i)] = 0.5f * frame.left;
        wav.channels[1][static_cast<std::size_t>(i)] = 0.5f * frame.right;
    }
    return wav;
}

// The session of a new instance that loaded `row` through the processor's own factory-sound operation, as the
// plug-in's state chunk.
std::string factorySession(std::size_t row)
{
    Processor processor;
    EXPECT_TRUE(processor.session().loadFactoryPreset(static_cast<std::uint32_t>(row)));
    juce::MemoryBlock chunk;
    processor.getStateInformation(chunk);
    EXPECT_FALSE(chunk.isEmpty());
    return std::string(static_cast<const char*>(chunk.getData()), chunk.getSize());
}

bool sameAudio(const FloatWav& a, const FloatWav& b)
{
    if (a.channels.size() != b.channels.size())
        return false;
    for (std::size_t c = 0; c < a.channels.size(); ++c)
        if (! test::sameRun(a.channels[c], b.channels[c]))
            return false;
    return true;
}

class FactoryPresetRender : public ::testing::TestWithParam<std::size_t>
{
protected:
    TempDir dir;
};

TEST_P(FactoryPresetRender, SoundsAsTheSessionHoldingTheFactorySound)
{
    const auto row = GetParam();
    const std::string name { factoryPresets[row].displayName };
    const auto in = dir.file("in.wav");
    writeFloatWav(in, shortNoise());
    const auto factoryState = dir.file("factory.state");
    writeFile(factoryState, factorySession(row));
    const auto savedState = dir.file("saved.state");

    const std::vector<std::string> input { "--in", in, "--tail", "0.5" };
    auto byName = input;
    byName.insert(byName.end(), { "--preset", name, "--state-out", savedState });
    auto byIndex = input;
    byIndex.insert(byIndex.end(), { "--preset", std::to_string(row) });
    auto restored = input;
    restored.insert(restored.end(), { "--state-in", factoryState });

    const auto named = render(dir, "name.wav", byName);
    ASSERT_EQ(named.channels.size(), 2u);
    ASSERT_GT(named.numFrames(), 0);
    for (const auto& channel : named.channels)
        for (const auto sample : channel)
            ASSERT_TRUE(std::isfinite(sample)) << name;
    EXPECT_TRUE(sameAudio(named, render(dir, "index.wav", byIndex))) << name << ": the name and the index differ";
    EXPECT_TRUE(sameAudio(named, render(dir, "restored.wav", restored)))
        << name << ": the preset sounds other than the saved factory sound";

    // The plug-in saves the sound as that factory sound: its parameters, and for a recipe its field and seeds.
    const auto chunk = pluginChunk(readFile(savedState));
    auto saved = SessionModel::create();
    ASSERT_TRUE(readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *saved, nullptr));
    EXPECT_EQ(findFactoryPreset(saved->sounds[SessionModel::currentSound], true), static_cast<std::int32_t>(row))
        << name;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, FactoryPresetRender, ::testing::Range<std::size_t>(0, factoryPresetCount),
                         [](const auto& row) { return "row" + std::to_string(row.param); });

TEST(FactoryPresetHost, PresetAppliesBeforeTheSetValues)
{
    const TempDir dir;

    // The initial factory sound is the plug-in's default sound; a classic with other lengths is not.
    const auto plain = render(dir, "plain.wav", {});
    EXPECT_EQ(render(dir, "init.wav", { "--preset", "0" }).channels, plain.channels);
    const auto latch = render(dir, "latch.wav", { "--preset", "BEAT LATCH" });
    EXPECT_NE(latch.channels, plain.channels);

    // --set comes after the factory sound: MIX 0 leaves only the aligned dry signal, whichever sound was loaded.
    EXPECT_EQ(render(dir, "latch-dry.wav", { "--preset", "1", "--set", "MIX=0" }).channels,
              render(dir, "plain-dry.wav", { "--set", "MIX=0" }).channels);
}
} // namespace
} // namespace vorlen::v5::integration
