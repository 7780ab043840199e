#pragma once

#include "V5/Dsp/EnvelopeSummary.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/RandomState.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// How the randomiser and EVOLVE are steered, decoded from RANDOM MODE to LOCK SEED of a sound.
struct RandomSettings
{
    static constexpr std::int32_t groove = 0;
    static constexpr std::int32_t hybrid = 1;
    static constexpr std::int32_t wild = 2;

    std::int32_t mode = hybrid;
    double chance = 0.5;
    double variance = 0.5;
    double surprise = 0.5;
    std::int32_t intervalBars = 1;    // 1, 2, 4, 8 or 16
    std::int32_t minimumHoldBars = 1; // 1, 2, 4 or 8
    bool lockAlgorithm = false;
    bool lockMotion = false;
    bool lockRate = false;
    bool lockFamily = false;
    bool lockSeed = false;
    bool evolve = false;

    [[nodiscard]] static RandomSettings fromSound(const std::array<float, parameterCount>& values) noexcept;
};

// A new sound drawn from `input`: a fresh one (RANDOMIZE) or `input` with one to three of the drawn aspects taken
// over (mutate). Advances the streams of `state` by a fixed number of steps whatever is locked, and keeps its
// bookkeeping; `position` is in beats and is stored as given. Runs on either thread: no allocation, no locks.
[[nodiscard]] EngineSettings randomizeSettings(const EngineSettings& input, const RandomSettings& random,
                                               RandomState& state, bool mutate, double position, double tempo,
                                               double beatsPerBar, const EnvelopeSummary& envelope,
                                               bool allowAlgorithmChange) noexcept;
} // namespace vorlen::v5
