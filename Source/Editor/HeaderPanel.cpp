/*
 * Fills, places and refreshes the controls of the header strip, which sit on the editor's canvas.
 * The preset chooser's item ids are the factory row plus one, and the menu, the selection and the
 * enabling of items all rely on that. The refresh compares the session status with what it last
 * wrote and rewrites the item states, the edited name and the tooltip only on a change. The text
 * of a sound comes from its factory row, joined with the registry and the motion shapes by index.
 */
#include "Editor/HeaderPanel.h"

#include "Editor/AlgorithmChoice.h"
#include "Editor/Editor.h"
#include "Editor/EditorTexts.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Plugin/Processor.h"
#include "V5/Session/FactoryPresets.h"

namespace vorlen::v5
{
namespace
{
// The chooser's property under which the refresh keeps the edited name it last handled.
const juce::Identifier presetDisplay { "vorlen.presetDisplay" };

juce::String fromView(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// One submenu for each run of rows with the same category. Both loops advance the same row, so the
// rows of a category must stand together; one that came back later would get a second submenu.
void fillPresetBox(juce::ComboBox& box)
{
    auto* root = box.getRootMenu();
    std::size_t row = 0;
    while (row < factoryPresetCount)
    {
        const auto category = factoryPresets[row].category;
        juce::PopupMenu group;
        // A JUCE item id of 0 means no selection, so the ids start at 1: row 0 is item 1.
        for (; row < factoryPresetCount && factoryPresets[row].category == category; ++row)
            group.addItem(static_cast<int>(row) + 1, fromView(factoryPresets[row].displayName));
        root->addSubMenu(fromView(category), group);
    }
}

// A match outside the table stands for a custom sound and gets the general explanation; this also
// keeps the lookup below in range.
juce::String factoryTooltip(std::int32_t match)
{
    if (match < 0 || match >= static_cast<std::int32_t>(factoryPresetCount))
        return "* means the last auditioned preset has been edited; this is a custom sound, not an exact factory "
               "match. Header arrows continue from that preset. With no audition history they start at the "
               "first/last entry. Loading keeps source, TRACE and saved scenes; it replaces working sound settings, "
               "Field, seed and random preferences. UNDO restores the preceding sound with current random "
               "preferences.";

    const auto& row = factoryPresets[static_cast<std::size_t>(match)];
    // A row may name an algorithm beyond the registry. It then reads "UNKNOWN", and kind 3, which
    // kindWords does not know, gives the same word in the brackets.
    const bool known = row.algorithm < algorithmCount;
    const juce::String name = known ? fromView(algorithmRegistry[row.algorithm].displayName) : juce::String("UNKNOWN");
    const auto kind = known ? algorithmKind(algorithmRegistry[row.algorithm]) : 3u;
    const juce::String motion =
        row.motionShape < motionShapeCount ? fromView(motionShapes[row.motionShape].displayName) : juce::String();
    // The table holds its presets first and its recipes from firstFactoryRecipe on, so the
    // position alone decides the word.
    return juce::String(match < static_cast<std::int32_t>(firstFactoryRecipe) ? "PRESET" : "RECIPE") + " v"
           + juce::String(row.version) + " / " + name + " (" + kindWords(kind) + ")\n" + fromView(row.description)
           + "\nSource: " + fromView(row.hint) + "\nMotion: " + motion;
}
} // namespace

void HeaderPanel::build()
{
    // The factory chooser. Its tooltip follows the match on every refresh.
    editor.canvas.addAndMakeVisible(presetBox);
    presetBox.setComponentID("preset");
    fillPresetBox(presetBox);
    // Shown while no item is selected and no edited name has been written.
    presetBox.setTextWhenNothingSelected("CUSTOM / CURRENT");
    presetBox.setTitle("Factory starting sounds");

    // Compare, help and settings.
    const auto refreshAfter = [this] { editor.refresh(); };
    editor.button(compareAButton, "compare.a", refreshAfter);
    editor.button(compareBButton, "compare.b", refreshAfter);
    editor.button(compareCopyButton, "compare.copy", refreshAfter);
    editor.button(helpButton, "help", refreshAfter);
    editor.button(settingsButton, "settings", refreshAfter);
}

void HeaderPanel::addFactoryArrows()
{
    const auto refreshAfter = [this] { editor.timerCallback(); };
    editor.button(presetPreviousButton, "preset.previous", refreshAfter);
    editor.button(presetNextButton, "preset.next", refreshAfter);
}

// Fixed canvas coordinates in one row, 36 high. Neighbours depend on each other's numbers: the
// chooser ends at 571 + 278 = 849, four short of the next arrow at 853.
void HeaderPanel::layout()
{
    presetPreviousButton.setBounds(535, 20, 32, 36);
    presetBox.setBounds(571, 20, 278, 36);
    presetNextButton.setBounds(853, 20, 32, 36);
    compareAButton.setBounds(900, 20, 42, 36);
    compareBButton.setBounds(946, 20, 42, 36);
    compareCopyButton.setBounds(997, 20, 70, 36);
    helpButton.setBounds(1075, 20, 48, 36);
    settingsButton.setBounds(1130, 20, 126, 36);
    settingsButton.setButtonText("ADVANCED");
}

void HeaderPanel::refresh(const SessionStatus& sessionStatus)
{
    // The factory chooser.
    const auto match = sessionStatus.factoryMatch;
    // Row to item id: match 0 selects item 1, and a negative match selects none.
    applyModelChoice(presetBox, match >= 0 ? match + 1 : 0);
    const std::int32_t maxLatency = sessionStatus.activeLatency != 0 ? Processor::latencySamples : 0;
    // Enabling visits every row, so it runs only when the limit changes. The stored value starts
    // at -1, which no limit here equals, so the first refresh always sets the items.
    if (maxLatency != presetItemsLatency)
    {
        presetItemsLatency = maxLatency;
        for (std::size_t row = 0; row < factoryPresetCount; ++row)
            presetBox.setItemEnabled(static_cast<int>(row) + 1, isFactoryPresetLoadable(row, maxLatency));
    }
    // Only a match of exactly -1 with a valid last sound gives an edited name, such as the
    // preset's name followed by " *".
    const auto last = sessionStatus.lastFactorySound;
    const juce::String display = match == -1 && last >= 0 && last < static_cast<std::int32_t>(factoryPresetCount)
                                     ? fromView(factoryPresets[static_cast<std::size_t>(last)].displayName) + " *"
                                     : juce::String();
    if (display != presetBox.getProperties()[presetDisplay].toString())
    {
        // An empty name is stored as well, though not written to the box. Otherwise going from an
        // edited sound to an exact match and back to the same edit would look unchanged, and the
        // asterisk would not return.
        presetBox.getProperties().set(presetDisplay, display);
        if (display.isNotEmpty())
            presetBox.setText(display, juce::dontSendNotification);
    }
    // Starts at -2, so that even a first match of -1 gets its tooltip.
    if (match != presetTooltipMatch)
    {
        presetTooltipMatch = match;
        presetBox.setTooltip(factoryTooltip(match));
    }

    // Without a notification, since these states mirror the session and are not a user's click.
    compareAButton.setToggleState(sessionStatus.compareSlot == 0, juce::dontSendNotification);
    compareBButton.setToggleState(sessionStatus.compareSlot == 1, juce::dontSendNotification);
}
} // namespace vorlen::v5
