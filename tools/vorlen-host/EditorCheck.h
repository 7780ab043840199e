#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vorlen::v5::host
{
// What the `editor` command does with the open editor.
struct EditorOptions
{
    juce::String bundlePath;
    juce::Array<juce::Point<int>> clicks; // left clicks in window pixels, in order, before anything else
    juce::String snapshotPath;            // a PNG of the window after the clicks; empty for none
    bool readClipboard = false;           // report the clipboard's text after the clicks
    juce::Array<juce::Point<int>> askedSizes;
    int reopenCount = 0;
};

// The `editor` report: the plug-in's editor opened as a DAW opens it (created through the VST3 view and put in a
// window on the display), its size, what the clicks left on the clipboard and in the parameters, the size the
// plug-in accepts for each size the host asks for, and then closed and opened again `reopenCount` times, as one JSON
// object. Needs an X display.
juce::String checkEditor(const EditorOptions& options);

// `editor` arguments: BUNDLE [--click X,Y]... [--snapshot OUT.png] [--clipboard] [--size WxH]... [--reopen N].
juce::String runEditorCommand(const juce::StringArray& args);
} // namespace vorlen::v5::host
