#pragma once

#include <cstdint>

namespace vorlen::v5
{
// What the host's play head reported for one block, after HOST SYNC and the tempo range were applied.
struct BlockTransport
{
    double tempo = 120.0; // BPM used in this block
    bool hostTempoUsed = false;
    double position = 0.0; // beats at the block start
    bool positionValid = false;
    bool playing = false;
    std::int64_t sampleTime = 0;
    bool sampleTimeValid = false;
    double beatsPerBar = 4.0;
};

// The audio thread's memory of the previous block's transport, used to detect starts, stops and jumps.
// Audio thread only.
class TransportMemory
{
public:
    // Returns true when the engine and the performance state must resynchronise: playback started or
    // stopped, or the host jumped while playing (a jump while stopped is ignored).
    bool update(const BlockTransport& block, int blockLength, double sampleRate) noexcept;

    // After update: where the next block should start if the host plays on continuously.
    void setExpectedPosition(double beats) noexcept { expectedPosition = beats; }

    void reset() noexcept;

private:
    double expectedPosition = 0.0;
    double lastTempo = 120.0;
    std::int64_t expectedSampleTime = 0;
    int lastBlockSize = 0;
    bool hadSampleTime = false;
    bool hadPosition = false;
    bool wasPlaying = false;
};
} // namespace vorlen::v5
