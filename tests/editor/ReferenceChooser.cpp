// Reference files from the editor: the chooser's result and files dropped on the algorithm browser go to one load
// worker at a time, the browser shows the load and its outcome, and closing the editor waits for a running load.
// Files are generated WAVs; the chooser is a scripted stand-in and the worker can be held at its start.
#include "EditorHarness.h"

#include "ReferenceFiles.h"
#include "ReferenceSamples.h"
#include "UI/Colours.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionModel.h"
#include "V5/State/StateChunk.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace vorlen::test
{
namespace pi = v5::parameterIndex;

namespace
{
// Choice n of the algorithm parameter sits at n / 255 in its normalised range, so 15 / 255 is the
// value that choiceCode turns back into 15 in the drop test below.
constexpr float sampleImprint = 15.0f / 255.0f;

// Holds workers at their start until opened.
class Gate
{
public:
    // The flag changes under the mutex, so a worker between testing it and going to sleep cannot
    // miss the opening. The notify comes after the unlock, so a woken worker need not block on the
    // mutex straight away.
    void open()
    {
        {
            const std::lock_guard lock(mutex);
            opened = true;
        }
        wake.notify_all();
    }
    // Closing holds back workers that have not yet passed wait(); one already past it runs on. A
    // test therefore closes the gate before it answers the chooser or drops the file.
    void close()
    {
        const std::lock_guard lock(mutex);
        opened = false;
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        // The predicate covers spurious wake-ups and a gate that is already open: then wait()
        // returns without needing a notify.
        wake.wait(lock, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    // Open from the start, so a test that does not care about timing gets a worker that runs at
    // once.
    bool opened = true;
};

// The chooser as a user answers it: the test decides when and with what.
struct PickerScript
{
    int opens = 0;
    // The editor's pending callback; empty while no request awaits an answer, which answer()
    // reports as a test failure.
    std::function<void(const juce::File&)> done;

    void answer(const juce::File& file)
    {
        ASSERT_TRUE(done);
        // The callback is taken out and the member emptied before the call, so a callback that
        // opens the chooser again stores its new request without destroying the running one or
        // having it cleared afterwards. The explicit nullptr is needed because a moved-from
        // std::function has an unspecified state.
        const auto pending = std::move(done);
        done = nullptr;
        pending(file);
    }
};

// The editor owns the picker, while the test owns the script. Holding just a reference lets the
// test count the opens and give the answer after the picker has been handed over, but the script
// must outlive any use of the picker.
struct ScriptedPicker : v5::Editor::ReferenceFilePicker
{
    explicit ScriptedPicker(PickerScript& s) : script(s) {}
    void open(std::function<void(const juce::File&)> done) override
    {
        ++script.opens;
        script.done = std::move(done);
    }
    PickerScript& script;
};
} // namespace

// Replaces the two outside parts of a load, the file dialog and the thread start, by ones the test
// controls. A typical test opens the reference page, clicks the button, answers the picker and
// pumps messages in waitForLoad() until the outcome shows.
class ReferenceChooser : public EditorTest
{
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        install();
    }

    void install()
    {
        editor->setReferenceFilePicker(std::make_unique<ScriptedPicker>(picker));
        editor->setReferenceWorkerStarter(
            [this](std::function<void()> job)
            {
                // Counted before a possible refusal, so starts means attempts: a start that throws
                // still counts as one.
                ++starts;
                if (refuseStart)
                    refuseStart();
                // The wait happens on the new thread, so the message thread goes on while the load
                // is held. The thread shares ownership of the gate and so does not depend on the
                // fixture to keep it alive.
                return std::thread(
                    [job = std::move(job), gate = gate]
                    {
                        gate->wait();
                        job();
                    });
            });
    }

    void TearDown() override
    {
        // Must come before the base class closes the editor. Closing waits for a running load, so
        // a test that stopped at a failed assertion with the gate closed would otherwise hang
        // here.
        gate->open();
        EditorTest::TearDown();
    }

    v5::AlgorithmBrowser& browser() { return control<v5::AlgorithmBrowser>("algorithm.panel"); }
    juce::Label& requirement() { return control<juce::Label>("algorithm.requirement.state"); }

    v5::SessionStatus status()
    {
        v5::SessionStatus s;
        processor->session().getSessionStatus(s);
        return s;
    }

    // A short stereo tone that analyses to an imprint; another number of cycles makes other audio.
    juce::File toneFile(const juce::String& name, double cycles = 0.01)
    {
        const auto file = folder.file(name);
        // 4410 frames at 44100 Hz make 0.1 seconds of sound. The content depends on cycles and not
        // on the name, so files meant to be different references need different cycles.
        writeBytes(file, floatWav(2, 44100, toneFrames(4410, cycles)));
        return file;
    }

    // Sample Imprint selected and the browser on its reference page, as "CHOOSE REFERENCE..." leaves it.
    void openReferencePage()
    {
        hostSet(pi::algorithm, sampleImprint);
        refresh();
        click("algorithm.context");
        // A failed ASSERT leaves this helper but not the calling test, which then runs on with the
        // wrong page.
        ASSERT_TRUE(browser().isVisible());
        ASSERT_EQ(browser().getPage(), v5::AlgorithmBrowser::referencePage);
    }

    // Runs the message loop until the browser no longer shows a load; false after ten seconds.
    bool waitForLoad()
    {
        // 2000 rounds of 5 ms sleep give the ten seconds; the time spent on messages comes on top.
        // With no load running it returns true after the first pump, so a test that needs a load
        // checks starts first.
        for (int i = 0; i < 2000; ++i)
        {
            pumpMessages();
            if (! browser().getState().analysing)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TemporaryFolder folder;
    PickerScript picker;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Starts attempted through the installed starter, refused ones included.
    int starts = 0;
    std::function<void()> refuseStart; // throws, as the start of a thread may
};

TEST_F(ReferenceChooser, TheChooserOpensOnceAndACancelStartsNothing)
{
    openReferencePage();
    click("reference.analyze");
    EXPECT_EQ(picker.opens, 1);
    EXPECT_TRUE(browser().getState().choosingFile);
    auto& analyze = control<juce::Button>("reference.analyze");
    EXPECT_EQ(analyze.getButtonText(), "CHOOSING FILE...");
    EXPECT_FALSE(analyze.isEnabled());

    // Pressed again while it is open: nothing.
    editor->chooseReferenceFile();
    EXPECT_EQ(picker.opens, 1);

    // An empty File is how the chooser reports a cancel. It must end the choosing state without
    // starting a worker or leaving an error message.
    picker.answer(juce::File());
    EXPECT_FALSE(browser().getState().choosingFile);
    EXPECT_TRUE(browser().getState().statusText.isEmpty());
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(analyze.isEnabled());
    EXPECT_EQ(analyze.getButtonText(), "CHOOSE AUDIO FILE...");
    EXPECT_TRUE(browser().isVisible());
}

TEST_F(ReferenceChooser, AChosenFileIsAnalysedAndTheReferencePageCloses)
{
    openReferencePage();
    click("reference.analyze");
    // Closed before the answer, so the worker cannot finish while the texts of the running load
    // are checked.
    gate->close();
    picker.answer(toneFile("tone.wav"));
    ASSERT_EQ(starts, 1);

    // While the worker runs, the page shows what it analyses and refuses a second request.
    EXPECT_TRUE(browser().getState().analysing);
    EXPECT_EQ(requirement().getText(), "Analyzing tone.wav...");
    EXPECT_EQ(control<juce::Button>("algorithm.use").getButtonText(), "ANALYZING REFERENCE...");
    EXPECT_EQ(control<juce::Button>("reference.analyze").getButtonText(), "ANALYZING...");
    editor->chooseReferenceFile();
    EXPECT_EQ(picker.opens, 1);

    gate->open();
    ASSERT_TRUE(waitForLoad());
    EXPECT_FALSE(browser().isVisible()) << "Sample Imprint has its reference now";
    const auto now = status();
    EXPECT_TRUE(now.referenceAnalysed);
    // The reference is named without the extension, while the progress text above shows the full
    // file name.
    EXPECT_EQ(now.referenceName, "tone");
    auto& list = control<juce::ComboBox>("reference.choose");
    ASSERT_EQ(list.getNumItems(), 1);
    EXPECT_EQ(list.getItemText(0), "tone");
    // Combo box ids start at 1 because JUCE keeps 0 for "nothing selected"; the item at index 0
    // therefore has id 1.
    EXPECT_EQ(list.getSelectedId(), 1);
    EXPECT_TRUE(browser().getState().statusText.isEmpty());
    EXPECT_EQ(browser().getState().referenceName, "tone");
}

TEST_F(ReferenceChooser, WithAnotherAlgorithmChosenMeanwhileTheBrowserStaysOpen)
{
    openReferencePage();
    gate->close();
    click("reference.analyze");
    picker.answer(toneFile("tone.wav"));
    // The user takes another algorithm while the file is analysed: the load keeps it.
    hostSet(pi::algorithm, 1.0f / 255.0f);
    // Opened after the algorithm has changed, so the load is sure to end under the other
    // algorithm. That is the difference from the test before, where Sample Imprint was still
    // chosen and the browser closed.
    gate->open();
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 1);
    EXPECT_TRUE(browser().isVisible());
    EXPECT_EQ(requirement().getText(), "Ready: tone");
}

TEST_F(ReferenceChooser, AFailureIsShownOnlyWhileItsRequestIsCurrent)
{
    const auto big = folder.file("big.wav");
    writeBytes(big, floatWav(2, 44100, toneFrames(4410, 0.01)));
    // One byte over the limit: 64 << 20 is 67108864, plus 1. Growing a valid WAV leaves its header
    // intact, and the uintmax_t keeps the shift in a wide type.
    std::filesystem::resize_file(big.getFullPathName().toStdString(), (std::uintmax_t { 64 } << 20) + 1);
    const auto tone = toneFile("tone.wav");

    // whileChoosing runs between opening the chooser and answering it. An empty shown means that
    // the action made the request out of date, so its result must vanish without a message.
    struct Case
    {
        const char* name;
        juce::File file;
        std::function<void()> whileChoosing;
        juce::String shown;
    };
    const Case cases[] = {
        { "a file over 64 MiB", big, [] {}, "Choose an audio file up to 64 MiB." },
        { "compare B while choosing", tone, [this] { click("compare.b"); }, "" },
        { "a scene while choosing", tone, [this] { click("scene.3"); }, "" },
        { "undo while choosing", tone, [this] { click("random.undo"); }, "" },
    };
    for (const auto& c : cases)
    {
        // Repeated in each round, so the undo case has a step to take back whatever the earlier
        // cases did.
        click("random.generate"); // something for UNDO to take back
        openReferencePage();
        click("reference.analyze");
        c.whileChoosing();
        picker.answer(c.file);
        ASSERT_TRUE(waitForLoad()) << c.name;
        EXPECT_EQ(browser().getState().statusText, c.shown) << c.name;
        EXPECT_FALSE(status().referenceAnalysed) << c.name << ": nothing was adopted";
        if (c.shown.isNotEmpty())
        {
            EXPECT_EQ(requirement().getText(), c.shown) << c.name;
            EXPECT_EQ(requirement().findColour(juce::Label::textColourId), vorlen::ui::accentColour) << c.name;
        }
        // Left open, the browser would satisfy the visibility check of the next
        // openReferencePage() even if the click there did nothing.
        browser().close();
    }
}

TEST_F(ReferenceChooser, ADroppedFileLoadsAndDropsDuringALoadAreIgnored)
{
    // Opens the card page without choosing Sample Imprint first, so the change of page and
    // algorithm below can come from the drop alone.
    control<v5::AlgorithmChoice>("algorithm.browser").showPopup();
    ASSERT_TRUE(browser().isVisible());
    ASSERT_EQ(browser().getPage(), 0);

    gate->close();
    const auto first = toneFile("first.wav");
    browser().filesDropped({ first.getFullPathName() }, 100, 100);
    EXPECT_EQ(browser().getPage(), v5::AlgorithmBrowser::referencePage) << "the drop chose Sample Imprint";
    EXPECT_EQ(v5::choiceCode(value(pi::algorithm)), 15);
    ASSERT_EQ(starts, 1);
    EXPECT_EQ(browser().getState().analysingName, "first.wav");

    // The gate is still closed here, so the first load is certainly running when the second file
    // arrives.
    browser().filesDropped({ toneFile("second.wav", 0.02).getFullPathName() }, 100, 100);
    EXPECT_EQ(starts, 1) << "one load at a time";
    gate->open();
    ASSERT_TRUE(waitForLoad());
    EXPECT_FALSE(browser().isVisible());

    // A second load joins the first worker, long finished, and adds to the bank.
    click("algorithm.context");
    browser().filesDropped({ toneFile("second.wav", 0.02).getFullPathName() }, 100, 100);
    ASSERT_EQ(starts, 2);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(status().referenceName, "second");
    auto& list = control<juce::ComboBox>("reference.choose");
    ASSERT_EQ(list.getNumItems(), 2);
    // The new reference is appended and selected: second item, id 2.
    EXPECT_EQ(list.getSelectedId(), 2);
}

TEST_F(ReferenceChooser, AWorkerThatCannotStartLeavesTheEditorReadyToTryAgain)
{
    // The system refusing a thread, and no memory for the thread's state: neither reaches the host.
    struct Case
    {
        const char* name;
        std::function<void()> refusal;
    };
    const Case cases[] = {
        { "no thread",
          [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); } },
        { "no memory", [] { throw std::bad_alloc(); } },
    };
    openReferencePage();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        starts = 0;
        refuseStart = c.refusal;
        click("reference.analyze");
        picker.answer(toneFile("tone.wav"));
        EXPECT_EQ(starts, 1);
        // No waitForLoad() is needed: the start fails inside answer(), so the state must already
        // be reset when it returns.
        EXPECT_FALSE(browser().getState().analysing);
        EXPECT_TRUE(browser().getState().analysingName.isEmpty());
        EXPECT_EQ(requirement().getText(), "Could not start the reference analysis; current reference retained.");
        EXPECT_TRUE(control<juce::Button>("reference.analyze").isEnabled());
        EXPECT_FALSE(status().referenceAnalysed);
    }

    refuseStart = nullptr;
    click("reference.analyze");
    EXPECT_TRUE(browser().getState().statusText.isEmpty()) << "a new request clears the old message";
    picker.answer(toneFile("tone.wav"));
    ASSERT_TRUE(waitForLoad());
    EXPECT_TRUE(status().referenceAnalysed);
}

TEST_F(ReferenceChooser, ClosingTheEditorWaitsForTheRunningLoad)
{
    openReferencePage();
    gate->close();
    click("reference.analyze");
    picker.answer(toneFile("tone.wav"));

    // Closing the editor blocks this thread, so another one has to open the gate. The 100 ms make
    // it likely that the closing is already waiting by then.
    std::thread opener(
        [gate = gate]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            gate->open();
        });
    // JUCE wants the processor told before its editor is destroyed, so that it drops its pointer
    // to it.
    processor->editorBeingDeleted(editor.get());
    editor.reset();
    opener.join();

    // The load had finished when the editor was gone; its late result finds no editor.
    EXPECT_TRUE(status().referenceAnalysed);
    // Delivers whatever the worker posted to the message thread; a result that still reached for
    // the destroyed editor would show up here.
    pumpMessages();
}

// Uses the editor's own chooser, so it builds a processor itself instead of taking the fixture,
// which would install the scripted picker.
TEST(ReferenceChooserWindow, ClosingTheEditorTakesTheOpenChooserAway)
{
    v5::Processor processor;
    processor.setRateAndBufferSizeDetails(48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    // Compared as a difference, because other windows may already be on the desktop.
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();
    {
        std::unique_ptr<v5::Editor> editor(dynamic_cast<v5::Editor*>(processor.createEditorIfNeeded()));
        ASSERT_NE(editor, nullptr);
        editor->chooseReferenceFile();
        pumpMessages();
        EXPECT_GT(juce::Desktop::getInstance().getNumComponents(), windowsBefore) << "the chooser's window is open";
        processor.editorBeingDeleted(editor.get());
    }
    // Gives window removal that is left to the message loop a chance to happen before the count.
    pumpMessages();
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    processor.releaseResources();
}

TEST_F(ReferenceChooser, TheListSelectsAndUnselectClearsTheReference)
{
    const auto first = makeReference(44100, 2, 4410, "first");
    const auto second = makeReference(48000, 1, 4800, "second");
    auto model = v5::SessionModel::create();
    // The sound names its reference by id and the bank supplies the audio, so the restored session
    // has "first" active and "second" merely available.
    model->sounds[v5::SessionModel::currentSound].referenceId = first.id;
    const std::vector<v5::ReferenceAudio> bank { first, second };
    const auto chunk = v5::writeSessionState(*model, &bank);
    processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
    ASSERT_TRUE(processor->isStateAccepted());
    openReferencePage();

    auto& list = control<juce::ComboBox>("reference.choose");
    ASSERT_EQ(list.getNumItems(), 2);
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.getSelectedId(), 1);
    // The synchronous notification runs the list's handler before the call returns, so the status
    // can be read on the next line without pumping messages.
    list.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(status().referenceId, second.id);
    EXPECT_EQ(requirement().getText(), "Active reference: second");

    click("reference.clear");
    EXPECT_EQ(status().referenceId, 0u);
    EXPECT_EQ(list.getSelectedId(), 0);
    EXPECT_EQ(list.getTextWhenNothingSelected(), "No analysis reference");
    EXPECT_FALSE(control<juce::Button>("reference.clear").isVisible());
}

TEST_F(ReferenceChooser, ARestoreThatKeepsTheSoundStillBringsItsReferencesIntoTheList)
{
    const auto first = makeReference(44100, 2, 4410, "first");
    const auto second = makeReference(48000, 1, 4800, "second");
    auto model = v5::SessionModel::create();
    model->sounds[v5::SessionModel::currentSound].referenceId = first.id;
    // Both calls write the same model, captured by reference; just the bank differs between them.
    const auto restore = [&](const std::vector<v5::ReferenceAudio>& bank)
    {
        const auto chunk = v5::writeSessionState(*model, &bank);
        processor->setStateInformation(chunk.data(), static_cast<int>(chunk.size()));
        ASSERT_TRUE(processor->isStateAccepted());
        refresh();
    };
    auto& list = control<juce::ComboBox>("reference.choose");
    restore({ first });
    ASSERT_EQ(list.getNumItems(), 1);

    // The same sound with the same reference: only the restore itself tells the refresh that the bank changed.
    restore({ first, second });
    EXPECT_EQ(list.getNumItems(), 2);
}
} // namespace vorlen::test
