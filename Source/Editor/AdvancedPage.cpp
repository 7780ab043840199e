#include "Editor/Editor.h"

#include "UI/Colours.h"
#include "UI/Painting.h"

#include <algorithm>

namespace vorlen::v5
{
namespace
{
enum class Tone
{
    accent,
    text,
    muted
};

struct PageText
{
    const char* text;
    float x, y, width, height;
    float size;
    Tone tone;
};

// The page's title, section headings and the label above each control, in the body's coordinates.
constexpr PageText pageTexts[] = {
    { "ADVANCED SETTINGS", 22, 10, 260, 32, 20, Tone::accent },
    { "Global settings at top  |  Scroll down for Buffer Resonance options", 272, 17, 730, 20, 12, Tone::muted },
    { "MIDI / CURRENT ALGORITHM", 34, 62, 314, 20, 13, Tone::accent },
    { "MIDI MODE", 34, 88, 314, 15, 11, Tone::muted },
    { "MIDI CHANNEL", 34, 144, 314, 15, 11, Tone::muted },
    { "PITCH BEND RANGE", 34, 200, 314, 15, 11, Tone::muted },
    { "NOTE MAPPING (BUFFER RESONANCE ONLY)", 34, 266, 314, 15, 10.5f, Tone::muted },
    { "CLOCK, SCENES & TRACE", 396, 62, 314, 20, 13, Tone::accent },
    { "FALLBACK TEMPO (WHEN HOST SYNC OFF)", 396, 88, 314, 15, 10.5f, Tone::muted },
    { "SCENE RECALL BOUNDARY", 396, 152, 314, 15, 11, Tone::muted },
    { "TRACE LENGTH", 396, 208, 150, 15, 11, Tone::muted },
    { "TRACE MODE", 556, 208, 154, 15, 11, Tone::muted },
    { "FIXED PIPELINE LATENCY", 396, 268, 314, 15, 11, Tone::muted },
    { "AUTO-EVOLVE & RANDOMIZER", 758, 62, 314, 20, 13, Tone::accent },
    { "EVOLVE INTERVAL", 758, 162, 152, 15, 11, Tone::muted },
    { "MINIMUM HOLD", 920, 162, 152, 15, 11, Tone::muted },
    { "EVOLVE CHANCE", 758, 214, 314, 15, 11, Tone::muted },
    { "RANDOM VARIANCE", 758, 271, 314, 15, 11, Tone::muted },
    { "AUDIO POLICIES & EVOLVE FAMILY", 34, 366, 494, 20, 13, Tone::accent },
    { "COMMON MOTION FILTER", 34, 392, 240, 15, 11, Tone::muted },
    { "EVOLVE FAMILY POLICY", 288, 392, 240, 15, 11, Tone::muted },
    { "SOUND DURING ALGORITHM CHANGES (HANDOVER)", 34, 448, 494, 15, 11, Tone::muted },
    { "Follow the active curve's preset rate", 224, 515, 304, 22, 11.5f, Tone::muted },
    { "XY LANDSCAPE & ALGORITHM RESET", 576, 366, 496, 20, 13, Tone::accent },
    { "CURRENT XY FIELD", 576, 440, 496, 15, 11, Tone::muted },
    { "RESTORE AUTHORED STARTING SETTINGS (UNDOABLE)", 576, 488, 496, 15, 10.5f, Tone::muted },
    { "BUFFER RESONANCE ONLY  -  ACTIVE WHEN BUFFER RESONANCE IS SELECTED", 22, 590, 1060, 20, 12, Tone::accent },
    { "DIVIDE LFO", 34, 622, 314, 20, 13, Tone::text },
    { "WAVEFORM", 34, 646, 314, 15, 11, Tone::muted },
    { "RATE", 34, 702, 314, 15, 11, Tone::muted },
    { "DEPTH", 34, 766, 314, 15, 11, Tone::muted },
    { "START PHASE", 34, 830, 314, 15, 11, Tone::muted },
    { "TEMPO SYNC", 34, 896, 136, 15, 11, Tone::muted },
    { "BEAT DIVISION", 180, 896, 168, 15, 11, Tone::muted },
    { "DURATION LFO", 396, 622, 314, 20, 13, Tone::text },
    { "WAVEFORM", 396, 646, 314, 15, 11, Tone::muted },
    { "RATE", 396, 702, 314, 15, 11, Tone::muted },
    { "DEPTH", 396, 766, 314, 15, 11, Tone::muted },
    { "START PHASE", 396, 830, 314, 15, 11, Tone::muted },
    { "TEMPO SYNC", 396, 896, 136, 15, 11, Tone::muted },
    { "BEAT DIVISION", 542, 896, 168, 15, 11, Tone::muted },
    { "ENGINE, SEAMS & PROTECTION", 758, 622, 314, 20, 13, Tone::text },
    { "BUFFER MODE (LEGACY / ADAPTIVE)", 758, 646, 314, 15, 11, Tone::muted },
    { "DIVISOR INTERRUPT", 758, 702, 146, 15, 11, Tone::muted },
    { "LATCH BOUNDARY", 914, 702, 158, 15, 11, Tone::muted },
    { "SEAM SMOOTH (SOFT / LATCH)", 758, 762, 314, 15, 11, Tone::muted },
    { "ADAPTIVE PROTECTION", 758, 828, 314, 15, 11, Tone::muted },
    { "BUFFER EVOLUTION (SOFT / LATCH)", 758, 888, 314, 15, 11, Tone::muted },
    { "SESSION SEED & ALGORITHM BROWSER FILTER", 34, 1010, 1038, 20, 13, Tone::accent },
    { "DETERMINISTIC 64-BIT RANDOM SEED (DOUBLE-CLICK TO EDIT)", 34, 1034, 500, 15, 11, Tone::muted },
    { "FILTER ALGORITHM BROWSER & ARROWS BY FAMILY", 556, 1034, 516, 15, 11, Tone::muted },
};

// The section panels, in the body's coordinates.
struct PanelPlace
{
    int x, y, width, height;
};

constexpr PanelPlace pagePanels[] = {
    { 18, 54, 346, 290 },   { 380, 54, 346, 290 },  { 742, 54, 346, 290 },
    { 18, 358, 526, 200 },  { 560, 358, 528, 200 }, { 18, 614, 346, 374 },
    { 380, 614, 346, 374 }, { 742, 614, 346, 374 }, { 18, 1002, 1070, 100 },
};

juce::Colour colourOf(Tone tone)
{
    switch (tone)
    {
        case Tone::accent: return vorlen::ui::accentColour;
        case Tone::text: return vorlen::ui::textColour;
        case Tone::muted: break;
    }
    return vorlen::ui::mutedTextColour;
}
} // namespace

void Editor::AdvancedBody::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    g.fillAll(juce::Colour(0xff111214));
    g.setColour(juce::Colour(0xff2c2f34));
    for (const float y : { 46.0f, 584.0f })
        g.drawLine(18.0f, y, 1088.0f, y);
    for (const auto& place : pagePanels)
        if (const juce::Rectangle<int> panel(place.x, place.y, place.width, place.height);
            g.clipRegionIntersects(panel))
            drawPanel(g, panel.toFloat(), 8.0f);
    for (const auto& entry : pageTexts)
    {
        const juce::Rectangle<float> area(entry.x, entry.y, entry.width, entry.height);
        if (g.clipRegionIntersects(area.getSmallestIntegerContainer()))
            drawText(g, entry.text, area, entry.size, colourOf(entry.tone), juce::Justification::centredLeft);
    }
}

Editor::AdvancedViewport::~AdvancedViewport()
{
    revealed = nullptr;
}

void Editor::AdvancedViewport::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff111214));
}

void Editor::AdvancedViewport::paintOverChildren(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff5a5e66));
    g.drawRect(getLocalBounds(), 1);
}

void Editor::AdvancedViewport::keepFocusVisible()
{
    auto* content = getViewedComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (! isVisible() || content == nullptr || focused == nullptr || ! content->isParentOf(focused))
    {
        revealed = nullptr;
        return;
    }
    if (focused == revealed.get())
        return;

    revealed = focused;
    const auto bounds = content->getLocalArea(focused, focused->getLocalBounds());
    const int top = bounds.getY() - 12;
    const int span = std::max(0, bounds.getHeight() + 24);
    int viewY = getViewPositionY();
    if (top + span > viewY + getViewHeight())
        viewY = top + span - getViewHeight();
    setViewPosition(getViewPositionX(), std::min(viewY, top));
}
} // namespace vorlen::v5
