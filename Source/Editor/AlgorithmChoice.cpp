/*
 * Turns mouse, keyboard and programmatic openings of a combo box into one callback in place of the
 * built-in list, and pushes model values into combo boxes silently. A press only arms the box; the
 * release inside it fires the callback, and losing the focus disarms it. The push helpers remember
 * the last item they set in a property on the box itself, so each box carries its own memory.
 */
#include "Editor/AlgorithmChoice.h"

namespace vorlen::v5
{
namespace
{
const juce::Identifier lastModelChoice { "vorlen.lastModelChoice" };
}

AlgorithmChoice::AlgorithmChoice() : juce::ComboBox(juce::String())
{
    setScrollWheelEnabled(false);
}

void AlgorithmChoice::openChooser()
{
    // ComboBox marks its list as active before it calls showPopup; clearing that mark lets the box
    // open again next time.
    hidePopup();
    if (isEnabled() && onShowPopup)
        onShowPopup();
}

void AlgorithmChoice::showPopup()
{
    openChooser();
}

void AlgorithmChoice::mouseDown(const juce::MouseEvent& event)
{
    // The box's own press behaviour does not run: nothing opens until the button is released over the box.
    pressed = isEnabled() && event.mods.isLeftButtonDown();
    if (pressed)
        grabKeyboardFocus();
}

void AlgorithmChoice::mouseUp(const juce::MouseEvent& event)
{
    const bool inside = getLocalBounds().contains(event.getEventRelativeTo(this).getPosition());
    if (pressed && inside)
        openChooser();
    pressed = false;
}

bool AlgorithmChoice::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey
        || (key.getKeyCode() == juce::KeyPress::downKey && key.getModifiers().isAltDown()))
    {
        openChooser();
        return true;
    }
    return juce::ComboBox::keyPressed(key);
}

void AlgorithmChoice::focusLost(FocusChangeType cause)
{
    pressed = false;
    juce::ComboBox::focusLost(cause);
}

void applyModelChoice(juce::ComboBox& box, int itemId)
{
    // No stored value means nothing was pushed yet, so the first call selects. With 3 stored, a
    // user's pick of 5 survives refreshes that still say 3.
    const auto& stored = box.getProperties()[lastModelChoice];
    if (! stored.isVoid() && static_cast<int>(stored) == itemId)
        return;

    box.setSelectedId(itemId, juce::dontSendNotification);
    box.getProperties().set(lastModelChoice, itemId);
}

void applyModelCode(juce::ComboBox& box, int code, int knownCount, const char* missingText)
{
    if (code < knownCount)
    {
        // Ids are shifted by one because ComboBox reads id 0 as no selection: code 0 becomes item
        // 1.
        applyModelChoice(box, code + 1);
        return;
    }
    box.getProperties().remove(lastModelChoice);
    box.setText(missingText, juce::dontSendNotification);
}

void setComboItemText(juce::ComboBox& box, int itemId, const juce::String& text)
{
    const int index = box.indexOfItemId(itemId);
    if (index < 0 || box.getItemText(index) == text)
        return;

    // Asked first: a selected item whose text no longer matches the box's reads as no selection.
    const bool selected = box.getSelectedId() == itemId;
    box.changeItemText(itemId, text);
    if (selected)
        box.setSelectedId(itemId, juce::dontSendNotification);
}
} // namespace vorlen::v5
