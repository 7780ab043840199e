#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorlen::v5
{
// A combo box whose drop-down list is replaced by a callback (the editor opens its own chooser there); without a
// callback it shows the usual list. The mouse wheel never changes it. Message thread.
class AlgorithmChoice : public juce::ComboBox
{
public:
    AlgorithmChoice();

    void showPopup() override;

    std::function<void()> onShowPopup;
    bool pressed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlgorithmChoice)
};

// Selects itemId without notification, but only when it differs from what this rule last pushed into the box
// (its "vorlen.lastModelChoice" property), so that a refresh leaves alone a choice the user is making while the
// model stays the same. Message thread.
void applyModelChoice(juce::ComboBox& box, int itemId);

// Gives an item a new text only when it differs; the selected item is selected again without notification, so
// that the box shows the new text. Message thread.
void setComboItemText(juce::ComboBox& box, int itemId, const juce::String& text);
} // namespace vorlen::v5
