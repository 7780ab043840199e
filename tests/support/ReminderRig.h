#pragma once

#include "Release/Reminder.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vorlen::test
{
// The smallest processor an editor can sit on; its wrapper type is the one the test asks for, as the plug-in
// client layer sets it for the processors it creates.
class RigProcessor final : public juce::AudioProcessor
{
public:
    static std::unique_ptr<RigProcessor> create(juce::AudioProcessor::WrapperType wrapperType)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapperType);
        auto processor = std::make_unique<RigProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    const juce::String getName() const override { return "Rig"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

// An editor that owns a reminder and attaches it, as the plug-in's editor does.
class RigEditor final : public juce::AudioProcessorEditor
{
public:
    explicit RigEditor(juce::AudioProcessor& owner, int width = 800, int height = 500)
        : juce::AudioProcessorEditor(owner)
    {
        setSize(width, height);
        reminder.attachTo(*this);
    }

    pelmorquist::release::Reminder reminder;
};

// The child button of `parent` that shows `text`, or none.
inline juce::TextButton* findButton(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}
} // namespace vorlen::test
