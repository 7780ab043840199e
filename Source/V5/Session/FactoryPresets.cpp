/*
 * Turns a row number of the built-in sound table into a full set of normalised parameter values,
 * and recognises a sound that still equals a row. Values are built in layers: the parameter
 * defaults, then for recipe rows a shared base, then the row's own changes, then snapping to the
 * host grid and replacement of superseded algorithm codes. The search rebuilds each candidate row
 * the same way, so its exact float comparison relies on that final snapping. The row number ties
 * together the table, the switch of row changes and the recipe seeds, so the order of rows matters
 * in all three.
 */
#include "V5/Session/FactoryPresets.h"

#include "V5/Engine/BufferEngine.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/MotionTargets.h"

#include <initializer_list>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

// The hint shared by rows 0 to 15; the later rows each name their own kind of source.
constexpr std::string_view anySource = "Try varied material; assess the result against your source.";

// ALGORITHM and MOTION SHAPE store code / 255; MOTION TARGET has Auto and seven targets.
constexpr double codeScale = 255.0;
// Kept as a double so that targetValue divides in floating point; an integer division would turn
// each target below the last into 0.
constexpr double motionTargetSteps = motionTarget::last;

// One assignment in a row's list. Lists are applied from front to back, so a later entry for the
// same parameter wins.
struct Change
{
    // Used as an array index without a range check, so it has to be a parameterIndex constant
    // below parameterCount.
    std::size_t parameter;
    double value; // normalised
};

using Changes = std::initializer_list<Change>;

// Places a target's index on the 0 to 1 range of the parameter: the last target gives exactly 1.0,
// and the others lie evenly spaced below it.
constexpr double targetValue(std::uint32_t target) noexcept
{
    return static_cast<double>(target) / motionTargetSteps;
}

// Lets a row state a divide ratio, such as 16.0, and leaves the position on the parameter's curve
// to the engine's own mapping, so the two cannot drift apart.
double divideValue(double ratio) noexcept
{
    return BufferEngine::normalisedFromDivide(ratio);
}

// Overwrites only the parameters named in the list and leaves the rest as the earlier layers set
// them. The list is a view of a temporary array that ends with the calling expression, so it must
// not be stored.
void setValues(std::array<float, parameterCount>& values, Changes changes) noexcept
{
    for (const auto& change : changes)
        values[change.parameter] = static_cast<float>(change.value);
}

// Every recipe starts from these: its algorithm and shape, motion on, the field on, and the macros high enough to
// hear the algorithm.
void applyRecipeBase(const FactoryPreset& row, std::array<float, parameterCount>& values) noexcept
{
    // The code is written here as listed in the table, for example 2 / 255 for SOFT CLOUD;
    // factoryPresetValues replaces it by its successor as the last step.
    setValues(values, { { pi::algorithm, row.algorithm / codeScale },
                        { pi::motionShape, row.motionShape / codeScale },
                        { pi::motionEnabled, 1.0 },
                        { pi::midiMode, 0.0 },
                        { pi::fieldEnabled, 1.0 },
                        { pi::fieldOrder, 0.45 },
                        { pi::fieldForm, 0.35 },
                        { pi::macroAmount, 0.8 },
                        { pi::macroMotion, 0.7 },
                        { pi::motionDepth, 0.45 },
                        { pi::mix, 0.65 },
                        { pi::transition, 0.5 },
                        { pi::smooth, 0.65 } });
}

// A row's own values on top of the defaults (classics) or of the recipe base (recipes).
void applyRowChanges(std::size_t row, std::array<float, parameterCount>& values) noexcept
{
    const auto set = [&](Changes changes) { setValues(values, changes); };
    // Writes all four VARs and the motion depth on each call, so a row that wants the usual value
    // for one of them has to pass the matching keep constant. Its depth replaces the 0.45 of the
    // recipe base.
    const auto vars = [&](double a, double b, double c, double d, double depth) {
        set({ { pi::varA, a }, { pi::varB, b }, { pi::varC, c }, { pi::varD, d }, { pi::motionDepth, depth } });
    };

    // What a recipe keeps where it names no value of its own.
    constexpr double keepA = 0.5, keepB = 0.5, keepC = 0.3, keepD = 0.9, keepDepth = 0.45;

    // Rows 1 to 3 list their changes directly, since the recipe base is not applied to them; the
    // recipe rows call vars first and then override single values of the base.
    switch (row)
    {
        // The first row is the plain defaults, so it has nothing to change.
        case 0: break;
        case 1:
            // BUFFER BEATS "1", TRANSITION "LATCH", LATCH BOUNDARY "Next Beat".
            set({ { pi::divide, divideValue(16.0) },
                  { pi::bufferSync, 1.0 },
                  { pi::bufferBeats, 6.0 / lastBeatDivision },
                  { pi::transition, 1.0 },
                  { pi::latchBoundary, 0.5 } });
            break;
        // Transition 0.5 and smooth 0.65 equal the recipe base, but this row is a classic and
        // never receives that base, so it has to name them itself.
        case 2:
            set({ { pi::divide, divideValue(64.0) },
                  { pi::buffer, BufferEngine::normalisedFromBufferMs(90.0) },
                  { pi::transition, 0.5 },
                  { pi::smooth, 0.65 } });
            break;
        case 3:
            // DIVIDE LFO BEATS "1/2".
            set({ { pi::divideLfoDepth, 0.5 },
                  { pi::divideLfoSync, 1.0 },
                  { pi::divideLfoBeats, 5.0 / lastBeatDivision },
                  { pi::bufferLfoDepth, 0.3 },
                  { pi::transition, 0.5 } });
            break;
        case 4: vars(keepA, 0.45, 0.7, keepD, 0.6); break;
        case 5:
            vars(keepA, 0.55, keepC, keepD, 0.35);
            set({ { pi::fieldOrder, 0.6 } });
            break;
        case 6:
            vars(keepA, 0.35, keepC, keepD, 0.55);
            set({ { pi::fieldOrder, 0.65 }, { pi::fieldForm, 0.6 } });
            break;
        case 7:
            vars(0.5, 0.65, 0.3, 1.0, keepDepth);
            set({ { pi::fieldOrder, 0.35 }, { pi::fieldForm, 0.25 }, { pi::mix, 0.55 } });
            break;
        case 8:
            vars(0.7, 0.45, 0.65, 0.15, 0.4);
            set({ { pi::fieldForm, 0.8 } });
            break;
        case 9: vars(0.45, 0.25, 0.35, 0.85, 0.65); break;
        case 10:
            vars(keepA, 0.65, 0.55, 0.75, 0.25);
            set({ { pi::fieldOrder, 0.4 }, { pi::fieldForm, 0.45 } });
            break;
        case 11:
            vars(keepA, 0.7, 0.75, 0.2, 0.25);
            set({ { pi::fieldForm, 0.8 } });
            break;
        case 12:
            vars(keepA, 0.5, 0.6, 0.85, 0.2);
            set({ { pi::fieldForm, 0.4 } });
            break;
        // The four VARs get their keep values here, so vars serves only to raise the motion depth
        // from 0.45 to 0.5; the row's character comes from the list below it.
        case 13:
            vars(keepA, keepB, keepC, keepD, 0.5);
            set({ { pi::divide, divideValue(12.0) },
                  { pi::dcProtection, 1.0 },
                  { pi::fieldOrder, 0.35 },
                  { pi::mix, 0.55 } });
            break;
        case 14:
            vars(0.6, 0.55, 0.4, 0.9, 0.25);
            set({ { pi::mix, 0.5 } });
            break;
        case 15:
            vars(0.9, 0.15, 0.85, 0.1, 0.85);
            set({ { pi::fieldOrder, 0.8 }, { pi::fieldForm, 0.85 }, { pi::macroMotion, 0.85 } });
            break;
        // From this row on each recipe switches the field off again, overriding the base. The
        // base's field order and form values stay stored in the sound.
        case 16:
            vars(8.0 / 11.0, 0.17, 0.15, 0.1, 0.3);
            set({ { pi::fieldEnabled, 0.0 },
                  { pi::motionTarget, targetValue(motionTarget::readSpeed) },
                  { pi::mix, 0.7 } });
            break;
        case 17:
            vars(2.0 / 15.0, 0.35, 6.0 / 11.0, 0.2, 0.3);
            set({ { pi::fieldEnabled, 0.0 }, { pi::motionTarget, targetValue(motionTarget::repeatPeriod) } });
            break;
        case 18:
            vars(0.6, 0.4, 0.6, 0.5, 0.2);
            set({ { pi::fieldEnabled, 0.0 },
                  { pi::motionTarget, targetValue(motionTarget::wetGate) },
                  { pi::mix, 0.5 } });
            break;
        case 19:
            vars(keepA, 0.55, 0.75, 0.2, 0.15);
            set({ { pi::fieldEnabled, 0.0 }, { pi::motionTarget, targetValue(motionTarget::readSpeed) } });
            break;
        // Motion is switched off as well as the field. The depth of 0.15 is still stored, and
        // takes the place of the base's 0.45.
        case 20:
            vars(0.9, 0.65, 1.0, 0.0, 0.15);
            set({ { pi::fieldEnabled, 0.0 }, { pi::motionEnabled, 0.0 } });
            break;
        case 21:
            vars(0.8, 0.7, 0.8, 0.2, 0.2);
            set({ { pi::fieldEnabled, 0.0 },
                  { pi::motionTarget, targetValue(motionTarget::lowpass) },
                  { pi::mix, 0.55 } });
            break;
        // A recipe added to the table without a case here would load with the bare recipe base,
        // and a classic with the bare defaults.
        default: break;
    }
}

// Goes from the normalised value to its choice code and on to the code that supersedes it, so that
// a retained first-version algorithm and its successor count as the same one.
std::uint32_t upgradedCode(float algorithmValue) noexcept
{
    return supersedingAlgorithm(static_cast<std::uint32_t>(choiceCode(algorithmValue)));
}

// Compares floats exactly, without a tolerance. This works because row values come from
// factoryPresetValues, already snapped to the grid that a loaded sound's values lie on.
bool equalsRowParameters(const SoundRecord::Parameters& sound, const std::array<float, parameterCount>& row) noexcept
{
    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        // SCENE RECALL is a command, and the legacy pair belongs to the session rather than to a sound.
        if (index == pi::scene || index == pi::sourceMode || index == pi::sourcePlay)
            continue;
        // The algorithm is compared by its upgraded code, so a sound that still stores a
        // superseded code matches its row.
        const bool equal = index == pi::algorithm ? upgradedCode(sound[index]) == upgradedCode(row[index])
                                                  : sound[index] == row[index];
        if (! equal)
            return false;
    }
    return true;
}

// Tells whether a sound still carries the field and random seeds its recipe row brings. Both are
// derived from the row number, so nothing needs to be stored in the table.
bool hasRecipeSeeds(const SoundRecord& sound, std::size_t row) noexcept
{
    // Rebuilds the untouched field of the row: sixteen jitter values drawn from the row's seed, at
    // epoch 0. Since regenerate raises the epoch, a sound whose field was renewed or varied no
    // longer matches. The stream position itself is not compared.
    const FieldGenerator field(factoryFieldSeed(row));
    const auto& own = sound.fieldGenerator;
    if (own.version != field.version || own.seed != field.seed || own.epoch != field.epoch
        || own.jitter != field.jitter)
        return false;

    // Only the two seeds of the random state decide; any other difference in it still counts as a
    // match.
    const auto random = RandomState::forFactoryPreset(static_cast<std::uint32_t>(row));
    return sound.randomState.seed == random.seed && sound.randomState.engineSeed == random.engineSeed;
}
} // namespace

// A row's position is its identity: the switch in applyRowChanges, the seeds and
// firstFactoryRecipe all go by it, so inserting or moving a row means changing them too. The three
// numbers are algorithm, motion shape and version. For the classics the first two are not written
// into the values, though isFactoryPresetLoadable reads the algorithm of any row. The header's
// extern declaration gives this constexpr array external linkage.
constexpr std::array<FactoryPreset, factoryPresetCount> factoryPresets { {
    { "classic.init", "INIT / LIVE BUFFER", "Buffer classics", "Original initial Buffer settings", 0, 0, 1, anySource },
    { "classic.beat-latch", "BEAT LATCH", "Buffer classics", "Original beat-latched Buffer settings", 0, 0, 1,
      anySource },
    { "classic.micro-resonance", "MICRO RESONANCE", "Buffer classics", "Original short Buffer settings", 0, 0, 1,
      anySource },
    { "classic.dual-drift", "DUAL DRIFT", "Buffer classics", "Original dual Buffer LFO settings", 0, 0, 1, anySource },
    { "rhythmic.pulse-repeat", "PULSE REPEAT", "Rhythmic", "Clocked gate over free-time captured repeats", 1, 8, 1,
      anySource },
    { "rhythmic.stepped-repeat", "STEPPED REPEAT", "Rhythmic", "Staircase modulates captured repeat period", 1, 14, 1,
      anySource },
    { "rhythmic.repeat-build", "REPEAT BUILD", "Rhythmic", "Stepped period movement over captured repeats", 1, 25, 1,
      anySource },
    { "texture.soft-cloud", "SOFT CLOUD", "Texture", "Overlapping grains with a gradual density bloom", 2, 37, 1,
      anySource },
    { "texture.reverse-scatter", "REVERSE SCATTER", "Texture", "Reverse grains with spread and density movement", 2, 35,
      1, anySource },
    { "texture.grain-pulse", "GRAIN PULSE", "Texture", "Short grains under a clocked syncopated gate", 2, 12, 1,
      anySource },
    { "spatial.slow-trail", "SLOW TRAIL", "Time / space", "Slower history reader with coupled pitch and time", 3, 34, 1,
      anySource },
    { "spatial.reverse-trail", "REVERSE TRAIL", "Time / space", "Reverse history reader with a longer recenter fade", 3,
      5, 1, anySource },
    { "spatial.curved-drift", "CURVED DRIFT", "Time / space", "Gentle speed trajectory and history movement", 3, 36, 1,
      anySource },
    { "filter.buffer-reveal", "BUFFER REVEAL", "Filter", "Retained Buffer with a gradual lowpass reveal", 0, 16, 1,
      anySource },
    { "filter.grain-band", "GRAIN BAND", "Filter", "Overlapping grains with a restrained bandpass ride", 2, 23, 1,
      anySource },
    { "experimental.ratchet-scatter", "RATCHET SCATTER (EXP)", "Experimental",
      "Denser short reverse grains and stronger density movement", 2, 15, 1, anySource },
    { "digital.clock-bend", "CLOCK BEND", "Digital recipes",
      "A moving sample clock with restrained bit reduction and shared stereo jitter", 8, 0, 1,
      "Drums, percussion or full-band texture; deliberate sample-hold aliasing." },
    { "hybrid.clocked-fracture", "CLOCKED FRACTURE", "Hybrid recipes",
      "Accelerating captured repeats followed by bit and sample-clock reduction", 9, 64, 1,
      "Percussive or rhythmic source; free-time capture period, clocked Motion cycle." },
    { "tonal.period-shade", "PERIOD SHADE", "Tonal recipes",
      "Source-derived periodic replay with a gentle gain contour", 5, 0, 1,
      "Sustained monophonic lead or bass above40Hz; uncertain input stays live." },
    { "time.reverse-current", "REVERSE CURRENT", "Time recipes",
      "Reverse fractional history reading with the prepared v2 reconstruction filter", 6, 5, 1,
      "Pads, percussion tails or sustained texture; pitch and speed stay coupled." },
    { "spectral.stereo-still", "STEREO STILL", "Spectral / requires512",
      "Independent stereo capture with full-band tone and restrained recapture", 11, 0, 1,
      "Requires prepared SPECTRAL/512. Try sustained chords or a stereo texture." },
    { "spectral.moving-veil", "MOVING VEIL", "Spectral / requires512",
      "Captured stereo texture with a gentle common lowpass and spectral smear", 11, 16, 1,
      "Requires prepared SPECTRAL/512. Try pads or sustained source tails." },
} };

// Builds the values layer by layer, each overwriting the one before. For CLOCK BEND, mix goes from
// its default to 0.65 in the recipe base and to 0.7 in the row's own changes, and is then snapped.
std::array<float, parameterCount> factoryPresetValues(std::size_t row) noexcept
{
    auto values = defaultParameterValues();
    // A row past the end yields the plain defaults, before snapping and without an algorithm
    // upgrade.
    if (row >= factoryPresetCount)
        return values;

    // Has to run before applyRowChanges, or the base would overwrite the row's own mix, depth and
    // field values.
    if (row >= firstFactoryRecipe)
        applyRecipeBase(factoryPresets[row], values);
    applyRowChanges(row, values);

    // What the host sanitiser makes of each value, so that a loaded sound compares equal float for float.
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = snapParameterValue(index, values[index]);
    // Comes after the loop because it reads the snapped value back as a code and writes the
    // successor's code over it.
    values[pi::algorithm] = static_cast<float>(upgradedCode(values[pi::algorithm])) / static_cast<float>(codeScale);
    return values;
}

bool isFactoryPresetLoadable(std::size_t row, std::int32_t maxLatencySamples) noexcept
{
    // Checked first, since the table below is indexed without a bounds check.
    if (row >= factoryPresetCount)
        return false;
    const auto code = factoryPresets[row].algorithm;
    return fitsLatency(code, maxLatencySamples);
}

// Rows are tried from the first upwards and the search stops at a match, so the lowest matching
// row is returned.
std::int32_t findFactoryPreset(const SoundRecord& sound, bool allRows) noexcept
{
    const auto rows = allRows ? factoryPresetCount : firstFactoryRecipe;
    // Each pass rebuilds the row's values from the defaults. The seeds are checked last, and only
    // for recipes whose parameters already match, which spares building a field generator for the
    // other rows.
    for (std::size_t row = 0; row < rows; ++row)
        if (equalsRowParameters(sound.parameters, factoryPresetValues(row))
            && (row < firstFactoryRecipe || hasRecipeSeeds(sound, row)))
            return static_cast<std::int32_t>(row);
    return -1;
}
} // namespace vorlen::v5
