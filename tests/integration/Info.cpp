// What the host sees of the bundle: identity, timing, programs, layouts, and the parameter
// list with its texts.

#include "Harness.h"
#include "Json.h"
#include "Latency.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorlen::v5::integration
{
namespace
{
class Info : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        const auto result = runHost({ "info", bundlePath() });
        ASSERT_EQ(result.exitCode, 0) << result.err;
        report = std::make_unique<Json>(Json::parse(result.out));
    }

    static void TearDownTestSuite() { report.reset(); }

    static const Json& parameterNamed(const std::string& name)
    {
        const auto& parameters = (*report)["parameters"];

        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i]["name"].string() == name)
                return parameters[i];

        throw std::runtime_error("no parameter named " + name);
    }

    static inline std::unique_ptr<Json> report;
};

TEST_F(Info, IdentityAndTiming)
{
    ASSERT_TRUE(report != nullptr);
    const auto& info = *report;
    EXPECT_EQ(info["name"].string(), "Vorlen");
    EXPECT_EQ(info["vendor"].string(), "PELMORQUIST");
    EXPECT_EQ(info["version"].string(), "1.0.0");
    EXPECT_EQ(info["category"].string(), "Fx|Other");
    EXPECT_EQ(info["latencySamples"].number(), test::latencySamples);
    EXPECT_NEAR(info["tailSeconds"].number(), 8.164, 1.0e-9);
    ASSERT_EQ(info["programs"].size(), 1u);
    EXPECT_EQ(info["programs"][0].string(), "Buffer Resonance");
}

TEST_F(Info, AcceptsOnlyMatchingMonoAndStereoLayouts)
{
    ASSERT_TRUE(report != nullptr);
    const struct
    {
        const char* layout;
        bool accepted;
    } cases[] = {
        { "mono/mono", true },
        { "stereo/stereo", true },
        { "mono/stereo", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ((*report)["layouts"][c.layout].boolean(), c.accepted) << c.layout;
}

TEST_F(Info, ParameterListIsTheTableInHostOrder)
{
    ASSERT_TRUE(report != nullptr);
    const auto& parameters = (*report)["parameters"];

    // Exactly the plug-in's own parameters: a wrapper-added bypass or program parameter
    // would show up here as a 69th entry.
    ASSERT_EQ(parameters.size(), 68u);
    EXPECT_EQ(parameters[0]["name"].string(), "DIVIDE");
    EXPECT_EQ(parameters[67]["name"].string(), "EXTEND CYCLE ENDPOINTS");

    for (std::size_t i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(parameters[i]["index"].number(), static_cast<double>(i));

    EXPECT_EQ(parameterNamed("BYPASS")["default"].number(), 0.0);
}

// The wrapper's parameters for MIDI controllers (130 per channel: the 128 controllers, channel pressure
// and pitch bend) carry a host's bend and controllers to the plug-in. They are counted apart, and no
// command addresses them as parameters of the plug-in, by index or by name.
TEST_F(Info, MidiControllerParametersAreCountedApartAndNotAddressable)
{
    ASSERT_TRUE(report != nullptr);
    EXPECT_EQ((*report)["midiControllerParameterCount"].number(), 16.0 * 130.0);

    for (const auto* parameter : { "68", "2147", "MIDI CC 0|1" })
    {
        const auto result = runHost({ "text", bundlePath(), parameter, "0.5" });
        EXPECT_EQ(result.exitCode, 2) << parameter;
        EXPECT_NE(result.err.find("unknown parameter"), std::string::npos) << parameter << ": " << result.err;
    }
}

TEST_F(Info, TextAndParseGoThroughThePlugin)
{
    ASSERT_TRUE(report != nullptr);
    const auto fallbackIndex = std::to_string(static_cast<int>(parameterNamed("FALLBACK BPM")["index"].number()));

    const struct
    {
        const char* command;
        std::string parameter;
        const char* argument;
        const char* expected;
    } cases[] = {
        { "text", "FALLBACK BPM", "0.333333333", "120.00 BPM" },
        { "text", fallbackIndex, "0.333333333", "120.00 BPM" },
        { "parse", "FALLBACK BPM", "120 BPM", "0.333333" },
        { "parse", "FALLBACK BPM", "120.00 BPM", "0.333333" },
    };

    for (const auto& c : cases)
    {
        const auto result = runHost({ c.command, bundlePath(), c.parameter, c.argument });
        ASSERT_EQ(result.exitCode, 0) << c.command << " " << c.parameter << ": " << result.err;

        if (std::string(c.command) == "text")
            EXPECT_EQ(result.out, std::string(c.expected) + "\n");
        else
            EXPECT_NEAR(std::atof(result.out.c_str()), std::atof(c.expected), 1.0e-6) << c.argument;
    }
}

// Several pairs in one call: one line each, in the order asked, by name or by index.
TEST_F(Info, TextAnswersEveryPairInOrder)
{
    const auto result = runHost(
        { "text", bundlePath(), "FALLBACK BPM", "0.333333333", "0", "0", "ALGORITHM", "1", "BUFFER SYNC", "1" });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "120.00 BPM\n1.920 x\nUnavailable (255)\nOn\n");
}

// A host that saves a discrete parameter as its text must get the same value back.
TEST_F(Info, DiscreteDefaultsSurviveATextRoundTrip)
{
    ASSERT_TRUE(report != nullptr);
    const auto& parameters = (*report)["parameters"];

    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& parameter = parameters[i];

        if (parameter["steps"].number() == 0.0)
            continue;

        const auto result = runHost({ "parse", bundlePath(), std::to_string(i), parameter["text"].string() });
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NEAR(std::atof(result.out.c_str()), parameter["default"].number(), 1.0e-6)
            << parameter["name"].string() << " '" << parameter["text"].string() << "'";
    }
}
} // namespace
} // namespace vorlen::v5::integration
