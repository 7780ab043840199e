/*
 * Runs the algorithm section of the editor: the chooser with its stepping buttons, four knobs
 * whose meaning depends on the algorithm, and the buffer, transition and reference controls. The
 * build, add and install methods set the widgets up, layout places them, and refresh brings them
 * into line with the current algorithm and session status. Clicks on the stepping and transition
 * buttons change the session or a parameter and then ask the editor to refresh, instead of
 * updating the widgets themselves. The refresh steps remember what they showed last in members and
 * slider properties, so that unchanged texts and states are not rebuilt.
 */
#include "Editor/AlgorithmPanel.h"

#include "Editor/Editor.h"
#include "Editor/EditorTexts.h"
#include "Editor/SlotFaces.h"
#include "Editor/ValueText.h"
#include "UI/Fonts.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/AlgorithmSelection.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
const juce::Identifier lastVarText { "vorlen.lastVarText" };
const juce::Identifier lastBufText { "vorlen.lastBufText" };

// The family filter of the advanced page: -1 for ALL FAMILIES (item 1), else the registry family.
int familyFilter(const juce::ComboBox& box) noexcept
{
    // Item 2 gives family 0 and item 7 gives family 5. A box with no selection has id 0 and gives
    // -2, which is negative like the -1 of ALL FAMILIES.
    return box.getSelectedId() - 2;
}

// Redraws a slider's text box when the text its conversion gives now differs from what it showed last.
void updateTextWhenChanged(juce::Slider& knob, const juce::Identifier& property, const juce::String& text)
{
    // The last text lives in the slider's own properties, so each knob is compared with itself. A
    // knob without the property yet always gets its first update.
    if (const auto* shown = knob.getProperties().getVarPointer(property); shown != nullptr && shown->toString() == text)
        return;
    knob.getProperties().set(property, text);
    knob.updateText();
}

void styleKnob(juce::Slider& knob, int textBoxWidth)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, textBoxWidth, 22);
}
} // namespace

void AlgorithmPanel::build()
{
    static constexpr std::array<const char*, 3> transitionNames { "HARD", "SOFT", "LATCH" };
    for (int i = 0; i < 3; ++i)
    {
        auto& b = transitionButtons[static_cast<std::size_t>(i)];
        b.setButtonText(transitionNames[static_cast<std::size_t>(i)]);
        b.setName(transitionNames[static_cast<std::size_t>(i)]);
        editor.button(b, "transition." + juce::String(i), [this, i] { transitionClicked(i); });
    }
    editor.toggle(bufferSyncButton, pi::bufferSync);
    editor.combo(bufferBeatsBox, pi::bufferBeats, nullptr);

    const auto refreshAfter = [this] { editor.refresh(); };
    editor.button(algorithmPreviousButton, "algorithm.previous", refreshAfter);
    editor.button(algorithmNextButton, "algorithm.next", refreshAfter);
    editor.canvas.addAndMakeVisible(algorithmChoice);
    algorithmChoice.setComponentID("algorithm.browser");
    algorithmChoice.setTitle("Algorithm browser");
    // The nine current algorithms in the browser's card order; the chooser shows a card's title.
    for (const int slot : cardCodes())
        algorithmChoice.addItem(algorithmCardTitle(slot), slot + 1);

    // Slider i is bound to parameter varA + i, so the four parameters must stay next to each other
    // in the index and in this order.
    for (std::size_t i = 0; i < varSliders.size(); ++i)
        editor.slider(varSliders[i], pi::varA + i, &editor.settingsPanel);
}

void AlgorithmPanel::addKnobs()
{
    editor.slider(divideSlider, pi::divide, nullptr);
    editor.slider(bufferSlider, pi::buffer, nullptr);
    for (auto* knob : { &divideSlider, &bufferSlider })
    {
        styleKnob(*knob, 110);
        knob->updateText();
    }
    for (auto& knob : varSliders)
        styleKnob(knob, 112);
}

void AlgorithmPanel::addContextControls()
{
    editor.button(algorithmContextButton, "algorithm.context", [this] { editor.timerCallback(); });
    editor.canvas.addAndMakeVisible(algorithmHintLabel);
    algorithmHintLabel.setComponentID("algorithm.hint");
    algorithmHintLabel.setFont(vorlen::ui::interfaceFont(13.0f));
    algorithmHintLabel.setJustificationType(juce::Justification::centredLeft);
}

void AlgorithmPanel::installActions()
{
    auto& processor = editor.processor;
    // The family filter: ALL FAMILIES (item 1) is any family, the others the registry families 0 to 5.
    algorithmPreviousButton.onClick = [this, &processor]
    {
        processor.session().stepAlgorithm(-1, familyFilter(editor.advancedPage.algorithmFamilyBox));
        editor.refresh();
    };
    algorithmNextButton.onClick = [this, &processor]
    {
        processor.session().stepAlgorithm(1, familyFilter(editor.advancedPage.algorithmFamilyBox));
        editor.refresh();
    };

    // The knobs show and take their values in the units of what they control.
    divideSlider.textFromValueFunction = [](double value) { return divideValueText(value); };
    // The text depends on the sync mode, the beats and the tempo as well as on the knob's value.
    // The lambda reads them when it is called, but the slider does not know when they change;
    // refreshBufferControls has to ask for a new text then.
    bufferSlider.textFromValueFunction = [this](double value)
    {
        return bufferValueText(value, editor.parameterValue(pi::bufferSync) >= 0.5f,
                               editor.parameterValue(pi::bufferBeats), editor.bufferStatus.tempo,
                               editor.parameterValue(pi::tempo));
    };
    for (int k = 0; k < 4; ++k)
    {
        auto& knob = varSliders[static_cast<std::size_t>(k)];
        const auto n = pi::varA + static_cast<std::size_t>(k);
        // The algorithm is looked up on each call, not captured: the same knob position reads
        // differently under another algorithm, and these functions stay installed when it changes.
        knob.textFromValueFunction = [this, k](double value)
        { return varValueText(choiceCode(editor.parameterValue(pi::algorithm)), k, value); };
        // A text that does not parse leaves the knob where the parameter is.
        knob.valueFromTextFunction = [this, k, n](const juce::String& text)
        {
            const auto parsed = parseVarText(choiceCode(editor.parameterValue(pi::algorithm)), k, text);
            return parsed.valid ? parsed.normalised : static_cast<double>(editor.parameterValue(n));
        };
    }
    // Installing a conversion does not redraw a text box, so texts made before this point are
    // rebuilt with the new functions.
    for (auto* knob : { &divideSlider, &bufferSlider, &varSliders[0], &varSliders[1], &varSliders[2], &varSliders[3] })
        knob->updateText();
}

juce::Rectangle<int> AlgorithmPanel::varKnobBounds(int place) const noexcept
{
    // Places run row by row through a grid of two columns: place 0 is at x 44 and 132 below the
    // top of the area, place 3 at x 169 and 132 + 108 = 240 below it.
    return { place % 2 == 0 ? 44 : 169, area.getY() + 132 + 108 * (place / 2), 112, 86 };
}

void AlgorithmPanel::layout(const juce::Rectangle<int>& panelArea)
{
    // Stored first because varKnobBounds reads it, both further down and in later refreshes.
    area = panelArea;
    algorithmPreviousButton.setBounds(area.getX() + 12, area.getY() + 30, 32, 34);
    algorithmNextButton.setBounds(area.getRight() - 44, area.getY() + 30, 32, 34);
    algorithmChoice.setBounds(area.getX() + 49, area.getY() + 30, area.getWidth() - 98, 34);

    // The buffer and transition controls use fixed coordinates and do not follow panelArea; moving
    // the panel means changing these numbers too.
    divideSlider.setBounds(47, 207, 112, 92);
    bufferSlider.setBounds(172, 207, 112, 92);
    bufferSyncButton.setBounds(42, 318, 126, 32);
    bufferBeatsBox.setBounds(178, 318, 108, 32);
    for (int i = 0; i < 3; ++i)
        transitionButtons[static_cast<std::size_t>(i)].setBounds(42 + 83 * i, 388, 78, 32);
    // Each knob starts in the place of its own index; refreshVarKnobs then moves it to the place
    // the algorithm gives it.
    for (int i = 0; i < 4; ++i)
    {
        auto& knob = varSliders[static_cast<std::size_t>(i)];
        knob.setBounds(varKnobBounds(i));
        styleKnob(knob, 112);
    }
    // The button and the hint overlap on purpose: refreshContextControls shows exactly one of them
    // at a time.
    algorithmContextButton.setBounds(38, 155, 252, 30);
    algorithmHintLabel.setBounds(38, 153, 252, 34);
}

void AlgorithmPanel::transitionClicked(int step)
{
    // Always a full gesture, even when the value stays: the refresh then lights the chosen button.
    auto& transition = editor.parameter(pi::transition);
    transition.beginChangeGesture();
    // The three steps become the normalised values 0, 0.5 and 1. refreshBufferControls reverses
    // this by doubling and rounding, so 0.5 lights button 1.
    transition.setValueNotifyingHost(static_cast<float>(step) * 0.5f);
    transition.endChangeGesture();
    editor.refresh();
}

void AlgorithmPanel::refresh(int algorithm, const SessionStatus& status)
{
    refreshChooser(algorithm);
    refreshStepping(algorithm, status);
    refreshVarKnobs(algorithm);
    refreshChooserItems(status);
    refreshBufferControls(algorithm);
    refreshContextControls(algorithm, status);
}

void AlgorithmPanel::refreshChooser(int algorithm)
{
    // The chooser's item ids are code + 1, as build added them. A code of algorithmCount or more
    // selects nothing and shows the text instead.
    applyModelCode(algorithmChoice, algorithm, static_cast<int>(algorithmCount), "Missing algorithm / FIX SELECTIONS");

    // The tooltip is built again only for another algorithm.
    if (algorithm != infoTooltipAlgorithm)
    {
        infoTooltipAlgorithm = algorithm;
        algorithmChoice.setTooltip(algorithmInfoText(algorithm));
    }
}

void AlgorithmPanel::refreshStepping(int algorithm, const SessionStatus& status)
{
    const int family = familyFilter(editor.advancedPage.algorithmFamilyBox);
    // Packs the three inputs into one number. The family plus 2 runs from 0 to 7, below the factor
    // 32, so different inputs cannot collide: algorithm 3 with all families and an analysed
    // reference gives (96 + 1) * 2 + 1 = 195. A new input to the search below has to be added here
    // too, or the buttons go stale.
    const int state = (algorithm * 32 + family + 2) * 2 + (status.referenceAnalysed ? 1 : 0);
    if (state == steppingState)
        return;
    steppingState = state;
    for (auto* stepButton : { &algorithmPreviousButton, &algorithmNextButton })
    {
        const int direction = stepButton == &algorithmNextButton ? 1 : -1;
        const auto next = nextSelectableAlgorithm(static_cast<std::uint32_t>(algorithm), direction,
                                                  Processor::latencySamples, family, status.referenceAnalysed);
        // A search that comes back to the current algorithm counts as finding nothing, so a family
        // with a single usable entry disables both buttons.
        const bool enabled = next.found && static_cast<int>(next.code) != algorithm;
        stepButton->setEnabled(enabled);
        stepButton->setTooltip(enabled ? "Browse available algorithms in this family without changing latency."
                                       : "No other available algorithm in this family. Sample Imprint also requires "
                                         "an analyzed reference.");
    }
}

void AlgorithmPanel::refreshVarKnobs(int algorithm)
{
    for (int k = 0; k < 4; ++k)
    {
        auto& knob = varSliders[static_cast<std::size_t>(k)];
        const bool available = isVarAvailable(algorithm, k);
        // Done on every refresh, outside the check below, because layout puts the knobs back in
        // index order even when the algorithm stays the same.
        knob.setBounds(varKnobBounds(varPlace(algorithm, k)));
        knob.setEnabled(available);
        knob.setVisible(available);

        // Texts, titles and tooltips follow the algorithm alone: a knob that moves rewrites its own text.
        if (algorithm != varKnobAlgorithm)
        {
            updateTextWhenChanged(knob, lastVarText, varValueText(algorithm, k, knob.getValue()));
            knob.setTitle(varTitle(algorithm, k));
            knob.setTooltip(varTooltip(algorithm, k));
        }
    }
    // Set only after the loop: set inside it, the first knob would mark the algorithm as shown and
    // the other three would keep their old texts.
    varKnobAlgorithm = algorithm;
}

void AlgorithmPanel::refreshChooserItems(const SessionStatus& status)
{
    // The items change only with the family filter and the reference.
    const int family = familyFilter(editor.advancedPage.algorithmFamilyBox);
    const bool referenceReady = status.referenceAnalysed;
    const int state = (family + 2) * 2 + (referenceReady ? 1 : 0);
    if (state == chooserItemsState)
        return;
    chooserItemsState = state;

    for (std::size_t i = 0; i < algorithmCount; ++i)
    {
        const auto& entry = algorithmRegistry[i];
        const int itemId = static_cast<int>(i) + 1;
        // An item needs all three conditions: its family passes the filter, it fits the plugin's
        // fixed latency, and a reference is there if it needs one. A negative family lets every
        // registry family through.
        algorithmChoice.setItemEnabled(itemId,
                                       (family < 0 || static_cast<int>(entry.family) == family)
                                           && fitsLatency(static_cast<std::uint32_t>(i), Processor::latencySamples)
                                           && (! entry.needsReference || referenceReady));
        if (! entry.retained)
            setComboItemText(algorithmChoice, itemId, algorithmChoiceText(static_cast<int>(i)));
    }
}

void AlgorithmPanel::refreshBufferControls(int algorithm)
{
    // BUFFER SYNC, its beats and TRANSITION act only for Buffer Resonance.
    const bool buffer = isSlot(algorithm, Slot::bufferResonance);
    const bool synced = editor.parameterValue(pi::bufferSync) >= 0.5f;
    const int transitionStep = juce::roundToInt(editor.parameterValue(pi::transition) * 2.0f);
    // Set without notification, so that showing the parameter's value does not count as a click
    // and write it back.
    for (int i = 0; i < 3; ++i)
        transitionButtons[static_cast<std::size_t>(i)].setToggleState(i == transitionStep, juce::dontSendNotification);
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &bufferSyncButton, &transitionButtons[0], &transitionButtons[1], &transitionButtons[2] })
        control->setEnabled(buffer);
    // The beats matter only while synced; the BUFFER knob below is enabled in the opposite case,
    // so the duration has one active control at a time.
    bufferBeatsBox.setEnabled(buffer && synced);

    // The BUFFER knob's text follows the tempo and the sync mode besides its own value.
    if (buffer)
        updateTextWhenChanged(bufferSlider, lastBufText, bufferSlider.getTextFromValue(bufferSlider.getValue()));

    // Two bits, giving 0 to 3; Buffer Resonance with sync on is 3. The tempo is not part of it,
    // which is why the knob's text is handled before the early return.
    const int state = (buffer ? 1 : 0) | (synced ? 2 : 0);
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
}

void AlgorithmPanel::refreshContextControls(int algorithm, const SessionStatus& status)
{
    // The range is checked before the registry is indexed, since a missing algorithm's code lies
    // beyond the table. Such a code gets the hint, not the reference button.
    const bool needsReference = algorithm >= 0 && algorithm < static_cast<int>(algorithmCount)
                                && algorithmRegistry[static_cast<std::size_t>(algorithm)].needsReference;
    algorithmContextButton.setVisible(needsReference);
    algorithmHintLabel.setVisible(! needsReference);
    if (algorithm != hintAlgorithm)
    {
        hintAlgorithm = algorithm;
        algorithmHintLabel.setText(algorithmSummary(algorithm), juce::dontSendNotification);
    }

    // The name is compared as well as the flag: replacing one analysed reference with another
    // leaves the flag true, and the button would go on showing the old name.
    if (status.referenceAnalysed == shownReference.analysed && status.referenceName == shownReference.name)
        return;
    shownReference = { status.referenceAnalysed, status.referenceName };
    // The length is passed along with the UTF-8 bytes, so the conversion does not depend on a
    // terminating zero.
    const auto name =
        juce::String::fromUTF8(status.referenceName.data(), static_cast<int>(status.referenceName.size()));
    algorithmContextButton.setButtonText(status.referenceAnalysed ? "REFERENCE: " + name
                                                                  : juce::String("CHOOSE REFERENCE..."));
    algorithmContextButton.setTooltip("Choose,replace or unselect the sample reference. Current reference: " + name);
}
} // namespace vorlen::v5
