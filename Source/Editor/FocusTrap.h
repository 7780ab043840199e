#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
// Moves the keyboard focus to the next (or previous) component of a container's keyboard traversal order, wrapping
// at both ends, so that Tab never leaves an open overlay. With the focus outside the container it goes to the first
// (or the last) one. False when the container holds nothing that takes the focus. Message thread.
bool moveFocusWithin(juce::Component& container, bool forwards);
} // namespace vorlen::v5
