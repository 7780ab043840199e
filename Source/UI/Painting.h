#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorlen::ui
{
// Text in the interface font at size x 1.28 pixels (bold from size 23 up), drawn without ellipsis into the area
// rounded to whole pixels.
void drawText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size, juce::Colour colour,
              juce::Justification justification);

// The standard panel behind a group of controls: drop shadow, dark diagonal body, a top sheen, the noise texture
// and four outlines. cornerSize in pixels.
void drawPanel(juce::Graphics& g, juce::Rectangle<float> r, float cornerSize);

// The 64 x 64 grain tiled over every panel: white at alpha 0, 1 or 2 out of 255, made once per process.
[[nodiscard]] const juce::Image& panelNoiseTexture();

// Writes the texture's pixels into a fresh 64 x 64 image (what panelNoiseTexture holds).
[[nodiscard]] juce::Image makePanelNoiseTexture();
} // namespace vorlen::ui
