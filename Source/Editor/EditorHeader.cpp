/*
 * Paints the backdrop behind the editor's controls and decides when it must be painted again.
 * Painting goes from background to panels and captions and ends with the status line. The refresh
 * side compares a short string of the state behind the captions, and the status text, with what
 * was shown last, and repaints where one of them differs. State that newly affects the painting
 * must therefore enter describeHeader as well, or its changes stay unseen. The refresh expects
 * repairVisible and the status members to be up to date when it runs.
 */
#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "UI/Colours.h"
#include "UI/Painting.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
juce::Rectangle<float> area(float x, float y, float width, float height)
{
    return { x, y, width, height };
}

// The status line's strip at its widest; FIX SELECTIONS narrows the text to 1050 px while it shows.
constexpr int statusLineWidth = 1232;
// The text starts at x 24, so this width ends it at 1074, 16 px before FIX SELECTIONS, which
// layoutPanels puts at 1090.
constexpr int statusLineWidthBesideRepair = 1050;
} // namespace

void Editor::paintHeader(juce::Graphics& g)
{
    // The panels must come first: they begin by filling the whole clip region, which would wipe
    // out a status line drawn before them.
    paintHeaderPanels(g);
    paintStatusLine(g);
}

void Editor::paintHeaderPanels(juce::Graphics& g)
{
    using namespace vorlen::ui;
    const int algorithm = choiceCode(parameterValue(pi::algorithm));
    const bool fieldOn = parameterValue(pi::fieldEnabled) >= 0.5f;

    g.fillAll(juce::Colour(0xff08090a));
    drawPanel(g, area(3, 3, 1274, 714), 12.0f);
    drawPanel(g, area(10, 10, 1260, 58), 8.0f);

    // A mark that did not load is null and is skipped; the rest of the header keeps its place
    // because the positions are fixed.
    if (const auto* mark = bufferLook.getLogoMark())
        mark->drawWithin(g, area(22, 20, 34, 33), juce::RectanglePlacement::centred, 1.0f);
    if (const auto* word = bufferLook.getWordMark())
        word->drawWithin(g, area(64, 22, 205, 29), juce::RectanglePlacement::centred, 1.0f);

    g.setColour(juce::Colour(0xff45464a));
    g.drawLine(283.0f, 23.0f, 283.0f, 51.0f);
    drawText(g, "VORLEN", area(300, 18, 210, 36), 28.0f, textColour, juce::Justification::centredLeft);
    g.setColour(accentColour);
    g.fillRect(24, 65, 1232, 1);
    drawText(g, "BUFFER", area(425, 21, 100, 16), 11.5f, mutedTextColour, juce::Justification::centredLeft);
    drawText(g, "DESIGN", area(425, 37, 100, 16), 11.5f, mutedTextColour, juce::Justification::centredLeft);

    for (const auto& panel : { algorithmPanelArea, fieldPanelArea, motionPanelArea })
        drawPanel(g, panel.toFloat(), 8.0f);

    const auto algorithmArea = algorithmPanelArea.toFloat();
    drawText(g, "ALGORITHM",
             area(algorithmArea.getX() + 14, algorithmArea.getY() + 5, algorithmArea.getWidth() - 28, 22), 13.0f,
             textColour, juce::Justification::centred);

    const auto fieldPanel = fieldPanelArea.toFloat();
    // The caption text depends on both the algorithm and the pad mode, and it is dimmed while the
    // field is off.
    drawText(g, xyAxisCaption(algorithm, fieldOn),
             area(fieldPanel.getX() + 12, fieldPanel.getY() + 4, fieldPanel.getWidth() - 24, 20), 12.0f,
             fieldOn ? textColour : mutedTextColour, juce::Justification::centred);

    const auto motionArea = motionPanelArea.toFloat();
    drawText(g, "MOTION / MODULATION",
             area(motionArea.getX() + 14, motionArea.getY() + 5, motionArea.getWidth() - 28, 20), 13.0f, textColour,
             juce::Justification::centred);
    drawText(g, "TARGET", area(motionArea.getX() + 14, motionArea.getBottom() - 65, 190, 18), 10.0f, mutedTextColour,
             juce::Justification::centred);
    drawText(g, "DEPTH", area(motionArea.getX() + 216, motionArea.getBottom() - 65, 260, 18), 10.0f, mutedTextColour,
             juce::Justification::centred);

    // Each visible knob gets its title in the 16 px strip directly above it: a knob at y 200 has
    // its caption from 184 to 200. The bounds serve as canvas coordinates, so the knobs must be
    // direct children of the canvas.
    for (const auto& knob : algorithmPanel.varSliders)
        if (knob.isVisible())
            drawText(g, knob.getTitle(),
                     knob.getBounds().toFloat().withY(static_cast<float>(knob.getY() - 16)).withHeight(16.0f), 11.0f,
                     mutedTextColour, juce::Justification::centred);

    // These captions belong to one algorithm's controls and stand at fixed places, so they must
    // move together with those controls.
    if (isSlot(algorithm, Slot::bufferResonance))
    {
        drawText(g, "DIVIDE", area(47, 187, 112, 18), 12.0f, mutedTextColour, juce::Justification::centred);
        drawText(g, "BUFFER", area(172, 187, 112, 18), 12.0f, mutedTextColour, juce::Justification::centred);
        drawText(g, "TRANSITION", area(42, 366, 244, 18), 11.0f, mutedTextColour, juce::Justification::centred);
    }

    drawPanel(g, area(16, 458, 1248, 55), 7.0f);
    drawPanel(g, area(16, 524, 1248, 55), 7.0f);
    drawText(g, "SCENES", area(25, 539, 60, 24), 12.0f, textColour, juce::Justification::centred);
    drawPanel(g, area(16, 590, 1248, 98), 7.0f);
    drawText(g, "AMOUNT", area(190, 596, 94, 16), 12.0f, textColour, juce::Justification::centred);
    drawText(g, "MOTION", area(315, 596, 94, 16), 12.0f, textColour, juce::Justification::centred);
    drawText(g, "MIX", area(440, 596, 94, 16), 12.0f, textColour, juce::Justification::centred);
    drawText(g, "CLOCK", area(650, 590, 225, 20), 11.0f, mutedTextColour, juce::Justification::centred);

    // The text follows the load and the colour follows the missing reference, independently: a
    // load that runs while a reference is missing shows the analyzing text in the accent colour.
    drawText(g, referenceBusy ? "ANALYZING REFERENCE..." : "DAW AUDIO INPUT", area(900, 634, 340, 18), 12.0f,
             sessionStatus.referenceMissing ? accentColour : mutedTextColour, juce::Justification::centred);
}

juce::Rectangle<int> Editor::statusLineArea() const noexcept
{
    return { 24, 691, repairVisible ? statusLineWidthBesideRepair : statusLineWidth, 21 };
}

void Editor::paintStatusLine(juce::Graphics& g)
{
    const auto line = statusLineArea();
    // Skips the text layout when a partial repaint, such as one of the pad's caption strip, does
    // not touch the line.
    if (g.clipRegionIntersects(line))
        vorlen::ui::drawText(g, statusLine, line.toFloat(), 12.0f, vorlen::ui::mutedTextColour,
                             juce::Justification::centred);
}

// Packs the painted state into a comparable string: algorithm 5 with the field on, a missing
// reference and no load gives "5FM-".
juce::String Editor::describeHeader() const
{
    // The captions follow the algorithm and the pad mode, the source line the reference and its load.
    return juce::String(choiceCode(parameterValue(pi::algorithm)))
           + (parameterValue(pi::fieldEnabled) >= 0.5f ? "F" : "-") + (sessionStatus.referenceMissing ? "M" : "-")
           + (referenceBusy ? "L" : "-");
}

void Editor::refreshHeader()
{
    const auto headerState = describeHeader();
    if (headerState != paintedHeaderState)
    {
        paintedHeaderState = headerState;
        canvas.headerChanged();
        // During a drag on the pad only its caption strip and the band of the source and status lines follow.
        if (pad.getDragMask() != 0)
        {
            // 24 px is enough for the field caption, which starts 4 px below the panel's top and
            // is 20 px high.
            canvas.repaint(fieldPanelArea.getX(), fieldPanelArea.getY(), fieldPanelArea.getWidth(), 24);
            // Rows 629 to 713 take in the source line at 634 to 652 and the status line at 691 to
            // 712.
            canvas.repaint(20, 629, 1240, 84);
        }
        else
            canvas.repaint();
    }

    std::array<float, parameterCount> values {};
    processor.readParameterValues(values);
    auto line = statusLineText({ values, engineStatus, sessionStatus, bufferStatus, repairVisible });
    if (line != statusLine)
    {
        statusLine = std::move(line);
        // Repaints the widest strip even when the new text is narrower, so that the ends of a
        // longer old line are cleared too.
        canvas.repaint(24, 691, statusLineWidth, 21);
    }
}
} // namespace vorlen::v5
