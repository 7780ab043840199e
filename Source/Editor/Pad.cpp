/*
 * Edits two parameters at once by mouse or arrow keys and draws them as a point, beside the point
 * the engine reports. The performance field switch decides which pair the axes stand for, so it is
 * settled before an edit reads them. A drag fixes its pair at the press, holds axis locks and host
 * gestures while it runs, and gives them back in endDrag(). update() takes in engine status and
 * extends the trail; currentView() reduces everything to the values that paint() draws and
 * update() compares.
 */
#include "Editor/Editor.h"

#include "UI/Colours.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Parameters/SlotTable.h"
#include "V5/Plugin/Processor.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace pi = parameterIndex;

namespace
{
constexpr float plotInset = 16.0f;
// Shift: the point follows the mouse at a tenth of its speed.
constexpr float fineFactor = 0.1f;
// The squares a moving point repaints: the glow's 40 px and the ring's stroke.
constexpr float pointReach = 21.0f;
// Above this rate an LFO moves faster than the refresh can show: the pad shows the range it sweeps instead.
constexpr double fastLfoHz = 12.0;

// A value put on its parameter's grid: choices to their steps, the rest unchanged.
float quantise(std::size_t n, float v) noexcept
{
    const auto& definition = parameterDefinitions[n];
    // Fewer than two steps would make the divisor below zero.
    if (definition.kind != kindChoice || definition.steps < 2)
        return v;
    const auto last = static_cast<float>(definition.steps - 1);
    // With 5 steps, 0.6 becomes 2.4, rounds to step 2 and returns as 0.5.
    return std::round(v * last) / last;
}
} // namespace

Editor::Pad::Pad(Processor& owner) : processor(owner)
{
    setComponentID("v5.xy");
    setTitle("DIVIDE / BUFFER XY");
    setDescription("X divides the buffer; Y increases its duration. Shift fine; Ctrl locks Y; Alt locks X. Arrow keys "
                   "adjust, Shift for fine.");
    // Without this the arrow keys and Escape would not reach the pad.
    setWantsKeyboardFocus(true);
}

// Closes a gesture still open and frees the axis locks, so the processor must outlive the pad.
Editor::Pad::~Pad()
{
    endDrag();
}

float Editor::Pad::value(std::size_t n) const noexcept
{
    return processor.getHostParameter(n).getValue();
}

std::size_t Editor::Pad::xAxis() const noexcept
{
    return value(pi::fieldEnabled) >= 0.5f ? pi::fieldOrder : pi::divide;
}

// The vertical partner of xAxis(). With the field off, the sync switch decides whether the buffer
// is set in beats or by its free duration.
std::size_t Editor::Pad::yAxis() const noexcept
{
    if (value(pi::fieldEnabled) >= 0.5f)
        return pi::fieldForm;
    return value(pi::bufferSync) >= 0.5f ? pi::bufferBeats : pi::buffer;
}

juce::Rectangle<float> Editor::Pad::plotArea() const noexcept
{
    return { plotInset, plotInset, std::max(static_cast<float>(getWidth()) - 2.0f * plotInset, 0.0f),
             std::max(static_cast<float>(getHeight()) - 2.0f * plotInset, 0.0f) };
}

// Screen y grows downwards, so it is measured from the bottom. In a 400 x 300 plot inset by 16,
// (0.25, 0.75) is drawn at (116, 91).
juce::Point<float> Editor::Pad::drawnAt(Point p) const noexcept
{
    const auto plot = plotArea();
    return { plot.getX() + p.x * plot.getWidth(), plot.getBottom() - p.y * plot.getHeight() };
}

Editor::Pad::Point Editor::Pad::parameterPoint() const noexcept
{
    return { value(xAxis()), value(yAxis()) };
}

// One LFO is enough, but it needs both a rate above the limit and some depth; a fast LFO with zero
// depth sweeps nothing.
bool Editor::Pad::fastModulationShows() const noexcept
{
    return value(pi::fieldEnabled) < 0.5f && bufferStatus.adaptive
           && ((bufferStatus.lfo1Rate > fastLfoHz && bufferStatus.divideLfo.depth > 0.0)
               || (bufferStatus.lfo2Rate > fastLfoHz && bufferStatus.bufferLfo.depth > 0.0));
}

// Where the engine is playing. It falls back to the parameters while the field point is invalid or
// no buffer status has been written.
Editor::Pad::Point Editor::Pad::effectivePoint() const noexcept
{
    if (value(pi::fieldEnabled) >= 0.5f)
        return fieldPointValid ? Point { fieldX, fieldY } : parameterPoint();
    if (bufferStatus.writeCount == 0)
        return parameterPoint();
    // The momentary position would jump about at this rate, so the average stands for it.
    if (fastModulationShows())
        return { static_cast<float>(bufferStatus.divideAverage), static_cast<float>(bufferStatus.bufferAverage) };
    return { static_cast<float>(bufferStatus.divideDisplay), static_cast<float>(bufferStatus.bufferDisplay) };
}

Editor::Pad::View Editor::Pad::currentView() const noexcept
{
    View view;
    const auto parameter = parameterPoint();
    const auto effective = effectivePoint();
    // A drag comes first, so the point follows the hand whatever the engine reports. Otherwise
    // trace play decides which of the two points is the main one, and the other point is the
    // remaining one.
    view.main = dragMask != 0  ? Point { quantise(dragXAxis, dragPoint.x), quantise(dragYAxis, dragPoint.y) }
                : tracePlaying ? effective
                               : parameter;
    view.other = tracePlaying ? parameter : effective;
    view.fastModulation = fastModulationShows();
    if (view.fastModulation)
    {
        view.low = { static_cast<float>(bufferStatus.divideMinimum), static_cast<float>(bufferStatus.bufferMinimum) };
        view.high = { static_cast<float>(bufferStatus.divideMaximum), static_cast<float>(bufferStatus.bufferMaximum) };
    }
    // A line needs at least two points.
    view.trailShown = tracePlaying && trailCount > 1;
    return view;
}

// Returns whether the pad needs a repaint. setFieldPoint() must come first, because the trail and
// the view read the field point it stores.
bool Editor::Pad::update(const BufferStatus& status, bool playing)
{
    tracePlaying = playing;
    bool trailMoved = false;
    // A new write count adds one trail point, however many writes have passed since the last call.
    if (status.writeCount != bufferStatus.writeCount)
    {
        const bool fieldOn = value(pi::fieldEnabled) >= 0.5f;
        trail[static_cast<std::size_t>(trailNext)] =
            fieldOn ? Point { fieldX, fieldY }
                    : Point { static_cast<float>(status.divideDisplay), static_cast<float>(status.bufferDisplay) };
        // The trail is a ring: once full, the next point replaces the oldest.
        trailNext = (trailNext + 1) % static_cast<int>(trail.size());
        trailCount = std::min(trailCount + 1, static_cast<int>(trail.size()));
        trailMoved = true;
    }
    bufferStatus = status;

    const auto view = currentView();
    // A new trail point alone asks for a repaint just when the trail is on show.
    const bool changed = view != shownView || (trailMoved && view.trailShown);
    shownView = view;
    return changed;
}

void Editor::Pad::setFieldPoint(bool valid, float x, float y)
{
    fieldPointValid = valid;
    fieldX = x;
    fieldY = y;
}

void Editor::Pad::enableFieldForEdit()
{
    // Every algorithm but Buffer Resonance plays the pad through the performance field.
    const int algorithm = choiceCode(value(pi::algorithm));
    if (isSlot(algorithm, Slot::bufferResonance) || algorithm >= static_cast<int>(algorithmCount)
        || value(pi::fieldEnabled) >= 0.5f)
        return;
    auto& field = processor.getHostParameter(pi::fieldEnabled);
    field.beginChangeGesture();
    field.setValueNotifyingHost(1.0f);
    field.endChangeGesture();
}

void Editor::Pad::setAxisValue(std::size_t n, float normalised)
{
    auto& parameter = processor.getHostParameter(n);
    // Dragging inside one step of a choice gives the same value again, and the host is not told
    // about it.
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost(normalised);
}

void Editor::Pad::mouseDown(const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown())
        return;

    grabKeyboardFocus();
    // Ends any drag still open, so that its gestures are closed before new ones begin.
    endDrag();
    // Must come before the axes are read: it can change them from DIVIDE and BUFFER to ORDER and
    // FORM.
    enableFieldForEdit();

    lastMouse = event.position;
    // Bit 1 frees X and bit 2 frees Y, so 3 moves both. Ctrl gives 1 and wins over Alt, which
    // gives 2.
    dragMask = event.mods.isCtrlDown() ? 1 : event.mods.isAltDown() ? 2 : 3;
    // The axes are kept for the whole drag. If the field or sync switch changes meanwhile,
    // endDrag() still closes the gestures on the parameters that opened them.
    dragYAxis = yAxis();
    dragXAxis = xAxis();
    dragPoint = { value(dragXAxis), value(dragYAxis) };

    processor.setAxisLocks(static_cast<std::uint32_t>(dragMask), dragXAxis, dragYAxis);
    if ((dragMask & 1) != 0)
        processor.getHostParameter(dragXAxis).beginChangeGesture();
    if ((dragMask & 2) != 0)
        processor.getHostParameter(dragYAxis).beginChangeGesture();

    // With Shift held the press does not move the point; it starts from the present values.
    if (! event.mods.isShiftDown())
        dragStep(event);
    repaint();
}

void Editor::Pad::mouseDrag(const juce::MouseEvent& event)
{
    dragStep(event);
}

void Editor::Pad::dragStep(const juce::MouseEvent& event)
{
    const auto plot = plotArea();
    // Besides a drag that is not running, this stops a division by a plot without width or height.
    if (dragMask == 0 || plot.getWidth() <= 0.0f || plot.getHeight() <= 0.0f)
        return;

    float x = 0.0f, y = 0.0f;
    if (event.mods.isShiftDown())
    {
        // Relative to the last mouse position: 40 px across a 400 px plot moves the value by 0.01.
        x = dragPoint.x + (event.position.x - lastMouse.x) * fineFactor / plot.getWidth();
        y = dragPoint.y - (event.position.y - lastMouse.y) * fineFactor / plot.getHeight();
    }
    else
    {
        // Absolute: the point goes to the mouse. Positions outside the plot are clamped below.
        x = (event.position.x - plotInset) / plot.getWidth();
        y = 1.0f - (event.position.y - plotInset) / plot.getHeight();
    }
    // Kept up to date in both modes, so pressing Shift in mid-drag continues without a jump.
    lastMouse = event.position;

    const Point before { quantise(dragXAxis, dragPoint.x), quantise(dragYAxis, dragPoint.y) };
    if ((dragMask & 1) != 0)
    {
        // The unrounded position is kept, so that small fine movements add up until they reach the
        // next step of a choice.
        dragPoint.x = std::clamp(x, 0.0f, 1.0f);
        setAxisValue(dragXAxis, quantise(dragXAxis, dragPoint.x));
    }
    if ((dragMask & 2) != 0)
    {
        dragPoint.y = std::clamp(y, 0.0f, 1.0f);
        setAxisValue(dragYAxis, quantise(dragYAxis, dragPoint.y));
    }

    const Point after { quantise(dragXAxis, dragPoint.x), quantise(dragYAxis, dragPoint.y) };
    // Compared after rounding: movement within one step changes nothing on screen.
    if (after == before)
        return;
    const auto square = [this](Point p)
    {
        const auto at = drawnAt(p);
        return juce::Rectangle<float>(at.x - pointReach, at.y - pointReach, 2.0f * pointReach, 2.0f * pointReach)
            .getSmallestIntegerContainer();
    };
    repaint(square(before).getUnion(square(after)));
}

// Can be called at any time; without a drag it does nothing. Mouse release, lost focus, Escape, a
// new press and destruction all come through here.
void Editor::Pad::endDrag()
{
    if (dragMask == 0)
        return;
    if ((dragMask & 1) != 0)
        processor.getHostParameter(dragXAxis).endChangeGesture();
    if ((dragMask & 2) != 0)
        processor.getHostParameter(dragYAxis).endChangeGesture();
    // Cleared after the gestures, whose tests read it, and before the zero mask releases the
    // locks.
    dragMask = 0;
    processor.setAxisLocks(0, dragXAxis, dragYAxis);
    repaint();
}

void Editor::Pad::mouseUp(const juce::MouseEvent&)
{
    endDrag();
}

void Editor::Pad::focusGained(FocusChangeType)
{
    repaint();
}

void Editor::Pad::focusLost(FocusChangeType)
{
    endDrag();
    repaint();
}

void Editor::Pad::mouseDoubleClick(const juce::MouseEvent& event)
{
    if (! event.mods.isLeftButtonDown())
        return;
    // The second press has already started a drag through mouseDown(), so its gestures are closed
    // before the resets open their own.
    endDrag();
    enableFieldForEdit();
    for (const auto n : { xAxis(), yAxis() })
    {
        auto& parameter = processor.getHostParameter(n);
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost(parameter.getDefaultValue());
        parameter.endChangeGesture();
    }
    repaint();
}

bool Editor::Pad::keyPressed(const juce::KeyPress& key)
{
    // Escape ends the drag but keeps the values reached. Without a drag it is not consumed here.
    if (key == juce::KeyPress::escapeKey && dragMask != 0)
    {
        endDrag();
        return true;
    }

    const int code = key.getKeyCode();
    const bool horizontal = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    if (! horizontal && code != juce::KeyPress::upKey && code != juce::KeyPress::downKey)
        return false;

    // The first arrow press can therefore switch the field on and move its axis in one go.
    enableFieldForEdit();
    const auto n = horizontal ? xAxis() : yAxis();
    const float direction = code == juce::KeyPress::leftKey || code == juce::KeyPress::downKey ? -1.0f : 1.0f;
    // BUFFER BEATS moves by one of its ten divisions.
    const float step = n == pi::bufferBeats ? 1.0f / 9.0f : key.getModifiers().isShiftDown() ? 0.001f : 0.01f;
    auto& parameter = processor.getHostParameter(n);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(std::clamp(parameter.getValue() + direction * step, 0.0f, 1.0f));
    parameter.endChangeGesture();
    repaint();
    return true;
}

void Editor::Pad::paint(juce::Graphics& g)
{
    const auto frame = getLocalBounds().toFloat().reduced(5.0f);
    paintFrameAndGrid(g, frame);

    const auto view = currentView();
    // The sweep and the trail are left out during a drag.
    if (dragMask == 0)
        paintSweepOrTrail(g, view);
    paintPoints(g, view);

    if (hasKeyboardFocus(true))
    {
        g.setColour(vorlen::ui::textColour.withAlpha(0.65f));
        g.drawRoundedRectangle(frame.reduced(3.0f), 6.0f, 1.0f);
    }
}

void Editor::Pad::paintFrameAndGrid(juce::Graphics& g, juce::Rectangle<float> frame) const
{
    g.setColour(juce::Colour(0xff08090a));
    g.fillRoundedRectangle(frame, 9.0f);
    g.setColour(juce::Colour(0xff626469));
    g.drawRoundedRectangle(frame, 9.0f, 1.5f);

    const auto plot = plotArea();
    // Seven lines each way cut the plot into eighths; the fourth marks the centre and is brighter.
    for (int i = 1; i <= 7; ++i)
    {
        g.setColour(juce::Colours::white.withAlpha(i == 4 ? 0.2f : 0.07f));
        const auto x = std::round(plot.getX() + static_cast<float>(i) * 0.125f * plot.getWidth());
        const auto y = std::round(plot.getY() + static_cast<float>(i) * 0.125f * plot.getHeight());
        g.drawLine(x, plot.getY(), x, plot.getBottom());
        g.drawLine(plot.getX(), y, plot.getRight(), y);
    }

    // Corner marks: two 18 px strokes along the edges that meet at each corner of the plot.
    g.setColour(vorlen::ui::accentColour);
    constexpr float mark = 18.0f;
    for (const auto corner : { plot.getTopLeft(), plot.getTopRight(), plot.getBottomLeft(), plot.getBottomRight() })
    {
        // The corners are computed from the same plot, so exact comparison picks the side, and the
        // strokes run inwards.
        const float dx = corner.x == plot.getX() ? mark : -mark;
        const float dy = corner.y == plot.getY() ? mark : -mark;
        g.drawLine(corner.x, corner.y, corner.x + dx, corner.y, 3.0f);
        g.drawLine(corner.x, corner.y, corner.x, corner.y + dy, 3.0f);
    }
}

void Editor::Pad::paintSweepOrTrail(juce::Graphics& g, const View& view) const
{
    using vorlen::ui::accentColour;
    if (view.fastModulation)
    {
        const auto low = drawnAt(view.low);
        const auto high = drawnAt(view.high);
        auto sweep = juce::Rectangle<float>(low, high);
        // With one axis modulated the sweep has no extent on the other, so it is widened to a
        // visible 2 px.
        sweep = sweep.withSizeKeepingCentre(std::max(sweep.getWidth(), 2.0f), std::max(sweep.getHeight(), 2.0f));
        g.setColour(accentColour.withAlpha(0.15f));
        g.fillRect(sweep);
    }
    else if (view.trailShown)
    {
        juce::Path path;
        // Until the ring is full the oldest point is at 0; after that it is the one to be replaced
        // next. In a full ring of 8 with trailNext at 3, the path runs 3 to 7, then 0 to 2.
        const int oldest = trailCount < static_cast<int>(trail.size()) ? 0 : trailNext;
        for (int i = 0; i < trailCount; ++i)
        {
            const auto at = drawnAt(trail[static_cast<std::size_t>((oldest + i) % static_cast<int>(trail.size()))]);
            if (i == 0)
                path.startNewSubPath(at);
            else
                path.lineTo(at);
        }
        g.setColour(accentColour.withAlpha(0.35f));
        g.strokePath(path, juce::PathStrokeType(1.0f));
    }
}

void Editor::Pad::paintPoints(juce::Graphics& g, const View& view) const
{
    using namespace vorlen::ui;
    // The other point (where the parameters are, or where the sound is) shows apart from the main one, but not while
    // a drag runs.
    if (dragMask == 0 && std::hypot(view.main.x - view.other.x, view.main.y - view.other.y) > 0.005f)
    {
        const auto at = drawnAt(view.other);
        g.setColour(mutedTextColour);
        g.drawEllipse(at.x - 5.0f, at.y - 5.0f, 10.0f, 10.0f, 1.0f);
    }

    const auto at = drawnAt(view.main);
    const auto disc = [&at](float diameter) { return juce::Rectangle<float>(diameter, diameter).withCentre(at); };
    float alpha = 0.02f;
    // The discs lie over one another, so the glow grows stronger towards the centre.
    for (const float diameter : { 40.0f, 34.0f, 28.0f, 22.0f, 16.0f })
    {
        g.setColour(accentColour.withAlpha(alpha));
        g.fillEllipse(disc(diameter));
        alpha += 0.02f;
    }
    g.setColour(accentColour);
    g.drawEllipse(disc(34.0f), 2.0f);
    g.fillEllipse(disc(20.0f));
    g.setColour(textColour);
    g.fillEllipse(disc(8.0f));
}
} // namespace vorlen::v5
