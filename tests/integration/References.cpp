// Reference samples through the bundle, as a user loads them into a hosted instance: vorlen-host --reference hands
// a file to the plug-in's loader, which switches the sound to Sample Imprint with its starting values; the session
// saved afterwards holds the reference and comes back bit for bit; a file the plug-in refuses is reported with the
// plug-in's text and changes nothing.

#include "FloatWav.h"
#include "Harness.h"
#include "LameEncoder.h"
#include "OggPages.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
namespace pi = parameterIndex;

constexpr std::array<float, 4> sampleImprintVars { 0.82f, 0.35f, 0.5f, 0.3f };

// A second of a tone at 44.1 kHz: each `cycles` makes other audio.
FloatWav tone(double cyclesPerFrame)
{
    FloatWav wav;
    wav.sampleRate = 44100;
    wav.channels.assign(2, std::vector<float>(44100));
    for (std::size_t i = 0; i < wav.channels[0].size(); ++i)
    {
        const auto phase = 2.0 * M_PI * cyclesPerFrame * static_cast<double>(i);
        wav.channels[0][i] = static_cast<float>(0.5 * std::sin(phase));
        wav.channels[1][i] = static_cast<float>(0.25 * std::sin(1.5 * phase));
    }
    return wav;
}

struct Session
{
    std::unique_ptr<SessionModel> model = SessionModel::create();
    std::vector<ReferenceAudio> references;
};

// The session inside a component state.
Session readSession(const std::string& componentState)
{
    const auto chunk = pluginChunk(componentState);
    Session session;
    EXPECT_TRUE(
        readSessionState(chunk.data(), static_cast<std::int64_t>(chunk.size()), *session.model, &session.references));
    return session;
}

class References : public ::testing::Test
{
protected:
    struct Rendered
    {
        HostResult result;
        std::string state; // the --state-out chunk
    };

    // The built-in loop with `options`; the session saved after it is returned with the run.
    Rendered render(std::vector<std::string> options)
    {
        const auto out = dir.file("out.wav");
        const auto state = dir.file("out.state");
        std::vector<std::string> args { "render", bundlePath(), "--out", out, "--state-out", state };
        args.insert(args.end(), options.begin(), options.end());
        auto result = runHost(args, 120);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return { result, readFile(state) };
    }

    std::string toneFile(const std::string& name, double cycles = 0.01)
    {
        const auto path = dir.file(name);
        writeFloatWav(path, tone(cycles));
        return path;
    }

    TempDir dir;
};

TEST_F(References, ALoadedReferenceSwitchesTheSoundAndStaysWithTheSession)
{
    const auto loaded = render({ "--reference", toneFile("tone.wav") });
    EXPECT_NE(loaded.result.out.find(", reference tone.wav loaded as \"tone\""), std::string::npos)
        << loaded.result.out;

    const auto session = readSession(loaded.state);
    ASSERT_EQ(session.references.size(), 1u);
    const auto& reference = session.references[0];
    EXPECT_EQ(reference.name, "tone");
    EXPECT_EQ(reference.sampleRate, 44100);
    EXPECT_EQ(reference.channels, 2);
    const auto written = tone(0.01);
    ASSERT_EQ(reference.frames.size(), written.channels[0].size());
    for (std::size_t i = 0; i < reference.frames.size(); ++i)
    {
        ASSERT_EQ(reference.frames[i].left, written.channels[0][i]) << i;
        ASSERT_EQ(reference.frames[i].right, written.channels[1][i]) << i;
    }

    const auto& sound = session.model->sounds[SessionModel::currentSound];
    EXPECT_EQ(sound.referenceId, reference.id);
    EXPECT_EQ(sound.parameters[pi::algorithm], 15.0f / 255.0f);
    for (std::size_t k = 0; k < sampleImprintVars.size(); ++k)
        EXPECT_EQ(sound.parameters[pi::varA + k], sampleImprintVars[k]) << k;

    // Reopened and saved again, the session with its reference is the same, bit for bit.
    writeFile(dir.file("saved.state"), loaded.state);
    const auto reopened = render({ "--state-in", dir.file("saved.state") });
    EXPECT_NE(reopened.result.out.find(", state accepted"), std::string::npos) << reopened.result.out;
    EXPECT_EQ(reopened.state, loaded.state);

    // --set values come after the load, as a user's later edits do.
    const auto edited =
        render({ "--reference", toneFile("tone.wav"), "--set", "ALGORITHM=" + std::to_string(13.0 / 255.0) });
    EXPECT_EQ(readSession(edited.state).model->sounds[SessionModel::currentSound].parameters[pi::algorithm],
              13.0f / 255.0f);
}

TEST_F(References, TheSummaryNamesTheReferenceInUse)
{
    // A file named only by its extension is named as one without a name; the same audio under another name
    // selects the stored reference, which keeps its first name.
    const auto first = render({ "--reference", toneFile(".wav") });
    EXPECT_NE(first.result.out.find(", reference .wav loaded as \"Reference\""), std::string::npos) << first.result.out;
    const auto session = readSession(first.state);
    ASSERT_EQ(session.references.size(), 1u);
    EXPECT_EQ(session.references[0].name, "Reference");

    const auto again = render({ "--reference", dir.file(".wav"), "--reference", toneFile("copy.wav") });
    EXPECT_NE(again.result.out.find(", reference copy.wav loaded as \"Reference\""), std::string::npos)
        << again.result.out;
}

TEST_F(References, RefusedFilesAreReportedAndChangeNothing)
{
    writeFile(dir.file("saved.state"), render({ "--reference", toneFile("tone.wav") }).state);
    writeFile(dir.file("notes.txt"), "not audio");
    writeFile(dir.file("broken.wav"), "RIFF....WAVEfmt ");
    ASSERT_EQ(::mkfifo(dir.file("pipe.wav").c_str(), 0600), 0);

    const auto refused =
        render({ "--state-in", dir.file("saved.state"), "--reference", dir.file("notes.txt"), "--reference",
                 dir.file("pipe.wav"), "--reference", dir.file("missing.wav"), "--reference", dir.file("broken.wav") });
    const auto& out = refused.result.out;
    EXPECT_NE(out.find(", reference notes.txt refused (This file is not a supported audio reference.)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(", reference pipe.wav refused (Choose an audio file up to 64 MiB.)"), std::string::npos) << out;
    EXPECT_NE(out.find(", reference missing.wav refused (Choose an audio file up to 64 MiB.)"), std::string::npos)
        << out;
    EXPECT_NE(out.find(", reference broken.wav refused (WAV container exceeds available file bytes.)"),
              std::string::npos)
        << out;
    EXPECT_EQ(refused.state, readFile(dir.file("saved.state")));
}

// An Ogg Vorbis file whose first codebook no longer fills its code tree: libvorbis cannot build that book, and on
// the decoder's next start it divides by zero (SIGFPE, the host gone). The plug-in refuses the file before libvorbis
// sees it, as it does a file that is not audio; the file as the framework wrote it loads.
TEST_F(References, AnOggFileThatStopsTheDecoderIsRefused)
{
    writeFile(dir.file("saved.state"), render({ "--reference", toneFile("tone.wav") }).state);
    const auto written = test::frameworkOgg(44100, 2, 8820);
    const auto crafted = test::withBrokenCodeTree(written);
    writeFile(dir.file("crafted.ogg"), std::string(crafted.begin(), crafted.end()));
    writeFile(dir.file("written.ogg"), std::string(written.begin(), written.end()));

    const auto refused = render({ "--state-in", dir.file("saved.state"), "--reference", dir.file("crafted.ogg") });
    EXPECT_NE(refused.result.out.find(
                  ", reference crafted.ogg refused (This file is not a supported audio reference.)"),
              std::string::npos)
        << refused.result.out;
    EXPECT_EQ(refused.state, readFile(dir.file("saved.state")));

    const auto loaded = render({ "--reference", dir.file("written.ogg") });
    EXPECT_NE(loaded.result.out.find(", reference written.ogg loaded as \"written\""), std::string::npos)
        << loaded.result.out;
}

// MP3 files as lame writes them, of MPEG-2.5, MPEG-2 and MPEG-1, load through the bundle at their own rate and with
// the length of the audio they were made from, which their info frame gives.
TEST_F(References, Mp3FilesLoadAtTheirRateAndLength)
{
    const struct
    {
        std::uint32_t rate;
        std::uint16_t channels;
        test::Mp3Mode mode;
    } cases[] = {
        { 8000, 1, test::Mp3Mode::constantBitrate },
        { 22050, 2, test::Mp3Mode::variableBitrate },
        { 24000, 2, test::Mp3Mode::constantBitrate },
        { 44100, 2, test::Mp3Mode::variableBitrate },
    };
    for (const auto& c : cases)
    {
        const auto name = "tone" + std::to_string(c.rate);
        std::vector<std::array<float, 2>> frames(c.rate / 2);
        for (std::size_t i = 0; i < frames.size(); ++i)
        {
            const auto phase = 2.0 * M_PI * 440.0 * static_cast<double>(i) / c.rate;
            frames[i] = { static_cast<float>(0.5 * std::sin(phase)), static_cast<float>(0.25 * std::sin(1.5 * phase)) };
        }
        const auto mp3 = test::lameMp3(c.rate, c.channels, c.mode, frames);
        writeFile(dir.file(name + ".mp3"), std::string(mp3.begin(), mp3.end()));

        const auto loaded = render({ "--reference", dir.file(name + ".mp3") });
        EXPECT_NE(loaded.result.out.find(", reference " + name + ".mp3 loaded as \"" + name + "\""), std::string::npos)
            << loaded.result.out;
        const auto session = readSession(loaded.state);
        ASSERT_EQ(session.references.size(), 1u) << name;
        EXPECT_EQ(session.references[0].sampleRate, static_cast<std::int32_t>(c.rate)) << name;
        EXPECT_EQ(session.references[0].channels, c.channels) << name;
        EXPECT_EQ(session.references[0].frames.size(), frames.size()) << name;
    }
}

TEST_F(References, TheNinthReferenceFindsTheBankFull)
{
    std::vector<std::string> options;
    for (int i = 0; i < 9; ++i)
        options.insert(options.end(),
                       { "--reference", toneFile("tone" + std::to_string(i) + ".wav", 0.01 + 0.002 * i) });

    const auto loaded = render(options);
    EXPECT_NE(loaded.result.out.find(", reference tone7.wav loaded"), std::string::npos) << loaded.result.out;
    EXPECT_NE(loaded.result.out.find(", reference tone8.wav refused (Reference bank full: at most8 embedded "
                                     "references per instance.)"),
              std::string::npos)
        << loaded.result.out;

    const auto session = readSession(loaded.state);
    ASSERT_EQ(session.references.size(), 8u);
    EXPECT_EQ(session.model->sounds[SessionModel::currentSound].referenceId, session.references[7].id);
}

// Each Sample Imprint slot sounds through the bundle once a reference is loaded: without one it plays the aligned
// dry signal, with one the reference's character.
TEST_F(References, EverySampleImprintSlotHearsTheReference)
{
    const auto reference = toneFile("tone.wav");
    for (const int slot : { 12, 13, 14, 15 })
    {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const auto algorithm = "ALGORITHM=" + std::to_string(slot / 255.0);
        const auto out = dir.file("imprint.wav");
        const auto without = renderWav({ "render", bundlePath(), "--out", out, "--set", algorithm }, out);
        const auto with =
            renderWav({ "render", bundlePath(), "--out", out, "--reference", reference, "--set", algorithm }, out);
        ASSERT_EQ(with.channels.size(), without.channels.size());

        double difference = 0.0;
        double level = 0.0;
        for (std::size_t c = 0; c < with.channels.size(); ++c)
            for (std::size_t i = 0; i < with.channels[c].size(); ++i)
            {
                const double w = with.channels[c][i];
                ASSERT_TRUE(std::isfinite(w));
                difference += (w - without.channels[c][i]) * (w - without.channels[c][i]);
                level += w * w;
            }
        EXPECT_GT(difference, 0.01 * level) << "the reference leaves the sound within -20 dB of the render without it";
    }
}
} // namespace
} // namespace vorlen::v5::integration
