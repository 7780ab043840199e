#pragma once

#include "Editor/Editor.h"
#include "V5/Plugin/Processor.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace vorlen::v5
{
// Reads the words the audio thread takes from the editor that no host call shows.
struct ProcessorProbe
{
    struct AxisLocks
    {
        std::uint32_t mask;
        std::uint64_t x, y;
    };
    static AxisLocks axisLocks(const Processor& processor)
    {
        const auto& words = processor.audioWords.fromPlugin;
        return { words.axisLockMask.load(), words.lockAxes[0].load(), words.lockAxes[1].load() };
    }
};
} // namespace vorlen::v5

namespace vorlen::test
{
// Runs the messages that are already queued on the message thread (async updates, posted clicks, timers due).
void pumpMessages();

// A mouse event on a component at a local position, as the desktop's main mouse source would deliver it.
juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers = {},
                         juce::Point<float> downPosition = {});

// The component with this ID anywhere below root, or null.
juce::Component* findById(juce::Component& root, const juce::String& componentId);

// Counts the begin and end gestures and the value changes of one host parameter.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder(juce::AudioProcessorParameter& watched);
    ~GestureRecorder() override;
    void parameterValueChanged(int, float newValue) override;
    void parameterGestureChanged(int, bool starting) override;

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
    float lastValue = -1.0f;
};

// The dialogs a slot showed, answered in code through its presenter.
struct DialogScript
{
    struct Shown
    {
        juce::String title, message;
        juce::StringArray buttons;
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
    };
    std::vector<Shown> shown;
    v5::DialogSlot::Answer answer; // of the dialog opened last
    int closed = 0;

    // Chooses a button of the dialog opened last (1 the first); true when there was one to answer.
    bool choose(int button);
};

// A presenter that records what it shows in the script, which must outlive it.
std::unique_ptr<v5::DialogSlot::Presenter> scriptedDialogs(DialogScript& script);

// A prepared processor with its editor open, as a host shows it.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A host write of a normalised value, with a gesture and the listeners told (the controls follow).
    void hostSet(std::size_t parameter, float value);
    float value(std::size_t parameter) const;
    // Runs one refresh, as the timer does.
    void refresh();
    // Clicks a button as the user does (nothing happens while it is disabled) and runs the queued messages.
    void click(const juce::String& componentId);

    juce::Component& byId(const juce::String& componentId);
    template <typename Control>
    Control& control(const juce::String& componentId)
    {
        auto* found = dynamic_cast<Control*>(&byId(componentId));
        EXPECT_NE(found, nullptr) << componentId;
        return *found;
    }

    // Processes one block of the given constant input level through the processor.
    void processBlock(float level, int samples = 512);

    std::unique_ptr<v5::Processor> processor;
    std::unique_ptr<v5::Editor> editor;
};

// The editor in a window on the display, so that keyboard focus moves as a user's keys move it.
class ShownEditorTest : public EditorTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Delivers a key press through the window: to the focused component, up its parents, then JUCE's own Tab.
    bool press(const juce::KeyPress& key);
    juce::Component* focused() const { return juce::Component::getCurrentlyFocusedComponent(); }
};
} // namespace vorlen::test
