// Every bad invocation ends with exit code 2 and exactly one line on stderr, never a crash, and writes nothing.

#include "FloatWav.h"
#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace vorlen::v5::integration
{
namespace
{
// Prepares one usable input and several broken ones in a temporary directory, then runs the host
// once for each argument list and checks its exit code, both output streams and the output path.
// The runs share that directory and a single output path that is not cleared between them, so a
// file left by one case also fails the cases after it. The checks are expectations rather than
// assertions, so one failing case does not hide the rest.
TEST(HostErrors, BadInvocationsExitWithTwoAndOneLine)
{
    const TempDir dir;
    const auto out = dir.file("out.wav");

    // A readable stereo file of 256 silent frames, so that render cases using it fail for the
    // argument under test and not for their input.
    FloatWav stereo;
    stereo.channels.assign(2, std::vector<float>(256, 0.0f));
    writeFloatWav(dir.file("in.wav"), stereo);
    // Serves both as a broken audio input and as a broken MIDI file.
    writeFile(dir.file("garbage.wav"), "not a wav file at all");
    writeFile(dir.file("plain.vst3"), "not a bundle");
    // An empty directory with a bundle's extension. It is also the last case's output path, where
    // no file can be written because a directory already has that name.
    std::filesystem::create_directory(dir.file("Empty.vst3"));

    const auto bundle = bundlePath();
    const auto in = dir.file("in.wav");

    // The 44100.5 and 768000 rate cases leave out the input file, because a rate given together
    // with one is already an error, as the 44100 case shows.
    const std::vector<std::vector<std::string>> cases = {
        {},
        { "bogus" },
        { "info" },
        { "info", bundle, "extra" },
        { "info", dir.file("missing.vst3") },
        { "info", dir.file("plain.vst3") },
        { "info", dir.file("Empty.vst3") },
        { "info", in },
        { "text", bundle, "NO SUCH PARAMETER", "0.5" },
        { "text", bundle, "0", "abc" },
        { "text", bundle, "0", "1.5" },
        { "text", bundle, "0", "0.5", "1" },
        { "text", bundle, "0", "0.5", "NO SUCH PARAMETER", "0.5" },
        { "text", bundle, "0", "0.5", "1", "2" },
        { "parse", bundle, "9999", "1" },
        { "render", bundle, "--in", in },
        { "render", "--out", out },
        { "render", bundle, "--in", dir.file("missing.wav"), "--out", out },
        { "render", bundle, "--in", dir.file("garbage.wav"), "--out", out },
        { "render", bundle, "--in", in, "--out", out, "--rate", "44100" },
        { "render", bundle, "--out", out, "--rate", "44100.5" },
        { "render", bundle, "--out", out, "--rate", "768000" },
        { "render", bundle, "--in", in, "--out", out, "--block", "0" },
        { "render", bundle, "--in", in, "--out", out, "--block" },
        { "render", bundle, "--in", in, "--out", out, "--channels", "3" },
        { "render", bundle, "--in", in, "--out", out, "--bpm", "fast" },
        { "render", bundle, "--in", in, "--out", out, "--time-sig", "4" },
        { "render", bundle, "--in", in, "--out", out, "--tail", "-1" },
        { "render", bundle, "--in", in, "--out", out, "--set", "NO SUCH PARAMETER=0.5" },
        { "render", bundle, "--in", in, "--out", out, "--set", "0" },
        { "render", bundle, "--in", in, "--out", out, "--set", "0=2" },
        { "render", bundle, "--in", in, "--out", out, "--preset", "22" },
        { "render", bundle, "--in", in, "--out", out, "--preset", "NO SUCH SOUND" },
        { "render", bundle, "--in", in, "--out", out, "--preset", "beat latch" },
        { "render", bundle, "--in", in, "--out", out, "--preset" },
        { "render", bundle, "--in", in, "--out", out, "--midi", dir.file("garbage.wav") },
        { "render", bundle, "--in", in, "--out", out, "--state-in", dir.file("missing.bin") },
        { "render", bundle, "--in", in, "--out", out, "--frobnicate" },
        { "render", bundle, "--in", in, "--out", out, "--count", "3" },
        { "render", bundle, "--in", in, "--out", out, "--count", "2:1" },
        { "render", bundle, "--in", in, "--out", out, "--count-each-call" },
        // Outside callgrind a count would read nothing.
        { "render", bundle, "--in", in, "--out", out, "--count", "0:1" },
        { "render", bundle, "--in", in, "--out", dir.file("no/such/dir/out.wav") },
        { "render", bundle, "--in", in, "--out", out, "--state-out", dir.file("no/such/dir/state.bin") },
        { "render", bundle, "--in", in, "--out", dir.file("Empty.vst3") },
    };

    for (const auto& args : cases)
    {
        std::string joined;
        for (const auto& arg : args)
            joined += " " + arg;

        const auto result = runHost(args);
        EXPECT_EQ(result.exitCode, 2) << joined;
        // Counts newlines, so a message without a final line break gives 0 and fails.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << joined << "\n" << result.err;
        // A lone line break would pass the count above with a size of 1; more than 1 means there
        // is some text too.
        EXPECT_GT(result.err.size(), 1u) << joined;
        EXPECT_TRUE(result.out.empty()) << joined << "\n" << result.out;
        // This also covers the case where only the state file cannot be written: the audio file
        // must not remain either.
        EXPECT_FALSE(std::filesystem::exists(out)) << joined << ": a failed render leaves no output";
    }
}
} // namespace
} // namespace vorlen::v5::integration
