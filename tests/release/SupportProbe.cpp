// vorlen-support-probe: the support reminder in a process of its own, driven by the tests through stdin and
// stdout, one command and one answer line at a time. It finds its shared folder as the plug-in does, from the
// application-data folder of its HOME.
//
//   vorlen-support-probe store     show NOW | choose NOW snooze|dont | holds | lock-state | unlock-state |
//                                  begin-write | folder
//   vorlen-support-probe editor    open | click TEXT | hide | show | state | close

#include "ReminderRig.h"
#include "VirtualDisplay.h"

#include "Release/LockFile.h"
#include "Release/SupportState.h"
#include "Release/SupportStateStore.h"

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace release = pelmorquist::release;

namespace
{
int runStore()
{
    release::SupportStateStore store(release::sharedSupportFolder());
    release::LockFile stateLock;
    // A write that stops half-way: its temporary file stays while the probe lives, and after a kill.
    std::unique_ptr<juce::TemporaryFile> pendingWrite;
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer = "error";
        if (command == "show")
        {
            long long now = 0;
            words >> now;
            answer = store.shouldShow(now) ? "shown" : "hidden";
        }
        else if (command == "choose")
        {
            long long now = 0;
            std::string choice;
            words >> now >> choice;
            const bool saved = store.recordChoice(now, choice == "dont");
            if (saved)
                store.releaseVisibleLock();
            answer = saved ? "saved" : "failed";
        }
        else if (command == "holds")
        {
            answer = store.holdsVisibleLock() ? "held" : "free";
        }
        else if (command == "lock-state")
        {
            stateLock = release::openLockFile(store.getFolder().getChildFile(release::supportStateLockName));
            answer = stateLock.isHeld() ? "locked" : "busy";
        }
        else if (command == "begin-write")
        {
            // What the writer does before its rename: a temporary file beside the state file, with part of the
            // text in it.
            pendingWrite =
                std::make_unique<juce::TemporaryFile>(store.getFolder().getChildFile(release::supportStateFileName));
            juce::FileOutputStream stream(pendingWrite->getFile());
            answer = stream.openedOk() && stream.write("1\n", 2) ? "writing" : "failed";
        }
        else if (command == "unlock-state")
        {
            stateLock.close();
            answer = "unlocked";
        }
        else if (command == "folder")
        {
            answer = store.getFolder().getFullPathName().toStdString();
        }
        std::cout << answer << std::endl;
    }
    return 0;
}

std::string describe(vorlen::test::RigEditor* editor)
{
    if (editor == nullptr)
        return "closed";
    auto& reminder = editor->reminder;
    if (! reminder.isVisible())
        return "hidden";
    return vorlen::test::findButton(reminder, "Could not save") != nullptr ? "visible, could not save" : "visible";
}

int runEditor()
{
    vorlen::test::prepareVirtualDisplay();
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto processor = vorlen::test::RigProcessor::create(juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<vorlen::test::RigEditor> editor;
    std::string line;
    while (std::getline(std::cin, line))
    {
        const auto space = line.find(' ');
        const auto command = line.substr(0, space);
        const auto argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "open")
        {
            editor = std::make_unique<vorlen::test::RigEditor>(*processor);
            // The tests check the schedule, not the browser: the support page is never really opened here.
            editor->reminder.openLink = [](const juce::URL&) { return true; };
            editor->setTopLeftPosition(100, 100);
            editor->setVisible(true);
            editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        }
        else if (command == "click" && editor != nullptr)
        {
            if (auto* button = vorlen::test::findButton(editor->reminder, argument))
                button->onClick();
        }
        else if (command == "hide" && editor != nullptr)
        {
            editor->setVisible(false);
        }
        else if (command == "show" && editor != nullptr)
        {
            editor->setVisible(true);
        }
        else if (command == "close")
        {
            editor.reset();
        }
        std::cout << describe(editor.get()) << std::endl;
    }
    editor.reset();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "store")
        return runStore();
    if (mode == "editor")
        return runEditor();
    std::cerr << "usage: vorlen-support-probe store|editor\n";
    return 2;
}
