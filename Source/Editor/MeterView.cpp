/*
 * Draws input or output levels as lanes with a bar, a peak line and a number, plus a dot that
 * lights on overload. Each reading enters through update(), which copies linear amplitudes into
 * the lanes, renews their accessible texts and repaints where something changed; conversion to
 * decibels happens only when drawing or composing text. Clicking the dot just calls the owner's
 * callback, and the dot goes dark when a later reading carries no clip bit. The mono flag decides
 * the lane layout, so update() also runs resized() when it changes.
 */
#include "Editor/MeterView.h"

#include "UI/Colours.h"
#include "UI/Fonts.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
constexpr juce::uint32 overloadRed = 0xffff4949;

// Differs also when either side is NaN, so that a NaN reading always counts as a change.
bool differs(float a, float b) noexcept
{
    return ! (a == b);
}

// Presents a lane to screen readers as read-only text. The value is composed from the lane's
// fields when asked for, so it follows the latest update; the reference stays valid because the
// lane component owns its handler.
class LaneAccessibility : public juce::AccessibilityHandler
{
public:
    explicit LaneAccessibility(MeterView::Lane& lane)
        : juce::AccessibilityHandler(lane, juce::AccessibilityRole::label, {}, { std::make_unique<Value>(lane) })
    {
    }

private:
    class Value : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Value(MeterView::Lane& owner) : lane(owner) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return lane.accessibleValueText(); }
        void setValueAsString(const juce::String&) override {}

    private:
        MeterView::Lane& lane;
    };
};
} // namespace

MeterView::Lane::Lane() = default;

juce::String MeterView::Lane::accessibleValueText() const
{
    return "RMS " + decibelText(rms) + " dBFS; held sample peak " + decibelText(heldPeak) + " dBFS; "
           + (clip ? "sample clip held" : "no sample clip held");
}

std::unique_ptr<juce::AccessibilityHandler> MeterView::Lane::createAccessibilityHandler()
{
    return std::make_unique<LaneAccessibility>(*this);
}

void MeterView::Lane::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    // The 59 pixels are 12 for the channel letter on the left and 47 for the peak number and its
    // gap on the right. A 142 pixel lane gets an 83 pixel track from 12 to 95, with the number
    // starting at 98. The minimum of 1 keeps the width positive before the lane has a size.
    const float t = static_cast<float>(std::max(getWidth() - 59, 1));

    g.setColour(juce::Colour(0xff25292a));
    g.fillRoundedRectangle(12.0f, 3.0f, t, 8.0f, 2.0f);
    g.setColour(juce::Colour(0xff23c48c));
    g.fillRoundedRectangle(12.0f, 3.0f, std::max(t * levelPosition(rms), 0.0f), 8.0f, 2.0f);

    g.setColour(textColour);
    // Rounded to a whole pixel. With an 83 pixel track, a peak of 0.5 (about -6 dBFS) sits at 12 +
    // 74.7, drawn at 87.
    const float peakX = static_cast<float>(juce::roundToInt(12.0f + t * levelPosition(heldPeak)));
    g.drawLine(peakX, 2.0f, peakX, 12.0f, 1.0f);

    g.setFont(interfaceFont(11.0f));
    g.drawText(label, 0, 0, 11, 15, juce::Justification::centredLeft, true);
    g.drawText(decibelText(heldPeak), getWidth() - 44, 0, 43, 15, juce::Justification::centredRight, true);

    if (clip)
    {
        g.setColour(juce::Colour(overloadRed));
        // The clip mark covers the last three pixels of the track, its 0 dBFS end.
        g.fillRect(12.0f + t - 3.0f, 3.0f, 3.0f, 8.0f);
    }
}

MeterView::ClipReset::ClipReset() : juce::Button("Reset overload")
{
    // Lets the keyboard reach the reset; paintButton() draws a ring while the button has the
    // focus.
    setWantsKeyboardFocus(true);
}

void MeterView::ClipReset::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    // The colour follows the readings, not the click: update() sets lit, so the dot stays red
    // until a reading arrives without clip bits.
    g.setColour(juce::Colour(lit ? overloadRed : 0xff653030));
    g.fillEllipse(bounds.reduced(6.0f));
    if (highlighted || hasKeyboardFocus(true))
    {
        g.setColour(vorlen::ui::textColour);
        g.drawEllipse(bounds.reduced(3.0f), 1.0f);
    }
}

MeterView::MeterView(bool isOutput) : output(isOutput)
{
    const juce::String id = output ? "meters.output" : "meters.input";
    setComponentID(id);
    setTitle(output ? "Output audio meters" : "Input audio meters");
    setDescription("Real RMS and held sample peaks. Sample clip threshold 0 dBFS; not oversampled true peak.");

    lanes[0].setComponentID(id + ".left");
    lanes[1].setComponentID(id + ".right");
    for (auto& lane : lanes)
        addAndMakeVisible(lane);

    overload.setComponentID(id + ".clip");
    overload.setTitle(output ? "Reset output overload" : "Reset input overload");
    overload.setTooltip("Click to clear this meter's held red overload indicator at the next audio callback. New "
                        "overloads light it again. Held peak values and RMS remain unchanged.");
    overload.onClick = [this]
    {
        // Tested at click time, so the owner may set the callback after construction. Calling an
        // empty std::function would throw.
        if (onResetOverload)
            onResetOverload();
    };
    addAndMakeVisible(overload);

    // An empty reading counts as a layout change on this first call, which gives the lanes their
    // names, texts and visibility before real data arrives.
    update(MeterReading {});
}

MeterView::~MeterView() = default;

float MeterView::levelPosition(float value) noexcept
{
    // Written as a negated comparison so that NaN ends here together with zero and negative
    // values, none of which has a usable logarithm.
    if (! (value > 0.0f))
        return 0.0f;
    // Maps -60..0 dBFS linearly to 0..1: an amplitude of 0.1 is -20 dBFS and gives 40 / 60, about
    // 0.67.
    return std::clamp((20.0f * std::log10(value) + 60.0f) / 60.0f, 0.0f, 1.0f);
}

juce::String MeterView::decibelText(float value)
{
    // NaN also reads "-inf", in line with levelPosition() putting it at the left end.
    if (! (value > 0.0f))
        return "-inf";
    return juce::String(20.0 * std::log10(static_cast<double>(value)), 1);
}

bool MeterView::update(const MeterReading& reading)
{
    const bool readingMono = reading.channels == 1;
    // The first call counts as a layout change whatever the channel count, because nothing has
    // been shown yet.
    const bool layoutChanged = ! initialised || readingMono != mono;
    mono = readingMono;
    anyClip = false;
    bool anyLaneChanged = false;

    for (std::size_t i = 0; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        // Readings hold input left and right at 0 and 1, output left and right at 2 and 3; the
        // clip bits use the same numbering. The output's right lane is therefore 3 and tests bit
        // 3.
        const std::size_t n = i + (output ? 2u : 0u);
        const bool clip = ((reading.clipFlags >> n) & 1u) != 0;
        // Must run before the assignments below, which overwrite the old values it compares
        // against.
        const bool changed = layoutChanged || differs(lane.rms, reading.rms[n])
                             || differs(lane.heldPeak, reading.heldPeak[n]) || lane.clip != clip;
        lane.rms = reading.rms[n];
        lane.heldPeak = reading.heldPeak[n];
        lane.clip = clip;
        // Gathered before the early continue, so an unchanged lane with a held clip still keeps
        // the dot lit.
        anyClip = anyClip || clip;

        if (! changed)
            continue;

        anyLaneChanged = true;
        const juce::String name = mono ? "mono" : i == 1 ? "right" : "left";
        const juce::String side = output ? "Output " : "Input ";
        // Composed after the lane's fields are set, so description and tooltip state the new
        // reading.
        const auto value = lane.accessibleValueText();
        lane.label = mono ? "M" : i == 1 ? "R" : "L";
        lane.setName(name);
        lane.setTitle(side + name + " audio meter");
        lane.setDescription(value);
        lane.setHelpText("Click the red overload dot to clear held sample clips. RMS and held peak readings continue. "
                         "No true-peak oversampling.");
        lane.setTooltip(side + name + ": " + value);
        lane.setVisible(! (mono && i == 1));
        if (! layoutChanged)
            lane.repaint();
        // There may be no handler, for instance while the lane is not on screen. The event goes
        // out last, when the texts are already current.
        if (auto* handler = lane.getAccessibilityHandler())
            handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
    }

    initialised = true;
    const bool lampChanged = anyClip != overload.lit;
    if (lampChanged || layoutChanged)
    {
        overload.lit = anyClip;
        overload.repaint();
        // The component's size has not changed, so JUCE would not call this by itself, yet the
        // lane widths depend on mono.
        if (layoutChanged)
            resized();
    }

    // A new layout repaints the whole view; otherwise only the lanes that changed repainted themselves above.
    if (layoutChanged)
        repaint();
    return layoutChanged || anyLaneChanged || lampChanged;
}

void MeterView::resized()
{
    overload.setBounds(getWidth() - 22, 0, 22, 22);
    if (output)
    {
        // The 58 pixels leave 34 for "OUT" and 24 for the dot and its gap. At a width of 354,
        // stereo gives two steps of 148, with lanes 143 wide at 34 and 182; mono gives one lane of
        // 291.
        const int w = (getWidth() - 58) / (mono ? 1 : 2);
        for (int j = 0; j < 2; ++j)
            lanes[static_cast<std::size_t>(j)].setBounds(34 + j * w, 0, std::max(w - 5, 0), 21);
    }
    else
    {
        // The lanes fill 14 to 54, between the "INPUT" caption and the scale that paint() draws at
        // 54.
        for (int j = 0; j < 2; ++j)
            lanes[static_cast<std::size_t>(j)].setBounds(0, 14 + 20 * j, getWidth(), 20);
    }
}

void MeterView::paint(juce::Graphics& g)
{
    using namespace vorlen::ui;
    g.setColour(mutedTextColour);
    g.setFont(interfaceFont(11.0f));
    if (output)
        g.drawText("OUT", 0, 0, 32, 13, juce::Justification::centredLeft, true);
    else
        g.drawText("INPUT", 0, 0, std::max(getWidth() - 13, 0), 13, juce::Justification::centredLeft, true);

    if (! output)
    {
        g.setFont(interfaceFont(9.0f));
        g.drawText("-60       -30        -12        0 dBFS", 12, 54, std::max(getWidth() - 12, 0), 8,
                   juce::Justification::centred, true);
    }
}

std::unique_ptr<juce::AccessibilityHandler> MeterView::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler>(*this, juce::AccessibilityRole::group);
}
} // namespace vorlen::v5
