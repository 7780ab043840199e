#pragma once

#include "Editor/MeterView.h"
#include "UI/DrevSlider.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstddef>

namespace vorlen::v5
{
class Editor;

// The macro strip along the bottom: the input meter, AMOUNT, MOTION and MIX with their value labels, BYPASS, HOST
// SYNC and the output meter. It owns these controls, places them and brings the labels and meters into line with
// the parameters and the newest meter reading; they sit on the editor's canvas. Message thread only: the editor
// builds it, lays it out and runs its refresh.
class MacroStrip
{
public:
    // The parameters the three knobs and their value labels show, left to right.
    static constexpr std::array<std::size_t, 3> macroParameters { parameterIndex::macroAmount,
                                                                  parameterIndex::macroMotion, parameterIndex::mix };

    explicit MacroStrip(Editor& owner) : editor(owner) {}

    // At construction: the three knobs and HOST SYNC join the canvas, bound to their parameters.
    void build();
    // Once the layout is set up: BYPASS, the meters, the knobs' style and the value labels join the canvas.
    void completeSetup();
    void layout();
    // The value labels follow the macros, the meters the reading.
    void refresh(const MeterReading& reading);

    vorlen::ui::DrevSlider mixSlider { true }, macroAmountSlider { true }, macroMotionSlider { true };
    std::array<juce::Label, 3> macroValueLabels;
    juce::TextButton bypassButton { "BYPASS" }, hostSyncButton { "HOST SYNC" };
    MeterView inputMeter { false }, outputMeter { true };

private:
    Editor& editor;
    struct MacroText
    {
        float value = -1.0f;
        juce::String text;
    };
    std::array<MacroText, 3> shownMacroTexts;
};
} // namespace vorlen::v5
