// The algorithm browser and the motion-cycle palette as the editor drives them: opening and closing them, their
// callbacks, the copy of the session that the browser shows, and the cycle parameters that a palette choice writes.
// Message thread only.
#include "Editor/Editor.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>

namespace vorlen::v5
{
namespace pi = parameterIndex;

// Connects the choosers, overlays and reference controls to the editor. The callbacks capture this
// editor, so it must outlive any call they receive.
void Editor::installOverlayActions()
{
    algorithmPanel.algorithmChoice.onShowPopup = [this] { openAlgorithmBrowser(0); };
    algorithmPanel.algorithmContextButton.onClick = [this] { openAlgorithmBrowser(AlgorithmBrowser::referencePage); };
    motionPanel.cycleChoice.onShowPopup = [this] { openCyclePalette(); };
    motionPanel.cycleChoice.onChange = [this] { cycleChosen(); };

    algorithmBrowser.onChoose = [this](int code)
    {
        // A negative code is refused before the cast, which would otherwise turn it into a huge
        // unsigned number. The result tells the browser whether the session took the choice.
        const bool accepted = code >= 0 && processor.session().selectAlgorithm(static_cast<std::uint32_t>(code));
        refresh();
        return accepted;
    };
    algorithmBrowser.onClose = [this]
    {
        algorithmPanel.algorithmChoice.hidePopup();
        giveAwayKeyboardFocus();
    };
    algorithmBrowser.onReferenceFile = [this](const juce::File& file)
    {
        // One analysis at a time: a file is ignored while another is being analysed or the file
        // chooser is open.
        if (referenceBusy || referenceChooserOpen)
            return;
        referenceStatusText.clear();
        beginReferenceAnalysis(file, processor.session().makeSourceLoadGuard());
    };

    chooseReferenceButton.onClick = [this] { chooseReferenceFile(); };
    referenceBox.onChange = [this]
    {
        // The index is -1 when nothing is selected; then the session is left alone and the display
        // is just refreshed.
        const int index = referenceBox.getSelectedItemIndex();
        if (index >= 0 && index < static_cast<int>(referenceList.size()))
        {
            processor.session().selectReference(referenceList[static_cast<std::size_t>(index)].id);
            referenceStatusText.clear();
        }
        refresh();
    };
    clearReferenceButton.onClick = [this]
    {
        processor.session().clearReference();
        referenceStatusText.clear();
        refresh();
    };
    referenceBox.setTextWhenNothingSelected("No analysis reference");
    referenceBox.setTooltip("Choose a saved analysis reference. Its measured features drive the synthesis voice.");
}

// The overlay about to open is recognised by its address and left as it is. The browser and the
// palette are closed through their own functions, and just when visible, so a hidden one does not
// go through closing again.
void Editor::closeOverlaysOtherThan(const juce::Component& opening)
{
    if (&opening != &helpPanel)
        helpPanel.setVisible(false);
    if (&opening != &advancedPage.viewport)
        advancedPage.viewport.setVisible(false);
    if (&opening != &algorithmBrowser && algorithmBrowser.isVisible())
        closeAlgorithmBrowser();
    if (&opening != &cyclePalette && cyclePalette.isVisible())
        closeCyclePalette();
}

// The reference page has its own path; any other page number opens page 0 with the selected
// algorithm's card focused.
void Editor::openAlgorithmBrowser(int page)
{
    closeOverlaysOtherThan(algorithmBrowser);
    if (page == AlgorithmBrowser::referencePage)
    {
        // Brings the reference controls up to date before the page appears.
        refresh();
        algorithmBrowser.setPage(page);
        algorithmBrowser.setVisible(true);
        algorithmBrowser.toFront(true);
        // A component that is not on screen cannot take the keyboard focus.
        if (chooseReferenceButton.isShowing())
            overlayFocus.focus(chooseReferenceButton);
        return;
    }

    SessionStatus status;
    processor.session().getSessionStatus(status);
    // Starts from the browser's present state, so the fields not set here, such as the status
    // text, keep their values.
    auto state = algorithmBrowser.getState();
    state.selectedAlgorithm = choiceCode(parameterValue(pi::algorithm));
    state.referenceReady = status.referenceAnalysed;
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

// Turns the chosen item into parameter changes. An item id without a cycle choice writes nothing.
void Editor::cycleChosen()
{
    const auto found = cycleChoiceForItem(motionPanel.cycleChoice.getSelectedId());
    if (! found)
        return;
    const CycleChoice choice = *found;

    // Each write is a complete gesture, so the host sees it as a finished user edit. The value is
    // passed on unscaled and must already be normalised to 0 to 1.
    const auto write = [this](std::size_t n, float value)
    {
        auto& target = parameter(n);
        target.beginChangeGesture();
        target.setValueNotifyingHost(value);
        target.endChangeGesture();
    };
    // Following the shape leaves the fixed length as it was, for when the user turns following off again.
    write(pi::motionAutoMap, choice.followShape ? 1.0f : 0.0f);
    if (! choice.followShape)
    {
        write(pi::motionExtendedCycle, choice.extended ? 1.0f : 0.0f);
        write(pi::motionBeats, choice.beats);
    }
    refresh();
}

// Rebuilds the box when the session's list differs, then selects the current reference. It reads
// sessionStatus, which must be up to date before the call. Returns whether the list changed.
bool Editor::refreshReferenceList()
{
    const auto latest = processor.session().getReferenceList();
    // With both ends given, lists of different length compare as different. A renamed entry counts
    // as a change too.
    const bool changed = ! std::equal(latest.begin(), latest.end(), referenceList.begin(), referenceList.end(),
                                      [](const ReferenceListEntry& a, const ReferenceListEntry& b)
                                      { return a.id == b.id && a.name == b.name; });
    if (changed)
    {
        // The items are new: the model's choice is pushed into the box again.
        referenceBox.getProperties().remove("vorlen.lastModelChoice");
        referenceList = latest;
        // Cleared silently, so that rebuilding does not run the box's onChange and select a
        // reference in the session.
        referenceBox.clear(juce::dontSendNotification);
        for (std::size_t n = 0; n < referenceList.size(); ++n)
            referenceBox.addItem(juce::String::fromUTF8(referenceList[n].name.data(),
                                                        static_cast<int>(referenceList[n].name.size())),
                                 static_cast<int>(n) + 1);
    }

    // Item ids are the list index plus one, because a combo box uses 0 for no selection: the third
    // entry has id 3. Zero remains when no entry matches.
    int selected = 0;
    for (std::size_t n = 0; n < referenceList.size(); ++n)
        if (referenceList[n].id == sessionStatus.referenceId)
            selected = static_cast<int>(n) + 1;
    applyModelChoice(referenceBox, selected);
    return changed;
}

void Editor::refreshBrowserState()
{
    const bool listChanged = refreshReferenceList();

    AlgorithmBrowser::State state;
    state.selectedAlgorithm = choiceCode(parameterValue(pi::algorithm));
    state.referenceReady = sessionStatus.referenceAnalysed;
    state.analysing = referenceBusy;
    state.choosingFile = referenceChooserOpen;
    state.referenceName = juce::String::fromUTF8(sessionStatus.referenceName.data(),
                                                 static_cast<int>(sessionStatus.referenceName.size()));
    state.statusText = referenceStatusText;
    state.analysingName = referenceFileName;
    // The list is not among the fields set above, so its change is tested separately; with neither
    // changed, the browser is left alone.
    if (listChanged || state != algorithmBrowser.getState())
    {
        algorithmBrowser.setState(state);
        algorithmBrowser.refresh();
    }
}
} // namespace vorlen::v5
