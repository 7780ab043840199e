#pragma once

#include "V5/Session/SessionStatus.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
class Editor;

// The header strip above the panels: the factory chooser with its arrows, compare A / B / COPY, help and ADVANCED.
// It owns these controls, places them and brings them into line with the session status; they sit on the editor's
// canvas. Message thread only: the editor builds it, lays it out and runs its refresh.
class HeaderPanel
{
public:
    explicit HeaderPanel(Editor& owner) : editor(owner) {}

    // At construction: the chooser and the buttons join the canvas.
    void build();
    // Once the layout is set up: the factory arrows join the canvas.
    void addFactoryArrows();
    void layout();
    // The factory chooser follows the match, the compare buttons the compare slot.
    void refresh(const SessionStatus& status);

    juce::TextButton presetPreviousButton { "<" }, presetNextButton { ">" };
    juce::ComboBox presetBox { {} };
    juce::TextButton compareAButton { "A" }, compareBButton { "B" }, compareCopyButton { "COPY" };
    juce::TextButton helpButton { "?" }, settingsButton { "SET" };

private:
    Editor& editor;
    // What the refresh last wrote where writing again would cost more than comparing.
    int presetItemsLatency = -1; // the latency the factory chooser's items were enabled for
    int presetTooltipMatch = -2; // the factory match the chooser's tooltip describes
};
} // namespace vorlen::v5
