/*
 * Checks where the reminder card lies in an editor, how its buttons divide the card, and that an
 * editor kept off the screen leaves the card hidden and no settings folder behind. The fixture
 * supplies a temporary home folder and one processor, and each test builds its own editors on that
 * processor.
 */
#include "Release/Reminder.h"

#include <gtest/gtest.h>

#include "ReminderRig.h"
#include "SupportProbe.h"

#include <filesystem>
#include <memory>
#include <vector>

using vorlen::test::findButton;
using vorlen::test::RigEditor;
using vorlen::test::RigProcessor;
using vorlen::test::ScopedHome;
using vorlen::test::TempHome;

namespace
{
class ReminderOffScreen : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse: scopedHome is in place before JUCE
    // and the processor start, and outlasts both.
    const TempHome home;
    const ScopedHome scopedHome { home.path() };
    const juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<RigProcessor> processor = RigProcessor::create(juce::AudioProcessor::wrapperType_VST3);
};

TEST_F(ReminderOffScreen, CardKeepsToTheEditorsBottomRightCorner)
{
    struct Case
    {
        int width, height;
        juce::Rectangle<int> card;
    };
    // The card is up to 418 x 104 with a margin of 14: 1280 - 14 - 418 = 848 and 720 - 14 - 104 =
    // 602. An editor of 20 x 20 leaves no room, so the size stops at zero.
    const Case cases[] = {
        { 1280, 720, { 848, 602, 418, 104 } },
        { 100, 60, { 14, 14, 72, 32 } },
        { 20, 20, { 6, 6, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        RigEditor editor(*processor, c.width, c.height);
        EXPECT_EQ(editor.reminder.getBounds(), c.card) << c.width << " x " << c.height;
        EXPECT_FALSE(editor.reminder.isVisible());
    }

    RigEditor editor(*processor, 1280, 720);
    editor.setSize(640, 360);
    EXPECT_EQ(editor.reminder.getBounds(), juce::Rectangle<int>(208, 242, 418, 104)) << "placed again on resize";
}

TEST_F(ReminderOffScreen, ButtonsShareTheBottomRowUnderTheCloseButton)
{
    RigEditor editor(*processor);
    auto& card = editor.reminder;
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> full = {
        { "X", { 380, 10, 28, 24 } },
        { "Support PELMORQUIST", { 12, 66, 167, 28 } },
        { "Not now", { 183, 66, 86, 28 } },
        { "Don't show again", { 273, 66, 133, 28 } },
    };
    card.setSize(418, 104);
    for (const auto& [text, bounds] : full)
        EXPECT_EQ(findButton(card, text)->getBounds(), bounds) << text;

    // A card too narrow for the support button gives its slot to the others; no size goes below zero.
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> tiny = {
        { "X", { 10, 10, 10, 10 } },
        { "Support PELMORQUIST", { 12, 20, 0, 0 } },
        { "Not now", { 12, 20, 0, 0 } },
        { "Don't show again", { 16, 20, 2, 0 } },
    };
    card.setSize(30, 30);
    for (const auto& [text, bounds] : tiny)
        EXPECT_EQ(findButton(card, text)->getBounds(), bounds) << text;
}

TEST_F(ReminderOffScreen, AnEditorThatNeverReachesTheScreenLeavesNoFiles)
{
    {
        RigEditor editor(*processor);
        editor.setVisible(true);
        editor.setSize(900, 600);
        EXPECT_FALSE(editor.reminder.isVisible());
    }
    // Looked for after the editor is gone, so a write in its destructor would count too.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config" / "PELMORQUIST"));
}
} // namespace
