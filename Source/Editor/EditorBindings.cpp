/*
 * Connects sliders, buttons and combo boxes to host parameters by parameter number, and decides
 * which combo choices the current algorithm accepts. The bound helpers put the control on its
 * parent, name it after the parameter, attach a two-way binding and list the pair by raw pointer.
 * User changes go out through the binding as gestures, while incoming values set toggles and combo
 * boxes without notification, so they are not written back. The binding arrays own the bindings
 * that the control callbacks point to, so a callback must not run once those arrays are cleared.
 */
#include "Editor/Editor.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The length is passed on because a string view need not end in a null character.
juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// The item index of a choice parameter's normalised value: (steps - 1) x value, rounded to nearest.
int choiceIndexOf(std::size_t n, float value)
{
    // With 5 steps a value of 0.5 gives 4 x 0.5 = 2, the third item; a parameter with 0 steps
    // gives item 0 instead of a negative index.
    const auto steps = parameterDefinitions[n].steps;
    return juce::roundToInt(static_cast<float>(std::max(steps - 1, 0)) * value);
}
} // namespace

void Editor::slider(vorlen::ui::DrevSlider& control, std::size_t n, juce::Component* parent)
{
    const auto& definition = parameterDefinitions[n];
    (parent != nullptr ? *parent : canvas).addAndMakeVisible(control);
    control.setComponentID(fromView(definition.identifier));
    control.setTitle(fromView(definition.displayName));
    // The binding brings the parameter's range, texts, default (double click) and the gestures of a drag.
    sliderAttachments.add(new SliderBinding(parameter(n), control));
    boundSliders.emplace_back(&control, n);
}

void Editor::toggle(juce::Button& control, std::size_t n)
{
    canvas.addAndMakeVisible(control);
    control.setComponentID(fromView(parameterDefinitions[n].identifier));
    control.setClickingTogglesState(true);

    auto* attachment = new ParameterBinding(parameter(n), [&control](float value)
                                            { control.setToggleState(value >= 0.5f, juce::dontSendNotification); });
    // The button has already flipped its state when onClick runs, so this reads the new state:
    // switched on writes 1, switched off writes 0.
    control.onClick = [&control, attachment]
    { attachment->setValueAsCompleteGesture(control.getToggleState() ? 1.0f : 0.0f); };
    attachment->sendInitialUpdate();
    parameterAttachments.add(attachment);
    boundToggles.emplace_back(&control, n);
}

void Editor::combo(juce::ComboBox& box, std::size_t n, juce::Component* parent)
{
    const auto& definition = parameterDefinitions[n];
    (parent != nullptr ? *parent : canvas).addAndMakeVisible(box);
    box.setComponentID(fromView(definition.identifier));

    // Position in the list fixes the index: "A|B|C" gives item IDs 1, 2, 3 for indices 0, 1, 2.
    // IDs start at 1 because a combo box keeps 0 for no selection.
    const auto choices = juce::StringArray::fromTokens(fromView(definition.choiceList), "|", "");
    for (int i = 0; i < choices.size(); ++i)
        box.addItem(choices[i], i + 1);

    auto* attachment =
        new ParameterBinding(parameter(n),
                             [this, &box, n](float index)
                             {
                                 // Once laid out, the cycle chooser's items no longer follow the parameter's steps.
                                 if (n == pi::motionBeats && performanceLayoutReady)
                                     return;
                                 box.setSelectedItemIndex(juce::roundToInt(index), juce::dontSendNotification);
                             });
    box.onChange = [this, &box, n, attachment] { comboChanged(box, n, *attachment); };
    // Runs after the items are added, since an index can only be selected once its item exists.
    attachment->sendInitialUpdate();
    parameterAttachments.add(attachment);
    boundCombos.emplace_back(&box, n);
}

void Editor::button(juce::Button& control, const juce::String& componentId, std::function<void()> action)
{
    canvas.addAndMakeVisible(control);
    control.setComponentID(componentId);
    control.onClick = std::move(action);
}

// Reads the live parameter values, so the answer for one box can change when another parameter
// does. An algorithm code outside the known range refuses each case listed below, and parameters
// not listed accept any choice.
bool Editor::isComboChoiceAllowed(std::size_t n, int itemIndex) const
{
    const auto algorithm = static_cast<std::uint32_t>(choiceCode(parameterValue(pi::algorithm)));
    const bool known = algorithm < algorithmCount;
    const bool buffer = isSlot(algorithm, Slot::bufferResonance);

    switch (n)
    {
        case pi::midiMode:
            // Pitch Follow needs an algorithm that maps notes to pitch.
            return known && (itemIndex != 1 || hasPitchMap(algorithm));
        case pi::midiChannel: return known;
        case pi::motionTarget:
            return known
                   && (itemIndex == 0
                       || (itemIndex > 0 && isMotionTargetSupported(algorithm, static_cast<std::uint32_t>(itemIndex))));
        case pi::bufferBeats: return buffer && parameterValue(pi::bufferSync) >= 0.5f;
        case pi::latchBoundary: return buffer && parameterValue(pi::transition) > 0.75f;
        case pi::divideLfoShape:
        case pi::bufferLfoShape:
        case pi::engineBehavior: return buffer;
        case pi::divideLfoBeats: return buffer && parameterValue(pi::divideLfoSync) >= 0.5f;
        case pi::bufferLfoBeats: return buffer && parameterValue(pi::bufferLfoSync) >= 0.5f;
        case pi::noteMapping: return buffer && parameterValue(pi::engineBehavior) >= 0.5f;
        default: return true;
    }
}

void Editor::comboChanged(juce::ComboBox& box, std::size_t n, ParameterBinding& attachment)
{
    const int index = box.getSelectedItemIndex();
    // A box without a selection reports -1, so the index is checked before it is used to look up
    // an item ID.
    if (isComboChoiceAllowed(n, index) && box.isEnabled() && index >= 0 && box.isItemEnabled(box.getItemId(index)))
    {
        // The binding takes the item index itself, whereas parameterValue is normalised and needs
        // choiceIndexOf to become an index.
        attachment.setValueAsCompleteGesture(static_cast<float>(index));
        return;
    }

    // Refused: the box shows the parameter's value again and the host hears nothing.
    box.setSelectedItemIndex(choiceIndexOf(n, parameterValue(n)), juce::dontSendNotification);
}
} // namespace vorlen::v5
