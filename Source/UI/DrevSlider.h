#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace vorlen::ui
{
// Every knob and fader of the editor: a horizontal fader by default, Shift-drag for one-tenth speed, and the mouse
// wheel only while it has keyboard focus (otherwise the wheel scrolls the page around it). Message thread.
class DrevSlider : public juce::Slider
{
public:
    // percentText: the value 0..1 shows and is typed as a whole percentage ("42%").
    explicit DrevSlider(bool percentText);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

    // The percent conversions, also usable without a slider. parsePercent answers currentValue for a text that is
    // not one plain decimal number (optionally followed by '%' and spaces).
    [[nodiscard]] static juce::String percentText(double value);
    [[nodiscard]] static double parsePercent(const juce::String& text, double currentValue);
    // One finite decimal number in general format that uses the whole text; a leading '+' is refused.
    [[nodiscard]] static std::optional<double> parseDecimal(const juce::String& text);

private:
    float lastX = 0.0f, lastY = 0.0f;
    float virtualX = 0.0f, virtualY = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrevSlider)
};
} // namespace vorlen::ui
