#pragma once

#include "V5/Engine/EngineSettings.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/FieldGenerator.h"
#include "V5/Session/RandomState.h"
#include "V5/Session/TraceStore.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace vorlen::v5
{
// The algorithm and motion shape under which a sound was stored, so a session can write back entries this build does
// not know.
struct SoundIdentity
{
    static constexpr std::size_t idBytes = 64;

    std::array<char, idBytes> algorithmId {}; // zero-filled text, up to 63 characters
    std::array<char, idBytes> motionId {};
    std::uint32_t algorithmVersion = 1;
    std::uint32_t motionVersion = 1;
    std::uint32_t algorithmKind = 0;

    // Replaces the text (cut at 63 characters).
    static void setId(std::array<char, idBytes>& id, std::string_view text) noexcept;

    bool operator==(const SoundIdentity&) const noexcept = default;
};

// One complete sound: parameters, trace, identity, random streams, field landscape and reference. Plain data (about
// 66 KB), copied by value; the session holds 11, the undo history 32.
struct SoundRecord
{
    using Parameters = std::array<float, parameterCount>;

    Parameters parameters = defaultParameterValues();
    TraceStore trace;
    SoundIdentity identity;
    RandomState randomState = RandomState::seeded(RandomState::defaultSeed);
    FieldGenerator fieldGenerator { FieldGenerator::defaultSeed };
    std::uint64_t referenceId = 0;

    // Equal in what a user hears and keeps: the parameters (SCENE RECALL only when asked), reference, identity,
    // field, the random state's seeds and streams 0, 1, 3 and 4, and the trace.
    [[nodiscard]] bool equals(const SoundRecord& other, bool includeSceneRecall) const noexcept;

    // Writes ALGORITHM, the motion parameters, VAR A to D and EXTEND CYCLE ENDPOINTS from a settings record.
    void applyEngineSettings(const EngineSettings& settings) noexcept;
    // The same on any set of 68 values.
    static void applyEngineSettingsTo(Parameters& values, const EngineSettings& settings) noexcept;

    // Maps a retained first-version ALGORITHM code (2, 3, 4, 7) to its successor (10, 6, 5, 11); true when it did.
    bool upgradeSupersededAlgorithm() noexcept;
    // The same, and the identity then names the successor.
    bool upgradeSupersededAlgorithmAndIdentity() noexcept;
};

// The successor of a retained first-version algorithm code, or the code itself.
[[nodiscard]] std::uint32_t supersedingAlgorithm(std::uint32_t code) noexcept;
} // namespace vorlen::v5
