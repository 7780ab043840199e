/*
 * Draws the editor's knobs by copying one square frame out of a filmstrip image, and sets the
 * fonts and plain captions around them. A slider's position becomes a frame number in knobFrame,
 * its area a target square in knobSquare, and drawRotarySlider joins the two. Captions are drawn
 * here unless drawsIcon knows the button's component ID, in which case the base look takes over.
 */
#include "Editor/BufferLook.h"

#include "UI/Colours.h"
#include "UI/Fonts.h"
#include "UI/Resources.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
// Frames are read stacked downwards, so the strip has to be 250 pixels wide and 128 * 250 = 32000
// tall.
constexpr int knobFrameCount = 128;
constexpr int knobFrameSide = 250;

// The buttons whose icons and text the shared look draws.
bool drawsIcon(const juce::String& id)
{
    return id == "trace.record" || id == "trace.play" || id == "scene.commit" || id == "capture";
}
} // namespace

BufferLook::BufferLook()
    : smallSwitch(vorlen::ui::loadImage("switch_small.png")), bigKnob(vorlen::ui::loadImage("big_knob.png"))
{
}

BufferLook::~BufferLook() = default;

juce::Rectangle<float> BufferLook::knobSquare(int x, int y, int width, int height) noexcept
{
    // The 6 leaves 3 pixels on each side of the shorter dimension, which the focus ring fills: an
    // 80 by 60 area gives a square of 54, inset by 13 and 3.
    const float s = static_cast<float>(std::min(width, height) - 6);
    return { static_cast<float>(x) + (static_cast<float>(width) - s) / 2.0f,
             static_cast<float>(y) + (static_cast<float>(height) - s) / 2.0f, s, s };
}

int BufferLook::knobFrame(float position) noexcept
{
    // lround has no usable result for NaN or infinity, so the clamp below could not catch them.
    if (! std::isfinite(position))
        return 0;
    // Position 0.5 gives 63.5, which rounds to frame 64; 1.0 gives the last frame, 127.
    return std::clamp(static_cast<int>(std::lround(position * static_cast<float>(knobFrameCount - 1))), 0,
                      knobFrameCount - 1);
}

void BufferLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (drawsIcon(button.getComponentID()))
    {
        vorlen::ui::DrevLookAndFeel::drawButtonText(g, button, highlighted, down);
        return;
    }

    using namespace vorlen::ui;
    g.setColour(button.isEnabled() ? textColour : mutedTextColour.withAlpha(0.45f));
    g.setFont(interfaceFont(15.0f));
    const auto bounds = button.getLocalBounds();
    // The inset never passes half the button, so one 8 pixels wide is inset by 4, not 5.
    const auto area = bounds.reduced(std::min(5, bounds.getWidth() / 2), std::min(5, bounds.getHeight() / 2));
    g.drawFittedText(button.getButtonText(), area, juce::Justification::centred, 1, 0.8f);

    if (static_cast<bool>(button.getProperties().getWithDefault("sceneOccupied", false)))
    {
        g.setColour(accentColour);
        g.fillEllipse(static_cast<float>(button.getWidth()) * 0.5f - 2.0f,
                      static_cast<float>(button.getHeight()) - 7.0f, 4.0f, 4.0f);
    }
}

juce::Font BufferLook::getComboBoxFont(juce::ComboBox&)
{
    return vorlen::ui::interfaceFont(16.0f);
}

void BufferLook::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float position, float, float,
                                  juce::Slider& slider)
{
    const juce::Graphics::ScopedSaveState saved(g);
    g.setOpacity(slider.isEnabled() ? 1.0f : 0.35f);

    const auto square = knobSquare(x, y, width, height);
    const int side = juce::roundToInt(square.getWidth());
    g.drawImage(bigKnob, juce::roundToInt(square.getX()), juce::roundToInt(square.getY()), side, side, 0,
                knobFrame(position) * knobFrameSide, knobFrameSide, knobFrameSide);

    // Passing true counts focus inside a child too, so the ring stays while the value's text box
    // is being edited.
    if (slider.hasKeyboardFocus(true))
    {
        g.setColour(vorlen::ui::textColour.withAlpha(0.8f));
        g.drawEllipse(square.expanded(3.0f), 1.0f);
    }
}

juce::Label* BufferLook::createSliderTextBox(juce::Slider& slider)
{
    auto* label = vorlen::ui::DrevLookAndFeel::createSliderTextBox(slider);
    if (slider.getSliderStyle() == juce::Slider::RotaryHorizontalVerticalDrag)
    {
        label->setFont(vorlen::ui::interfaceFont(16.0f));
        label->setMinimumHorizontalScale(0.7f);
    }
    return label;
}
} // namespace vorlen::v5
