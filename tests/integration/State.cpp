// The session through vorlen-host's state files, as a DAW saves and reopens a project: the saved chunk brings
// back the sound its values made and the reference samples it held, and a chunk the plug-in refuses leaves the
// session it had.

#include "FloatWav.h"
#include "Harness.h"
#include "ReferenceSamples.h"
#include "WrapperTrailer.h"

#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorlen::v5::integration
{
namespace
{
// Values away from their defaults, given both ways the host takes them.
const std::vector<std::string> settings { "--set",      "DIVIDE=0.7",           "--set", "MIX=0.6",
                                          "--set-text", "FALLBACK BPM=100 BPM", "--set", "SMOOTH=0.8" };

class SessionState : public ::testing::Test
{
protected:
    struct Rendered
    {
        FloatWav wav;
        std::string summary;
    };

    // The built-in loop through the plug-in with `options`, written to `name`.
    Rendered render(const std::string& name, const std::vector<std::string>& options)
    {
        const auto out = dir.file(name);
        std::vector<std::string> args { "render", bundlePath(), "--out", out };
        args.insert(args.end(), options.begin(), options.end());

        const auto result = runHost(args);
        EXPECT_EQ(result.exitCode, 0) << result.err;

        const auto wav = readFloatWav(out);
        EXPECT_TRUE(wav.has_value()) << out << " is not a float WAV";
        return { wav.value_or(FloatWav {}), result.out };
    }

    // The chunk of a session made by `settings`, saved after a render.
    std::string savedState()
    {
        auto options = settings;
        options.insert(options.end(), { "--state-out", dir.file("saved.state") });
        render("saving.wav", options);
        return readFile(dir.file("saved.state"));
    }

    TempDir dir;
};

TEST_F(SessionState, SavedChunkBringsBackTheSoundOfItsValues)
{
    const auto chunk = savedState();
    ASSERT_FALSE(chunk.empty());

    const auto direct = render("direct.wav", settings);
    const auto plain = render("plain.wav", {});
    ASSERT_NE(direct.wav.channels, plain.wav.channels) << "the values do not change the sound";
    EXPECT_EQ(direct.summary.find(", state"), std::string::npos) << direct.summary;

    const auto restored = render("restored.wav", { "--state-in", dir.file("saved.state") });
    EXPECT_NE(restored.summary.find(", state accepted"), std::string::npos) << restored.summary;
    EXPECT_EQ(restored.wav.channels, direct.wav.channels);
}

TEST_F(SessionState, RejectedChunkLeavesTheSessionAsItWas)
{
    auto chunk = savedState();
    ASSERT_GT(chunk.size(), 100u);
    chunk[chunk.size() / 2] ^= 0x10; // inside the plug-in's own chunk, well before the wrapper's trailer
    writeFile(dir.file("corrupted.state"), chunk);

    const auto rejected = render("rejected.wav", { "--state-in", dir.file("corrupted.state") });
    EXPECT_NE(rejected.summary.find(", state rejected"), std::string::npos) << rejected.summary;
    EXPECT_EQ(rejected.wav.channels, render("plain.wav", {}).wav.channels);

    // The chunk is judged before the --set values change what the plug-in reports, and they still apply.
    auto options = settings;
    options.insert(options.end(), { "--state-in", dir.file("corrupted.state") });
    const auto rejectedThenSet = render("rejected-then-set.wav", options);
    EXPECT_NE(rejectedThenSet.summary.find(", state rejected"), std::string::npos) << rejectedThenSet.summary;
    EXPECT_EQ(rejectedThenSet.wav.channels, render("direct.wav", settings).wav.channels);
}

TEST_F(SessionState, ReferenceSamplesComeBackWithTheSession)
{
    // Two references, one of them silent (it analyses to no imprint and still belongs to the bank).
    const std::vector<ReferenceAudio> references { test::makeReference(44100, 2, 4410, "tone"),
                                                   test::makeReference(8000, 1, 800, "silence", 0.0f) };
    auto model = SessionModel::create();
    model->sounds[SessionModel::currentSound].referenceId = references[0].id;
    const auto chunk = writeSessionState(*model, &references);
    ASSERT_FALSE(chunk.empty());
    writeFile(dir.file("references.state"), std::string(chunk.begin(), chunk.end()));

    const auto first =
        render("first.wav", { "--state-in", dir.file("references.state"), "--state-out", dir.file("first.state") });
    EXPECT_NE(first.summary.find(", state accepted"), std::string::npos) << first.summary;
    const auto saved = readFile(dir.file("first.state"));
    for (const auto& reference : references)
    {
        const auto* frames = reinterpret_cast<const char*>(reference.frames.data());
        const std::string audio(frames, frames + reference.frames.size() * sizeof(ReferenceFrame));
        EXPECT_NE(saved.find(audio), std::string::npos) << reference.name << ": its audio is saved";
        EXPECT_NE(saved.find(reference.name), std::string::npos) << reference.name;
    }

    // Reopened and saved again, the session is the same.
    const auto second =
        render("second.wav", { "--state-in", dir.file("first.state"), "--state-out", dir.file("second.state") });
    EXPECT_NE(second.summary.find(", state accepted"), std::string::npos) << second.summary;
    EXPECT_EQ(readFile(dir.file("second.state")), saved);
}

// A project whose component state has a trailer that lies about its length: JUCE's VST3 wrapper takes the length from
// the project without a check and hands the plug-in a size 8 MB past the state it holds, and the state's reference
// claims as many more frames. Opening the project must not crash the host: the plug-in refuses the state and keeps
// the session it had, in the release host and in the one built with AddressSanitizer, which reports any read past
// the wrapper's buffer.
TEST_F(SessionState, ATrailerThatOvercountsTheStateIsRefused)
{
    constexpr std::uint32_t storedFrames = 4800;
    constexpr std::uint32_t claimedFrames = 1'000'000;
    const std::vector<ReferenceAudio> references { test::makeReference(48000, 2, storedFrames, "tone") };
    auto model = SessionModel::create();
    model->sounds[SessionModel::currentSound].referenceId = references[0].id;
    auto chunk = writeSessionState(*model, &references);
    ASSERT_FALSE(chunk.empty());

    // The reference is the last block: its frame count word, then its frames up to the CRC.
    const std::size_t countAt = chunk.size() - 4 - storedFrames * sizeof(ReferenceFrame) - 4;
    const std::uint32_t frames = storedFrames + claimedFrames;
    for (int b = 0; b < 4; ++b)
        chunk[countAt + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(frames >> (8 * b));
    const std::uint32_t crc = crc32(chunk.data(), chunk.size() - 4);
    for (int b = 0; b < 4; ++b)
        chunk[chunk.size() - 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(crc >> (8 * b));

    const std::uint64_t overcount = std::uint64_t { claimedFrames } * sizeof(ReferenceFrame);
    const auto state = test::withWrapperTrailer(chunk, {}, 0 - overcount);
    const auto handed = test::wrapperHandedSize(state.data(), state.size());
    ASSERT_TRUE(handed.has_value());
    ASSERT_EQ(static_cast<std::uint64_t>(*handed), chunk.size() + overcount);
    writeFile(dir.file("overcounted.state"), std::string(state.begin(), state.end()));

    const auto plain = render("plain.wav", {});
    const auto refused = render("refused.wav", { "--state-in", dir.file("overcounted.state") });
    EXPECT_NE(refused.summary.find(", state rejected"), std::string::npos) << refused.summary;
    EXPECT_EQ(refused.wav.channels, plain.wav.channels);

    const auto sanitized = runSanitizedHost({ "render", bundlePath(), "--out", dir.file("sanitized.wav"), "--state-in",
                                              dir.file("overcounted.state") },
                                            300);
    EXPECT_EQ(sanitized.exitCode, 0) << sanitized.err;
    EXPECT_NE(sanitized.out.find(", state rejected"), std::string::npos) << sanitized.out;
}
} // namespace
} // namespace vorlen::v5::integration
