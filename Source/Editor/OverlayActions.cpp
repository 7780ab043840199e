// The algorithm browser and the motion-cycle palette as the editor drives them: opening and closing them, their
// callbacks, the copy of the session that the browser shows, and the cycle parameters that a palette choice writes.
// Message thread only.
#include "Editor/Editor.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

void Editor::installOverlayActions()
{
    algorithmChoice.onShowPopup = [this] { openAlgorithmBrowser(0); };
    algorithmContextButton.onClick = [this] { openAlgorithmBrowser(AlgorithmBrowser::referencePage); };
    cycleChoice.onShowPopup = [this] { openCyclePalette(); };
    cycleChoice.onChange = [this] { cycleChosen(); };

    algorithmBrowser.onChoose = [this](int code) {
        const bool accepted = code >= 0 && processor.selectAlgorithm(static_cast<std::uint32_t>(code));
        timerCallback();
        return accepted;
    };
    algorithmBrowser.onClose = [this] {
        algorithmChoice.hidePopup();
        giveAwayKeyboardFocus();
    };
}

void Editor::closeOverlaysOtherThan(const juce::Component& opening)
{
    if (&opening != &helpPanel)
        helpPanel.setVisible(false);
    if (&opening != &advancedViewport)
        advancedViewport.setVisible(false);
    if (&opening != &algorithmBrowser && algorithmBrowser.isVisible())
        closeAlgorithmBrowser();
    if (&opening != &cyclePalette && cyclePalette.isVisible())
        closeCyclePalette();
}

void Editor::openAlgorithmBrowser(int page)
{
    closeOverlaysOtherThan(algorithmBrowser);
    if (page == AlgorithmBrowser::referencePage)
    {
        timerCallback();
        algorithmBrowser.setPage(page);
        algorithmBrowser.setVisible(true);
        algorithmBrowser.toFront(true);
        if (chooseReferenceButton.isShowing())
            chooseReferenceButton.grabKeyboardFocus();
        return;
    }

    processor.getSessionStatus(sessionStatus);
    auto state = algorithmBrowser.getState();
    state.selectedAlgorithm = choiceCode(parameterValue(pi::algorithm));
    state.referenceReady = sessionStatus.referenceAnalysed;
    algorithmBrowser.setState(state);
    algorithmBrowser.setPage(0);
    algorithmBrowser.setVisible(true);
    algorithmBrowser.toFront(true);
    algorithmBrowser.focusSelectedCard();
}

void Editor::closeAlgorithmBrowser()
{
    algorithmBrowser.close();
}

void Editor::openCyclePalette()
{
    closeOverlaysOtherThan(cyclePalette);
    cyclePalette.open();
}

void Editor::closeCyclePalette()
{
    cyclePalette.dismiss();
}

void Editor::cycleChosen()
{
    const auto choice = cycleChoiceForItem(cycleChoice.getSelectedId());
    if (! choice)
        return;

    const auto write = [this](std::size_t n, float value) {
        auto& target = parameter(n);
        target.beginChangeGesture();
        target.setValueNotifyingHost(value);
        target.endChangeGesture();
    };
    // Following the shape leaves the fixed length as it was, for when the user turns following off again.
    write(pi::motionAutoMap, choice->followShape ? 1.0f : 0.0f);
    if (! choice->followShape)
    {
        write(pi::motionExtendedCycle, choice->extended ? 1.0f : 0.0f);
        write(pi::motionBeats, choice->beats);
    }
    timerCallback();
}

void Editor::refreshBrowserState()
{
    AlgorithmBrowser::State state;
    state.selectedAlgorithm = choiceCode(parameterValue(pi::algorithm));
    state.referenceReady = sessionStatus.referenceAnalysed;
    state.referenceName = juce::String::fromUTF8(sessionStatus.referenceName.data(),
                                                 static_cast<int>(sessionStatus.referenceName.size()));
    if (state != algorithmBrowser.getState())
    {
        algorithmBrowser.setState(state);
        algorithmBrowser.refresh();
    }
}
} // namespace vorlen::v5
