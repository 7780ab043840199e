// Controls and host parameters move each other; combo boxes refuse what the current algorithm cannot use; the
// refresh follows the processor.
#include "EditorHarness.h"
#include "RepaintRecorder.h"

#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/FactoryPresets.h"

#include <thread>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
// Gives the normalized value under which the algorithm parameter carries a code, in steps of
// 1/255. Code 12 becomes about 0.047 and code 255 becomes exactly 1.0, the top of the range.
float codeValue(int code)
{
    return static_cast<float>(code) / 255.0f;
}
} // namespace

// Adds nothing to EditorTest and only gives these tests their own suite name. GoogleTest builds a
// new fixture for each test, so parameter values written in one test do not carry over to the
// next.
class Bindings : public EditorTest
{
};

// The two passes share one editor, so the second writes different values from the first (0.6 after
// 0.3, on after off, item 5 after item 2). A control left standing from the first pass would fail
// the second.
TEST_F(Bindings, HostChangesReachTheControlsThroughListenersAndThroughTheRefresh)
{
    // With notify the attachment delivers the change; without it (a word written with no listener told) only the
    // refresh's re-reading brings the control along.
    for (const bool notify : { true, false })
    {
        // setValue() stores the value in a JUCE parameter without calling its listeners, which is
        // what leaves the second pass to the refresh alone.
        const auto write = [&](std::size_t n, float v)
        {
            if (notify)
                hostSet(n, v);
            else
                processor->getHostParameter(n).setValue(v);
        };
        write(pi::mix, notify ? 0.3f : 0.6f);
        write(pi::hostSync, notify ? 0.0f : 1.0f);
        // Eight shapes lie evenly on 0..1, so item k is written as k/7: 2/7 must select index 2
        // and 5/7 index 5.
        write(pi::divideLfoShape, notify ? 2.0f / 7.0f : 5.0f / 7.0f);
        // The notified pass must not refresh, or a listener that did nothing would go unnoticed.
        if (! notify)
            refresh();

        SCOPED_TRACE(notify ? "notified" : "refresh");
        EXPECT_NEAR(control<juce::Slider>("v5.mix").getValue(), notify ? 0.3 : 0.6, 1e-6);
        EXPECT_EQ(control<juce::Button>("v5.host.sync").getToggleState(), ! notify);
        EXPECT_EQ(control<juce::ComboBox>("v5.divide.lfo.shape").getSelectedItemIndex(), notify ? 2 : 5);
    }
}

TEST_F(Bindings, AutomationFromTheAudioThreadPostsNothingAndArrivesWithTheRefresh)
{
    // The host applies automation on its audio thread. The bindings' listeners return there at once: no message
    // is posted (so the message loop has nothing to deliver) and the next refresh moves the controls. The 30 Hz
    // refresh is stopped, so that on a slow machine its timer cannot come due while the loop is pumped.
    editor->stopTimer();
    // Delivers what was queued before the thread starts, so that anything the second pump delivers
    // stems from the thread's writes.
    pumpMessages();
    std::thread audio(
        [this]
        {
            hostSet(pi::mix, 0.125f);
            hostSet(pi::hostSync, 0.0f);
            hostSet(pi::divideLfoShape, 3.0f / 7.0f);
        });
    // Joining before pumping means all three writes are finished, and a message posted by any of
    // them would already be in the queue.
    audio.join();
    pumpMessages();
    // These three checks rely on the controls starting somewhere other than the written values:
    // mix not at 0.125, sync on, shape not at item 3. A default changed to one of these would
    // break the test without any fault in the bindings.
    EXPECT_NE(control<juce::Slider>("v5.mix").getValue(), 0.125);
    EXPECT_TRUE(control<juce::Button>("v5.host.sync").getToggleState());
    EXPECT_NE(control<juce::ComboBox>("v5.divide.lfo.shape").getSelectedItemIndex(), 3);

    refresh();
    EXPECT_NEAR(control<juce::Slider>("v5.mix").getValue(), 0.125, 1e-6);
    EXPECT_FALSE(control<juce::Button>("v5.host.sync").getToggleState());
    EXPECT_EQ(control<juce::ComboBox>("v5.divide.lfo.shape").getSelectedItemIndex(), 3);
}

TEST_F(Bindings, ATypedValueIsOneGesture)
{
    auto& mix = control<juce::Slider>("v5.mix");
    GestureRecorder gestures(processor->getHostParameter(pi::mix));
    // The synchronous notification runs the slider's listeners before setValue() returns, so the
    // parameter and the gesture counts can be read at once without pumping messages.
    mix.setValue(0.75, juce::sendNotificationSync);
    EXPECT_NEAR(value(pi::mix), 0.75f, 1e-6f);
    EXPECT_EQ(gestures.begins, 1);
    EXPECT_EQ(gestures.ends, 1);
}

TEST_F(Bindings, ToggleClickWritesOneGesture)
{
    auto& bypass = control<juce::Button>("v5.bypass");
    GestureRecorder gestures(processor->getHostParameter(pi::bypass));
    // triggerClick() only posts the click, so the button acts during pumpMessages(). Reading the
    // parameter before that would show the old value.
    bypass.triggerClick();
    pumpMessages();
    EXPECT_EQ(value(pi::bypass), 1.0f);
    EXPECT_EQ(gestures.begins, 1);
    EXPECT_EQ(gestures.ends, 1);
    EXPECT_TRUE(bypass.getToggleState());
}

TEST_F(Bindings, SliderDragIsOneGestureAndShiftDragsAtOneTenthSpeed)
{
    auto& depth = control<juce::Slider>("v5.motion.depth");
    GestureRecorder gestures(processor->getHostParameter(pi::motionDepth));
    // Feeds the slider's mouse handlers directly and returns the signed change of the parameter.
    // The distance is covered in four equal moves, for dx = -30 at -7.5, -15, -22.5 and -30 px, so
    // a gesture opened per move instead of per drag would show in the counts.
    const auto drag = [&](float dx, juce::ModifierKeys mods)
    {
        const float before = value(pi::motionDepth);
        const juce::Point<float> start(60.0f, 15.0f);
        // The press carries no modifiers, even for the Shift drag. Shift is first seen on the
        // moves, so the slow speed has to take effect there.
        depth.mouseDown(mouseAt(depth, start, {}, start));
        for (int step = 1; step <= 4; ++step)
            depth.mouseDrag(mouseAt(depth, start.translated(dx * static_cast<float>(step) / 4.0f, 0.0f), mods, start));
        depth.mouseUp(mouseAt(depth, start.translated(dx, 0.0f), mods, start));
        return value(pi::motionDepth) - before;
    };

    // The depth must start high enough that this drag does not reach the bottom of the range. A
    // clipped coarse change would spoil the ratio checked below.
    const float coarse = drag(-30.0f, {});
    EXPECT_LT(coarse, 0.0f);
    EXPECT_EQ(gestures.begins, 1);
    EXPECT_EQ(gestures.ends, 1);

    const float fine = drag(-30.0f, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    // The second drag starts where the first ended, so changes are compared, not positions. The
    // tolerance accepts 7 to 13 percent of the coarse change: for a coarse change of -0.2, a fine
    // one between -0.026 and -0.014.
    EXPECT_NEAR(fine, coarse * 0.1f, std::abs(coarse) * 0.03f);
    // The recorder spans both drags, so two begins means one for each.
    EXPECT_EQ(gestures.begins, 2);
}

TEST_F(Bindings, ComboChoicesFollowWhatTheAlgorithmCanUse)
{
    struct Case
    {
        const char* why;
        int algorithm;
        // Parameter index and normalized value pairs, written after the algorithm and before the
        // refresh.
        std::vector<std::pair<std::size_t, float>> setup;
        const char* box;
        // Must be the parameter that the box edits, since the gestures are recorded on it and the
        // expected value is worked out from its step count.
        std::size_t parameter;
        // Zero-based index in the box, not a JUCE item ID. In an accepted row it must differ from
        // the current choice, because selecting the same item again sends no notification and no
        // gesture would be counted.
        int item;
        bool accepted;
    };
    // The rows run in order on one editor and nothing is reset between them, so a row inherits
    // what earlier ones wrote. That is why the Clocked Repeat row first puts the MIDI mode back to
    // 0 and the transition and beats rows set their own condition. Take care when reordering or
    // inserting rows.
    const Case cases[] = {
        { "Buffer LFO shape under Temporal Repeat", 1, {}, "v5.divide.lfo.shape", pi::divideLfoShape, 3, false },
        { "Buffer LFO shape under Buffer Resonance", 0, {}, "v5.divide.lfo.shape", pi::divideLfoShape, 3, true },
        { "Pitch Follow under Digital Degrade", 8, {}, "v5.midi.mode", pi::midiMode, 1, false },
        { "Pitch Follow under Clocked Repeat", 9, { { pi::midiMode, 0.0f } }, "v5.midi.mode", pi::midiMode, 1, true },
        { "Note Trigger under Digital Degrade", 8, {}, "v5.midi.mode", pi::midiMode, 2, true },
        { "beats while BUFFER SYNC is off",
          0,
          { { pi::bufferSync, 0.0f } },
          "v5.buffer.beats",
          pi::bufferBeats,
          2,
          false },
        { "beats while BUFFER SYNC is on",
          0,
          { { pi::bufferSync, 1.0f } },
          "v5.buffer.beats",
          pi::bufferBeats,
          2,
          true },
        { "LATCH boundary while LATCH",
          0,
          { { pi::transition, 1.0f } },
          "v5.latch.boundary",
          pi::latchBoundary,
          1,
          true },
        { "LATCH boundary while SOFT",
          0,
          { { pi::transition, 0.5f } },
          "v5.latch.boundary",
          pi::latchBoundary,
          1,
          false },
        { "MIDI channel with a missing algorithm", 255, {}, "v5.midi.channel", pi::midiChannel, 2, false },
        { "repeat-period target for Temporal Repeat", 1, {}, "v5.motion.target", pi::motionTarget, 1, true },
        { "grain-density target for Temporal Repeat", 1, {}, "v5.motion.target", pi::motionTarget, 2, false },
        { "note mapping under Legacy behaviour",
          0,
          { { pi::engineBehavior, 0.0f } },
          "v5.note.mapping",
          pi::noteMapping,
          1,
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        hostSet(pi::algorithm, codeValue(c.algorithm));
        for (const auto& [n, v] : c.setup)
            hostSet(n, v);
        refresh();

        auto& box = control<juce::ComboBox>(c.box);
        const float before = value(c.parameter);
        // Created after the setup writes, so only what the box itself sends is counted.
        GestureRecorder gestures(processor->getHostParameter(c.parameter));
        box.setSelectedItemIndex(c.item, juce::sendNotificationSync);

        // The number of intervals, one less than the number of choices. With 8 shapes it is 7, so
        // item 3 is expected at 3/7, and a stored 3/7 times 7 rounds back to index 3.
        const float steps = static_cast<float>(v5::parameterDefinitions[c.parameter].steps - 1);
        if (c.accepted)
        {
            EXPECT_NEAR(value(c.parameter), static_cast<float>(c.item) / steps, 1e-6f);
            EXPECT_EQ(gestures.begins, 1);
            EXPECT_EQ(gestures.ends, 1);
        }
        else
        {
            // Refused: nothing reaches the host and the box shows the parameter's value again.
            EXPECT_EQ(value(c.parameter), before);
            // A refusal must not even open a gesture; counting the value changes alone would miss
            // an empty begin and end pair.
            EXPECT_EQ(gestures.begins + gestures.changes, 0);
            EXPECT_EQ(box.getSelectedItemIndex(), juce::roundToInt(before * steps));
        }
    }
}

TEST_F(Bindings, ChoosingTheSelectedItemAgainSendsNothing)
{
    auto& box = control<juce::ComboBox>("v5.random.interval");
    GestureRecorder gestures(processor->getHostParameter(pi::randomInterval));
    // The callback is called directly because JUCE does not notify when the selected item is set
    // again. The handler thus runs with the choice equal to the parameter's value and has to
    // notice that itself.
    box.onChange();
    EXPECT_EQ(gestures.begins + gestures.changes, 0);
}

TEST_F(Bindings, TransitionButtonsWriteTheirStepEvenWhenItIsAlreadySet)
{
    // Puts the parameter on the middle of its three steps (0, 0.5, 1), the one that button 1
    // writes, so the click below changes nothing in value. Unlike the combo boxes, the button must
    // still send a complete gesture.
    hostSet(pi::transition, 0.5f);
    GestureRecorder gestures(processor->getHostParameter(pi::transition));
    control<juce::Button>("transition.1").triggerClick();
    pumpMessages();

    EXPECT_EQ(gestures.begins, 1);
    EXPECT_EQ(gestures.ends, 1);
    EXPECT_EQ(gestures.lastValue, 0.5f);
    EXPECT_TRUE(control<juce::Button>("transition.1").getToggleState());
    EXPECT_FALSE(control<juce::Button>("transition.0").getToggleState());

    control<juce::Button>("transition.2").triggerClick();
    pumpMessages();
    EXPECT_EQ(value(pi::transition), 1.0f);
    EXPECT_TRUE(control<juce::Button>("transition.2").getToggleState());
}

// A separate suite for tests that change the processor's state, refresh, and read what the editor
// then shows.
class Refresh : public EditorTest
{
};

TEST_F(Refresh, AMissingAlgorithmDisablesWhatDependsOnIt)
{
    // 1.0 is code 255, which no algorithm uses.
    hostSet(pi::algorithm, 1.0f);
    refresh();
    auto& chooser = control<juce::ComboBox>("algorithm.browser");
    EXPECT_EQ(chooser.getText(), "Missing algorithm / FIX SELECTIONS");
    EXPECT_FALSE(byId("v5.xy").isEnabled());
    for (const auto* id : { "v5.buffer.sync", "v5.interrupt", "v5.divide.lfo.shape", "v5.engine.behavior",
                            "transition.0", "v5.midi.mode", "v5.midi.channel", "v5.midi.bend" })
        EXPECT_FALSE(byId(id).isEnabled()) << id;

    // A known algorithm returning is selected again, not left behind the missing text.
    hostSet(pi::algorithm, 0.0f);
    refresh();
    EXPECT_EQ(chooser.getText(), "Buffer Resonance");
    EXPECT_TRUE(byId("v5.xy").isEnabled());
    EXPECT_TRUE(byId("v5.buffer.sync").isEnabled());

    // The motion chooser likewise.
    auto& motion = control<juce::ComboBox>("motion.browser");
    // The starting shape and its text are kept so that the last check compares with what the
    // chooser really showed, whichever curve is the default.
    const auto shape = value(pi::motionShape);
    const auto shown = motion.getText();
    hostSet(pi::motionShape, 1.0f);
    refresh();
    EXPECT_EQ(motion.getText(), "Missing curve / FIX SELECTIONS");
    hostSet(pi::motionShape, shape);
    refresh();
    EXPECT_EQ(motion.getText(), shown);
}

TEST_F(Refresh, ARetainedSlotShowsNoChoiceAndItsOwnMidiHelp)
{
    hostSet(pi::algorithm, codeValue(12));
    refresh();
    auto& chooser = control<juce::ComboBox>("algorithm.browser");
    // Index -1 means that no item is selected, although code 12 still has a name of its own, which
    // the MIDI tooltip shows.
    EXPECT_EQ(chooser.getSelectedItemIndex(), -1);
    EXPECT_TRUE(control<juce::ComboBox>("v5.midi.mode").getTooltip().startsWith("Sample Imprint (Legacy)"));
    EXPECT_FALSE(byId("v5.midi.bend").isEnabled());
    EXPECT_EQ(control<juce::ComboBox>("v5.midi.mode").getItemText(1), "Pitch Follow (no pitch map)");
}

TEST_F(Refresh, TransitionStepLightsItsButtonAndEnablesItsControls)
{
    struct Case
    {
        float transition;
        int lit;
        // SMOOTH is usable from the middle step upwards, the latch boundary at the last step
        // alone.
        bool smooth, latchBoundary;
    };
    for (const auto& c :
         { Case { 0.0f, 0, false, false }, Case { 0.5f, 1, true, false }, Case { 1.0f, 2, true, true } })
    {
        hostSet(pi::transition, c.transition);
        refresh();
        // All three buttons are checked each time, so a button left lit from the previous step
        // fails as well.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(control<juce::Button>("transition." + juce::String(i)).getToggleState(), i == c.lit)
                << c.transition;
        EXPECT_EQ(byId("v5.smooth").isEnabled(), c.smooth) << c.transition;
        EXPECT_EQ(byId("v5.latch.boundary").isEnabled(), c.latchBoundary) << c.transition;
    }
}

TEST_F(Refresh, FactoryChooserNamesTheEditedStartingSound)
{
    auto& presets = control<juce::ComboBox>("preset");
    ASSERT_TRUE(processor->session().loadFactoryPreset(1));
    refresh();
    // The preset index counts from 0 but the chooser's IDs from 1, because JUCE keeps 0 for
    // "nothing selected". Preset 1 is therefore ID 2.
    EXPECT_EQ(presets.getSelectedId(), 2);
    EXPECT_TRUE(presets.getTooltip().startsWith("PRESET v1 / ")) << presets.getTooltip();

    const float mix = value(pi::mix);
    // Picks a value at least 0.4 away from the current one, so the edit is real whatever mix the
    // preset holds: 0.5 goes to 0.9, 0.6 to 0.1.
    hostSet(pi::mix, mix > 0.5f ? 0.1f : 0.9f);
    refresh();
    // ID 0 with a text: the edited name is shown without any row being selected.
    EXPECT_EQ(presets.getSelectedId(), 0);
    EXPECT_EQ(presets.getText(), "BEAT LATCH *");
    EXPECT_TRUE(presets.getTooltip().startsWith("* means the last auditioned preset has been edited"));

    // Writing the old value back must remove the mark, so "edited" has to come from comparing the
    // state with the preset, not from remembering that something was touched.
    hostSet(pi::mix, mix);
    refresh();
    EXPECT_EQ(presets.getSelectedId(), 2);
    EXPECT_EQ(presets.getText(), "BEAT LATCH");
}

TEST_F(Refresh, FactoryChooserOffersTheSpectralRowsOnlyWithTheLatencyOn)
{
    // A host may open the editor before it prepares the processor: the fixed latency is not active yet.
    processor->editorBeingDeleted(editor.get());
    // The order matters: the processor is told while the editor still exists, then the editor
    // goes, and only then is its processor replaced. An editor outliving its processor would be
    // left with a dangling reference.
    editor.reset();
    processor = std::make_unique<v5::Processor>();
    editor.reset(dynamic_cast<v5::Editor*>(processor->createEditorIfNeeded()));
    ASSERT_NE(editor, nullptr);

    auto& presets = control<juce::ComboBox>("preset");
    const auto needsLatency = [](std::size_t row)
    { return v5::factoryPresets[row].category == "Spectral / requires512"; };
    // The pass without latency must come first, since the processor stays prepared once the second
    // pass has called prepareToPlay().
    for (const bool latencyOn : { false, true })
    {
        if (latencyOn)
        {
            processor->setRateAndBufferSizeDetails(48000.0, 512);
            processor->prepareToPlay(48000.0, 512);
        }
        refresh();
        v5::SessionStatus status;
        processor->session().getSessionStatus(status);
        // Checks the premise of the pass. If the latency were not in the expected state, the row
        // checks below would say nothing.
        ASSERT_EQ(status.activeLatency != 0, latencyOn);
        int disabled = 0;
        for (std::size_t row = 0; row < v5::factoryPresetCount; ++row)
        {
            const bool enabled = presets.isItemEnabled(static_cast<int>(row) + 1);
            EXPECT_EQ(enabled, latencyOn || ! needsLatency(row)) << "row " << row << " latency " << latencyOn;
            disabled += enabled ? 0 : 1;
        }
        // The fixed count guards against needsLatency() matching no row, for instance after the
        // category text is changed. The loop would then pass with nothing disabled.
        EXPECT_EQ(disabled, latencyOn ? 0 : 2);
    }
}

TEST_F(Refresh, SeedFieldFollowsTheSessionAndLockSeed)
{
    v5::SessionStatus status;
    processor->session().getSessionStatus(status);
    refresh();
    auto& seed = control<juce::Label>("random.seed");
    EXPECT_EQ(seed.getText(), juce::String(status.randomSeed));
    EXPECT_TRUE(seed.isEnabled());

    hostSet(pi::randomLockSeed, 1.0f);
    refresh();
    EXPECT_FALSE(seed.isEnabled());
    EXPECT_FALSE(byId("random.undo").isEnabled());
    EXPECT_TRUE(control<juce::Button>("compare.a").getToggleState());
}

TEST_F(Refresh, SceneButtonsShowOccupiedAndTheEditedCurrentScene)
{
    // Three captures fill scenes 1 to 3 and leave the third current.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(processor->session().captureScene());
    // Moves the mix by at least 0.3 to either side, so the current scene counts as edited.
    hostSet(pi::mix, value(pi::mix) > 0.5f ? 0.2f : 0.8f);
    refresh();

    for (int j = 1; j <= 8; ++j)
    {
        auto& scene = control<juce::Button>("scene." + juce::String(j));
        const auto letter = juce::String::charToString(static_cast<juce::juce_wchar>('A' + j - 1));
        // A property that was never set reads as a void var, which converts to false, so an
        // unoccupied scene need not carry the property.
        EXPECT_EQ(static_cast<bool>(scene.getProperties()["sceneOccupied"]), j <= 3) << j;
        EXPECT_EQ(scene.getToggleState(), j == 3) << j;
        EXPECT_EQ(scene.getButtonText(), j == 3 ? letter + " *" : letter) << j;
    }
}

TEST_F(Refresh, AnIdleEditorRepaintsNothing)
{
    // Once a refresh has shown the state, refreshing the same state again invalidates no part of the window.
    auto* recorder = new RepaintRecorder();
    // JUCE ignores repaint() on a component that is not visible; without this the recorder would
    // see nothing and the idle check would pass for the wrong reason.
    editor->setVisible(true);
    editor->setCachedComponentImage(recorder);
    refresh();
    // Discards the areas of the first refresh, so the later take() returns only what the block
    // caused.
    recorder->take(editor->getLocalBounds());
    const int before = recorder->invalidations;

    for (int i = 0; i < 10; ++i)
        refresh();
    EXPECT_EQ(recorder->invalidations, before);

    // A block moves the meters and the pad's status: they repaint, the header and the other panels do not.
    processBlock(0.5f);
    refresh();
    const auto areas = recorder->take(editor->getLocalBounds());
    EXPECT_GT(recorder->invalidations, before);
    // An empty list would satisfy both intersection checks below, so it is ruled out first.
    EXPECT_FALSE(areas.isEmpty());
    EXPECT_FALSE(areas.intersectsRectangle({ 0, 0, 1280, 75 })) << areas.getBounds().toString();
    EXPECT_FALSE(areas.intersectsRectangle({ 24, 83, 280, 359 })) << areas.getBounds().toString();
    // Deletes the recorder; it must not be used after this.
    editor->setCachedComponentImage(nullptr);
}

} // namespace vorlen::test
