// Counting instructions under callgrind, as bench/instructions.sh does: --count dumps exactly the process calls that
// start inside its window, each as a part of its own that names its first sample, and counts nothing outside them.

#include "Harness.h"
#include "Sanitizers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
struct Part
{
    std::string trigger;
    long long instructions = -1;
};

// The description and the total of each part of a combined callgrind profile.
std::vector<Part> readParts(const std::string& profile)
{
    std::vector<Part> parts;
    std::istringstream lines(profile);
    const std::string trigger = "desc: Trigger: ";
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind(trigger, 0) == 0)
            parts.push_back({ line.substr(trigger.size()) });
        else if (line.rfind("totals: ", 0) == 0 && ! parts.empty())
            parts.back().instructions = std::stoll(line.substr(8));
    }
    return parts;
}

TEST(InstructionCount, EachCallInTheWindowIsAPartOfItsOwn)
{
    if (std::system("valgrind --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "valgrind is not installed";
    if (! test::runsUnderValgrind)
        GTEST_SKIP() << "valgrind cannot run the host of a build whose sanitizer keeps shadow memory";

    const TempDir dir;
    const auto profile = dir.file("callgrind.out");
    // At 48 kHz the window holds the calls from sample 24000 up to 48000; in blocks of 128 the first of them starts at
    // 24064 and the last at 47872: 187 calls, then the part callgrind writes at exit.
    const auto result = runHostUnderCallgrind(profile,
                                              { "render", bundlePath(), "--out", dir.file("out.wav"), "--block", "128",
                                                "--count", "0.5:1", "--count-each-call" },
                                              300);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto parts = readParts(readFile(profile));
    ASSERT_EQ(parts.size(), 188u);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
        EXPECT_EQ(parts[i].trigger, "Client Request: call at " + std::to_string(24064 + 128 * i)) << i;
        EXPECT_GT(parts[i].instructions, 0) << parts[i].trigger;
    }
    // What runs after the window is never counted.
    EXPECT_EQ(parts.back().trigger, "Program termination");
    EXPECT_EQ(parts.back().instructions, 0);
}
} // namespace
} // namespace vorlen::v5::integration
