#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorlen::v5::host
{
// The `editor` report: the plug-in's editor opened as a DAW opens it (created through the VST3 view and put in a
// window on the display), its size, the size the plug-in accepts for each size the host asks for,
// and then closed and opened again `reopenCount` times, as one JSON object. Needs an X display.
juce::String checkEditor(const juce::String& bundlePath, const juce::Array<juce::Point<int>>& askedSizes,
                         int reopenCount);

// `editor` arguments: BUNDLE [--size WxH]... [--reopen N].
juce::String runEditorCommand(const juce::StringArray& args);
} // namespace vorlen::v5::host
