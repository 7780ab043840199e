#include "V5/Session/EvolveState.h"

#include "V5/Session/HistoryRing.h"

namespace vorlen::v5
{
std::uint32_t EvolveHistory::push(const Entry& entry) noexcept
{
    entries[appendToRing(head, count, cursor, capacity)] = entry;
    ++revision;
    return count;
}

void EvolveState::restart(const RandomState& state, const EngineSettings& settings) noexcept
{
    randomState = state;
    history.clear();
    serial = 0;
    history.push({ settings, state, 0 });
}

void EvolveState::copyInto(EvolveState& copy) const noexcept
{
    copy.randomState = randomState;
    if (copy.history.revision != history.revision)
        copy.history = history;
    copy.serial = serial;
    copy.running = running;
    copy.lastStepPosition = lastStepPosition;
}
} // namespace vorlen::v5
