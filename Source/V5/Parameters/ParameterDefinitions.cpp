/*
 * Builds the fixed table of host parameters once at start-up and turns raw floats into values that
 * fit a parameter. makeDefinitions fills the rows in host order, and the functions below look a
 * row up by position, so they rely on the table being filled first. A value passes through
 * snapParameterValue, which uses the row's kind, steps and default; sanitiseParameterValue then
 * also moves superseded algorithm codes to their successors through choiceCode and the slot table.
 * isValidParameterValue only judges a value against the same grid and changes nothing.
 */
#include "V5/Parameters/ParameterDefinitions.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterCurves.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{

namespace
{
// Highest code a code-valued choice can hold; it also means "missing".
constexpr int missingCode = 255;

// Position in the list is the choice index, so default index 5 means "1/2" and is stored as 5 / 9.
// Inserting or moving a text changes what saved values mean.
constexpr std::string_view beatChoices = "1/64|1/32|1/16|1/8|1/4|1/2|1|2|3|4";
constexpr std::string_view lfoShapeChoices =
    "Sine|Triangle|Square|Saw Up|Saw Down|Thorn|Sample Hold|Interpolated Random";
// The 22 entries are counted by hand where MOTION CYCLE is defined; its default index 12 is "1
// Bar".
constexpr std::string_view motionCycleChoices =
    "1/16|1/16 D|1/8 T|1/8|1/8 D|1/4 T|1/4|1/4 D|1/2 T|1/2|1/2 D|1/1 T|1 Bar|1 Bar D|2 Bars T|2 Bars|2 Bars D|"
    "4 Bars T|4 Bars|4 Bars D|8 Bars T|8 Bars";

// ALGORITHM and MOTION SHAPE store a table code k as k / 255; their names come from the registries.
constexpr std::int32_t codeSteps = 256;

// Zero steps mark a value without a grid, so snapping only clamps it.
constexpr ParameterDefinition continuous(std::string_view identifier, std::string_view displayName, float defaultValue)
{
    return { identifier, displayName, kindContinuous, defaultValue, {}, 0 };
}

// Two steps put the grid at 0 and 1, so snapping turns 0.5 and above into on.
constexpr ParameterDefinition toggle(std::string_view identifier, std::string_view displayName, float defaultValue)
{
    return { identifier, displayName, kindSwitch, defaultValue, {}, 2 };
}

// The grid k / (steps - 1) comes from steps alone, so steps must equal the number of texts in
// choiceList. Code-valued choices pass an empty list and codeSteps.
constexpr ParameterDefinition choice(std::string_view identifier, std::string_view displayName, float defaultIndex,
                                     std::string_view choiceList, std::int32_t steps)
{
    return { identifier, displayName, kindChoice, defaultIndex, choiceList, steps };
}

// LFO rates are 0.03 * 700^x Hz, so a rate of 0.03 * r Hz sits at log(r) / log(700).
float lfoRateDefault(double multipleOfSlowest)
{
    // Inverts the rate curve: 10 gives log(10) / log(700), about 0.351, which the curve turns back
    // into 0.3 Hz. Arguments from 1 to 700 land within 0..1.
    return static_cast<float>(std::log(multipleOfSlowest) / std::log(curves::lfoRateSpan));
}

// A row's position is its parameterIndex constant, and nothing compares the two by name. A row
// left out would still compile: later rows would move up one index and the last would be an empty
// continuous entry.
std::array<ParameterDefinition, parameterCount> makeDefinitions()
{
    // These two defaults are chosen in real units and passed through the curves, so they follow
    // any change to a curve.
    const auto divideDefault = static_cast<float>(curves::normalisedDivide(curves::divideDefaultRatio));
    const auto bufferDefault = static_cast<float>(curves::normalisedBufferMs(curves::bufferDefaultMs));

    return { {
        continuous("v5.divide", "DIVIDE", divideDefault),
        continuous("v5.buffer", "BUFFER", bufferDefault),
        toggle("v5.buffer.sync", "BUFFER SYNC", 0.0f),
        choice("v5.buffer.beats", "BUFFER BEATS", 5.0f, beatChoices, 10),
        toggle("v5.interrupt", "INTERRUPT", 1.0f),
        continuous("v5.mix", "MIX", 1.0f),
        toggle("v5.host.sync", "HOST SYNC", 1.0f),
        continuous("v5.tempo", "FALLBACK BPM", 1.0f / 3.0f),
        toggle("v5.bypass", "BYPASS", 0.0f),
        choice("v5.transition", "TRANSITION", 0.0f, "HARD|SOFT|LATCH", 3),
        continuous("v5.smooth", "SMOOTH", 0.25f),
        choice("v5.latch.boundary", "LATCH BOUNDARY", 0.0f, "Next Buffer|Next Beat|Next Bar", 3),
        choice("v5.divide.lfo.shape", "DIVIDE LFO SHAPE", 0.0f, lfoShapeChoices, 8),
        continuous("v5.divide.lfo.rate", "DIVIDE LFO RATE", lfoRateDefault(10.0)), // 0.3 Hz
        continuous("v5.divide.lfo.depth", "DIVIDE LFO DEPTH", 0.0f),
        toggle("v5.divide.lfo.sync", "DIVIDE LFO SYNC", 0.0f),
        choice("v5.divide.lfo.beats", "DIVIDE LFO BEATS", 5.0f, beatChoices, 10),
        continuous("v5.divide.lfo.phase", "DIVIDE LFO PHASE", 0.0f),
        choice("v5.buffer.lfo.shape", "BUFFER LFO SHAPE", 0.0f, lfoShapeChoices, 8),
        continuous("v5.buffer.lfo.rate", "BUFFER LFO RATE", lfoRateDefault(100.0)), // 3 Hz
        continuous("v5.buffer.lfo.depth", "BUFFER LFO DEPTH", 0.0f),
        toggle("v5.buffer.lfo.sync", "BUFFER LFO SYNC", 0.0f),
        choice("v5.buffer.lfo.beats", "BUFFER LFO BEATS", 5.0f, beatChoices, 10),
        continuous("v5.buffer.lfo.phase", "BUFFER LFO PHASE", 0.0f),
        choice("v5.midi.mode", "MIDI MODE", 1.0f, "Off|Pitch Follow|Note Trigger", 3),
        continuous("v5.midi.bend", "PITCH BEND RANGE", 0.125f),
        choice("v5.scene", "SCENE RECALL", 0.0f, "None|A|B|C|D|E|F|G|H", 9),
        toggle("v5.trace.play", "TRACE PLAY", 0.0f),
        choice("v5.trace.length", "TRACE LENGTH", 1.0f, "1 Bar|2 Bars|4 Bars|8 Bars", 4),
        choice("v5.trace.mode", "TRACE MODE", 0.0f, "Loop|One Shot", 2),
        choice("v5.scene.boundary", "SCENE BOUNDARY", 0.0f, "Immediate|Next Beat|Next Bar", 3),
        choice("v5.engine.behavior", "ENGINE BEHAVIOR", 1.0f, "Legacy|Adaptive", 2),
        choice("v5.note.mapping", "NOTE MAPPING", 0.0f, "Free|Chromatic|C Minor|C Minor Pentatonic", 4),
        toggle("v5.dc.protection", "WET DC FILTER", 0.0f),
        toggle("v5.attack.protection", "ATTACK PROTECTION", 0.0f),
        continuous("v5.evolution", "EVOLUTION", 0.0f),
        choice("v5.midi.channel", "MIDI CHANNEL", 0.0f, "Omni|1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16", 17),
        choice("v5.algorithm", "ALGORITHM", 0.0f, {}, codeSteps),
        choice("v5.motion.shape", "MOTION SHAPE", 0.0f, {}, codeSteps),
        toggle("v5.motion.enabled", "MOTION ENABLED", 0.0f),
        continuous("v5.motion.depth", "MOTION DEPTH", 0.5f),
        choice("v5.motion.beats", "MOTION CYCLE", 12.0f, motionCycleChoices, 22),
        choice("v5.motion.target", "MOTION TARGET", 0.0f,
               "Auto|Repeat Period|Grain Density|Read Speed|Lowpass|Highpass|Bandpass|Wet Gate", 8),
        continuous("v5.var.a", "VAR A", 0.5f),
        continuous("v5.var.b", "VAR B", 0.5f),
        continuous("v5.var.c", "VAR C", 0.3f),
        continuous("v5.var.d", "VAR D", 0.9f),
        toggle("v5.motion.auto-map", "MOTION PRESET DEFAULTS", 1.0f),
        choice("v5.random.mode", "RANDOM MODE", 1.0f, "Groove|Hybrid|Wild", 3),
        continuous("v5.random.chance", "EVOLVE CHANCE", 0.5f),
        continuous("v5.random.variance", "VARIANCE", 0.5f),
        continuous("v5.random.surprise", "SURPRISE BUDGET", 0.5f),
        toggle("v5.random.lock.algorithm", "LOCK ALGORITHM", 0.0f),
        toggle("v5.random.lock.motion", "LOCK MOTION", 0.0f),
        toggle("v5.random.lock.rate", "LOCK RATE", 0.0f),
        toggle("v5.random.lock.family", "LOCK FAMILY", 0.0f),
        toggle("v5.random.evolve", "EVOLVE", 0.0f),
        choice("v5.random.interval", "EVOLVE INTERVAL", 0.0f, "1 Bar|2 Bars|4 Bars|8 Bars|16 Bars", 5),
        choice("v5.random.dwell", "MINIMUM HOLD", 0.0f, "1 Bar|2 Bars|4 Bars|8 Bars", 4),
        toggle("v5.random.lock.seed", "LOCK SEED", 0.0f),
        continuous("v5.field.order", "ORDER", 0.5f),
        continuous("v5.field.form", "FORM", 0.5f),
        toggle("v5.field.enabled", "PERFORMANCE FIELD", 0.0f),
        continuous("v5.macro.amount", "AMOUNT", 1.0f),
        continuous("v5.macro.motion", "MOTION", 1.0f),
        choice("v5.source.mode", "LEGACY SOURCE (RESERVED)", 0.0f, "DAW Audio|DAW Audio (old Loop value)", 2),
        toggle("v5.source.play", "LEGACY PLAY (RESERVED)", 1.0f),
        toggle("v5.motion.extended-cycle", "EXTEND CYCLE ENDPOINTS", 0.0f),
    } };
}
} // namespace

// The extern declaration in the header gives this const object external linkage. Its string views
// point at literals and stay valid for the whole run.
const std::array<ParameterDefinition, parameterCount> parameterDefinitions = makeDefinitions();

// BUFFER BEATS, for example, stores index 5 of 10 choices and yields 5 / 9, about 0.556. Switch
// defaults are already 0 or 1 and need no division.
float normalisedDefault(const ParameterDefinition& definition) noexcept
{
    if (definition.kind == kindChoice && definition.steps > 1)
        return definition.defaultValue / static_cast<float>(definition.steps - 1);

    return definition.defaultValue;
}

std::array<float, parameterCount> defaultParameterValues() noexcept
{
    std::array<float, parameterCount> values {};

    for (std::size_t i = 0; i < parameterCount; ++i)
        values[i] = normalisedDefault(parameterDefinitions[i]);

    return values;
}

// The index is not range-checked, so parameter must be below parameterCount.
float snapParameterValue(std::size_t parameter, float x) noexcept
{
    const auto& definition = parameterDefinitions[parameter];
    // Finiteness is tested first because clamp would let NaN through. Infinity also becomes the
    // default rather than an end of the range.
    auto r = std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : normalisedDefault(definition);

    if (definition.kind != kindContinuous && definition.steps > 1)
    {
        const auto n = static_cast<float>(definition.steps - 1);
        // With three choices n is 2, so 0.3 scales to 0.6, rounds to 1 and returns 0.5. Snapping
        // the result again gives the same choice.
        r = std::round(n * r) / n;
    }

    return r;
}

// An ALGORITHM value of 2 / 255 comes back as 10 / 255, the second version of that slot. MOTION
// SHAPE codes are only snapped.
float sanitiseParameterValue(std::size_t parameter, float x) noexcept
{
    auto r = snapParameterValue(parameter, x);

    if (parameter == parameterIndex::algorithm)
    {
        // Retained first-version algorithm slots never reach the engine; their successors play instead.
        const auto code = choiceCode(r);
        // Codes from 16 to 255 have no row and keep their number. Rows that name themselves as
        // successor, including the retained codes 12 to 14, stay unchanged too.
        const auto* row = code >= 0 ? algorithmRow(static_cast<std::uint32_t>(code)) : nullptr;
        const auto upgraded = row != nullptr ? static_cast<int>(slotIndex(row->successor)) : code;
        r = static_cast<float>(upgraded) / static_cast<float>(missingCode);
    }

    return r;
}

// Checks the grid only: a superseded algorithm code such as 2 / 255 passes here, although
// sanitiseParameterValue would replace it.
bool isValidParameterValue(std::size_t parameter, float x) noexcept
{
    // The float nearest k / n, multiplied back by n, lies within n x 2^-25 of k: 7.6e-6 for the 255 steps of a code.
    constexpr double stepTolerance = 1.0e-5;

    // NaN fails both range comparisons, so it needs the explicit finiteness test.
    if (! std::isfinite(x) || x < 0.0f || x > 1.0f)
        return false;

    const auto& definition = parameterDefinitions[parameter];
    if (definition.kind == kindContinuous || definition.steps <= 1)
        return true;

    // Double holds this product exactly, so the tolerance only has to cover the rounding of x
    // itself. For ten choices 0.5 scales to 4.5 and is refused, while the float nearest 5 / 9
    // passes.
    const double scaled = static_cast<double>(definition.steps - 1) * static_cast<double>(x);
    return std::fabs(scaled - std::round(scaled)) <= stepTolerance;
}

// Non-finite input means "missing" here, whereas snapParameterValue would give the default.
int choiceCode(float x) noexcept
{
    if (! std::isfinite(x))
        return missingCode;

    // Clamping before rounding keeps the result within 0..255. For example, 0.5 scales to 127.5
    // and gives 128.
    return static_cast<int>(std::lround(std::clamp(static_cast<double>(x), 0.0, 1.0) * missingCode));
}

} // namespace vorlen::v5
