#pragma once

#include "Editor/AlgorithmChoice.h"
#include "Editor/FocusKeeper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

namespace vorlen::v5
{
// The motion-cycle palette: an overlay in place of the cycle chooser's drop-down list, with a full-width button for
// "Follow shape" (item 9) above three columns, "Straight", "Dotted" and "Triplet". Button k stands for the chooser's
// item k; choosing it selects that item in the chooser, whose change action writes the cycle parameters. Bound to
// its chooser for its whole life. Message thread only.
//
// It opens with the keyboard focus on the selected item's button, which keeps it however late the host activates the
// window (FocusKeeper).
class CyclePalette : public juce::Component
{
public:
    static constexpr int itemCount = 25;
    static constexpr int followShapeItem = 9;
    static constexpr int panelWidth = 528;
    static constexpr int panelHeight = 452;

    explicit CyclePalette(AlgorithmChoice& chooser);

    // Takes the chooser's item texts, enabled items and selection, then shows the palette with the focus on the
    // selected item's button.
    void open();
    // Hides the palette and gives the keyboard focus away from the window, as a closed drop-down list does.
    void dismiss();

    [[nodiscard]] juce::Rectangle<int> panelBounds() const noexcept;
    [[nodiscard]] juce::TextButton& itemButton(int itemId) noexcept
    {
        return items[static_cast<std::size_t>(itemId - 1)];
    }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;

private:
    void itemChosen(int itemId);

    AlgorithmChoice& choice;
    std::array<juce::TextButton, itemCount> items;
    juce::TextButton closeButton { "Close" };
    FocusKeeper focusKeeper;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CyclePalette)
};

// The motion cycle that a chooser item stands for, as the three host parameters hold it.
struct CycleChoice
{
    bool followShape = false; // "v5.motion.auto-map" on; the other two are left as they are
    bool extended = false;    // "v5.motion.extended-cycle"
    float beats = 0.0f;       // "v5.motion.beats", normalised over its 22 choices
};

// Item ids 1 to 8 are the straight lengths 1/16 to 8 Bars, 10 to 16 the dotted ones up to 4 Bars D, 17 to 23 the
// triplets from 1/8 T, 24 "8 Bars D", 25 "1/16 T" and 9 "Follow shape". Empty for any other id.
[[nodiscard]] std::optional<CycleChoice> cycleChoiceForItem(int itemId) noexcept;
} // namespace vorlen::v5
