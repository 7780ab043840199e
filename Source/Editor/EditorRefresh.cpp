/*
 * Keeps the controls in step with the processor by polling. Each timer tick compares fresh
 * readings with those of the last refresh and stops there if nothing moved. Otherwise it stores a
 * new set of readings and hands them to the panels, the bound controls and finally the header.
 * Values are set without notification, so showing a parameter never counts as an edit of it.
 */
#include "Editor/Editor.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// Holds, on each combo box, the item last set from its parameter. Comparing with this instead of
// the current selection leaves the box alone until the parameter itself moves.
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

// Stops at the first difference, so the mutex is taken only when all the cheaper readings are
// unchanged. The polled copies stay apart from the shown ones, which change in readRefreshInputs.
bool Editor::refreshInputsChanged()
{
    // The cheap readings first; the session status, which takes the session mutex, last.
    processor.readParameterValues(polledParameters);
    if (polledParameters != shownParameters || juce::Component::getCurrentlyFocusedComponent() != shownFocus.get()
        || juce::Desktop::getInstance().getNumDraggingMouseSources() != shownDraggingMice
        || ! (processor.readEngineStatus() == engineStatus) || ! (processor.readBufferEngineStatus() == bufferStatus)
        || ! (processor.getLevelMeter().readLatest() == meterReading))
        return true;
    processor.session().getSessionStatus(polledSessionStatus);
    return ! (polledSessionStatus == sessionStatus);
}

void Editor::refresh()
{
    readRefreshInputs();
    const int algorithm = choiceCode(parameterValue(pi::algorithm));

    // The answer is kept until the end, so the pad is repainted after the other controls have been
    // brought up to date.
    const bool padChanged = padPanel.refresh(algorithm);
    header.refresh(sessionStatus);
    randomiserRow.refresh(sessionStatus);
    refreshBoundControls();
    sceneStrip.refresh(sessionStatus);
    advancedPage.refresh(algorithm, sessionStatus);
    refreshControls();

    // The controls repaint themselves when their state changes, the header (inside refreshControls) when what it
    // paints changed, the pad when what it shows moved.
    if (padChanged)
        pad.repaint();
}

void Editor::readRefreshInputs()
{
    // Everything from outside is read before any control is set: a change that lands while the refresh runs then
    // shows at the next tick.
    processor.readParameterValues(shownParameters);
    shownFocus = juce::Component::getCurrentlyFocusedComponent();
    shownDraggingMice = juce::Desktop::getInstance().getNumDraggingMouseSources();
    engineStatus = processor.readEngineStatus();
    bufferStatus = processor.readBufferEngineStatus();
    processor.session().getSessionStatus(sessionStatus);
    meterReading = processor.getLevelMeter().readLatest();
}

void Editor::refreshBoundControls()
{
    // A slider that is being dragged or typed into is skipped, or the refresh would pull it away
    // from the user's hand.
    for (const auto& [slider, n] : boundSliders)
        if (! isBeingOperated(*slider))
            slider->setValue(parameter(n).convertFrom0to1(parameterValue(n)), juce::dontSendNotification);
    for (const auto& [box, n] : boundCombos)
    {
        if (box == &motionPanel.cycleChoice)
            continue;
        // Turns a normalized value into an item ID. With 5 steps, 0.5 becomes 4 * 0.5 = 2 and then
        // ID 3; the added 1 is needed because JUCE reserves ID 0 for no selection. A step count of
        // 0 or 1 gives ID 1.
        const auto steps = static_cast<float>(std::max(parameterDefinitions[n].steps - 1, 0));
        const int itemId = static_cast<int>(std::nearbyint(steps * parameterValue(n))) + 1;
        const auto& stored = box->getProperties()[lastModelChoice];
        // A void property means that the box has not been set here yet, so the first refresh
        // always selects an item.
        if (stored.isVoid() || static_cast<int>(stored) != itemId)
        {
            box->getProperties().set(lastModelChoice, itemId);
            box->setSelectedId(itemId, juce::dontSendNotification);
        }
    }
    for (const auto& [toggleButton, n] : boundToggles)
        toggleButton->setToggleState(parameterValue(n) >= 0.5f, juce::dontSendNotification);
}

void Editor::refreshControls()
{
    const int algorithm = choiceCode(parameterValue(pi::algorithm));
    const int shape = choiceCode(parameterValue(pi::motionShape));

    // Comes before refreshHeader, which uses the result for both the wording and the width of the
    // status line.
    repairVisible = refreshMotionTarget(algorithm, shape);
    macroStrip.refresh(meterReading);
    algorithmPanel.refresh(algorithm, sessionStatus);
    refreshBrowserState();

    motionView.update();
    advancedPage.viewport.keepFocusVisible();
    refreshHeader();
}

bool Editor::refreshMotionTarget(int algorithm, int shape)
{
    const bool supported = motionPanel.refresh(algorithm, shape);
    // The sign is tested before the cast, since -1 would turn into a huge unsigned index.
    const bool runnable =
        algorithm >= 0 && fitsLatency(static_cast<std::uint32_t>(algorithm), Processor::latencySamples);
    const bool repair = ! runnable || shape >= static_cast<int>(motionShapeCount) || ! supported;
    fixSelectionsButton.setVisible(repair);
    return repair;
}
} // namespace vorlen::v5
