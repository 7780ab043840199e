/*
 * Keeps a host parameter and an editor control equal in both directions. A parameter change
 * arrives in the listener callback, is converted from 0..1 to the parameter's own range and goes
 * to onChange; an edit takes the opposite path, is normalised and reaches the host inside a
 * gesture. SliderBinding adds two flags to this: one stops a value it has just been given from
 * returning to the host, the other tells the many values of a drag from a single edit.
 */
#include "Editor/ParameterBinding.h"

namespace vorlen::v5
{
ParameterBinding::ParameterBinding(juce::RangedAudioParameter& boundParameter, std::function<void(float)> callback)
    : parameter(boundParameter), onChange(std::move(callback))
{
    parameter.addListener(this);
}

ParameterBinding::~ParameterBinding()
{
    parameter.removeListener(this);
}

void ParameterBinding::sendInitialUpdate()
{
    if (onChange)
        onChange(parameter.convertFrom0to1(parameter.getValue()));
}

void ParameterBinding::parameterValueChanged(int, float normalisedValue)
{
    // Off the message thread (the audio thread's automation) nothing happens here: the refresh follows the word.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;
    if (onChange)
        onChange(parameter.convertFrom0to1(normalisedValue));
}

void ParameterBinding::setValueAsCompleteGesture(float value)
{
    const float normalised = parameter.convertTo0to1(value);
    if (parameter.getValue() == normalised)
        return;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

void ParameterBinding::beginGesture()
{
    parameter.beginChangeGesture();
}

void ParameterBinding::setValueAsPartOfGesture(float value)
{
    const float normalised = parameter.convertTo0to1(value);
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost(normalised);
}

void ParameterBinding::endGesture()
{
    parameter.endChangeGesture();
}

SliderBinding::SliderBinding(juce::RangedAudioParameter& parameter, juce::Slider& boundSlider)
    : slider(boundSlider),
      binding(parameter,
              [this](float value)
              {
                  // The synchronous notification below runs sliderValueChanged while this flag is
                  // still set, so a value that came from the parameter is not written back to it.
                  const juce::ScopedValueSetter<bool> updating(updatingSlider, true);
                  slider.setValue(value, juce::sendNotificationSync);
              })
{
    // The parameter parses text to a normalised value, so a second conversion brings it into the
    // range the slider works in.
    slider.valueFromTextFunction = [&parameter](const juce::String& text)
    { return static_cast<double>(parameter.convertFrom0to1(parameter.getValueForText(text))); };
    slider.textFromValueFunction = [&parameter](double value)
    { return parameter.getText(parameter.convertTo0to1(static_cast<float>(value)), 0); };
    slider.setDoubleClickReturnValue(true, parameter.convertFrom0to1(parameter.getDefaultValue()));

    // The slider maps through the parameter's own range, whatever its curve.
    const auto range = parameter.getNormalisableRange();
    juce::NormalisableRange<double> sliderRange(
        range.start, range.end,
        [range](double, double, double proportion)
        { return static_cast<double>(range.convertFrom0to1(static_cast<float>(proportion))); },
        [range](double, double, double value)
        { return static_cast<double>(range.convertTo0to1(static_cast<float>(value))); },
        [range](double, double, double value)
        { return static_cast<double>(range.snapToLegalValue(static_cast<float>(value))); });
    // The constructor that takes mapping functions leaves the interval at 0, so it is copied
    // separately.
    sliderRange.interval = range.interval;
    slider.setNormalisableRange(sliderRange);

    // The slider listener is added only after this first value. setValue does nothing when the
    // value is already right, so the text is refreshed on its own.
    binding.sendInitialUpdate();
    slider.updateText();
    slider.addListener(this);
}

SliderBinding::~SliderBinding()
{
    slider.removeListener(this);
}

void SliderBinding::sliderValueChanged(juce::Slider*)
{
    if (updatingSlider)
        return;
    const auto value = static_cast<float>(slider.getValue());
    // sliderDragStarted has already opened the gesture, and a complete one here would nest a
    // second inside it.
    if (dragging)
        binding.setValueAsPartOfGesture(value);
    else
        binding.setValueAsCompleteGesture(value);
}

void SliderBinding::sliderDragStarted(juce::Slider*)
{
    dragging = true;
    binding.beginGesture();
}

void SliderBinding::sliderDragEnded(juce::Slider*)
{
    dragging = false;
    binding.endGesture();
}
} // namespace vorlen::v5
