/*
 * Hands the randomiser controls to the editor, places them in one row and enables UNDO and REDO
 * from the session status. The editor's installSessionActions sets what the buttons do and wraps
 * the change handler it finds on the chooser, so build has to bind the chooser first.
 */
#include "Editor/RandomiserRow.h"

#include "Editor/AlgorithmChoice.h"
#include "Editor/Editor.h"
#include "V5/Parameters/ParameterDefinitions.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

void RandomiserRow::build()
{
    const auto refreshAfter = [this] { editor.refresh(); };
    editor.button(randomizeButton, "random.generate", refreshAfter);
    editor.button(mutateButton, "random.mutate", refreshAfter);
    editor.combo(randomModeBox, pi::randomMode, nullptr);
    // Only the shown text changes; the parameter and its saved choices stay as they are.
    setComboItemText(randomModeBox, 2, "Balanced");
    randomModeBox.setTitle("Randomize character: Groove, Balanced or Wild");
    randomModeBox.setTooltip("Choose a character and generate immediately. RANDOMIZE generates again in that "
                             "character; MUTATE makes a smaller change on the current algorithm. Balanced is the saved "
                             "Hybrid random mode, separate from the Clocked Repeat hybrid algorithm.");
    // UNDO and REDO keep BACK and FORWARD as their component names.
    editor.button(undoButton, "random.undo", refreshAfter);
    editor.button(redoButton, "random.redo", refreshAfter);
    undoButton.setButtonText("UNDO");
    redoButton.setButtonText("REDO");
    editor.toggle(lockAlgorithmButton, pi::randomLockAlgorithm);
    editor.toggle(lockMotionButton, pi::randomLockMotion);
}

void RandomiserRow::layout()
{
    // Neighbours in a group stand 10 apart: 34 + 180 + 10 gives RANDOMIZE its 224. Wider gaps set
    // off UNDO at 550 and the locks at 826.
    randomModeBox.setBounds(34, 468, 180, 36);
    randomizeButton.setBounds(224, 468, 150, 36);
    mutateButton.setBounds(384, 468, 120, 36);
    undoButton.setBounds(550, 468, 95, 36);
    redoButton.setBounds(655, 468, 95, 36);
    lockAlgorithmButton.setBounds(826, 468, 195, 36);
    lockMotionButton.setBounds(1031, 468, 215, 36);
}

void RandomiserRow::refresh(const SessionStatus& status)
{
    undoButton.setEnabled(status.canUndo);
    redoButton.setEnabled(status.canRedo);
}
} // namespace vorlen::v5
