// Factory sounds through vorlen-host, which loads one as a host can: by writing its values as host parameter values
// before the render.

#include "FloatWav.h"
#include "Harness.h"

#include "V5/Session/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
// The built-in loop through the plug-in with `options`, written to `name` in `dir`.
FloatWav render(const TempDir& dir, const std::string& name, const std::vector<std::string>& options)
{
    const auto out = dir.file(name);
    std::vector<std::string> args { "render", bundlePath(), "--out", out };
    args.insert(args.end(), options.begin(), options.end());
    return renderWav(args, out);
}

class FactoryPresetRender : public ::testing::TestWithParam<std::size_t>
{
protected:
    TempDir dir;
};

TEST_P(FactoryPresetRender, NameAndIndexRenderTheSameSound)
{
    const auto row = GetParam();
    const std::string name { factoryPresets[row].displayName };

    const auto byName = render(dir, "name.wav", { "--preset", name });
    const auto byIndex = render(dir, "index.wav", { "--preset", std::to_string(row) });
    ASSERT_EQ(byName.channels.size(), 2u);
    ASSERT_GT(byName.numFrames(), 0);
    EXPECT_EQ(byName.channels, byIndex.channels) << name;

    for (const auto& channel : byName.channels)
        for (const auto sample : channel)
            ASSERT_TRUE(std::isfinite(sample)) << name;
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
