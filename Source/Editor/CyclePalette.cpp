/*
 * Shows the chooser's items as a grid of buttons, and separately translates an item id into cycle
 * parameter values. The palette keeps no selection of its own: open copies texts, enabled states
 * and selection from the chooser, and a click goes through itemChosen back into it. Escape, Close
 * and a press outside the panel dismiss it without choosing. Headers are painted while buttons are
 * child components, so paint and resized have to agree on the same offsets from panelBounds.
 */
#include "Editor/CyclePalette.h"

#include "UI/Fonts.h"

namespace vorlen::v5
{
namespace
{
// The item ids of each column, top to bottom.
constexpr std::array<std::array<int, 8>, 3> columns { {
    { 1, 2, 3, 4, 5, 6, 7, 8 },
    { 10, 11, 12, 13, 14, 15, 16, 24 },
    { 25, 17, 18, 19, 20, 21, 22, 23 },
} };
// Same order as the columns above.
constexpr std::array<const char*, 3> columnHeaders { "Straight", "Dotted", "Triplet" };

// The dotted ids are not one run: 24 lies beyond the triplets 17 to 23, so it needs its own test.
bool isDotted(int itemId) noexcept
{
    return (itemId >= 10 && itemId <= 16) || itemId == 24;
}
} // namespace

std::optional<CycleChoice> cycleChoiceForItem(int item) noexcept
{
    // "v5.motion.beats" has 22 choices, k / 21: 1/16, 1/16 D, 1/8 T, 1/8, ... 8 Bars T, 8 Bars. With the extended
    // flag its top choice stands for 8 Bars D and its bottom one for 1/16 T.
    if (item == CyclePalette::followShapeItem)
        return CycleChoice { .followShape = true };
    // Every third choice is a straight length: item 2 gives 1/7 = 3/21, choice 3, which is 1/8.
    if (item >= 1 && item <= 8)
        return CycleChoice { .beats = static_cast<float>(item - 1) / 7.0f };
    // Dotted lengths sit one choice after their straight ones: item 10 gives 1/21 (1/16 D), item
    // 16 gives 19/21 (4 Bars D).
    if (item >= 10 && item <= 16)
        return CycleChoice { .beats = static_cast<float>(3 * item - 29) / 21.0f };
    // Triplets sit one choice before the straight length of the same name: item 17 gives 2/21 (1/8
    // T), item 23 gives 20/21 (8 Bars T).
    if (item >= 17 && item <= 23)
        return CycleChoice { .beats = static_cast<float>(3 * item - 49) / 21.0f };
    // Beats equal those of item 8, as item 25 below shares those of item 1; only the extended flag
    // tells each pair apart.
    if (item == 24)
        return CycleChoice { .extended = true, .beats = 1.0f };
    if (item == 25)
        return CycleChoice { .extended = true, .beats = 0.0f };
    return std::nullopt;
}

CyclePalette::CyclePalette(AlgorithmChoice& chooser) : choice(chooser)
{
    // Ids start at 1 because itemButton subtracts one. The buttons become visible here, but the
    // palette itself stays hidden until open.
    for (int k = 1; k <= itemCount; ++k)
    {
        auto& item = itemButton(k);
        addAndMakeVisible(item);
        item.setComponentID("cycle.item." + juce::String(k));
        item.onClick = [this, k] { itemChosen(k); };
    }
    addAndMakeVisible(closeButton);
    closeButton.setComponentID("cycle.close");
    closeButton.setTitle("Close motion cycle selection");
    closeButton.onClick = [this] { dismiss(); };

    setComponentID("cycle.palette");
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

void CyclePalette::open()
{
    const int selected = choice.getSelectedId();
    for (int n = 1; n <= itemCount; ++n)
    {
        const auto text = choice.getItemText(choice.indexOfItemId(n));
        // From item 10 on the chooser's texts end in " D" or " T"; the column header says it instead.
        const auto caption = n < 10 ? text : text.dropLastCharacters(2);
        auto& item = itemButton(n);
        item.setButtonText(caption);
        // The caption alone repeats across columns, so the accessible title names the column as
        // well: item 24, "8 Bars D", becomes "Dotted 8 Bars".
        item.setTitle(n == followShapeItem  ? juce::String("Follow shape")
                      : n < followShapeItem ? "Straight " + caption
                      : isDotted(n)         ? "Dotted " + caption
                                            : "Triplet " + caption);
        item.setEnabled(choice.isItemEnabled(n));
        // A notification here would count as a click and run itemChosen, closing the palette while
        // it opens.
        item.setToggleState(n == selected, juce::dontSendNotification);
        item.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff92501c));
    }

    setVisible(true);
    toFront(true);
    // Focus comes after setVisible because JUCE gives none to a component that is not showing.
    // Without a selected item in range there is no button to focus, and itemButton would index
    // outside its array.
    if (selected >= 1 && selected <= itemCount)
        focusKeeper.focus(itemButton(selected));
}

void CyclePalette::itemChosen(int itemId)
{
    // Synchronous, so that the chooser's change action runs before the palette is dismissed.
    choice.setSelectedId(itemId, juce::sendNotificationSync);
    dismiss();
}

void CyclePalette::dismiss()
{
    setVisible(false);
    choice.hidePopup();
    if (auto* top = getTopLevelComponent())
        top->giveAwayKeyboardFocus();
}

juce::Rectangle<int> CyclePalette::panelBounds() const noexcept
{
    return { (getWidth() - panelWidth) / 2, (getHeight() - panelHeight) / 2, panelWidth, panelHeight };
}

void CyclePalette::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha(0.46f));
    const auto panel = panelBounds();
    g.setColour(juce::Colour(0xff1b1d21));
    g.fillRoundedRectangle(panel.toFloat(), 12.0f);

    // The interface face in its plain weight; only its height changes.
    const int px = panel.getX();
    const int py = panel.getY();
    g.setColour(juce::Colours::white);
    g.setFont(vorlen::ui::interfaceFont(22.0f));
    g.drawText("Motion cycle", px + 24, py + 12, 380, 32, juce::Justification::centredLeft, true);
    g.setFont(vorlen::ui::interfaceFont(14.0f));
    g.drawText("Follow the shape or choose a fixed length.", px + 24, py + 40, 460, 24,
               juce::Justification::centredLeft, true);
    for (int j = 0; j < 3; ++j)
        g.drawText(columnHeaders[static_cast<std::size_t>(j)], px + 24 + 164 * j, py + 130, 152, 24,
                   juce::Justification::centred, true);
}

void CyclePalette::resized()
{
    const auto panel = panelBounds();
    const int px = panel.getX();
    const int py = panel.getY();
    closeButton.setBounds(px + 460, py + 15, 48, 30);
    itemButton(followShapeItem).setBounds(px + 24, py + 72, 480, 36);
    // A pitch of 164 leaves 12 pixels between columns, and the third ends at 24 + 328 + 152 = 504,
    // flush with the "Follow shape" button.
    for (int j = 0; j < 3; ++j)
        for (int r = 0; r < 8; ++r)
            itemButton(columns[static_cast<std::size_t>(j)][static_cast<std::size_t>(r)])
                .setBounds(px + 24 + 164 * j, py + 162 + 34 * r, 152, 30);
}

void CyclePalette::mouseDown(const juce::MouseEvent& event)
{
    // Presses on buttons go to the buttons; a press in a gap inside the panel does nothing.
    if (! panelBounds().contains(event.getPosition()))
        dismiss();
}

bool CyclePalette::keyPressed(const juce::KeyPress& key)
{
    // Returning false lets other keys travel on to the parent components.
    if (key != juce::KeyPress::escapeKey)
        return false;
    dismiss();
    return true;
}
} // namespace vorlen::v5
