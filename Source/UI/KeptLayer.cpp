#include "UI/KeptLayer.h"

#include <cmath>

namespace vorlen::ui
{
void KeptLayer::paint(juce::Graphics& g, int width, int height, const std::function<void(juce::Graphics&)>& paintLayer)
{
    const float pixelScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! std::isfinite(pixelScale) || pixelScale <= 0.0f || pixelScale > 8.0f || width <= 0 || height <= 0)
    {
        paintLayer(g);
        return;
    }

    const int pixelWidth = juce::roundToInt(static_cast<float>(width) * pixelScale);
    const int pixelHeight = juce::roundToInt(static_cast<float>(height) * pixelScale);
    if (! image.isValid() || scale != pixelScale || image.getWidth() != pixelWidth || image.getHeight() != pixelHeight)
    {
        image = juce::Image(opaque ? juce::Image::RGB : juce::Image::ARGB, pixelWidth, pixelHeight, true);
        scale = pixelScale;
        juce::Graphics offscreen(image);
        offscreen.addTransform(
            juce::AffineTransform::scale(static_cast<float>(pixelWidth) / static_cast<float>(width),
                                         static_cast<float>(pixelHeight) / static_cast<float>(height)));
        paintLayer(offscreen);
    }

    // Only the pixels under the clip: the renderer's cost follows the area of the image it is handed.
    const float toPixelsX = static_cast<float>(pixelWidth) / static_cast<float>(width);
    const float toPixelsY = static_cast<float>(pixelHeight) / static_cast<float>(height);
    const auto clip = g.getClipBounds().getIntersection({ 0, 0, width, height });
    if (clip.isEmpty())
        return;
    const auto source =
        juce::Rectangle<float>(static_cast<float>(clip.getX()) * toPixelsX, static_cast<float>(clip.getY()) * toPixelsY,
                               static_cast<float>(clip.getWidth()) * toPixelsX,
                               static_cast<float>(clip.getHeight()) * toPixelsY)
            .getSmallestIntegerContainer()
            .getIntersection(image.getBounds());
    g.drawImageTransformed(image.getClippedImage(source),
                           juce::AffineTransform::translation(static_cast<float>(source.getX()),
                                                              static_cast<float>(source.getY()))
                               .scaled(1.0f / toPixelsX, 1.0f / toPixelsY));
}
} // namespace vorlen::ui
