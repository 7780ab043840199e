/*
 * Builds, places, paints and refreshes the editor's advanced settings page. The constant tables of
 * texts, control places and panels share the scrolled body's coordinates, so painted labels and
 * live controls line up without a layout pass. Setup has a fixed order: build() binds controls to
 * parameters, attachViewport() puts the body in the viewport, and completeSetup() adds the
 * remaining controls and places them by component ID. From then on refresh() reads parameters and
 * the session status to decide what is enabled and shown, and remembers a few values to avoid
 * rewriting unchanged texts.
 */
#include "Editor/AdvancedPage.h"

#include "Editor/AlgorithmChoice.h"
#include "Editor/Editor.h"
#include "Editor/SlotFaces.h"
#include "UI/Fonts.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

#include "UI/Colours.h"
#include "UI/Painting.h"

#include <algorithm>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// Stands in for a colour inside the constant text table; colourOf() turns it into a juce::Colour
// at paint time.
enum class Tone
{
    accent,
    text,
    muted
};

// One painted text with its box, font size and tone. The pointer is kept as it is, so it must
// refer to storage that lasts as long as the table, as string literals do.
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

// Ties a control to its rectangle through its component ID. An ID that matches no direct child of
// the body is skipped without any message, and that control then keeps the bounds it already had.
struct Placement
{
    // Must equal the control's component ID character for character, because the lookup compares
    // strings.
    const char* componentId;
    int x, y, width, height;
};

// The advanced page, in the advanced body's coordinates.
constexpr Placement placements[] = {
    { "v5.random.evolve", 758, 88, 152, 30 },
    { "v5.random.lock.rate", 920, 88, 152, 30 },
    { "v5.midi.mode", 34, 104, 314, 32 },
    { "v5.tempo", 396, 104, 314, 40 },
    { "v5.random.lock.family", 758, 124, 152, 30 },
    { "v5.random.lock.seed", 920, 124, 152, 30 },
    { "v5.midi.channel", 34, 160, 314, 32 },
    { "v5.scene.boundary", 396, 168, 314, 32 },
    { "v5.random.interval", 758, 178, 152, 30 },
    { "v5.random.dwell", 920, 178, 152, 30 },
    { "v5.midi.bend", 34, 216, 314, 40 },
    { "v5.trace.length", 396, 224, 150, 32 },
    { "v5.trace.mode", 556, 224, 154, 32 },
    { "v5.random.chance", 758, 229, 314, 36 },
    { "v5.note.mapping", 34, 282, 314, 32 },
    { "processing.latency", 396, 286, 314, 28 },
    { "v5.random.variance", 758, 286, 314, 36 },
    { "field.new", 576, 396, 242, 34 },
    { "field.variate", 830, 396, 242, 34 },
    { "motion.filter.version", 34, 408, 240, 32 },
    { "evolve.family.policy", 288, 408, 240, 32 },
    { "field.status", 576, 456, 496, 24 },
    { "handover.version", 34, 464, 494, 32 },
    { "algorithm.reset", 576, 504, 496, 36 },
    { "v5.motion.auto-map", 34, 510, 180, 32 },
    { "v5.divide.lfo.shape", 34, 660, 314, 32 },
    { "v5.buffer.lfo.shape", 396, 660, 314, 32 },
    { "v5.engine.behavior", 758, 660, 314, 32 },
    { "v5.divide.lfo.rate", 34, 716, 314, 40 },
    { "v5.buffer.lfo.rate", 396, 716, 314, 40 },
    { "v5.interrupt", 758, 716, 146, 34 },
    { "v5.latch.boundary", 914, 716, 158, 34 },
    { "v5.smooth", 758, 776, 314, 40 },
    { "v5.divide.lfo.depth", 34, 780, 314, 40 },
    { "v5.buffer.lfo.depth", 396, 780, 314, 40 },
    { "v5.dc.protection", 758, 842, 152, 34 },
    { "v5.attack.protection", 920, 842, 152, 34 },
    { "v5.divide.lfo.phase", 34, 844, 314, 40 },
    { "v5.buffer.lfo.phase", 396, 844, 314, 40 },
    { "v5.evolution", 758, 902, 314, 40 },
    { "v5.divide.lfo.sync", 34, 912, 136, 34 },
    { "v5.divide.lfo.beats", 180, 912, 168, 34 },
    { "v5.buffer.lfo.sync", 396, 912, 136, 34 },
    { "v5.buffer.lfo.beats", 542, 912, 168, 34 },
};

// The section panels, in the body's coordinates.
struct PanelPlace
{
    int x, y, width, height;
};

// Panels leave a 16 px margin around the controls of a column: the first spans x 18 to 364, while
// its controls span 34 to 348. Moving a panel therefore means moving its entries in both other
// tables too. The last panel ends at y 1102.
constexpr PanelPlace pagePanels[] = {
    { 18, 54, 346, 290 },   { 380, 54, 346, 290 },  { 742, 54, 346, 290 },
    { 18, 358, 526, 200 },  { 560, 358, 528, 200 }, { 18, 614, 346, 374 },
    { 380, 614, 346, 374 }, { 742, 614, 346, 374 }, { 18, 1002, 1070, 100 },
};

// An engine version choice: item 1 the original, item 2 the recommended one, each marked while requested but not
// yet running.
void applyVersionChoice(juce::ComboBox& box, std::uint32_t requested, std::uint32_t active, const char* second)
{
    // The requested version number is used directly as the item ID, so versions and items must
    // keep the same numbering, 1 and 2.
    applyModelChoice(box, static_cast<int>(requested));
    const juce::String pending = " / PENDING";
    const juce::String original = "ORIGINAL / SAVED SOUND";
    // With version 2 requested while 1 is still active, item 2 gets the PENDING suffix and item 1
    // stays plain. Once the active version becomes 2, the next call writes both texts without the
    // suffix.
    setComboItemText(box, 1, requested == 1 && active != 1 ? original + pending : original);
    setComboItemText(box, 2, requested == 2 && active != 2 ? juce::String(second) + pending : juce::String(second));
}

// Muted leaves the switch and reaches the final return, which also gives a value for anything
// outside the enum. With no default label, a compiler can warn when a new tone is not handled
// here.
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

// Paints back to front: background, the two rules, panels, then texts, since each layer would
// cover the one before. Panels and texts outside the clip region are skipped, so a small repaint
// costs little.
void AdvancedPage::Body::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    // The body is declared opaque, so JUCE paints nothing behind it. This fill must cover the
    // whole area with a solid colour, or old pixels would remain.
    g.fillAll(juce::Colour(0xff111214));
    g.setColour(juce::Colour(0xff2c2f34));
    // One rule lies under the page title and the other just above the Buffer Resonance heading at
    // y 590. Both run from the left edge of the first panel column to the right edge of the last,
    // 742 + 346 = 1088.
    for (const float y : { 46.0f, 584.0f })
        g.drawLine(18.0f, y, 1088.0f, y);
    for (const auto& place : pagePanels)
        if (const juce::Rectangle<int> panel(place.x, place.y, place.width, place.height);
            g.clipRegionIntersects(panel))
            drawPanel(g, panel.toFloat(), 8.0f);
    for (const auto& entry : pageTexts)
    {
        const juce::Rectangle<float> area(entry.x, entry.y, entry.width, entry.height);
        // The clip test takes whole pixels. Rounding the box outwards means that a text with a
        // fractional edge is not dropped when only that edge needs painting.
        if (g.clipRegionIntersects(area.getSmallestIntegerContainer()))
            drawText(g, entry.text, area, entry.size, colourOf(entry.tone), juce::Justification::centredLeft);
    }
}

// Clears the weak reference while the viewport is still whole, before its members and the base
// class are destroyed.
AdvancedPage::Viewport::~Viewport()
{
    revealed = nullptr;
}

// Uses the body's own background colour, so the strip the body leaves free looks like part of the
// page. The body is 1106 px wide in a 1120 px viewport, and the 14 px left over hold the scroll
// bar.
void AdvancedPage::Viewport::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff111214));
}

// The frame has to be drawn after the children, because the opaque body would cover it if paint()
// drew it.
void AdvancedPage::Viewport::paintOverChildren(juce::Graphics& g)
{
    g.setColour(juce::Colour(0xff5a5e66));
    g.drawRect(getLocalBounds(), 1);
}

// Scrolls only when the focused component differs from the one last revealed. The user can
// therefore scroll away from a focused control without being pulled back by the next call.
void AdvancedPage::Viewport::keepFocusVisible()
{
    auto* content = getViewedComponent();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // Forgetting the last control here lets it be revealed again when it regains the focus later.
    // isParentOf() looks through all levels, so focus in a child of a control, such as a text
    // editor, counts as well. CLOSE is a child of the viewport and not of the content, so focusing
    // it does not scroll.
    if (! isVisible() || content == nullptr || focused == nullptr || ! content->isParentOf(focused))
    {
        revealed = nullptr;
        return;
    }
    if (focused == revealed.get())
        return;

    revealed = focused;
    // The focused component may be nested inside a control, so its bounds are converted to the
    // content's coordinates instead of being read from its own parent.
    const auto bounds = content->getLocalArea(focused, focused->getLocalBounds());
    const int top = bounds.getY() - 12;
    // Adds the 12 px margin above and below. A control at y 902 with height 40 gives top 890 and
    // span 64, so it needs the view to reach y 954.
    const int span = std::max(0, bounds.getHeight() + 24);
    int viewY = getViewPositionY();
    // Control below the view: the page moves just far enough to show its lower margin. With a view
    // height of 584 and the page at 0, the example above gives 954 - 584 = 370.
    if (top + span > viewY + getViewHeight())
        viewY = top + span - getViewHeight();
    // The minimum covers a control above the view: with the page at 370 and a top of 76, the page
    // goes to 76. It also lets the top edge win when the span is taller than the view.
    setViewPosition(getViewPositionX(), std::min(viewY, top));
}

// Binds controls through the editor's helpers, which receive either the settings panel or null as
// their last argument. The toggle helper has no such argument, so the toggles meant for the
// settings panel are added to it by hand; JUCE then takes them away from any earlier parent.
void AdvancedPage::build()
{
    auto& settings = editor.settingsPanel;
    // The field status label shows a seed and an epoch taken from the session status, so both XY
    // field buttons pass this refresh to bring the label up to date.
    const auto refreshAfter = [this] { editor.refresh(); };

    // The Buffer Resonance LFOs and the MIDI controls.
    editor.combo(divideLfoShapeBox, pi::divideLfoShape, nullptr);
    editor.combo(bufferLfoShapeBox, pi::bufferLfoShape, nullptr);
    editor.slider(divideLfoRateSlider, pi::divideLfoRate, nullptr);
    editor.slider(divideLfoDepthSlider, pi::divideLfoDepth, nullptr);
    editor.slider(bufferLfoRateSlider, pi::bufferLfoRate, nullptr);
    editor.slider(bufferLfoDepthSlider, pi::bufferLfoDepth, nullptr);
    editor.toggle(divideLfoSyncButton, pi::divideLfoSync);
    editor.toggle(bufferLfoSyncButton, pi::bufferLfoSync);
    editor.combo(divideLfoBeatsBox, pi::divideLfoBeats, nullptr);
    editor.combo(bufferLfoBeatsBox, pi::bufferLfoBeats, nullptr);
    editor.combo(midiModeBox, pi::midiMode, nullptr);
    editor.combo(noteMappingBox, pi::noteMapping, nullptr);
    editor.slider(bendSlider, pi::midiBend, nullptr);
    // The bend range counts semitones, as its tooltip says, hence the false value for this
    // property.
    bendSlider.getProperties().set("percentScale", false);

    // The Buffer Resonance transport controls.
    editor.toggle(interruptButton, pi::interrupt);
    editor.combo(latchBoundaryBox, pi::latchBoundary, nullptr);
    editor.slider(smoothSlider, pi::smooth, nullptr);

    // Clock, scenes and trace, CLOSE, the Buffer Resonance engine and the MIDI channel.
    editor.slider(tempoSlider, pi::tempo, &settings);
    editor.slider(divideLfoPhaseSlider, pi::divideLfoPhase, &settings);
    editor.slider(bufferLfoPhaseSlider, pi::bufferLfoPhase, &settings);
    editor.combo(sceneBoundaryBox, pi::sceneBoundary, &settings);
    editor.combo(traceLengthBox, pi::traceLength, &settings);
    editor.combo(traceModeBox, pi::traceMode, &settings);
    settings.addAndMakeVisible(settingsCloseButton);
    // This ID has no entry in the placement table, because CLOSE ends up on the viewport and gets
    // its bounds by hand in completeSetup().
    settingsCloseButton.setComponentID("settings.close");
    editor.combo(engineBehaviorBox, pi::engineBehavior, &settings);
    editor.combo(midiChannelBox, pi::midiChannel, &settings);
    editor.toggle(dcFilterButton, pi::dcProtection);
    editor.toggle(attackProtectButton, pi::attackProtection);
    settings.addAndMakeVisible(dcFilterButton);
    settings.addAndMakeVisible(attackProtectButton);
    editor.slider(evolutionSlider, pi::evolution, &settings);

    // PRESET RATE.
    editor.toggle(autoMapButton, pi::motionAutoMap);
    settings.addAndMakeVisible(autoMapButton);

    // The seed, EVOLVE and the randomiser's preferences.
    editor.canvas.addAndMakeVisible(seedLabel);
    seedLabel.setComponentID("random.seed");
    seedLabel.setTitle("Deterministic 64-bit seed");
    seedLabel.setFont(vorlen::ui::interfaceFont(15.0f));
    // A single click does nothing and a double click opens the editor. The last false means that
    // typed text is kept, not discarded, when the label loses the focus.
    seedLabel.setEditable(false, true, false);
    seedLabel.setTooltip("Double click to enter an exact decimal seed. LOCK SEED protects reseeding; deterministic "
                         "events still advance.");
    editor.toggle(evolveButton, pi::randomEvolve);
    editor.toggle(lockRateButton, pi::randomLockRate);
    editor.toggle(lockFamilyButton, pi::randomLockFamily);
    editor.toggle(lockSeedButton, pi::randomLockSeed);
    editor.combo(randomIntervalBox, pi::randomInterval, nullptr);
    editor.combo(randomDwellBox, pi::randomDwell, nullptr);
    editor.slider(randomChanceSlider, pi::randomChance, nullptr);
    editor.slider(randomVarianceSlider, pi::randomVariance, nullptr);
    // Bound like the others but hidden in completeSetup(). Its parameter appears to the user as
    // the two choices of the evolve family box, which refreshPolicyChoices() selects from the
    // value.
    editor.slider(randomSurpriseSlider, pi::randomSurprise, nullptr);

    // The XY landscape.
    editor.button(newFieldButton, "field.new", refreshAfter);
    editor.button(variateFieldButton, "field.variate", refreshAfter);
    settings.addAndMakeVisible(newFieldButton);
    settings.addAndMakeVisible(variateFieldButton);
    settings.addAndMakeVisible(fieldStatusLabel);
    fieldStatusLabel.setComponentID("field.status");
}

// Sets up the scrolling before the page is complete. The viewport is added as a hidden child, so
// nothing shows until other code makes it visible.
void AdvancedPage::attachViewport()
{
    // The width is the viewport's 1120 px less the 14 px scroll bar, so nothing is hidden
    // sideways. completeSetup() later raises the height.
    body.setSize(1106, 1100);
    // The body is a member of this page, so the viewport must not delete it; false leaves the
    // ownership here.
    viewport.setViewedComponent(&body, false);
    // Only the vertical bar may appear. The two last arguments also rule out scrolling in a
    // direction whose bar is not shown.
    viewport.setScrollBarsShown(true, false, false, false);
    viewport.setScrollBarThickness(14);
    editor.canvas.addChildComponent(viewport);
    viewport.setComponentID("settings.panel");
    // Keeps Tab traversal among the page's own controls instead of letting it move on to the
    // canvas controls behind the overlay.
    viewport.setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    viewport.setBounds(80, 78, 1120, 584);
}

// Relies on the controls from build() being direct children of the body by now, since
// findChildWithID() does not search deeper levels. Those that are not found get no place.
void AdvancedPage::completeSetup()
{
    // Latency and the family filter.
    body.addAndMakeVisible(latencyLabel);
    latencyLabel.setComponentID("processing.latency");
    // The latency is one constant for all algorithms, so the text is written once here and
    // refresh() leaves it alone.
    latencyLabel.setText(juce::String(Processor::latencySamples) + " samples / all algorithms",
                         juce::dontSendNotification);
    latencyLabel.setFont(vorlen::ui::interfaceFont(13.5f));
    latencyLabel.setJustificationType(juce::Justification::centredLeft);
    latencyLabel.setColour(juce::Label::textColourId, vorlen::ui::textColour);
    body.addAndMakeVisible(algorithmFamilyBox);
    algorithmFamilyBox.setComponentID("algorithm.family");
    // IDs start at 1 because a JUCE combo box uses 0 for no selection. ALL FAMILIES becomes 1,
    // BUFFER 2, and so on up to DIGITAL with 7.
    int familyId = 1;
    for (const auto* family : { "ALL FAMILIES", "BUFFER", "GRAIN", "TIME", "TONAL", "SPECTRAL", "DIGITAL" })
        algorithmFamilyBox.addItem(family, familyId++);
    // Sets the starting choice silently, so that setup is not taken for a filter change by the
    // user.
    algorithmFamilyBox.setSelectedId(1, juce::dontSendNotification);

    // The audio policies, the reset and the field status; then every control's place.
    editor.button(resetAlgorithmButton, "algorithm.reset", [this] { editor.timerCallback(); });
    body.addAndMakeVisible(motionFilterBox);
    motionFilterBox.setComponentID("motion.filter.version");
    // The item IDs are the engine's version numbers. applyVersionChoice() later rewrites these
    // texts by ID, so the handover and motion filter boxes must each keep exactly items 1 and 2.
    motionFilterBox.addItem("ORIGINAL / SAVED SOUND", 1);
    motionFilterBox.addItem("SMOOTH / RECOMMENDED", 2);
    body.addAndMakeVisible(evolveFamilyBox);
    evolveFamilyBox.setComponentID("evolve.family.policy");
    evolveFamilyBox.addItem("Prefer last family", 1);
    evolveFamilyBox.addItem("Explore families", 2);
    body.addAndMakeVisible(handoverBox);
    handoverBox.setComponentID("handover.version");
    handoverBox.addItem("ORIGINAL / SAVED SOUND", 1);
    handoverBox.addItem("KEEP OUTGOING SOUND / RECOMMENDED", 2);
    body.addAndMakeVisible(resetAlgorithmButton);
    fieldStatusLabel.setFont(vorlen::ui::interfaceFont(13.0f));
    fieldStatusLabel.setJustificationType(juce::Justification::centredLeft);
    fieldStatusLabel.setColour(juce::Label::textColourId, vorlen::ui::mutedTextColour);
    // Runs after the additions above, because a control that joins the body later would not be
    // found and would stay without a place.
    for (const auto& place : placements)
        if (auto* control = body.findChildWithID(place.componentId))
            control->setBounds(place.x, place.y, place.width, place.height);
    // The evolve family box stands in for this slider, so it stays bound but out of sight.
    randomSurpriseSlider.setVisible(false);

    // CLOSE stays put while the page scrolls.
    viewport.addAndMakeVisible(settingsCloseButton);
    // These bounds are in the viewport's coordinates. The right edge is 1018 + 78 = 1096, which
    // stays clear of the scroll bar that begins at 1106.
    settingsCloseButton.setBounds(1018, 10, 78, 32);
    // The scrolled content and the button are siblings inside the viewport, so the button must be
    // kept in front to stay visible and clickable.
    settingsCloseButton.setAlwaysOnTop(true);
    // Makes CLOSE the first stop for the keyboard among the viewport's controls, although it was
    // added last.
    settingsCloseButton.setExplicitFocusOrder(1);

    newFieldButton.setButtonText("NEW XY FIELD");
    variateFieldButton.setButtonText("VARY XY FIELD");
    // The seed label and the family box are missing from the placement table, so they are placed
    // by hand, again in the body's coordinates.
    seedLabel.setBounds(34, 1050, 496, 34);
    seedLabel.setJustificationType(juce::Justification::centredLeft);
    algorithmFamilyBox.setBounds(556, 1050, 516, 34);
    // Leaves 16 px below the last panel, which ends at y 1102, so its lower edge can be scrolled
    // fully into view.
    body.setSize(1106, 1118);
}

void AdvancedPage::layout()
{
    viewport.setBounds(80, 78, 1120, 584);
    // Raises the page above its siblings on the canvas; false keeps the keyboard focus where it
    // is.
    viewport.toFront(false);
}

void AdvancedPage::setFixedTooltips()
{
    divideLfoPhaseSlider.setTooltip("Buffer Resonance divide LFO starting phase.");
    bufferLfoPhaseSlider.setTooltip("Buffer Resonance duration LFO starting phase.");
    latchBoundaryBox.setTooltip("Buffer Resonance LATCH boundary. Select LATCH to use the boundary choice.");
    divideLfoBeatsBox.setTooltip("Buffer Resonance divide LFO cycle in beats;enable its SYNC switch.");
    bufferLfoBeatsBox.setTooltip("Buffer Resonance duration LFO cycle in beats;enable its SYNC switch.");
    dcFilterButton.setTooltip("Adaptive Buffer Resonance wet DC filter.");
    attackProtectButton.setTooltip("Adaptive Buffer Resonance attack protection,available with SOFT/LATCH.");
    evolutionSlider.setTooltip("Adaptive Buffer Resonance evolution amount,available with SOFT/LATCH.");
}

// Reads the parameters first and then derives every enabled state from the same few flags. Enabled
// states are written on each call, while the MIDI texts, the behaviour tooltip and the version
// texts are written only after a change.
void AdvancedPage::refresh(int algorithm, const SessionStatus& sessionStatus)
{
    const float transition = editor.parameterValue(pi::transition);
    // Maps the 0 to 1 value to three steps: 0 gives 0, 0.5 gives 1 and 1 gives 2, where 2 is
    // LATCH.
    const int transitionStep = juce::roundToInt(transition * 2.0f);
    // True for SOFT and LATCH alike: both 0.5 and 1 lie above the threshold, and 0 does not.
    const bool soft = transition > 0.1f;
    const bool adaptive = editor.parameterValue(pi::engineBehavior) >= 0.5f;
    const bool fieldOn = editor.parameterValue(pi::fieldEnabled) >= 0.5f;
    const bool pitchMap = hasPitchMap(static_cast<std::uint32_t>(algorithm));
    const bool buffer = isSlot(algorithm, Slot::bufferResonance);
    const bool knownAlgorithm = algorithm < static_cast<int>(algorithmCount);

    // The seed and the field status.
    seedLabel.setEnabled(editor.parameterValue(pi::randomLockSeed) < 0.5f);
    // A refresh during editing would replace the digits the user is typing, so the text is left
    // alone until the editor closes.
    if (! seedLabel.isBeingEdited())
        seedLabel.setText(juce::String(sessionStatus.randomSeed), juce::dontSendNotification);
    fieldStatusLabel.setText("Field seed " + juce::String(sessionStatus.fieldSeed) + " / epoch "
                                 + juce::String(sessionStatus.fieldEpoch),
                             juce::dontSendNotification);

    // The Buffer Resonance controls act only for Buffer Resonance; under the performance field the behaviour is
    // adaptive and LATCH's boundary follows TRANSITION.
    for (juce::Component* control : std::initializer_list<juce::Component*> {
             &interruptButton, &divideLfoShapeBox, &bufferLfoShapeBox, &divideLfoSyncButton, &bufferLfoSyncButton,
             &divideLfoDepthSlider, &bufferLfoDepthSlider, &divideLfoPhaseSlider, &bufferLfoPhaseSlider })
        control->setEnabled(buffer);
    engineBehaviorBox.setEnabled(buffer && ! fieldOn);
    const bool divideSync = editor.parameterValue(pi::divideLfoSync) >= 0.5f;
    const bool bufferLfoSync = editor.parameterValue(pi::bufferLfoSync) >= 0.5f;
    // Sync decides which of the two speed controls is live. With sync on, the beats box is enabled
    // and the rate slider below is not; with sync off it is the other way round. Outside Buffer
    // Resonance neither is enabled.
    divideLfoBeatsBox.setEnabled(buffer && divideSync);
    bufferLfoBeatsBox.setEnabled(buffer && bufferLfoSync);
    divideLfoRateSlider.setEnabled(buffer && ! divideSync);
    bufferLfoRateSlider.setEnabled(buffer && ! bufferLfoSync);
    // With the field on, the raw TRANSITION value must exceed 0.75; with it off, the rounded step
    // must be LATCH. A value of 0.6 rounds to step 1, so the box is disabled in both cases.
    latchBoundaryBox.setEnabled(buffer && (fieldOn ? transition > 0.75f : transitionStep == 2));
    dcFilterButton.setEnabled(buffer && adaptive);
    noteMappingBox.setEnabled(buffer && adaptive);
    attackProtectButton.setEnabled(buffer && adaptive && soft);
    evolutionSlider.setEnabled(buffer && adaptive && soft);
    // Needs SOFT or LATCH but not the adaptive engine, unlike the attack and evolution controls
    // above.
    smoothSlider.setEnabled(buffer && soft);

    // 22, 23: MIDI.
    midiModeBox.setEnabled(knownAlgorithm);
    midiChannelBox.setEnabled(knownAlgorithm);
    bendSlider.setEnabled(pitchMap);
    // The cached code starts at -1, so the first refresh with a real algorithm writes these texts.
    // Later calls skip them until the algorithm changes.
    if (algorithm != midiTextsAlgorithm)
    {
        midiTextsAlgorithm = algorithm;
        // Item 2 stays in the list even without a pitch map; it is greyed out and its text gives
        // the reason.
        midiModeBox.setItemEnabled(2, pitchMap);
        setComboItemText(midiModeBox, 2, pitchMap ? "Pitch Follow" : "Pitch Follow (no pitch map)");
        midiModeBox.setTooltip(slotFace(algorithm).midiTooltip);
        bendSlider.setTooltip(pitchMap ? "Bend follows the active note channel; range in semitones. New cores report "
                                         "speed/period limiting. NOTE MAPPING applies only to Buffer Resonance."
                                       : "This algorithm has no note-to-pitch mapping. Use Note Trigger for its "
                                         "supported MIDI capture/clock behavior.");
    }

    // 24: the behaviour chooser's tooltip (the fixed ones are set once, before the first refresh).
    if (const int tipMode = buffer && fieldOn ? 1 : 0; tipMode != engineBehaviorTipMode)
    {
        // Remembers which of the two tooltips is set. The initial -1 matches neither mode, so the
        // first refresh always sets one.
        engineBehaviorTipMode = tipMode;
        engineBehaviorBox.setTooltip(tipMode == 1 ? "Order / Form uses adaptive buffer lengths."
                                                  : "Buffer Resonance behavior:Legacy or Adaptive. This setting "
                                                    "belongs to Buffer Resonance.");
    }

    refreshPolicyChoices(algorithm, sessionStatus);
}

// Checks for a negative algorithm before the cast to unsigned, which would otherwise turn -1 into
// a huge code. The version texts come last because an early return guards them.
void AdvancedPage::refreshPolicyChoices(int algorithm, const SessionStatus& status)
{
    // The policy is not stored separately but read from the surprise value: 0.2 shows item 1,
    // prefer the last family, and 0.5 shows item 2, explore.
    applyModelChoice(evolveFamilyBox, editor.parameterValue(pi::randomSurprise) < 0.35f ? 1 : 2);
    // Every algorithm whose latency fits the fixed profile can run, and be reset.
    resetAlgorithmButton.setEnabled(algorithm >= 0
                                    && fitsLatency(static_cast<std::uint32_t>(algorithm), Processor::latencySamples));

    // The order must stay the same between calls, since the array is compared as a whole with the
    // one kept from the last update.
    const std::array<std::uint32_t, 4> versions { status.handoverVersion, status.activeHandoverVersion,
                                                  status.motionFilterVersion, status.activeMotionFilterVersion };
    // Nothing that must run on each refresh may be added below this return, because it is taken
    // whenever the four versions are unchanged.
    if (versions == shownVersions)
        return;
    shownVersions = versions;
    applyVersionChoice(handoverBox, status.handoverVersion, status.activeHandoverVersion,
                       "KEEP OUTGOING SOUND / RECOMMENDED");
    applyVersionChoice(motionFilterBox, status.motionFilterVersion, status.activeMotionFilterVersion,
                       "SMOOTH / RECOMMENDED");
}
} // namespace vorlen::v5
