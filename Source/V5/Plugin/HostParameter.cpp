/*
 * Turns one row of the parameter table into a JUCE host parameter whose value lives in a single
 * atomic word, together with a write count and a mark for plug-in writes. Host writes, plug-in
 * writes and snapshot adoptions sanitise their value before it reaches the word, and a write that
 * changes the word then advances the shared notice counter. The text functions are static and hold
 * no state: one direction sanitises a value and renders it, the other trims the text and picks a
 * parser by parameter. Text that no parser recognises gives back the value the caller passed in.
 */
#include "V5/Plugin/HostParameter.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterCurves.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace vorlen::v5
{

namespace
{
namespace pi = parameterIndex;

// Highest code a code-valued choice can hold; it also means "missing".
constexpr int missingCode = 255;

// Names without the version suffix still select an algorithm; they stand for the first versions.
constexpr std::string_view oldPeriodSynthName = "Period Synth";
// The slot index doubles as the algorithm code, the same number that indexes algorithmRegistry
// when a value is shown as text.
constexpr int oldPeriodSynthCode = static_cast<int>(slotIndex(Slot::periodSynthV1));
constexpr std::string_view oldReadHeadName = "Variable Read-Head";
constexpr int oldReadHeadCode = static_cast<int>(slotIndex(Slot::readHeadV1));

// The earlier name of motion shape 25.
constexpr std::string_view oldAccelName = "Accel Stutter";
constexpr int oldAccelCode = 25;

const ParameterDefinition& definitionAt(std::size_t index) noexcept
{
    // The check exists only in debug builds, so callers must keep the index below parameterCount
    // themselves.
    jassert(index < parameterCount);
    return parameterDefinitions[index];
}

juce::String toJuceString(std::string_view text)
{
    // The length is passed along because a view cut out of a choice list has no terminating zero
    // of its own.
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

bool equalsIgnoringCase(const juce::String& text, std::string_view name)
{
    return text.equalsIgnoreCase(toJuceString(name));
}

bool equalsExactly(const juce::String& text, std::string_view identifier)
{
    // Identifiers are compared byte for byte, so case matters here, unlike with display names.
    return std::string_view(text.toRawUTF8()) == identifier;
}

// Choice k of a "|"-joined list; empty when the list has no such entry.
std::string_view choiceAt(std::string_view list, long long k) noexcept
{
    if (list.empty() || k < 0)
        return {};

    // For k = 1 in "A|B|C" the first pass finds the bar at 1, i is 0, and "A|" is cut off; the
    // second pass returns "B".
    for (long long i = 0;; ++i)
    {
        const auto bar = list.find('|');

        // Tested before the end check, because the last entry has no bar after it: substr(0, npos)
        // then returns all that is left.
        if (i == k)
            return list.substr(0, bar);

        if (bar == std::string_view::npos)
            return {};

        list.remove_prefix(bar + 1);
    }
}

// Index of the first choice equal to text ignoring case.
std::optional<int> findChoice(std::string_view list, const juce::String& text)
{
    // Without this an empty list would count as one entry with an empty name. If a name occurs
    // twice, the lower index wins.
    if (list.empty())
        return std::nullopt;

    for (int i = 0;; ++i)
    {
        const auto bar = list.find('|');

        if (equalsIgnoringCase(text, list.substr(0, bar)))
            return i;

        if (bar == std::string_view::npos)
            return std::nullopt;

        list.remove_prefix(bar + 1);
    }
}

// Locale-independent: no leading white space, no leading "+", text after the number ignored.
// Non-finite results count as failures.
std::optional<double> parseNumber(const juce::String& text)
{
    const std::string_view utf8 { text.toRawUTF8() };
    double number = 0.0;
    // "12.5 ms" gives 12.5 and "abc" gives an error. The words "inf" and "nan" parse without one,
    // which is why the result is also tested for being finite.
    const auto [end, error] =
        std::from_chars(utf8.data(), utf8.data() + utf8.size(), number, std::chars_format::general);

    if (error != std::errc() || ! std::isfinite(number))
        return std::nullopt;

    return number;
}

// A text of decimal digits only as a table code. Any number above 255 reads as 255, which the
// sanitiser would make of it anyway, so that long digit strings cannot overflow.
std::optional<int> parseDigitsCode(const juce::String& text)
{
    // A sign, a decimal point or a unit makes the text fail. The empty case needs its own test,
    // since containsOnly holds for an empty string.
    if (text.isEmpty() || ! text.containsOnly("0123456789"))
        return std::nullopt;

    int code = 0;

    // "300" runs 3, 30, then 300 held to 255. With the limit applied at each digit, the product
    // never exceeds 2559 before it is cut again.
    for (const auto c : std::string_view(text.toRawUTF8()))
        code = std::min(code * 10 + (c - '0'), missingCode);

    return code;
}

float codeValue(int code) noexcept
{
    // Spreads the codes 0 to 255 evenly over 0..1: code 51 becomes 0.2.
    return static_cast<float>(code) / static_cast<float>(missingCode);
}

juce::String unavailableText(int code)
{
    return "Unavailable (" + juce::String(code) + ")";
}

// Clamped in double before narrowing: a huge typed number must read as the top of the range,
// not overflow to an infinite float that the sanitiser would replace by the default.
float sanitiseParsed(std::size_t index, double x) noexcept
{
    return HostParameter::sanitise(index, static_cast<float>(std::clamp(x, 0.0, 1.0)));
}

// Tries the old names first, then the registry's display names and identifiers, and a plain number
// only when no name matched. The first registry row that matches ends the search.
float algorithmValueForText(const juce::String& text, float currentValue)
{
    std::optional<int> code;

    if (equalsIgnoringCase(text, oldPeriodSynthName))
        code = oldPeriodSynthCode;
    else if (equalsIgnoringCase(text, oldReadHeadName))
        code = oldReadHeadCode;

    for (std::size_t i = 0; ! code && i < algorithmCount; ++i)
        if (equalsIgnoringCase(text, algorithmRegistry[i].displayName)
            || equalsExactly(text, algorithmRegistry[i].identifier))
            code = static_cast<int>(i);

    if (! code)
        code = parseDigitsCode(text);

    if (! code)
        return currentValue;

    // The sanitiser has the last word, so the result is a value the parameter's word may hold and
    // can differ from the code that was typed.
    return HostParameter::sanitise(pi::algorithm, codeValue(*code));
}

// A matched name returns its code directly, since it is already a row of the table. Only typed
// digits can name a code outside it, so they alone go through the sanitiser.
float motionShapeValueForText(const juce::String& text, float currentValue)
{
    if (equalsIgnoringCase(text, oldAccelName))
        return codeValue(oldAccelCode);

    for (std::size_t i = 0; i < motionShapeCount; ++i)
        if (equalsIgnoringCase(text, motionShapes[i].displayName) || equalsExactly(text, motionShapes[i].identifier))
            return codeValue(static_cast<int>(i));

    if (const auto code = parseDigitsCode(text))
        return HostParameter::sanitise(pi::motionShape, codeValue(*code));

    return currentValue;
}

// The typed number is in the unit the display uses. The parameter's curve maps it back to 0..1 and
// the result is clamped, so a number beyond the range lands on its nearer end.
float continuousValueForText(std::size_t index, const juce::String& text, float currentValue)
{
    const auto parsed = parseNumber(text);

    if (! parsed)
        return currentValue;

    if (const auto* curve = parameterCurve(index))
        return sanitiseParsed(index, curve->normalised(*parsed));

    return currentValue;
}

// Words are tried before numbers. A number counts as on from 0.5 upwards, so "1" and "50" switch
// on and "0.4" switches off.
float switchValueForText(const juce::String& text, float currentValue)
{
    if (text.equalsIgnoreCase("On") || text.equalsIgnoreCase("True"))
        return 1.0f;

    if (text.equalsIgnoreCase("Off") || text.equalsIgnoreCase("False"))
        return 0.0f;

    if (const auto n = parseNumber(text))
        return *n >= 0.5 ? 1.0f : 0.0f;

    return currentValue;
}
} // namespace

// The base class is built before any member, so the table is read through the constructor's
// argument and not through `index`. A discrete parameter gets a plain range of whole steps, 0 to 3
// for four steps, while the value word stays normalised to 0..1. The word starts at the default
// with count 0 and no plug-in mark.
HostParameter::HostParameter(std::size_t definitionIndex)
    : juce::RangedAudioParameter(juce::ParameterID { toJuceString(definitionAt(definitionIndex).identifier), 1 },
                                 toJuceString(definitionAt(definitionIndex).displayName)),
      index(definitionIndex),
      range(0.0f,
            definitionAt(definitionIndex).kind == kindContinuous
                ? 1.0f
                : static_cast<float>(definitionAt(definitionIndex).steps - 1),
            definitionAt(definitionIndex).kind == kindContinuous ? 0.0f : 1.0f),
      choices(juce::StringArray::fromTokens(toJuceString(definitionAt(definitionIndex).choiceList), "|", "")),
      valueWord(ParameterWord::compose(0, normalisedDefault(definitionAt(definitionIndex)), false))
{
}

float HostParameter::getValue() const
{
    return ParameterWord::valueOf(valueWord.load());
}

// fetch_add returns the old count, so the first write gets 1 and differs from the initial word's
// 0. The count lets two writes of the same value produce different words.
std::uint32_t HostParameter::nextWriteCount() noexcept
{
    return hostWriteCount.fetch_add(1) + 1;
}

void HostParameter::setValue(float newValue)
{
    const auto counter = nextWriteCount();
    const auto value = sanitise(newValue);
    const auto hostWord = ParameterWord::compose(counter, value, false);

    // The host usually answers a plug-in write by writing the same value back. That echo must not
    // erase the plug-in mark, or the audio thread would take the value before its session snapshot.
    // Ordered comparison: a NaN is never an echo.
    auto current = valueWord.load();

    // Exchanging the word for itself changes nothing but proves that it is still the one judged to
    // be an echo. If another write came in between, the exchange fails and the host's value is
    // stored as usual. An echo leaves the notice counter alone, because the word did not move.
    if (ParameterWord::isPluginWrite(current) && ParameterWord::valueOf(current) == value
        && valueWord.compareExchange(current, current))
        return;

    // The word is stored before the counter moves, so a reader that sees the new count also finds
    // the new word.
    valueWord.exchange(hostWord);
    noticeWrite();
}

// Has no echo test: even an unchanged value gets a new count and the mark, by which setValue later
// recognises the host's answer.
void HostParameter::writePluginValue(float x) noexcept
{
    const auto value = sanitise(x);
    const auto counter = nextWriteCount();
    valueWord.exchange(ParameterWord::compose(counter, value, true));
    noticeWrite();
}

HostParameter::Adoption HostParameter::adopt(std::uint64_t expectedWord, float snapshotValue,
                                             std::uint64_t lastAdopted) noexcept
{
    // The notice follows only a real write; a refused adoption leaves the word and the counter as
    // they were.
    const auto adoption = valueWord.adopt(expectedWord, sanitise(snapshotValue), lastAdopted);
    if (adoption.written)
        noticeWrite();
    return adoption;
}

float HostParameter::getDefaultValue() const
{
    return normalisedDefault(getDefinition());
}

int HostParameter::getNumSteps() const
{
    const auto& definition = getDefinition();

    // JUCE's default step count tells the host that the parameter moves without steps.
    if (definition.kind == kindContinuous)
        return juce::AudioProcessor::getDefaultNumParameterSteps();

    return definition.steps;
}

bool HostParameter::isDiscrete() const
{
    return getDefinition().kind != kindContinuous;
}

bool HostParameter::isBoolean() const
{
    return getDefinition().kind == kindSwitch;
}

juce::String HostParameter::getText(float normalisedValue, int maximumLength) const
{
    return textFor(index, normalisedValue, maximumLength);
}

float HostParameter::getValueForText(const juce::String& text) const
{
    // The present value is the fallback, so unreadable text leaves the parameter where it is.
    return valueForText(index, text, getValue());
}

const juce::NormalisableRange<float>& HostParameter::getNormalisableRange() const
{
    return range;
}

float HostParameter::sanitise(std::size_t parameter, float x) noexcept
{
    jassert(parameter < parameterCount);
    return sanitiseParameterValue(parameter, x);
}

float HostParameter::sanitise(float x) const noexcept
{
    return sanitise(index, x);
}

juce::String HostParameter::textFor(std::size_t parameter, float value, int maximumLength)
{
    const auto& definition = definitionAt(parameter);
    // Sanitising first makes the text describe the value the word would hold, not the raw input.
    const auto v = sanitise(parameter, value);
    const auto vd = static_cast<double>(v);
    juce::String text;

    switch (parameter)
    {
        case pi::algorithm:
        {
            const auto code = choiceCode(v);
            text = code < static_cast<int>(algorithmCount)
                       ? toJuceString(algorithmRegistry[static_cast<std::size_t>(code)].displayName)
                       : unavailableText(code);
            break;
        }
        case pi::motionShape:
        {
            const auto code = choiceCode(v);
            text = code < static_cast<int>(motionShapeCount)
                       ? toJuceString(motionShapes[static_cast<std::size_t>(code)].displayName)
                       : unavailableText(code);
            break;
        }
        default:
            // A curve takes precedence over the kind. A choice is rounded to its nearest entry:
            // with five steps, 0.5 gives 4 * 0.5 = 2, the third name.
            if (const auto* curve = parameterCurve(parameter))
                text = juce::String(curve->plain(vd), curve->decimals) + toJuceString(curve->unit);
            else if (definition.kind == kindSwitch)
                text = v >= 0.5f ? "On" : "Off";
            else if (definition.kind == kindChoice)
                text = toJuceString(
                    choiceAt(definition.choiceList, std::llrint(static_cast<double>(definition.steps - 1) * vd)));
            break;
    }

    if (maximumLength > 0)
        text = text.substring(0, maximumLength);

    return text;
}

float HostParameter::valueForText(std::size_t parameter, const juce::String& text, float currentValue)
{
    const auto& definition = definitionAt(parameter);
    const auto t = text.trim();

    if (t.isEmpty())
        return currentValue;

    // These two are picked by index before the kind is looked at, because their names come from
    // their own tables and not from choiceList.
    if (parameter == pi::algorithm)
        return algorithmValueForText(t, currentValue);

    if (parameter == pi::motionShape)
        return motionShapeValueForText(t, currentValue);

    if (definition.kind == kindContinuous)
        return continuousValueForText(parameter, t, currentValue);

    if (definition.kind == kindSwitch)
        return switchValueForText(t, currentValue);

    // Reverses the rounding in textFor: entry 2 of five steps gives 2 / 4 = 0.5. This needs
    // `steps` to equal the number of names in the list and to be at least two.
    if (const auto k = findChoice(definition.choiceList, t))
        return static_cast<float>(*k) / static_cast<float>(definition.steps - 1);

    return currentValue;
}

} // namespace vorlen::v5
