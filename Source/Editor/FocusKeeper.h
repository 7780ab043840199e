#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen::v5
{
// Gives the keyboard focus to the control an overlay opens with (its selected item) so that it keeps it when the
// window is activated late.
//
// JUCE's window, when it is activated, hands the focus to the control that had it when the window last lost the
// focus. A host may activate the window only after the click that opened the overlay; the window would then hand the
// focus to a control of the page behind, or to another item of the overlay that had it at an earlier opening. When
// the window takes the focus at once, the keeper makes it remember the overlay's control; when it does not, the
// keeper gives that control the focus back from whatever the activation hands it to. Another window (a dialog, a
// drop-down list) keeps what it takes. Message thread only.
class FocusKeeper : private juce::FocusChangeListener
{
public:
    FocusKeeper();
    ~FocusKeeper() override;

    // Gives the keyboard focus to a control of a shown overlay.
    void focus(juce::Component& control);

private:
    void globalFocusChanged(juce::Component* focusedNow) override;

    juce::Component::SafePointer<juce::Component> target;
    // The window had not taken the focus when the overlay gave it: the next focus change in it is its activation.
    bool activationPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FocusKeeper)
};
} // namespace vorlen::v5
