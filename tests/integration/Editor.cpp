// The editor as a DAW opens it from the bundle: through the VST3 view, in a window on a display, resized by the
// host within the plug-in's limits, closed and opened again.

#include "Harness.h"
#include "Json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace vorlen::v5::integration
{
TEST(Editor, OpensAtDesignSizeAndKeepsHostResizesWithinItsLimits)
{
    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };
    // Any shape is allowed within 960 x 540 to 2560 x 1440; the plug-in scales its canvas into it.
    const Case cases[] = { { 100, 100, 960, 540 },     { 1920, 1080, 1920, 1080 }, { 3000, 2000, 2560, 1440 },
                           { 1280, 1440, 1280, 1440 }, { 2560, 720, 2560, 720 },   { 1000, 300, 1000, 540 } };
    std::vector<std::string> args { "editor", bundlePath() };
    for (const auto& c : cases)
    {
        args.push_back("--size");
        args.push_back(std::to_string(c.askedWidth) + "x" + std::to_string(c.askedHeight));
    }
    args.push_back("--reopen");
    args.push_back("5");

    const auto result = runHostOnDisplay(args, 120);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto report = Json::parse(result.out);
    EXPECT_TRUE(report["hasEditor"].boolean());
    EXPECT_EQ(report["width"].number(), 1280);
    EXPECT_EQ(report["height"].number(), 720);

    const auto& sizes = report["sizes"];
    ASSERT_EQ(sizes.size(), std::size(cases));
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        EXPECT_EQ(sizes[i]["width"].number(), cases[i].width) << cases[i].askedWidth << "x" << cases[i].askedHeight;
        EXPECT_EQ(sizes[i]["height"].number(), cases[i].height) << cases[i].askedWidth << "x" << cases[i].askedHeight;
    }
    EXPECT_EQ(report["reopened"].number(), 5);
}

TEST(Editor, TheHelpsInfoPageNamesTheVst3FormatItRunsIn)
{
    // A user opens the help ("?"), its INFO topic and clicks "Copy bug report": the report on the clipboard names
    // the format the host loaded; the window as it then looks is kept with the screenshots.
    const std::string snapshot = std::string(VORLEN_SCREENSHOT_DIR) + "/host-help-info-1x.png";
    std::filesystem::create_directories(VORLEN_SCREENSHOT_DIR);
    const auto result = runHostOnDisplay({ "editor", bundlePath(), "--click", "1099,38", "--click", "645,171",
                                           "--click", "647,267", "--snapshot", snapshot, "--clipboard" },
                                         120);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto report = Json::parse(result.out);
    const auto clipboard = report["clipboard"].string();
    EXPECT_NE(clipboard.find("Plugin: Vorlen\r\nVersion/build: 1.0.0\r\n"), std::string::npos) << clipboard;
    EXPECT_NE(clipboard.find("\r\nArchitecture: x86_64\r\nPlugin format: VST3\r\n"), std::string::npos) << clipboard;
    EXPECT_TRUE(std::filesystem::exists(snapshot));
}

// The parameter of the given name in an editor report.
const Json& reportedParameter(const Json& report, const std::string& name)
{
    const auto& parameters = report["parameters"];
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i]["name"].string() == name)
            return parameters[i];
    throw std::runtime_error("no parameter " + name + " in the report");
}

TEST(Editor, ACardChosenInTheAlgorithmBrowserReachesTheHost)
{
    // A user opens the algorithm chooser and clicks the Digital Degrade card (the eighth, in the grid's last row):
    // the browser closes and the host sees ALGORITHM move to it, as it would record it in automation.
    const auto result = runHostOnDisplay({ "editor", bundlePath(), "--click", "164,130", "--click", "639,487" }, 120);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto report = Json::parse(result.out);
    const auto& algorithm = reportedParameter(report, "ALGORITHM");
    EXPECT_EQ(algorithm["text"].string(), "Digital Degrade");
    EXPECT_FLOAT_EQ(static_cast<float>(algorithm["value"].number()), 8.0f / 255.0f);
}

TEST(Editor, WithoutADisplayIsAnErrorNotACrash)
{
    // No display named at all, and one named that no server answers (or refuses, as a busy xvfb-run's can).
    const auto unset = runHost({ "editor", bundlePath() }, 60);
    const auto unanswered = runHostOnNamedDisplay(":1999", { "editor", bundlePath() }, 60);
    for (const auto& result : { unset, unanswered })
    {
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("X display"), std::string::npos) << result.err;
    }
}
} // namespace vorlen::v5::integration
