// The embedded artwork, the interface font and the drawing rules the look-and-feel and the slider rely on.
#include "EditorHarness.h"

#include "Editor/BufferLook.h"
#include "UI/DrevLookAndFeel.h"
#include "UI/DrevSlider.h"
#include "UI/Fonts.h"
#include "UI/KeptLayer.h"
#include "UI/Painting.h"
#include "UI/Resources.h"

#include <optional>

namespace vorlen::test
{
// Reads each image out of the embedded resources and holds its pixel size against a table. The
// drawing code picks a frame by index and turns the index into a pixel offset, so artwork exported
// at another size would shift or cut the frames while still loading without an error.
TEST(Artwork, EveryImageHasTheFramesTheDrawingCodeSelects)
{
    struct Case
    {
        const char* file;
        int width, height;
    };
    // A knob strip of 32000 rows holds 128 frames of 250, the indices 0 to 127 that knobFrame
    // returns. A fader strip of 15300 rows divides into 150 frames of 102, matching the 0 to 149
    // of faderFrame.
    for (const auto& c : { Case { "big_knob.png", 250, 32000 }, Case { "small_knob.png", 250, 32000 },
                           Case { "fader_horizontal.png", 522, 15300 }, Case { "big_button.png", 96, 76 },
                           Case { "switch_small.png", 35, 58 }, Case { "fader_scale_white.png", 444, 34 },
                           Case { "led_on.png", 155, 52 }, Case { "led_off.png", 155, 52 } })
    {
        const auto resource = ui::findResource(c.file);
        ASSERT_NE(resource.data, nullptr) << c.file;
        const auto image = juce::ImageFileFormat::loadFrom(resource.data, static_cast<size_t>(resource.size));
        ASSERT_TRUE(image.isValid()) << c.file;
        EXPECT_EQ(image.getWidth(), c.width) << c.file;
        EXPECT_EQ(image.getHeight(), c.height) << c.file;
        EXPECT_TRUE(image.hasAlphaChannel()) << c.file;
    }

    // Knob frames differ from one another (the pointer turns), and the last frame is not the first.
    const auto knob = ui::loadImage("big_knob.png");
    const auto first = knob.getClippedImage({ 0, 0, 250, 250 });
    // Frames are stacked downwards, so frame n begins at row n * 250. Frame 127 covers rows 31750
    // to 31999 and ends exactly at the foot of the strip.
    const auto last = knob.getClippedImage({ 0, 127 * 250, 250, 250 });
    int different = 0;
    // Every fifth pixel both ways gives 50 x 50 = 2500 samples. More than 20 of them have to
    // differ, which a strip of 128 equal frames would not reach.
    for (int y = 0; y < 250; y += 5)
        for (int x = 0; x < 250; x += 5)
            different += first.getPixelAt(x, y) != last.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(different, 20);
}

TEST(Artwork, LogosAreDrawableSvgWithTheirViewBoxes)
{
    struct Case
    {
        const char* file;
        float width, height;
    };
    for (const auto& c : { Case { "Logo_WhiteOrange_TEXT.svg", 1240.0f, 120.0f },
                           Case { "Logo_ONLY_WhiteOrange.svg", 1024.0f, 1024.0f } })
    {
        const auto drawable = ui::loadDrawable(c.file);
        ASSERT_NE(drawable, nullptr) << c.file;
        // The bounds are those of the drawn shapes, which may be smaller than the view box. Hence
        // the loose limits: for the 1024 px logo, a width over 512 and a right and bottom edge of
        // at most 1025.
        const auto box = drawable->getDrawableBounds();
        EXPECT_GT(box.getWidth(), 0.5f * c.width) << c.file;
        EXPECT_LE(box.getRight(), c.width + 1.0f) << c.file;
        EXPECT_LE(box.getBottom(), c.height + 1.0f) << c.file;

        // Drawn, the logo shows both of its colours.
        juce::Image image(juce::Image::ARGB, 620, 60, true);
        juce::Graphics g(image);
        // drawWithin keeps the proportions, so a drawing as wide as it is high covers about 60 of
        // the 620 columns, in the middle. The scan below therefore goes over the whole strip
        // instead of probing fixed points.
        drawable->drawWithin(g, { 0.0f, 0.0f, 620.0f, 60.0f }, juce::RectanglePlacement::centred, 1.0f);
        bool light = false, orange = false;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 620; ++x)
            {
                const auto p = image.getPixelAt(x, y);
                light = light || (p.getAlpha() > 200 && p.getBlue() > 200);
                orange = orange || (p.getAlpha() > 200 && p.getRed() > 200 && p.getBlue() < 40);
            }
        EXPECT_TRUE(light) << c.file;
        EXPECT_TRUE(orange) << c.file;
    }
}

TEST(Fonts, InterfaceFontIsTheBundledFaceInBothWeights)
{
    const auto regular = ui::interfaceFont(16.0f);
    const auto bold = ui::interfaceFont(16.0f, true);
    EXPECT_EQ(regular.getTypefacePtr()->getName(), "Open Sans");
    EXPECT_EQ(bold.getTypefacePtr()->getName(), "Open Sans");
    EXPECT_EQ(bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_NE(regular.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_FLOAT_EQ(regular.getHeight(), 16.0f);
    // Bold is really wider, not the regular face under another name.
    EXPECT_GT(bold.getStringWidthFloat("PERFORMANCE FIELD"), regular.getStringWidthFloat("PERFORMANCE FIELD"));
}

TEST(DrevSlider, PercentTextsParseOnlyPlainNumbers)
{
    struct Case
    {
        const char* text;
        std::optional<double> expected; // none: the current value stays
    };
    constexpr double current = 0.33;
    // Outer spaces, a percent sign and a leading minus are accepted, and -10% gives -0.1, so the
    // parser does not clamp to 0 to 1. A leading plus, trailing text, a number too large for a
    // double and the word nan keep the current value.
    for (const auto& c : { Case { "50 %", 0.5 }, Case { "50", 0.5 }, Case { "  12.5%  ", 0.125 }, Case { "-10%", -0.1 },
                           Case { "+50", {} }, Case { "", {} }, Case { "%", {} }, Case { "abc", {} }, Case { "5x", {} },
                           Case { "1e400", {} }, Case { "nan", {} }, Case { "50 % 2", {} } })
        EXPECT_DOUBLE_EQ(ui::DrevSlider::parsePercent(c.text, current), c.expected.value_or(current)) << c.text;

    EXPECT_EQ(ui::DrevSlider::percentText(0.424), "42%");
    EXPECT_EQ(ui::DrevSlider::percentText(0.425), "43%");

    // A percent slider installs both conversions.
    ui::DrevSlider slider(true);
    EXPECT_EQ(slider.getTextFromValue(0.5), "50%");
    EXPECT_DOUBLE_EQ(slider.getValueFromText("25%"), 0.25);
}

// The slider is in no window and so cannot have the keyboard focus. A wheel step of 0.5 must
// therefore leave its value at exactly 0.5, or scrolling a page would change the faders that pass
// under the pointer.
TEST(DrevSlider, WheelMovesOnlyAFocusedSlider)
{
    ui::DrevSlider slider(true);
    slider.setBounds(0, 0, 300, 40);
    slider.setValue(0.5, juce::dontSendNotification);
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    slider.mouseWheelMove(mouseAt(slider, { 100.0f, 20.0f }), wheel);
    EXPECT_EQ(slider.getValue(), 0.5);
}

// Positions are pixels in the component. 22 is the left end and 222 the right end of the track,
// giving frames 0 and 149; the middle, 122, gives 75, which agrees with 0.5 * 149 = 74.5 rounded
// up. Positions beyond the ends are held at the first or last frame.
TEST(LookAndFeel, FaderFramesAndLayout)
{
    using Look = ui::DrevLookAndFeel;
    struct Case
    {
        float position;
        int frame;
    };
    // A slider area from x 22, 200 px wide.
    for (const auto& c :
         { Case { 22.0f, 0 }, Case { 222.0f, 149 }, Case { 122.0f, 75 }, Case { -50.0f, 0 }, Case { 900.0f, 149 } })
        EXPECT_EQ(Look::faderFrame(c.position, 22, 200), c.frame) << c.position;
    // A track of no width would mean a division by zero; frame 0 is expected instead.
    EXPECT_EQ(Look::faderFrame(0.0f, 0, 0), 0);

    // The text box is flush right and 72 px wide by default: 314 - 72 = 242. At 56 px high, 20 px
    // go to the scale and 36 remain. A 120 px text moves the box to 314 - 120 = 194; one of 300 px
    // is stopped at 183, 4 px past the track's end at 22 + 157 = 179. In a 100 x 10 area the
    // minimums win: a 20 px track, 26 px of height and the plain 72 px box, even though track and
    // box overlap.
    struct LayoutCase
    {
        int width, height, textWidth;
        juce::Rectangle<int> slider, textBox;
    };
    // A text wider than 72 px widens its box to the left, up to 4 px from the track.
    for (const auto& c : { LayoutCase { 314, 40, 0, { 22, 0, 157, 40 }, { 242, 0, 72, 40 } },
                           LayoutCase { 314, 56, 60, { 22, 0, 141, 36 }, { 242, 0, 72, 36 } },
                           LayoutCase { 260, 30, 0, { 22, 0, 118, 30 }, { 188, 0, 72, 30 } },
                           LayoutCase { 100, 10, 0, { 22, 0, 20, 26 }, { 28, 0, 72, 26 } },
                           LayoutCase { 314, 40, 120, { 22, 0, 157, 40 }, { 194, 0, 120, 40 } },
                           LayoutCase { 314, 40, 300, { 22, 0, 157, 40 }, { 183, 0, 131, 40 } },
                           LayoutCase { 100, 10, 300, { 22, 0, 20, 26 }, { 28, 0, 72, 26 } } })
    {
        const auto layout = Look::faderLayout(c.width, c.height, c.textWidth);
        EXPECT_EQ(layout.sliderBounds, c.slider) << c.width << "x" << c.height;
        EXPECT_EQ(layout.textBoxBounds, c.textBox) << c.width << "x" << c.height;
    }
}

TEST(LookAndFeel, LitButtonsAndDisabledAlpha)
{
    using Look = ui::DrevLookAndFeel;
    juce::TextButton button("X");
    EXPECT_FALSE(Look::isLit(button));
    // The counter is an unsigned 32-bit number. Widening it before adding 10000 keeps the sum from
    // wrapping round to a small value, which would read as a flash already over.
    button.getProperties().set("flashUntil", static_cast<juce::int64>(juce::Time::getMillisecondCounter()) + 10000);
    EXPECT_TRUE(Look::isLit(button));
    button.getProperties().set("flashUntil", static_cast<juce::int64>(1));
    EXPECT_FALSE(Look::isLit(button));
    button.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(Look::isLit(button));

    EXPECT_EQ(Look::enabledAlpha(button), 1.0f);
    juce::Component parent;
    parent.addAndMakeVisible(button);
    // Just the parent is disabled. isEnabled in JUCE also asks the parents, so the button fades to
    // 0.35 without being disabled itself.
    parent.setEnabled(false);
    EXPECT_EQ(Look::enabledAlpha(button), 0.35f);
}

TEST(LookAndFeel, KnobFramesAndSquare)
{
    // The square takes the smaller side less 3 px at either edge: 60 - 6 = 54, centred in the
    // width at (100 - 54) / 2 = 23.
    EXPECT_EQ(v5::BufferLook::knobSquare(0, 0, 100, 60), juce::Rectangle<float>(23.0f, 3.0f, 54.0f, 54.0f));
    EXPECT_EQ(v5::BufferLook::knobFrame(0.0f), 0);
    EXPECT_EQ(v5::BufferLook::knobFrame(1.0f), 127);
    // 0.5 * 127 = 63.5 rounds up to 64. Values above 1 stop at the last frame, and NaN has to be
    // caught before the conversion to int, which C++ leaves undefined for it.
    EXPECT_EQ(v5::BufferLook::knobFrame(0.5f), 64);
    EXPECT_EQ(v5::BufferLook::knobFrame(2.0f), 127);
    EXPECT_EQ(v5::BufferLook::knobFrame(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(LookAndFeel, PanelNoiseIsAFaintGrainWithEverySeventhRowRaised)
{
    const auto& noise = ui::panelNoiseTexture();
    ASSERT_EQ(noise.getWidth(), 64);
    ASSERT_EQ(noise.getHeight(), 64);
    EXPECT_EQ(&noise, &ui::panelNoiseTexture()); // made once

    int seventhRowsMinimum = 255, ones = 0, twos = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            const int alpha = noise.getPixelAt(x, y).getAlpha();
            ASSERT_LE(alpha, 2) << x << "," << y;
            // Rows 0, 7, 14 and so on up to 63 make ten raised rows of 64 pixels. Their lowest
            // alpha must be exactly 1: no pixel of them is fully clear, and they are not all at 2.
            // Starting from 255 lets the first pixel set the minimum.
            if (y % 7 == 0)
                seventhRowsMinimum = std::min(seventhRowsMinimum, alpha);
            ones += alpha == 1 ? 1 : 0;
            twos += alpha == 2 ? 1 : 0;
        }
    EXPECT_EQ(seventhRowsMinimum, 1);
    EXPECT_GT(ones, 500);
    EXPECT_GT(twos, 50);
}
} // namespace vorlen::test

namespace vorlen::test
{
namespace
{
// Draws a component with the editor's look into a transparent image of its size.
juce::Image render(juce::Component& component, v5::BufferLook& look)
{
    // The look belongs to the caller and is set just for this one paint; taking it off again
    // leaves the component with no pointer to it, which JUCE expects before a look is destroyed.
    // The true passed to paintEntireComponent ignores the component's own alpha level.
    component.setLookAndFeel(&look);
    juce::Image image(juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    component.setLookAndFeel(nullptr);
    return image;
}

// Pixels in an area that are more than faintly drawn.
int drawnPixels(const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt(x, y).getAlpha() > 40 ? 1 : 0;
    return count;
}

bool isAccent(juce::Colour c)
{
    return c.getAlpha() > 150 && c.getRed() > 200 && c.getGreen() > 80 && c.getGreen() < 160 && c.getBlue() < 80;
}
} // namespace

TEST(Drawing, FaderScaleAndPercentLabelsFromFiftySixPixelsUp)
{
    v5::BufferLook look;
    struct Case
    {
        int height;
        bool percentScale;
        bool scale, labels;
    };
    for (const auto& c :
         { Case { 55, true, false, false }, Case { 56, true, true, true }, Case { 56, false, true, false } })
    {
        ui::DrevSlider fader(true);
        fader.setValue(0.0, juce::dontSendNotification);
        fader.getProperties().set("percentScale", c.percentScale);
        fader.setBounds(0, 0, 314, c.height);
        const auto image = render(fader, look);
        // The slider area of a fader 56 px high is 36 px high: its centre is at 18, the scale from 30, the labels
        // from 41. The areas looked at keep clear of the thumb, which stands at the left end.
        const int cy = (c.height >= 56 ? c.height - 20 : c.height) / 2;
        // At height 56 the scale rows are 30 to 41 and the label rows 42 to 55, which end exactly
        // at the bottom edge. At 55 the centre is 27 and the label area would reach row 64, so
        // both areas are cut to the component.
        const auto scaleArea = juce::Rectangle<int>(60, cy + 12, 80, 12).getIntersection(fader.getLocalBounds());
        const auto labelArea = juce::Rectangle<int>(40, cy + 24, 160, 14).getIntersection(fader.getLocalBounds());
        SCOPED_TRACE(c.height);
        EXPECT_EQ(drawnPixels(image, scaleArea) > 0, c.scale);
        EXPECT_EQ(drawnPixels(image, labelArea) > 5, c.labels);
    }
}

TEST(Drawing, OccupiedSceneDotSitsSevenPixelsAboveTheBottomAndTextDoesNotMoveWhenPressed)
{
    v5::BufferLook look;
    juce::TextButton scene("A");
    scene.setBounds(0, 0, 46, 36);
    scene.setComponentID("scene.1");

    const auto plain = render(scene, look);
    EXPECT_FALSE(isAccent(plain.getPixelAt(23, 30)));
    scene.getProperties().set("sceneOccupied", true);
    const auto occupied = render(scene, look);
    EXPECT_TRUE(isAccent(occupied.getPixelAt(23, 30))) << occupied.getPixelAt(23, 30).toDisplayString(true);

    // The caption is drawn by the text pass alone: compare it with the same pass while pressed.
    juce::Image up(juce::Image::ARGB, 46, 36, true), down(juce::Image::ARGB, 46, 36, true);
    {
        juce::Graphics g(up);
        look.drawButtonText(g, scene, false, false);
    }
    {
        juce::Graphics g(down);
        look.drawButtonText(g, scene, false, true);
    }
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 46; ++x)
            ASSERT_EQ(up.getPixelAt(x, y), down.getPixelAt(x, y)) << x << "," << y;
}

TEST(Drawing, DisabledKnobDrawsAtAThirdOfItsOpacity)
{
    v5::BufferLook look;
    ui::DrevSlider knob(true);
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setBounds(0, 0, 100, 60);
    const auto enabled = render(knob, look);
    knob.setEnabled(false);
    const auto disabled = render(knob, look);

    // The frame fills the centred 54 x 54 square: nothing outside it, and the body at 0.35 of its alpha.
    EXPECT_EQ(drawnPixels(enabled, { 0, 0, 22, 60 }), 0);
    EXPECT_GT(drawnPixels(enabled, { 23, 3, 54, 54 }), 1000);
    const auto centre = enabled.getPixelAt(50, 30).getAlpha();
    // A fully opaque centre of 255 would give 89.25, so 87 to 92 pass; the slack of 3 takes up
    // rounding in the blending.
    EXPECT_NEAR(disabled.getPixelAt(50, 30).getAlpha(), centre * 0.35, 3.0);
}

TEST(Drawing, RecordButtonUsesTheRecordingRowOfItsImage)
{
    v5::BufferLook look;
    juce::TextButton record("REC");
    record.setComponentID("trace.record");
    record.setBounds(0, 0, 95, 36);
    const auto idle = render(record, look);
    record.getProperties().set("recording", true);
    const auto recording = render(record, look);

    // The lamp sits in the right cap: dark red when idle, bright red while recording.
    const auto lamp = [](const juce::Image& image) { return image.getPixelAt(95 - 2 - 15, 18); };
    EXPECT_GT(lamp(recording).getRed(), 200) << lamp(recording).toDisplayString(true);
    EXPECT_LT(lamp(idle).getRed(), 140) << lamp(idle).toDisplayString(true);
}
TEST(Drawing, AKeptLayerRepaintsAnyAreaWithThePixelsOfAWholePaint)
{
    // A layer with detail everywhere: repainting a part of it from the kept image must put back exactly the pixels
    // that painting it whole gives, at either pixel scale and at odd positions, for one area and for areas far apart
    // (as the meters and the motion view's phase repaint together in a window) with holes between them.
    const auto paintLayer = [](juce::Graphics& g)
    {
        g.fillAll(juce::Colour(0xff101112));
        for (int i = 0; i < 40; ++i)
        {
            g.setColour(juce::Colour::fromHSV(static_cast<float>(i) / 40.0f, 0.8f, 0.9f, 1.0f));
            g.drawLine(static_cast<float>(i * 7), 0.0f, static_cast<float>(300 - i * 5), 200.0f, 1.5f);
        }
    };
    const auto scattered = []
    {
        juce::RectangleList<int> areas;
        areas.add({ 3, 150, 71, 10 });
        areas.add({ 3, 161, 71, 10 });
        areas.add({ 230, 20, 5, 69 });
        areas.add({ 241, 20, 5, 69 });
        areas.add({ 150, 180, 140, 17 });
        return areas;
    }();
    juce::RectangleList<int> holed({ 10, 10, 280, 180 });
    holed.subtract(juce::Rectangle<int>(40, 40, 100, 60));
    holed.subtract(juce::Rectangle<int>(200, 120, 33, 31));
    for (const float scale : { 1.0f, 2.0f })
    {
        const int w = juce::roundToInt(300 * scale), h = juce::roundToInt(200 * scale);
        juce::Image whole(juce::Image::RGB, w, h, true);
        {
            juce::Graphics g(whole);
            g.addTransform(juce::AffineTransform::scale(scale));
            paintLayer(g);
        }
        // One layer serves the five clips of a scale. The first clip covers everything, so the
        // later ones are painted by a layer that has already been used, as in a window that
        // repaints bit by bit.
        ui::KeptLayer layer(true);
        for (const auto& clip :
             { juce::RectangleList<int>({ 0, 0, 300, 200 }), juce::RectangleList<int>({ 37, 11, 5, 150 }),
               juce::RectangleList<int>({ 201, 173, 99, 27 }), scattered, holed })
        {
            // A blank window each time, so that a pixel the layer leaves out shows.
            juce::Image kept(juce::Image::RGB, w, h, true);
            juce::Graphics g(kept);
            g.addTransform(juce::AffineTransform::scale(scale));
            // The clip comes after the scale, so its numbers are layer units: at scale 2 the strip
            // { 37, 11, 5, 150 } covers the pixels 74 to 83 across and 22 to 321 down.
            g.reduceClipRegion(clip);
            layer.paint(g, 300, 200, paintLayer);
            int different = 0;
            for (const auto& area : clip)
            {
                const auto pixels = (area.toFloat() * scale).getSmallestIntegerContainer();
                for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
                    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                        different += kept.getPixelAt(x, y) != whole.getPixelAt(x, y) ? 1 : 0;
            }
            EXPECT_EQ(different, 0) << "scale " << scale << ", " << clip.getBounds().toString();
        }
    }
}
} // namespace vorlen::test
