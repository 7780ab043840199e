#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace vorlen::ui
{
// What a component paints that seldom changes, kept as an image at the window's pixel scale: painting copies only
// the part inside the clip, so a small repaint costs a copy of the pixels it covers. Message thread.
class KeptLayer
{
public:
    // opaque: the layer covers the whole component (an RGB image is kept), else it may be partly transparent.
    explicit KeptLayer(bool isOpaque) : opaque(isOpaque) {}

    // Draws the layer over (0, 0, width, height), first painting it through paintLayer when it is missing or the
    // pixel scale or the size changed. At a scale that is not usable paintLayer draws straight into g.
    void paint(juce::Graphics& g, int width, int height, const std::function<void(juce::Graphics&)>& paintLayer);

    // Throws the kept image away: the next paint paints the layer again.
    void invalidate() { image = {}; }

private:
    bool opaque = false;
    juce::Image image;
    float scale = 0.0f;
};
} // namespace vorlen::ui
