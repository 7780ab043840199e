/*
 * Puts a small support card into the lower right corner of a plug-in editor and decides when it
 * appears. attachTo starts listening to the editor and its top-level window; their moves, resizes,
 * visibility and parent changes lead to updateVisibility, which reacts when the editor comes onto
 * or leaves the screen. On arrival a fresh SupportStateStore says whether the card is due. Each
 * button ends in handleChoice, which records the answer and hides the card, except when a lasting
 * refusal cannot be saved.
 */
#include "Release/Reminder.h"

#include "Release/SupportSettings.h"
#include "UI/Fonts.h"

#include <algorithm>
#include <initializer_list>

namespace pelmorquist::release
{
namespace
{
constexpr int cardMargin = 14;
constexpr int maximumCardWidth = 418;
constexpr int maximumCardHeight = 104;
constexpr int cardInset = 10;

const char* const dontShowAgainText = "Don't show again";
const char* const cardMessage = "PELMORQUIST makes independent audio tools. Its plug-ins are always free and always "
                                "fully functional. If they help your music, please consider supporting this "
                                "independent work.";
} // namespace

Reminder::Reminder() : openLink([](const juce::URL& url) { return url.launchInDefaultBrowser(); })
{
    setTitle("Support PELMORQUIST");
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);

    closeButton.setTitle("Dismiss support reminder");
    closeButton.setTooltip("Not now");
    // The buttons take the focus from Tab, so the card can be answered from the keyboard, but a click leaves the
    // focus where the user had it.
    for (auto* button : { &supportButton, &notNowButton, &dontShowAgainButton, &closeButton })
    {
        button->setMouseClickGrabsKeyboardFocus(false);
        addAndMakeVisible(*button);
    }

    supportButton.onClick = [this] { handleChoice(false, true); };
    notNowButton.onClick = [this] { handleChoice(false, false); };
    closeButton.onClick = [this] { handleChoice(false, false); };
    dontShowAgainButton.onClick = [this] { handleChoice(true, false); };
}

Reminder::~Reminder()
{
    if (topLevel != nullptr)
        topLevel->removeComponentListener(this);
    if (editor != nullptr)
        editor->removeComponentListener(this);
}

// The card is hidden before it is added, so it cannot flash up, and is placed before
// updateVisibility may show it.
void Reminder::attachTo(juce::AudioProcessorEditor& newEditor)
{
    if (editor != nullptr)
        editor->removeComponentListener(this);

    editor = &newEditor;
    setVisible(false);
    newEditor.addChildComponent(*this);
    newEditor.addComponentListener(this);
    followTopLevel();
    place();
    updateVisibility();
}

void Reminder::place()
{
    if (editor == nullptr)
        return;
    // The card keeps 14 px from the right and bottom edges and shrinks with a small editor. At 800
    // x 600 it measures 418 x 104 at (368, 482); an editor side of 28 px or less makes that side
    // of the card 0.
    const auto bounds = editor->getLocalBounds();
    const int width = std::min(std::max(bounds.getWidth() - 2 * cardMargin, 0), maximumCardWidth);
    const int height = std::min(std::max(bounds.getHeight() - 2 * cardMargin, 0), maximumCardHeight);
    setBounds(bounds.getRight() - cardMargin - width, bounds.getBottom() - cardMargin - height, width, height);
}

void Reminder::followTopLevel()
{
    // Stays null when the editor is its own top level, because attachTo already listens to the
    // editor.
    juce::Component* newTopLevel = nullptr;
    if (editor != nullptr)
        if (auto* top = editor->getTopLevelComponent(); top != editor.getComponent())
            newTopLevel = top;

    if (newTopLevel == topLevel.getComponent())
        return;
    if (topLevel != nullptr)
        topLevel->removeComponentListener(this);
    topLevel = newTopLevel;
    if (topLevel != nullptr)
        topLevel->addComponentListener(this);
}

bool Reminder::isEditorOnScreen() const
{
    if (editor == nullptr || ! editor->isShowing() || editor->getPeer() == nullptr)
        return false;
    const auto screenBounds = editor->getScreenBounds();
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (! display.totalArea.isEmpty() && display.totalArea.intersects(screenBounds))
            return true;
    return false;
}

void Reminder::updateVisibility()
{
    // showing holds the editor's state, not the card's. Events that do not change it end here, so
    // a dismissed card does not come back until the editor has left the screen and returned.
    const bool onScreen = isEditorOnScreen();
    if (onScreen == showing)
        return;
    showing = onScreen;

    if (! onScreen)
    {
        setVisible(false);
        store.reset();
        return;
    }

    // Offline renders, hosts of unknown kind and builds without a support page never show the card.
    const auto& processor = editor->processor;
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_Undefined || processor.isNonRealtime()
        || supportPageAddress().isEmpty())
        return;

    store.reset();
    store = std::make_unique<SupportStateStore>(sharedSupportFolder());
    if (store->shouldShow(juce::Time::currentTimeMillis()))
    {
        dontShowAgainButton.setButtonText(dontShowAgainText);
        setVisible(true);
        toFront(false);
    }
}

void Reminder::handleChoice(bool dontShowAgain, bool openSupport)
{
    if (store != nullptr)
    {
        // A failed save keeps the card open only for "Don't show again"; after any other choice it
        // closes regardless.
        const bool recorded = store->recordChoice(juce::Time::currentTimeMillis(), dontShowAgain);
        if (! recorded && dontShowAgain)
        {
            // The card stays, with its lock, so the user sees that the choice did not stick.
            dontShowAgainButton.setButtonText("Could not save");
            return;
        }
        store->releaseVisibleLock();
    }
    setVisible(false);
    if (openSupport)
        openLink(juce::URL::createWithoutParsing(supportPageAddress()));
}

void Reminder::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    // Calls come from the editor and from its top-level window. The card's bounds are relative to
    // the editor, so only an editor resize repositions it, while a move of either can change
    // whether it is on screen.
    if (&component == editor.getComponent() && wasResized)
        place();
    updateVisibility();
}

void Reminder::componentVisibilityChanged(juce::Component&)
{
    updateVisibility();
}

void Reminder::componentParentHierarchyChanged(juce::Component&)
{
    followTopLevel();
    updateVisibility();
}

void Reminder::paint(juce::Graphics& g)
{
    auto background = getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    if (background.getBrightness() > 0.36f)
        background = background.darker(1.6f);
    // The 1 px outline is centred on its path, so half a pixel of inset keeps it inside the
    // bounds.
    const auto card = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(background);
    g.fillRoundedRectangle(card, 8.0f);
    g.setColour(juce::Colours::white.withAlpha(0.4f));
    g.drawRoundedRectangle(card, 8.0f, 1.0f);

    g.setColour(juce::Colours::white.withAlpha(0.9f));
    g.setFont(vorlen::ui::interfaceFont(13.0f));
    // At full width the text spans x 12 to 378 and ends 2 px before the close button; at full
    // height its area ends at y 60, above the buttons at 66.
    g.drawFittedText(cardMessage, 12, 12, std::max(getWidth() - 52, 0), std::min(std::max(getHeight() - 24, 0), 48),
                     juce::Justification::centredLeft, 3);
}

void Reminder::resized()
{
    const int innerWidth = std::max(getWidth() - 2 * cardInset, 0);
    const int innerHeight = std::max(getHeight() - 2 * cardInset, 0);

    const int closeWidth = std::min(innerWidth, 28);
    const int closeHeight = std::min(innerHeight, 24);
    closeButton.setBounds(cardInset + innerWidth - closeWidth, cardInset, closeWidth, closeHeight);

    const int rowHeight = std::max(std::min(innerHeight - closeHeight, 28), 0);
    const int rowTop = cardInset + innerHeight - rowHeight;
    // Slots include a 4 px gap. A 418 px card has an inner width of 398: slots of 171 and 90 put
    // the buttons at x 12, 183 and 273, and the last, 133 wide, ends 12 px from the right edge. A
    // support slot under 5 px would leave no button, so its space goes to the others.
    int supportSlot = innerWidth * 43 / 100;
    if (supportSlot < 5)
        supportSlot = 0;
    const int notNowSlot = (innerWidth - supportSlot) * 40 / 100;
    supportButton.setBounds(12, rowTop, std::max(supportSlot - 4, 0), rowHeight);
    notNowButton.setBounds(12 + supportSlot, rowTop, std::max(notNowSlot - 4, 0), rowHeight);
    dontShowAgainButton.setBounds(12 + supportSlot + notNowSlot, rowTop,
                                  std::max(innerWidth - supportSlot - notNowSlot - 4, 0), rowHeight);
}
} // namespace pelmorquist::release
