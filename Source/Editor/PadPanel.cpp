/*
 * Connects the pad and its mode button to the editor. build() attaches the button to its
 * parameter, layout() places both components, and refresh() passes engine values to the pad and
 * adapts the texts to the mode. The last pad mode and button state are remembered, so texts are
 * set again just when the mode changes.
 */
#include "Editor/PadPanel.h"

#include "Editor/Editor.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

void PadPanel::build()
{
    editor.toggle(fieldButton, pi::fieldEnabled);
    editor.settingsPanel.addAndMakeVisible(fieldButton);
}

void PadPanel::layout(const juce::Rectangle<int>& area)
{
    // Fixed coordinates within the settings panel, the button's parent; the given area places the
    // pad alone.
    fieldButton.setBounds(320, 83, 430, 32);
    // An area of 500 x 300 leaves the pad 452 x 244.
    editor.pad.setBounds(area.getX() + 24, area.getY() + 28, area.getWidth() - 48, area.getHeight() - 56);
}

// Returns whether the pad's drawing changed; a change of texts is not part of the result.
bool PadPanel::refresh(int algorithm)
{
    auto& pad = editor.pad;
    const auto& status = editor.engineStatus;
    const bool fieldOn = editor.parameterValue(pi::fieldEnabled) >= 0.5f;
    const bool buffer = isSlot(algorithm, Slot::bufferResonance);

    // The field point, then the buffer status and the trail.
    pad.setFieldPoint(status.fieldEnabled && status.historyWriteCount > 0, static_cast<float>(status.fieldX),
                      static_cast<float>(status.fieldY));
    const bool padChanged = pad.update(editor.bufferStatus, editor.parameterValue(pi::tracePlay) >= 0.5f);

    // The texts follow the mode: the performance field, Buffer Resonance's DIVIDE and BUFFER, or neither.
    if (const int padMode = fieldOn ? 0 : buffer ? 1 : 2; padMode != padTextsMode)
    {
        padTextsMode = padMode;
        if (fieldOn)
        {
            pad.setTitle("ORDER / FORM performance field");
            pad.setDescription("ORDER changes source structure; FORM transforms the selected program. Shift fine; "
                               "Ctrl locks Y; Alt locks X.");
        }
        else if (buffer)
        {
            pad.setTitle("DIVIDE / BUFFER XY");
            pad.setDescription("X divides the buffer; Y increases duration. Shift fine; Ctrl locks Y; Alt locks X.");
        }
        else
        {
            pad.setTitle("ORDER / FORM - drag to connect");
            pad.setDescription("Drag or use arrow keys to activate ORDER / FORM for this algorithm. Performance Field "
                               "lights when connected.");
        }
    }
    refreshFieldButton(fieldOn, buffer);
    // An algorithm code beyond the table disables the pad.
    pad.setEnabled(algorithm < static_cast<int>(algorithmCount));
    return padChanged;
}

void PadPanel::refreshFieldButton(bool fieldOn, bool buffer)
{
    // Bit 2 is the field and bit 1 Buffer Resonance, so 3 means both. The label depends on the
    // field first, the tooltip on the algorithm alone.
    const int state = (fieldOn ? 2 : 0) | (buffer ? 1 : 0);
    if (state == fieldButtonState)
        return;
    fieldButtonState = state;
    fieldButton.setButtonText(fieldOn  ? "PAD MODE  /  ORDER + FORM"
                              : buffer ? "PAD MODE  /  DIVIDE + BUFFER"
                                       : "ENABLE ORDER + FORM");
    fieldButton.setTooltip(buffer ? "Switch between Divide / Buffer and Order / Form."
                                  : "Toggle the Order / Form mapping.");
}
} // namespace vorlen::v5
