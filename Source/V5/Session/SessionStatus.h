#pragma once

#include "V5/Session/SoundRecord.h"

#include <cstdint>
#include <string>

namespace vorlen::v5
{
// A copy of the current sound and of the current scene's sound when a confirmation dialog opened: the editor keeps it
// while the dialog is open and hands it back, and the operation runs only if nothing it recorded changed meanwhile.
// Immutable once made (message thread).
struct SceneEditGuard
{
    SoundRecord currentSound;
    SoundRecord sceneSound;
    std::uint64_t restoreCount = 0;
    std::uint32_t scene = 0;
    std::uint32_t compareSlot = 0;
    bool hasScene = false;
};

// What the editor shows of the session, filled on every refresh (message thread).
struct SessionStatus
{
    std::uint32_t sceneMask = 0;
    std::uint32_t currentScene = 0;
    std::uint32_t compareSlot = 0;
    std::uint32_t fixedLatency = 0;
    std::uint32_t activeLatency = 0;
    std::uint32_t motionFilterVersion = 0;
    std::uint32_t activeMotionFilterVersion = 0;
    std::uint32_t handoverVersion = 0;
    std::uint32_t activeHandoverVersion = 0;
    std::uint32_t tracePoints = 0;
    std::uint32_t traceState = 0; // 0 idle, 1 armed, 2 recording
    std::uint32_t recalledScene = 0;
    std::int32_t factoryMatch = -1;
    std::int32_t lastFactorySound = -1;
    bool sceneDirty = false;
    bool canUndo = false;
    bool canRedo = false;
    bool stateRejected = false;
    bool enginesUpgraded = false;
    bool algorithmUnavailable = false;
    bool traceSpaceMatches = false;
    bool referenceMissing = false;
    bool referenceAnalysed = false;
    std::uint64_t randomSeed = 0;
    std::uint64_t randomGeneration = 0;
    std::uint64_t fieldSeed = 0;
    std::uint64_t fieldEpoch = 0;
    std::uint64_t referenceId = 0;
    std::uint64_t restoreCount = 0;  // saved states restored so far: a restore may replace every reference
    double nextEvolveBoundary = 0.0; // beats
    double position = 0.0;           // beats, the last clock position from the audio thread
    std::string referenceName;

    bool operator==(const SessionStatus&) const = default;
};
} // namespace vorlen::v5
