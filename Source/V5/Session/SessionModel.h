#pragma once

#include "V5/Session/SoundRecord.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
// Everything one plug-in instance keeps beyond the parameter values: the current sound, scenes A to H, compare
// slots A and B and the session's mode words. The message thread changes it only under the session mutex; the audio
// thread sees copies (SessionSnapshot). About 730 KB: always on the heap.
struct SessionModel
{
    static constexpr std::size_t soundCount = 11;
    static constexpr std::size_t currentSound = 0;
    static constexpr std::size_t firstScene = 1; // scenes 1 to 8 are A to H
    static constexpr std::size_t sceneCount = 8;
    static constexpr std::size_t firstCompareSlot = firstScene + sceneCount;
    static constexpr std::uint32_t fullSceneMask = (1u << sceneCount) - 1u; // every scene holds a sound

    std::array<SoundRecord, soundCount> sounds {};
    std::uint32_t sceneMask = 0;    // bit n-1: scene n holds a sound
    std::uint32_t currentScene = 0; // 0 none, 1 to 8
    std::uint32_t compareSlot = 0;  // 0 A, 1 B
    std::uint32_t fixedLatency = 0;
    std::uint32_t handoverVersion = 1;
    std::uint32_t motionFilterVersion = 1;
    std::uint32_t formatFlag = 0;

    [[nodiscard]] static std::unique_ptr<SessionModel> create();

    [[nodiscard]] bool isSceneOccupied(std::uint32_t scene) const noexcept
    {
        return scene >= 1 && scene <= sceneCount && (sceneMask & (1u << (scene - 1))) != 0;
    }

    // Maps retained algorithm codes in all 11 sounds; true when any changed.
    bool upgradeSupersededAlgorithms() noexcept;
};

// A copy of the model handed to the audio thread, with what it needs to tell a new edit and an audio reset from a
// snapshot it already adopted. Written by the message thread, read by the audio thread through a TripleBuffer.
struct SessionSnapshot
{
    SessionModel model;
    bool newEdit = false;
    bool audioReset = false;
    std::uint32_t lastSeenRecalledScene = 0;
    std::uint64_t restoreCount = 0;
    std::uint64_t editGeneration = 0;
    std::array<std::uint64_t, parameterCount> parameterWords {};
};
} // namespace vorlen::v5
