#pragma once

#include "V5/Session/SessionModel.h"
#include "V5/Session/SessionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vorlen::v5
{
class Editor;

// The scene and trace strip: the scene buttons A to H, CAPTURE and SAVE, and TRACE with record, play and stop. It
// owns these controls, places them and brings them into line with the session status; they sit on the editor's
// canvas. Message thread only: the editor builds it, lays it out and runs its refresh.
class SceneStrip
{
public:
    explicit SceneStrip(Editor& owner) : editor(owner) {}

    // At construction: the buttons join the canvas.
    void build();
    void layout();
    // The scene buttons follow the current scene, its changes and the occupied scenes; the trace buttons the
    // trace state and the TRACE button.
    void refresh(const SessionStatus& status);
    // TRACE shows or hides the record, play and stop buttons.
    void toggleTraceExpanded() noexcept { traceExpanded = ! traceExpanded; }

    std::array<juce::TextButton, SessionModel::sceneCount> sceneButtons;
    juce::TextButton captureButton { "CAPTURE" }, sceneSaveButton { "SAVE" };
    juce::TextButton traceRecordButton { "REC" }, tracePlayButton { ">" }, traceStopButton { "STOP" },
        traceExpandButton { "TRACE" };

private:
    Editor& editor;
    bool traceExpanded = true;
    int sceneTextsState = -1; // the current scene and whether it is dirty, as the scene buttons name them
};
} // namespace vorlen::v5
