#include "Editor/ValueText.h"

#include "UI/DrevSlider.h"
#include "V5/Engine/BufferEngine.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
VarRange linear(double minimum, double maximum, const char* unit, bool integer = false)
{
    return { minimum, maximum, false, integer, unit };
}

VarRange logarithmic(double minimum, double maximum, const char* unit)
{
    return { minimum, maximum, true, false, unit };
}

// The digital clock reduction runs from the input rate down to 1/64 of it.
constexpr double lowestRate = 1.0 / 64.0;
} // namespace

VarRange varRange(int a, int index)
{
    const VarRange percent {};
    switch (a)
    {
        case 1: // Temporal Repeat
            return index == 0 ? linear(1, 16, " repeats", true) : index == 1 ? logarithmic(20, 1000, " ms") : percent;
        case 2:
        case 10: // Multi-Grain
            switch (index)
            {
                case 0: return linear(2, 8, " x");
                case 1: return logarithmic(6, 250, " ms");
                case 3: return linear(-1, 1, " x");
                default: return percent;
            }
        case 3:
        case 6: // Variable Read-Head
            switch (index)
            {
                case 1: return logarithmic(25, 2000, " ms");
                case 2: return linear(2, 40, " ms");
                case 3: return linear(-1, 1, " x");
                default: return percent;
            }
        case 4:
        case 5: // Period Synth
            switch (index)
            {
                case 1: return logarithmic(40, 1000, " ms");
                case 2: return linear(2, 20, " ms");
                case 3: return linear(-12, 12, " st");
                default: return percent;
            }
        case 7:
        case 11: // Spectral Freeze
            return index == 1 ? logarithmic(40, 4000, " ms") : percent;
        case 8: // Digital Degrade
            switch (index)
            {
                case 0: return linear(2, 24, " bits", true);
                case 1: return logarithmic(1, lowestRate, " x rate");
                case 2: return linear(0, 90, " % jitter");
                default: return linear(0, 5, " ms slew");
            }
        case 9: // Clocked Repeat
            switch (index)
            {
                case 0: return linear(1, 16, " repeats", true);
                case 1: return logarithmic(20, 1000, " ms");
                case 2: return linear(2, 24, " bits", true);
                default: return logarithmic(1, lowestRate, " x rate");
            }
        case 12: // Sample Imprint (Legacy)
            return index == 2 ? linear(2, 100, " ms") : percent;
        case 14: // Sample Imprint (Harmony)
            return index == 1 ? linear(-12, 12, " st", true) : percent;
        case 15: // Sample Imprint
            return index == 2 ? linear(-100, 100, " %") : percent;
        default: return percent;
    }
}

juce::String varValueText(int algorithm, int index, double p)
{
    const auto r = varRange(algorithm, index);
    double e = r.logarithmic ? r.minimum * std::pow(r.maximum / r.minimum, p)
                             : r.minimum + (r.maximum - r.minimum) * p;
    if (r.integer)
        return juce::String(static_cast<long long>(std::llround(e))) + r.unit;
    return juce::String(e, r.maximum < 1.0 ? 4 : 2) + r.unit;
}

VarTextResult parseVarText(int algorithm, int index, const juce::String& text)
{
    const auto r = varRange(algorithm, index);

    auto body = text.trim();
    const auto bareUnit = r.unit.trim();
    if (r.unit.isNotEmpty() && body.endsWithIgnoreCase(r.unit))
        body = body.dropLastCharacters(r.unit.length()).trim();
    else if (bareUnit.isNotEmpty() && body.endsWithIgnoreCase(bareUnit))
        body = body.dropLastCharacters(bareUnit.length()).trim();

    const auto number = vorlen::ui::DrevSlider::parseDecimal(body);
    if (! number.has_value())
        return {};
    double value = *number;

    const double lo = std::min(r.minimum, r.maximum);
    const double hi = std::max(r.minimum, r.maximum);
    // A range ending below 1 is shown with four decimals: the shown value of its lower end is accepted as that end.
    if (r.maximum < 1.0 && value >= std::floor(lo * 10000.0) / 10000.0 && value < lo)
        value = lo;
    if (value < lo || value > hi || (r.integer && value != std::floor(value)))
        return {};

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
    if (! (tempo >= 30.0 && tempo <= 300.0))
        tempo = static_cast<double>(fallbackTempoValue) * 270.0 + 30.0;
    return juce::String(beatDivisions[index] * 60000.0 / tempo, 2) + " ms";
}

std::optional<float> parseMacroPercent(const juce::String& text)
{
    const double x = vorlen::ui::DrevSlider::parsePercent(text, std::nan(""));
    if (! (x >= 0.0 && x <= 1.0))
        return std::nullopt;
    return static_cast<float>(x);
}
} // namespace vorlen::v5
