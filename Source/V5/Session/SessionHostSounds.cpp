// The session host's sound generators: RANDOMIZE, MUTATE and the seed field, NEW FIELD and VARIATE, and the factory
// sounds. Message thread, with the session mutex held; the audio thread never enters this file (EVOLVE runs in the
// block body on its own random state) and sees the results only through the parameter words and the next snapshot.
#include "V5/Session/SessionHost.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Session/FactoryPresets.h"
#include "V5/Session/Randomiser.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

// ALGORITHM stores code / 255.
constexpr float codeScale = 255.0f;
// Spectral Freeze's first version is kept for stored sounds only and is never drawn.
constexpr std::uint32_t retainedFreeze = slotIndex(Slot::spectralFreezeV1);
// Buffer-family entries are drawn three times as often in Groove mode.
constexpr std::uint32_t grooveBufferWeight = 3;

// RANDOMIZE's choice over the registry: what the editor could offer, within the locks, weighted by mode.
std::uint32_t drawRegistryAlgorithm(const EngineSettings& settings, const RandomSettings& random,
                                    bool referenceAnalysed, std::uint32_t output) noexcept
{
    const auto target = settings.motionTarget;
    const bool keepTarget =
        random.lockMotion && target >= motionTarget::repeatPeriod && target <= motionTarget::readSpeed;

    std::array<std::uint32_t, algorithmCount> weights {};
    std::uint32_t total = 0;
    for (std::uint32_t code = 0; code < algorithmCount; ++code)
    {
        const auto& row = algorithmTable[code];
        const bool candidate = ! row.retained && (! row.needsReference || referenceAnalysed) && code != retainedFreeze
                               && fitsLatency(code, SessionHost::latencySamples)
                               && (! random.lockFamily || familyOf(code) == familyOf(settings.algorithm))
                               && (! keepTarget || isMotionTargetSupported(code, target));
        if (! candidate)
            continue;
        weights[code] = random.mode == RandomSettings::groove && row.family == Family::buffer ? grooveBufferWeight : 1u;
        total += weights[code];
    }

    if (total == 0)
        return settings.algorithm;
    auto pick = boundedIndex(output, total);
    for (std::uint32_t code = 0; code < algorithmCount; ++code)
    {
        if (pick < weights[code])
            return code;
        pick -= weights[code];
    }
    return settings.algorithm;
}

// The audio thread's last position as the random state may store it.
double storablePosition(double beats) noexcept
{
    if (std::isnan(beats))
        return 0.0;
    return std::clamp(beats, -RandomState::positionLimitBeats, RandomState::positionLimitBeats);
}

constexpr auto rowCount = static_cast<std::int32_t>(factoryPresetCount);

bool isLoadable(std::int32_t row) noexcept
{
    return row >= 0 && isFactoryPresetLoadable(static_cast<std::size_t>(row), SessionHost::latencySamples);
}

// The i-th row (i from 1) that a step in `direction` tries after `base`; with no base row the first forward step
// tries row 0 and the first backward step the last row.
std::int32_t stepCandidate(std::int32_t base, std::int32_t i, int direction) noexcept
{
    if (base < 0 || base >= rowCount)
        return direction > 0 ? i - 1 : rowCount - i;
    return direction > 0 ? (base + i) % rowCount : (base - i + rowCount) % rowCount;
}
} // namespace

bool SessionHost::randomize(bool mutate, bool generate)
{
    const auto operation = [&]
    {
        pushHistory();
        auto& current = sessionModel->sounds[SessionModel::currentSound];
        auto& state = current.randomState;
        const auto& values = current.parameters;

        auto settings = EngineSettings::fromSound(values);
        settings.seed = state.engineSeed;
        auto random = RandomSettings::fromSound(values);

        if (! mutate && ! random.lockAlgorithm)
            settings.algorithm = drawRegistryAlgorithm(settings, random, isReferenceAnalysed(current.referenceId),
                                                       state.streams[0].next());
        // The generator keeps the algorithm chosen here; MUTATE keeps the current one.
        random.lockAlgorithm = true;

        if (! random.lockMotion)
        {
            settings.motionEnabled = true;
            if (settings.motionDepth == 0.0)
                settings.motionDepth = 0.5;
            if (! keepsMotionTarget(settings.algorithm, settings.motionTarget))
                settings.motionTarget = motionTarget::automatic;
        }

        const auto drawn = randomizeSettings(settings, random, state, mutate, storablePosition(statusValues.position),
                                             statusValues.tempo, statusValues.beatsPerBar, statusValues.envelope, true);

        auto written = values;
        SoundRecord::applyEngineSettingsTo(written, drawn);
        written[pi::algorithm] =
            static_cast<float>(supersedingAlgorithm(std::min(drawn.algorithm, noSlot))) / codeScale;

        if (generate && drawn.algorithm == slotIndex(Slot::bufferResonance))
        {
            const double jitter = (mutate ? 0.12 : 0.45) * values[pi::randomVariance];
            const auto length = values[pi::bufferSync] >= 0.5f ? pi::bufferBeats : pi::buffer;
            for (const auto index : { pi::divide, length })
            {
                const double moved = values[index] + signedValue(state.streams[4].next()) * jitter;
                setHostParameter(index, static_cast<float>(std::clamp(moved, 0.0, 1.0)), false);
            }
        }

        for (std::size_t index = pi::algorithm; index <= pi::motionAutoMap; ++index)
            setHostParameter(index, written[index], false);
        if (written[pi::motionExtendedCycle] != values[pi::motionExtendedCycle])
            setHostParameter(pi::motionExtendedCycle, written[pi::motionExtendedCycle], false);

        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool SessionHost::setRandomSeed(std::uint64_t seed)
{
    const auto operation = [&]
    {
        auto& current = sessionModel->sounds[SessionModel::currentSound];
        if (current.parameters[pi::randomLockSeed] >= 0.5f)
            return false;

        pushHistory();
        current.randomState = RandomState::seeded(seed);
        pushHistory();
        publishSession(true, false);
        return true;
    };
    return runSynchronised(false, operation);
}

bool SessionHost::newField()
{
    return regenerateField(false);
}

bool SessionHost::variateField()
{
    return regenerateField(true);
}

// LOCK SEED does not hold the field: its landscape has a stream of its own.
bool SessionHost::regenerateField(bool variate)
{
    const auto operation = [&]
    {
        pushHistory();
        sessionModel->sounds[SessionModel::currentSound].fieldGenerator.regenerate(variate);
        setHostParameter(parameterIndex::fieldEnabled, 1.0f, false);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool SessionHost::loadFactoryPreset(std::uint32_t row)
{
    if (! isFactoryPresetLoadable(row, SessionHost::latencySamples))
        return false;

    return runSynchronised(false,
                           [&]
                           {
                               applyFactoryPreset(row);
                               return true;
                           });
}

bool SessionHost::stepFactoryPreset(int direction)
{
    if (direction == 0)
        return false;

    const auto operation = [&]
    {
        // An edited factory sound matches no row: the step continues from the row it started as.
        auto base = currentFactoryMatch();
        if (base == -1)
            base = lastFactoryPreset;

        for (std::int32_t i = 1; i <= rowCount; ++i)
        {
            const auto candidate = stepCandidate(base, i, direction);
            if (isLoadable(candidate))
            {
                applyFactoryPreset(static_cast<std::uint32_t>(candidate));
                return true;
            }
        }
        return false;
    };
    return runSynchronised(false, operation);
}

void SessionHost::applyFactoryPreset(std::uint32_t row)
{
    lastFactoryPreset = static_cast<std::int32_t>(row);
    auto& current = sessionModel->sounds[SessionModel::currentSound];

    // The legacy pair belongs to the session, not to a sound: every factory sound keeps it.
    auto values = factoryPresetValues(row);
    values[pi::sourceMode] = current.parameters[pi::sourceMode];
    values[pi::sourcePlay] = current.parameters[pi::sourcePlay];

    pushHistory();
    // Traces, references, scenes and compare slots stay; only a recipe brings its own landscape and streams.
    if (row >= firstFactoryRecipe)
    {
        current.fieldGenerator = FieldGenerator(factoryFieldSeed(row));
        current.randomState = RandomState::forFactoryPreset(row);
    }

    // SCENE RECALL is a command to the audio thread: writing it would recall a scene.
    for (std::size_t index = 0; index < parameterCount; ++index)
        if (index != pi::scene)
            setHostParameter(index, values[index], false);
    finishSoundEdit();
}
} // namespace vorlen::v5
