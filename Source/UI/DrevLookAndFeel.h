#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vorlen::ui
{
// The editor's shared look: buttons drawn as dark glassy plates (the trace REC button from the big-button image),
// horizontal faders from their filmstrip, combo boxes, fonts and the colour scheme. The knobs are drawn by the
// derived look the editor installs. Message thread; the images are decoded once, when it is constructed.
class DrevLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DrevLookAndFeel();
    ~DrevLookAndFeel() override;

    // The logos the header paints; null when one did not load.
    const juce::Drawable* getWordMark() const noexcept { return wordMark.get(); }
    const juce::Drawable* getLogoMark() const noexcept { return logoMark.get(); }

    // Button look-and-feel.
    void drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;

    // AlertWindow look-and-feel.
    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    // ComboBox look-and-feel.
    void drawComboBox(juce::Graphics& g, int width, int height, bool down, int buttonX, int buttonY, int buttonW,
                      int buttonH, juce::ComboBox& box) override;

    // Slider look-and-feel.
    void drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                          float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    juce::Label* createSliderTextBox(juce::Slider& slider) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider& slider) override;

    // TabbedButtonBar look-and-feel. JUCE's own tab lays its caption out in the framework's default face and never
    // asks getTabButtonFont; this one draws the same plate with the caption in getTabButtonFont.
    juce::Font getTabButtonFont(juce::TabBarButton& button, float height) override;
    void drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown) override;

    // Texts that the framework draws in its own default font also use the interface font.
    juce::Font getPopupMenuFont() override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height) override;

    // 1.0 for an enabled component (its parents included), 0.35 for a disabled one.
    [[nodiscard]] static float enabledAlpha(const juce::Component& component) noexcept;
    // Lit: toggled on, or flashing until the "flashUntil" millisecond counter value.
    [[nodiscard]] static bool isLit(const juce::Button& button) noexcept;
    // The frame of the horizontal fader filmstrip (0..149) for a thumb position within the slider area.
    [[nodiscard]] static int faderFrame(float sliderPos, int x, int width) noexcept;
    // The slider area and text box of a horizontal fader of the given size whose widest text needs textWidth px.
    [[nodiscard]] static juce::Slider::SliderLayout faderLayout(int width, int height, int textWidth = 0) noexcept;

private:
    std::unique_ptr<juce::Drawable> wordMark;
    std::unique_ptr<juce::Drawable> logoMark;
    juce::Image smallKnob;
    juce::Image horizontalFader;
    juce::Image bigButton;
    juce::Image smallSwitch;
    juce::Image faderScale;
    juce::Image ledOn;
    juce::Image ledOff;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrevLookAndFeel)
};
} // namespace vorlen::ui
