/*
 * Turns normalised knob positions into display text, and typed text back into positions. Both VAR
 * conversions take their scale from varRange, which reads it from the slot's face, so showing and
 * parsing invert the same mapping. DIVIDE and BUFFER borrow their conversions from BufferEngine.
 * Text that cannot be read comes back as an invalid or empty result, not as a substitute value.
 */
#include "Editor/ValueText.h"

#include "Editor/SlotFaces.h"
#include "UI/DrevSlider.h"
#include "V5/Engine/BufferEngine.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
VarRange varRange(int algorithm, int index)
{
    // An index outside the four VARs gets the default range of 0 to 100 %.
    if (index < 0 || index > 3)
        return {};
    const auto& units = slotFace(algorithm).vars[static_cast<std::size_t>(index)].units;
    return { units.minimum, units.maximum, units.logarithmic, units.integer, units.unit };
}

juce::String varValueText(int algorithm, int index, double p)
{
    const auto r = varRange(algorithm, index);
    // On a logarithmic range equal steps of p multiply the value: from 20 to 2000, p = 0.5 gives
    // 200.
    double e = r.logarithmic ? r.minimum * std::pow(r.maximum / r.minimum, p) : r.minimum + (r.maximum - r.minimum) * p;
    if (r.integer)
        return juce::String(static_cast<long long>(std::llround(e))) + r.unit;
    return juce::String(e, r.maximum < 1.0 ? 4 : 2) + r.unit;
}

VarTextResult parseVarText(int algorithm, int index, const juce::String& text)
{
    const auto r = varRange(algorithm, index);

    auto body = text.trim();
    const auto bareUnit = r.unit.trim();
    // The unit is tried with its leading blank first, then bare, so "50 %" and "50%" both leave
    // "50".
    if (r.unit.isNotEmpty() && body.endsWithIgnoreCase(r.unit))
        body = body.dropLastCharacters(r.unit.length()).trim();
    else if (bareUnit.isNotEmpty() && body.endsWithIgnoreCase(bareUnit))
        body = body.dropLastCharacters(bareUnit.length()).trim();

    const auto number = vorlen::ui::DrevSlider::parseDecimal(body);
    if (! number.has_value())
        return {};
    double value = *number;

    // A range may run downwards, so its ends are sorted for the limit test.
    const double lo = std::min(r.minimum, r.maximum);
    const double hi = std::max(r.minimum, r.maximum);
    // A range ending below 1 is shown with four decimals: the shown value of its lower end is accepted as that end.
    if (r.maximum < 1.0 && value >= std::floor(lo * 10000.0) / 10000.0 && value < lo)
        value = lo;
    if (value < lo || value > hi || (r.integer && value != std::floor(value)))
        return {};

    // The inverse of varValueText, also for a falling range: from 100 to 0, a value of 25 gives
    // -75 / -100 = 0.75.
    const double normalised = r.logarithmic ? std::log(value / r.minimum) / std::log(r.maximum / r.minimum)
                                            : (value - r.minimum) / (r.maximum - r.minimum);
    return { normalised, true };
}

juce::String divideValueText(double normalised)
{
    return juce::String(BufferEngine::divideFromNormalised(normalised), 2) + " x";
}

juce::String bufferValueText(double normalised, bool synced, float beatsValue, double statusTempo,
                             float fallbackTempoValue)
{
    if (! synced)
        return juce::String(BufferEngine::bufferMsFromNormalised(normalised), 2) + " ms";

    const auto index = static_cast<std::size_t>(std::clamp(juce::roundToInt(beatsValue * 9.0f), 0, 9));
    double tempo = statusTempo;
    // The negated test also sends a NaN tempo to the fallback, where 0..1 spans 30 to 300 BPM.
    if (! (tempo >= 30.0 && tempo <= 300.0))
        tempo = static_cast<double>(fallbackTempoValue) * 270.0 + 30.0;
    return juce::String(beatDivisions[index] * 60000.0 / tempo, 2) + " ms";
}

std::optional<float> parseMacroPercent(const juce::String& text)
{
    const double x = vorlen::ui::DrevSlider::parsePercent(text, std::nan(""));
    // NaN fails both comparisons, so unreadable text is refused along with values outside 0..1.
    if (! (x >= 0.0 && x <= 1.0))
        return std::nullopt;
    return static_cast<float>(x);
}
} // namespace vorlen::v5
