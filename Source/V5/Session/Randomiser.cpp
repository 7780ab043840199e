/*
 * Draws new engine settings from a sound's seeded random streams, or carries a few of the drawn
 * aspects into the sound it was given. randomizeSettings fills a working copy with an algorithm,
 * motion, cycle, VARs and depth, passes it through the recipe of the random mode, and for a
 * mutation hands it to mutate, which merges part of it into the input. RandomState carries the
 * streams and the memory of the last result from call to call, and that memory weights the next
 * algorithm choice. The order of the next() calls is part of the result: moving one changes what a
 * given seed produces.
 */
#include "V5/Session/Randomiser.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/MotionTargets.h"
#include "V5/Parameters/SlotTable.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

// Shape 64, the last, is never drawn.
constexpr std::uint32_t drawnShapes = 64;
constexpr std::size_t grooveShapeCount = 8;
// Two lengths of a cycle that differ by less than this are the same.
constexpr double sameCycleBeats = 1.0e-9;

// The order counts: Groove's shape draw indexes this list, so reordering it changes the shape a
// seed gives.
constexpr std::array<std::string_view, grooveShapeCount> grooveShapeIds {
    "rhythm.eighth", "rhythm.sixteenth",   "rhythm.triplet",    "rhythm.syncopate",
    "rhythm.swing",  "performance.return", "performance.ghost", "performance.drop",
};

// The shape table is constant-initialised, so it can be searched during static initialisation.
std::array<std::uint32_t, grooveShapeCount> findGrooveShapes() noexcept
{
    // An identifier that matches none of the drawn shapes leaves its entry at 0, which then stands
    // for shape 0.
    std::array<std::uint32_t, grooveShapeCount> indices {};
    for (std::size_t k = 0; k < grooveShapeCount; ++k)
        for (std::uint32_t s = 0; s < drawnShapes; ++s)
            if (motionShapes[s].identifier == grooveShapeIds[k])
                indices[k] = s;
    return indices;
}

// Resolved once into indices, so that a draw compares no strings.
const std::array<std::uint32_t, grooveShapeCount> grooveShapes = findGrooveShapes();

double clamp01(double x) noexcept
{
    return std::clamp(x, 0.0, 1.0);
}

// The generator draws only the codes its recipe gives a Groove weight (the first four, whose first versions become
// their successors before they reach a sound).
std::uint32_t drawAlgorithm(const EngineSettings& input, const RandomSettings& random, const RandomState& state,
                            const EnvelopeSummary& envelope, bool allowAlgorithmChange, std::uint32_t output) noexcept
{
    // LOCK FAMILY holds to the family of the input, while the weights below favour state.family,
    // the family the last draw left behind.
    const auto inputFamily = familyOf(input.algorithm);
    const bool transientInput = envelope.ready && envelope.transient > 0.5;

    std::array<std::uint32_t, algorithmCount> weights {};
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < algorithmCount; ++k)
    {
        const auto grooveWeight = algorithmTable[k].recipe.generatorGrooveWeight;
        const auto family = familyOf(k);
        // A zero Groove weight rules an algorithm out in every mode, the input's own included. An
        // explicit motion target must be supported by the candidate, because LOCK MOTION, or a
        // mutation that leaves the motion aspect alone, keeps that target with the new algorithm.
        const bool eligible =
            grooveWeight != 0 && (k == input.algorithm || (! random.lockAlgorithm && allowAlgorithmChange))
            && (! random.lockFamily || family == inputFamily)
            && (input.motionTarget == motionTarget::automatic || isMotionTargetSupported(k, input.motionTarget));
        if (! eligible)
            continue;

        // The bonuses come after the reset to 1, so they still count at low surprise. In Hybrid a
        // candidate of the remembered family weighs 3 + 2 = 5; at surprise 0.2 one of another
        // family weighs 1, or 1 + 3 = 4 if it is a buffer algorithm and the input is transient.
        auto weight = random.mode == RandomSettings::groove ? grooveWeight : 3u;
        if (family == state.family)
            weight += 2;
        else if (random.surprise < 0.35)
            weight = 1;
        if (state.family == familyCode(Family::grain) && family == familyCode(Family::time))
            weight += 2;
        if (transientInput && family == familyCode(Family::buffer))
            weight += 3;
        weights[k] = weight;
        total += weight;
    }

    // With nothing eligible the algorithm stays, for example when it is locked and has no Groove
    // weight itself.
    if (total == 0)
        return input.algorithm;
    // Walks the weights until the pick falls inside one. With weights 5, 1 and 4, an output of
    // 0x80000000 gives pick 5 of 10: the first weight is passed, leaving 0, and the second is
    // chosen. Ineligible entries weigh 0 and cannot match.
    auto pick = boundedIndex(output, static_cast<std::uint32_t>(total));
    for (std::uint32_t k = 0; k < algorithmCount; ++k)
    {
        if (pick < weights[k])
            return k;
        pick -= weights[k];
    }
    return input.algorithm;
}

// The shapes the motion draw picks from: every drawn shape, or Groove's eight, and with LOCK RATE only those that
// keep the current cycle length.
std::uint32_t motionShapeCandidates(const EngineSettings& input, const RandomSettings& random, double beatsPerBar,
                                    std::array<std::uint32_t, drawnShapes>& candidates) noexcept
{
    const double cycleBeats = input.motionCycleBeats(beatsPerBar);
    // The cycle length is asked anew for each shape, with the input's other settings unchanged.
    // Under LOCK RATE the list can end up empty, and the caller then keeps the current motion.
    auto probe = input;
    std::uint32_t count = 0;
    const auto consider = [&](std::uint32_t shape)
    {
        probe.motionShape = shape;
        if (! random.lockRate || std::abs(probe.motionCycleBeats(beatsPerBar) - cycleBeats) <= sameCycleBeats)
            candidates[count++] = shape;
    };

    if (random.mode == RandomSettings::groove)
        for (const auto shape : grooveShapes)
            consider(shape);
    else
        for (std::uint32_t shape = 0; shape < drawnShapes; ++shape)
            consider(shape);
    return count;
}

// The Groove recipe's VAR B: a period of a quarter, half, one or two beats, placed within the recipe's range.
double tempoSyncedVarB(const RandomRecipe& recipe, double tempo, std::uint32_t cycleOutput) noexcept
{
    constexpr std::array<double, 4> periodBeats { 0.25, 0.5, 1.0, 2.0 };
    // The top two bits pick the period, and the clamp keeps a zero tempo out of the division. At
    // 120 BPM a beat lasts 0.5 s, so the four periods are 0.125, 0.25, 0.5 and 1 s.
    const double periodSeconds = 60.0 / std::clamp(tempo, 30.0, 300.0) * periodBeats[cycleOutput >> 30];
    const double low = recipe.periodLowSeconds;
    const double high = recipe.periodHighSeconds;
    // The period's place between low and high on a logarithmic scale, 0 to 1; it needs 0 < low <
    // high. With a range of 0.0625 to 1 s, a period of 0.25 s gives log 4 / log 16 = 0.5.
    return std::log(std::clamp(periodSeconds, low, high) / low) / std::log(high / low);
}

void applyGrooveRecipe(EngineSettings& g, double tempo, std::uint32_t cycleOutput) noexcept
{
    // The recipe is that of the drawn algorithm, so the algorithm must be chosen before this runs.
    const auto& recipe = randomRecipe(g.algorithm);
    if (recipe.tempoSynced)
        g.varB = tempoSyncedVarB(recipe, tempo, cycleOutput);
    g.varA = recipe.groove[0].apply(g.varA);
    g.varB = recipe.groove[1].apply(g.varB);
    g.varC = recipe.groove[2].apply(g.varC);
    g.varD = recipe.groove[3].apply(g.varD);
    // Snaps VAR A to eight even steps, 0 to 7 sevenths: 0.5 becomes 4/7. It follows the recipe's
    // range, which could move a snapped value off the steps.
    if (recipe.tempoSynced)
        g.varA = std::round(7.0 * g.varA) / 7.0;
}

// Hybrid puts VAR D alone through the recipe; VAR A to C keep their drawn values.
void applyHybridRecipe(EngineSettings& g) noexcept
{
    g.varD = randomRecipe(g.algorithm).hybridVarD.apply(g.varD);
}

// The aspects a mutation can take over from the drawn sound.
enum Aspect : std::uint32_t
{
    algorithmAspect,
    motionAspect, // shape, enabled and target
    depthAspect,
    cycleAspect, // cycle, variant and auto-map
    varAAspect,
    varBAspect,
    varCAspect,
    varDAspect,
    aspectCount,
};

// Fields grouped under one aspect travel together, so a mutation cannot take a drawn shape without
// its target.
void copyAspect(std::uint32_t aspect, const EngineSettings& from, EngineSettings& to) noexcept
{
    switch (aspect)
    {
        case algorithmAspect: to.algorithm = from.algorithm; break;
        case motionAspect:
            to.motionShape = from.motionShape;
            to.motionEnabled = from.motionEnabled;
            to.motionTarget = from.motionTarget;
            break;
        case depthAspect: to.motionDepth = from.motionDepth; break;
        case cycleAspect:
            to.motionCycle = from.motionCycle;
            to.motionCycleVariant = from.motionCycleVariant;
            to.motionAutoMap = from.motionAutoMap;
            break;
        case varAAspect: to.varA = from.varA; break;
        case varBAspect: to.varB = from.varB; break;
        case varCAspect: to.varC = from.varC; break;
        case varDAspect: to.varD = from.varD; break;
        default: break;
    }
}

// One to three of the aspects in which the drawn sound differs, taken over into the input; what an algorithm does
// not read (VAR A to D by code) is never offered.
EngineSettings mutate(const EngineSettings& input, const EngineSettings& drawn, const RandomSettings& random,
                      RandomState& state, bool allowAlgorithmChange, std::uint32_t countOutput) noexcept
{
    const auto a = input.algorithm;
    // Read from the input's algorithm, even when the drawn algorithm is among the changes taken
    // over.
    const auto reads = varsRead(a);

    std::array<std::uint32_t, aspectCount> changes {};
    std::uint32_t count = 0;
    const auto offer = [&](bool differs, std::uint32_t aspect)
    {
        if (differs)
            changes[count++] = aspect;
    };

    offer(! random.lockAlgorithm && allowAlgorithmChange && drawn.algorithm != a, algorithmAspect);
    if (! random.lockMotion)
    {
        offer(drawn.motionShape != input.motionShape || drawn.motionEnabled != input.motionEnabled
                  || drawn.motionTarget != input.motionTarget,
              motionAspect);
        offer(drawn.motionDepth != input.motionDepth, depthAspect);
        if (! random.lockRate)
            offer(drawn.motionCycle != input.motionCycle || drawn.motionCycleVariant != input.motionCycleVariant
                      || drawn.motionAutoMap != input.motionAutoMap,
                  cycleAspect);
    }
    offer((reads & vars::a) != 0 && drawn.varA != input.varA, varAAspect);
    offer((reads & vars::b) != 0 && drawn.varB != input.varB, varBAspect);
    offer((reads & vars::c) != 0 && drawn.varC != input.varC, varCAspect);
    offer((reads & vars::d) != 0 && drawn.varD != input.varD, varDAspect);

    auto result = input;
    // One to three, but no more than there are differences; with none, the input comes back
    // unchanged.
    const auto picks = std::min(count, boundedIndex(countOutput, 3) + 1);
    for (std::uint32_t p = 0; p < picks; ++p)
    {
        const auto index = boundedIndex(state.streams[4].next(), count);
        copyAspect(changes[index], drawn, result);
        // The last open entry fills the gap, so no aspect is picked twice: with four open and
        // index 1 taken, entry 3 moves to place 1 and three remain.
        changes[index] = changes[--count];
    }
    return result;
}
} // namespace

RandomSettings RandomSettings::fromSound(const std::array<float, parameterCount>& values) noexcept
{
    const auto value = [&](std::size_t index) { return static_cast<double>(values[index]); };
    const auto on = [&](std::size_t index) { return values[index] >= 0.5f; };
    // The choice index a choice's value stands for, held to its choices.
    const auto choice = [&](std::size_t index)
    {
        const long last = lastChoiceIndex(index);
        return std::clamp(std::lround(static_cast<double>(last) * value(index)), 0l, last);
    };
    // The choice index is the exponent: with a last index of 4, a value of 0.5 gives choice 2 and
    // so 4 bars.
    const auto powerOfTwo = [&](std::size_t index) { return std::int32_t { 1 } << choice(index); };

    RandomSettings settings;
    settings.mode = static_cast<std::int32_t>(choice(pi::randomMode));
    settings.chance = value(pi::randomChance);
    settings.variance = value(pi::randomVariance);
    settings.surprise = value(pi::randomSurprise);
    settings.intervalBars = powerOfTwo(pi::randomInterval);
    settings.minimumHoldBars = powerOfTwo(pi::randomDwell);
    settings.lockAlgorithm = on(pi::randomLockAlgorithm);
    settings.lockMotion = on(pi::randomLockMotion);
    settings.lockRate = on(pi::randomLockRate);
    settings.lockFamily = on(pi::randomLockFamily);
    settings.lockSeed = on(pi::randomLockSeed);
    settings.evolve = on(pi::randomEvolve);
    return settings;
}

EngineSettings randomizeSettings(const EngineSettings& input, const RandomSettings& random, RandomState& state,
                                 bool mutateInput, double position, double tempo, double beatsPerBar,
                                 const EnvelopeSummary& envelope, bool allowAlgorithmChange) noexcept
{
    auto& streams = state.streams;
    // Starting from the input keeps every setting that no draw touches.
    auto drawn = input;
    drawn.algorithm = drawAlgorithm(input, random, state, envelope, allowAlgorithmChange, streams[0].next());

    std::array<std::uint32_t, drawnShapes> candidates {};
    const auto candidateCount = motionShapeCandidates(input, random, beatsPerBar, candidates);
    // Taken before the locks are looked at, so that the VAR and depth draws on the same stream
    // receive the same outputs either way.
    const auto shapeOutput = streams[1].next();
    if (! random.lockMotion && candidateCount > 0)
    {
        drawn.motionShape = candidates[boundedIndex(shapeOutput, candidateCount)];
        drawn.motionEnabled = true;
        drawn.motionTarget = motionTarget::automatic;
    }

    const auto cycleOutput = streams[2].next();
    if (! random.lockMotion && ! random.lockRate)
    {
        drawn.motionAutoMap = true;
        // The top three bits give a cycle of 0 to 7. Groove's tempo-synced VAR B reads the top two
        // bits of the same output, so the two choices move together.
        drawn.motionCycle = cycleOutput >> 29;
        drawn.motionCycleVariant = 0;
    }

    constexpr std::array<double, 3> widthByMode { 0.15, 0.35, 0.8 };
    // The widest step a VAR can take either way. Hybrid at variance 0.5 gives 0.175, and an output
    // of 0xC0000000, 0.5 as a signed value, then moves a VAR by 0.0875.
    const double width =
        widthByMode[static_cast<std::size_t>(std::clamp(random.mode, 0, 2))] * std::clamp(random.variance, 0.0, 1.0);
    for (auto* var : { &drawn.varA, &drawn.varB, &drawn.varC, &drawn.varD })
        *var = clamp01(*var + signedValue(streams[1].next()) * width);

    const auto depthOutput = streams[1].next();
    // Groove draws the depth afresh from 0.25 up to just under 0.65; the other modes move the
    // input's depth by at most the width.
    if (! random.lockMotion)
        drawn.motionDepth = random.mode == RandomSettings::groove
                                ? 0.25 + 0.4 * unitValue(depthOutput)
                                : clamp01(input.motionDepth + signedValue(depthOutput) * width);

    // The recipes reshape the VARs just drawn, so they must come after them. Wild keeps the drawn
    // values as they are.
    if (random.mode == RandomSettings::groove)
        applyGrooveRecipe(drawn, tempo, cycleOutput);
    else if (random.mode == RandomSettings::hybrid)
        applyHybridRecipe(drawn);

    const auto engineSeed = streams[3].next();
    // Must be taken before mutate, which draws its picks from the same stream.
    const auto countOutput = streams[4].next();

    auto result = mutateInput ? mutate(input, drawn, random, state, allowAlgorithmChange, countOutput) : drawn;
    if (random.lockMotion)
    {
        result.motionShape = input.motionShape;
        result.motionEnabled = input.motionEnabled;
        result.motionTarget = input.motionTarget;
        result.motionDepth = input.motionDepth;
    }
    // LOCK MOTION holds the cycle as well, even with LOCK RATE off.
    if (random.lockMotion || random.lockRate)
    {
        result.motionCycle = input.motionCycle;
        result.motionCycleVariant = input.motionCycleVariant;
        result.motionAutoMap = input.motionAutoMap;
    }

    // A mutation keeps the engine seed that the state holds, whatever seed the input carries; a
    // fresh sound takes the new one.
    if (! mutateInput)
        state.engineSeed = engineSeed;
    result.seed = state.engineSeed;

    // The undo history compares this count, so a draw that changes no parameter still counts as a
    // new sound there.
    ++state.generationCount;
    state.lastEvolvePosition = position;
    state.lastChangePosition = position;
    if (result.algorithm != input.algorithm)
        state.lastAlgorithmChangePosition = position;
    state.algorithm = result.algorithm;
    // Feeds the family weights of the next drawAlgorithm call.
    state.family = familyOf(result.algorithm);
    state.levelMemory = std::clamp(envelope.level, 0.0, 1.0);
    state.transientMemory = envelope.ready ? std::clamp(envelope.transient, 0.0, 1.0) : 0.0;
    // A running average that moves a quarter of the way to the current surprise: from 0 with
    // surprise 1 it goes to 0.25, then 0.4375.
    state.surpriseMemory = 0.25 * random.surprise + 0.75 * state.surpriseMemory;
    return result;
}
} // namespace vorlen::v5
