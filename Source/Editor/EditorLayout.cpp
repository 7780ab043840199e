/*
 * Assembles the editor's main page once its controls exist, and places everything on it. The setup
 * moves the controls into the advanced body, brings a listed set back to the canvas, adds the late
 * controls and overlays, and then gives titles, tooltips, actions, positions and keyboard focus.
 * Controls are found by component ID, so an ID here must match the one set on the control. The
 * order is strict, because each step works on the parents and IDs that earlier steps have left.
 * Layout stays inactive until the setup has raised its flag.
 */
#include "Editor/Editor.h"

#include <vector>

namespace vorlen::v5
{
namespace
{
// One row of text for one control. An empty string means that the control keeps what it has, so a
// row can set the title, the tooltip or both.
struct TitleAndTooltip
{
    // Must equal the control's component ID exactly; a row that matches nothing is passed over
    // without a message.
    const char* componentId;
    const char* title; // empty: keep the title (bound controls take theirs from the parameter)
    // Empty: keep the tooltip, as the "algorithm.context" row does.
    const char* tooltip;
};

// Texts are the product's own, missing blanks included.
constexpr TitleAndTooltip titlesAndTooltips[] = {
    { "v5.divide", "",
      "Base fragment divisor. Divide / Buffer gives direct control. Order / Form maps both axes across the buffer. "
      "Hard, Soft and Latch choose how changes take effect." },
    { "v5.buffer", "",
      "Base capture duration in milliseconds. XY Field shapes this base within60-999ms and limits Soft and Latch "
      "fragments to 20 ms unless MIDI pitch overrides. BUFFER SYNC uses the beat selector;the free duration is "
      "retained." },
    { "random.undo", "",
      "Undo current manual sound edits together,or return to the preceding candidate. Keeps current random "
      "preferences. This bounded history stays in RAM and is not saved in host projects." },
    { "random.redo", "",
      "Restore the next candidate after Undo. Pending manual edits disable Redo;return them to their previous values "
      "to recover that future. Accepting a new candidate starts a new branch." },
    { "random.generate", "",
      "Generate a new sound using current runnable algorithms and the chosen character. Keeps source, scenes, macros "
      "and locks. Prepared SPECTRAL/512 also includes Spectral Freeze (v2);old engine selections upgrade "
      "automatically. UNDO restores the previous sound." },
    { "random.mutate", "",
      "Make a smaller change on the current algorithm. Keeps source, scenes, macros and locks. Buffer changes its "
      "actual DIVIDE/BUFFER controls. UNDO restores the preceding sound." },
    { "field.new", "",
      "Rebuild only the XY landscape and enable XY Field. Does not choose an algorithm or Motion curve. UNDO restores "
      "the previous landscape." },
    { "field.variate", "",
      "Make a related XY landscape. Separate from MUTATE, which changes sound settings. UNDO restores the previous "
      "landscape." },
    { "compare.a", "Comparison bank A", "Recall comparison bank A. Separate from Scene A in the scene row." },
    { "compare.b", "Comparison bank B", "Recall comparison bank B. Separate from Scene B in the scene row." },
    { "compare.copy", "Copy current sound to the other comparison bank",
      "Copy the current working sound into the other comparison bank. Saved Scenes A-H are kept." },
    { "capture", "", "Store the current sound in a free Scene A-H. Saved scenes are never overwritten by CAPTURE." },
    { "scene.commit", "",
      "Save into the selected empty scene, or confirm replacing its saved sound. Save the host project for "
      "persistence." },
    { "preset.previous", "Previous factory preset or recipe",
      "Audition previous factory setting on the current source; preserves saved scenes and comparison bank." },
    { "preset.next", "Next factory preset or recipe",
      "Audition next factory setting on the current source; preserves saved scenes and comparison bank." },
    { "algorithm.reset", "Reset the current algorithm and Motion to starting settings",
      "Restore authored starting VAR and Motion settings. Read-Head keeps Delay;Buffer sets its duration/division and "
      "transitions. UNDO restores your prior sound. Keeps reference,Field,TRACE,MIDI,macros,scenes and global "
      "policies." },
    { "selection.repair", "Use runnable algorithm, curve and Motion target",
      "Explicitly replace missing or incompatible selections with available ones. Keeps source, scenes, Field, TRACE "
      "and latency profile. UNDO can restore the previous selections." },
    { "reference.analyze", "Choose an audio reference for Sample Imprint",
      "Analyze attacks and spectral peaks from an audio file and synthesize a new voice. "
      "Mono/stereo,8-192kHz,50ms-60s;8 embedded references/32MiB total PCM. References are saved with the project. "
      "The file is not played back." },
    { "algorithm.context", "Set up the selected algorithm", "" },
    { "reference.choose", "Analysis reference for Sample Imprint", "" },
    { "reference.clear", "Unselect current reference",
      "Clear the working reference;UNDO restores it. Saved scenes and A/B references remain. DAW audio continues." },
    { "processing.latency", "Fixed processing latency",
      "The DAW is told this fixed pipeline delay when Vorlen is loaded. Every algorithm,including Spectral,is "
      "prepared together. Selection needs no restart or latency change." },
    { "algorithm.family", "Filter available algorithm families", "" },
    { "v5.mix", "",
      "0%: aligned DAW input. 100%: the algorithm's output at full AMOUNT. Individual algorithms can still preserve "
      "the source, and some return it during capture, MIDI release or when no valid model is available." },
    { "motion.filter.version", "Filter changes",
      "Smooth blends common Motion filter changes over5ms and keeps the filter warm. New instances use Smooth;old "
      "saved sounds keep Original. Loading a project restores its saved choice at the next audio reset. Manual "
      "changes apply when the DAW reinitializes audio and show PENDING until then. Added latency is unchanged." },
    { "evolve.family.policy", "Automatic evolution family policy",
      "RNGv1 uses the saved Surprise value only at a 35% threshold for family weighting. This menu exposes those two "
      "actual choices. Other mode/source weights still apply. It affects automatic EVOLVE, not manual Randomize. "
      "Existing saved continuous values are kept until you explicitly choose a policy." },
    { "v5.random.chance", "",
      "Probability of an automatic EVOLVE attempt at each interval. Manual RANDOMIZE always generates; it does not "
      "use Chance." },
    { "handover.version", "Sound during algorithm changes",
      "Keep the outgoing sound's settings until its crossfade finishes. New instances use this setting;old saved "
      "sounds keep Original. Mix,Amount,the common filter and MIDI stay live. Loading a project restores its saved "
      "choice at the next audio reset. Manual changes apply when the DAW reinitializes audio. Added latency is "
      "unchanged." },
    { "v5.motion.beats", "",
      "Note divisions:1/4 is one quarter-note beat. D = dotted (3/2);T = triplet (2/3 of the named division). Manual "
      "bar labels use4/4 (4 quarter notes per bar),preserving existing timing in every signature. Follow shape "
      "follows the curve;bar-based preset curves follow the actual host signature." },
    { "settings.panel", "Advanced performance and compatibility controls", "" },
    { "settings.close", "Close Advanced", "" },
    { "motion.curve", "Motion trajectory and actual audio phase", "" },
};

// The controls that return from the advanced body to the canvas, in this order.
constexpr const char* mainPageControls[] = {
    "v5.xy",
    "preset",
    "compare.a",
    "compare.b",
    "compare.copy",
    "help",
    "settings",
    "algorithm.browser",
    "algorithm.previous",
    "algorithm.next",
    "motion.browser",
    "motion.previous",
    "motion.next",
    "v5.motion.enabled",
    "v5.motion.beats",
    "v5.motion.target",
    "v5.motion.depth",
    "v5.field.enabled",
    "v5.macro.amount",
    "v5.macro.motion",
    "v5.mix",
    "random.generate",
    "random.mutate",
    "v5.random.mode",
    "random.undo",
    "random.redo",
    "v5.random.lock.algorithm",
    "v5.random.lock.motion",
    "capture",
    "scene.commit",
    "v5.host.sync",
    "trace.expand",
    "trace.record",
    "trace.play",
    "trace.stop",
    "v5.buffer.sync",
    "v5.buffer.beats",
    "scene.1",
    "scene.2",
    "scene.3",
    "scene.4",
    "scene.5",
    "scene.6",
    "scene.7",
    "scene.8",
    "v5.var.a",
    "v5.var.b",
    "v5.var.c",
    "v5.var.d",
    "transition.0",
    "transition.1",
    "transition.2",
};

// Accepts labels that open on a single or a double click. Plain caption labels fail the test and
// so stay out of the keyboard focus.
bool isEditableLabel(const juce::Component& component)
{
    const auto* label = dynamic_cast<const juce::Label*>(&component);
    return label != nullptr && (label->isEditableOnSingleClick() || label->isEditableOnDoubleClick());
}

// The component with this ID anywhere below root, the nearest level first: by now some controls sit inside the
// overlays (the reference controls on the browser's reference page, the advanced page in its viewport).
juce::Component* findDescendantWithId(juce::Component& root, const juce::String& componentId)
{
    // Searches level by level: the root's children are all compared before any grandchild, so a
    // control directly on the canvas wins over one with the same ID inside an overlay. The root
    // itself is never compared.
    std::vector<juce::Component*> level { &root };
    while (! level.empty())
    {
        std::vector<juce::Component*> below;
        for (auto* parent : level)
            for (auto* child : parent->getChildren())
            {
                if (child->getComponentID() == componentId)
                    return child;
                below.push_back(child);
            }
        // The children just collected become the next level; the search ends when a level has
        // none.
        level = std::move(below);
    }
    return nullptr;
}
} // namespace

// Meant to run once, after the controls have been created. Gathering comes first because it
// empties the canvas, and anything added before it would be moved to the advanced body as well.
void Editor::setupPerformance()
{
    gatherControlsOnPages();
    algorithmPanel.addKnobs();
    addLateCanvasControls();
    macroStrip.completeSetup();
    advancedPage.completeSetup();

    // The motion-cycle palette and the cycle chooser's items; the help overlay, hidden until opened.
    canvas.addChildComponent(cyclePalette);
    motionPanel.fillCycleChoice();
    buildHelpPanel();

    // Runs after the overlays and late controls have joined the canvas, since the search for IDs
    // starts there and reaches only what is attached below it.
    applyTitlesAndTooltips();
    installControlActions();

    // Must be set before the call that follows, which otherwise returns without placing anything.
    performanceLayoutReady = true;
    layoutPanels();
    // Comes after the titles, because it fills in a substitute title wherever one is still empty.
    setKeyboardFocusByKind();
}

// Both loops walk a copy of the child list: giving a child a new parent removes it from the old
// one, and walking the live list would then skip children.
void Editor::gatherControlsOnPages()
{
    // Everything goes to the advanced body first; the main page's controls come back below.
    for (auto* child : juce::Array<juce::Component*>(canvas.getChildren()))
        advancedPage.body.addAndMakeVisible(child);
    for (auto* child : juce::Array<juce::Component*>(settingsPanel.getChildren()))
        advancedPage.body.addAndMakeVisible(child);
    settingsPanel.setComponentID("advanced.extra");
    // Its children have moved out, so the panel has nothing left to show. Hiding comes after the
    // loops because they make visible whatever they move.
    settingsPanel.setVisible(false);

    // The advanced page scrolls vertically inside its viewport.
    advancedPage.attachViewport();

    // Looks at direct children of the body only, and passes over an ID that is not there. A
    // control that is not listed stays on the advanced page. Adding in list order also sets the
    // stacking, with later controls in front.
    for (const auto* id : mainPageControls)
        if (auto* control = advancedPage.body.findChildWithID(id))
            canvas.addAndMakeVisible(control);
}

// Adds what must not pass through the gathering step. These controls go straight to their final
// parents, so they need no entry in mainPageControls.
void Editor::addLateCanvasControls()
{
    header.addFactoryArrows();
    motionPanel.addMotionView();

    // Goes through the timer's own path, so a click shows at once instead of at the next tick, and
    // a click that changed nothing costs no refresh.
    const auto refreshAfter = [this] { timerCallback(); };
    button(fixSelectionsButton, "selection.repair", refreshAfter);
    button(chooseReferenceButton, "reference.analyze", refreshAfter);
    button(clearReferenceButton, "reference.clear", refreshAfter);
    canvas.addAndMakeVisible(referenceBox);
    // The ID is what lets applyTitlesAndTooltips find the box and name it.
    referenceBox.setComponentID("reference.choose");
    algorithmPanel.addContextControls();

    // The algorithm browser, hidden until opened, with the three reference controls on its reference page.
    canvas.addChildComponent(algorithmBrowser);
    // The three controls must be fully set up by now; the browser receives them together and
    // places them on its own page.
    algorithmBrowser.setReferenceControls(referenceBox, clearReferenceButton, chooseReferenceButton);
    // Tab visits the choose button, then the box, then the clear button. JUCE takes lower explicit
    // numbers first and components without a number last.
    chooseReferenceButton.setExplicitFocusOrder(3);
    referenceBox.setExplicitFocusOrder(4);
    clearReferenceButton.setExplicitFocusOrder(5);
}

// Applies the table to whatever is attached below the canvas at this moment. A control added later
// would need its texts set separately.
void Editor::applyTitlesAndTooltips()
{
    for (const auto& entry : titlesAndTooltips)
    {
        // Searches all levels, not just the canvas's children, because the advanced page's
        // controls and the reference controls sit deeper.
        auto* control = findDescendantWithId(canvas, entry.componentId);
        if (control == nullptr)
            continue;
        // "v5.mix" has an empty title and so keeps the one it had, while its tooltip is still
        // replaced.
        if (*entry.title != '\0')
            control->setTitle(entry.title);
        // Not every component can hold a tooltip. One that cannot still receives its title, and
        // the cast then gives null and ends the row.
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*>(control);
            client != nullptr && *entry.tooltip != '\0')
            client->setTooltip(entry.tooltip);
    }
}

// Covers the direct children of the canvas only; controls inside the overlays keep the focus
// settings they already have.
void Editor::setKeyboardFocusByKind()
{
    // What takes keyboard focus, and a title for every control that has none.
    for (auto* child : canvas.getChildren())
    {
        // A child without an ID is left as it is, since there would be no text to fall back on for
        // its title.
        if (child->getComponentID().isEmpty())
            continue;
        // The pad is named on its own because it is none of the listed kinds. Other children, such
        // as views and plain labels, are taken out of the focus order.
        const bool focusable = child == &pad || dynamic_cast<juce::Button*>(child) != nullptr
                               || dynamic_cast<juce::Slider*>(child) != nullptr
                               || dynamic_cast<juce::ComboBox*>(child) != nullptr || isEditableLabel(*child);
        child->setWantsKeyboardFocus(focusable);
        // The ID is a last resort that gives accessibility clients some name for the control;
        // texts from the table are already in place and stay.
        if (child->getTitle().isEmpty())
            child->setTitle(child->getComponentID());
    }
}

// Can be called again at any time after setup, as it only assigns positions. Before that it does
// nothing, so an early call cannot place controls that are not yet on their pages.
void Editor::layoutPanels()
{
    if (! performanceLayoutReady)
        return;

    // The columns span x 24 to 304, 320 to 750 and 766 to 1256, with 16 px between them, and all
    // three end at y 442. The header painting draws its panels from these same members, so frames
    // and contents move together.
    algorithmPanelArea = { 24, 83, 280, 359 };
    fieldPanelArea = { 320, 130, 430, 312 };
    motionPanelArea = { 766, 130, 490, 312 };

    // The areas must be assigned before this point, because the panels below receive them as
    // arguments.
    header.layout();
    algorithmPanel.layout(algorithmPanelArea);
    padPanel.layout(fieldPanelArea);
    motionPanel.layout(motionPanelArea);

    randomiserRow.layout();
    sceneStrip.layout();

    macroStrip.layout();
    // Spans x 1090 to 1254 on the row of the status line, whose text narrows to end at 1074 while
    // this button shows.
    fixSelectionsButton.setBounds(1090, 691, 164, 22);

    // The browser and the palette cover the whole design area, while the help panel leaves a
    // margin and spans x 140 to 1140 and y 90 to 680.
    algorithmBrowser.setBounds(0, 0, designWidth, designHeight);
    cyclePalette.setBounds(0, 0, designWidth, designHeight);
    helpPanel.setBounds(140, 90, 1000, 590);

    advancedPage.layout();
}
} // namespace vorlen::v5
