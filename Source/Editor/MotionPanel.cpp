/*
 * Fills and places the motion controls and makes them follow the parameters. build() registers the
 * controls with the editor, fillCycleChoice() supplies the cycle items, and layout() positions
 * everything. refresh() then turns parameter values into item ids and captions, remembering what
 * it last wrote so that texts and tooltips are renewed only when their source changes. The cycle
 * items must exist before the first refresh, because the "Follow shape" caption is written once
 * per shape and would not be repeated for items added later.
 */
#include "Editor/MotionPanel.h"

#include "Editor/Editor.h"
#include "Editor/EditorTexts.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/MotionTargets.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"

#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The motion chooser's sub-menus, by motion-shape category.
constexpr std::array<const char*, 8> motionCategoryNames { "Basic",   "Rhythmic",      "Filter",      "Build",
                                                           "Texture", "Chaos / fixed", "Performance", "Sequences" };

juce::String fromView(std::string_view text)
{
    // A string_view need not end in a null character, so the length is passed along.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// Item ids are the shape's table index plus one, because a ComboBox uses id 0 for "nothing
// selected". A shape whose category is outside 0..7 would appear in no sub-menu.
void fillMotionBox(juce::ComboBox& box)
{
    auto* root = box.getRootMenu();
    for (std::size_t k = 0; k < motionCategoryNames.size(); ++k)
    {
        juce::PopupMenu group;
        for (std::size_t shape = 0; shape < motionShapeCount; ++shape)
            if (motionShapes[shape].category == static_cast<std::int32_t>(k))
                group.addItem(static_cast<int>(shape) + 1, fromView(motionShapes[shape].displayName));
        root->addSubMenu(motionCategoryNames[k], group);
    }
}

// The motion-cycle chooser: three sections and "Follow shape"; item ids are what the cycle parameters map from.
struct CycleSection
{
    const char* heading;
    std::array<std::pair<const char*, int>, 8> items;
};

// The ids are not consecutive and must agree with refreshCycleChoice(): 1 to 8, 10 to 16 and 17 to
// 23 stand for the 22 steps of the cycle parameter, 24 and 25 need the extended flag as well, and
// 9 is kept for "Follow shape".
constexpr CycleSection cycleSections[] = {
    { "STRAIGHT",
      { { { "1/16", 1 },
          { "1/8", 2 },
          { "1/4", 3 },
          { "1/2", 4 },
          { "1 Bar", 5 },
          { "2 Bars", 6 },
          { "4 Bars", 7 },
          { "8 Bars", 8 } } } },
    { "DOTTED (D)",
      { { { "1/16 D", 10 },
          { "1/8 D", 11 },
          { "1/4 D", 12 },
          { "1/2 D", 13 },
          { "1 Bar D", 14 },
          { "2 Bars D", 15 },
          { "4 Bars D", 16 },
          { "8 Bars D", 24 } } } },
    { "TRIPLETS (T)",
      { { { "1/16 T", 25 },
          { "1/8 T", 17 },
          { "1/4 T", 18 },
          { "1/2 T", 19 },
          { "1 Bar T", 20 },
          { "2 Bars T", 21 },
          { "4 Bars T", 22 },
          { "8 Bars T", 23 } } } },
};
constexpr int followShapeItemId = 9;
} // namespace

void MotionPanel::build()
{
    const auto refreshAfter = [this] { editor.refresh(); };
    editor.button(motionPreviousButton, "motion.previous", refreshAfter);
    editor.button(motionNextButton, "motion.next", refreshAfter);
    // This chooser is not given a parameter here, unlike the ones below; refresh() sets its
    // selection from the shape it receives.
    editor.canvas.addAndMakeVisible(motionBox);
    motionBox.setComponentID("motion.browser");
    motionBox.setTitle("Motion category browser");
    fillMotionBox(motionBox);
    editor.toggle(motionButton, pi::motionEnabled);
    editor.combo(motionTargetBox, pi::motionTarget, &editor.settingsPanel);
    editor.combo(cycleChoice, pi::motionBeats, &editor.settingsPanel);
    editor.slider(motionDepthSlider, pi::motionDepth, &editor.settingsPanel);
}

void MotionPanel::addMotionView()
{
    editor.canvas.addAndMakeVisible(editor.motionView);
    editor.motionView.setComponentID("motion.curve");
}

void MotionPanel::fillCycleChoice()
{
    // Silent, so that emptying the box does not reach its listeners as a choice.
    cycleChoice.clear(juce::dontSendNotification);
    for (const auto& section : cycleSections)
    {
        cycleChoice.addSectionHeading(section.heading);
        for (const auto& [text, id] : section.items)
            cycleChoice.addItem(text, id);
    }
    cycleChoice.addSeparator();
    cycleChoice.addItem("Follow shape", followShapeItemId);
}

void MotionPanel::layout(const juce::Rectangle<int>& area)
{
    // These two use fixed canvas coordinates, so they stay put when the area moves.
    motionButton.setBounds(766, 83, 130, 32);
    cycleChoice.setBounds(906, 83, 350, 32);
    motionPreviousButton.setBounds(area.getX() + 12, area.getY() + 30, 30, 32);
    motionNextButton.setBounds(area.getRight() - 42, area.getY() + 30, 30, 32);
    // Leaves 48 pixels on each side: 12 margin, 30 arrow and 6 gap. In an area 500 wide starting
    // at 0, the arrows take 12 to 42 and 458 to 488, and the chooser 48 to 452.
    motionBox.setBounds(area.getX() + 48, area.getY() + 30, area.getWidth() - 96, 32);
    // The height keeps 74 pixels free at the bottom, where the target chooser and the depth slider
    // go.
    editor.motionView.setBounds(area.getX() + 14, area.getY() + 72, area.getWidth() - 28, area.getHeight() - 146);
    motionTargetBox.setBounds(area.getX() + 14, area.getBottom() - 45, 190, 32);
    motionDepthSlider.setBounds(area.getX() + 216, area.getBottom() - 43, 260, 30);
}

bool MotionPanel::refresh(int algorithm, int shape)
{
    applyModelCode(motionBox, shape, static_cast<int>(motionShapeCount), "Missing curve / FIX SELECTIONS");
    if (shape != motionTooltipShape)
    {
        motionTooltipShape = shape;
        // A shape number past the table has no entry to read; it gets an empty identifier and so
        // the general tooltip.
        const auto identifier = shape < static_cast<int>(motionShapeCount)
                                    ? motionShapes[static_cast<std::size_t>(shape)].identifier
                                    : std::string_view();
        motionBox.setTooltip(
            identifier == "build.accel"
                ? "Stutter Slowdown lengthens Temporal Repeat periods. Saved Accel Stutter settings retain this "
                  "original sound."
            : identifier == "build.accel.v2"
                ? "Accelerating Stutter shortens Temporal Repeat periods across its cycle. SET exposes target, depth "
                  "and cycle override."
                : "Curated trajectories. DSP phase shown below; SET exposes target, depth and cycle override.");
    }

    // The target chooser: its items follow the algorithm, its tooltip whether the target fits it.
    const auto algorithmCode = static_cast<std::uint32_t>(algorithm);
    // The parameter's 0..1 range covers the codes 0 to 7. A value of 0.2857 times 7 is close to 2,
    // and rounding keeps a slightly low product from becoming 1.
    const auto savedTarget =
        static_cast<std::uint32_t>(juce::roundToInt(editor.parameterValue(pi::motionTarget) * 7.0f));
    const bool supported = keepsMotionTarget(algorithmCode, savedTarget);

    // Packs algorithm and fit into one number, so a change in either renews the chooser: algorithm
    // 3 gives 7 when the target fits and 6 when it does not.
    if (const int state = algorithm * 2 + (supported ? 1 : 0); state != targetChooserState)
    {
        targetChooserState = state;
        // Item ids are the target code plus one. Only targets 1 to 3 have texts that depend on the
        // algorithm; the other items keep theirs.
        for (int target = 1; target <= 3; ++target)
            setComboItemText(motionTargetBox, target + 1, motionTargetItemText(algorithm, target));
        // Uses the same test as the saved target above, so an item is enabled exactly when
        // choosing it would count as supported. Disabling an item leaves the saved parameter as it
        // is.
        for (std::uint32_t target = 0; target <= motionTarget::last; ++target)
            motionTargetBox.setItemEnabled(static_cast<int>(target) + 1, keepsMotionTarget(algorithmCode, target));
        motionTargetBox.setTooltip(supported ? "Choose Auto or a target implemented by this algorithm. Unsupported "
                                               "targets are disabled."
                                             : "This saved target belongs to another algorithm. Choose Auto or FIX "
                                               "SELECTIONS to reconnect Motion.");
    }

    refreshCycleChoice(shape);
    refreshMotionButton();
    return supported;
}

void MotionPanel::refreshCycleChoice(int shape)
{
    cycleChoice.setEnabled(true);
    // The parameter has 22 steps, 0 to 21; rounding absorbs the float error of the stored
    // fraction.
    const auto step =
        static_cast<int>(std::nearbyint(static_cast<double>(editor.parameterValue(pi::motionBeats)) * 21.0));
    const bool extended = editor.parameterValue(pi::motionExtendedCycle) >= 0.5f;
    int itemId = 0;
    // The extended flag matters only at the two ends, where it turns step 0 into "1/16 T" and step
    // 21 into "8 Bars D". On other steps it has no effect.
    if (extended && step == 0)
        itemId = 25;
    else if (extended && step == 21)
        itemId = 24;
    else
        itemId = step / 3 + (step % 3 == 0 ? 1 : step % 3 == 1 ? 10 : 17);

    if (shape != cycleCaptionShape)
    {
        cycleCaptionShape = shape;
        setComboItemText(cycleChoice, 9, followShapeCaption(shape));
        // With a shape number past the table there is no shape to follow, so the item cannot be
        // chosen.
        cycleChoice.setItemEnabled(9, shape < static_cast<int>(motionShapeCount));
    }
    // Following the shape takes precedence over the stored step, which is then not shown but
    // remains in its parameter.
    applyModelChoice(cycleChoice, editor.parameterValue(pi::motionAutoMap) >= 0.5f ? 9 : itemId);
}

void MotionPanel::refreshMotionButton()
{
    // Held as an int so that the initial -1 matches neither state and the first refresh sets the
    // text.
    const int state = editor.parameterValue(pi::motionEnabled) >= 0.5f ? 1 : 0;
    if (state == motionButtonState)
        return;
    motionButtonState = state;
    motionButton.setButtonText(state == 1 ? "MOTION ON" : "MOTION OFF");
}
} // namespace vorlen::v5
