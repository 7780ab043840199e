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
} // namespace vorlen::v5
