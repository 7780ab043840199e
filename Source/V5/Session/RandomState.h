#pragma once

#include "V5/Session/Pcg32.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// A sound's seeded random streams and the randomiser's bookkeeping. Plain data, copied with the sound; the message
// thread and the audio thread (EVOLVE) each work on their own copy.
struct RandomState
{
    static constexpr std::uint32_t currentVersion = 1;
    // The ASCII bytes "VORL" and "Vorlen" read big-endian.
    static constexpr std::uint32_t defaultEngineSeed = 0x564F524Cu;
    static constexpr std::uint64_t defaultSeed = 0x566F726C656Eull;
    static constexpr std::size_t streamCount = 5;
    // The positions and the interval length are beats and stay within +/- this; the randomiser and EVOLVE must not
    // store a position beyond it, or the sound fails the state checks.
    static constexpr double positionLimitBeats = 1.0e12;

    std::uint32_t version = currentVersion;
    std::uint32_t engineSeed = defaultEngineSeed;
    std::uint32_t family = 0;
    std::uint32_t algorithm = 0;
    std::uint64_t seed = defaultSeed;
    std::uint64_t generationCount = 0;
    std::uint64_t evolveStepCount = 0;
    std::array<Pcg32, streamCount> streams {}; // unseeded: state 0, increment 1
    double nextEvolveBoundary = 0.0;
    double lastEvolvePosition = 0.0;
    double lastChangePosition = -1e9;
    double lastAlgorithmChangePosition = -1e9;
    double evolveIntervalLength = 0.0;
    double levelMemory = 0.0;
    double transientMemory = 0.0;
    double surpriseMemory = 0.0;
    bool evolveArmed = false;

    // Streams 0 to 4 seeded from the seed, each on its own sequence ("VORL" + k).
    [[nodiscard]] static RandomState seeded(std::uint64_t seed) noexcept;

    // The state of factory recipe row 4 to 21: seeded from "VORLENP" with the row in the lowest byte, the engine seed
    // "FXP" with the row in the lowest byte, and the row's algorithm and its family.
    [[nodiscard]] static RandomState forFactoryPreset(std::uint32_t row) noexcept;

    // The increment that stream k of every seeded state carries.
    [[nodiscard]] static constexpr std::uint64_t streamIncrement(std::size_t k) noexcept
    {
        return ((std::uint64_t { defaultEngineSeed } + k) << 1) | 1u;
    }

    bool operator==(const RandomState&) const noexcept = default;
};

// Conversions of one stream output.
[[nodiscard]] constexpr double unitValue(std::uint32_t output) noexcept
{
    return static_cast<double>(output) * (1.0 / 4294967296.0);
}

[[nodiscard]] constexpr double signedValue(std::uint32_t output) noexcept
{
    return 2.0 * unitValue(output) - 1.0;
}

// A choice among n items by multiply and shift.
[[nodiscard]] constexpr std::uint32_t boundedIndex(std::uint32_t output, std::uint32_t n) noexcept
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(output) * n) >> 32);
}
} // namespace vorlen::v5
