/*
 * Copies a sound into the ring slot whose index appendToRing returns.
 */
#include "V5/Session/SoundHistory.h"

#include "V5/Session/HistoryRing.h"

namespace vorlen::v5
{
void SoundHistory::push(const SoundRecord& sound) noexcept
{
    entries[appendToRing(head, count, cursor, capacity)] = sound;
}
} // namespace vorlen::v5
