/*
 * Builds and places the scene and trace buttons and redraws their state from a session status. A
 * click does not touch the buttons' look itself: the action changes the session, or traceExpanded,
 * and the refresh that follows shows the result. The scene letters are rewritten only when the
 * current scene or its dirty flag changed, which sceneTextsState remembers between calls.
 */
#include "Editor/SceneStrip.h"

#include "Editor/Editor.h"
#include "V5/Parameters/ParameterDefinitions.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// Sets a component property and repaints it when the value changed (the look-and-feel reads it while painting).
void setPaintedProperty(juce::Component& component, const juce::Identifier& name, const juce::var& value)
{
    if (component.getProperties().set(name, value))
        component.repaint();
}
} // namespace

void SceneStrip::build()
{
    const auto refreshAfter = [this] { editor.refresh(); };
    for (int j = 0; j < 8; ++j)
    {
        auto& b = sceneButtons[static_cast<std::size_t>(j)];
        const auto letter = juce::String::charToString(static_cast<juce::juce_wchar>('A' + j));
        b.setButtonText(letter);
        b.setName(letter);
        // Ids count from 1 and the array from 0, so button A at index 0 becomes scene.1.
        editor.button(b, "scene." + juce::String(j + 1), refreshAfter);
    }
    editor.button(captureButton, "capture", refreshAfter);
    editor.button(sceneSaveButton, "scene.commit", refreshAfter);
    editor.button(traceExpandButton, "trace.expand", refreshAfter);
    editor.button(traceRecordButton, "trace.record", refreshAfter);
    editor.button(tracePlayButton, "trace.play", refreshAfter);
    editor.button(traceStopButton, "trace.stop", refreshAfter);
}

void SceneStrip::layout()
{
    // The buttons stand 50 apart and are 46 wide: H, the eighth, starts at 90 + 350 = 440 and ends
    // at 486.
    for (int n = 1; n <= 8; ++n)
        sceneButtons[static_cast<std::size_t>(n - 1)].setBounds(90 + 50 * (n - 1), 534, 46, 36);
    captureButton.setBounds(520, 534, 140, 36);
    sceneSaveButton.setBounds(670, 534, 100, 36);
    traceExpandButton.setBounds(826, 534, 100, 36);
    traceRecordButton.setBounds(936, 534, 95, 36);
    tracePlayButton.setBounds(1041, 534, 95, 36);
    traceStopButton.setBounds(1146, 534, 100, 36);
}

void SceneStrip::refresh(const SessionStatus& sessionStatus)
{
    // The scene buttons: the current one lit, a changed one marked, an occupied one drawn so.
    const int sceneTexts = static_cast<int>(sessionStatus.currentScene) * 2 + (sessionStatus.sceneDirty ? 1 : 0);
    // The number above packs both facts: scene 3 gives 6 when unchanged and 7 when dirty. The
    // initial -1 matches no such value, so the first refresh writes all the letters.
    const bool sceneTextsChanged = sceneTexts != sceneTextsState;
    sceneTextsState = sceneTexts;
    for (std::uint32_t j = 1; j <= 8; ++j)
    {
        auto& scene = sceneButtons[j - 1];
        const bool current = sessionStatus.currentScene == j;
        scene.setToggleState(current, juce::dontSendNotification);
        // Bit j - 1 stands for scene j, so a mask of 5 means that A and C are occupied.
        setPaintedProperty(scene, "sceneOccupied", ((sessionStatus.sceneMask >> (j - 1)) & 1u) != 0);
        if (! sceneTextsChanged)
            continue;
        const auto letter = juce::String::charToString(static_cast<juce::juce_wchar>('A' + static_cast<int>(j) - 1));
        scene.setButtonText(current && sessionStatus.sceneDirty ? letter + " *" : letter);
    }
    captureButton.setEnabled(sessionStatus.sceneMask != SessionModel::fullSceneMask);
    const auto scene = sessionStatus.currentScene;
    // Scene 0 means that none is selected. It is tested first because scene - 1 would wrap around
    // and make the shift invalid.
    const bool occupied = scene != 0 && ((sessionStatus.sceneMask >> (scene - 1)) & 1u) != 0;
    // SAVE is off only for an occupied scene without changes. With no scene selected it stays on,
    // and sceneSave then captures into a free one.
    sceneSaveButton.setEnabled(! (occupied && ! sessionStatus.sceneDirty));

    // The trace buttons.
    const bool tracePlayOn = editor.parameterValue(pi::tracePlay) >= 0.5f;
    // Fewer than two points make no path; tracePlay in the editor refuses the same case.
    tracePlayButton.setEnabled(sessionStatus.tracePoints > 1 && sessionStatus.traceSpaceMatches);
    tracePlayButton.setToggleState(tracePlayOn && sessionStatus.traceSpaceMatches, juce::dontSendNotification);
    // State 1 is armed and 2 is recording. Both light the button, but only 2 sets the recording
    // property.
    traceRecordButton.setToggleState(sessionStatus.traceState == 1 || sessionStatus.traceState == 2,
                                     juce::dontSendNotification);
    setPaintedProperty(traceRecordButton, "recording", sessionStatus.traceState == 2);
    traceExpandButton.setToggleState(traceExpanded, juce::dontSendNotification);
    for (auto* traceButton : { &traceRecordButton, &tracePlayButton, &traceStopButton })
        traceButton->setVisible(traceExpanded);
    traceRecordButton.setButtonText(sessionStatus.traceState == 1 ? "ARMED" : "REC");
    tracePlayButton.setButtonText(editor.parameterValue(pi::tracePlay) >= 0.5f ? "PAUSE" : "PLAY");
}
} // namespace vorlen::v5
