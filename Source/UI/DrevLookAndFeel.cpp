/*
 * Paints the editor's JUCE controls (buttons, combo boxes, horizontal sliders, tabs and tooltips)
 * from bitmaps loaded at construction and from vector shapes. The constructor also fills the
 * colour table that JUCE's own drawing and the tab code here read back by colour id. Buttons pick
 * special artwork by component ID, and controls pass extra state through named component
 * properties, so those strings are a contract with the code that creates the controls. Sizing and
 * painting come in pairs that must agree: getSliderLayout with drawLinearSlider and
 * createSliderTextBox, and getTooltipBounds with drawTooltip.
 */
#include "UI/DrevLookAndFeel.h"

#include "UI/Colours.h"
#include "UI/Fonts.h"
#include "UI/Resources.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vorlen::ui
{
namespace
{
// The fader image is a film strip with its frames stacked vertically, so frame n starts at source
// row n * 102. The track covers source columns 56 to 458 of the 522, and the rest overhangs it on
// both sides.
constexpr int faderFrameCount = 150;
constexpr int faderFrameWidth = 522;
constexpr int faderFrameHeight = 102;
constexpr float faderTrackLeft = 56.0f;   // source pixels left of the track
constexpr float faderTrackWidth = 402.0f; // source pixels that span the slider's width
// Height in source pixels of one row of the big button image: the idle state is the first row, the
// recording state the second.
constexpr int bigButtonRowHeight = 38;
constexpr float sliderTextBoxHeight = 24.0f;

// A rectangle reduced on every side, never below zero size.
juce::Rectangle<float> shrink(juce::Rectangle<float> r, float amount)
{
    // Capping the amount at half the size makes a small rectangle collapse onto its own centre
    // instead of moving past it: 3 px wide reduced by 2 loses 1.5 px on each side.
    return r.reduced(std::min(amount, r.getWidth() / 2.0f), std::min(amount, r.getHeight() / 2.0f));
}

// Reads a flag that the control's owner may have set on the component; the fallback applies when
// it was never set.
bool property(const juce::Component& component, const char* name, bool fallback)
{
    return static_cast<bool>(component.getProperties().getWithDefault(name, fallback));
}

// Tooltip text: centred, bold 13 px, lines balanced within 400 px.
juce::TextLayout layoutTooltip(const juce::String& text, juce::Colour colour)
{
    // Measuring and painting both go through this layout, so the line breaks that sized the
    // tooltip are the ones drawn in it. The colour has no effect on the size.
    juce::AttributedString attributed;
    attributed.setJustification(juce::Justification::centred);
    attributed.append(text, interfaceFont(13.0f, true), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(attributed, 400.0f);
    return layout;
}
} // namespace

// The images are loaded once here, so that painting only has to draw them.
DrevLookAndFeel::DrevLookAndFeel()
    : wordMark(loadDrawable("Logo_WhiteOrange_TEXT.svg")),
      logoMark(loadDrawable("Logo_ONLY_WhiteOrange.svg")),
      smallKnob(loadImage("small_knob.png")),
      horizontalFader(loadImage("fader_horizontal.png")),
      bigButton(loadImage("big_button.png")),
      smallSwitch(loadImage("switch_small.png")),
      faderScale(loadImage("fader_scale_white.png")),
      ledOn(loadImage("led_on.png")),
      ledOff(loadImage("led_off.png"))
{
    const juce::Colour panelBackground(0xff111214);
    for (const int id :
         std::initializer_list<int> { juce::ComboBox::backgroundColourId, juce::TextEditor::backgroundColourId,
                                      juce::AlertWindow::backgroundColourId, juce::PopupMenu::backgroundColourId,
                                      juce::ScrollBar::backgroundColourId })
        setColour(id, panelBackground);
    // The tab text colour here and the front tab colour below are what drawTabButton falls back on
    // when a tab bar sets none of its own.
    for (const int id : std::initializer_list<int> { juce::ComboBox::textColourId, juce::TextEditor::textColourId,
                                                     juce::AlertWindow::textColourId, juce::Slider::textBoxTextColourId,
                                                     juce::TabbedButtonBar::tabTextColourId })
        setColour(id, textColour);
    for (const int id : std::initializer_list<int> {
             juce::ComboBox::arrowColourId, juce::ComboBox::focusedOutlineColourId,
             juce::TextEditor::focusedOutlineColourId, juce::AlertWindow::outlineColourId,
             juce::TabbedButtonBar::frontTextColourId, juce::TabbedButtonBar::frontOutlineColourId,
             juce::Slider::thumbColourId, juce::Slider::trackColourId })
        setColour(id, accentColour);
    setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff626569));
    setColour(juce::PopupMenu::highlightedBackgroundColourId, juce::Colour(0xff54301b));
    // Fully transparent, so the value text sits directly on whatever is behind the slider.
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00000000));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00000000));
    setColour(juce::TabbedButtonBar::tabOutlineColourId, juce::Colour(0xff34363a));
    setColour(juce::ScrollBar::trackColourId, juce::Colour(0xff181a1d));
    setColour(juce::ScrollBar::thumbColourId, juce::Colour(0xff5a5e66));
}

DrevLookAndFeel::~DrevLookAndFeel() = default;

float DrevLookAndFeel::enabledAlpha(const juce::Component& component) noexcept
{
    return component.isEnabled() ? 1.0f : 0.35f;
}

// A button is lit while toggled on, or for a short flash while the millisecond counter is below
// its "flashUntil" property: with 5200 it is lit at 5199 and dark at 5200. Missing or zero means
// no flash. This only compares times, so the button has to be repainted after the deadline for the
// flash to disappear.
bool DrevLookAndFeel::isLit(const juce::Button& button) noexcept
{
    if (button.getToggleState())
        return true;
    const auto flashUntil = static_cast<juce::int64>(button.getProperties().getWithDefault("flashUntil", 0));
    return flashUntil > 0 && static_cast<juce::int64>(juce::Time::getMillisecondCounter()) < flashUntil;
}

// Maps the thumb position to a film strip frame. With x = 22, width = 200 and sliderPos = 122 the
// fraction is 0.5, which gives 74.5 and rounds to frame 75. Positions outside the track clamp to
// frame 0 or 149.
int DrevLookAndFeel::faderFrame(float sliderPos, int x, int width) noexcept
{
    // The minimum of 1 avoids a division by zero for a slider that has no width yet.
    const float position = (sliderPos - static_cast<float>(x)) / static_cast<float>(std::max(width, 1));
    // This must come before the rounding, because lround has no defined result for NaN or
    // infinity.
    if (! std::isfinite(position))
        return 0;
    return std::clamp(static_cast<int>(std::lround(position * static_cast<float>(faderFrameCount - 1))), 0,
                      faderFrameCount - 1);
}

// Puts the track at the left and the text box against the right edge. For 400 x 80 and no special
// text width, h is 60, the track is min(294, 236) = 236 px wide from x = 22, and the text box is
// 72 px wide from x = 328.
juce::Slider::SliderLayout DrevLookAndFeel::faderLayout(int width, int height, int textWidth) noexcept
{
    // From 56 px of height on, 20 px are kept free at the bottom for the scale and labels.
    // drawLinearSlider tests the same 56, so change both together.
    int h = height >= 56 ? height - 20 : height;
    h = std::max(h, 26);
    // The ratio 402 / 102 is track width to frame height in the artwork, so a track limited by it
    // draws a frame no taller than h. Taking 106 from the width leaves at least 80 px for the text
    // once the left margin and the gap are off.
    const int w = std::max(std::min(width - 106, h * 402 / 102), 20);
    juce::Slider::SliderLayout layout;
    layout.sliderBounds = { 22, 0, w, h };
    // A text wider than the usual 72 px box takes the room between the track and the right edge.
    const int room = std::max(width - (22 + w + 4), 72);
    // The room is never below 72, which keeps the bounds of this clamp in order; std::clamp is
    // undefined when the lower one is greater.
    const int box = std::clamp(textWidth, 72, room);
    layout.textBoxBounds = { width - box, 0, box, h };
    return layout;
}

void DrevLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                           bool highlighted, bool down)
{
    const float a = enabledAlpha(button);
    // The 2 px margin leaves space for the glow around a lit button and for the shadow below it.
    const auto r = shrink(button.getLocalBounds().toFloat(), 2.0f);
    const bool lit = isLit(button);
    const bool focused = button.hasKeyboardFocus(true);
    const bool enabled = button.isEnabled();

    if (lit && enabled)
    {
        // Three strokes build a soft glow, from the widest and faintest (1.35 px out, alpha 0.035)
        // to the narrowest and strongest (0.45 px out, alpha 0.105).
        for (int k = 3; k >= 1; --k)
        {
            g.setColour(accentColour.withAlpha(0.035f * static_cast<float>(4 - k)));
            g.drawRoundedRectangle(r.expanded(0.45f * static_cast<float>(k)), 8.0f + 0.4f * static_cast<float>(k),
                                   1.5f);
        }
    }

    // This button is a bitmap in three slices, so that its caps keep their proportions at any
    // width. It returns early and gets none of the drawn plate below.
    if (button.getComponentID() == "trace.record")
    {
        // Left cap 8, stretched middle 60 and right cap 28 source pixels, scaled to the button's height.
        const int sourceY = property(button, "recording", false) ? bigButtonRowHeight : 0;
        // A button 80 px high leaves 76 px after the margin, so the scale is 2 and the caps become
        // 16 and 56 px wide.
        const float scale = r.getHeight() / static_cast<float>(bigButtonRowHeight);
        const int left = juce::roundToInt(r.getX());
        const int top = juce::roundToInt(r.getY());
        const int height = juce::roundToInt(r.getHeight());
        const int leftWidth = juce::roundToInt(scale * 8.0f);
        const int rightWidth = juce::roundToInt(scale * 28.0f);
        const int right = juce::roundToInt(r.getRight());

        g.setOpacity(a);
        g.drawImage(bigButton, left, top, leftWidth, height, 0, sourceY, 8, bigButtonRowHeight);
        // The middle slice starts where the left cap ends and stops where the right cap starts,
        // all in whole pixels, so rounding opens no seams. Its width stops at 0 when the caps
        // alone fill the button.
        g.drawImage(bigButton, left + leftWidth, top, std::max(right - rightWidth - left - leftWidth, 0), height, 8,
                    sourceY, 60, bigButtonRowHeight);
        g.drawImage(bigButton, right - rightWidth, top, rightWidth, height, 68, sourceY, 28, bigButtonRowHeight);
        g.setOpacity(1.0f);

        if (lit || highlighted || down || focused)
        {
            g.setColour((lit ? accentColour : textColour).withAlpha((down ? 0.8f : 0.6f) * a));
            g.drawRoundedRectangle(r, 3.0f, 1.0f);
        }
        return;
    }

    // The shadow is the plate's shape moved down 2 px, into the margin; it has to be drawn before
    // the plate that covers most of it.
    g.setColour(juce::Colours::black.withAlpha(0.8f * a));
    g.fillRoundedRectangle(r.translated(0.0f, 2.0f), 9.0f);

    // Pressed takes precedence over highlighted, since both are usually true while the mouse holds
    // the button down.
    const juce::Colour top = down          ? juce::Colour(0xff101112)
                             : highlighted ? juce::Colour(0xff303235)
                                           : juce::Colour(0xff25272a);
    juce::ColourGradient body(top, 0.0f, r.getY(), juce::Colour(0xff090a0b), 0.0f, r.getBottom(), false);
    body.addColour(0.4, down ? juce::Colour(0xff17181a) : juce::Colour(0xff18191b));
    g.setGradientFill(body);
    g.fillRoundedRectangle(r, 8.0f);

    juce::Colour outline = highlighted ? juce::Colour(0xffa0a3a6) : juce::Colour(0xff66696c);
    if (lit)
    {
        // The tint is a diagonal fade from the top left corner, laid over the plate and kept 1 px
        // inside it so that the outline drawn next stays crisp.
        g.setGradientFill(juce::ColourGradient(accentColour.withAlpha(0.19f * a), r.getTopLeft(),
                                               accentColour.withAlpha(0.015f), r.getBottomRight(), false));
        g.fillRoundedRectangle(shrink(r, 1.0f), 7.0f);
        outline = accentColour;
    }

    g.setColour(outline.withAlpha(a));
    g.drawRoundedRectangle(r, 8.0f, lit ? 1.8f : 1.0f);

    // A thin light line along the top edge, inset 9 px at both ends to stay clear of the 8 px
    // corners. It almost vanishes while pressed, which makes the plate look sunken.
    g.setColour(juce::Colours::white.withAlpha((down ? 0.025f : 0.13f) * a));
    g.drawLine(r.getX() + 9.0f, r.getY() + 1.5f, r.getRight() - 9.0f, r.getY() + 1.5f, 1.0f);

    g.setColour(juce::Colours::black.withAlpha(0.65f));
    g.drawRoundedRectangle(shrink(r, 2.0f), 6.0f, 1.0f);

    // The focus ring is drawn last and further inside, so it stays distinct from the outline of a
    // lit button.
    if (focused)
    {
        g.setColour(textColour.withAlpha(0.75f));
        g.drawRoundedRectangle(shrink(r, 4.0f), 4.0f, 1.0f);
    }
}

// Draws the caption, or an icon in its place for the IDs that return early. The remaining IDs only
// change the rectangle that the caption is fitted into.
void DrevLookAndFeel::drawButtonText(juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    const bool enabled = button.isEnabled();
    // Buttons narrower than 40 px get a smaller margin, as 8 px a side would leave their caption
    // little room.
    auto t = shrink(button.getLocalBounds().toFloat(), button.getWidth() >= 40 ? 8.0f : 2.0f);
    if (down)
        t.translate(0.0f, 1.0f);

    juce::Colour colour = enabled ? textColour : mutedTextColour.withAlpha(0.4f);
    // An occupied scene shows a 4 px dot centred near the bottom edge. It is placed from the
    // button's own size, so it does not move with the caption on a press.
    if (property(button, "sceneOccupied", false))
    {
        g.setColour(accentColour);
        g.fillEllipse(static_cast<float>(button.getWidth()) * 0.5f - 2.0f,
                      static_cast<float>(button.getHeight()) - 8.0f, 4.0f, 4.0f);
        colour = enabled ? textColour : mutedTextColour;
    }

    // The icons take this colour; the text below its own.
    const float cx = t.getCentreX();
    const float cy = t.getCentreY();
    const auto& id = button.getComponentID();
    g.setColour(colour);

    if (id == "scene.commit")
    {
        g.drawRoundedRectangle(cx - 10.0f, cy - 11.0f, 20.0f, 22.0f, 2.0f, 1.6f);
        g.fillRoundedRectangle(cx - 4.0f, cy - 9.0f, 8.0f, 6.0f, 1.5f);
        g.fillRoundedRectangle(cx - 6.0f, cy + 2.0f, 12.0f, 8.0f, 1.5f);
        return;
    }
    if (id == "trace.play")
    {
        // The icon shows what a click will do: a filled block while toggled on, a triangle while
        // off.
        if (button.getToggleState())
        {
            g.fillRect(cx - 6.0f, cy - 7.0f, 12.0f, 14.0f);
        }
        else
        {
            juce::Path triangle;
            triangle.addTriangle(cx - 6.0f, cy - 9.0f, cx - 6.0f, cy + 9.0f, cx + 9.0f, cy);
            g.fillPath(triangle);
        }
        return;
    }
    if (id == "trace.record")
    {
        // Gives up to 25 px on the right back to the image's right cap, so the caption does not
        // run over it. The minimum keeps the width from going negative.
        t.setWidth(t.getWidth() - std::min(t.getWidth(), 25.0f));
    }
    else if (id == "capture")
    {
        // A strip of up to 25 px on the left holds the dot and the caption gets the rest: with 60
        // px, the dot is centred 12.5 px in and 35 px remain for the text.
        const float d = std::min(t.getWidth(), 25.0f);
        g.setColour(accentColour.withAlpha(enabled ? 1.0f : 0.3f));
        g.fillEllipse(t.getX() + d / 2.0f - 5.0f, cy - 5.0f, 10.0f, 10.0f);
        t.setLeft(t.getX() + d);
    }

    g.setColour(enabled ? textColour : mutedTextColour.withAlpha(0.45f));
    g.setFont(interfaceFont((button.getHeight() < 45 ? 16.0f : 19.0f) * 1.28f));
    // The text stays on one line and may be squeezed to 75% of its width before it is cut short.
    g.drawFittedText(button.getButtonText(), t.toNearestInt(), juce::Justification::centred, 1, 0.75f);
}

juce::Font DrevLookAndFeel::getAlertWindowTitleFont()
{
    return interfaceFont(24.0f, true);
}

juce::Font DrevLookAndFeel::getAlertWindowMessageFont()
{
    return interfaceFont(20.0f);
}

juce::Font DrevLookAndFeel::getAlertWindowFont()
{
    return interfaceFont(12.0f);
}

// The button rectangle that JUCE passes is ignored: the arrow sits at a fixed distance from the
// right edge, and only its height follows the box.
void DrevLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool down, int, int, int, int,
                                   juce::ComboBox& box)
{
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Inset by 1 px so that the outline's stroke is not clipped at the component's edge.
    const juce::Rectangle<float> r(1.0f, 1.0f, std::max(w - 2.0f, 0.0f), std::max(h - 2.0f, 0.0f));

    g.setGradientFill(juce::ColourGradient(down ? juce::Colour(0xff08090a) : juce::Colour(0xff25272a), 1.0f, 1.0f,
                                           juce::Colour(0xff08090a), 1.0f, h - 1.0f, false));
    g.fillRoundedRectangle(r, 8.0f);
    g.setColour(box.hasKeyboardFocus(true) ? accentColour : juce::Colour(0xff686b6e));
    g.drawRoundedRectangle(r, 8.0f, 1.0f);
    g.setColour(juce::Colours::white.withAlpha(0.12f));
    g.drawLine(10.0f, 2.0f, w - 10.0f, 2.0f, 1.0f);

    juce::Path chevron;
    chevron.startNewSubPath(w - 25.0f, 0.43f * h);
    chevron.lineTo(w - 18.0f, 0.58f * h);
    chevron.lineTo(w - 11.0f, 0.43f * h);
    g.setColour(accentColour);
    g.strokePath(chevron, juce::PathStrokeType(2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void DrevLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    // Only the horizontal style has artwork; every other linear style keeps JUCE's drawing.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider(g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style,
                                               slider);
        return;
    }

    const float a = enabledAlpha(slider);
    const int frame = faderFrame(sliderPos, x, width);
    // Scale from source to screen pixels, chosen so that the artwork's track covers exactly x to x
    // + width. For a width of 201 it is 0.5: the frame starts 28 px left of x and is drawn 261 x
    // 51.
    const float t = static_cast<float>(width) / faderTrackWidth;
    const float cy = static_cast<float>(y) + static_cast<float>(height) / 2.0f;

    g.setOpacity(a);
    // The thumb is part of the frame, so choosing the source row is what moves it; nothing is
    // drawn separately at sliderPos but the focus ring.
    g.drawImage(horizontalFader, juce::roundToInt(static_cast<float>(x) - faderTrackLeft * t),
                juce::roundToInt(cy - 51.0f * t), juce::roundToInt(static_cast<float>(faderFrameWidth) * t),
                juce::roundToInt(static_cast<float>(faderFrameHeight) * t), 0, frame * faderFrameHeight,
                faderFrameWidth, faderFrameHeight);
    g.setOpacity(1.0f);

    if (slider.getHeight() >= 56)
    {
        g.setOpacity(0.42f * a);
        g.drawImage(faderScale, x, juce::roundToInt(cy + 12.0f), width, 12, 0, 0, faderScale.getWidth(),
                    faderScale.getHeight());
        g.setOpacity(1.0f);

        // The labels are on by default; a slider whose range is not a percentage turns them off by
        // setting this property to false.
        if (property(slider, "percentScale", true))
        {
            // Each label is centred in a 50 px box on a quarter point of the track: with x = 22
            // and width = 200, "25%" is centred at 72 and its box starts at 47.
            static const char* const labels[] = { "0%", "25%", "50%", "75%", "100%" };
            g.setColour(mutedTextColour.withAlpha(0.8f * a));
            g.setFont(interfaceFont(15.36f));
            for (int i = 0; i < 5; ++i)
                g.drawText(labels[i],
                           juce::roundToInt(static_cast<float>(x) + static_cast<float>(i * width) / 4.0f - 25.0f),
                           juce::roundToInt(cy + 23.0f), 50, 16, juce::Justification::centred, false);
        }
    }

    if (slider.hasKeyboardFocus(true))
    {
        // The ring follows the exact slider position, while the frame under it moves in 150 steps.
        // Its size scales with the artwork.
        g.setColour(accentColour.withAlpha(0.65f));
        g.drawRoundedRectangle(sliderPos - 20.0f * t, cy - 45.0f * t, 40.0f * t, 90.0f * t, 4.0f, 1.0f);
    }
}

// JUCE's label is kept and only its font replaced; the slider that asked for it takes ownership.
// The font height must stay the one getSliderLayout measures with, or the box would be sized for
// another text width.
juce::Label* DrevLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(interfaceFont(sliderTextBoxHeight));
    return label;
}

juce::Slider::SliderLayout DrevLookAndFeel::getSliderLayout(juce::Slider& slider)
{
    if (slider.getSliderStyle() != juce::Slider::LinearHorizontal)
        return juce::LookAndFeel_V2::getSliderLayout(slider);
    // The widest text the fader shows, at either end of its range or now. The usual box squeezes a text a little
    // (a label's default horizontal scale); one that still does not fit gets the room for all of it.
    const auto font = interfaceFont(sliderTextBoxHeight);
    // The current value is measured too, because a value inside the range can have a longer text
    // than either end, as with decimals.
    float widest = 0.0f;
    for (const double value : { slider.getMinimum(), slider.getMaximum(), slider.getValue() })
        widest = std::max(widest, font.getStringWidthFloat(slider.getTextFromValue(value)));
    constexpr float labelBorders = 10.0f; // 5 px on each side
    // With JUCE's default factor of 0.7, a text of 88 px needs 71.6 px and stays in the usual box,
    // while one of 90 px needs 73 and asks for 90 + 10 + 2 = 102 px.
    const bool fitsSqueezed = widest * juce::Font::getDefaultMinimumHorizontalScaleFactor() + labelBorders <= 72.0f;
    // A width of 0 means no special wish: faderLayout raises it to 72. A wider request is still
    // limited to the room beside the track.
    return faderLayout(slider.getWidth(), slider.getHeight(),
                       fitsSqueezed ? 0 : static_cast<int>(std::ceil(widest + labelBorders)) + 2);
}

juce::Font DrevLookAndFeel::getTabButtonFont(juce::TabBarButton&, float)
{
    return interfaceFont(21.0f);
}

void DrevLookAndFeel::drawTabButton(juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    using Bar = juce::TabbedButtonBar;
    const auto active = button.getActiveArea();
    const auto orientation = button.getTabbedButtonBar().getOrientation();
    const auto background = button.getTabBackgroundColour();

    // The plate: flat when it is the front tab, else shaded from the bar's edge inwards, with a 1 px outline on
    // every side but the one that meets the content.
    if (button.getToggleState())
    {
        g.setColour(background);
    }
    else
    {
        // These start as the gradient for tabs at the top, from the outer edge down to the
        // content; the cases below turn it for the other sides, so that the brighter end is always
        // the outer one.
        auto from = active.getTopLeft();
        auto to = active.getBottomLeft();
        if (orientation == Bar::TabsAtBottom)
            std::swap(from, to);
        if (orientation == Bar::TabsAtRight)
        {
            from = active.getTopRight();
            to = active.getTopLeft();
        }
        if (orientation == Bar::TabsAtLeft)
            to = active.getTopRight();
        g.setGradientFill(juce::ColourGradient(background.brighter(0.2f), from.toFloat(), background.darker(0.1f),
                                               to.toFloat(), false));
    }
    g.fillRect(active);
    g.setColour(button.findColour(Bar::tabOutlineColourId));
    // Each strip is cut off the rectangle that remains, so the strips never overlap at the
    // corners.
    auto edges = active;
    if (orientation != Bar::TabsAtBottom)
        g.fillRect(edges.removeFromTop(1));
    if (orientation != Bar::TabsAtTop)
        g.fillRect(edges.removeFromBottom(1));
    if (orientation != Bar::TabsAtRight)
        g.fillRect(edges.removeFromLeft(1));
    if (orientation != Bar::TabsAtLeft)
        g.fillRect(edges.removeFromRight(1));

    // The caption: the bar's or this look's colour for front and other tabs, underlined while the tab has focus.
    auto colour = background.contrasting().withMultipliedAlpha(
        button.isEnabled() ? (isMouseOver || isMouseDown ? 1.0f : 0.8f) : 0.3f);
    // The bar's own colour wins, then this look's; the contrast colour is the last resort.
    const auto colourId = button.isFrontTab() ? Bar::frontTextColourId : Bar::tabTextColourId;
    if (auto* bar = button.findParentComponentOfClass<Bar>(); bar != nullptr && bar->isColourSpecified(colourId))
        colour = bar->findColour(colourId);
    else if (isColourSpecified(colourId))
        colour = findColour(colourId);

    const auto area = button.getTextArea().toFloat();
    float length = area.getWidth();
    float depth = area.getHeight();
    if (button.getTabbedButtonBar().isVertical())
        std::swap(length, depth);
    auto font = getTabButtonFont(button, depth);
    font.setUnderline(button.hasKeyboardFocus(false));
    juce::AttributedString caption;
    caption.setJustification(juce::Justification::centred);
    caption.append(button.getButtonText().trim(), font, colour);
    juce::TextLayout layout;
    layout.createLayout(caption, length);

    // The caption is laid out from the origin, then moved into the area. On the left it turns a
    // quarter anticlockwise about the bottom left corner and reads upwards; on the right it turns
    // clockwise about the top right corner and reads downwards.
    auto placed = juce::AffineTransform::translation(area.getX(), area.getY());
    if (orientation == Bar::TabsAtLeft)
        placed = juce::AffineTransform::rotation(-juce::MathConstants<float>::halfPi)
                     .translated(area.getX(), area.getBottom());
    else if (orientation == Bar::TabsAtRight)
        placed = juce::AffineTransform::rotation(juce::MathConstants<float>::halfPi)
                     .translated(area.getRight(), area.getY());
    // The transform stays on the graphics context, so anything drawn after this would be moved and
    // rotated as well.
    g.addTransform(placed);
    layout.draw(g, { length, depth });
}

juce::Font DrevLookAndFeel::getPopupMenuFont()
{
    return interfaceFont(17.0f);
}

juce::Rectangle<int> DrevLookAndFeel::getTooltipBounds(const juce::String& tipText, juce::Point<int> screenPos,
                                                       juce::Rectangle<int> parentArea)
{
    // Any colour will do here, as this layout is only measured.
    const auto layout = layoutTooltip(tipText, juce::Colours::black);
    // Adds 7 px of padding at each side and 3 px above and below, which the centred text leaves
    // free when drawn.
    const auto w = static_cast<int>(layout.getWidth() + 14.0f);
    const auto h = static_cast<int>(layout.getHeight() + 6.0f);
    // The tip opens towards the middle of the parent area, away from the nearer edges. In an area
    // 1000 px wide, a 100 px tip for a pointer at 900 starts at 788 and ends 12 px short of it.
    // Whatever still sticks out is moved back inside.
    return juce::Rectangle<int>(screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24,
                                screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6, w, h)
        .constrainedWithin(parentArea);
}

void DrevLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds(static_cast<float>(width), static_cast<float>(height));
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds, 5.0f);
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    // Half a pixel inwards puts the 1 px stroke on whole pixels inside the bounds, so it is
    // neither blurred nor clipped.
    g.drawRoundedRectangle(bounds.reduced(0.5f), 5.0f, 1.0f);
    layoutTooltip(text, findColour(juce::TooltipWindow::textColourId)).draw(g, bounds);
}
} // namespace vorlen::ui
