#pragma once

#include "V5/Dsp/EnvelopeFollower.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/EvolveState.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// The audio thread's performance state after each block, published through a TripleBuffer and read
// back by the message thread (syncSession). Plain data, copied whole.
struct PerformanceStatus
{
    static constexpr std::size_t firstEvolveParameter = parameterIndex::algorithm;
    static constexpr std::size_t evolveWordCount = 11; // ALGORITHM to MOTION PRESET DEFAULTS

    EvolveState evolve;                                        // random state, history and serial after the block
    EngineSettings settings;                                   // the base settings of the audio values after the block
    EnvelopeFollower::Summary envelope;                        // the input envelope at the last sample
    std::uint64_t sourceGeneration = 0;                        // the restore count the audio thread last adopted
    std::uint64_t adoptedEditGeneration = 0;                   // edit generation of the last snapshot edit adopted
    std::uint64_t adoptionCount = 0;                           // sound records adopted so far
    std::array<std::uint64_t, evolveWordCount> evolveWords {}; // words of #37 to #47 as EVOLVE last saw them
    double position = 0.0;                                     // beats, at the last processed sample
    double tempo = 120.0;                                      // BPM of the block
    double beatsPerBar = 4.0;
};
} // namespace vorlen::v5
