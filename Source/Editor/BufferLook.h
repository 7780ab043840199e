#pragma once

#include "UI/DrevLookAndFeel.h"

namespace vorlen::v5
{
// The editor's look-and-feel, installed on the editor for all its children: the shared look plus the knobs drawn
// from the big-knob filmstrip, the combo-box font and plain centred button texts. Message thread.
class BufferLook : public vorlen::ui::DrevLookAndFeel
{
public:
    BufferLook();
    ~BufferLook() override;

    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    juce::Font getComboBoxFont(juce::ComboBox& box) override;
    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;

    // The square a knob frame fills inside a slider area: side min(width, height) - 6, centred.
    [[nodiscard]] static juce::Rectangle<float> knobSquare(int x, int y, int width, int height) noexcept;
    // The filmstrip frame (0..127) for a position 0..1.
    [[nodiscard]] static int knobFrame(float position) noexcept;

private:
    juce::Image smallSwitch;
    juce::Image bigKnob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BufferLook)
};
} // namespace vorlen::v5
