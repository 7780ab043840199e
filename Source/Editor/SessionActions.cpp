// The click and change actions of the editor's session controls: factory sounds, compare A/B, scenes with their
// confirmations, traces, algorithm and motion choice, the randomiser, the seed field and the performance field. Each
// calls one operation of the processor's session host, which changes the session under the session mutex, and then
// runs the refresh so that the window shows the result at once. Message thread only.
#include "Editor/Editor.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Plugin/Processor.h"

#include <limits>
#include <optional>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// A question in the editor's one dialog slot: the first button answers 1.
juce::MessageBoxOptions question(juce::Component& editor, const juce::String& title, const juce::String& message,
                                 const juce::String& confirm)
{
    return juce::MessageBoxOptions()
        .withIconType(juce::MessageBoxIconType::QuestionIcon)
        .withTitle(title)
        .withMessage(message)
        .withButton(confirm)
        .withButton("CANCEL")
        .withAssociatedComponent(&editor);
}

// An unsigned 64-bit decimal number that is the whole text: digits only, at least one, no sign, no overflow.
std::optional<std::uint64_t> parseSeed(const juce::String& text)
{
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    if (text.isEmpty())
        return std::nullopt;

    std::uint64_t value = 0;
    for (const auto c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (largest - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

constexpr const char* sceneChangedTitle = "Scene changed";
} // namespace

void Editor::installSessionActions()
{
    const auto refreshAfter = [this](auto operation)
    {
        return [this, operation]
        {
            operation();
            refresh();
        };
    };

    header.presetBox.onChange = [this]
    {
        if (const int id = header.presetBox.getSelectedId(); id > 0)
            processor.session().loadFactoryPreset(static_cast<std::uint32_t>(id - 1));
        refresh();
    };
    header.compareAButton.onClick = refreshAfter([this] { processor.session().selectCompareSlot(0); });
    header.compareBButton.onClick = refreshAfter([this] { processor.session().selectCompareSlot(1); });
    header.compareCopyButton.onClick = refreshAfter([this] { processor.session().copyCompareSlot(); });
    for (unsigned j = 1; j <= sceneStrip.sceneButtons.size(); ++j)
        sceneStrip.sceneButtons[j - 1].onClick = [this, j] { sceneClick(j); };
    sceneStrip.captureButton.onClick = [this]
    {
        if (! processor.session().captureScene())
            showInformation("Scenes full", "Select a scene and use SAVE to replace it.");
        refresh();
    };
    sceneStrip.sceneSaveButton.onClick = [this] { sceneSave(); };

    sceneStrip.traceExpandButton.onClick = refreshAfter([this] { sceneStrip.toggleTraceExpanded(); });
    sceneStrip.traceRecordButton.onClick = [this] { traceRecord(); };
    sceneStrip.tracePlayButton.onClick = [this] { tracePlay(); };
    sceneStrip.traceStopButton.onClick = refreshAfter([this] { processor.session().stopTrace(); });

    algorithmPanel.algorithmChoice.onChange = [this] { algorithmChosen(); };
    motionPanel.motionPreviousButton.onClick = refreshAfter([this] { processor.session().stepMotionShape(-1); });
    motionPanel.motionNextButton.onClick = refreshAfter([this] { processor.session().stepMotionShape(+1); });
    motionPanel.motionBox.onChange = [this]
    {
        if (const int id = motionPanel.motionBox.getSelectedId(); id > 0)
            processor.session().selectMotionShape(static_cast<std::uint32_t>(id - 1));
        refresh();
    };

    randomiserRow.randomizeButton.onClick = refreshAfter([this] { processor.session().randomize(false, true); });
    randomiserRow.mutateButton.onClick = refreshAfter([this] { processor.session().randomize(true, true); });
    // Choosing a character writes it through the box's binding and generates a sound in it at once.
    randomiserRow.randomModeBox.onChange = [this, writeMode = randomiserRow.randomModeBox.onChange]
    {
        if (randomiserRow.randomModeBox.getSelectedId() <= 0)
            return;
        if (writeMode)
            writeMode();
        processor.session().randomize(false, true);
        refresh();
    };
    randomiserRow.undoButton.onClick = refreshAfter([this] { processor.session().undoRandom(); });
    randomiserRow.redoButton.onClick = refreshAfter([this] { processor.session().redoRandom(); });
    advancedPage.seedLabel.onTextChange = [this] { seedEntered(); };

    advancedPage.newFieldButton.onClick = refreshAfter([this] { processor.session().newField(); });
    advancedPage.variateFieldButton.onClick = refreshAfter([this] { processor.session().variateField(); });
}

void Editor::showInformation(const juce::String& title, const juce::String& message)
{
    messageBox.show(juce::MessageBoxOptions()
                        .withIconType(juce::MessageBoxIconType::InfoIcon)
                        .withTitle(title)
                        .withMessage(message)
                        .withButton("OK")
                        .withAssociatedComponent(this),
                    nullptr);
}

void Editor::sceneClick(unsigned scene)
{
    const auto guard = processor.session().takeSceneEditGuard();
    if (guard == nullptr)
    {
        refresh();
        return;
    }

    // Nothing unsaved: the switch runs at once, unless the session moved between the guard and the switch.
    if (! guard->hasScene || guard->sceneSound.equals(guard->currentSound, false))
    {
        if (! processor.session().selectSceneChecked(scene, *guard))
            showInformation(sceneChangedTitle, "The sound or scene selection changed during this action. Review the "
                                               "current sound before switching again.");
        refresh();
        return;
    }

    const juce::Component::SafePointer<Editor> self(this);
    messageBox.show(question(*this, "Leave unsaved scene changes?",
                             "Use SAVE first to keep changes in the selected scene. Continue with the new selection?",
                             "CONTINUE"),
                    [self, guard, scene](int answer)
                    {
                        if (self == nullptr || answer != 1)
                            return;
                        if (! self->processor.session().selectSceneChecked(scene, *guard))
                            self->showInformation(sceneChangedTitle,
                                                  "The sound or scene selection changed while this dialog was open. "
                                                  "The scene switch was cancelled; review the current sound before "
                                                  "switching again.");
                        self->refresh();
                    });
}

void Editor::sceneSave()
{
    const auto guard = processor.session().takeSceneEditGuard();
    if (guard == nullptr || ! guard->hasScene)
    {
        // No scene to replace: SAVE stores into a free one without asking, and says nothing when none is free.
        if (guard != nullptr)
            processor.session().captureScene();
        refresh();
        return;
    }

    const auto letter = juce::String::charToString(static_cast<juce::juce_wchar>('A' + guard->scene - 1));
    const juce::Component::SafePointer<Editor> self(this);
    messageBox.show(question(*this, "Save scene changes?", "Replace Scene " + letter + " with the current settings?",
                             "SAVE"),
                    [self, guard](int answer)
                    {
                        if (self == nullptr || answer != 1)
                            return;
                        if (! self->processor.session().replaceScene(*guard))
                            self->showInformation(sceneChangedTitle,
                                                  "The sound or scene selection changed while this dialog was open. "
                                                  "Nothing was saved. Review the current sound and use SAVE again.");
                        self->refresh();
                    });
}

void Editor::traceRecord()
{
    // A sound without a trace arms at once; an existing trace is replaced only when the user says so.
    if (processor.session().armTraceRecording(false))
    {
        refresh();
        return;
    }

    const juce::Component::SafePointer<Editor> self(this);
    messageBox.show(question(*this, "Record a new trace?",
                             "Replace the existing path after the new recording finishes?", "RECORD"),
                    [self](int answer)
                    {
                        if (self == nullptr || answer != 1)
                            return;
                        self->processor.session().armTraceRecording(true);
                        self->refresh();
                    });
}

void Editor::tracePlay()
{
    SessionStatus status;
    if (processor.session().getSessionStatus(status).tracePoints < 2)
        return;

    auto& play = parameter(pi::tracePlay);
    play.beginChangeGesture();
    play.setValueNotifyingHost(play.getValue() < 0.5f ? 1.0f : 0.0f);
    play.endChangeGesture();
    refresh();
}

void Editor::algorithmChosen()
{
    const int id = algorithmPanel.algorithmChoice.getSelectedId();
    if (id > 0 && algorithmPanel.algorithmChoice.isItemEnabled(id))
    {
        SessionStatus status;
        processor.session().getSessionStatus(status);
        const auto code = static_cast<std::uint32_t>(id - 1);
        if (code < algorithmCount && (! algorithmRegistry[code].needsReference || status.referenceAnalysed))
            processor.session().selectAlgorithm(code);
    }
    refresh();
}

void Editor::seedEntered()
{
    // A refused text changes nothing; the refresh puts the current seed back into the label either way.
    if (const auto seed = parseSeed(advancedPage.seedLabel.getText().trim()))
        processor.session().setRandomSeed(*seed);
    refresh();
}
} // namespace vorlen::v5
