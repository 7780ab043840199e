/*
 * Adapts the mouse and text handling of juce::Slider. A press seeds a virtual pointer, each drag
 * advances it by the real movement, scaled down under Shift, and the base slider is given that
 * virtual position instead of the real one. In percent mode typed text passes through parsePercent
 * and parseDecimal, and text they refuse keeps the current value.
 */
#include "UI/DrevSlider.h"

#include <charconv>
#include <cmath>
#include <string>

namespace vorlen::ui
{
DrevSlider::DrevSlider(bool percent)
{
    setSliderStyle(LinearHorizontal);
    setTextBoxStyle(TextBoxRight, false, 70, 34);
    setSliderSnapsToMousePosition(false);
    setScrollWheelEnabled(true);
    setWantsKeyboardFocus(true);
    setRange(0.0, 1.0, 0.0001);

    if (percent)
    {
        textFromValueFunction = [](double value) { return percentText(value); };
        valueFromTextFunction = [this](const juce::String& text) { return parsePercent(text, getValue()); };
    }
}

juce::String DrevSlider::percentText(double value)
{
    return juce::String(static_cast<long long>(std::llround(value * 100.0))) + "%";
}

std::optional<double> DrevSlider::parseDecimal(const juce::String& text)
{
    const std::string utf8 = text.toStdString();
    if (utf8.empty() || utf8.front() == '+')
        return std::nullopt;

    double number = 0.0;
    const auto* end = utf8.data() + utf8.size();
    const auto [stop, error] = std::from_chars(utf8.data(), end, number, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "12x" leaves stop short of end; it
    // also accepts "inf" and "nan", hence the finite check.
    if (error != std::errc() || stop != end || ! std::isfinite(number))
        return std::nullopt;
    return number;
}

double DrevSlider::parsePercent(const juce::String& text, double currentValue)
{
    auto body = text.trim();
    while (body.endsWithChar('%') || body.endsWithChar(' '))
        body = body.dropLastCharacters(1);

    const auto number = parseDecimal(body);
    // The range is not checked here: "42 %" gives 0.42 and "150%" gives 1.5.
    return number.has_value() ? *number / 100.0 : currentValue;
}

void DrevSlider::mouseDown(const juce::MouseEvent& event)
{
    lastX = virtualX = event.position.x;
    lastY = virtualY = event.position.y;
    juce::Slider::mouseDown(event);
}

void DrevSlider::mouseDrag(const juce::MouseEvent& event)
{
    const float scale = event.mods.isShiftDown() ? 0.1f : 1.0f;
    // Scaling each step rather than the whole distance lets Shift change mid-drag without a jump;
    // while it is held, 10 px of movement add 1 px.
    virtualX += (event.position.x - lastX) * scale;
    virtualY += (event.position.y - lastY) * scale;
    lastX = event.position.x;
    lastY = event.position.y;
    juce::Slider::mouseDrag(event.withNewPosition(juce::Point<float>(virtualX, virtualY)));
}

void DrevSlider::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (hasKeyboardFocus(false))
        juce::Slider::mouseWheelMove(event, wheel);
}
} // namespace vorlen::ui
