// The editor window: scaling, that every control has a place of its own on its page, what it is called, and its
// lifetime.
#include "EditorHarness.h"
#include "ReminderRig.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

class EditorWindow : public EditorTest
{
};

namespace
{
// The alert windows still showing on the desktop.
std::vector<juce::AlertWindow*> alertsShowing()
{
    std::vector<juce::AlertWindow*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i));
            alert != nullptr && alert->isVisible())
            found.push_back(alert);
    return found;
}
} // namespace

TEST_F(EditorWindow, OpensAtDesignSizeAndScalesUniformlyFromTheTopLeft)
{
    EXPECT_EQ(editor->getWidth(), 1280);
    EXPECT_EQ(editor->getHeight(), 720);
    EXPECT_TRUE(editor->isResizable());
    auto* limits = editor->getConstrainer();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->getMinimumWidth(), 960);
    EXPECT_EQ(limits->getMinimumHeight(), 540);
    EXPECT_EQ(limits->getMaximumWidth(), 2560);
    EXPECT_EQ(limits->getMaximumHeight(), 1440);

    struct Case
    {
        int width, height;
        float scale;
    };
    // Off the 16:9 ratio the empty strip is at the right or the bottom: the canvas never moves off the origin.
    for (const auto& c : { Case { 960, 540, 0.75f }, Case { 2560, 1440, 2.0f }, Case { 1280, 1440, 1.0f },
                           Case { 2560, 720, 1.0f }, Case { 1000, 700, 1000.0f / 1280.0f } })
    {
        editor->setSize(c.width, c.height);
        auto& canvas = editor->getCanvas();
        EXPECT_EQ(canvas.getBounds(), juce::Rectangle<int>(0, 0, 1280, 720)) << c.width << "x" << c.height;
        const auto shown = canvas.getBoundsInParent();
        EXPECT_EQ(shown.getPosition(), juce::Point<int>(0, 0)) << c.width << "x" << c.height;
        EXPECT_NEAR(static_cast<float>(shown.getWidth()), 1280.0f * c.scale, 1.0f) << c.width << "x" << c.height;
        EXPECT_NEAR(static_cast<float>(shown.getHeight()), 720.0f * c.scale, 1.0f) << c.width << "x" << c.height;
    }
}

TEST_F(EditorWindow, EveryShownControlSitsInsideItsPageAndOverlapsNoOther)
{
    auto& canvas = editor->getCanvas();
    // The overlays wait hidden on the canvas; open, they lie over the main page, which is why they are left out of
    // its overlap check.
    static constexpr const char* overlays[] = { "settings.panel", "help.panel", "cycle.palette", "algorithm.panel" };
    for (const auto* id : overlays)
    {
        auto* overlay = canvas.findChildWithID(id);
        ASSERT_NE(overlay, nullptr) << id << " is not on the canvas";
        EXPECT_FALSE(overlay->isVisible()) << id;
        EXPECT_TRUE(canvas.getLocalBounds().contains(overlay->getBounds())) << id;
    }
    EXPECT_EQ(editor->getFieldPanelArea(), juce::Rectangle<int>(320, 130, 430, 312));

    auto& body = *control<juce::Viewport>("settings.panel").getViewedComponent();
    const auto check = [&](juce::Component& page, const juce::String& state)
    {
        std::vector<juce::Component*> shown;
        for (auto* child : page.getChildren())
            if (child->isVisible()
                && std::none_of(std::begin(overlays), std::end(overlays),
                                [child](const char* id) { return child->getComponentID() == id; }))
                shown.push_back(child);
        for (std::size_t i = 0; i < shown.size(); ++i)
        {
            const auto& id = shown[i]->getComponentID();
            EXPECT_TRUE(page.getLocalBounds().contains(shown[i]->getBounds())) << id << " leaves its page, " << state;
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->getBounds().intersects(shown[j]->getBounds()))
                    << id << " overlaps " << shown[j]->getComponentID() << ", " << state;
        }
    };
    // Each algorithm shows its own controls (Buffer Resonance its knobs and TRANSITION, the others their VARs), in
    // both pad modes.
    for (std::uint32_t a = 0; a < v5::algorithmCount; ++a)
        for (const float field : { 0.0f, 1.0f })
        {
            processor->session().selectAlgorithm(a);
            hostSet(pi::fieldEnabled, field);
            refresh();
            const auto state = "algorithm " + juce::String(a) + (field > 0.5f ? " with" : " without") + " the field";
            check(canvas, state);
            check(body, state);
        }

    // The advanced page scrolls a body of fixed size; the construction-time panel ends empty and hidden.
    EXPECT_EQ(body.getWidth(), 1106);
    EXPECT_EQ(body.getHeight(), 1118);
    auto* extra = body.findChildWithID("advanced.extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->getNumChildComponents(), 0);
    EXPECT_FALSE(extra->isVisible());
    EXPECT_FALSE(body.findChildWithID("v5.random.surprise")->isVisible());
}

TEST_F(EditorWindow, EveryParameterIsReachedFromTheMainPageOrTheAdvancedPage)
{
    // The parameters no control of their own carries, and the control that plays them; null: reserved, reached by
    // no control.
    struct Reach
    {
        const char* parameter;
        const char* control;
    };
    static constexpr Reach elsewhere[] = {
        { "v5.transition", "transition.0" },
        { "v5.scene", "scene.1" },
        { "v5.trace.play", "trace.play" },
        { "v5.algorithm", "algorithm.browser" },
        { "v5.motion.shape", "motion.browser" },
        { "v5.field.order", "v5.xy" },
        { "v5.field.form", "v5.xy" },
        { "v5.motion.extended-cycle", "v5.motion.beats" },
        { "v5.source.mode", nullptr },
        { "v5.source.play", nullptr },
    };
    auto& canvas = editor->getCanvas();
    auto& body = *control<juce::Viewport>("settings.panel").getViewedComponent();
    for (const auto& definition : v5::parameterDefinitions)
    {
        const juce::String id(definition.identifier.data(), definition.identifier.size());
        const auto* other = std::find_if(std::begin(elsewhere), std::end(elsewhere),
                                         [&id](const Reach& reach) { return id == reach.parameter; });
        if (other != std::end(elsewhere) && other->control == nullptr)
            continue;
        const juce::String wanted = other != std::end(elsewhere) ? juce::String(other->control) : id;
        auto* found = canvas.findChildWithID(wanted);
        if (found == nullptr)
            found = body.findChildWithID(wanted);
        EXPECT_NE(found, nullptr) << id << ": no control " << wanted << " on either page";
    }
}

TEST_F(EditorWindow, AdvancedPageKeepsCloseOnItsViewport)
{
    // CLOSE belongs to the viewport, so scrolling the page leaves it in place.
    auto& viewport = control<juce::Viewport>("settings.panel");
    auto& close = byId("settings.close");
    EXPECT_EQ(close.getParentComponent(), &viewport);
    viewport.setVisible(true);
    viewport.setViewPosition(0, 400);
    EXPECT_EQ(close.getBounds(), juce::Rectangle<int>(1018, 10, 78, 32));
    EXPECT_TRUE(close.isAlwaysOnTop());
}

TEST_F(EditorWindow, BoundControlsCarryTheirParameterIdentifier)
{
    // Every parameter the editor binds, found by its identifier and showing the parameter's name as title; the VAR
    // knobs are titled by what they do under the current algorithm instead.
    static constexpr std::size_t bound[] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
        21, 22, 23, 24, 25, 28, 29, 30, 31, 32, 33, 34, 35, 36, 39, 40, 41, 42, 43, 44,
        45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 62, 63, 64,
    };
    for (const auto n : bound)
    {
        const auto& definition = v5::parameterDefinitions[n];
        const juce::String id(definition.identifier.data(), definition.identifier.size());
        auto* control = findById(*editor, id);
        ASSERT_NE(control, nullptr) << id;
        if (dynamic_cast<juce::Slider*>(control) != nullptr && (n < pi::varA || n > pi::varD))
        {
            EXPECT_EQ(control->getTitle(), juce::String(definition.displayName.data(), definition.displayName.size()))
                << id;
        }
    }
}

TEST_F(EditorWindow, CanvasControlsAreNamedAndTakeFocusByKind)
{
    for (auto* child : editor->getCanvas().getChildren())
    {
        const auto id = child->getComponentID();
        if (id.isEmpty())
            continue;
        EXPECT_TRUE(child->getTitle().isNotEmpty()) << id;
        // A disabled control never takes focus, whatever it asked for.
        const bool expected =
            child->isEnabled()
            && (dynamic_cast<juce::Button*>(child) != nullptr || dynamic_cast<juce::Slider*>(child) != nullptr
                || dynamic_cast<juce::ComboBox*>(child) != nullptr || id == "v5.xy" || id.startsWith("macro.value."));
        EXPECT_EQ(child->getWantsKeyboardFocus(), expected) << id;
    }
    EXPECT_FALSE(byId("algorithm.hint").getWantsKeyboardFocus());
}

TEST_F(EditorWindow, ReferenceControlsKeepTheirNamesOnTheBrowsersPage)
{
    // These three live on the browser's reference page, not on the canvas, and are named all the same.
    struct Case
    {
        const char* id;
        const char* title;
        const char* tooltip; // null: set by the refresh
    };
    const Case cases[] = {
        { "reference.analyze", "Choose an audio reference for Sample Imprint",
          "Analyze attacks and spectral peaks from an audio file and synthesize a new voice. Mono/stereo,8-192kHz,"
          "50ms-60s;8 embedded references/32MiB total PCM. References are saved with the project. The file is not "
          "played back." },
        { "reference.choose", "Analysis reference for Sample Imprint", nullptr },
        { "reference.clear", "Unselect current reference",
          "Clear the working reference;UNDO restores it. Saved scenes and A/B references remain. DAW audio "
          "continues." },
    };
    auto& browser = byId("algorithm.panel");
    for (const auto& c : cases)
    {
        auto& control = byId(c.id);
        EXPECT_TRUE(browser.isParentOf(&control)) << c.id;
        EXPECT_EQ(control.getTitle(), juce::String(c.title)) << c.id;
        if (c.tooltip != nullptr)
        {
            EXPECT_EQ(dynamic_cast<juce::SettableTooltipClient&>(control).getTooltip(), juce::String(c.tooltip))
                << c.id;
        }
    }
}

TEST_F(EditorWindow, OwnsATooltipWindowThatUsesTheEditorsLook)
{
    juce::TooltipWindow* tooltips = nullptr;
    for (auto* child : editor->getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*>(child))
            tooltips = window;
    ASSERT_NE(tooltips, nullptr);
    EXPECT_EQ(&tooltips->getLookAndFeel(), &editor->getLookAndFeel());

    // Tooltips are laid out in the bundled font and stay inside the window.
    auto& look = editor->getLookAndFeel();
    const auto& tip = control<juce::Button>("v5.bypass").getTooltip();
    ASSERT_TRUE(tip.isNotEmpty());
    const auto area = look.getTooltipBounds(tip, { 1200, 700 }, editor->getLocalBounds());
    EXPECT_TRUE(editor->getLocalBounds().contains(area)) << area.toString();
    EXPECT_GT(area.getHeight(), 20);
}

TEST_F(EditorWindow, CycleChooserListsItsSectionsInOrder)
{
    auto& cycle = control<juce::ComboBox>("v5.motion.beats");
    std::vector<int> ids;
    for (int i = 0; i < cycle.getNumItems(); ++i)
        ids.push_back(cycle.getItemId(i));
    const std::vector<int> expected { 1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14,
                                      15, 16, 24, 25, 17, 18, 19, 20, 21, 22, 23, 9 };
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(cycle.getItemText(15), "8 Bars D");
    EXPECT_EQ(cycle.getItemText(16), "1/16 T");
}

TEST_F(EditorWindow, FirstFrameShowsTheSessionNotTheDefaults)
{
    // A new editor on a processor whose parameters moved shows them at once: its constructor ran a refresh.
    processor->editorBeingDeleted(editor.get());
    editor.reset();
    hostSet(pi::mix, 0.25f);
    hostSet(pi::transition, 1.0f);
    hostSet(pi::hostSync, 0.0f);
    editor.reset(dynamic_cast<v5::Editor*>(processor->createEditorIfNeeded()));

    EXPECT_NEAR(control<juce::Slider>("v5.mix").getValue(), 0.25, 1e-6);
    EXPECT_TRUE(control<juce::Button>("transition.2").getToggleState());
    EXPECT_FALSE(control<juce::Button>("transition.0").getToggleState());
    EXPECT_FALSE(control<juce::Button>("v5.host.sync").getToggleState());
}

TEST_F(EditorWindow, ReopeningManyTimesKeepsTheProcessorsState)
{
    hostSet(pi::varB, 0.7f);
    for (int i = 0; i < 5; ++i)
    {
        processor->editorBeingDeleted(editor.get());
        editor.reset();
        editor.reset(dynamic_cast<v5::Editor*>(processor->createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        pumpMessages();
    }
    EXPECT_NEAR(control<juce::Slider>("v5.var.b").getValue(), 0.7, 1e-6);
}

TEST_F(EditorWindow, AnAnsweredQuestionTakesItsWindowAway)
{
    // The editor's own alert window: whatever the answer, the window goes, and only CONTINUE switches the scene.
    v5::SessionStatus status;
    click("scene.2");
    click("capture");
    hostSet(pi::mix, 0.3f);

    struct Case
    {
        const char* answer; // a button's text, or Escape
        std::uint32_t sceneAfter;
    };
    for (const auto& c : { Case { "CANCEL", 2 }, Case { "Escape", 2 }, Case { "CONTINUE", 4 } })
    {
        SCOPED_TRACE(c.answer);
        click("scene.4");
        const auto shown = alertsShowing();
        ASSERT_EQ(shown.size(), 1u);
        auto& alert = *shown.front();
        EXPECT_EQ(alert.getName(), "Leave unsaved scene changes?");
        EXPECT_TRUE(alert.isCurrentlyModal());

        if (juce::String(c.answer) == "Escape")
            EXPECT_TRUE(static_cast<juce::Component&>(alert).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
        else if (auto* button = findButton(alert, c.answer))
            button->triggerClick();
        else
            FAIL() << "no button " << c.answer;
        pumpMessages();

        EXPECT_TRUE(alertsShowing().empty());
        EXPECT_FALSE(editor->getDialogSlot().isShowing());
        processor->session().getSessionStatus(status);
        EXPECT_EQ(status.currentScene, c.sceneAfter);
    }
}

TEST(DialogSlot, AnswersOnlyTheDialogStillShowing)
{
    DialogScript dialog;
    int answered = 0, lastAnswer = -1;
    {
        v5::DialogSlot slot(scriptedDialogs(dialog));
        const auto options = juce::MessageBoxOptions().withTitle("Replace scene").withButton("OK").withButton("Cancel");

        slot.show(options,
                  [&](int result)
                  {
                      ++answered;
                      lastAnswer = result;
                  });
        auto first = dialog.answer;
        slot.show(options.withTitle("Second"),
                  [&](int result)
                  {
                      ++answered;
                      lastAnswer = result + 10;
                  });
        EXPECT_EQ(dialog.shown.back().title, "Second");

        // The replaced dialog's late answer does nothing; the current one's runs once.
        first(1);
        EXPECT_EQ(answered, 0);
        dialog.answer(2);
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(lastAnswer, 12);
        EXPECT_FALSE(slot.isShowing());

        slot.show(options, [&](int) { ++answered; });
        EXPECT_TRUE(slot.isShowing());
        dialog.closed = 0;
    }
    // Destroying the slot (closing the editor) closed the dialog without carrying out its action.
    EXPECT_GE(dialog.closed, 1);
    EXPECT_EQ(answered, 1);
}
} // namespace vorlen::test
