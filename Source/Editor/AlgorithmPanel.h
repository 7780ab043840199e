#pragma once

#include "Editor/AlgorithmChoice.h"
#include "UI/DrevSlider.h"
#include "V5/Session/SessionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string>

namespace vorlen::v5
{
class Editor;

// The algorithm panel on the left: the algorithm chooser with its arrows; Buffer Resonance's DIVIDE and BUFFER,
// BUFFER SYNC with its beats and TRANSITION; the VAR knobs in the places the algorithm gives them; under the chooser
// the context button or the algorithm's hint. It owns these controls, places them and brings them into line with
// the parameters and the session status; they sit on the editor's canvas. Message thread only: the editor builds
// it, lays it out and runs its refresh.
class AlgorithmPanel
{
public:
    explicit AlgorithmPanel(Editor& owner) : editor(owner) {}

    // At construction: the chooser and its arrows, TRANSITION, BUFFER SYNC and its beats join the canvas, the VAR
    // knobs the editor's settings panel, until the layout brings them back.
    void build();
    // Once the main page's controls are back on the canvas: DIVIDE and BUFFER join it, and every knob takes its
    // style.
    void addKnobs();
    // Then, after FIX SELECTIONS, the context button and the hint join the canvas.
    void addContextControls();
    // What the arrows do, and the texts the knobs show and take in the units of what they control.
    void installActions();
    // Places the controls in the panel's area, each VAR knob in its own place until the refresh moves it to the place
    // the algorithm gives it.
    void layout(const juce::Rectangle<int>& panelArea);
    // The chooser follows the algorithm, the family filter and the reference; the knobs and the Buffer Resonance
    // controls the algorithm and their parameters; the context button the reference.
    void refresh(int algorithm, const SessionStatus& status);

    AlgorithmChoice algorithmChoice;
    juce::TextButton algorithmPreviousButton { "<" }, algorithmNextButton { ">" };
    vorlen::ui::DrevSlider divideSlider { false }, bufferSlider { false };
    juce::TextButton bufferSyncButton { "BUFFER SYNC" };
    juce::ComboBox bufferBeatsBox { {} };
    std::array<juce::TextButton, 3> transitionButtons;
    std::array<vorlen::ui::DrevSlider, 4> varSliders { vorlen::ui::DrevSlider(true), vorlen::ui::DrevSlider(true),
                                                       vorlen::ui::DrevSlider(true), vorlen::ui::DrevSlider(true) };
    juce::TextButton algorithmContextButton { "CHOOSE REFERENCE..." };
    juce::Label algorithmHintLabel;

private:
    // The bounds of the VAR knob at place 0 (top left) to 3 (bottom right) of the two-by-two grid.
    [[nodiscard]] juce::Rectangle<int> varKnobBounds(int place) const noexcept;
    // HARD, SOFT and LATCH write 0, 0.5 and 1 to TRANSITION.
    void transitionClicked(int step);

    // The steps of the refresh.
    void refreshChooser(int algorithm);
    void refreshStepping(int algorithm, const SessionStatus& status);
    void refreshVarKnobs(int algorithm);
    void refreshChooserItems(const SessionStatus& status);
    void refreshBufferControls(int algorithm);
    void refreshContextControls(int algorithm, const SessionStatus& status);

    Editor& editor;
    juce::Rectangle<int> area; // the panel's, as the layout placed it
    // What the refresh last wrote where writing again would cost more than comparing.
    int infoTooltipAlgorithm = -1; // the algorithm the chooser's tooltip describes
    int steppingState = -1;        // the algorithm, family filter and reference the step buttons were set for
    int varKnobAlgorithm = -1;     // the algorithm the VAR knobs' texts, titles and tooltips describe
    int chooserItemsState = -1;    // the family filter and reference the chooser's items were enabled for
    int bufferControlsState = -1;  // Buffer Resonance and sync as the Buffer Resonance controls show them
    int hintAlgorithm = -1;        // the algorithm the hint under the chooser sums up
    struct ReferenceShown
    {
        bool analysed = false;
        std::string name;
    };
    ReferenceShown shownReference { true, "\n" }; // never a real reference: the first refresh writes
};
} // namespace vorlen::v5
