#pragma once

#include "V5/Parameters/ParameterDefinitions.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// Which prepared imprint a sound refers to. The prepared imprint itself (some 4 KB) reaches the engine apart from the
// settings, so that records stay small enough to build, copy and compare on every block.
struct ImprintReference
{
    std::uint64_t generation = 0; // changes with every newly prepared imprint; 0 for none
    bool valid = false;           // the prepared imprint is valid
    bool atlasValid = false;      // and so is its spectral atlas

    bool operator==(const ImprintReference&) const noexcept = default;
};

// The settings of one sound as the engine consumes them. A plain value record (no pointers): the audio thread
// builds one per control tick and hands it to the engine; the randomiser and EVOLVE copy it freely.
struct EngineSettings
{
    // The ASCII bytes "VORL" read big-endian.
    static constexpr std::uint32_t defaultSeed = 0x564F524Cu;
    static constexpr std::uint32_t noAlgorithm = 255;
    static constexpr std::uint32_t firstMissingShape = 65;

    std::uint32_t algorithm = 0;   // slot 0..15; 255 means none (the aligned dry signal)
    std::uint32_t motionShape = 0; // 0..64; 65 and above mean no shape
    std::uint32_t motionCycle = 4; // 0..7: 1/4, 1/2, 1, 2, 4, 8, 16, 32 beats
    bool motionEnabled = false;
    bool motionAutoMap = true;      // the cycle comes from the motion shape's own cycle
    double motionDepth = 0.5;       // 0..1, already multiplied by the MOTION macro for the engine
    std::uint32_t motionTarget = 0; // 0 Auto, 1 Repeat Period .. 7 Wet Gate
    double varA = 0.5;
    double varB = 0.5;
    double varC = 0.3;
    double varD = 0.9;
    std::uint32_t seed = defaultSeed; // the grain and degrade engines' generators
    double amount = 1.0;              // the engine's final dry/wet, 0..1
    double fieldX = 0.5;              // performance-field position, 0..1
    double fieldY = 0.5;
    double motionMacro = 1.0; // the MOTION macro, 0..1
    bool fieldEnabled = false;
    std::uint32_t motionCycleVariant = 0; // 0 straight, 1 dotted (1.5), 2 next longer triplet (4/3), 3 triplet (2/3)
    ImprintReference imprint;             // the prepared imprint of the sound's reference; invalid when it has none

    // A record from a sound's 68 normalised parameter values; every field the parameters do not carry keeps
    // its default. Takes the values array until the session's sound record type exists.
    [[nodiscard]] static EngineSettings fromSound(const std::array<float, parameterCount>& values) noexcept;

    // Clamps every field into its range in place; a non-finite value becomes a fixed fallback (1 for the amount
    // and the macro, 0.5 for the others, VAR C included).
    // The algorithm, the seed and the imprint are left alone (the engine's availability rule handles them).
    void sanitise() noexcept;

    // Length of one motion cycle in beats, given the clock's beats per bar.
    [[nodiscard]] double motionCycleBeats(double beatsPerBar) const noexcept;

    // Every field in order, doubles by value (a NaN never equals anything).
    bool operator==(const EngineSettings&) const noexcept = default;
};
} // namespace vorlen::v5
