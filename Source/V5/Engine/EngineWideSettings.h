#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The controls every slot follows alike, which the block hands over inside the buffer-engine settings and the engine
// splits off once (`BufferEngine::Settings::engineWide`), sanitised there: MIX and BYPASS ramp the output of every
// slot, the tempo drives the engine clock and the synced lengths, and MIDI MODE, MIDI CHANNEL and PITCH BEND RANGE
// steer the note states. A plain value record, built and read on the audio thread.
struct EngineWideSettings
{
    double mix = 1.0;             // 0..1
    bool bypass = false;          // BYPASS, or the block runs bypassed, or the selected algorithm is unavailable
    double tempo = 120.0;         // BPM, 30..300
    std::int32_t midiMode = 0;    // 0 Off, 1 Pitch Follow, 2 Note Trigger
    std::int32_t midiChannel = 0; // 0 Omni, 1..16
    double bendRange = 6.0;       // semitones, 0..48

    bool operator==(const EngineWideSettings&) const noexcept = default;
};
} // namespace vorlen::v5
