// The editor window: scaling, where every control sits, what it is called, and its lifetime.
#include "EditorHarness.h"
#include "ReminderRig.h"

#include "V5/Parameters/ParameterDefinitions.h"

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

TEST_F(EditorWindow, MainPageControlsSitWhereTheLayoutPutsThem)
{
    struct Place
    {
        const char* id;
        int x, y, width, height;
    };
    // The main page in canvas pixels.
    static constexpr Place mainPage[] = {
        { "preset.previous", 535, 20, 32, 36 },
        { "preset", 571, 20, 278, 36 },
        { "preset.next", 853, 20, 32, 36 },
        { "compare.a", 900, 20, 42, 36 },
        { "compare.b", 946, 20, 42, 36 },
        { "compare.copy", 997, 20, 70, 36 },
        { "help", 1075, 20, 48, 36 },
        { "settings", 1130, 20, 126, 36 },
        { "v5.field.enabled", 320, 83, 430, 32 },
        { "v5.motion.enabled", 766, 83, 130, 32 },
        { "v5.motion.beats", 906, 83, 350, 32 },
        { "v5.xy", 344, 158, 382, 256 },
        { "algorithm.previous", 36, 113, 32, 34 },
        { "algorithm.next", 260, 113, 32, 34 },
        { "algorithm.browser", 73, 113, 182, 34 },
        { "motion.previous", 778, 160, 30, 32 },
        { "motion.next", 1214, 160, 30, 32 },
        { "motion.browser", 814, 160, 394, 32 },
        { "motion.curve", 780, 202, 462, 166 },
        { "v5.motion.target", 780, 397, 190, 32 },
        { "v5.motion.depth", 982, 399, 260, 30 },
        { "v5.divide", 47, 207, 112, 92 },
        { "v5.buffer", 172, 207, 112, 92 },
        { "v5.buffer.sync", 42, 318, 126, 32 },
        { "v5.buffer.beats", 178, 318, 108, 32 },
        { "transition.0", 42, 388, 78, 32 },
        { "transition.1", 125, 388, 78, 32 },
        { "transition.2", 208, 388, 78, 32 },
        { "v5.var.a", 44, 215, 112, 86 },
        { "v5.var.b", 169, 215, 112, 86 },
        { "v5.var.c", 44, 323, 112, 86 },
        { "v5.var.d", 169, 323, 112, 86 },
        { "algorithm.context", 38, 155, 252, 30 },
        { "algorithm.hint", 38, 153, 252, 34 },
        { "v5.random.mode", 34, 468, 180, 36 },
        { "random.generate", 224, 468, 150, 36 },
        { "random.mutate", 384, 468, 120, 36 },
        { "random.undo", 550, 468, 95, 36 },
        { "random.redo", 655, 468, 95, 36 },
        { "v5.random.lock.algorithm", 826, 468, 195, 36 },
        { "v5.random.lock.motion", 1031, 468, 215, 36 },
        { "scene.1", 90, 534, 46, 36 },
        { "scene.2", 140, 534, 46, 36 },
        { "scene.3", 190, 534, 46, 36 },
        { "scene.4", 240, 534, 46, 36 },
        { "scene.5", 290, 534, 46, 36 },
        { "scene.6", 340, 534, 46, 36 },
        { "scene.7", 390, 534, 46, 36 },
        { "scene.8", 440, 534, 46, 36 },
        { "capture", 520, 534, 140, 36 },
        { "scene.commit", 670, 534, 100, 36 },
        { "trace.expand", 826, 534, 100, 36 },
        { "trace.record", 936, 534, 95, 36 },
        { "trace.play", 1041, 534, 95, 36 },
        { "trace.stop", 1146, 534, 100, 36 },
        { "v5.macro.amount", 190, 614, 94, 50 },
        { "v5.macro.motion", 315, 614, 94, 50 },
        { "v5.mix", 440, 614, 94, 50 },
        { "macro.value.0", 190, 666, 94, 20 },
        { "macro.value.1", 315, 666, 94, 20 },
        { "macro.value.2", 440, 666, 94, 20 },
        { "v5.bypass", 550, 611, 90, 36 },
        { "v5.host.sync", 650, 611, 225, 36 },
        { "meters.input", 27, 620, 142, 62 },
        { "meters.output", 900, 653, 354, 32 },
        { "selection.repair", 1090, 691, 164, 22 },
        { "settings.panel", 80, 78, 1120, 584 },
        { "help.panel", 140, 90, 1000, 590 },
        { "cycle.palette", 0, 0, 1280, 720 },
        { "algorithm.panel", 0, 0, 1280, 720 },
    };

    auto& canvas = editor->getCanvas();
    for (const auto& place : mainPage)
    {
        auto* control = canvas.findChildWithID(place.id);
        ASSERT_NE(control, nullptr) << place.id << " is not on the canvas";
        EXPECT_EQ(control->getBounds(), juce::Rectangle<int>(place.x, place.y, place.width, place.height)) << place.id;
    }
    EXPECT_EQ(editor->getFieldPanelArea(), juce::Rectangle<int>(320, 130, 430, 312));

    // The overlays wait hidden on the canvas.
    for (const auto* hidden : { "settings.panel", "help.panel", "cycle.palette", "algorithm.panel" })
        EXPECT_FALSE(canvas.findChildWithID(hidden)->isVisible()) << hidden;
}

TEST_F(EditorWindow, AdvancedPageKeepsItsControlsAndCloseButton)
{
    auto& viewport = control<juce::Viewport>("settings.panel");
    auto* body = viewport.getViewedComponent();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->getBounds().getWidth(), 1106);
    EXPECT_EQ(body->getHeight(), 1118);

    // The construction-time panel ends empty and hidden.
    auto* extra = body->findChildWithID("advanced.extra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->getNumChildComponents(), 0);
    EXPECT_FALSE(extra->isVisible());

    struct Place
    {
        const char* id;
        int x, y, width, height;
    };
    // The advanced page in body pixels, row by row.
    static constexpr Place advancedPage[] = {
        { "v5.random.evolve", 758, 88, 152, 30 },
        { "v5.random.lock.rate", 920, 88, 152, 30 },
        { "v5.midi.mode", 34, 104, 314, 32 },
        { "v5.tempo", 396, 104, 314, 40 },
        { "v5.random.lock.family", 758, 124, 152, 30 },
        { "v5.random.lock.seed", 920, 124, 152, 30 },
        { "v5.midi.channel", 34, 160, 314, 32 },
        { "v5.scene.boundary", 396, 168, 314, 32 },
        { "v5.random.interval", 758, 178, 152, 30 },
        { "v5.random.dwell", 920, 178, 152, 30 },
        { "v5.midi.bend", 34, 216, 314, 40 },
        { "v5.trace.length", 396, 224, 150, 32 },
        { "v5.trace.mode", 556, 224, 154, 32 },
        { "v5.random.chance", 758, 229, 314, 36 },
        { "v5.note.mapping", 34, 282, 314, 32 },
        { "processing.latency", 396, 286, 314, 28 },
        { "v5.random.variance", 758, 286, 314, 36 },
        { "field.new", 576, 396, 242, 34 },
        { "field.variate", 830, 396, 242, 34 },
        { "motion.filter.version", 34, 408, 240, 32 },
        { "evolve.family.policy", 288, 408, 240, 32 },
        { "field.status", 576, 456, 496, 24 },
        { "handover.version", 34, 464, 494, 32 },
        { "algorithm.reset", 576, 504, 496, 36 },
        { "v5.motion.auto-map", 34, 510, 180, 32 },
        { "v5.divide.lfo.shape", 34, 660, 314, 32 },
        { "v5.buffer.lfo.shape", 396, 660, 314, 32 },
        { "v5.engine.behavior", 758, 660, 314, 32 },
        { "v5.divide.lfo.rate", 34, 716, 314, 40 },
        { "v5.buffer.lfo.rate", 396, 716, 314, 40 },
        { "v5.interrupt", 758, 716, 146, 34 },
        { "v5.latch.boundary", 914, 716, 158, 34 },
        { "v5.smooth", 758, 776, 314, 40 },
        { "v5.divide.lfo.depth", 34, 780, 314, 40 },
        { "v5.buffer.lfo.depth", 396, 780, 314, 40 },
        { "v5.dc.protection", 758, 842, 152, 34 },
        { "v5.attack.protection", 920, 842, 152, 34 },
        { "v5.divide.lfo.phase", 34, 844, 314, 40 },
        { "v5.buffer.lfo.phase", 396, 844, 314, 40 },
        { "v5.evolution", 758, 902, 314, 40 },
        { "v5.divide.lfo.sync", 34, 912, 136, 34 },
        { "v5.divide.lfo.beats", 180, 912, 168, 34 },
        { "v5.buffer.lfo.sync", 396, 912, 136, 34 },
        { "v5.buffer.lfo.beats", 542, 912, 168, 34 },
        { "random.seed", 34, 1050, 496, 34 },
        { "algorithm.family", 556, 1050, 516, 34 },
    };
    for (const auto& place : advancedPage)
    {
        auto* control = body->findChildWithID(place.id);
        ASSERT_NE(control, nullptr) << place.id;
        EXPECT_EQ(control->getBounds(), juce::Rectangle<int>(place.x, place.y, place.width, place.height)) << place.id;
    }
    EXPECT_FALSE(body->findChildWithID("v5.random.surprise")->isVisible());

    // CLOSE belongs to the viewport, so scrolling the page leaves it in place.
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
        processor->getSessionStatus(status);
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
