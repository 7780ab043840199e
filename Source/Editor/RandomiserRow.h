#pragma once

#include "V5/Session/SessionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
class Editor;

// The randomiser row under the panels: the character chooser, RANDOMIZE, MUTATE, UNDO, REDO and the two locks. It
// owns these controls, places them and brings UNDO and REDO into line with the session status; they sit on the
// editor's canvas. Message thread only: the editor builds it, lays it out and runs its refresh.
class RandomiserRow
{
public:
    explicit RandomiserRow(Editor& owner) : editor(owner) {}

    // At construction: the controls join the canvas, the chooser and the locks bound to their parameters.
    void build();
    void layout();
    // UNDO and REDO act while the session has a sound to go back or forward to.
    void refresh(const SessionStatus& status);

    juce::TextButton randomizeButton { "RANDOMIZE" }, mutateButton { "MUTATE" }, undoButton { "BACK" },
        redoButton { "FORWARD" };
    juce::TextButton lockAlgorithmButton { "LOCK ALG" }, lockMotionButton { "LOCK MOTION" };
    juce::ComboBox randomModeBox { {} };

private:
    Editor& editor;
};
} // namespace vorlen::v5
