// The editor's keys and the opening and closing of its overlays.
#include "Editor/Editor.h"

#include "Editor/FocusTrap.h"

namespace vorlen::v5
{
namespace
{
bool isEditableLabel(const juce::Label& label)
{
    return label.isEditableOnSingleClick() || label.isEditableOnDoubleClick();
}
} // namespace

// Returns true for a key it has used and false to let the key travel on. The order matters: a
// focused label comes first, then the help tabs, then Tab and Escape for the open overlay.
bool Editor::keyPressed(const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    const int code = key.getKeyCode();
    // Shift is deliberately allowed, since Shift+Tab must still reach the overlay branch to move
    // backwards.
    const bool plain = ! modifiers.isCtrlDown() && ! modifiers.isAltDown();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();

    // Return or F2 opens a focused value label for typing.
    if ((code == juce::KeyPress::returnKey || code == juce::KeyPress::F2Key) && plain)
        if (auto* label = dynamic_cast<juce::Label*>(focused);
            label != nullptr && isParentOf(label) && isEditableLabel(*label) && ! label->isBeingEdited())
        {
            label->showEditor();
            advancedPage.viewport.keepFocusVisible();
            return true;
        }

    // The help topics: Home, End and the arrows on a focused tab.
    auto& tabBar = helpTabs.getTabbedButtonBar();
    if (helpPanel.isVisible() && focused != nullptr && tabBar.isParentOf(focused))
    {
        // The arrows wrap round: with five tabs, left from tab 0 gives (0 + 5 - 1) % 5 = 4, and
        // right from tab 4 gives 0. Adding count first keeps the remainder from going negative.
        const int count = helpTabs.getNumTabs();
        const int current = helpTabs.getCurrentTabIndex();
        int tab = -1;
        if (code == juce::KeyPress::homeKey)
            tab = 0;
        else if (code == juce::KeyPress::endKey)
            tab = count - 1;
        else if (code == juce::KeyPress::leftKey)
            tab = (current + count - 1) % count;
        else if (code == juce::KeyPress::rightKey)
            tab = (current + 1) % count;
        // Any other key leaves tab at -1 and falls through, so Tab and Escape still work from a
        // focused help tab.
        if (tab >= 0)
        {
            helpTabs.setCurrentTabIndex(tab, true);
            if (auto* button = tabBar.getTabButton(tab))
                button->grabKeyboardFocus();
            return true;
        }
    }

    // Tab keeps the focus inside the open overlay, and Escape closes it; with none open Escape is left to the host.
    const auto open = openOverlay();
    if (code == juce::KeyPress::tabKey && plain && open.component != nullptr)
    {
        moveFocusWithin(*open.component, ! modifiers.isShiftDown());
        advancedPage.viewport.keepFocusVisible();
        return true;
    }
    if (code == juce::KeyPress::escapeKey && open.component != nullptr)
    {
        (this->*open.close)();
        return true;
    }
    return false;
}

// Gives the first visible overlay in list order with the method that closes it, or an empty entry
// whose component is null, which keyPressed tests before using either member.
Editor::OpenOverlay Editor::openOverlay()
{
    const OpenOverlay overlays[] {
        { &algorithmBrowser, &Editor::closeAlgorithmBrowser },
        { &cyclePalette, &Editor::closeCyclePalette },
        { &helpPanel, &Editor::closeHelpPanel },
        { &advancedPage.viewport, &Editor::closeAdvancedPage },
    };
    for (const auto& overlay : overlays)
        if (overlay.component->isVisible())
            return overlay;
    return {};
}

// Returns true only when it has opened the overlay, which tells the caller to place the focus
// inside it; after closing, the close method has already placed the focus.
bool Editor::toggleOverlay(juce::Component& overlay, void (Editor::*close)())
{
    if (overlay.isVisible())
    {
        (this->*close)();
        return false;
    }
    closeOverlaysOtherThan(overlay);
    overlay.setVisible(true);
    overlay.toFront(true);
    return true;
}

void Editor::closeAdvancedPage()
{
    // Hidden before the focus moves, so the focus ends on the button rather than wherever hiding a
    // focused component sends it.
    advancedPage.viewport.setVisible(false);
    header.settingsButton.grabKeyboardFocus();
}

void Editor::toggleAdvancedPage()
{
    if (! toggleOverlay(advancedPage.viewport, &Editor::closeAdvancedPage))
        return;
    overlayFocus.focus(advancedPage.settingsCloseButton);
    advancedPage.viewport.keepFocusVisible();
}

void Editor::closeHelpPanel()
{
    helpPanel.setVisible(false);
    header.helpButton.grabKeyboardFocus();
}

void Editor::toggleHelpPanel()
{
    if (! toggleOverlay(helpPanel, &Editor::closeHelpPanel))
        return;
    // The focus goes to the current topic's content rather than its tab; with no current topic
    // there is nothing to focus.
    if (auto* content = helpTabs.getCurrentContentComponent())
        overlayFocus.focus(*content);
}
} // namespace vorlen::v5
