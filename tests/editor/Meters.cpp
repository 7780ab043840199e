// The input and output meters: what a reading shows, what it repaints, and the overload reset it asks for.
#include "EditorHarness.h"

#include "Editor/MeterView.h"

namespace vorlen::test
{
namespace
{
// Every lane gets the same level and the same held peak, so a test tells the lanes apart by the
// clip bits alone.
v5::MeterReading reading(int channels, float rms, float peak, std::uint32_t clips = 0)
{
    v5::MeterReading r;
    r.channels = channels;
    r.rms.fill(rms);
    r.heldPeak.fill(peak);
    r.clipFlags = clips;
    return r;
}
} // namespace

TEST(MeterView, LevelsAndTexts)
{
    struct Case
    {
        float level;
        float position;
        const char* text;
    };
    // The bar spans -60 to 0 dBFS: 0.5 is -6.02 dB, and (60 - 6.02) / 60 = 0.8997. The position
    // stops at both ends while the text goes on, as with 2.0 (full bar, 6.0) and 0.0001 (empty
    // bar, -80.0). Zero and negative levels read -inf.
    for (const auto& c : { Case { 0.0f, 0.0f, "-inf" }, Case { -0.5f, 0.0f, "-inf" }, Case { 1.0f, 1.0f, "0.0" },
                           Case { 2.0f, 1.0f, "6.0" }, Case { 0.5f, 0.89966f, "-6.0" }, Case { 0.001f, 0.0f, "-60.0" },
                           Case { 0.0001f, 0.0f, "-80.0" } })
    {
        EXPECT_NEAR(v5::MeterView::levelPosition(c.level), c.position, 1e-4f) << c.level;
        EXPECT_EQ(v5::MeterView::decibelText(c.level), c.text) << c.level;
    }
}

TEST(MeterView, MonoReadingShowsOneLaneLabelledM)
{
    for (const bool output : { false, true })
    {
        v5::MeterView view(output);
        view.setBounds(0, 0, 354, 62);
        view.update(reading(1, 0.1f, 0.5f));
        EXPECT_TRUE(view.isMono());
        EXPECT_EQ(view.getLane(0).label, "M");
        EXPECT_EQ(view.getLane(0).getName(), "mono");
        EXPECT_FALSE(view.getLane(1).isVisible());
        EXPECT_EQ(view.getLane(0).getTitle(), juce::String(output ? "Output" : "Input") + " mono audio meter");
        if (output)
        {
            EXPECT_EQ(view.getLane(0).getWidth(), (354 - 58) - 5);
        }

        // The same view goes back to two lanes, so the hidden lane has to return.
        view.update(reading(2, 0.1f, 0.5f));
        EXPECT_TRUE(view.getLane(1).isVisible());
        EXPECT_EQ(view.getLane(1).label, "R");
        EXPECT_EQ(view.getLane(1).getComponentID(), juce::String(output ? "meters.output" : "meters.input") + ".right");
    }
}

TEST(MeterView, LaneTextsAndClipsFollowTheirOwnLanes)
{
    v5::MeterView input(false), output(true);
    // Clip bits 1 (input right) and 2 (output left).
    const auto r = reading(2, 0.0f, 0.5f, 0x6u);
    input.update(r);
    output.update(r);

    // The RMS of 0 and the held peak of 0.5 come from the shared reading; bits 0 and 1 belong to
    // the input lanes, 2 and 3 to the output lanes.
    EXPECT_EQ(input.getLane(0).accessibleValueText(), "RMS -inf dBFS; held sample peak -6.0 dBFS; no sample clip held");
    EXPECT_TRUE(input.getLane(1).clip);
    EXPECT_TRUE(output.getLane(0).clip);
    EXPECT_FALSE(output.getLane(1).clip);
    EXPECT_TRUE(input.getClipReset().lit);
    EXPECT_TRUE(output.getClipReset().lit);
    EXPECT_EQ(output.getLane(0).getTooltip(),
              "Output left: RMS -inf dBFS; held sample peak -6.0 dBFS; sample clip held");
}

TEST(MeterView, RepaintsOnlyOnChangeAndAlwaysOnNaN)
{
    v5::MeterView view(true);
    const auto steady = reading(2, 0.25f, 0.5f);
    EXPECT_TRUE(view.update(steady));
    EXPECT_FALSE(view.update(steady));

    auto broken = steady;
    // NaN is unequal even to itself, so a comparison with the last reading reports a change at
    // each update, where an unchanged number reports none.
    broken.rms[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(view.update(broken));
    EXPECT_TRUE(view.update(broken));
}

class MeterReset : public EditorTest
{
};

TEST_F(MeterReset, ClickingTheDotClearsOnlyItsMetersClipAtTheNextBlock)
{
    // A block above full scale clips every lane; the input dot asks the audio thread to clear the input lanes only.
    processBlock(1.5f);
    refresh();
    auto& inputDot = control<v5::MeterView::ClipReset>("meters.input.clip");
    auto& outputDot = control<v5::MeterView::ClipReset>("meters.output.clip");
    ASSERT_TRUE(inputDot.lit);

    // triggerClick posts its click as a message, so the queue has to be pumped before the dot's
    // request exists.
    inputDot.triggerClick();
    pumpMessages();
    refresh();
    EXPECT_TRUE(inputDot.lit); // the click alone clears nothing: the audio thread has not run yet

    processBlock(0.0f);
    refresh();
    EXPECT_FALSE(inputDot.lit);
    // 0xc selects bits 2 and 3, the output lanes. Whether the output clipped depends on the
    // processing, so the dot is held against the meter's own flags instead of a fixed answer.
    const bool outputClipped = (processor->getLevelMeter().readLatest().clipFlags & 0xcu) != 0;
    EXPECT_EQ(outputDot.lit, outputClipped);
}
} // namespace vorlen::test
