// The support reminder's schedule shared by processes: each probe is a separate process with its own store,
// as two hosts with an editor open each would be.

#include "Release/SupportStateStore.h"

#include <gtest/gtest.h>

#include "SupportProbe.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using pelmorquist::release::SupportStateStore;
using vorlen::test::ProbeProcess;
using vorlen::test::readBytes;
using vorlen::test::supportStateText;
using vorlen::test::TempHome;
using vorlen::test::writeBytes;

namespace
{
constexpr std::int64_t week = SupportStateStore::snoozeMilliseconds;
constexpr std::int64_t start = 1'717'000'000'000;

std::string show(std::int64_t now)
{
    return "show " + std::to_string(now);
}

std::string choose(std::int64_t now, const char* choice)
{
    return "choose " + std::to_string(now) + " " + choice;
}

class SupportProcesses : public ::testing::Test
{
protected:
    // The schedule started a week ago: the card is due at `start + week`.
    void seedDue() { writeBytes(home.stateFile(), supportStateText({ start, start + week, start, false })); }

    ProbeProcess::Options storeProbe() const { return { { "store" }, home.path(), false }; }

    TempHome home;
};

// Its probes fork from a process with threads of its own: ThreadSanitizer runs suites named ...Threads.
using SupportProcessesThreads = SupportProcesses;

TEST_F(SupportProcessesThreads, ProbeFindsTheFolderUnderItsApplicationData)
{
    ProbeProcess probe(storeProbe());
    EXPECT_EQ(probe.request("folder"), home.sharedFolder().string());
}

TEST_F(SupportProcessesThreads, TwoProcessesDueAtOnceShowOneCard)
{
    seedDue();
    ProbeProcess first(storeProbe());
    ProbeProcess second(storeProbe());
    // Both ask before either answer is read, so they race for the visible lock.
    ASSERT_TRUE(first.send(show(start + week)));
    ASSERT_TRUE(second.send(show(start + week)));
    const auto firstAnswer = first.receive();
    const auto secondAnswer = second.receive();
    ASSERT_TRUE((firstAnswer == "shown" && secondAnswer == "hidden")
                || (firstAnswer == "hidden" && secondAnswer == "shown"))
        << firstAnswer << " / " << secondAnswer;

    auto& shower = firstAnswer == "shown" ? first : second;
    auto& other = firstAnswer == "shown" ? second : first;
    const auto bytes = readBytes(home.stateFile());
    EXPECT_EQ(other.request(show(start + week + 10)), "hidden");
    EXPECT_EQ(readBytes(home.stateFile()), bytes) << "the process that lost the lock must not write";

    // "Don't show again" in one process ends the schedule in every process, the ones started later too.
    EXPECT_EQ(shower.request(choose(start + week + 20, "dont")), "saved");
    EXPECT_EQ(other.request(show(start + week + 30)), "hidden");
    ProbeProcess third(storeProbe());
    EXPECT_EQ(third.request(show(start + 10 * week)), "hidden");
    EXPECT_EQ(readBytes(home.stateFile()).substr(readBytes(home.stateFile()).size() - 2), "1\n");
}

TEST_F(SupportProcessesThreads, ASnoozeInOneProcessHoldsInTheOther)
{
    seedDue();
    ProbeProcess first(storeProbe());
    ProbeProcess second(storeProbe());
    ASSERT_EQ(first.request(show(start + week)), "shown");
    ASSERT_EQ(first.request(choose(start + week + 1000, "snooze")), "saved");
    EXPECT_EQ(first.request("holds"), "free");
    EXPECT_EQ(second.request(show(start + 2 * week + 999)), "hidden");
    EXPECT_EQ(second.request(show(start + 2 * week + 1000)), "shown");
}

TEST_F(SupportProcessesThreads, ABusyStateLockInAnotherProcessFailsAtOnce)
{
    seedDue();
    ProbeProcess holder(storeProbe());
    ProbeProcess asker(storeProbe());
    ASSERT_EQ(holder.request("lock-state"), "locked");
    const auto bytes = readBytes(home.stateFile());
    // A waiting lock would leave the request unanswered and fail it after ten seconds.
    EXPECT_EQ(asker.request(show(start + week)), "hidden");
    EXPECT_EQ(readBytes(home.stateFile()), bytes);

    ASSERT_EQ(holder.request("unlock-state"), "unlocked");
    EXPECT_EQ(asker.request(show(start + week)), "shown");
}

TEST_F(SupportProcessesThreads, AWriterKilledHalfWayLeavesNoTemporaryAfterTheNextWrite)
{
    seedDue();
    const auto temporaries = [&]
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.sharedFolder()))
            if (entry.path().filename().string().starts_with("support-v1_temp"))
                names.push_back(entry.path().filename().string());
        return names;
    };

    // Each writer dies with the state lock held and its temporary file written but not yet renamed.
    for (int kill = 0; kill < 3; ++kill)
    {
        ProbeProcess writer(storeProbe());
        ASSERT_EQ(writer.request("lock-state"), "locked");
        ASSERT_EQ(writer.request("begin-write"), "writing");
        writer.kill();
    }
    ASSERT_EQ(temporaries().size(), 3u);

    // Any later write under the lock removes them, in another process as in this one.
    ProbeProcess next(storeProbe());
    EXPECT_EQ(next.request(show(start + 10)), "hidden");
    EXPECT_EQ(temporaries(), std::vector<std::string> {});
    EXPECT_EQ(readBytes(home.stateFile()), supportStateText({ start, start + week, start + 10, false }));
}

TEST_F(SupportProcessesThreads, AProcessThatDiesReleasesItsCard)
{
    seedDue();
    ProbeProcess shower(storeProbe());
    ASSERT_EQ(shower.request(show(start + week)), "shown");
    ProbeProcess other(storeProbe());
    EXPECT_EQ(other.request(show(start + week + 1)), "hidden");

    shower.kill();
    EXPECT_EQ(other.request(show(start + week + 2)), "shown");
}
} // namespace
