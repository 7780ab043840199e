// The XY pad: which parameters its axes play, the gestures and axis locks of a drag, fine and locked drags, the
// arrow keys, double-click reset, and what it shows.
#include "EditorHarness.h"

#include "V5/Parameters/ParameterDefinitions.h"

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

class Pad : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Buffer Resonance with free BUFFER: X is DIVIDE, Y is BUFFER.
        hostSet(pi::algorithm, 0.0f);
        hostSet(pi::fieldEnabled, 0.0f);
        hostSet(pi::bufferSync, 0.0f);
        refresh();
    }

    v5::Editor::Pad& pad() { return dynamic_cast<v5::Editor::Pad&>(byId("v5.xy")); }
    juce::Rectangle<float> plot() { return pad().plotArea(); }
    // The pad position of a normalised point.
    juce::Point<float> at(float x, float y)
    {
        const auto p = plot();
        return { p.getX() + x * p.getWidth(), p.getBottom() - y * p.getHeight() };
    }

    void press(juce::Point<float> where, juce::ModifierKeys mods = {})
    {
        pad().mouseDown(mouseAt(pad(), where, mods, where));
        downAt = where;
    }
    void drag(juce::Point<float> where, juce::ModifierKeys mods = {})
    {
        pad().mouseDrag(mouseAt(pad(), where, mods, downAt));
    }
    void release(juce::Point<float> where) { pad().mouseUp(mouseAt(pad(), where, {}, downAt)); }
    bool key(int code, juce::ModifierKeys mods = {}) { return pad().keyPressed(juce::KeyPress(code, mods, 0)); }

    juce::Point<float> downAt;
};

TEST_F(Pad, APressJumpsToTheMouseAndADragIsOneGesturePerAxisWithTheAxesLocked)
{
    GestureRecorder divide(processor->getHostParameter(pi::divide));
    GestureRecorder buffer(processor->getHostParameter(pi::buffer));
    press(at(0.25f, 0.75f));
    EXPECT_NEAR(value(pi::divide), 0.25f, 1e-5f);
    EXPECT_NEAR(value(pi::buffer), 0.75f, 1e-5f);
    auto locks = v5::ProcessorProbe::axisLocks(*processor);
    EXPECT_EQ(locks.mask, 3u);
    EXPECT_EQ(locks.x, pi::divide);
    EXPECT_EQ(locks.y, pi::buffer);
    EXPECT_EQ(pad().getDragMask(), 3);

    drag(at(0.5f, 0.5f));
    drag(at(1.4f, -0.2f)); // outside the plot: clamped
    EXPECT_EQ(value(pi::divide), 1.0f);
    EXPECT_EQ(value(pi::buffer), 0.0f);
    release(at(1.4f, -0.2f));

    EXPECT_EQ(divide.begins, 1);
    EXPECT_EQ(divide.ends, 1);
    EXPECT_EQ(buffer.begins, 1);
    EXPECT_EQ(buffer.ends, 1);
    EXPECT_EQ(v5::ProcessorProbe::axisLocks(*processor).mask, 0u);
    EXPECT_EQ(pad().getDragMask(), 0);
}

TEST_F(Pad, CtrlLocksYAltLocksXAndShiftMovesFinely)
{
    const float y = value(pi::buffer);
    GestureRecorder buffer(processor->getHostParameter(pi::buffer));
    press(at(0.5f, 0.9f), juce::ModifierKeys(juce::ModifierKeys::ctrlModifier));
    EXPECT_NEAR(value(pi::divide), 0.5f, 1e-5f);
    EXPECT_EQ(value(pi::buffer), y);
    EXPECT_EQ(buffer.begins, 0);
    EXPECT_EQ(v5::ProcessorProbe::axisLocks(*processor).mask, 1u);
    release(at(0.5f, 0.9f));

    const float x = value(pi::divide);
    press(at(0.1f, 0.2f), juce::ModifierKeys(juce::ModifierKeys::altModifier));
    EXPECT_EQ(value(pi::divide), x);
    EXPECT_NEAR(value(pi::buffer), 0.2f, 1e-5f);
    release(at(0.1f, 0.2f));

    // Shift: the press leaves the point, a drag moves it a tenth of the way.
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const float before = value(pi::divide);
    const auto start = at(0.3f, 0.3f);
    press(start, shift);
    EXPECT_EQ(value(pi::divide), before);
    drag(start.translated(100.0f, 0.0f), shift);
    EXPECT_NEAR(value(pi::divide), before + 0.1f * 100.0f / plot().getWidth(), 1e-5f);
    release(start.translated(100.0f, 0.0f));
}

TEST_F(Pad, ArrowKeysStepTheAxesAndBufferBeatsByOneDivision)
{
    const float x = value(pi::divide);
    EXPECT_TRUE(key(juce::KeyPress::rightKey));
    EXPECT_NEAR(value(pi::divide), x + 0.01f, 1e-5f);
    EXPECT_TRUE(key(juce::KeyPress::leftKey, juce::ModifierKeys(juce::ModifierKeys::shiftModifier)));
    EXPECT_NEAR(value(pi::divide), x + 0.009f, 1e-5f);
    EXPECT_FALSE(key(juce::KeyPress::spaceKey));

    hostSet(pi::bufferSync, 1.0f);
    hostSet(pi::bufferBeats, 8.0f / 9.0f);
    GestureRecorder beats(processor->getHostParameter(pi::bufferBeats));
    EXPECT_TRUE(key(juce::KeyPress::upKey));
    EXPECT_FLOAT_EQ(value(pi::bufferBeats), 1.0f);
    EXPECT_TRUE(key(juce::KeyPress::upKey)); // at the top it stays
    EXPECT_FLOAT_EQ(value(pi::bufferBeats), 1.0f);
    EXPECT_TRUE(key(juce::KeyPress::downKey));
    EXPECT_NEAR(value(pi::bufferBeats), 8.0f / 9.0f, 1e-6f);
    EXPECT_EQ(beats.begins, 3);
    EXPECT_EQ(beats.ends, 3);

    // A drag on BUFFER BEATS lands on its divisions.
    press(at(0.5f, 0.52f));
    EXPECT_NEAR(value(pi::bufferBeats), 5.0f / 9.0f, 1e-6f);
    release(at(0.5f, 0.52f));
}

TEST_F(Pad, ATinyPadIgnoresDragsButTakesArrowKeys)
{
    pad().setBounds(pad().getX(), pad().getY(), 32, 200);
    const float x = value(pi::divide);
    press({ 10.0f, 10.0f });
    drag({ 20.0f, 150.0f });
    EXPECT_EQ(value(pi::divide), x);
    release({ 20.0f, 150.0f });
    EXPECT_TRUE(key(juce::KeyPress::rightKey));
    EXPECT_NEAR(value(pi::divide), x + 0.01f, 1e-5f);
}

TEST_F(Pad, OtherAlgorithmsConnectThePerformanceFieldAtTheFirstEdit)
{
    hostSet(pi::algorithm, 1.0f / 255.0f); // Temporal Repeat
    refresh();
    const float divide = value(pi::divide);
    press(at(0.2f, 0.8f));
    EXPECT_EQ(value(pi::fieldEnabled), 1.0f);
    EXPECT_NEAR(value(pi::fieldOrder), 0.2f, 1e-5f);
    EXPECT_NEAR(value(pi::fieldForm), 0.8f, 1e-5f);
    EXPECT_EQ(value(pi::divide), divide);
    const auto locks = v5::ProcessorProbe::axisLocks(*processor);
    EXPECT_EQ(locks.x, pi::fieldOrder);
    EXPECT_EQ(locks.y, pi::fieldForm);
    release(at(0.2f, 0.8f));

    // Buffer Resonance keeps its own axes.
    hostSet(pi::algorithm, 0.0f);
    hostSet(pi::fieldEnabled, 0.0f);
    EXPECT_TRUE(key(juce::KeyPress::upKey));
    EXPECT_EQ(value(pi::fieldEnabled), 0.0f);
}

TEST_F(Pad, DoubleClickResetsBothAxesToTheirDefaults)
{
    for (const bool field : { false, true })
    {
        hostSet(pi::fieldEnabled, field ? 1.0f : 0.0f);
        const auto x = field ? pi::fieldOrder : pi::divide;
        const auto y = field ? pi::fieldForm : pi::buffer;
        hostSet(x, 0.9f);
        hostSet(y, 0.1f);
        GestureRecorder gestures(processor->getHostParameter(x));
        pad().mouseDoubleClick(mouseAt(pad(), at(0.5f, 0.5f)));
        EXPECT_EQ(value(x), processor->getHostParameter(x).getDefaultValue()) << field;
        EXPECT_EQ(value(y), processor->getHostParameter(y).getDefaultValue()) << field;
        EXPECT_EQ(gestures.begins, 1);
        EXPECT_EQ(gestures.ends, 1);
    }
}

TEST_F(Pad, EscapeAndFocusLossEndTheDrag)
{
    GestureRecorder divide(processor->getHostParameter(pi::divide));
    press(at(0.4f, 0.4f));
    EXPECT_TRUE(key(juce::KeyPress::escapeKey));
    EXPECT_EQ(divide.ends, 1);
    EXPECT_EQ(v5::ProcessorProbe::axisLocks(*processor).mask, 0u);
    EXPECT_FALSE(key(juce::KeyPress::escapeKey)); // nothing left to end

    press(at(0.4f, 0.4f));
    pad().focusLost(juce::Component::focusChangedDirectly);
    EXPECT_EQ(divide.ends, 2);
    EXPECT_EQ(pad().getDragMask(), 0);

    // A drag running when the editor closes is ended with it.
    press(at(0.6f, 0.4f));
    processor->editorBeingDeleted(editor.get());
    editor.reset();
    EXPECT_EQ(divide.ends, 3);
    EXPECT_EQ(v5::ProcessorProbe::axisLocks(*processor).mask, 0u);
}

TEST_F(Pad, ShowsWhereTheSoundIsAndATrailWhileATracePlays)
{
    // The buffer status moves the pad only when what it shows moves.
    v5::BufferStatus status;
    status.writeCount = 1;
    status.divideDisplay = 0.3;
    status.bufferDisplay = 0.6;
    EXPECT_TRUE(pad().update(status, false));
    EXPECT_FALSE(pad().update(status, false));
    status.writeCount = 2;
    EXPECT_FALSE(pad().update(status, false)); // a new status at the same place
    status.divideDisplay = 0.35;
    status.writeCount = 3;
    EXPECT_TRUE(pad().update(status, false));

    // While a trace plays every new status adds to the trail, which the pad draws.
    EXPECT_TRUE(pad().update(status, true));
    for (std::uint64_t n = 4; n < 40; ++n)
    {
        status.writeCount = n;
        EXPECT_TRUE(pad().update(status, true)) << n;
    }

    juce::Image image(juce::Image::ARGB, pad().getWidth(), pad().getHeight(), true);
    juce::Graphics g(image);
    pad().paint(g);
    // The main point (the sounding position while a trace plays) is drawn where the status says.
    const auto centre = at(0.35f, 0.6f).roundToInt();
    EXPECT_EQ(image.getPixelAt(centre.x, centre.y).getARGB(), juce::Colour(0xfff4f5f6).getARGB());
}
} // namespace vorlen::test
