// The session actions as a user drives them: scenes with their confirmations, CAPTURE and SAVE, traces, the seed
// field, the algorithm chooser, and the buttons that each run one session operation. Dialogs are answered through
// the editor's dialog slot.
#include "EditorHarness.h"

#include "ReferenceSamples.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <functional>
#include <limits>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
// The editor must show these texts letter for letter. Both refusals share the title, while the
// message names the operation that was dropped.
const juce::String sceneChanged = "Scene changed";
const juce::String cancelledSwitch = "The sound or scene selection changed while this dialog was open. The scene "
                                     "switch was cancelled; review the current sound before switching again.";
const juce::String nothingSaved = "The sound or scene selection changed while this dialog was open. Nothing was "
                                  "saved. Review the current sound and use SAVE again.";
} // namespace

// Dialogs the editor opens land in the script instead of on the screen. A test reads their texts
// there and answers by button number, counted from 1 in the order of the buttons list, so
// choose(2) presses CANCEL in a two-button question.
class SessionActions : public EditorTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to run first, because the next line already needs the editor.
        EditorTest::SetUp();
        editor->getDialogSlot().setPresenter(scriptedDialogs(dialogs));
    }

    // Returns a snapshot by value, so a test can keep one from before an operation and compare it
    // with one taken afterwards.
    v5::SessionStatus status()
    {
        v5::SessionStatus s;
        processor->session().getSessionStatus(s);
        return s;
    }

    // Makes scene j (1 to 8) current and stores the current sound in it.
    void storeScene(int j)
    {
        click("scene." + juce::String(j));
        click("capture");
        // A failed ASSERT leaves only this helper, and the calling test goes on. A failure
        // reported here therefore explains any that follow it in the test.
        ASSERT_EQ(status().currentScene, static_cast<std::uint32_t>(j));
        ASSERT_FALSE(status().sceneDirty);
    }

    // Restores a session made from a fresh model, with the given references in its bank.
    void restore(const std::function<void(v5::SessionModel&)>& build, const std::vector<v5::ReferenceAudio>& bank = {})
    {
        auto model = v5::SessionModel::create();
        build(*model);
        // The model travels through the same chunk a host would hand back, so the tests start from
        // restored state rather than from a model slipped in behind the processor.
        const auto chunk = v5::writeSessionState(*model, &bank);
        ASSERT_FALSE(chunk.empty());
        processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        // A refused chunk has to be reported here, or the checks after it would judge a session
        // the test did not build.
        ASSERT_TRUE(processor->isStateAccepted());
        // The controls must show the restored session before a test clicks them, since a refresh
        // also enables and disables buttons.
        refresh();
    }

    // A current sound with a three-point trace.
    void restoreWithTrace()
    {
        restore(
            [](v5::SessionModel& model)
            {
                // The count has to agree with the points filled in below, as the status reports it
                // as tracePoints.
                auto& trace = model.sounds[v5::SessionModel::currentSound].trace;
                trace.count = 3;
                trace.points[0] = { 0.0, 0.2f, 0.3f };
                trace.points[1] = { 1.0, 0.5f, 0.5f };
                trace.points[2] = { 2.0, 0.8f, 0.1f };
            });
        ASSERT_EQ(status().tracePoints, 3u);
    }

    // With no dialog shown this returns an empty one, so a check on its texts fails as a plain
    // mismatch. Calling back() on an empty list would be undefined.
    const DialogScript::Shown& lastDialog() const
    {
        static const DialogScript::Shown none;
        return dialogs.shown.empty() ? none : dialogs.shown.back();
    }

    // The list of shown dialogs grows over the whole test unless the test clears it, so a size of
    // 2 means the second dialog since the start.
    DialogScript dialogs;
};

TEST_F(SessionActions, UnsavedSceneChangesAreConfirmedBeforeSwitching)
{
    storeScene(2);
    // The edit comes after the scene was stored, so the sound differs from the scene, and that
    // difference is what brings up the question.
    hostSet(pi::mix, 0.3f);

    click("scene.4");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Leave unsaved scene changes?");
    EXPECT_EQ(lastDialog().message, "Use SAVE first to keep changes in the selected scene. Continue with the new "
                                    "selection?");
    EXPECT_EQ(lastDialog().buttons, juce::StringArray("CONTINUE", "CANCEL"));
    EXPECT_EQ(lastDialog().icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(status().currentScene, 2u) << "nothing happens before the answer";

    ASSERT_TRUE(dialogs.choose(2));
    EXPECT_EQ(status().currentScene, 2u);
    EXPECT_FLOAT_EQ(value(pi::mix), 0.3f) << "CANCEL keeps the edit";

    // CANCEL left the edit unsaved, so the same click has to ask again.
    click("scene.4");
    ASSERT_TRUE(dialogs.choose(1));
    EXPECT_EQ(status().currentScene, 4u);
    EXPECT_EQ(dialogs.shown.size(), 2u) << "a switch that went through says nothing";
}

// Capturing leaves the scene clean, so there is nothing to confirm. Scene 4 was never stored,
// which shows that an empty scene can be selected too.
TEST_F(SessionActions, AnUnchangedSceneSwitchesWithoutAsking)
{
    storeScene(2);
    click("scene.4");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(status().currentScene, 4u);
}

// Both questions guard against the same thing: a confirmation given for one sound must not act on
// another. The two cases run on one session, and the second relies on the first leaving scene 3
// current and edited.
TEST_F(SessionActions, AnAnswerGivenAfterTheSessionChangedIsRefused)
{
    struct Case
    {
        const char* name;
        const char* control;
        juce::String expectedMessage;
    };
    storeScene(3);
    hostSet(pi::mix, 0.3f);
    // Follows the last value the host set. Each case adds 0.2, giving 0.5 and then 0.7, so the
    // host makes a real change each time and stays within 0 to 1.
    float hostValue = 0.3f;
    for (const auto& c :
         { Case { "scene switch", "scene.4", cancelledSwitch }, Case { "SAVE", "scene.commit", nothingSaved } })
    {
        // Clearing the record lets the sizes below count per case: 1 for the question, 2 once the
        // refusal follows it.
        dialogs.shown.clear();
        click(c.control);
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.name;

        // The host changes the sound while the question is open.
        hostValue += 0.2f;
        hostSet(pi::mix, hostValue);
        // Button 1 confirms, so only the change made in between can be the reason for the refusal.
        ASSERT_TRUE(dialogs.choose(1)) << c.name;
        ASSERT_EQ(dialogs.shown.size(), 2u) << c.name;
        EXPECT_EQ(lastDialog().title, sceneChanged) << c.name;
        EXPECT_EQ(lastDialog().message, c.expectedMessage) << c.name;
        EXPECT_EQ(lastDialog().buttons, juce::StringArray("OK")) << c.name;
        EXPECT_EQ(lastDialog().icon, juce::MessageBoxIconType::InfoIcon) << c.name;
        EXPECT_EQ(status().currentScene, 3u) << c.name;
        EXPECT_TRUE(status().sceneDirty) << c.name << ": the scene keeps what it stored";
    }
}

TEST_F(SessionActions, SaveReplacesTheCurrentSceneOnlyWhenConfirmed)
{
    storeScene(2);
    hostSet(pi::mix, 0.3f);
    // The host's edit has to reach the controls first, because SAVE lights up only for an edited
    // scene.
    refresh();

    click("scene.commit");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Save scene changes?");
    // The dialog names a scene by its letter: scene 2 is Scene B.
    EXPECT_EQ(lastDialog().message, "Replace Scene B with the current settings?");
    EXPECT_EQ(lastDialog().buttons, juce::StringArray("SAVE", "CANCEL"));
    // CANCEL must leave the scene edited, and the second round below starts from that.
    ASSERT_TRUE(dialogs.choose(2));
    EXPECT_TRUE(status().sceneDirty);

    click("scene.commit");
    ASSERT_TRUE(dialogs.choose(1));
    EXPECT_FALSE(status().sceneDirty);
    EXPECT_EQ(status().currentScene, 2u);
}

TEST_F(SessionActions, SaveAndCaptureStoreIntoAFreeSceneWithoutAsking)
{
    // No current scene: SAVE captures into the first free one.
    click("scene.commit");
    EXPECT_TRUE(dialogs.shown.empty());
    // Bit 0 of the mask stands for scene 1, so 0x1 means that only the first scene is stored.
    EXPECT_EQ(status().sceneMask, 0x1u);
    EXPECT_EQ(status().currentScene, 1u);

    // With a stored scene current, CAPTURE moves on to a free one instead of replacing it. One
    // scene from SAVE and seven from here make eight, which is the full mask 0xff.
    for (int k = 0; k < 7; ++k)
        click("capture");
    EXPECT_EQ(status().sceneMask, 0xffu);
    EXPECT_TRUE(dialogs.shown.empty());

    // The refresh may disable CAPTURE once the scenes are full; its action still answers.
    control<juce::Button>("capture").onClick();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Scenes full");
    EXPECT_EQ(lastDialog().message, "Select a scene and use SAVE to replace it.");
    EXPECT_EQ(lastDialog().buttons, juce::StringArray("OK"));
}

TEST_F(SessionActions, ClosingTheEditorWhileAskingCarriesOutNothing)
{
    storeScene(2);
    hostSet(pi::mix, 0.3f);
    refresh(); // SAVE lights up for the edited scene
    click("scene.commit");
    // A copy of the callback outlives the editor, so the test can deliver an answer that arrives
    // too late.
    auto answer = dialogs.answer;
    ASSERT_TRUE(answer);

    // JUCE expects this call before an editor is destroyed; without it the processor would still
    // hold the editor as its active one.
    processor->editorBeingDeleted(editor.get());
    editor.reset();
    EXPECT_GE(dialogs.closed, 1);
    // Answer 1 is SAVE, the one that would replace the scene if it still had any effect.
    answer(1);
    // Runs work that was posted to the message thread, so a replacement that was merely deferred
    // would show up in the check below.
    pumpMessages();
    EXPECT_TRUE(status().sceneDirty) << "the scene was not replaced";
}

TEST_F(SessionActions, RecordingOverATraceAsksAndOnlyTheLatestQuestionActs)
{
    // Without a trace REC arms at once.
    click("trace.record");
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(status().traceState, 0u) << "the audio thread takes the command at its next block";
    processBlock(0.0f);
    EXPECT_NE(status().traceState, 0u) << "armed, or recording already without a host transport";
    click("trace.stop");
    processBlock(0.0f);
    EXPECT_EQ(status().traceState, 0u);

    restoreWithTrace();
    click("trace.record");
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(lastDialog().title, "Record a new trace?");
    EXPECT_EQ(lastDialog().message, "Replace the existing path after the new recording finishes?");
    EXPECT_EQ(lastDialog().buttons, juce::StringArray("RECORD", "CANCEL"));
    // The second question puts its own callback in the script, so the first one has to be copied
    // now to be answered later.
    const auto first = dialogs.answer;
    const int closedBefore = dialogs.closed;

    click("trace.record");
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_GT(dialogs.closed, closedBefore) << "the second question closed the first";
    first(1);
    // The check needs this block. A record command waits for the audio thread, so without it the
    // state would read 0 even if the old answer had armed the recording.
    processBlock(0.0f);
    EXPECT_EQ(status().traceState, 0u) << "the replaced question's answer does nothing";

    ASSERT_TRUE(dialogs.choose(1));
    processBlock(0.0f);
    EXPECT_NE(status().traceState, 0u);
}

TEST_F(SessionActions, PlayTogglesTracePlayOnlyForAPlayableTrace)
{
    // Counts what the host sees over the whole test, so the numbers add up: one finished gesture
    // after the first click, two after the second.
    GestureRecorder play(processor->getHostParameter(pi::tracePlay));
    // Called directly: the refresh also disables the button without a playable trace.
    control<juce::Button>("trace.play").onClick();
    EXPECT_EQ(play.changes, 0);
    EXPECT_EQ(play.begins, 0);

    restoreWithTrace();
    click("trace.play");
    EXPECT_FLOAT_EQ(value(pi::tracePlay), 1.0f);
    EXPECT_EQ(play.begins, 1);
    EXPECT_EQ(play.ends, 1);
    click("trace.play");
    EXPECT_FLOAT_EQ(value(pi::tracePlay), 0.0f);
    EXPECT_EQ(play.ends, 2);
}

TEST_F(SessionActions, SeedFieldTakesOnlyAPlainUnsignedDecimal)
{
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    struct Case
    {
        const char* text;
        bool accepted;
        // Read only for accepted texts; a refused one must leave the seed at 777.
        std::uint64_t seed;
    };
    // Blanks around the number are dropped, but not blanks inside it. The largest seed is 2^64 -
    // 1. One more must be refused rather than wrap round to 0, and the twenty nines have as many
    // digits as the largest seed, so counting digits would not catch them.
    const Case cases[] = {
        { "  12345 ", true, 12345 },
        { "18446744073709551615", true, largest },
        { "0", true, 0 },
        { "+5", false, 0 },
        { "-5", false, 0 },
        { "0x10", false, 0 },
        { "1.5", false, 0 },
        { "12 34", false, 0 },
        { "18446744073709551616", false, 0 },
        { "99999999999999999999", false, 0 },
        { "", false, 0 },
    };

    // The synchronous notification runs the label's listeners inside setText, so the status can be
    // read on the next line.
    auto& seedLabel = control<juce::Label>("random.seed");
    for (const auto& c : cases)
    {
        // Start from a seed no case names, so that every text differs from the label's.
        seedLabel.setText("777", juce::sendNotificationSync);
        ASSERT_EQ(status().randomSeed, 777u);

        seedLabel.setText(c.text, juce::sendNotificationSync);
        const auto seed = status().randomSeed;
        EXPECT_EQ(seed, c.accepted ? c.seed : 777u) << '"' << c.text << '"';
        // The label is rewritten from the seed in both outcomes: "  12345 " becomes 12345, and a
        // refused text gives way to 777.
        EXPECT_EQ(seedLabel.getText(), juce::String(seed)) << '"' << c.text << "\": the label shows the seed again";
    }
}

TEST_F(SessionActions, SampleImprintIsChosenOnlyOnceItsReferenceIsAnalysed)
{
    auto& chooser = control<juce::ComboBox>("algorithm.browser");
    // Item ids are the algorithm code plus one, because JUCE keeps id 0 for no selection. Id 16 is
    // therefore code 15, and id 2 below is code 1.
    chooser.setSelectedId(16, juce::sendNotificationSync);
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 0) << "no analysed reference yet";
    chooser.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 1);

    const auto tone = makeReference(44100, 2, 4410, "tone");
    // The sound refers to its reference by id, so the same reference must also be in the bank that
    // is saved with the session.
    restore([&](v5::SessionModel& model) { model.sounds[v5::SessionModel::currentSound].referenceId = tone.id; },
            { tone });
    ASSERT_TRUE(status().referenceAnalysed);
    chooser.setSelectedId(16, juce::sendNotificationSync);
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 15);
}

TEST_F(SessionActions, RandomiserButtonsMakeStepsThatUndoAndRedoWalk)
{
    const auto parameters = [this]
    {
        std::array<float, v5::parameterCount> values {};
        processor->readParameterValues(values);
        // The scene parameter is levelled out, so that a change in it alone does not count as a
        // different sound.
        values[pi::scene] = 0.0f;
        return values;
    };
    const auto start = parameters();

    click("random.generate");
    const auto generated = parameters();
    EXPECT_NE(generated, start);
    EXPECT_TRUE(control<juce::Button>("random.undo").isEnabled());

    click("random.undo");
    // The comparison is exact: undo has to bring back the very values, not ones close to them.
    EXPECT_EQ(parameters(), start);
    click("random.redo");
    EXPECT_EQ(parameters(), generated);

    click("random.mutate");
    EXPECT_NE(parameters(), generated);

    // Choosing a character writes it and generates in it at once.
    const auto beforeWild = parameters();
    control<juce::ComboBox>("v5.random.mode").setSelectedId(3, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(value(pi::randomMode), 1.0f);
    auto afterWild = parameters();
    // Putting the old mode back removes the change the choice itself made. Any difference left
    // must come from the generated values.
    afterWild[pi::randomMode] = beforeWild[pi::randomMode];
    EXPECT_NE(afterWild, beforeWild);
}

TEST_F(SessionActions, CompareSlotsKeepTheirOwnSounds)
{
    hostSet(pi::mix, 0.2f);
    click("compare.b");
    EXPECT_EQ(status().compareSlot, 1u);
    // Slot B has a sound of its own, so the edit made in A must not show here. The copy check
    // further down depends on this difference.
    EXPECT_NE(value(pi::mix), 0.2f);

    click("compare.a");
    EXPECT_EQ(status().compareSlot, 0u);
    EXPECT_FLOAT_EQ(value(pi::mix), 0.2f);

    click("compare.copy");
    click("compare.b");
    EXPECT_FLOAT_EQ(value(pi::mix), 0.2f) << "B now holds a copy of A";
    EXPECT_TRUE(control<juce::Button>("compare.b").getToggleState());
}

TEST_F(SessionActions, ChoosersAndFieldButtonsRunTheirOperation)
{
    control<juce::ComboBox>("preset").setSelectedId(2, juce::sendNotificationSync);
    // Like the other choosers, the item id is one above the index: id 2 is preset 1.
    EXPECT_EQ(status().factoryMatch, 1);

    control<juce::ComboBox>("motion.browser").setSelectedId(5, juce::sendNotificationSync);
    EXPECT_EQ(v5::choiceCode(value(pi::motionShape)), 4);
    click("motion.next");
    EXPECT_EQ(v5::choiceCode(value(pi::motionShape)), 5);
    click("motion.previous");
    click("motion.previous");
    // The two steps back lead from 5 over 4 to 3.
    EXPECT_EQ(v5::choiceCode(value(pi::motionShape)), 3);

    const auto before = status();
    click("field.new");
    const auto fresh = status();
    // A new field may differ in its seed or in its epoch, and either one is enough.
    EXPECT_TRUE(fresh.fieldSeed != before.fieldSeed || fresh.fieldEpoch != before.fieldEpoch);
    EXPECT_FLOAT_EQ(value(pi::fieldEnabled), 1.0f);
    click("field.variate");
    EXPECT_NE(status().fieldEpoch, fresh.fieldEpoch);

    // The reference is kept across both clicks, so the same button is seen hidden and then shown
    // again.
    auto& record = byId("trace.record");
    click("trace.expand");
    EXPECT_FALSE(record.isVisible());
    click("trace.expand");
    EXPECT_TRUE(record.isVisible());
}
} // namespace vorlen::test
