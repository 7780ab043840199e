#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "Editor/SlotFaces.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
const juce::Identifier lastModelChoice { "vorlen.lastModelChoice" };

// True while the user holds the mouse on the slider or types into its text box.
bool isBeingOperated(const juce::Slider& slider)
{
    if (slider.isMouseButtonDown())
        return true;
    for (const auto* child : slider.getChildren())
        if (const auto* label = dynamic_cast<const juce::Label*>(child); label != nullptr && label->isBeingEdited())
            return true;
    return false;
}

} // namespace

void Editor::timerCallback()
{
    if (refreshInputsChanged())
        refresh();
}

bool Editor::refreshInputsChanged()
{
    // The cheap readings first; the session status, which takes the session mutex, last.
    processor.readParameterValues(polledParameters);
    if (polledParameters != shownParameters || juce::Component::getCurrentlyFocusedComponent() != shownFocus.get()
        || juce::Desktop::getInstance().getNumDraggingMouseSources() != shownDraggingMice
        || ! (processor.readEngineStatus() == engineStatus) || ! (processor.readBufferEngineStatus() == bufferStatus)
        || ! (processor.getLevelMeter().readLatest() == meterReading))
        return true;
    processor.getSessionStatus(polledSessionStatus);
    return ! (polledSessionStatus == sessionStatus);
}

void Editor::refresh()
{
    // Everything from outside is read before any control is set: a change that lands while the refresh runs then
    // shows at the next tick.
    processor.readParameterValues(shownParameters);
    shownFocus = juce::Component::getCurrentlyFocusedComponent();
    shownDraggingMice = juce::Desktop::getInstance().getNumDraggingMouseSources();
    engineStatus = processor.readEngineStatus();
    bufferStatus = processor.readBufferEngineStatus();
    processor.getSessionStatus(sessionStatus);
    meterReading = processor.getLevelMeter().readLatest();

    const int a = choiceCode(parameterValue(pi::algorithm));
    const float transition = parameterValue(pi::transition);
    const int transitionStep = juce::roundToInt(transition * 2.0f);
    const bool buffer = isSlot(a, Slot::bufferResonance);
    const bool knownAlgorithm = a < static_cast<int>(algorithmCount);

    // 1, 5, 6, 7, 21: the pad.
    const bool padChanged = padPanel.refresh(a);

    // 2: the algorithm chooser. A missing code shows a text; the model choice is forgotten, so that
    // the box is selected again when a known code returns.
    if (knownAlgorithm)
    {
        applyModelChoice(algorithmChoice, a + 1);
    }
    else
    {
        algorithmChoice.getProperties().remove(lastModelChoice);
        algorithmChoice.setText("Missing algorithm / FIX SELECTIONS", juce::dontSendNotification);
    }

    // 4: the chooser's tooltip, built again only for another algorithm.
    if (a != infoTooltipAlgorithm)
    {
        infoTooltipAlgorithm = a;
        algorithmChoice.setTooltip(algorithmInfoText(a));
    }

    // 8, 9, 10: the header.
    header.refresh(sessionStatus);

    // 11: undo.
    undoButton.setEnabled(sessionStatus.canUndo);
    redoButton.setEnabled(sessionStatus.canRedo);

    // 14, 15, 16: the bound controls follow their parameters.
    for (const auto& [slider, n] : boundSliders)
        if (! isBeingOperated(*slider))
            slider->setValue(parameter(n).convertFrom0to1(parameterValue(n)), juce::dontSendNotification);
    for (const auto& [box, n] : boundCombos)
    {
        if (box == &motionPanel.cycleChoice)
            continue;
        const auto steps = static_cast<float>(std::max(parameterDefinitions[n].steps - 1, 0));
        const int itemId = static_cast<int>(std::nearbyint(steps * parameterValue(n))) + 1;
        const auto& stored = box->getProperties()[lastModelChoice];
        if (stored.isVoid() || static_cast<int>(stored) != itemId)
        {
            box->getProperties().set(lastModelChoice, itemId);
            box->setSelectedId(itemId, juce::dontSendNotification);
        }
    }
    for (const auto& [toggleButton, n] : boundToggles)
        toggleButton->setToggleState(parameterValue(n) >= 0.5f, juce::dontSendNotification);

    // 17: the transition buttons.
    for (int i = 0; i < 3; ++i)
        transitionButtons[static_cast<std::size_t>(i)].setToggleState(i == transitionStep, juce::dontSendNotification);

    // 19, 20: scenes and trace.
    sceneStrip.refresh(sessionStatus);

    // 21: BUFFER SYNC, its beats and TRANSITION act only for Buffer Resonance.
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &bufferSyncButton, &transitionButtons[0], &transitionButtons[1], &transitionButtons[2] })
        control->setEnabled(buffer);
    bufferBeatsBox.setEnabled(buffer && parameterValue(pi::bufferSync) >= 0.5f);

    // 12, 13, 18, 22 to 24: the advanced page.
    advancedPage.refresh(a, sessionStatus);

    // 25
    refreshControls();

    // 26: the controls repaint themselves when their state changes, the header (inside refreshControls) when what
    // it paints changed, the pad when what it shows moved.
    if (padChanged)
        pad.repaint();
}

void Editor::refreshControls()
{
    const int a = choiceCode(parameterValue(pi::algorithm));
    const int m = choiceCode(parameterValue(pi::motionShape));

    refreshPolicyChoices();                    // 1 to 4
    repairVisible = refreshMotionTarget(a, m); // 3, 5, 6, 13
    refreshAlgorithmStepping(a);               // 7

    macroStrip.refresh(meterReading); // 9, 10
    refreshVarKnobs(a);               // 11
    refreshAlgorithmChoiceItems();    // 12, 17
    refreshBufferControls(a);         // 14 to 16
    refreshBrowserState();            // 8 (the reference list) and 18
    refreshReferenceControls(a);      // 19

    // 22
    motionView.update();
    advancedPage.viewport.keepFocusVisible();
    refreshHeader();
}
} // namespace vorlen::v5
