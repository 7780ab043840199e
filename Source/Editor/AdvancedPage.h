#pragma once

#include "UI/DrevSlider.h"
#include "V5/Session/SessionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace vorlen::v5
{
class Editor;

// The advanced page: a scrolling overlay with the MIDI, clock, scene and trace settings, EVOLVE and the randomiser's
// preferences, the audio policies, the XY landscape, the Buffer Resonance options, the seed and the family filter.
// It owns these controls, their viewport and body, places them and brings them into line with the parameters and
// the session status. Message thread only: the editor builds it, lays it out and runs its refresh.
class AdvancedPage
{
public:
    // The scrolling view of the page; CLOSE sits on it, outside the scrolled body.
    class Viewport : public juce::Viewport
    {
    public:
        ~Viewport() override;
        void paint(juce::Graphics& g) override;
        void paintOverChildren(juce::Graphics& g) override;
        // Scrolls the page so that the focused control shows with 12 px around it; a control once revealed is not
        // chased again while it keeps the focus.
        void keepFocusVisible();

    private:
        juce::WeakReference<juce::Component> revealed;
    };

    // The page itself: opaque, so that it covers the main page while it shows. Its paint draws the page title,
    // the section panels and the label above every control.
    class Body : public juce::Component
    {
    public:
        Body() { setOpaque(true); }
        void paint(juce::Graphics& g) override;
    };

    explicit AdvancedPage(Editor& owner) : editor(owner) {}

    // At construction: the page's controls are bound and join the canvas or the editor's settings panel, from where
    // the layout gathers them into the body.
    void build();
    // Once the editor's controls are gathered in the body: the viewport joins the canvas, hidden.
    void attachViewport();
    // Then the page's own choosers and labels, every control's place on the body, and CLOSE on the viewport.
    void completeSetup();
    void layout();
    // The tooltips that never change, set once when the editor opens, where the refresh would set them first.
    void setFixedTooltips();
    // What the current algorithm, the pad mode, TRANSITION and the session status allow and show.
    void refresh(int algorithm, const SessionStatus& status);

    Viewport viewport;
    Body body;

    vorlen::ui::DrevSlider tempoSlider { false }, smoothSlider { true }, divideLfoRateSlider { false },
        divideLfoDepthSlider { true }, bufferLfoRateSlider { false }, bufferLfoDepthSlider { true },
        divideLfoPhaseSlider { false }, bufferLfoPhaseSlider { false }, bendSlider { false }, evolutionSlider { false };
    juce::TextButton interruptButton { "INTERRUPT" };
    juce::ComboBox engineBehaviorBox { {} }, noteMappingBox { {} }, midiChannelBox { {} };
    juce::TextButton dcFilterButton { "WET DC FILTER" }, attackProtectButton { "ATTACK PROTECT" };
    juce::ComboBox divideLfoShapeBox { {} }, bufferLfoShapeBox { {} }, divideLfoBeatsBox { {} },
        bufferLfoBeatsBox { {} }, midiModeBox { {} }, latchBoundaryBox { {} }, sceneBoundaryBox { {} },
        traceLengthBox { {} }, traceModeBox { {} };
    juce::TextButton divideLfoSyncButton { "SYNC" }, bufferLfoSyncButton { "SYNC" };
    juce::TextButton settingsCloseButton { "CLOSE" };
    juce::ComboBox algorithmFamilyBox { {} }, motionFilterBox { {} }, handoverBox { {} };
    juce::Label latencyLabel;
    juce::TextButton resetAlgorithmButton { "RESET ALGORITHM + MOTION" };
    juce::TextButton autoMapButton { "PRESET RATE" };
    juce::TextButton evolveButton { "EVOLVE" }, lockRateButton { "LOCK RATE" }, lockFamilyButton { "LOCK FAMILY" },
        lockSeedButton { "LOCK SEED" };
    juce::ComboBox randomIntervalBox { {} }, randomDwellBox { {} }, evolveFamilyBox { {} };
    vorlen::ui::DrevSlider randomChanceSlider { true }, randomVarianceSlider { true }, randomSurpriseSlider { true };
    juce::Label seedLabel;
    juce::TextButton newFieldButton { "NEW FIELD" }, variateFieldButton { "VARIATE" };
    juce::Label fieldStatusLabel;

private:
    // The policy choosers follow the versions requested and running, RESET whether the algorithm can run.
    void refreshPolicyChoices(int algorithm, const SessionStatus& status);

    Editor& editor;
    // What the refresh last wrote where writing again would cost more than comparing.
    int midiTextsAlgorithm = -1;    // the algorithm the MIDI controls' item, texts and tooltips describe
    int engineBehaviorTipMode = -1; // whether the behaviour chooser's tooltip says the field overrides it
    std::array<std::uint32_t, 4> shownVersions {}; // requested and active handover, then motion filter
};
} // namespace vorlen::v5
