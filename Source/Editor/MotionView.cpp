/*
 * Draws one cycle of the chosen motion shape, with a marker at the engine's current phase and a
 * line of text for the engine's state. A snapshot of type Shown is built from the parameters and
 * engineStatus. update() compares a new snapshot with the last one and repaints just the regions
 * that differ, while paint() builds its own snapshot, so what it draws does not depend on the
 * stored one. The background, grid and curve go through a layer that is invalidated when the shape
 * changes; marker and text are drawn over it.
 */
#include "Editor/Editor.h"

#include "Editor/EditorTexts.h"
#include "UI/Colours.h"
#include "UI/Painting.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
// The curve is drawn through this many segments over one cycle.
constexpr int curveSegments = 512;
constexpr float stateTextHeight = 22.0f;
// How far the phase marker reaches beside its line: the 6 px dot and the line's stroke.
constexpr float markerReach = 4.0f;
} // namespace

// Leaves 8 px on each side and 20 px more below for the text: a 200 x 100 view gives a plot at (8,
// 8) of 184 x 64. The clamps keep a very small view from giving a negative size.
juce::Rectangle<float> Editor::MotionView::plotArea() const noexcept
{
    const auto bounds = getLocalBounds().toFloat();
    const float width = std::max(0.0f, bounds.getWidth() - 16.0f);
    const float height = std::max(0.0f, std::max(0.0f, bounds.getHeight() - 16.0f) - 20.0f);
    return { bounds.getX() + 8.0f, bounds.getY() + 8.0f, width, height };
}

Editor::MotionView::Shown Editor::MotionView::currentState() const
{
    const auto& status = editor.engineStatus;
    Shown state;
    state.algorithm = choiceCode(editor.parameterValue(pi::algorithm));
    state.shape = choiceCode(editor.parameterValue(pi::motionShape));

    // The engine has taken up the algorithm and shape the parameters name.
    const bool matches =
        static_cast<int>(status.targetSlot) == state.algorithm && static_cast<int>(status.motionShape) == state.shape;
    const auto plot = plotArea();
    // Until the engine has caught up, its phase and value may belong to another shape, so no
    // marker is placed on this curve.
    state.marker = state.shape < static_cast<int>(motionShapeCount) && status.historyWriteCount != 0 && matches;
    if (state.marker)
    {
        // Phase 0.25 in a 184 px plot starting at x = 8 lands on x = 54. The value is measured up
        // from the bottom edge.
        state.markerX = plot.getX() + plot.getWidth() * static_cast<float>(status.motionPhase);
        state.markerY = plot.getBottom() - plot.getHeight() * static_cast<float>(status.motionValue);
    }

    state.textMuted = status.motionActive;
    // The first condition that holds wins, so the later status fields are not reported while the
    // engine still runs another algorithm or shape.
    if (! matches)
        state.text = "WAITING FOR AUDIO";
    else if (status.shapeMissing)
        state.text = "UNAVAILABLE";
    else if (! status.motionEnabled)
        state.text = "MOTION OFF";
    else if (! status.motionActive)
        state.text = "UNSUPPORTED TARGET";
    else
        state.text = motionTargetName(state.algorithm, static_cast<int>(status.effectiveTarget)) + " / "
                     + juce::String(status.motionPhase, 3);
    return state;
}

void Editor::MotionView::update()
{
    auto state = currentState();
    // A new shape changes the curve itself, so partial repaints would leave pieces of the old one.
    if (state.algorithm != shown.algorithm || state.shape != shown.shape)
    {
        repaint();
    }
    else
    {
        const auto plot = plotArea();
        const auto markerArea = [&plot](float x)
        {
            // Covers the full height of the marker line and is rounded outwards to whole pixels: a
            // marker at x = 54.3 gives 50 to 59.
            return juce::Rectangle<float>(x - markerReach, plot.getY() - markerReach, 2.0f * markerReach,
                                          plot.getHeight() + 2.0f * markerReach)
                .getSmallestIntegerContainer();
        };
        const bool markerMoved =
            state.marker != shown.marker || state.markerX != shown.markerX || state.markerY != shown.markerY;
        // The old place is repainted to erase the marker and the new place to draw it; either is
        // skipped when no marker stands there.
        if (markerMoved && shown.marker)
            repaint(markerArea(shown.markerX));
        if (markerMoved && state.marker)
            repaint(markerArea(state.markerX));
        if (state.text != shown.text || state.textMuted != shown.textMuted)
            repaint(0, getHeight() - static_cast<int>(stateTextHeight), getWidth(), static_cast<int>(stateTextHeight));
    }
    // Stored last, because the comparisons above need the previous marker position and text.
    shown = std::move(state);
}

void Editor::MotionView::paintCurve(juce::Graphics& g, int shapeCode) const
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(juce::Colour(0xff080b0c));
    g.fillRoundedRectangle(bounds, 4.0f);

    const auto plot = plotArea();
    g.setColour(juce::Colour(0xff183032));
    for (int i = 1; i <= 15; ++i)
    {
        // Rounded to whole pixels, so the spacing can differ by a pixel when the width is not a
        // multiple of 16.
        const auto x = std::round(plot.getX() + static_cast<float>(i) * plot.getWidth() / 16.0f);
        g.drawLine(x, plot.getY(), x, plot.getBottom());
    }
    for (int j = 1; j <= 4; ++j)
    {
        const auto y = std::round(plot.getY() + static_cast<float>(j) * plot.getHeight() / 5.0f);
        g.drawLine(plot.getX(), y, plot.getRight(), y);
    }

    // A code outside the table leaves the empty grid and keeps the index below in range.
    if (shapeCode < 0 || shapeCode >= static_cast<int>(motionShapeCount))
        return;
    const auto& shape = motionShapes[static_cast<std::size_t>(shapeCode)];
    juce::Path path;
    // The end is included, which gives 513 points and takes the curve to the right edge at phase
    // 1.
    for (int j = 0; j <= curveSegments; ++j)
    {
        const double phase = static_cast<double>(j) / curveSegments;
        const juce::Point<float> at(plot.getX() + static_cast<float>(j) * plot.getWidth() / curveSegments,
                                    plot.getBottom() - plot.getHeight() * shape.evaluate(phase));
        if (j == 0)
            path.startNewSubPath(at);
        else
            path.lineTo(at);
    }
    g.setColour(juce::Colour(0xff28d7cf));
    g.strokePath(path, juce::PathStrokeType(1.7f));
}

void Editor::MotionView::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    const auto state = currentState();
    // The algorithm has no part in the curve, so a change of shape alone discards the drawn layer.
    if (curveShape != state.shape)
    {
        curve.invalidate();
        curveShape = state.shape;
    }
    curve.paint(g, getWidth(), getHeight(), [this, &state](juce::Graphics& layer) { paintCurve(layer, state.shape); });

    const auto plot = plotArea();
    if (state.marker)
    {
        g.setColour(accentColour);
        g.drawLine(state.markerX, plot.getY(), state.markerX, plot.getBottom(), 1.5f);
        g.setColour(textColour);
        g.fillEllipse(state.markerX - 3.0f, state.markerY - 3.0f, 6.0f, 6.0f);
    }

    const auto bounds = getLocalBounds().toFloat();
    drawText(g, state.text, { bounds.getX(), bounds.getBottom() - stateTextHeight, bounds.getWidth(), stateTextHeight },
             12.0f, state.textMuted ? mutedTextColour : accentColour, juce::Justification::centred);
}
} // namespace vorlen::v5
