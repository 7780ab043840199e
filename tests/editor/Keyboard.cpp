// The overlays as the keyboard and the buttons open and close them: one at a time, Tab kept inside, Escape closing,
// the help tabs and the value labels; the help panel's INFO page and the support reminder.
#include "EditorHarness.h"
#include "ReminderRig.h"

#include "UI/Fonts.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <functional>
#include <utility>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
const juce::KeyPress tab(juce::KeyPress::tabKey);
const juce::KeyPress shiftTab(juce::KeyPress::tabKey, juce::ModifierKeys(juce::ModifierKeys::shiftModifier), 0);
const juce::KeyPress escape(juce::KeyPress::escapeKey);
} // namespace

class Keyboard : public ShownEditorTest
{
};

TEST_F(Keyboard, AdvancedOpensAndClosesWithItsButtonCloseAndEscape)
{
    auto& page = byId("settings.panel");
    click("settings");
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(focused(), &byId("settings.close"));
    click("settings");
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(focused(), &byId("settings"));

    click("settings");
    EXPECT_TRUE(press(escape));
    EXPECT_FALSE(page.isVisible());
    EXPECT_EQ(focused(), &byId("settings"));
    EXPECT_FALSE(press(escape)); // nothing open: the host may have the key

    click("settings");
    click("settings.close");
    EXPECT_FALSE(page.isVisible());
}

TEST_F(Keyboard, TabCyclesInsideAnOpenOverlayAndNeverReachesTheMainPage)
{
    for (const auto* opener : { "settings", "help" })
    {
        SCOPED_TRACE(opener);
        click(opener);
        auto& overlay = byId(juce::String(opener) == "settings" ? "settings.panel" : "help.panel");
        ASSERT_TRUE(overlay.isVisible());

        // Forwards through everything and round again to where it started; backwards likewise.
        auto* first = focused();
        ASSERT_NE(first, nullptr);
        for (const auto& key : { tab, shiftTab })
        {
            int steps = 0;
            do
            {
                ASSERT_TRUE(press(key));
                ASSERT_NE(focused(), nullptr);
                ASSERT_TRUE(overlay.isParentOf(focused())) << focused()->getComponentID() << " after " << steps;
            } while (focused() != first && ++steps < 200);
            EXPECT_LT(steps, 200);
            EXPECT_GT(steps, 2);
        }
        ASSERT_TRUE(press(escape));
        EXPECT_FALSE(overlay.isVisible());
    }
}

TEST_F(Keyboard, TabFromOutsideAnOpenOverlayEntersItAtItsEnds)
{
    // The focus left on the main page (a click there while an overlay is open): Tab goes to the overlay's first
    // control, Shift+Tab to its last.
    struct Case
    {
        const char* opener;
        const char* overlay;
        std::function<juce::Component*()> first, last;
    };
    auto& tabs = control<juce::TabbedComponent>("help.tabs");
    const Case cases[] = {
        { "settings", "settings.panel", [&] { return &byId("settings.close"); },
          [&] { return &byId("algorithm.family"); } },
        { "help", "help.panel", [&] { return tabs.getTabbedButtonBar().getTabButton(0); },
          [&] { return &byId("help.close"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.opener);
        click(c.opener);
        ASSERT_TRUE(byId(c.overlay).isVisible());
        for (const auto& [key, expected] : { std::pair { tab, c.first() }, std::pair { shiftTab, c.last() } })
        {
            auto& outside = byId("v5.mix");
            outside.grabKeyboardFocus();
            ASSERT_EQ(focused(), &outside);
            EXPECT_TRUE(press(key));
            EXPECT_EQ(focused(), expected) << key.getTextDescription() << " reached "
                                           << (focused() != nullptr ? focused()->getComponentID() : "nothing");
        }
        ASSERT_TRUE(press(escape));
    }
}

TEST_F(Keyboard, TabScrollsTheAdvancedPageToTheFocusedControl)
{
    click("settings");
    auto& viewport = control<juce::Viewport>("settings.panel");
    // The last control in the page's order sits at its bottom; Shift+Tab from CLOSE wraps round to it.
    ASSERT_EQ(focused(), &byId("settings.close"));
    ASSERT_TRUE(press(shiftTab));
    auto* last = focused();
    ASSERT_NE(last, nullptr);
    const auto inBody = viewport.getViewedComponent()->getLocalArea(last, last->getLocalBounds());
    EXPECT_GT(inBody.getY(), 900) << last->getComponentID();
    EXPECT_GE(viewport.getViewPositionY() + viewport.getViewHeight(), inBody.getBottom() + 12);
    EXPECT_LE(viewport.getViewPositionY(), inBody.getY() - 12);
}

TEST_F(Keyboard, OnlyOneOverlayShowsAtATime)
{
    auto& page = byId("settings.panel");
    auto& help = byId("help.panel");
    click("settings");
    click("help");
    EXPECT_TRUE(help.isVisible());
    EXPECT_FALSE(page.isVisible());
    click("settings");
    EXPECT_TRUE(page.isVisible());
    EXPECT_FALSE(help.isVisible());
    EXPECT_TRUE(press(escape));
    EXPECT_FALSE(page.isVisible());
}

TEST_F(Keyboard, HelpTabsAnswerHomeEndAndTheArrowsCyclically)
{
    click("help");
    auto& tabs = control<juce::TabbedComponent>("help.tabs");
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_EQ(focused(), &byId("help.contents"));

    tabs.getTabbedButtonBar().getTabButton(0)->grabKeyboardFocus();
    struct Step
    {
        int key, tab;
    };
    for (const auto& step : { Step { juce::KeyPress::endKey, 3 }, Step { juce::KeyPress::rightKey, 0 },
                              Step { juce::KeyPress::leftKey, 3 }, Step { juce::KeyPress::leftKey, 2 },
                              Step { juce::KeyPress::homeKey, 0 } })
    {
        EXPECT_TRUE(press(juce::KeyPress(step.key)));
        EXPECT_EQ(tabs.getCurrentTabIndex(), step.tab);
        EXPECT_EQ(focused(), tabs.getTabbedButtonBar().getTabButton(step.tab));
    }

    // Escape in a help text closes the help and gives the focus back to its button.
    tabs.setCurrentTabIndex(1);
    byId("help.1").grabKeyboardFocus();
    ASSERT_EQ(focused(), &byId("help.1"));
    EXPECT_TRUE(press(escape));
    pumpMessages(); // the text editor reports Escape through a message
    EXPECT_FALSE(byId("help.panel").isVisible());
    EXPECT_EQ(focused(), &byId("help"));
}

TEST_F(Keyboard, ReturnOrF2OpensAFocusedValueLabel)
{
    for (const int key : { static_cast<int>(juce::KeyPress::returnKey), juce::KeyPress::F2Key })
    {
        auto& label = control<juce::Label>("macro.value.2");
        label.grabKeyboardFocus();
        ASSERT_EQ(focused(), &label);
        EXPECT_TRUE(press(juce::KeyPress(key)));
        ASSERT_TRUE(label.isBeingEdited()) << key;
        auto* typing = label.getCurrentTextEditor();
        ASSERT_NE(typing, nullptr);
        typing->setText("25 %");
        EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::returnKey)));
        pumpMessages(); // the text editor commits through a message
        EXPECT_FALSE(label.isBeingEdited());
        EXPECT_FLOAT_EQ(value(pi::mix), 0.25f);
        hostSet(pi::mix, 1.0f);
        refresh();
    }
}

TEST_F(Keyboard, InfoTabHoldsTheAboutPanelAboveItsText)
{
    click("help");
    auto& tabs = control<juce::TabbedComponent>("help.tabs");
    tabs.setCurrentTabIndex(3);
    auto& info = byId("help.3");
    ASSERT_TRUE(info.isShowing());
    EXPECT_EQ(info.getBounds(), juce::Rectangle<int>(0, 146, 952, 268));
    auto& feedback = byId("release.feedback");
    ASSERT_TRUE(feedback.isShowing());
    EXPECT_LT(feedback.getScreenY(), info.getScreenY());
    EXPECT_EQ(tabs.getTabbedButtonBar().getTabButton(3)->getTitle(), "INFO");
}

TEST_F(Keyboard, TheReminderIsAHiddenChildOfTheEditor)
{
    auto& reminder = editor->getReminder();
    EXPECT_EQ(reminder.getParentComponent(), editor.get());
    EXPECT_FALSE(reminder.getWantsKeyboardFocus());
    // The card keeps 14 px from the editor's right and bottom edges.
    EXPECT_EQ(reminder.getRight(), editor->getWidth() - 14);
    EXPECT_EQ(reminder.getBottom(), editor->getHeight() - 14);
}

TEST_F(Keyboard, TheReminderIsAnsweredFromTheKeyboard)
{
    // The card is due: a user without a mouse reaches its buttons with Tab and answers with Return.
    auto& reminder = editor->getReminder();
    reminder.setVisible(true);
    auto* notNow = findButton(reminder, "Not now");
    ASSERT_NE(notNow, nullptr);
    byId("v5.mix").grabKeyboardFocus();
    for (int steps = 0; steps < 300 && focused() != notNow; ++steps)
        ASSERT_TRUE(press(tab));
    ASSERT_EQ(focused(), notNow) << "Tab never reached the card's buttons";
    for (const auto* text : { "Support PELMORQUIST", "Don't show again", "X" })
    {
        auto* button = findButton(reminder, text);
        ASSERT_NE(button, nullptr) << text;
        EXPECT_TRUE(button->getWantsKeyboardFocus()) << text;
    }

    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::returnKey)));
    pumpMessages();
    EXPECT_FALSE(reminder.isVisible());
}

// The about panel names the format it runs in: a processor made as the VST3 wrapper makes it.
TEST(HelpInfo, TitleNamesTheVst3Format)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<v5::Processor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    auto& tabs = dynamic_cast<juce::TabbedComponent&>(*findById(*editor, "help.tabs"));
    tabs.setCurrentTabIndex(3);

    juce::Label* title = nullptr;
    for (auto* child : findById(*editor, "release.feedback")->getParentComponent()->getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child); label != nullptr && title == nullptr)
            title = label;
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->getText().startsWith("Vorlen 1.0.0  |  VST3  |  x86_64\n")) << title->getText();
    EXPECT_EQ(title->getFont().getTypefaceName(), ui::interfaceFont(15.0f).getTypefaceName());

    processor->editorBeingDeleted(editor.get());
    editor.reset();
}
} // namespace vorlen::test
