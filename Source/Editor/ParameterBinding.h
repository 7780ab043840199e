#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vorlen::v5
{
// A two-way binding between one host parameter and one control of the editor. Edits from the control become host
// changes wrapped in begin/end gestures. A change of the parameter made on the message thread (the editor, a
// session operation, a host call there) reaches the control at once; a change made on any other thread, above all
// the host's audio thread applying automation, is left to the editor's refresh, which re-reads every bound control
// from the parameter words 30 times a second. The listener then returns at once: it never posts a message, locks or
// allocates on that thread.
class ParameterBinding : private juce::AudioProcessorParameter::Listener
{
public:
    // onChange receives the value in the parameter's own range (a choice index for choices), on the message thread.
    ParameterBinding(juce::RangedAudioParameter& parameter, std::function<void(float)> onChange);
    ~ParameterBinding() override;

    // Hands the control the parameter's current value.
    void sendInitialUpdate();

    // Values in the parameter's own range. A value equal to the parameter's sends nothing, gestures included.
    void setValueAsCompleteGesture(float value);
    void beginGesture();
    void setValueAsPartOfGesture(float value);
    void endGesture();

private:
    void parameterValueChanged(int, float normalisedValue) override;
    void parameterGestureChanged(int, bool) override {}

    juce::RangedAudioParameter& parameter;
    std::function<void(float)> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ParameterBinding)
};

// A slider bound to a host parameter: the parameter's range, its own value texts both ways, its default on double
// click, and a gesture around each drag (a change outside a drag, such as a typed value, is one gesture of its own).
class SliderBinding : private juce::Slider::Listener
{
public:
    SliderBinding(juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderBinding() override;

private:
    void sliderValueChanged(juce::Slider*) override;
    void sliderDragStarted(juce::Slider*) override;
    void sliderDragEnded(juce::Slider*) override;

    juce::Slider& slider;
    ParameterBinding binding;
    bool dragging = false;
    bool updatingSlider = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SliderBinding)
};
} // namespace vorlen::v5
