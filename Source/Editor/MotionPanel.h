#pragma once

#include "Editor/AlgorithmChoice.h"
#include "UI/DrevSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
class Editor;

// The motion panel: MOTION and the cycle chooser above it, the motion-shape chooser with its arrows, the motion
// view's place, the target chooser and DEPTH. It owns these controls (the view is the editor's), places them and
// brings the choosers into line with the parameters; they sit on the editor's canvas. Message thread only: the
// editor builds it, lays it out and runs its refresh.
class MotionPanel
{
public:
    explicit MotionPanel(Editor& owner) : editor(owner) {}

    // At construction: the chooser, its arrows and MOTION join the canvas; the target, the cycle and the depth wait
    // in the editor's settings panel until the layout brings them back.
    void build();
    // Once the layout is set up: the motion view joins the canvas.
    void addMotionView();
    // The cycle chooser's sections and items, which from then on no longer follow the cycle parameter's steps.
    void fillCycleChoice();
    // Places the controls in the panel's area, and MOTION and the cycle chooser above it.
    void layout(const juce::Rectangle<int>& area);
    // The shape chooser follows the shape, the target chooser the algorithm, the cycle chooser the cycle, MOTION
    // its parameter; answers whether the saved target fits the algorithm.
    bool refresh(int algorithm, int shape);

    juce::TextButton motionPreviousButton { "<" }, motionNextButton { ">" };
    juce::ComboBox motionBox { {} };
    juce::ComboBox motionTargetBox { {} };
    AlgorithmChoice cycleChoice;
    juce::TextButton motionButton { "MOTION" };
    vorlen::ui::DrevSlider motionDepthSlider { true };

private:
    void refreshCycleChoice(int shape);
    // MOTION says whether the motion is on.
    void refreshMotionButton();

    Editor& editor;
    // What the refresh last wrote where writing again would cost more than comparing.
    int motionTooltipShape = -1; // the shape the motion chooser's tooltip describes
    int targetChooserState = -1; // the algorithm and target fit the target chooser shows
    int cycleCaptionShape = -1;  // the shape "Follow shape" names
    int motionButtonState = -1;  // whether MOTION said the motion is on
};
} // namespace vorlen::v5
