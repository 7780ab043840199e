/*
 * Draws and runs the overlay in which the user picks an algorithm: a page of cards, and a second
 * page for choosing a reference sample. What is shown follows from the shared state and the
 * current page; refresh() copies both into the child controls and must run after either changes. A
 * choice goes out through onChoose, and the browser closes on it only when that callback returns
 * true. Dropped audio files go out through onReferenceFile. The reference list and its two buttons
 * belong to the caller and are only borrowed as children.
 */
#include "Editor/AlgorithmBrowser.h"

#include "Editor/SlotFaces.h"
#include "UI/Colours.h"
#include "UI/Fonts.h"
#include "V5/Parameters/AlgorithmRegistry.h"

#include <algorithm>

namespace vorlen::v5
{
namespace
{
using vorlen::ui::accentColour;
using vorlen::ui::mutedTextColour;
using vorlen::ui::textColour;

// Key of the button property that marks the main action on the page. refresh() and the constructor
// set it, and BrowserLook reads it to choose colours.
const juce::Identifier primary { "primary" };

// The browser's reference page chooses Sample Imprint.
constexpr int imprintCode = static_cast<int>(slotIndex(Slot::sampleImprint));

// Guards the arrays indexed by algorithm code: -1 and algorithmCount are both rejected, and the
// last valid code is algorithmCount - 1.
bool isKnown(int code) noexcept
{
    return code >= 0 && code < static_cast<int>(algorithmCount);
}

// The Sample Imprint family: the codes that play from an analysed reference.
bool isImprint(int code) noexcept
{
    // The range check must come first, since the table is indexed only when it has passed.
    return isKnown(code) && algorithmTable[static_cast<std::size_t>(code)].needsReference;
}

void strokeLine(juce::Graphics& g, float x0, float y0, float x1, float y1, float thickness)
{
    g.drawLine(x0, y0, x1, y1, thickness);
}

// Joins the points in the given order and strokes the line without filling it. With closed set, a
// last edge leads back to the first point. An empty list strokes nothing.
void strokeOpenPath(juce::Graphics& g, std::initializer_list<juce::Point<float>> points, bool closed, float thickness)
{
    juce::Path path;
    bool first = true;
    for (const auto& p : points)
    {
        if (first)
            path.startNewSubPath(p);
        else
            path.lineTo(p);
        first = false;
    }
    if (closed)
        path.closeSubPath();
    g.strokePath(path, juce::PathStrokeType(thickness));
}
} // namespace

// Gives a prompt for an unknown code, so callers may pass a selection that is not set without
// checking it first.
juce::String algorithmSummary(int code)
{
    if (! isKnown(code))
        return "Choose an installed algorithm.";
    return slotFace(code).cardSummary;
}

// Prefers the short name from the slot face and falls back to the registry's display name without
// its version suffix.
juce::String algorithmCardTitle(int code)
{
    if (! isKnown(code))
        return "Unavailable";
    if (const auto* shortName = slotFace(code).shortName)
        return shortName;
    // The name is passed on with its length because it is a view, which need not end with a null
    // character.
    const auto name = algorithmRegistry[static_cast<std::size_t>(code)].displayName;
    // Removes either suffix wherever it occurs, so a name of the form "Name (v2)" is shown as
    // "Name".
    return juce::String::fromUTF8(name.data(), static_cast<int>(name.size())).replace(" (v2)", "").replace(" (v1)", "");
}

// Draws left-aligned, vertically centred text on up to three lines. The box is rounded to whole
// pixels first.
void drawFittedLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float fontHeight,
                     int styleFlags, juce::Colour colour)
{
    g.setColour(colour);
    // Only the bold bit of the style flags is used; italic or underline would have no effect.
    g.setFont(vorlen::ui::interfaceFont(fontHeight, (styleFlags & juce::Font::bold) != 0));
    // The minimum horizontal scale of 1 stops JUCE from squeezing the letters to make a long text
    // fit.
    g.drawFittedText(text, area.toNearestInt(), juce::Justification::centredLeft, 3, 1.0f);
}

// The shapes are written for a box of about 34 by 34 px. The box passed in only moves them and
// does not scale them, so a larger box leaves the picture small in its top left corner.
void drawAlgorithmPictogram(juce::Graphics& g, int code, juce::Rectangle<float> box, juce::Colour colour)
{
    // Restores the transform and the colour on return, so the caller's later drawing is not
    // shifted.
    const juce::Graphics::ScopedSaveState saved(g);
    g.addTransform(juce::AffineTransform::translation(box.getX(), box.getY()));
    g.setColour(colour);

    switch (slotFace(code).pictogram)
    {
        case Pictogram::fragments:
            for (const float x : { 2.0f, 10.0f, 18.0f, 26.0f })
                g.drawRoundedRectangle(x, 6.0f, 5.0f, 22.0f, 1.0f, 1.5f);
            break;
        case Pictogram::loop:
            // Three sides of a rectangle, left open on the left. The lines after it add an
            // arrowhead at the lower left end and a bar across the upper left start.
            strokeOpenPath(g, { { 6, 9 }, { 29, 9 }, { 29, 25 }, { 6, 25 } }, false, 1.7f);
            strokeLine(g, 6, 25, 11, 20, 1.7f);
            strokeLine(g, 6, 25, 11, 30, 1.7f);
            strokeLine(g, 6, 5, 6, 15, 1.7f);
            break;
        case Pictogram::harmonics:
            for (int k = 0; k < 4; ++k)
            {
                const auto x = 4.0f + 8.0f * static_cast<float>(k);
                // The bars shrink as 26 divided by 1, 2, 3 and 4, which gives heights of 26, 13,
                // about 8.7 and 6.5, all standing on y 30.
                strokeLine(g, x, 30.0f - 26.0f / static_cast<float>(k + 1), x, 30.0f, 2.0f);
            }
            break;
        case Pictogram::readHead:
        {
            strokeLine(g, 3, 24, 31, 24, 1.7f);
            strokeLine(g, 3, 24, 9, 18, 1.7f);
            strokeLine(g, 31, 24, 25, 18, 1.7f);
            strokeLine(g, 17, 5, 17, 29, 1.7f);
            juce::Path head;
            head.addTriangle(12.0f, 5.0f, 22.0f, 5.0f, 17.0f, 11.0f);
            g.fillPath(head);
            break;
        }
        case Pictogram::steps:
            strokeOpenPath(g, { { 2, 27 }, { 10, 27 }, { 10, 19 }, { 19, 19 }, { 19, 11 }, { 29, 11 }, { 29, 3 } },
                           false, 2.0f);
            break;
        case Pictogram::clockedLoop:
            g.drawEllipse(2.0f, 2.0f, 30.0f, 30.0f, 1.6f);
            strokeLine(g, 17, 17, 17, 7, 1.7f);
            strokeLine(g, 17, 17, 25, 21, 1.7f);
            break;
        case Pictogram::grains:
            for (const auto& [x, y] : { std::pair { 4.0f, 11.0f },
                                        { 15.0f, 5.0f },
                                        { 26.0f, 10.0f },
                                        { 9.0f, 24.0f },
                                        { 21.0f, 21.0f },
                                        { 29.0f, 28.0f } })
                g.fillEllipse(x, y, 4.0f, 4.0f);
            break;
        case Pictogram::spectrum:
            g.drawRoundedRectangle(1.0f, 3.0f, 32.0f, 28.0f, 3.0f, 1.5f);
            for (int k = 0; k < 5; ++k)
            {
                const auto x = 6.0f + 5.5f * static_cast<float>(k);
                // The remainder makes the heights repeat after three bars: 8, 13, 18, 8, 13.
                strokeLine(g, x, 26.0f - static_cast<float>(8 + 5 * (k % 3)), x, 26.0f, 1.7f);
            }
            break;
        case Pictogram::sample:
            strokeOpenPath(g, { { 5, 2 }, { 22, 2 }, { 30, 10 }, { 30, 32 }, { 5, 32 } }, true, 1.5f);
            // With the next line this draws the folded corner, inside the slanted edge from (22,
            // 2) to (30, 10).
            strokeLine(g, 22, 2, 22, 10, 1.5f);
            strokeLine(g, 22, 10, 30, 10, 1.5f);
            for (int k = 0; k < 3; ++k)
                g.fillEllipse(10.0f + 6.0f * static_cast<float>(k), 20.0f, 3.0f, 3.0f);
            break;
    }
}

// Cards must be able to take the keyboard focus, because the browser's arrow keys work out their
// position from the card that holds it.
AlgorithmBrowser::Card::Card(int algorithmCode) : juce::Button("Algorithm"), code(algorithmCode)
{
    setWantsKeyboardFocus(true);
}

// Paints from two flags, selected and referenceReady, which the browser's refresh() writes before
// it asks for a repaint. The card does not look at the browser's state itself.
void AlgorithmBrowser::Card::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());

    // Selection wins over hover and press, so the chosen card keeps its colour under the mouse.
    g.setColour(juce::Colour(selected ? 0xff31271f : (highlighted || down) ? 0xff2c3037 : 0xff131519));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    if (selected)
    {
        g.setColour(accentColour);
        // The accent bar stops 15 px short of both ends, which makes it 66 px tall on a 96 px
        // card.
        g.fillRoundedRectangle(0.0f, 15.0f, 3.0f, h - 30.0f, 1.5f);
    }
    if (hasKeyboardFocus(true))
    {
        g.setColour(textColour.withAlpha(0.65f));
        g.drawRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 7.0f, 1.0f);
    }

    drawAlgorithmPictogram(g, code, { 14.0f, 17.0f, 34.0f, 34.0f },
                           selected || highlighted ? accentColour : juce::Colour(0xffb6bac2));
    drawFittedLabel(g, algorithmCardTitle(code), { 62.0f, 13.0f, w - 74.0f, 25.0f }, 17.5f, juce::Font::bold,
                    textColour);
    const auto* subtitle = slotFace(code).cardSubtitle;
    drawFittedLabel(g, subtitle, { 62.0f, 39.0f, w - 74.0f, 32.0f }, 13.0f, juce::Font::plain, mutedTextColour);

    // Ends 28 px before the right edge, so the tag text cannot run into the tick, which starts 26
    // px before it.
    const juce::Rectangle<float> tagArea { 14.0f, 75.0f, w - 42.0f, 16.0f };
    // Just this one card reports the state of the reference; the others carry a fixed tag.
    if (code == imprintCode)
        drawFittedLabel(g, referenceReady ? "SPECTRAL MORPH" : "CHOOSE REFERENCE", tagArea, 10.5f, juce::Font::plain,
                        accentColour);
    else
        drawFittedLabel(g, "DAW AUDIO", tagArea, 10.5f, juce::Font::plain, juce::Colour(0xff8a909b));

    if (selected)
    {
        g.setColour(accentColour);
        juce::Path tick;
        tick.startNewSubPath(w - 26.0f, 80.0f);
        tick.lineTo(w - 22.0f, 84.0f);
        tick.lineTo(w - 15.0f, 77.0f);
        g.strokePath(tick, juce::PathStrokeType(1.7f));
    }
}

// Colours a button by role and not by type. A button without the primary property reads as false
// and gets the grey fill, so ordinary buttons need no setup.
void AlgorithmBrowser::BrowserLook::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                         bool highlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // A disabled main button keeps its accent colour but fades to a fifth of its strength, and
    // hovering does not change it.
    if (static_cast<bool>(button.getProperties()[primary]))
        g.setColour(accentColour.withAlpha(button.isEnabled() ? 1.0f : 0.2f));
    else
        g.setColour(juce::Colour(highlighted ? 0xff3b3f46 : 0xff292c32));
    g.fillRoundedRectangle(bounds.reduced(0.5f), 6.0f);

    if (button.hasKeyboardFocus(false))
    {
        g.setColour(textColour);
        g.drawRoundedRectangle(bounds.reduced(1.0f), 6.0f, 1.5f);
    }
}

void AlgorithmBrowser::BrowserLook::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const bool isPrimary = static_cast<bool>(button.getProperties()[primary]);
    // Disabled is tested first, so a main button that cannot be used gets muted text instead of
    // the dark text meant for the full accent fill.
    const auto colour = ! button.isEnabled() ? mutedTextColour : isPrimary ? juce::Colour(0xff17191c) : textColour;
    drawFittedLabel(g, button.getButtonText(), button.getLocalBounds().toFloat().reduced(12.0f), 16.0f,
                    juce::Font::bold, colour);
}

void AlgorithmBrowser::BrowserLook::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                                 juce::ComboBox& box)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    g.setColour(juce::Colour(0xff111317));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);

    // Passing true also counts focus inside a child of the box, so the outline stays lit in that
    // case.
    const auto outline = box.hasKeyboardFocus(true) ? accentColour : juce::Colour(0xff474b52);
    g.setColour(outline);
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    juce::Path chevron;
    chevron.startNewSubPath(w - 22.0f, 0.45f * h);
    chevron.lineTo(w - 17.0f, 0.6f * h);
    chevron.lineTo(w - 12.0f, 0.45f * h);
    g.strokePath(chevron, juce::PathStrokeType(1.5f));
}

juce::Font AlgorithmBrowser::BrowserLook::getComboBoxFont(juce::ComboBox&)
{
    return vorlen::ui::interfaceFont(16.0f);
}

juce::Font AlgorithmBrowser::BrowserLook::getPopupMenuFont()
{
    return vorlen::ui::interfaceFont(16.0f);
}

// Creates the child controls, most of them hidden, and ends with refresh(), which decides what the
// first page shows. The reference controls are still null here and arrive through
// setReferenceControls().
AlgorithmBrowser::AlgorithmBrowser()
{
    look.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff111317));
    look.setColour(juce::ComboBox::textColourId, textColour);
    look.setColour(juce::PopupMenu::textColourId, textColour);
    look.setColour(juce::PopupMenu::highlightedTextColourId, textColour);
    look.setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0xff1b1d21));
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff3a3028));
    // Children without a look of their own inherit this one, including the borrowed reference
    // controls while they sit in the reference panel.
    setLookAndFeel(&look);

    addAndMakeVisible(closeButton);
    closeButton.setComponentID("algorithm.close");
    closeButton.setTitle("Close algorithm selection");
    // Places CLOSE behind the other controls in the Tab order: BACK has 1, USE has 10, and the
    // cards count up from 1 in display order.
    closeButton.setExplicitFocusOrder(20);
    closeButton.onClick = [this] { close(); };

    addChildComponent(backButton);
    backButton.setComponentID("algorithm.back");
    backButton.setTitle("Back to algorithms");
    backButton.setExplicitFocusOrder(1);
    backButton.onClick = [this] { setPage(0); };

    addChildComponent(useButton);
    useButton.setComponentID("algorithm.use");
    useButton.getProperties().set(primary, true);
    useButton.setExplicitFocusOrder(10);
    useButton.onClick = [this] { useClicked(); };

    addChildComponent(referencePanel);
    referencePanel.setComponentID("reference.panel");

    addChildComponent(requirementLabel);
    requirementLabel.setComponentID("algorithm.requirement.state");
    requirementLabel.setFont(vorlen::ui::interfaceFont(15.0f));
    requirementLabel.setMinimumHorizontalScale(1.0f);
    requirementLabel.setJustificationType(juce::Justification::topLeft);

    // Creates a card for each code, even for one that is not offered, so the array can be indexed
    // by code. Only the cards listed in cardCodes() are added as children below.
    for (int code = 0; code < static_cast<int>(algorithmCount); ++code)
        cards[static_cast<std::size_t>(code)] = std::make_unique<Card>(code);
    for (std::size_t position = 0; position < cardCodes().size(); ++position)
    {
        auto& card = cardAt(position);
        addAndMakeVisible(card);
        card.setComponentID("algorithm.card." + juce::String(card.code));
        card.setTitle(algorithmCardTitle(card.code));
        card.setExplicitFocusOrder(static_cast<int>(position) + 1);
        // Copies the code into the callback, so a click does not depend on the loop's reference to
        // the card.
        card.onClick = [this, code = card.code] { cardClicked(code); };
    }

    setComponentID("algorithm.panel");
    setTitle("Algorithm selection");
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
    setVisible(false);
    refresh();
}

// Hands back the borrowed controls before the panel goes away. The pointers are null if
// setReferenceControls() was never called, hence the check.
AlgorithmBrowser::~AlgorithmBrowser()
{
    // The editor's reference controls outlive the browser's look.
    for (juce::Component* control :
         { static_cast<juce::Component*>(referenceList), static_cast<juce::Component*>(clearButton),
           static_cast<juce::Component*>(chooserButton) })
        if (control != nullptr)
            referencePanel.removeChildComponent(control);
    // The look is a member and is about to be destroyed; JUCE requires that no component still
    // uses it by then.
    setLookAndFeel(nullptr);
}

// Translates a display position into an algorithm code and then into its card. The position must
// be below cardCodes().size(), as nothing checks it here.
AlgorithmBrowser::Card& AlgorithmBrowser::cardAt(std::size_t position) noexcept
{
    return *cards[static_cast<std::size_t>(cardCodes()[position])];
}

// Keeps plain pointers and moves the controls into the reference panel, but the caller still owns
// them. They must live as long as the browser, since refresh(), paint() and resized() use them.
void AlgorithmBrowser::setReferenceControls(juce::ComboBox& choose, juce::Button& clear, juce::Button& analyze)
{
    referenceList = &choose;
    clearButton = &clear;
    chooserButton = &analyze;
    for (juce::Component* control : { static_cast<juce::Component*>(&choose), static_cast<juce::Component*>(&clear),
                                      static_cast<juce::Component*>(&analyze) })
        referencePanel.addAndMakeVisible(control);
    refresh();
}

// Centres the panel and leaves at least 20 px on each side. In an area of 1280 by 720 the card
// page gets 840 by 430 px at (220, 145), and the taller reference page starts at y 95. Painting,
// layout and the outside click test all rely on this one result.
juce::Rectangle<int> AlgorithmBrowser::panelBounds() const noexcept
{
    const int w = std::min(getWidth() - 40, 840);
    const int h = std::min(getHeight() - 40, page == referencePage ? 530 : 430);
    return { (getWidth() - w) / 2, (getHeight() - h) / 2, w, h };
}

// True for any code whose table entry needs a reference, which is a wider test than comparing with
// imprintCode.
bool AlgorithmBrowser::isImprintSelected() const noexcept
{
    return isImprint(state.selectedAlgorithm);
}

// Reference actions are held back while a file is being analysed or a file chooser is open, so two
// of them cannot overlap.
bool AlgorithmBrowser::isReferenceIdle() const noexcept
{
    return ! state.analysing && ! state.choosingFile;
}

// Refreshes before moving the focus, because BACK and the cards must be visible before they can
// take it. While the browser is not on screen, the focus stays where it is.
void AlgorithmBrowser::setPage(int newPage)
{
    page = newPage;
    refresh();
    if (! isShowing())
        return;
    if (page == referencePage)
        focusKeeper.focus(backButton);
    else
        focusSelectedCard();
}

// Focuses the selected algorithm's card. An unknown or retained selection falls back to the card
// of code 0.
void AlgorithmBrowser::focusSelectedCard()
{
    const int selected = state.selectedAlgorithm;
    const bool offered = isKnown(selected) && ! algorithmRegistry[static_cast<std::size_t>(selected)].retained;
    focusKeeper.focus(*cards[static_cast<std::size_t>(offered ? selected : 0)]);
}

// Works in one direction, from state and page to the controls, and changes neither of them. It can
// therefore be repeated at any time, as long as it follows the change that it should show.
void AlgorithmBrowser::refresh()
{
    const bool referencePageShown = page == referencePage;
    const bool idle = isReferenceIdle();

    // 1
    backButton.setVisible(referencePageShown);
    requirementLabel.setVisible(referencePageShown);
    referencePanel.setVisible(referencePageShown);
    // Appears as soon as there is something to use or to wait for. During an analysis it is
    // visible but disabled, and its text then reports the progress.
    useButton.setVisible(referencePageShown && (state.referenceReady || state.analysing));

    // 2
    for (const int code : cardCodes())
    {
        auto& card = *cards[static_cast<std::size_t>(code)];
        card.setVisible(! referencePageShown);
        card.selected = code == state.selectedAlgorithm;
        card.referenceReady = state.referenceReady;
        // The same text serves as the description for screen readers and as the tooltip.
        const auto description = algorithmSummary(code) + slotFace(code).sourceText;
        card.setDescription(description);
        card.setTooltip(description);
        card.repaint();
    }

    // 3
    const juce::String useText = state.analysing       ? "ANALYZING REFERENCE..."
                                 : isImprintSelected() ? "DONE"
                                                       : "USE SAMPLE IMPRINT";
    useButton.setButtonText(useText);
    useButton.setTitle(useText);
    // Needs a finished reference and no running action. If a new file is analysed while an older
    // reference is ready, the button stays disabled until the analysis ends.
    useButton.setEnabled(state.referenceReady && idle);

    // 4
    requirementLabel.setColour(juce::Label::textColourId, state.statusText.isNotEmpty() ? accentColour : textColour);
    juce::String requirement;
    // The first match wins: a status text hides the progress, progress hides the name of the ready
    // reference, and the prompt appears when none of them applies.
    if (state.statusText.isNotEmpty())
        requirement = state.statusText;
    else if (state.analysing)
        requirement = "Analyzing " + state.analysingName + "...";
    else if (state.referenceReady)
        requirement = (isImprintSelected() ? "Active reference: " : "Ready: ") + state.referenceName;
    else
        requirement = "Choose an audio file or drop one here to get started.";
    requirementLabel.setText(requirement, juce::dontSendNotification);

    // 5
    if (chooserButton != nullptr && referenceList != nullptr && clearButton != nullptr)
    {
        // set() returns true only when the value changed, and a property change alone does not
        // redraw a button. The file chooser is the main action until a reference is ready; then
        // the USE button takes over that role.
        if (chooserButton->getProperties().set(primary, ! state.referenceReady))
            chooserButton->repaint();
        chooserButton->setEnabled(idle);
        chooserButton->setButtonText(state.analysing        ? "ANALYZING..."
                                     : state.choosingFile   ? "CHOOSING FILE..."
                                     : state.referenceReady ? "CHOOSE ANOTHER FILE..."
                                                            : "CHOOSE AUDIO FILE...");
        // An empty list is hidden, and paint() draws the drop hint in the same place. Both test
        // the item count, so a change to the list needs a refresh.
        const bool hasItems = referenceList->getNumItems() > 0;
        referenceList->setVisible(hasItems);
        referenceList->setEnabled(hasItems && idle);
        clearButton->setVisible(state.referenceReady);
        clearButton->setEnabled(state.referenceReady && idle);
    }

    // 6
    setDescription(referencePageShown
                       ? "Choose an audio reference to analyze and use in the current project."
                       : "Nine effects. Sample Imprint cross-synthesizes live DAW audio with a reference sample's "
                         "spectral DNA.");
    // Called directly because a page change alters the panel's height without changing the
    // component's own size, so JUCE would not call it.
    resized();
    repaint();
}

// Offers the code to the callback and stays open when there is none or when it refuses. The
// selection in the state is not changed here.
void AlgorithmBrowser::choose(int code)
{
    if (onChoose == nullptr || ! onChoose(code))
        return;
    setVisible(false);
    // Otherwise the drop frame could still be showing when the browser opens again.
    dragOver = false;
    if (onClose)
        onClose();
}

// Hides the browser without choosing anything; CLOSE, Escape and a click outside the panel all end
// here.
void AlgorithmBrowser::close()
{
    setVisible(false);
    dragOver = false;
    if (onClose)
        onClose();
}

// Selects Sample Imprint first if it is not the current algorithm. If the callback refuses, the
// page does not change and the result is false, which filesDropped() uses to ignore the file.
bool AlgorithmBrowser::openReferencePage()
{
    if (state.selectedAlgorithm != imprintCode && (onChoose == nullptr || ! onChoose(imprintCode)))
        return false;
    setPage(referencePage);
    return true;
}

// Sample Imprint needs a reference, so its card leads to the second page and leaves the browser
// open; other cards choose and close at once.
void AlgorithmBrowser::cardClicked(int code)
{
    if (code == imprintCode)
        openReferencePage();
    else
        choose(code);
}

// Repeats the condition under which refresh() enables the button, so a click that arrives after
// the state has changed does nothing. With Sample Imprint already selected there is nothing to
// choose, and the browser just closes.
void AlgorithmBrowser::useClicked()
{
    if (! state.referenceReady || ! isReferenceIdle())
        return;
    if (isImprintSelected())
        close();
    else
        choose(imprintCode);
}

// Dims everything behind the panel, then draws the panel and the texts of the current page. The
// buttons, cards and lists are child components and paint themselves on top.
void AlgorithmBrowser::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.42f));

    const auto panel = panelBounds();
    const auto x0 = static_cast<float>(panel.getX());
    const auto y0 = static_cast<float>(panel.getY());
    const auto w = static_cast<float>(panel.getWidth());
    const auto h = static_cast<float>(panel.getHeight());

    g.setColour(juce::Colour(0xff1b1d21));
    g.fillRoundedRectangle(panel.toFloat(), 14.0f);
    g.setColour(juce::Colour(0xff41454c));
    g.drawRoundedRectangle(panel.toFloat().reduced(0.5f), 14.0f, 1.0f);

    // The card page needs only a title and a footer, so it returns here. What follows, including
    // the drop frame, belongs to the reference page.
    if (page != referencePage)
    {
        drawFittedLabel(g, "Algorithm", { x0 + 28.0f, y0 + 20.0f, w - 110.0f, 34.0f }, 24.0f, juce::Font::bold,
                        textColour);
        drawFittedLabel(g, "Sample Imprint morphs live DAW audio through a reference sample's spectral DNA.",
                        { x0 + 28.0f, y0 + h - 42.0f, w - 56.0f, 25.0f }, 13.0f, juce::Font::plain, mutedTextColour);
        return;
    }

    // Gives full-width text boxes with the same 36 px side margins that resized() uses for the
    // reference controls, so texts and controls share their edges.
    const auto column = [&](float y, float height) { return juce::Rectangle<float>(x0 + 36.0f, y, w - 72.0f, height); };
    const auto& face = slotFace(state.selectedAlgorithm);
    drawFittedLabel(g, "Sample Imprint", column(y0 + 83.0f, 38.0f), 27.0f, juce::Font::bold, textColour);
    drawFittedLabel(g, face.referenceHeadline, column(y0 + 132.0f, 30.0f), 18.0f, juce::Font::plain, textColour);
    drawFittedLabel(g, face.referenceHint, column(y0 + 174.0f, 30.0f), 15.0f, juce::Font::plain, mutedTextColour);

    // This caption sits above the saved list, which resized() puts at 213 + 93 = 306 px from the
    // panel's top. Without saved references the drop box fills that space from 282 to 344.
    if (referenceList != nullptr && referenceList->getNumItems() > 0)
    {
        drawFittedLabel(g, "Or choose a reference saved in this project", column(y0 + 275.0f, 24.0f), 14.0f,
                        juce::Font::plain, mutedTextColour);
    }
    else
    {
        g.setColour(juce::Colour(0xff45494f));
        g.drawRoundedRectangle(x0 + 36.0f, y0 + 282.0f, w - 72.0f, 62.0f, 6.0f, 1.0f);
        drawFittedLabel(g, "Or drop an audio file here", { x0 + 56.0f, y0 + 282.0f, w - 112.0f, 62.0f }, 17.0f,
                        juce::Font::plain, mutedTextColour);
    }
    // Measured from the bottom edge: on a 530 px panel it starts at 418, below the requirement
    // text, which ends at 409, and above the USE button at 466.
    drawFittedLabel(g, "WAV, AIFF, FLAC, Ogg Vorbis, MP3 / mono or stereo / 50 ms to 60 s",
                    column(y0 + h - 112.0f, 24.0f), 13.0f, juce::Font::plain, mutedTextColour);

    if (dragOver)
    {
        g.setColour(accentColour);
        g.drawRoundedRectangle(panel.toFloat().reduced(8.0f), 10.0f, 2.0f);
    }
}

// Places the children for both pages in one pass, whether visible or not, so switching pages needs
// no separate layout.
void AlgorithmBrowser::resized()
{
    const auto panel = panelBounds();
    const int x0 = panel.getX();
    const int y0 = panel.getY();
    const int w = panel.getWidth();
    const int h = panel.getHeight();

    closeButton.setBounds(x0 + w - 58, y0 + 20, 34, 34);
    backButton.setBounds(x0 + 28, y0 + 20, 170, 34);
    // The 80 px are two side margins of 28 and two gaps of 12. A panel 840 px wide gives cards of
    // 253 px, starting 28, 293 and 558 px from its left edge.
    const int cardWidth = (w - 80) / 3;
    for (std::size_t i = 0; i < cardCodes().size(); ++i)
    {
        const int column = static_cast<int>(i % 3);
        const int row = static_cast<int>(i / 3);
        // A row step of 108 px is the card height of 96 plus a gap of 12, so the first three rows
        // start at 78, 186 and 294.
        cardAt(i).setBounds(x0 + 28 + (cardWidth + 12) * column, y0 + 78 + 108 * row, cardWidth, 96);
    }
    referencePanel.setBounds(x0 + 36, y0 + 213, w - 72, 150);
    requirementLabel.setBounds(x0 + 36, y0 + 357, w - 72, 52);
    useButton.setBounds(x0 + 36, y0 + h - 64, w - 72, 40);

    if (chooserButton != nullptr && referenceList != nullptr && clearButton != nullptr)
    {
        // An 840 px panel leaves 768 px here: the list takes 618, then come a 12 px gap and the
        // 138 px clear button.
        const int inner = referencePanel.getWidth();
        chooserButton->setBounds(0, 0, inner, 44);
        referenceList->setBounds(0, 93, inner - 150, 36);
        clearButton->setBounds(inner - 138, 93, 138, 36);
    }
}

// Clicks on child controls go to those controls, so this sees clicks on the bare panel, which do
// nothing, and on the dimmed area, which close the browser.
void AlgorithmBrowser::mouseDown(const juce::MouseEvent& event)
{
    if (! panelBounds().contains(event.getPosition()))
        close();
}

// Handles Escape and Tab on both pages and the arrow keys, Home and End on the card page.
// Returning false passes a key on to the parent component.
bool AlgorithmBrowser::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }

    const auto mods = key.getModifiers();
    // Tab with Ctrl or Alt is left alone, since such combinations may have a meaning outside the
    // browser.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        // The browser is a keyboard focus container: JUCE's traversal goes round inside it and never leaves it.
        // With the focus on the browser itself (a click on its panel) or elsewhere, Tab enters at the first control
        // and Shift+Tab at the last.
        const bool forwards = ! mods.isShiftDown();
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf(focused))
            focused->moveKeyboardFocusToSibling(forwards);
        else if (const auto order = createKeyboardFocusTraverser()->getAllComponents(this); ! order.empty())
            (forwards ? order.front() : order.back())->grabKeyboardFocus();
        return true;
    }

    if (page == referencePage)
        return false;

    const int count = static_cast<int>(cardCodes().size());
    // Without a focused card the search starts from position 0, so the right arrow then moves to
    // the second card.
    int p = 0;
    for (int i = 0; i < count; ++i)
        if (cardAt(static_cast<std::size_t>(i)).hasKeyboardFocus(true))
            p = i;

    const int code = key.getKeyCode();
    // Arrows wrap round. Adding count before the remainder keeps the left and up steps from going
    // negative. With nine cards, up from 1 gives (1 + 9 - 3) % 9 = 7 and down from 7 gives 10 % 9
    // = 1, the same column.
    int next = -1;
    if (code == juce::KeyPress::endKey)
        next = count - 1;
    else if (code == juce::KeyPress::homeKey)
        next = 0;
    else if (code == juce::KeyPress::leftKey)
        next = (p + count - 1) % count;
    else if (code == juce::KeyPress::rightKey)
        next = (p + 1) % count;
    else if (code == juce::KeyPress::upKey)
        next = (p + count - 3) % count;
    else if (code == juce::KeyPress::downKey)
        next = (p + 3) % count;
    if (next < 0)
        return false;

    cardAt(static_cast<std::size_t>(next)).grabKeyboardFocus();
    return true;
}

// Accepts exactly one file and judges it by its extension alone; the content is not opened here.
bool AlgorithmBrowser::isInterestedInFileDrag(const juce::StringArray& files)
{
    return files.size() == 1 && juce::File(files[0]).hasFileExtension("wav;aif;aiff;flac;ogg;mp3");
}

void AlgorithmBrowser::fileDragEnter(const juce::StringArray& files, int, int)
{
    if (isInterestedInFileDrag(files))
        dragOver = true;
    repaint();
}

void AlgorithmBrowser::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

// Takes the frame down first, so it disappears even when the file is refused. A file dropped on
// the card page selects Sample Imprint and switches to the reference page before it is handed
// over.
void AlgorithmBrowser::filesDropped(const juce::StringArray& files, int, int)
{
    dragOver = false;
    // The order matters because openReferencePage() may change the algorithm and the page. It runs
    // last, after the cheap checks have passed, and only when the reference page is not already in
    // use.
    if (isReferenceIdle() && isInterestedInFileDrag(files) && onReferenceFile != nullptr
        && ((page == referencePage && isImprintSelected()) || openReferencePage()))
        onReferenceFile(juce::File(files[0]));
    repaint();
}
} // namespace vorlen::v5
