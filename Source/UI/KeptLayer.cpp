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
    const auto draw = [&](const juce::Rectangle<int>& pixels)
    {
        g.drawImageTransformed(image.getClippedImage(pixels),
                               juce::AffineTransform::translation(static_cast<float>(pixels.getX()),
                                                                  static_cast<float>(pixels.getY()))
                                   .scaled(1.0f / toPixelsX, 1.0f / toPixelsY));
    };

    // The renderer cuts the image it is handed to the clip through an edge table of the image's height, removing
    // every rectangle of the image outside the clip: for a clip of small areas far apart (the meters and the motion
    // view's phase) the clip's bounds are most of the window and that cut most of the cost. Bands of rows, each
    // copied only over its runs of tiles that meet the clip, keep it to the areas repainted. At a whole pixel scale
    // each part is copied pixel for pixel and the parts do not overlap, so every pixel comes from the same source
    // pixel as in one copy; at any other scale the copy is resampled, and the parts' edges would show.
    constexpr int tileSize = 32; // in the component's units
    const bool wholeScale = pixelScale == std::round(pixelScale) && toPixelsX == pixelScale && toPixelsY == pixelScale;
    const auto tileAt = [&](int x, int y)
    { return juce::Rectangle<int>(x, y, tileSize, tileSize).getIntersection(clip); };
    const auto everyTileMeetsTheClip = [&]
    {
        for (int y = clip.getY(); y < clip.getBottom(); y += tileSize)
            for (int x = clip.getX(); x < clip.getRight(); x += tileSize)
                if (! g.clipRegionIntersects(tileAt(x, y)))
                    return false;
        return true;
    };
    if (! wholeScale || everyTileMeetsTheClip())
    {
        draw(source);
        return;
    }
    const auto toPixels = [&](const juce::Rectangle<int>& area)
    { return (area.toFloat() * pixelScale).getSmallestIntegerContainer().getIntersection(image.getBounds()); };
    for (int y = clip.getY(); y < clip.getBottom(); y += tileSize)
    {
        juce::Rectangle<int> run;
        for (int x = clip.getX(); x < clip.getRight(); x += tileSize)
        {
            const auto tile = tileAt(x, y);
            if (g.clipRegionIntersects(tile))
                run = run.isEmpty() ? tile : run.getUnion(tile);
            else if (! run.isEmpty())
            {
                draw(toPixels(run));
                run = {};
            }
        }
        if (! run.isEmpty())
            draw(toPixels(run));
    }
}
} // namespace vorlen::ui
