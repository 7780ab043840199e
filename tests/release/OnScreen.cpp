// The about panel and the support reminder with a display: windows on a (virtual) screen and the system
// clipboard. This binary runs under xvfb-run; every test uses its own temporary home folder.

#include "Release/AboutActions.h"
#include "Release/LockFile.h"
#include "Release/Reminder.h"
#include "Release/SupportSettings.h"
#include "Release/SupportState.h"
#include "Release/SupportStateStore.h"

#include <gtest/gtest.h>

#include "ReminderRig.h"
#include "SupportProbe.h"
#include "VirtualDisplay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace release = pelmorquist::release;
using vorlen::test::findButton;
using vorlen::test::ProbeProcess;
using vorlen::test::readBytes;
using vorlen::test::RigEditor;
using vorlen::test::RigProcessor;
using vorlen::test::ScopedHome;
using vorlen::test::supportStateText;
using vorlen::test::TempHome;
using vorlen::test::writeBytes;
namespace fs = std::filesystem;

namespace
{
// Taken from the store, so the due times expected below follow its snooze length.
constexpr std::int64_t week = release::SupportStateStore::snoozeMilliseconds;
// 24 * 60 * 60 * 1000 milliseconds.
constexpr std::int64_t day = 86'400'000;

// The message thread and the desktop for the whole binary: JUCE's GUI is set up once per process.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        vorlen::test::prepareVirtualDisplay();
        gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    // JUCE is shut down here, after the last test but before static objects are destroyed.
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

// GoogleTest takes ownership of the environment and deletes it, so nothing here does. The variable
// exists only so that the registration runs during static initialisation, before the tests start.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

class OnScreen : public ::testing::Test
{
protected:
    // An editor in its own window on the screen, as a host shows it.
    std::unique_ptr<RigEditor> openEditor(juce::AudioProcessor& owner)
    {
        auto editor = std::make_unique<RigEditor>(owner);
        // Replaced before the editor becomes visible, so no click can reach the browser. The
        // lambda keeps this fixture's pointer: editors are locals of the test bodies and die
        // before the fixture does.
        editor->reminder.openLink = [this](const juce::URL& url)
        {
            opened.push_back(url.toString(true));
            return true;
        };
        editor->setTopLeftPosition(100, 100);
        editor->setVisible(true);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        return editor;
    }

    std::unique_ptr<RigEditor> openEditor() { return openEditor(*processor); }

    // The schedule started two weeks ago and the card has been due for a day.
    void seedDue()
    {
        const auto now = juce::Time::currentTimeMillis();
        // With a seven-day week the three times lie 14, 1 and 8 days back. The due time is thus
        // exactly one week after the last sighting, as a snooze would leave it.
        writeBytes(home.stateFile(), supportStateText({ now - 2 * week, now - day, now - week - day, false }));
    }

    release::SupportState stored() const
    {
        // A file that does not parse gives a default state instead of a failure, so a test must
        // check values that a default could not hold.
        return release::parseSupportState(readBytes(home.stateFile())).value_or(release::SupportState {});
    }

    bool visibleLockIsFree() const
    {
        // The check tries to take the lock itself. The temporary is gone at the end of the
        // statement, so the check does not keep the card from the next editor.
        return release::openLockFile(juce::File(home.sharedFolder().string()).getChildFile("support-visible.lock"))
            .isHeld();
    }

    TempHome home;
    // Declared after the folder it points to and before the processor, so HOME already leads to
    // the temporary folder when the processor is created, and until it is destroyed.
    ScopedHome scopedHome { home.path() };
    std::unique_ptr<RigProcessor> processor = RigProcessor::create(juce::AudioProcessor::wrapperType_VST3);
    std::vector<juce::String> opened;
};

TEST_F(OnScreen, ClipboardGetsTheReportWithCarriageReturnLineFeeds)
{
    RigEditor editor(*processor);
    release::AboutActions panel;
    editor.addAndMakeVisible(panel);

    // The handler is called directly and runs before the call returns, so the clipboard can be
    // read at once without a mouse event or a message loop.
    findButton(panel, "Copy bug report")->onClick();
    const auto copied = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_EQ(copied, release::bugReportText(juce::AudioProcessor::wrapperType_VST3));
    EXPECT_TRUE(copied.contains("Plugin: Vorlen\r\nVersion/build: 1.0.0\r\n"));
    EXPECT_TRUE(copied.contains("\r\nPlugin format: VST3\r\n"));
    EXPECT_TRUE(copied.endsWith("Actual behaviour:\r\n"));

    findButton(panel, release::supportMailAddress)->onClick();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), release::supportMailAddress);
}

TEST_F(OnScreen, FirstEditorOnScreenStartsTheScheduleWithoutACard)
{
    // The clock is read on both sides of the opening, so the stored start can be bounded without a
    // fixed time or a tolerance.
    const auto before = juce::Time::currentTimeMillis();
    const auto editor = openEditor();
    const auto after = juce::Time::currentTimeMillis();
    EXPECT_FALSE(editor->reminder.isVisible());

    const auto state = stored();
    EXPECT_GE(state.firstShown, before);
    EXPECT_LE(state.firstShown, after);
    EXPECT_EQ(state.nextDue, state.firstShown + week);
    EXPECT_EQ(state.lastSeen, state.firstShown);
    EXPECT_FALSE(state.dismissed);
}

TEST_F(OnScreen, OfTwoEditorsDueAtOnceOnlyOneShowsTheCard)
{
    seedDue();
    const auto first = openEditor();
    ASSERT_TRUE(first->reminder.isVisible());
    // The right edge is 368 + 418 = 786 and the bottom edge 382 + 104 = 486; a change to the
    // card's size or place in the editor shows up here.
    EXPECT_EQ(first->reminder.getBounds(), juce::Rectangle<int>(368, 382, 418, 104));
    // Read after the first card is up, so whatever showing it wrote is already in the comparison.
    const auto bytes = readBytes(home.stateFile());

    const auto second = openEditor();
    EXPECT_FALSE(second->reminder.isVisible());
    EXPECT_EQ(readBytes(home.stateFile()), bytes) << "the editor that lost the lock must not write";
}

TEST_F(OnScreen, NotNowSnoozesForAWeekAndFreesTheCard)
{
    seedDue();
    const auto editor = openEditor();
    ASSERT_TRUE(editor->reminder.isVisible());
    EXPECT_FALSE(visibleLockIsFree());

    const auto before = juce::Time::currentTimeMillis();
    findButton(editor->reminder, "Not now")->onClick();
    EXPECT_FALSE(editor->reminder.isVisible());
    EXPECT_TRUE(visibleLockIsFree());
    // Only a lower bound: the click reads the clock at or after the reading above, so its due time
    // can be later but not earlier.
    EXPECT_GE(stored().nextDue, before + week);
    EXPECT_FALSE(stored().dismissed);

    // The lock was just found free, so it is the new due time that keeps this card hidden.
    const auto other = openEditor();
    EXPECT_FALSE(other->reminder.isVisible());
}

TEST_F(OnScreen, SupportOpensTheSupportPageAndSnoozes)
{
    seedDue();
    const auto editor = openEditor();
    ASSERT_TRUE(editor->reminder.isVisible());
    const auto before = juce::Time::currentTimeMillis();
    findButton(editor->reminder, "Support PELMORQUIST")->onClick();
    EXPECT_FALSE(editor->reminder.isVisible());
    // Comparing the whole list also proves that the link was opened exactly once.
    EXPECT_EQ(opened, std::vector<juce::String> { "https://pelmorquist.example/support" });
    EXPECT_GE(stored().nextDue, before + week);
}

TEST_F(OnScreen, DontShowAgainEndsTheScheduleForEveryEditor)
{
    seedDue();
    {
        const auto editor = openEditor();
        ASSERT_TRUE(editor->reminder.isVisible());
        findButton(editor->reminder, "Don't show again")->onClick();
        EXPECT_FALSE(editor->reminder.isVisible());
        EXPECT_TRUE(opened.empty());
    }
    EXPECT_TRUE(stored().dismissed);

    // Even with the schedule due again, nothing shows any more.
    auto state = stored();
    // The start lies two weeks back, so by time alone the card would be due; only the dismissed
    // flag, written back unchanged, can hide it.
    state.nextDue = state.firstShown;
    writeBytes(home.stateFile(), supportStateText(state));
    const auto later = openEditor();
    EXPECT_FALSE(later->reminder.isVisible());
}

TEST_F(OnScreen, LeavingTheScreenHidesTheCardAndHandsItOn)
{
    seedDue();
    const auto first = openEditor();
    ASSERT_TRUE(first->reminder.isVisible());
    const auto second = openEditor();
    ASSERT_FALSE(second->reminder.isVisible());

    first->setVisible(false);
    EXPECT_FALSE(first->reminder.isVisible());
    EXPECT_TRUE(visibleLockIsFree());

    // The card was never answered, so it is still due for the next editor that comes on screen.
    second->setVisible(false);
    // Coming back on screen makes the editor ask for the card again, this time with the lock free.
    second->setVisible(true);
    EXPECT_TRUE(second->reminder.isVisible());
}

TEST_F(OnScreen, MovingTheHostWindowOffEveryDisplayHidesTheCard)
{
    seedDue();
    // Declared before the editor, so the child is destroyed first and leaves a parent that still
    // exists.
    juce::Component window;
    window.setBounds(100, 100, 800, 500);
    RigEditor editor(*processor);
    window.addAndMakeVisible(editor);
    window.setVisible(true);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    ASSERT_TRUE(editor.reminder.isVisible());

    // Only the parent moves; the editor keeps its position inside it, so the reminder has to
    // notice a change further up the component tree.
    window.setTopLeftPosition(100000, 100000);
    EXPECT_FALSE(editor.reminder.isVisible());
    EXPECT_TRUE(visibleLockIsFree());
    window.removeFromDesktop();
}

TEST_F(OnScreen, NoCardOrFileForOfflineRendersAndUnknownHosts)
{
    seedDue();
    const auto bytes = readBytes(home.stateFile());

    processor->setNonRealtime(true);
    const auto offline = openEditor();
    EXPECT_FALSE(offline->reminder.isVisible());

    // A processor of its own, because the fixture's is still set to offline and would hide the
    // card for that reason instead.
    const auto unknown = RigProcessor::create(juce::AudioProcessor::wrapperType_Undefined);
    const auto unknownEditor = openEditor(*unknown);
    EXPECT_FALSE(unknownEditor->reminder.isVisible());
    EXPECT_EQ(readBytes(home.stateFile()), bytes);
}

TEST_F(OnScreen, ACorruptStateFileShowsNothingAndStaysAsItIs)
{
    const std::string corrupt = "1\n5\n4\n3\n0\n";
    writeBytes(home.stateFile(), corrupt);
    const auto editor = openEditor();
    EXPECT_FALSE(editor->reminder.isVisible());
    // A missing file starts a new schedule, but an unreadable one must not be replaced by one.
    EXPECT_EQ(readBytes(home.stateFile()), corrupt);
}

// One editor here, one in a probe process: the card and "Don't show again" are shared between them.
TEST_F(OnScreen, TwoProcessesShowOneCardAndShareDontShowAgain)
{
    seedDue();
    ProbeProcess probe({ { "editor" }, home.path(), false });
    // The probe opens first and so holds the lock before this process asks for it.
    ASSERT_EQ(probe.request("open"), "visible");

    const auto here = openEditor();
    EXPECT_FALSE(here->reminder.isVisible());

    ASSERT_EQ(probe.request("click Don't show again"), "hidden");
    EXPECT_TRUE(stored().dismissed);
    // Hiding and showing makes this editor ask again, and it must now find the choice that the
    // other process wrote.
    here->setVisible(false);
    here->setVisible(true);
    EXPECT_FALSE(here->reminder.isVisible());

    // A new process remembers nothing, so its answer can come only from the shared folder.
    ProbeProcess later({ { "editor" }, home.path(), false });
    EXPECT_EQ(later.request("open"), "hidden");
}

// While it lives, the build tree is out of the probe user's reach, as a checkout under /root (mode 0700) is: the
// unprivileged probe must run wherever the tree lies. Only a run as root drops to that user.
class BuildTreeOutOfReach
{
public:
    BuildTreeOutOfReach()
        : folder(fs::path(vorlen::test::supportProbePath()).parent_path()), before(fs::status(folder).permissions())
    {
        // Without root the probe stays the same user, and closing the folder would gain nothing.
        if (::geteuid() == 0)
            fs::permissions(folder, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove);
    }
    ~BuildTreeOutOfReach()
    {
        // The overload with an error code does not throw, which a destructor must not do.
        std::error_code ignored;
        fs::permissions(folder, before, ignored);
    }
    // A copy would put the permissions back when it died, while the original still needs them
    // removed.
    BuildTreeOutOfReach(const BuildTreeOutOfReach&) = delete;
    BuildTreeOutOfReach& operator=(const BuildTreeOutOfReach&) = delete;

private:
    // Must stay declared before the saved permissions, whose initialiser reads this path.
    fs::path folder;
    fs::perms before;
};

TEST_F(OnScreen, ReadOnlyFolderTurnsDontShowAgainIntoCouldNotSave)
{
    seedDue();
    home.giveToProbeUser();
    // Set before the probe starts and, as locals die in reverse order, undone only after the probe
    // object is gone.
    const BuildTreeOutOfReach buildTree;
    // Root ignores file permissions, so the editor runs in a probe without privileges.
    ProbeProcess probe({ { "editor" }, home.path(), true });
    // The card has to be up before the folder becomes read-only, so that only the saving fails.
    ASSERT_EQ(probe.request("open"), "visible");

    const auto bytes = readBytes(home.stateFile());
    fs::permissions(home.stateFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // A save first makes a temporary file beside the state file, which needs write permission on
    // the folder. The execute bits stay, so the files inside can still be reached and read.
    fs::permissions(home.sharedFolder(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                                             | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(probe.request("click Don't show again"), "visible, could not save");
    EXPECT_EQ(readBytes(home.stateFile()), bytes);

    // The card kept its lock: no other editor shows meanwhile.
    ProbeProcess other({ { "editor" }, home.path(), false });
    EXPECT_EQ(other.request("open"), "hidden");

    // Once the folder can be written again, the same card saves the choice.
    fs::permissions(home.sharedFolder(), fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(home.stateFile(), fs::perms::owner_write, fs::perm_options::add);
    // After the failed save the button carries this text, so the retry has to look for it by the
    // new name.
    EXPECT_EQ(probe.request("click Could not save"), "hidden");
    EXPECT_TRUE(stored().dismissed);
}
} // namespace
