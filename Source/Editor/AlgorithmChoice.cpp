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

void AlgorithmChoice::showPopup()
{
    if (onShowPopup)
        onShowPopup();
    else
        juce::ComboBox::showPopup();
}

void applyModelChoice(juce::ComboBox& box, int itemId)
{
    const auto& stored = box.getProperties()[lastModelChoice];
    if (! stored.isVoid() && static_cast<int>(stored) == itemId)
        return;

    box.setSelectedId(itemId, juce::dontSendNotification);
    box.getProperties().set(lastModelChoice, itemId);
}

void setComboItemText(juce::ComboBox& box, int itemId, const juce::String& text)
{
    const int index = box.indexOfItemId(itemId);
    if (index < 0 || box.getItemText(index) == text)
        return;
    // The box answers its selected id only while it shows that item's text: ask before the text changes.
    const bool selected = box.getSelectedId() == itemId;
    box.changeItemText(itemId, text);
    if (selected)
        box.setSelectedId(itemId, juce::dontSendNotification);
}
} // namespace vorlen::v5
