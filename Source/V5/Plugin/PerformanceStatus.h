#pragma once

#include "V5/Engine/EngineSettings.h"

#include <cstdint>

namespace vorlen::v5
{
// The audio thread's performance state after each block, published through a TripleBuffer and read
// back by the message thread. Plain data, copied whole.
struct PerformanceStatus
{
    EngineSettings settings;                 // the base settings of the audio values after the block
    std::uint64_t sourceGeneration = 0;      // the restore count the audio thread last adopted
    std::uint64_t adoptedEditGeneration = 0; // edit generation of the last snapshot edit adopted
    std::uint64_t adoptionCount = 0;         // sound records adopted so far
    double position = 0.0;                   // beats, at the last processed sample
    double tempo = 120.0;                    // BPM of the block
    double beatsPerBar = 4.0;
};
} // namespace vorlen::v5
