#pragma once

#include "V5/Engine/EngineSettings.h"
#include "V5/Session/RandomState.h"
#include "V5/Session/Randomiser.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// The changes EVOLVE made since the audio thread last adopted a sound: a 32-entry ring with the sound history's
// rule (a push cuts the entries after the cursor and drops the oldest when full). Plain data.
struct EvolveHistory
{
    static constexpr std::uint32_t capacity = 32;

    struct Entry
    {
        EngineSettings settings;
        RandomState randomState;
        std::uint64_t serial = 0; // 0 for the starting entry
    };

    std::array<Entry, capacity> entries {};
    std::uint32_t head = 0;
    std::uint32_t count = 0;
    std::uint32_t cursor = 0;
    std::uint64_t revision = 0; // moves with every change of the entries, so a copy can tell it is current

    // Returns the new count.
    std::uint32_t push(const Entry& entry) noexcept;

    // Entry k counted from the oldest.
    [[nodiscard]] const Entry& at(std::uint32_t k) const noexcept { return entries[(head + k) % capacity]; }
    [[nodiscard]] Entry& at(std::uint32_t k) noexcept { return entries[(head + k) % capacity]; }
    void clear() noexcept
    {
        head = count = cursor = 0;
        ++revision;
    }
};

// EVOLVE's state on the audio side: the random state it draws from, its history and its serial counter. Audio thread
// only; published whole inside the performance status.
struct EvolveState
{
    RandomState randomState = RandomState::seeded(RandomState::defaultSeed);
    EvolveHistory history;
    std::uint64_t serial = 0;
    bool running = false; // the transport ran at the last step

    // Starts over from an adopted sound: its random state, an empty history holding one entry of serial 0.
    void restart(const RandomState& state, const EngineSettings& settings) noexcept;

    // One sample of EVOLVE at `position` beats: at each interval boundary one chance draw, and when it wins and the
    // minimum hold has passed, a mutation of `settings` (changed in place) pushed into the history. True when the
    // settings changed. Does nothing while the clock is not valid, and only disarms while EVOLVE is off.
    bool advance(EngineSettings& settings, const RandomSettings& random, double position, double tempo,
                 double beatsPerBar, bool clockValid, const EnvelopeSummary& envelope) noexcept;

    // Makes `copy` equal to this state; its history (some 10 KB) is copied only when its revision is not current.
    void copyInto(EvolveState& copy) const noexcept;
};
} // namespace vorlen::v5
