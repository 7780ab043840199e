#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::test
{
// Installed as a component's cached image, it collects every area that the component or its children ask to have
// repainted, instead of passing them on to a window. Tests and benchmarks see what an editor would redraw without
// a desktop window. Message thread.
class RepaintRecorder : public juce::CachedComponentImage
{
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++invalidations;
        everything = true;
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        ++invalidations;
        dirty.add(area);
        return false;
    }
    void releaseResources() override {}

    // Takes the areas recorded since the last call; the whole component when it asked for all of itself.
    juce::RectangleList<int> take(juce::Rectangle<int> whole)
    {
        auto areas = everything ? juce::RectangleList<int>(whole) : dirty;
        dirty.clear();
        everything = false;
        return areas;
    }

    int invalidations = 0;

private:
    juce::RectangleList<int> dirty;
    bool everything = false;
};
} // namespace vorlen::test
