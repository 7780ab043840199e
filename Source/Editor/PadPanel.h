#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
class Editor;

// The pad panel: the pad-mode button above it and the editor's XY pad, with the pad's texts, its field point and
// what it shows of the buffer. It owns the button, places both and brings the pad into line with the statuses and
// the button with the pad's mode; they sit on the editor's canvas. Message thread only: the editor builds it, lays it
// out and runs its refresh.
class PadPanel
{
public:
    explicit PadPanel(Editor& owner) : editor(owner) {}

    // At construction: the pad-mode button, bound, waits in the editor's settings panel until the layout brings it
    // back.
    void build();
    // Places the pad in the panel's area and the pad-mode button above it.
    void layout(const juce::Rectangle<int>& area);
    // Answers whether what the pad shows changed, so that the refresh repaints it at its end.
    bool refresh(int algorithm);

    juce::TextButton fieldButton { "PERFORMANCE FIELD" };

private:
    // The pad-mode button names the mode the pad is in and what switching does.
    void refreshFieldButton(bool fieldOn, bool buffer);

    Editor& editor;
    int padTextsMode = -1;     // the performance field, Buffer Resonance or neither, as the pad's texts say
    int fieldButtonState = -1; // the performance field and Buffer Resonance, as the pad-mode button names them
};
} // namespace vorlen::v5
