/*
 * Detects transport starts, stops and jumps by comparing each block with what the previous one
 * predicted. update decides from the remembered state before overwriting it; the caller then
 * supplies the next beat position through setExpectedPosition.
 */
#include "V5/Transport/TransportMemory.h"

#include <cmath>
#include <limits>

namespace vorlen::v5
{
bool TransportMemory::update(const BlockTransport& block, int blockLength, double sampleRate) noexcept
{
    // The previous block may have changed tempo; allow for the drift that this causes in its end position.
    const double tolerance =
        std::abs(block.tempo - lastTempo) * static_cast<double>(lastBlockSize) / (60.0 * sampleRate) + 1.0e-5;

    // Sample time is compared exactly and takes precedence; beats decide only when either block
    // lacks it.
    bool jumped = false;
    if (block.sampleTimeValid && hadSampleTime)
        jumped = block.sampleTime != expectedSampleTime;
    else if (block.positionValid && hadPosition)
        jumped = std::abs(block.position - expectedPosition) > tolerance;

    const bool resync = block.playing != wasPlaying || (block.playing && wasPlaying && jumped);

    if (block.sampleTimeValid)
    {
        const std::int64_t step = block.playing ? static_cast<std::int64_t>(blockLength) : 0;
        constexpr auto largest = std::numeric_limits<std::int64_t>::max();
        // Comparing before adding avoids signed overflow; the sum saturates instead.
        expectedSampleTime = block.sampleTime > largest - step ? largest : block.sampleTime + step;
    }
    else
    {
        expectedSampleTime = 0;
    }

    lastBlockSize = blockLength;
    lastTempo = block.tempo;
    hadSampleTime = block.sampleTimeValid;
    hadPosition = block.positionValid;
    wasPlaying = block.playing;
    return resync;
}

// Stale expectations may remain because the cleared flags block their use; a playing block
// afterwards reports a resync.
void TransportMemory::reset() noexcept
{
    lastBlockSize = 0;
    hadSampleTime = false;
    hadPosition = false;
    wasPlaying = false;
}
} // namespace vorlen::v5
