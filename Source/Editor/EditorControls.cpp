// The steps of refreshControls: what the controls show of the algorithm, the motion settings and the session.
#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "Editor/ValueText.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/AlgorithmSelection.h"

#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
const juce::Identifier lastVarText { "vorlen.lastVarText" };
const juce::Identifier lastBufText { "vorlen.lastBufText" };

// Every algorithm whose latency fits the fixed profile can run.
bool fitsProfile(int a) noexcept
{
    return a >= 0 && fitsLatency(static_cast<std::uint32_t>(a), Processor::latencySamples);
}

// The family filter of the advanced page: -1 for ALL FAMILIES (item 1), else the registry family.
int familyFilter(const juce::ComboBox& box) noexcept
{
    return box.getSelectedId() - 2;
}

// Redraws a slider's text box when the text its conversion gives now differs from what it showed last.
void updateTextWhenChanged(juce::Slider& knob, const juce::Identifier& property, const juce::String& text)
{
    if (const auto* shown = knob.getProperties().getVarPointer(property); shown != nullptr && shown->toString() == text)
        return;
    knob.getProperties().set(property, text);
    knob.updateText();
}

// An engine version choice: item 1 the original, item 2 the recommended one, each marked while requested but not
// yet running.
void applyVersionChoice(juce::ComboBox& box, std::uint32_t requested, std::uint32_t active, const char* second)
{
    applyModelChoice(box, static_cast<int>(requested));
    const juce::String pending = " / PENDING";
    const juce::String original = "ORIGINAL / SAVED SOUND";
    setComboItemText(box, 1, requested == 1 && active != 1 ? original + pending : original);
    setComboItemText(box, 2, requested == 2 && active != 2 ? juce::String(second) + pending : juce::String(second));
}
} // namespace

void Editor::refreshPolicyChoices()
{
    applyModelChoice(advancedPage.evolveFamilyBox, parameterValue(pi::randomSurprise) < 0.35f ? 1 : 2);

    const int a = choiceCode(parameterValue(pi::algorithm));
    advancedPage.resetAlgorithmButton.setEnabled(fitsProfile(a));

    const auto& status = sessionStatus;
    const std::array<std::uint32_t, 4> versions { status.handoverVersion, status.activeHandoverVersion,
                                                  status.motionFilterVersion, status.activeMotionFilterVersion };
    if (versions == shownVersions)
        return;
    shownVersions = versions;
    applyVersionChoice(advancedPage.handoverBox, status.handoverVersion, status.activeHandoverVersion,
                       "KEEP OUTGOING SOUND / RECOMMENDED");
    applyVersionChoice(advancedPage.motionFilterBox, status.motionFilterVersion, status.activeMotionFilterVersion,
                       "SMOOTH / RECOMMENDED");
}

bool Editor::refreshMotionTarget(int a, int m)
{
    const bool supported = motionPanel.refresh(a, m);
    const bool repair = ! fitsProfile(a) || m >= static_cast<int>(motionShapeCount) || ! supported;
    fixSelectionsButton.setVisible(repair);
    return repair;
}

void Editor::refreshAlgorithmStepping(int a)
{
    const int family = familyFilter(advancedPage.algorithmFamilyBox);
    const int state = (a * 32 + family + 2) * 2 + (sessionStatus.referenceAnalysed ? 1 : 0);
    if (state == steppingState)
        return;
    steppingState = state;
    for (auto* stepButton : { &algorithmPreviousButton, &algorithmNextButton })
    {
        const int direction = stepButton == &algorithmNextButton ? 1 : -1;
        const auto next = nextSelectableAlgorithm(static_cast<std::uint32_t>(a), direction, Processor::latencySamples,
                                                  family, sessionStatus.referenceAnalysed);
        const bool enabled = next.found && static_cast<int>(next.code) != a;
        stepButton->setEnabled(enabled);
        stepButton->setTooltip(enabled ? "Browse available algorithms in this family without changing latency."
                                       : "No other available algorithm in this family. Sample Imprint also requires "
                                         "an analyzed reference.");
    }
}

void Editor::refreshVarKnobs(int a)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& knob = varSliders[static_cast<std::size_t>(k)];
        const bool available = isVarAvailable(a, k);
        const int place = varPlace(a, k);
        knob.setBounds(place % 2 == 0 ? 44 : 169, algorithmPanelArea.getY() + 132 + 108 * (place / 2), 112, 86);
        knob.setEnabled(available);
        knob.setVisible(available);

        // Texts, titles and tooltips follow the algorithm alone: a knob that moves rewrites its own text.
        if (a != varKnobAlgorithm)
        {
            updateTextWhenChanged(knob, lastVarText, varValueText(a, k, knob.getValue()));
            knob.setTitle(varTitle(a, k));
            knob.setTooltip(varTooltip(a, k));
        }
    }
    varKnobAlgorithm = a;
}

void Editor::refreshAlgorithmChoiceItems()
{
    // The items change only with the family filter and the reference.
    const int family = familyFilter(advancedPage.algorithmFamilyBox);
    const bool referenceReady = sessionStatus.referenceAnalysed;
    const int state = (family + 2) * 2 + (referenceReady ? 1 : 0);
    if (state == algorithmItemsState)
        return;
    algorithmItemsState = state;

    for (std::size_t i = 0; i < algorithmCount; ++i)
    {
        const auto& entry = algorithmRegistry[i];
        const int itemId = static_cast<int>(i) + 1;
        algorithmChoice.setItemEnabled(itemId,
                                       (family < 0 || static_cast<int>(entry.family) == family)
                                           && fitsLatency(static_cast<std::uint32_t>(i), Processor::latencySamples)
                                           && (! entry.needsReference || referenceReady));
        if (! entry.retained)
            setComboItemText(algorithmChoice, itemId, algorithmChoiceText(static_cast<int>(i)));
    }
}

void Editor::refreshBufferControls(int a)
{
    const bool buffer = isSlot(a, Slot::bufferResonance);
    const bool synced = parameterValue(pi::bufferSync) >= 0.5f;
    const bool fieldOn = parameterValue(pi::fieldEnabled) >= 0.5f;

    const bool motionOn = parameterValue(pi::motionEnabled) >= 0.5f;

    // The BUFFER knob's text follows the tempo and the sync mode besides its own value.
    if (buffer)
        updateTextWhenChanged(bufferSlider, lastBufText, bufferSlider.getTextFromValue(bufferSlider.getValue()));

    const int state = (buffer ? 1 : 0) | (synced ? 2 : 0) | (fieldOn ? 4 : 0) | (motionOn ? 8 : 0);
    if (state == bufferControlsState)
        return;
    bufferControlsState = state;

    divideSlider.setVisible(buffer);
    bufferSlider.setVisible(buffer);
    bufferSlider.setEnabled(buffer && ! synced);
    bufferSyncButton.setButtonText(synced ? "BUFFER SYNC" : "BUFFER FREE");
    bufferSyncButton.setTooltip(synced ? "Beat-synced buffer duration (active). Turn OFF for free millisecond control "
                                         "on the BUFFER knob."
                                       : "Free millisecond buffer duration via the BUFFER knob. Turn ON to sync "
                                         "duration to musical beats.");
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &bufferSyncButton, &bufferBeatsBox, &transitionButtons[0], &transitionButtons[1], &transitionButtons[2] })
        control->setVisible(buffer);

    padPanel.fieldButton.setButtonText(fieldOn  ? "PAD MODE  /  ORDER + FORM"
                                       : buffer ? "PAD MODE  /  DIVIDE + BUFFER"
                                                : "ENABLE ORDER + FORM");
    padPanel.fieldButton.setTooltip(buffer ? "Switch between Divide / Buffer and Order / Form."
                                           : "Toggle the Order / Form mapping.");
    for (auto& transitionButton : transitionButtons)
        transitionButton.setEnabled(buffer);
    motionPanel.motionButton.setButtonText(motionOn ? "MOTION ON" : "MOTION OFF");
}

void Editor::refreshReferenceControls(int a)
{
    const bool needsReference =
        a >= 0 && a < static_cast<int>(algorithmCount) && algorithmRegistry[static_cast<std::size_t>(a)].needsReference;
    algorithmContextButton.setVisible(needsReference);
    algorithmHintLabel.setVisible(! needsReference);
    if (a != hintAlgorithm)
    {
        hintAlgorithm = a;
        algorithmHintLabel.setText(algorithmSummary(a), juce::dontSendNotification);
    }

    if (sessionStatus.referenceAnalysed == shownReference.analysed
        && sessionStatus.referenceName == shownReference.name)
        return;
    shownReference = { sessionStatus.referenceAnalysed, sessionStatus.referenceName };
    const auto name = juce::String::fromUTF8(sessionStatus.referenceName.data(),
                                             static_cast<int>(sessionStatus.referenceName.size()));
    algorithmContextButton.setButtonText(sessionStatus.referenceAnalysed ? "REFERENCE: " + name
                                                                         : juce::String("CHOOSE REFERENCE..."));
    algorithmContextButton.setTooltip("Choose,replace or unselect the sample reference. Current reference: " + name);
}
} // namespace vorlen::v5
