// The processor's factory-sound operations. Message thread only, with the session mutex held like every other
// session operation; the audio thread sees a factory sound only through the parameter words and the next snapshot.
#include "V5/Plugin/Processor.h"

#include "V5/Session/FactoryPresets.h"

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

constexpr auto rowCount = static_cast<std::int32_t>(factoryPresetCount);

bool isLoadable(std::int32_t row) noexcept
{
    return row >= 0 && isFactoryPresetLoadable(static_cast<std::size_t>(row), Processor::latencySamples);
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

bool Processor::loadFactoryPreset(std::uint32_t row)
{
    if (! isFactoryPresetLoadable(row, latencySamples))
        return false;

    return runSynchronised(false,
                           [&]
                           {
                               applyFactoryPreset(row);
                               return true;
                           });
}

bool Processor::stepFactoryPreset(int direction)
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

void Processor::applyFactoryPreset(std::uint32_t row)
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

std::int32_t Processor::currentFactoryMatch() const
{
    return findFactoryPreset(sessionModel->sounds[SessionModel::currentSound], true);
}
} // namespace vorlen::v5
