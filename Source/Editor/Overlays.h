#pragma once

#include "Editor/AlgorithmChoice.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vorlen::v5
{
// The editor's full-canvas overlays: hidden children of the canvas that an action shows, one at a time. They hold
// their place in the editor's layout and focus order; the pages they show are built on top of these.
// Message thread.

// The algorithm browser. Its reference page hosts three reference controls that the editor owns.
class AlgorithmBrowser : public juce::Component
{
public:
    AlgorithmBrowser();

    // The reference list, the clear button and the file chooser button become children of the reference panel.
    void setReferenceControls(juce::Component& choose, juce::Component& clear, juce::Component& analyze);

private:
    juce::Component referencePanel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlgorithmBrowser)
};

// The motion-cycle palette, opened from the cycle chooser it is constructed over.
class CyclePalette : public juce::Component
{
public:
    explicit CyclePalette(AlgorithmChoice& chooser);

private:
    AlgorithmChoice& choice;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CyclePalette)
};
} // namespace vorlen::v5
