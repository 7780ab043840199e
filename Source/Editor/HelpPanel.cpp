/*
 * Holds the texts of the help overlay and builds the overlay once on the editor's canvas, hidden
 * until it is shown. One index ties everything together: entry i of the tab list, of the text
 * array and of the editor's helpTexts all belong to tab i. Each text goes straight into its tab,
 * except the last, which shares a page with the about actions. The text callbacks and the close
 * button all end in closeHelpPanel.
 */
#include "Editor/Editor.h"

#include "Release/SupportSettings.h"
#include "UI/Colours.h"
#include "UI/Fonts.h"
#include "UI/Painting.h"

namespace vorlen::v5
{
namespace
{
// The compiler joins the adjacent pieces, so each one needs its own trailing space or line break.
// The text is turned into a juce::String from a plain char pointer, which expects ASCII. Its
// figures are typed in and follow no constant: a different delay means changing both the 512
// samples and the milliseconds, 512 / 44100 = 11.61 ms.
constexpr const char* startText =
    "FIRST SOUND\n"
    "1. Insert Vorlen on an audio track and play audio through it.\n"
    "2. Choose a factory sound in the header, or open the algorithm browser. Spectral works at once; Sample Imprint "
    "needs an analyzed reference first.\n"
    "3. Keep AMOUNT and MIX above zero, then move the XY pad or the algorithm controls.\n"
    "4. CAPTURE stores the settings in a free scene A-H. Scenes are kept with the DAW project.\n"
    "\n"
    "FIND YOUR WAY\n"
    "The editor has one view. The algorithm panel on the left holds the controls of the selected effect. Motion adds a "
    "curve, a target and a depth. Advanced holds the MIDI, clock, Field and randomization options.\n"
    "\n"
    "NO EFFECT OR UNEXPECTED SOUND?\n"
    "Check that audio reaches the input, BYPASS is off, AMOUNT and MIX are above zero, and that the Motion switch is "
    "on "
    "with a depth above zero. Try a factory sound. The IN and OUT meters show whether signal arrives and leaves. UNDO "
    "and REDO walk the edit history until a new edit starts a new branch.\n"
    "\n"
    "LATENCY AND METERS\n"
    "Every effect, Bypass included, has the same fixed processing delay of 512 samples (11.61 ms at 44.1 kHz), which "
    "the host compensates. Selecting Spectral needs no restart. Green bars show a 50 ms RMS level; the white markers "
    "and values show held sample peaks. The red overload dots latch clipping; click IN or OUT to clear them. These are "
    "sample peaks, not true peaks.\n"
    "\n"
    "HELP NAVIGATION\n"
    "Left/Right or Home/End on a focused tab selects a topic. Tab and Shift+Tab move between the tabs, the text and "
    "Close. Text can be selected and copied. Escape closes the help and returns the focus to the button that opened "
    "it.";

// The names of buttons, modes and pages are typed out here, as is the count of effects, so
// renaming a control or adding an algorithm means editing this text as well.
constexpr const char* controlsText =
    "ALGORITHM AND XY\n"
    "The algorithm palette offers nine effects. Choosing one sets its VAR controls to their starting values and keeps "
    "Motion, TRACE and the macros. Factory presets replace the working sound and the random preferences; an asterisk "
    "marks an edited sound. The knobs show base values that Field, Motion and MIDI modulate. Shift-drag moves finely, "
    "Ctrl locks Y and Alt locks X. For Buffer Resonance the pad mode switches between Divide/Buffer and the "
    "Order/Form field. BUFFER SYNC uses beats and keeps the free duration for later. HARD changes at once, SOFT "
    "overlaps two readers, LATCH waits for its boundary. Advanced holds the Buffer LFOs and the transition options.\n"
    "\n"
    "MOTION AND MACROS\n"
    "Choose a curve, a target, a depth and a cycle. D means dotted and T triplet; bar labels count in 4/4. Follow "
    "shape uses the curve's own duration, and bar-based preset curves follow the host's time signature. AMOUNT sets "
    "the strength of the effect, MOTION scales the modulation and MIX blends the dry and processed sound. A visible "
    "curve can still have zero audible depth.\n"
    "\n"
    "SCENES, COMPARE AND TRACE\n"
    "CAPTURE fills a free scene. SAVE fills the selected empty scene, or asks before replacing a saved one. The header "
    "A/B buttons are separate comparison banks; COPY puts the current sound into the other one. TRACE records the XY "
    "movement in beats, not audio; its length and Loop/One Shot are in Advanced. Press REC, then move XY. PLAY/PAUSE "
    "plays the saved path; STOP ends TRACE, not the DAW. A path plays only in the XY space it was recorded in, and "
    "recent host or touch updates take precedence on their axis.\n"
    "\n"
    "RANDOMIZE AND RECOVERY\n"
    "Choosing Groove, Balanced or Wild generates a sound at once; RANDOMIZE generates again. MUTATE makes a smaller "
    "change within the current algorithm. The locks protect their settings. NEW XY FIELD and VARY XY FIELD in "
    "Advanced change the landscape. UNDO recovers the previous sound. EVOLVE tests its chance at musical boundaries; "
    "its interval, hold and locks are in Advanced.\n"
    "\n"
    "MIDI AND KEYBOARD\n"
    "MIDI mode, channel and bend range are in Advanced; the host must route MIDI to the plug-in. The last held note "
    "has priority. Digital and Spectral take capture or clock triggers without Pitch Follow transposition. Releasing "
    "the last Note Trigger note returns to live audio. Tab and Shift+Tab move the focus, Return or F2 edits a focused "
    "value label, Return commits, and Escape cancels and then closes Advanced or Help.";

// The limits for references are plain words too; nothing here reads them from the code that
// applies them, so the two have to be changed together.
constexpr const char* spectralText =
    "SPECTRAL: CAPTURE LIVE AUDIO\n"
    "Spectral analyses and resynthesizes the stereo input, capturing each channel independently, and needs no "
    "reference and no restart. INTERVAL schedules the next recapture, which takes over at the next complete frame with "
    "a short blend once the first capture has primed. TONE sweeps a logarithmic cutoff; SMEAR diffuses neighbouring "
    "frozen bins. X drives TONE + INTERVAL, Y drives FREEZE + SMEAR.\n"
    "\n"
    "SAMPLE IMPRINT: SPECTRAL DNA MORPHING\n"
    "1. Select Sample Imprint and choose a reference, or drop one, on its reference page.\n"
    "2. The effect extracts a map of 32 frames x 64 bands of the sample's stereo spectrum; the sample itself is never "
    "played.\n"
    "3. Play audio through the plug-in. IMPRINT sets the cross-synthesis depth, SCAN the position in the sample, WARP "
    "the formant shift and stretch (-100% to +100%) and FLUX the clocked travel and resonance tails. X drives SCAN and "
    "Y drives WARP.\n"
    "Older projects recall their Legacy, Groove or Harmony version.\n"
    "\n"
    "MANAGE REFERENCES\n"
    "Select a saved reference on the reference page. UNSELECT clears the selection and UNDO restores it. References "
    "are stored in the project state and recalled with scenes and A/B. Limits: 8 references, 32 MiB of decoded audio "
    "in all, 50 ms to 60 s per file, 8 to 192 kHz. Silent references and references of constant DC are refused "
    "without replacing the current one.\n"
    "\n"
    "IF ANALYSIS FAILS\n"
    "Read the error on the reference page and retry with a supported file. Until the first reference is ready, Sample "
    "Imprint passes the input through its reference stage. Save the host project after selecting a reference.";

// A function rather than a constant, because the JUCE version is a juce::String made at run time.
juce::String infoText()
{
    using namespace pelmorquist::release;
    // The first word is wrapped in a juce::String so that the plus signs join text; two bare char
    // pointers could not be added.
    return juce::String(productWord) + " " + productVersion + " by " + makerWord
           + ". All rights reserved. The plug-in is provided as is, without warranty of any kind; its makers are not "
             "liable for any damage or loss arising from its use.\n"
             "\n"
             "NOTICES\n"
             "Built with "
           + juce::SystemStats::getJUCEVersion() + " and its VST3 SDK.";
}

// What a tab needs besides its text.
struct HelpTab
{
    // Used three times: as the tab's caption, as the accessible title of the tab button and as
    // that of the text.
    const char* name;
    // Goes to the text editor, not to the tab button.
    const char* componentId;
};

// The order here is the order of the tabs and must match the texts array in buildHelpPanel. The
// info entry has to stay at index 3, which the build tests for by number.
constexpr HelpTab helpTabList[] = {
    { "START", "help.contents" },
    { "CONTROLS", "help.1" },
    { "SPECTRAL / REFERENCE", "help.2" },
    { "INFO", "help.3" },
};
} // namespace

// Meant to run once: addTab appends, so a second call would add the four tabs again.
void Editor::buildHelpPanel()
{
    using namespace vorlen::ui;
    // Added without being made visible, unlike its own children, which are visible in it and
    // appear as soon as it is shown.
    canvas.addChildComponent(helpPanel);
    helpPanel.setBounds(140, 90, 1000, 590);
    helpPanel.setComponentID("help.panel");
    helpPanel.setTitle("Vorlen quick help");
    // Makes the panel a keyboard focus container, so JUCE's own Tab traversal treats its controls
    // as a group apart from the page behind.
    helpPanel.setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);

    helpPanel.addAndMakeVisible(helpTabs);
    helpTabs.setBounds(24, 62, 952, 450);
    helpTabs.setComponentID("help.tabs");
    helpTabs.setTitle("Vorlen help topics");
    helpTabs.setTabBarDepth(40);

    // Same order as helpTabList. The loop runs over helpTexts and reads both lists with its index,
    // so a further text needs an entry in each.
    const std::array<juce::String, 4> texts { startText, controlsText, spectralText, infoText() };
    for (std::size_t i = 0; i < helpTexts.size(); ++i)
    {
        auto& text = helpTexts[i];
        text.setComponentID(helpTabList[i].componentId);
        text.setTitle(helpTabList[i].name);
        // The second argument turns on word wrap, which the long paragraphs need since they hold
        // no line breaks of their own.
        text.setMultiLine(true, true);
        text.setReadOnly(true);
        // Read-only text needs no visible caret, but it still takes the keyboard focus below so
        // that it can be selected and copied without a mouse.
        text.setCaretVisible(false);
        text.setScrollbarsShown(true);
        text.setWantsKeyboardFocus(true);
        // Font and text colour have to be set before setText: a juce::TextEditor applies them to
        // text inserted afterwards, not to what it already holds.
        text.setFont(interfaceFont(17.0f));
        text.setIndents(18, 14);
        text.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0xff0b0e0f));
        text.setColour(juce::TextEditor::textColourId, textColour);
        // Fully transparent, so a frame appears only around the text that has the focus.
        text.setColour(juce::TextEditor::outlineColourId, juce::Colour(0x00000000));
        text.setColour(juce::TextEditor::focusedOutlineColourId, accentColour);
        // False keeps the filling from being announced as a text change.
        text.setText(texts[i], false);
        text.onEscapeKey = [this] { closeHelpPanel(); };

        juce::Component* content = &text;
        // The info tab shows a page instead of the bare text: the actions take the top, ending at
        // 10 + 132 = 142, and the text starts just below at 146. The page becomes the tab's
        // content, while the text remains the one at index 3 of helpTexts.
        if (i == 3)
        {
            infoPage.setWantsKeyboardFocus(true);
            infoPage.addAndMakeVisible(aboutActions);
            aboutActions.setBounds(12, 10, 928, 132);
            infoPage.addAndMakeVisible(text);
            text.setBounds(0, 146, 952, 268);
            content = &infoPage;
        }
        // False leaves the ownership with the editor. The texts and the info page are its members,
        // so the tab component must not delete them.
        helpTabs.addTab(helpTabList[i].name, juce::Colour(0xff181c1e), content, false);
        // The button exists only once its tab has been added, so this has to follow addTab.
        if (auto* tab = helpTabs.getTabbedButtonBar().getTabButton(static_cast<int>(i)))
        {
            // Lets Tab stop at each tab; moveFocusWithin gathers only components that want the
            // keyboard focus.
            tab->setWantsKeyboardFocus(true);
            tab->setTitle(helpTabList[i].name);
        }
    }

    // Each text opens at its first heading: laid out at its tab's size, it is scrolled to its top.
    for (int i = helpTabs.getNumTabs(); --i >= 0;)
    {
        // A page gets its size when its tab is the current one, and scrolling depends on that
        // layout. Counting down from 3 to 0 visits each tab and leaves the first one selected, so
        // no extra call is needed to open at START.
        helpTabs.setCurrentTabIndex(i, false);
        auto& text = helpTexts[static_cast<std::size_t>(i)];
        // The caret goes to the start before the scroll, since scrollEditorToPositionCaret places
        // the view by the caret.
        text.setCaretPosition(0);
        text.scrollEditorToPositionCaret(0, 0);
    }

    helpPanel.addAndMakeVisible(helpCloseButton);
    // Lined up with the tabs: 850 + 126 = 976 is also their right edge, 24 + 952. The tabs end at
    // 62 + 450 = 512, which leaves 20 above the button.
    helpCloseButton.setBounds(850, 532, 126, 36);
    helpCloseButton.setComponentID("help.close");
    helpCloseButton.setTitle("Close help and info");
    helpCloseButton.onClick = [this] { closeHelpPanel(); };
}

// Draws only the background and the title. The title's box ends at 16 + 32 = 48, clear of the tabs
// that begin at 62; moving either means checking the other.
void Editor::HelpPanel::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    drawPanel(g, getLocalBounds().toFloat(), 10.0f);
    drawText(g, "VORLEN / HELP & INFO", { 24.0f, 16.0f, 900.0f, 32.0f }, 21.0f, textColour,
             juce::Justification::centred);
}
} // namespace vorlen::v5
