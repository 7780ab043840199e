// What the controls show of the algorithm, the motion settings and the session, what the performance and policy
// controls do, and the header's status line as the editor keeps it.
#include "EditorHarness.h"
#include "RepaintRecorder.h"

#include "Editor/ValueText.h"
#include "UI/Fonts.h"
#include "V5/Parameters/ParameterDefinitions.h"

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
constexpr int temporalRepeat = 1, readHead = 6, digitalDegrade = 8, clockedRepeat = 9, spectralFreeze = 11;

// The text box of a knob, where a user types.
juce::Label& textBoxOf(juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return *label;
    ADD_FAILURE() << knob.getComponentID() << " has no text box";
    static juce::Label none;
    return none;
}
} // namespace

class Controls : public EditorTest
{
protected:
    void selectAlgorithm(int c)
    {
        processor->session().selectAlgorithm(static_cast<std::uint32_t>(c));
        refresh();
    }
    juce::Slider& var(int k) { return control<juce::Slider>(juce::String("v5.var.") + static_cast<char>('a' + k)); }
};

TEST_F(Controls, VarKnobsFollowTheAlgorithm)
{
    selectAlgorithm(temporalRepeat);
    EXPECT_FALSE(var(3).isVisible());
    EXPECT_FALSE(var(3).isEnabled());
    EXPECT_EQ(var(0).getTitle(), "HOLD");
    EXPECT_EQ(var(0).getTooltip(), "HOLD / underlying VAR 1\nDouble click the value to type in the displayed unit.");
    EXPECT_TRUE(var(0).getTextFromValue(0.5).endsWith(" repeats"));
    EXPECT_EQ(var(0).getBounds(), juce::Rectangle<int>(44, 215, 112, 86));

    // The read-head has no VAR A: VAR B takes the top-left place.
    selectAlgorithm(readHead);
    EXPECT_FALSE(var(0).isVisible());
    EXPECT_EQ(var(0).getTitle(), "Unavailable for selected algorithm");
    EXPECT_EQ(var(1).getBounds(), juce::Rectangle<int>(44, 83 + 132, 112, 86));
    EXPECT_EQ(var(3).getBounds(), juce::Rectangle<int>(44, 83 + 240, 112, 86));
    // The text box shows the new algorithm's unit although the knob did not move.
    EXPECT_TRUE(textBoxOf(var(1)).getText().endsWith(" ms")) << textBoxOf(var(1)).getText();

    // Buffer Resonance shows its own controls instead.
    selectAlgorithm(0);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FALSE(var(k).isVisible()) << k;
        EXPECT_FALSE(var(k).isEnabled()) << k;
    }
    for (const auto* id :
         { "v5.divide", "v5.buffer", "v5.buffer.sync", "v5.buffer.beats", "transition.0", "transition.2" })
        EXPECT_TRUE(byId(id).isVisible()) << id;
}

TEST_F(Controls, TypedVarValuesParseInTheShownUnit)
{
    selectAlgorithm(temporalRepeat);
    auto& box = textBoxOf(var(0));
    box.setText("9 repeats", juce::sendNotificationSync);
    EXPECT_NEAR(value(pi::varA), 8.0f / 15.0f, 1e-6f);
    EXPECT_EQ(box.getText(), "9 repeats");

    // Refused texts leave the knob and the parameter where they were.
    for (const auto* text : { "8.5", "+9", "9 apples" })
    {
        box.setText(text, juce::sendNotificationSync);
        EXPECT_NEAR(value(pi::varA), 8.0f / 15.0f, 1e-6f) << text;
        EXPECT_EQ(box.getText(), "9 repeats") << text;
    }

    selectAlgorithm(digitalDegrade);
    auto& rate = textBoxOf(var(1));
    rate.setText("0.0156", juce::sendNotificationSync);
    EXPECT_EQ(value(pi::varB), 1.0f);
    EXPECT_EQ(rate.getText(), "0.0156 x rate");
}

TEST_F(Controls, BufferKnobShowsTheBeatDivisionWhileSynced)
{
    selectAlgorithm(0);
    auto& buffer = control<juce::Slider>("v5.buffer");
    hostSet(pi::bufferSync, 0.0f);
    refresh();
    EXPECT_TRUE(buffer.isEnabled());
    EXPECT_EQ(control<juce::Button>("v5.buffer.sync").getButtonText(), "BUFFER FREE");

    hostSet(pi::bufferSync, 1.0f);
    hostSet(pi::bufferBeats, 4.0f / 9.0f);
    hostSet(pi::hostSync, 0.0f);
    hostSet(pi::tempo, 1.0f / 3.0f); // 120 BPM
    refresh();
    EXPECT_FALSE(buffer.isEnabled());
    EXPECT_EQ(control<juce::Button>("v5.buffer.sync").getButtonText(), "BUFFER SYNC");
    EXPECT_EQ(textBoxOf(buffer).getText(), "125.00 ms");
    EXPECT_EQ(textBoxOf(control<juce::Slider>("v5.divide")).getText(),
              v5::divideValueText(static_cast<double>(value(pi::divide))));
}

TEST_F(Controls, MismatchedMotionTargetShowsFixSelections)
{
    selectAlgorithm(0);
    hostSet(pi::motionTarget, 2.0f / 7.0f); // Grain Density under Buffer Resonance
    refresh();
    auto& repair = byId("selection.repair");
    EXPECT_TRUE(repair.isVisible());
    EXPECT_EQ(editor->getStatusLine(), "MOTION TARGET DOES NOT MATCH ALGORITHM / USE FIX SELECTIONS");
    auto& target = control<juce::ComboBox>("v5.motion.target");
    EXPECT_EQ(target.getItemText(1), "Buffer Divide");
    EXPECT_EQ(target.getItemText(2), "Grain Density (n/a)");
    for (int item = 1; item <= 8; ++item)
        EXPECT_EQ(target.isItemEnabled(item), item != 3 && item != 4) << item;
    EXPECT_TRUE(target.getTooltip().startsWith("This saved target belongs to another algorithm."))
        << target.getTooltip();

    // FIX SELECTIONS puts Auto back; the warning goes.
    control<juce::Button>("selection.repair").triggerClick();
    pumpMessages();
    EXPECT_EQ(value(pi::motionTarget), 0.0f);
    EXPECT_FALSE(repair.isVisible());
    EXPECT_TRUE(editor->getStatusLine().startsWith("LIVE / ")) << editor->getStatusLine();
}

TEST_F(Controls, FaderTextsThatNeedMoreRoomThanTheUsualBoxGetIt)
{
    // FALLBACK BPM reads "120.00 BPM": its box reaches towards the track instead of cutting the text.
    auto& tempo = textBoxOf(control<juce::Slider>("v5.tempo"));
    EXPECT_EQ(tempo.getText(), "120.00 BPM");
    const auto room = tempo.getBorderSize().subtractedFrom(tempo.getLocalBounds());
    EXPECT_GE(static_cast<float>(room.getWidth()), ui::interfaceFont(24.0f).getStringWidthFloat("300.00 BPM"));
    // A percentage keeps the usual 72 px box.
    EXPECT_EQ(textBoxOf(control<juce::Slider>("v5.random.chance")).getWidth(), 72);
}

TEST_F(Controls, PolicyChoosersMarkWhatIsPendingAndWriteTheirPolicy)
{
    auto& handover = control<juce::ComboBox>("handover.version");
    const int active = processor->getActiveHandoverVersion();
    const int other = 3 - active;
    handover.setSelectedId(other, juce::sendNotificationSync);
    EXPECT_EQ(handover.getSelectedId(), other);
    EXPECT_TRUE(handover.getItemText(other - 1).endsWith(" / PENDING")) << handover.getItemText(other - 1);
    EXPECT_FALSE(handover.getItemText(active - 1).endsWith(" / PENDING"));
    EXPECT_TRUE(editor->getStatusLine().contains(" / HANDOVER PENDING")) << editor->getStatusLine();

    // The next prepare runs the requested version.
    processor->prepareToPlay(48000.0, 512);
    refresh();
    EXPECT_FALSE(handover.getItemText(other - 1).endsWith(" / PENDING"));
    EXPECT_FALSE(editor->getStatusLine().contains(" / HANDOVER PENDING"));

    auto& policy = control<juce::ComboBox>("evolve.family.policy");
    policy.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(pi::randomSurprise), 0.25f);
    policy.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(pi::randomSurprise), 0.5f);
    hostSet(pi::randomSurprise, 0.2f);
    refresh();
    EXPECT_EQ(policy.getSelectedId(), 1);
}

TEST_F(Controls, CycleChoicesMapOntoTheCycleParameters)
{
    auto& cycle = control<juce::ComboBox>("v5.motion.beats");
    struct Case
    {
        int item;
        float autoMap, extended, beats;
    };
    // "8 Bars D" and "1/16 T" are the two ends of the cycle choices with the extension on.
    static constexpr Case cases[] = {
        { 24, 0.0f, 1.0f, 1.0f },         { 25, 0.0f, 1.0f, 0.0f },         { 5, 0.0f, 0.0f, 4.0f / 7.0f },
        { 12, 0.0f, 0.0f, 7.0f / 21.0f }, { 17, 0.0f, 0.0f, 2.0f / 21.0f },
    };
    for (const auto& c : cases)
    {
        cycle.setSelectedId(c.item, juce::sendNotificationSync);
        EXPECT_EQ(value(pi::motionAutoMap), c.autoMap) << c.item;
        EXPECT_EQ(value(pi::motionExtendedCycle), c.extended) << c.item;
        EXPECT_NEAR(value(pi::motionBeats), c.beats, 1e-6f) << c.item;
        EXPECT_EQ(cycle.getSelectedId(), c.item) << c.item;
    }

    // "Follow shape" writes MOTION PRESET DEFAULTS alone.
    GestureRecorder beats(processor->getHostParameter(pi::motionBeats));
    GestureRecorder extended(processor->getHostParameter(pi::motionExtendedCycle));
    cycle.setSelectedId(9, juce::sendNotificationSync);
    EXPECT_EQ(value(pi::motionAutoMap), 1.0f);
    EXPECT_EQ(beats.begins + beats.changes + extended.begins + extended.changes, 0);
    EXPECT_TRUE(cycle.getText().startsWith("Follow shape  |  ")) << cycle.getText();

    // And the other way: the parameters select their item.
    hostSet(pi::motionAutoMap, 0.0f);
    hostSet(pi::motionExtendedCycle, 1.0f);
    hostSet(pi::motionBeats, 1.0f);
    refresh();
    EXPECT_EQ(cycle.getSelectedId(), 24);
}

TEST_F(Controls, AlgorithmArrowsStepWithinTheFamilyFilter)
{
    selectAlgorithm(clockedRepeat);
    auto& next = control<juce::Button>("algorithm.next");
    auto& family = control<juce::ComboBox>("algorithm.family");
    EXPECT_TRUE(next.isEnabled());

    // DIGITAL holds Digital Degrade alone (Clocked Repeat is TIME).
    family.setSelectedId(7, juce::sendNotificationSync);
    next.triggerClick();
    pumpMessages();
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), digitalDegrade);
    EXPECT_FALSE(next.isEnabled());
    EXPECT_TRUE(next.getTooltip().startsWith("No other available algorithm in this family.")) << next.getTooltip();

    // SPECTRAL filters the chooser's items too.
    family.setSelectedId(6, juce::sendNotificationSync);
    auto& chooser = control<juce::ComboBox>("algorithm.browser");
    EXPECT_TRUE(chooser.isItemEnabled(spectralFreeze + 1));
    EXPECT_FALSE(chooser.isItemEnabled(temporalRepeat + 1));
}

TEST_F(Controls, SceneAndTraceButtons)
{
    for (int scene = 0; scene < 8; ++scene)
        ASSERT_TRUE(processor->session().captureScene());
    refresh();
    EXPECT_FALSE(byId("capture").isEnabled());
    EXPECT_EQ(control<juce::Button>("trace.record").getButtonText(), "REC");
    EXPECT_EQ(control<juce::Button>("trace.play").getButtonText(), "PLAY");
    hostSet(pi::tracePlay, 1.0f);
    refresh();
    EXPECT_EQ(control<juce::Button>("trace.play").getButtonText(), "PAUSE");
}

TEST_F(Controls, MacroLabelsTakeTypedPercentages)
{
    refresh();
    auto& mixLabel = control<juce::Label>("macro.value.2");
    EXPECT_EQ(mixLabel.getText(), juce::String(static_cast<double>(value(pi::mix)) * 100.0, 1) + " %");
    mixLabel.setText("50 %", juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(pi::mix), 0.5f);
    EXPECT_EQ(mixLabel.getText(), "50.0 %");
    for (const auto* text : { "101", "-1", "half" })
    {
        mixLabel.setText(text, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(value(pi::mix), 0.5f) << text;
        EXPECT_EQ(mixLabel.getText(), "50.0 %") << text;
    }
}

TEST_F(Controls, StatusLineRepaintsOnlyItsStrip)
{
    auto* recorder = new RepaintRecorder();
    editor->setVisible(true);
    editor->setCachedComponentImage(recorder);
    refresh();
    recorder->take(editor->getLocalBounds());

    // A motion-filter version waiting for the next prepare shows in the status line and nowhere else on the page.
    processor->session().setMotionFilterVersion(
        static_cast<std::uint32_t>(3 - processor->getActiveMotionFilterVersion()));
    refresh();
    EXPECT_TRUE(editor->getStatusLine().contains(" / FILTER PENDING")) << editor->getStatusLine();
    EXPECT_EQ(recorder->take(editor->getLocalBounds()).getBounds(), juce::Rectangle<int>(24, 691, 1232, 21));

    // FIX SELECTIONS narrows the line: the strip at its widest repaints (with the button, the target chooser and the
    // factory chooser's edited mark), not the panels.
    hostSet(pi::motionTarget, 2.0f / 7.0f);
    refresh();
    const auto areas = recorder->take(editor->getLocalBounds());
    EXPECT_TRUE(areas.containsRectangle({ 24, 691, 1232, 21 })) << areas.getBounds().toString();
    EXPECT_FALSE(areas.intersectsRectangle(editor->getFieldPanelArea())) << areas.getBounds().toString();
    editor->setCachedComponentImage(nullptr);
}

TEST_F(Controls, TheMotionViewWaitsForTheEngineAndFollowsItsPhase)
{
    auto& view = dynamic_cast<v5::Editor::MotionView&>(byId("motion.curve"));
    hostSet(pi::motionEnabled, 1.0f);
    selectAlgorithm(temporalRepeat);
    EXPECT_EQ(view.getStateText(), "WAITING FOR AUDIO");
    EXPECT_FALSE(view.showsPhaseMarker());

    for (int block = 0; block < 8; ++block)
        processBlock(0.25f);
    refresh();
    EXPECT_TRUE(view.showsPhaseMarker());
    EXPECT_TRUE(view.getStateText().startsWith("REPEAT / ")) << view.getStateText();

    hostSet(pi::motionEnabled, 0.0f);
    processBlock(0.25f);
    refresh();
    EXPECT_EQ(view.getStateText(), "MOTION OFF");
    EXPECT_TRUE(view.showsPhaseMarker());

    // A shape the table does not hold: no curve, no marker.
    hostSet(pi::motionShape, 1.0f);
    processBlock(0.25f);
    refresh();
    EXPECT_FALSE(view.showsPhaseMarker());
}
} // namespace vorlen::test
