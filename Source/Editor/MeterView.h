#pragma once

#include "V5/Metering/LevelMeter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vorlen::v5
{
// One level meter of the editor (input or output): two lanes, or one "mono" lane, from -60 to 0 dBFS, and a red
// overload dot that asks the audio thread to clear the held clip. It only shows readings the audio thread
// published; the editor hands it each new one. Message thread.
class MeterView : public juce::Component
{
public:
    class Lane : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        Lane();
        void paint(juce::Graphics& g) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        juce::String accessibleValueText() const;

        float rms = 0.0f;      // linear amplitude
        float heldPeak = 0.0f; // linear amplitude
        bool clip = false;
        juce::String label { "L" };
    };

    class ClipReset : public juce::Button
    {
    public:
        ClipReset();
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

        bool lit = false;
    };

    explicit MeterView(bool output);
    ~MeterView() override;

    // Shows a reading; repaints only what changed and answers whether anything did.
    bool update(const MeterReading& reading);

    void paint(juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The meter position 0..1 of a linear level (-60 dBFS and below at 0, 0 dBFS and above at 1).
    [[nodiscard]] static float levelPosition(float value) noexcept;
    // A level in dBFS with one decimal place, or "-inf".
    [[nodiscard]] static juce::String decibelText(float value);

    Lane& getLane(int index) noexcept { return lanes[static_cast<std::size_t>(index)]; }
    const ClipReset& getClipReset() const noexcept { return overload; }
    bool isMono() const noexcept { return mono; }

    std::function<void()> onResetOverload;

private:
    std::array<Lane, 2> lanes;
    ClipReset overload;
    bool output = false;
    bool mono = false;
    bool anyClip = false;
    bool initialised = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MeterView)
};
} // namespace vorlen::v5
