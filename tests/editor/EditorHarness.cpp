/*
 * Drives a real processor and its editor from test code. The fixtures build the pair, the helpers
 * feed in clicks, keys, host writes and audio, and the recorders keep what came back. Clicks and
 * async updates wait in the message queue, so their effect shows only after pumpMessages. For
 * dialogs, the scripted presenter leaves the answer callback in a DialogScript, and choose calls
 * it later.
 */
#include "EditorHarness.h"

namespace juce
{
// JUCE's message loop on Linux dispatches one queued message per call (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vorlen::test
{
void pumpMessages()
{
    // Ends as soon as the queue is empty; the limit of 1000 keeps messages that post new ones from
    // hanging the test.
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

juce::MouseEvent mouseAt(juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers,
                         juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    // The drag flag comes from comparing the two positions: with the default downPosition of (0,
    // 0), an event at (10, 5) counts as dragged.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            modifiers.withFlags(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, downPosition, now, 1, position != downPosition);
}

juce::Component* findById(juce::Component& root, const juce::String& componentId)
{
    if (root.getComponentID() == componentId)
        return &root;
    // Depth first in child order, so with duplicate IDs the first branch holding one wins.
    for (auto* child : root.getChildren())
        if (auto* found = findById(*child, componentId))
            return found;
    return nullptr;
}

GestureRecorder::GestureRecorder(juce::AudioProcessorParameter& watched) : parameter(watched)
{
    // The destructor unregisters through the same reference, so the parameter must outlive the
    // recorder.
    parameter.addListener(this);
}

GestureRecorder::~GestureRecorder()
{
    parameter.removeListener(this);
}

void GestureRecorder::parameterValueChanged(int, float newValue)
{
    ++changes;
    lastValue = newValue;
}

void GestureRecorder::parameterGestureChanged(int, bool starting)
{
    ++(starting ? begins : ends);
}

bool DialogScript::choose(int button)
{
    if (! answer)
        return false;
    // Taken out and cleared before the call: the callback may open another dialog, whose new
    // answer a later reset would wipe out.
    const auto chosen = std::move(answer);
    answer = nullptr;
    chosen(button);
    return true;
}

namespace
{
struct ScriptedPresenter : v5::DialogSlot::Presenter
{
    explicit ScriptedPresenter(DialogScript& s) : script(s) {}
    void open(const juce::MessageBoxOptions& options, v5::DialogSlot::Answer a) override
    {
        DialogScript::Shown shown { options.getTitle(), options.getMessage(), {}, options.getIconType() };
        for (int i = 0; i < options.getNumButtons(); ++i)
            shown.buttons.add(options.getButtonText(i));
        script.shown.push_back(shown);
        // Replaces the answer of an earlier dialog, while the shown list keeps both. Closing
        // leaves the answer in place, so a late reply can still be tried.
        script.answer = std::move(a);
    }
    void close() override { ++script.closed; }

    DialogScript& script;
};
} // namespace

std::unique_ptr<v5::DialogSlot::Presenter> scriptedDialogs(DialogScript& script)
{
    return std::make_unique<ScriptedPresenter>(script);
}

void EditorTest::SetUp()
{
    processor = std::make_unique<v5::Processor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    editor.reset(dynamic_cast<v5::Editor*>(processor->createEditorIfNeeded()));
    ASSERT_NE(editor, nullptr);
}

void EditorTest::TearDown()
{
    // The processor must forget its active editor before that is deleted, and the editor goes
    // before the processor. It is null if a test already closed it.
    if (editor != nullptr)
        processor->editorBeingDeleted(editor.get());
    editor.reset();
    processor->releaseResources();
    processor.reset();
    // Drains leftovers so that they don't run during the next test.
    pumpMessages();
}

void ShownEditorTest::SetUp()
{
    EditorTest::SetUp();
    editor->setVisible(true);
    editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
    // The window is mapped asynchronously; focus can be taken once the server has shown it.
    for (int i = 0; i < 200 && ! editor->getPeer()->isFocused(); ++i)
    {
        // At 5 ms a try, 200 tries wait about one second.
        editor->getPeer()->grabFocus();
        pumpMessages();
        juce::Thread::sleep(5);
    }
    ASSERT_TRUE(editor->getPeer()->isFocused());
}

void ShownEditorTest::TearDown()
{
    if (editor != nullptr)
        editor->removeFromDesktop();
    EditorTest::TearDown();
}

bool ShownEditorTest::press(const juce::KeyPress& key)
{
    return editor->getPeer()->handleKeyPress(key);
}

void EditorTest::hostSet(std::size_t parameter, float newValue)
{
    auto& p = processor->getHostParameter(parameter);
    p.beginChangeGesture();
    p.setValueNotifyingHost(newValue);
    p.endChangeGesture();
}

float EditorTest::value(std::size_t parameter) const
{
    return processor->getHostParameter(parameter).getValue();
}

void EditorTest::refresh()
{
    editor->timerCallback();
}

void EditorTest::click(const juce::String& componentId)
{
    // triggerClick only posts the click; the pump carries it out.
    control<juce::Button>(componentId).triggerClick();
    pumpMessages();
}

juce::Component& EditorTest::byId(const juce::String& componentId)
{
    auto* found = findById(*editor, componentId);
    EXPECT_NE(found, nullptr) << componentId;
    // Static, so the returned reference stays valid after a failed lookup.
    static juce::Component nothing;
    return found != nullptr ? *found : nothing;
}

void EditorTest::processBlock(float level, int samples)
{
    juce::AudioBuffer<float> audio(2, samples);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(audio.getWritePointer(channel), level, samples);
    juce::MidiBuffer midi;
    processor->processBlock(audio, midi);
}
} // namespace vorlen::test
