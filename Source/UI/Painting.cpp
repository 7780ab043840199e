/*
 * Paints the text and panel backgrounds shared by the interface. drawPanel builds a panel from
 * back to front, so each layer covers part of the one before, and takes its grain from a texture
 * that is computed on first use and then reused.
 */
#include "UI/Painting.h"

#include "UI/Fonts.h"

#include <algorithm>
#include <cstdint>

namespace vorlen::ui
{
void drawText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size, juce::Colour colour,
              juce::Justification justification)
{
    g.setColour(colour);
    // The weight follows the unscaled size: 18 gives a height of 23.04 but stays regular.
    g.setFont(interfaceFont(size * 1.28f, size >= 23.0f));
    g.drawText(text, area.toNearestInt(), justification, false);
}

juce::Image makePanelNoiseTexture()
{
    constexpr int side = 64;
    juce::Image image(juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < side; ++y)
    {
        // Each row starts from its own fixed seed, so the grain is the same on every run; the
        // unsigned arithmetic is meant to wrap.
        std::uint32_t s = 0xd8e8c2bau + static_cast<std::uint32_t>(y) * 0x249ded40u;
        for (int x = 0; x < side; ++x)
        {
            const std::uint32_t h = (s ^ (s >> ((s >> 28) + 4u))) * 277803737u;
            // Rows 0, 7, 14 and so on get alpha 1 or 2, the others 0 or 1. The cast selects the
            // 0..255 overload of withAlpha, not the float one.
            const auto alpha = static_cast<juce::uint8>((y % 7 == 0 ? 1u : 0u) + (((h >> 22) ^ h) & 1u));
            pixels.setPixelColour(x, y, juce::Colours::white.withAlpha(alpha));
            s += 747796405u;
        }
    }
    return image;
}

const juce::Image& panelNoiseTexture()
{
    static const juce::Image texture = makePanelNoiseTexture();
    return texture;
}

void drawPanel(juce::Graphics& g, juce::Rectangle<float> r, float k)
{
    // Caps the inset at half of each side, so a tiny panel shrinks to nothing instead of getting a
    // negative size.
    const auto reduced = [&r](float amount)
    { return r.reduced(std::min(amount, r.getWidth() / 2.0f), std::min(amount, r.getHeight() / 2.0f)); };

    g.setColour(juce::Colours::black.withAlpha(0.7f));
    g.fillRoundedRectangle(r.translated(0.0f, 3.0f), k);

    juce::ColourGradient body(juce::Colour(0xff242628), r.getTopLeft(), juce::Colour(0xff0b0b0c), r.getBottomRight(),
                              false);
    body.addColour(0.2, juce::Colour(0xff151618));
    g.setGradientFill(body);
    g.fillRoundedRectangle(r, k);

    {
        // The clip must end with this block: the outlines below lie partly outside its 5 px inset
        // and would be cut off.
        const juce::Graphics::ScopedSaveState saved(g);
        juce::Path clip;
        clip.addRoundedRectangle(reduced(5.0f), std::max(k - 3.0f, 0.0f));
        g.reduceClipRegion(clip);

        // A panel 100 px high gets a 30 px sheen; from about 207 px up it stays at 62.
        const float sheenHeight = std::clamp(0.3f * r.getHeight(), 0.0f, 62.0f);
        const juce::Point<float> start(r.getX() + 6.0f, r.getY() + 6.0f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.065f), start,
                                               juce::Colours::white.withAlpha(0.0f),
                                               start.translated(0.0f, sheenHeight), false));
        g.fillRect(juce::Rectangle<float>(start.x, start.y, std::max(r.getWidth() - 12.0f, 0.0f), sheenHeight));

        // The tiles are anchored at the origin of g, not at r, so panels painted in one context
        // share a continuous grain.
        g.setTiledImageFill(panelNoiseTexture(), 0, 0, 1.0f);
        g.fillRect(r);
    }

    g.setColour(juce::Colour(0xff74777a));
    g.drawRoundedRectangle(reduced(0.6f), k, 1.0f);
    g.setColour(juce::Colour(0xff080809));
    g.drawRoundedRectangle(reduced(2.5f), std::max(k - 1.0f, 0.0f), 2.0f);
    g.setColour(juce::Colour(0xff383a3d));
    g.drawRoundedRectangle(reduced(5.0f), std::max(k - 3.0f, 0.0f), 1.0f);
    // Strokes are centred on their outline, so this one covers 3.5 to 4.5 px from the edge,
    // exactly between the dark ring (1.5 to 3.5) and the inner line (4.5 to 5.5).
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.15f), 0.0f, r.getY(),
                                           juce::Colours::white.withAlpha(0.0f), 0.0f, r.getBottom(), false));
    g.drawRoundedRectangle(reduced(4.0f), std::max(k - 2.0f, 0.0f), 1.0f);
}
} // namespace vorlen::ui
