#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorlen::ui
{
// The editor's three shared colours.
inline const juce::Colour accentColour { 0xfff8701c };    // lit buttons, focus rings, combo arrow, pad and meters
inline const juce::Colour textColour { 0xfff4f5f6 };      // near-white text
inline const juce::Colour mutedTextColour { 0xffa0a0a6 }; // secondary and disabled text
} // namespace vorlen::ui
