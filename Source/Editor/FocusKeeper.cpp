#include "Editor/FocusKeeper.h"

namespace vorlen::v5
{
FocusKeeper::FocusKeeper()
{
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

FocusKeeper::~FocusKeeper()
{
    juce::Desktop::getInstance().removeFocusChangeListener(this);
}

void FocusKeeper::focus(juce::Component& control)
{
    target = &control;
    control.grabKeyboardFocus();
    if (! control.hasKeyboardFocus(false))
    {
        activationPending = control.isShowing();
        return;
    }
    activationPending = false;
    // The grab may have reached a window that the server has activated and JUCE has not heard of yet; the window
    // then hands the focus, once it hears, to what had it when it last lost it. A loss recorded now makes that the
    // control; the grab after it finds the window active and takes the focus at once.
    if (auto* peer = control.getPeer())
    {
        peer->handleFocusLoss();
        control.grabKeyboardFocus();
    }
}

void FocusKeeper::globalFocusChanged(juce::Component* focusedNow)
{
    if (! activationPending || focusedNow == nullptr || target == nullptr || ! target->isShowing())
        return;
    auto* top = target->getTopLevelComponent();
    if (focusedNow != top && ! top->isParentOf(focusedNow))
        return;
    activationPending = false;
    if (focusedNow != target)
        target->grabKeyboardFocus();
}
} // namespace vorlen::v5
