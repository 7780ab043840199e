#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vorlen::v5
{
// A combo box whose drop-down list is replaced by a callback: the editor opens its own chooser there (the algorithm
// browser or the motion-cycle palette). A click opens it on release inside the box; Return or Alt+Down open it from
// the keyboard, and the space bar is left to the parents. The mouse wheel never changes it. Message thread.
class AlgorithmChoice : public juce::ComboBox
{
public:
    AlgorithmChoice();

    void showPopup() override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusLost(FocusChangeType cause) override;

    std::function<void()> onShowPopup;
    bool pressed = false;

private:
    void openChooser();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlgorithmChoice)
};

// Selects itemId without notification, but only when it differs from what this rule last pushed into the box
// (its "vorlen.lastModelChoice" property), so that a refresh leaves alone a choice the user is making while the
// model stays the same. Message thread.
void applyModelChoice(juce::ComboBox& box, int itemId);

// The same for a model code: a code below knownCount selects item code + 1; any other shows missingText, and the
// model choice is forgotten, so that the box is selected again when a known code returns. Message thread.
void applyModelCode(juce::ComboBox& box, int code, int knownCount, const char* missingText);

// Changes an item's text only when it differs; the selected item is selected again without notification, so that
// the box shows the new text. Message thread.
void setComboItemText(juce::ComboBox& box, int itemId, const juce::String& text);
} // namespace vorlen::v5
