/*
 * Supplies fonts from typefaces embedded in the binary: interfaceFont sets the height on the face
 * that interfaceTypeface picks.
 */
#include "UI/Fonts.h"

#include <FontData.h>

namespace vorlen::ui
{
juce::Typeface::Ptr interfaceTypeface(bool bold)
{
    // Function-local statics: thread-safe first use, alive until the module unloads.
    static const juce::Typeface::Ptr regular =
        juce::Typeface::createSystemTypefaceFor(FontData::OpenSansRegular_ttf, FontData::OpenSansRegular_ttfSize);
    static const juce::Typeface::Ptr boldFace =
        juce::Typeface::createSystemTypefaceFor(FontData::OpenSansBold_ttf, FontData::OpenSansBold_ttfSize);
    // The first call loads both weights, whichever one it asks for.
    return bold ? boldFace : regular;
}

juce::Font interfaceFont(float height, bool bold)
{
    return juce::Font(interfaceTypeface(bold)).withHeight(height);
}
} // namespace vorlen::ui
