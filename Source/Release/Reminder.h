#pragma once

#include "Release/SupportStateStore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace pelmorquist::release
{
// The support card in the editor's bottom-right corner, shown at most once a week and in one editor at a
// time across all instances and processes, until the user chooses "Don't show again". It unlocks and blocks
// nothing. Message thread only; other processes meet it only through the shared files of its store.
class Reminder : public juce::Component, public juce::ComponentListener
{
public:
    Reminder();
    ~Reminder() override;

    // Becomes a hidden child and a listener of `editor` (and of its top-level window), places itself in the
    // editor's corner and shows when the editor is on screen and the card is due.
    void attachTo(juce::AudioProcessorEditor& editor);

    // Follows whether the editor is on screen: leaving the screen hides the card and releases its lock,
    // coming back asks the shared schedule again.
    void updateVisibility();

    // The buttons' action: a snooze or "don't show again", then optionally the support page.
    void handleChoice(bool dontShowAgain, bool openSupport);

    void paint(juce::Graphics& g) override;
    void resized() override;

    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged(juce::Component& component) override;
    void componentParentHierarchyChanged(juce::Component& component) override;

    // Hands the support page to the system's browser.
    std::function<bool(const juce::URL&)> openLink;

private:
    void place();
    void followTopLevel();
    bool isEditorOnScreen() const;

    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
    juce::Component::SafePointer<juce::Component> topLevel;
    std::unique_ptr<SupportStateStore> store;
    bool showing = false;
    juce::TextButton supportButton { "Support PELMORQUIST" };
    juce::TextButton notNowButton { "Not now" };
    juce::TextButton dontShowAgainButton { "Don't show again" };
    juce::TextButton closeButton { "X" };

    JUCE_DECLARE_NON_COPYABLE(Reminder)
};
} // namespace pelmorquist::release
