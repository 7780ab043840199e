/*
 * Drives the support reminder's saved state inside one process, from its text format up to the
 * schedule. Parsing and formatting are tested on plain strings. Reading, writing and locking then
 * run against real files in a temporary home, and a store is finally driven with explicit times
 * instead of the clock. The store tests follow one cycle: `shouldShow` updates the state and takes
 * the visible lock when the card is due, `recordChoice` needs that lock, and `releaseVisibleLock`
 * lets a card be shown again. Many tests compare the file's bytes before and after a call, because
 * a refused call must leave the file untouched.
 */
#include "Release/SupportState.h"
#include "Release/LockFile.h"
#include "Release/SupportStateStore.h"

#include <gtest/gtest.h>

#include "SupportProbe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

using pelmorquist::release::formatSupportState;
using pelmorquist::release::LockFile;
using pelmorquist::release::openLockFile;
using pelmorquist::release::parseSupportState;
using pelmorquist::release::readSupportState;
using pelmorquist::release::sharedSupportFolder;
using pelmorquist::release::SupportState;
using pelmorquist::release::SupportStateStore;
using pelmorquist::release::writeSupportState;
using vorlen::test::readBytes;
using vorlen::test::ScopedHome;
using vorlen::test::supportStateText;
using vorlen::test::TempHome;
using vorlen::test::writeBytes;
namespace fs = std::filesystem;

namespace
{
constexpr std::int64_t week = SupportStateStore::snoozeMilliseconds;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// An arbitrary moment in 2024, in ms since 1970.
constexpr std::int64_t start = 1'717'000'000'000;

// The file's text from five lines as given, also for lines that break the format.
std::string stateText(const std::string& firstShown, const std::string& nextDue, const std::string& lastSeen,
                      const std::string& dismissed, const std::string& version = "1")
{
    // The last field gets a line feed too: the format refuses a file without it. Values are pasted
    // in unchecked, so a test can pass "+1000" or a trailing blank.
    return version + "\n" + firstShown + "\n" + nextDue + "\n" + lastSeen + "\n" + dismissed + "\n";
}

// A valid file of exactly `size` bytes: firstShown padded with leading zeros.
std::string paddedStateText(std::size_t size)
{
    // The shortest file has 10 bytes: five one-character fields and five line feeds. For 160
    // bytes, 150 zeros go before the "1", and the value is still 1. `size` must be at least 10, or
    // the unsigned subtraction wraps round.
    const auto shortest = stateText("1", "2", "3", "0");
    return stateText(std::string(size - shortest.size(), '0') + "1", "2", "3", "0");
}

juce::File juceFile(const fs::path& path)
{
    return juce::File(juce::String(path.string()));
}

// One row of the parser's table. `expected` is compared only when `valid` is true, so refused rows
// leave it empty.
struct ParseCase
{
    // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores, as GoogleTest demands.
    const char* name;
    std::string bytes;
    bool valid;
    SupportState expected;
};

class SupportStateParsing : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SupportStateParsing, AcceptsExactlyTheFiveLineFormat)
{
    const auto& c = GetParam();
    const auto parsed = parseSupportState(c.bytes);
    // Must be an ASSERT: going on after a mismatch would dereference an empty optional below.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid)
    {
        EXPECT_EQ(*parsed, c.expected);
    }
}

// The refused rows mostly change one thing about this text, such as an extra line feed or a
// missing last byte, so a refusal points to that one rule.
const std::string valid = stateText("1000", "605801000", "2000", "0");

// The rows fix the limits from both sides. 160 bytes pass and 161 do not; int64Max passes and
// 9223372036854775808, one more, does not. First use must be above zero, and neither other time
// may come before it, though equal times pass, as 5, 5, 5 shows. Leading zeros are accepted, but
// signs, blanks, exponents and carriage returns are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportStateParsing,
    ::testing::Values(ParseCase { "Snoozed", valid, true, { 1000, 605801000, 2000, false } },
                      ParseCase { "Dismissed", stateText("5", "5", "5", "1"), true, { 5, 5, 5, true } },
                      ParseCase { "LargestTimes",
                                  stateText("1", std::to_string(int64Max), std::to_string(int64Max), "0"),
                                  true,
                                  { 1, int64Max, int64Max, false } },
                      ParseCase { "LongestFile", paddedStateText(160), true, { 1, 2, 3, false } },
                      ParseCase { "OneByteTooLong", paddedStateText(161), false, {} },
                      ParseCase { "TrailingBlankLine", valid + "\n", false, {} },
                      ParseCase { "CarriageReturn", "1\r\n1000\n605801000\n2000\n0\n", false, {} },
                      ParseCase { "PlusSign", stateText("+1000", "605801000", "2000", "0"), false, {} },
                      ParseCase { "Blank", stateText("1000", "605801000 ", "2000", "0"), false, {} },
                      ParseCase { "Version2", stateText("1000", "605801000", "2000", "0", "2"), false, {} },
                      ParseCase { "NoFinalLineFeed", valid.substr(0, valid.size() - 1), false, {} },
                      ParseCase { "FourLines", "1\n1000\n605801000\n2000\n", false, {} },
                      ParseCase { "Empty", "", false, {} },
                      ParseCase { "DismissedTwo", stateText("1000", "605801000", "2000", "2"), false, {} },
                      ParseCase { "MinusOnly", stateText("-", "605801000", "2000", "0"), false, {} },
                      ParseCase { "Letters", stateText("1e3", "605801000", "2000", "0"), false, {} },
                      ParseCase { "BeyondInt64", stateText("1", "9223372036854775808", "2", "0"), false, {} },
                      ParseCase { "FirstShownZero", stateText("0", "0", "0", "0"), false, {} },
                      ParseCase { "FirstShownNegative", stateText("-5", "1", "1", "0"), false, {} },
                      ParseCase { "DueBeforeFirstUse", stateText("1000", "999", "2000", "0"), false, {} },
                      ParseCase { "SeenBeforeFirstUse", stateText("1000", "2000", "999", "0"), false, {} }),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(SupportStateFormat, WritesPlainDecimalsThatReadBack)
{
    EXPECT_EQ(formatSupportState({ 1000, 605801000, 2000, true }), "1\n1000\n605801000\n2000\n1\n");
    // Formatting does not validate: a first use of -7 is written as it stands, although the parser
    // would refuse to read it back.
    EXPECT_EQ(formatSupportState({ -7, 0, 3, false }), "1\n-7\n0\n3\n0\n");
    const SupportState extreme { 1, int64Max, int64Max, false };
    // Compares an optional with a plain state, so a refused parse fails here just as a wrong value
    // does.
    EXPECT_EQ(parseSupportState(formatSupportState(extreme)), extreme);
}

class SupportStateFiles : public ::testing::Test
{
protected:
    // Makes the parent folders too. They stay when a derived fixture removes the shared folder
    // again.
    SupportStateFiles() { fs::create_directories(home.sharedFolder()); }

    juce::File folder() const { return juceFile(home.sharedFolder()); }
    fs::path statePath() const { return home.stateFile(); }

    // Every name in the shared folder, to see that nothing was left behind.
    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(home.sharedFolder()))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives names in no set order, so they are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    TempHome home;
};

TEST_F(SupportStateFiles, MissingFileReadsAsTheZeroState)
{
    // Starts from non-zero fields, so the test fails if the read succeeds without filling in the
    // state.
    SupportState state { 1, 2, 3, true };
    // A missing file is a success, not an error: it is how a first visit looks. Callers tell it
    // apart by the zero state, which no valid file can hold because first use must be above zero.
    ASSERT_TRUE(readSupportState(folder(), state));
    EXPECT_EQ(state, SupportState {});
}

TEST_F(SupportStateFiles, WriteReplacesTheFileWholeAndLeavesNoTemporary)
{
    // The old content is longer than the new text, which takes at most 64 bytes for three positive
    // times. Overwriting in place without truncating would leave some of the x's behind.
    writeBytes(statePath(), std::string(150, 'x'));
    const SupportState state { start, start + week, start + 5, false };
    ASSERT_TRUE(writeSupportState(folder(), state));
    EXPECT_EQ(readBytes(statePath()), supportStateText(state));
    EXPECT_EQ(folderEntries(), std::vector<std::string> { "support-v1.txt" });

    SupportState read;
    ASSERT_TRUE(readSupportState(folder(), read));
    EXPECT_EQ(read, state);
}

TEST_F(SupportStateFiles, ReadRefusesWhatIsNotARegularFile)
{
    const auto elsewhere = home.path() / "elsewhere.txt";
    writeBytes(elsewhere, supportStateText({ start, start, start, false }));
    SupportState state;

    fs::create_symlink(elsewhere, statePath());
    EXPECT_FALSE(readSupportState(folder(), state)) << "a link to a valid file";
    // Removes the link itself, not the file it names, which frees the name for the next kind of
    // entry.
    fs::remove(statePath());

    // A dangling link must not pass for a missing file: that would read as the zero state, as if
    // the reminder had never run.
    fs::create_symlink(home.path() / "missing.txt", statePath());
    EXPECT_FALSE(readSupportState(folder(), state)) << "a dangling link";
    fs::remove(statePath());

    fs::create_directory(statePath());
    EXPECT_FALSE(readSupportState(folder(), state)) << "a directory";
    fs::remove(statePath());

    // Opening a pipe for reading would wait for a writer: it must be refused at once.
    ASSERT_EQ(::mkfifo(statePath().c_str(), 0600), 0);
    EXPECT_FALSE(readSupportState(folder(), state)) << "a pipe";
}

TEST_F(SupportStateFiles, WriteNeverGoesThroughALinkOrIntoAFolderThatIsMissing)
{
    const auto elsewhere = home.path() / "elsewhere.txt";
    writeBytes(elsewhere, "keep");
    // The write puts a new file in place of the link, so the link's target keeps its bytes and the
    // state path becomes a regular file.
    fs::create_symlink(elsewhere, statePath());
    const SupportState state { start, start + week, start, false };
    ASSERT_TRUE(writeSupportState(folder(), state));
    EXPECT_EQ(readBytes(elsewhere), "keep");
    EXPECT_FALSE(fs::is_symlink(statePath()));
    EXPECT_EQ(readBytes(statePath()), supportStateText(state));

    // A missing folder is a failure here; the writer does not create it.
    EXPECT_FALSE(writeSupportState(folder().getChildFile("missing"), state));
    EXPECT_FALSE(writeSupportState(juce::File(), state));
}

TEST_F(SupportStateFiles, FailedReplaceLeavesNoTemporary)
{
    fs::create_directory(statePath());
    // A file cannot replace a folder by renaming, and the entry inside also keeps the folder from
    // being removed as an empty one. The write therefore fails at its last step, when a temporary
    // could be left behind.
    writeBytes(statePath() / "inside", "x");
    EXPECT_FALSE(writeSupportState(folder(), { start, start, start, false }));
    // The one name left is the folder made above, not a state file.
    EXPECT_EQ(folderEntries(), std::vector<std::string> { "support-v1.txt" });
}

TEST_F(SupportStateFiles, AWriteRemovesTheTemporariesThatDeadWritersLeftAndNothingElse)
{
    // Names the writer's temporary file can take: the random hex, and a number when that name was taken.
    const std::vector<std::string> stale { "support-v1_temp1a2b3c4d.txt", "support-v1_tempffffffff.txt",
                                           "support-v1_temp0.txt",        "support-v1_temp12_2.txt",
                                           "support-v1_tempab2.txt",      "support-v1_temp1234567a10.txt" };
    // Near misses, each wrong in some detail: no hex, capitals, another ending or another prefix.
    // The number for a taken name follows a letter directly but needs an underscore after a digit.
    // So "1234567a10" above is eight hex digits and a 10, while "123456789" is one digit too long,
    // "12_" lacks its number and "ab_2" has an underscore too many.
    std::vector<std::string> kept { "notes.txt",
                                    "other_temp1a2b.txt",
                                    "support-v1_temp.txt",
                                    "support-v1_temp1A2B.txt",
                                    "support-v1_temp123456789.txt",
                                    "support-v1_temp12_.txt",
                                    "support-v1_temp1a2b.txt.bak",
                                    "support-v1_tempab_2.txt",
                                    "support-v1_tempxyz.txt",
                                    "support-v1_temp1a2b.TXT",
                                    "support-v2_temp1a2b.txt" };
    for (const auto& name : stale)
        writeBytes(home.sharedFolder() / name, "1\n");
    for (const auto& name : kept)
        writeBytes(home.sharedFolder() / name, "mine");
    // A link and a folder of the writer's names are not its files: neither they nor what the link names go.
    const auto elsewhere = home.path() / "elsewhere.txt";
    writeBytes(elsewhere, "keep");
    fs::create_symlink(elsewhere, home.sharedFolder() / "support-v1_tempdeadbeef.txt");
    fs::create_directory(home.sharedFolder() / "support-v1_tempcafe.txt");
    kept.insert(kept.end(), { "support-v1_tempdeadbeef.txt", "support-v1_tempcafe.txt" });

    // The store's first visit writes the state under the state lock.
    SupportStateStore store(folder());
    // The first visit answers false because it only starts the schedule, but it does write, and
    // that write does the cleaning up.
    EXPECT_FALSE(store.shouldShow(start));

    // The visit leaves its state file and state lock file. No visible lock file is expected, since
    // no card was due.
    kept.insert(kept.end(), { "support-state.lock", "support-v1.txt" });
    // Sorted again after the additions, to match the order `folderEntries` returns.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(folderEntries(), kept);
    EXPECT_TRUE(fs::is_symlink(home.sharedFolder() / "support-v1_tempdeadbeef.txt"));
    EXPECT_EQ(readBytes(elsewhere), "keep");
}

TEST_F(SupportStateFiles, LockIsExclusivePerHandleWithinOneProcess)
{
    const auto lockFile = folder().getChildFile("support-visible.lock");
    auto first = openLockFile(lockFile);
    ASSERT_TRUE(first.isHeld());
    // A second handle in the same process must be refused. POSIX record locks belong to the
    // process and would be granted again here, so two stores in one host could both show a card.
    EXPECT_FALSE(openLockFile(lockFile).isHeld());

    LockFile moved = std::move(first);
    // Reading the moved-from handle is intended: it must report that it holds nothing, as the lock
    // now belongs to `moved`.
    EXPECT_FALSE(first.isHeld());
    EXPECT_FALSE(openLockFile(lockFile).isHeld()) << "moving the handle keeps the lock";

    moved.close();
    EXPECT_TRUE(openLockFile(lockFile).isHeld());
}

TEST_F(SupportStateFiles, LockRefusesLinksAndFolders)
{
    const auto lockPath = home.sharedFolder() / "support-state.lock";
    const auto elsewhere = home.path() / "elsewhere.lock";

    fs::create_symlink(elsewhere, lockPath);
    EXPECT_FALSE(openLockFile(juceFile(lockPath)).isHeld());
    EXPECT_FALSE(fs::exists(elsewhere)) << "a dangling link must not create its target";

    // The link now has a real target, so this refusal is due to the link itself and not to a
    // missing file.
    writeBytes(elsewhere, "");
    EXPECT_FALSE(openLockFile(juceFile(lockPath)).isHeld());
    EXPECT_TRUE(openLockFile(juceFile(elsewhere)).isHeld()) << "the link's target was never locked";
    fs::remove(lockPath);

    fs::create_directory(lockPath);
    EXPECT_FALSE(openLockFile(juceFile(lockPath)).isHeld());
}

// The schedule, driven with explicit times. The shared folder does not exist until the first visit.
class SupportSchedule : public SupportStateFiles
{
protected:
    // The base constructor has just made this folder. It is still empty, which `fs::remove` needs:
    // it would throw on a folder with contents.
    SupportSchedule() { fs::remove(home.sharedFolder()); }

    void seed(const SupportState& state) { writeBytes(statePath(), supportStateText(state)); }

    SupportState stored() const
    {
        SupportState state;
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. A missing file
        // passes here as the zero state and then fails the caller's comparison.
        EXPECT_TRUE(readSupportState(folder(), state));
        return state;
    }
};

TEST_F(SupportSchedule, FirstVisitStartsTheWeekWithoutShowing)
{
    SupportStateStore store(folder());
    EXPECT_FALSE(store.shouldShow(start));
    EXPECT_EQ(stored(), (SupportState { start, start + week, start, false }));

    // One millisecond early is not yet due. The visit still moves the last-seen time forward,
    // while first use and due time stay.
    EXPECT_FALSE(store.shouldShow(start + week - 1));
    EXPECT_EQ(stored(), (SupportState { start, start + week, start + week - 1, false }));

    // A new store has only the file to go by, as after a restart. The due time itself counts as
    // due, and showing the card does not move it: only a choice does.
    SupportStateStore later(folder());
    EXPECT_TRUE(later.shouldShow(start + week));
    EXPECT_TRUE(later.holdsVisibleLock());
    EXPECT_EQ(stored(), (SupportState { start, start + week, start + week, false }));
}

TEST_F(SupportSchedule, OnlyOneDueStoreShowsAndTheOtherDoesNotWrite)
{
    seed({ start, start + week, start, false });
    SupportStateStore first(folder());
    SupportStateStore second(folder());
    ASSERT_TRUE(first.shouldShow(start + week));
    const auto bytes = readBytes(statePath());

    EXPECT_FALSE(second.shouldShow(start + week + 1));
    EXPECT_FALSE(second.holdsVisibleLock());
    EXPECT_EQ(readBytes(statePath()), bytes);

    EXPECT_FALSE(first.shouldShow(start + week + 2)) << "a store already showing answers false";
    EXPECT_EQ(readBytes(statePath()), bytes);

    first.releaseVisibleLock();
    // No choice was recorded, so the card is still due and the second store can take the freed
    // lock.
    EXPECT_TRUE(second.shouldShow(start + week + 3));
}

TEST_F(SupportSchedule, NothingIsWrittenWhenTheScheduleCannotGoOn)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::int64_t now;
    };
    // Most rows ask two weeks after the start, so that only the row's own fault can stop the card.
    // The first asks at `start + 9`, before the last-seen `start + 10`: it is not due either way,
    // and the point is that last-seen must not move back.
    const Case cases[] = {
        { "clock set back", supportStateText({ start, start + week, start + 10, false }), start + 9 },
        { "dismissed", supportStateText({ start, start + week, start, true }), start + 2 * week },
        { "corrupt", stateText("1000", "999", "2000", "0"), start + 2 * week },
        { "foreign version", stateText(std::to_string(start), std::to_string(start), std::to_string(start), "0", "2"),
          start + 2 * week },
        { "carriage returns", "1\r\n1\r\n1\r\n1\r\n0\r\n", start + 2 * week },
    };
    for (const auto& c : cases)
    {
        writeBytes(statePath(), c.bytes);
        SupportStateStore store(folder());
        EXPECT_FALSE(store.shouldShow(c.now)) << c.name;
        // Text the parser refuses is kept byte for byte, so a file in another version of the
        // format is not overwritten.
        EXPECT_EQ(readBytes(statePath()), c.bytes) << c.name;
    }
}

TEST_F(SupportSchedule, TimesOutsideTheSnoozeRangeAreRefusedBeforeAnyFileIsMade)
{
    // The first visit adds a week to the time. `latestTime` is the last value for which that sum
    // fits: it gives exactly int64Max, as checked below, and one more would overflow.
    for (const std::int64_t now : { std::int64_t { 0 }, std::int64_t { -1 }, SupportStateStore::latestTime + 1 })
    {
        SupportStateStore store(folder());
        EXPECT_FALSE(store.shouldShow(now)) << now;
        EXPECT_FALSE(fs::exists(home.sharedFolder())) << now;
    }
    SupportStateStore store(folder());
    EXPECT_FALSE(store.shouldShow(SupportStateStore::latestTime));
    EXPECT_EQ(stored().nextDue, int64Max);
}

TEST_F(SupportSchedule, ABusyStateLockOrAMissingFolderMeansNoCard)
{
    seed({ start, start + week, start, false });
    const auto bytes = readBytes(statePath());
    {
        // The inner block sets how long the lock is held: `held` releases it at the closing brace.
        const auto held = openLockFile(folder().getChildFile("support-state.lock"));
        ASSERT_TRUE(held.isHeld());
        SupportStateStore store(folder());
        EXPECT_FALSE(store.shouldShow(start + week));
        EXPECT_EQ(readBytes(statePath()), bytes);
    }

    // An empty `juce::File` is what `sharedSupportFolder` returns when there is no
    // application-data folder.
    SupportStateStore noFolder { juce::File() };
    EXPECT_FALSE(noFolder.shouldShow(start + week));

    // A file where the folder should be cannot become the folder.
    const auto blocked = home.path() / "blocked";
    writeBytes(blocked, "");
    SupportStateStore blockedStore(juceFile(blocked / "Shared"));
    EXPECT_FALSE(blockedStore.shouldShow(start + week));
}

// Only the files inside are refused as links: a folder that is itself a link serves as the folder.
TEST_F(SupportSchedule, ASharedFolderThatIsALinkShowsTheCardAndKeepsTheChoice)
{
    const auto real = home.path() / "real-shared";
    fs::create_directory(real);
    fs::create_directory_symlink(real, home.sharedFolder());
    seed({ start, start + week, start, false });

    SupportStateStore store(folder());
    ASSERT_TRUE(store.shouldShow(start + week));
    EXPECT_TRUE(store.holdsVisibleLock());
    EXPECT_EQ(stored(), (SupportState { start, start + week, start + week, false }));

    ASSERT_TRUE(store.recordChoice(start + week + 100, true));
    EXPECT_EQ(stored(), (SupportState { start, start + week, start + week + 100, true }));
    // The state file is replaced inside the folder, so the new file lands in the real one and the
    // link to the folder survives.
    EXPECT_TRUE(fs::is_regular_file(real / "support-v1.txt"));
    EXPECT_TRUE(fs::is_symlink(home.sharedFolder()));
}

TEST_F(SupportSchedule, ChoicesSnoozeOrEndTheSchedule)
{
    seed({ start, start + week, start, false });
    SupportStateStore store(folder());
    ASSERT_TRUE(store.shouldShow(start + week));
    ASSERT_TRUE(store.recordChoice(start + week + 100, false));
    // A snooze counts from the moment of the choice, not from the old due time: `start + week +
    // 100` plus a week gives `start + 2 * week + 100`.
    EXPECT_EQ(stored(), (SupportState { start, start + 2 * week + 100, start + week + 100, false }));

    // Without this release the next call would answer false, as a store that is already showing
    // does.
    store.releaseVisibleLock();
    ASSERT_TRUE(store.shouldShow(start + 2 * week + 100));
    ASSERT_TRUE(store.recordChoice(start + 2 * week + 200, true));
    // Ending the schedule sets the flag and the last-seen time but leaves the due time alone. From
    // here on the flag alone stops the card.
    EXPECT_EQ(stored(), (SupportState { start, start + 2 * week + 100, start + 2 * week + 200, true }));

    store.releaseVisibleLock();
    SupportStateStore later(folder());
    EXPECT_FALSE(later.shouldShow(start + 100 * week));
}

TEST_F(SupportSchedule, ChoicesWithoutTheCardOrItsStateFail)
{
    seed({ start, start + week, start, false });
    SupportStateStore store(folder());
    EXPECT_FALSE(store.recordChoice(start + week, true)) << "no card shown, no lock held";

    ASSERT_TRUE(store.shouldShow(start + week));
    {
        const auto held = openLockFile(folder().getChildFile("support-state.lock"));
        EXPECT_FALSE(store.recordChoice(start + week, true)) << "state lock busy";
    }
    // A missing file reads as the zero state without an error, so the store must notice that case
    // itself. Recording onto it would write a first use of 0, which the parser refuses.
    fs::remove(statePath());
    EXPECT_FALSE(store.recordChoice(start + week, true)) << "state file gone";
    EXPECT_FALSE(fs::exists(statePath()));
}

TEST_F(SupportSchedule, ChoicesKeepWhatTheyCannotImprove)
{
    seed({ start, start + week, start, false });
    SupportStateStore store(folder());
    ASSERT_TRUE(store.shouldShow(start + week));

    // Another instance ended the schedule meanwhile: nothing to record.
    seed({ start, start + week, start + week, true });
    auto bytes = readBytes(statePath());
    // True means there is nothing left to save, not that something was written.
    EXPECT_TRUE(store.recordChoice(start + week + 5, false));
    EXPECT_EQ(readBytes(statePath()), bytes);

    // The clock went back: a snooze keeps the schedule, "don't show again" still ends it.
    seed({ start, start + week, start + week, false });
    bytes = readBytes(statePath());
    EXPECT_TRUE(store.recordChoice(start + week - 5, false));
    EXPECT_EQ(readBytes(statePath()), bytes);
    EXPECT_TRUE(store.recordChoice(start + week - 5, true));
    // The earlier clock is not stored: last-seen stays at `start + week` though the choice came 5
    // ms before it. Only the flag changes.
    EXPECT_EQ(stored(), (SupportState { start, start + week, start + week, true }));
}

TEST(SupportFolder, LivesInTheMakersFolderOfTheApplicationData)
{
    const TempHome home;
    // `sharedSupportFolder` takes no argument, so the home it looks in has to be switched for the
    // length of the test.
    const ScopedHome scopedHome(home.path());
    EXPECT_EQ(sharedSupportFolder().getFullPathName().toStdString(), home.sharedFolder().string());

    // `fs::remove` throws on a folder with contents, so getting past this line also shows that
    // asking for the path above created nothing in it.
    fs::remove(home.path() / ".config");
    EXPECT_EQ(sharedSupportFolder(), juce::File()) << "no application-data folder, no reminder";
}
} // namespace
