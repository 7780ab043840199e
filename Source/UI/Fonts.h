#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorlen::ui
{
// The interface font at a height in pixels. The design is drawn in "Segoe UI", which Linux does not have: every
// text of the editor asks for it through this function, which answers with the bundled Open Sans (regular or
// bold), so that the text looks the same on every machine and bold stays bold. Message thread.
[[nodiscard]] juce::Font interfaceFont(float height, bool bold = false);

// The bundled typefaces behind interfaceFont, loaded once per process.
[[nodiscard]] juce::Typeface::Ptr interfaceTypeface(bool bold);
} // namespace vorlen::ui
