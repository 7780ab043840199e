#include "Harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace vorlen::v5::integration
{
namespace
{
std::string shellQuote(const std::string& word)
{
    std::string quoted = "'";

    for (const auto c : word)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }

    return quoted + "'";
}

// `prefix` is put before the program: environment settings and a time limit.
HostResult run(const std::string& prefix, const std::string& program, const std::vector<std::string>& args)
{
    const TempDir capture;
    const auto outPath = capture.file("stdout");
    const auto errPath = capture.file("stderr");

    std::string command = "env -u DISPLAY " + prefix + shellQuote(program);

    // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on "literal" + std::string here.
    for (const auto& arg : args)
        command.append(" ").append(shellQuote(arg));

    command.append(" >").append(shellQuote(outPath));
    command.append(" 2>").append(shellQuote(errPath));
    command.append(" </dev/null");

    const auto status = std::system(command.c_str());

    HostResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
}

// `timeout` sends TERM at the limit and KILL 5 s later.
std::string timeLimit(int seconds)
{
    return "timeout -k 5 " + std::to_string(seconds) + " ";
}
} // namespace

std::string bundlePath()
{
    return VORLEN_BUNDLE_PATH;
}

TempDir::TempDir()
{
    auto pattern = (std::filesystem::temp_directory_path() / "vorlen-integration-XXXXXX").string();

    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");

    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string readFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

std::string pluginChunk(const std::string& componentState)
{
    const std::string magic = "JUCEPrivateData";
    const auto trailer = magic.size() + 2 * sizeof(std::uint64_t);
    if (componentState.size() < trailer
        || componentState.compare(componentState.size() - magic.size(), magic.size(), magic) != 0)
        return componentState;
    std::uint64_t privateSize = 0;
    const auto sizeAt = componentState.size() - magic.size() - sizeof privateSize;
    for (std::size_t b = 0; b < sizeof privateSize; ++b)
        privateSize |= std::uint64_t { static_cast<unsigned char>(componentState[sizeAt + b]) } << (8 * b);
    if (privateSize > componentState.size() - trailer)
        return {};
    return componentState.substr(0, componentState.size() - trailer - privateSize);
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

HostResult runHost(const std::vector<std::string>& args)
{
    return run("", VORLEN_HOST_PATH, args);
}

HostResult runHost(const std::vector<std::string>& args, int timeLimitSeconds)
{
    return run(timeLimit(timeLimitSeconds), VORLEN_HOST_PATH, args);
}

HostResult runHostOnDisplay(const std::vector<std::string>& args, int timeLimitSeconds)
{
    // The editor on screen keeps the support reminder's schedule in the user's application-data folder: a home of
    // its own keeps the tests away from the real one. ctest runs the tests in processes of their own, several at
    // once: each starts its search for a free display number at a place of its own, from 200 up, apart from the
    // editor and display tests', so that no two race for one.
    const TempDir home;
    const auto firstDisplay = std::to_string(200 + static_cast<int>(getpid() % 400));
    return run("HOME=" + shellQuote(home.file("")) + " " + timeLimit(timeLimitSeconds) + "xvfb-run -a -n "
                   + firstDisplay + " ",
               VORLEN_HOST_PATH, args);
}

HostResult runHostOnNamedDisplay(const std::string& display, const std::vector<std::string>& args, int timeLimitSeconds)
{
    return run("DISPLAY=" + shellQuote(display) + " " + timeLimit(timeLimitSeconds), VORLEN_HOST_PATH, args);
}

HostResult runSanitizedHost(const std::vector<std::string>& args, int timeLimitSeconds)
{
    // Reports go to stderr with a stack; any of them ends the run with exit code 1.
    const std::string sanitizers = "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 ";
    return run(sanitizers + timeLimit(timeLimitSeconds), VORLEN_SANITIZED_HOST_PATH, args);
}

HostResult runHostUnderCallgrind(const std::string& profilePath, const std::vector<std::string>& args,
                                 int timeLimitSeconds)
{
    return run(timeLimit(timeLimitSeconds)
                   + "valgrind --tool=callgrind --instr-atstart=no --collect-atstart=no --combine-dumps=yes"
                     " --callgrind-out-file="
                   + shellQuote(profilePath) + " ",
               VORLEN_HOST_PATH, args);
}

FloatWav renderWav(const std::vector<std::string>& args, const std::string& outPath)
{
    const auto result = runHost(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const auto wav = readFloatWav(outPath);
    EXPECT_TRUE(wav.has_value()) << outPath << " is not a float WAV";
    return wav.value_or(FloatWav {});
}
} // namespace vorlen::v5::integration
