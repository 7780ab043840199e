#pragma once

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// One reference load request as the session stood when it was made. The loader hands it back at every check and
// the load goes on only while nothing it recorded changed; a newer request, a scene or compare change, undo, redo,
// selecting or clearing a reference and a restore all end it. Made on the message thread, then read-only.
struct SourceLoadGuard
{
    // ALGORITHM and VAR A to D: their change counters tell whether the user touched them during the load.
    static constexpr std::size_t watchedParameterCount = 5;

    std::uint64_t request = 0; // the processor's request counter for this request; 0 is never current
    std::uint64_t restoreCount = 0;
    std::uint64_t referenceId = 0; // the current sound's reference, 0 for none
    float sceneValue = 0.0f;       // SCENE RECALL's normalised value
    std::int32_t currentScene = 0;
    std::int32_t compareSlot = 0;
    std::array<std::uint64_t, watchedParameterCount> changeCounters {};
};
} // namespace vorlen::v5
