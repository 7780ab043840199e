/*
 * Connects a row of knobs, buttons and meters to the editor and keeps what they show current. The
 * controls join in two steps, build() and then completeSetup(), and layout() gives them fixed
 * positions. After that refresh() pulls parameter values through the editor and passes the meter
 * reading down to both meters. Overload resets travel the other way, from a meter's callback to
 * the processor's level meter.
 */
#include "Editor/MacroStrip.h"

#include "Editor/Editor.h"
#include "UI/Fonts.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

void MacroStrip::build()
{
    editor.slider(mixSlider, pi::mix, nullptr);
    editor.slider(macroAmountSlider, pi::macroAmount, nullptr);
    editor.slider(macroMotionSlider, pi::macroMotion, nullptr);
    editor.toggle(hostSyncButton, pi::hostSync);
}

void MacroStrip::completeSetup()
{
    editor.toggle(bypassButton, pi::bypass);
    bypassButton.setTitle("Bypass processing while retaining the DAW input");
    bypassButton.setTooltip("Crossfade to the dry DAW input; capture continues. Keeps the processing profile's host "
                            "compensation.");
    auto& canvas = editor.canvas;
    canvas.addAndMakeVisible(inputMeter);
    canvas.addAndMakeVisible(outputMeter);
    // The mask picks the clip bits to clear: 0x3 is bits 0 and 1, the ones the input meter reads,
    // and 0xc is bits 2 and 3, the output meter's.
    inputMeter.onResetOverload = [this] { editor.processor.getLevelMeter().requestClipReset(0x3u); };
    outputMeter.onResetOverload = [this] { editor.processor.getLevelMeter().requestClipReset(0xcu); };

    // The knobs show no text box: the value labels below them show and take their values.
    for (auto* knob : { &macroAmountSlider, &macroMotionSlider, &mixSlider })
    {
        knob->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
        knob->setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    }
    // Same order as macroParameters, since one index ties title, label, parameter and position
    // together.
    static constexpr std::array<const char*, 3> macroTitles { "AMOUNT value", "MOTION value", "MIX value" };
    for (std::size_t i = 0; i < macroValueLabels.size(); ++i)
    {
        auto& label = macroValueLabels[i];
        canvas.addAndMakeVisible(label);
        label.setComponentID("macro.value." + juce::String(static_cast<int>(i)));
        label.setTitle(macroTitles[i]);
        // A double click opens the label for typing, a single click does not, and losing focus
        // keeps the typed text instead of discarding it.
        label.setEditable(false, true, false);
        label.setJustificationType(juce::Justification::centred);
        label.setFont(vorlen::ui::interfaceFont(15.0f));
    }
}

void MacroStrip::layout()
{
    macroAmountSlider.setBounds(190, 614, 94, 50);
    macroMotionSlider.setBounds(315, 614, 94, 50);
    mixSlider.setBounds(440, 614, 94, 50);
    // The x values come out as 190, 315 and 440, matching the knobs above, so moving a knob means
    // changing this formula too.
    for (int i = 0; i < 3; ++i)
        macroValueLabels[static_cast<std::size_t>(i)].setBounds(190 + 125 * i, 666, 94, 20);
    bypassButton.setBounds(550, 611, 90, 36);
    hostSyncButton.setBounds(650, 611, 225, 36);
    inputMeter.setBounds(27, 620, 142, 62);
    outputMeter.setBounds(900, 653, 354, 32);
}

void MacroStrip::refresh(const MeterReading& reading)
{
    inputMeter.update(reading);
    outputMeter.update(reading);

    for (std::size_t i = 0; i < macroParameters.size(); ++i)
    {
        auto& label = macroValueLabels[i];
        auto& shown = shownMacroTexts[i];
        const float value = editor.parameterValue(macroParameters[i]);
        // A value already shown needs no new text, unless an edit left something else in the label.
        if (label.isBeingEdited() || (value == shown.value && label.getText() == shown.text))
            continue;
        // A value of 0.255 reads "25.5 %". The stored value starts at -1, so a first value of 0 or
        // more is written.
        shown = { value, juce::String(static_cast<double>(value) * 100.0, 1) + " %" };
        label.setText(shown.text, juce::dontSendNotification);
    }
}
} // namespace vorlen::v5
