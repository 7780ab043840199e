/*
 * Sets up the two overlay components and places the editor's reference controls inside the
 * browser's panel.
 */
#include "Editor/Overlays.h"

namespace vorlen::v5
{
AlgorithmBrowser::AlgorithmBrowser()
{
    referencePanel.setComponentID("reference.panel");
    // Added hidden; it must be made visible before its controls can show.
    addChildComponent(referencePanel);
}

void AlgorithmBrowser::setReferenceControls(juce::Component& choose, juce::Component& clear, juce::Component& analyze)
{
    for (auto* control : { &choose, &clear, &analyze })
        referencePanel.addAndMakeVisible(control);
}

CyclePalette::CyclePalette(AlgorithmChoice& chooser) : choice(chooser)
{
    setComponentID("cycle.palette");
}
} // namespace vorlen::v5
