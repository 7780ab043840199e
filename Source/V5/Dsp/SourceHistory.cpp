#include "V5/Dsp/SourceHistory.h"

#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace vorlen::v5
{
void SourceHistory::prepare(double sampleRate, int channels, double seconds)
{
    if (! isSupportedSampleRate(sampleRate) || (channels != 1 && channels != 2) || ! std::isfinite(seconds)
        || seconds <= 0.0 || seconds > longestSeconds)
        throw std::invalid_argument("Invalid source history preparation");

    // 8.05 s is not exact in binary: 48000 x 8.05 comes out a hair above 386400 and would add a frame that
    // a decimal length does not ask for.
    const auto needed = static_cast<std::uint64_t>(std::ceil(sampleRate * seconds - 1.0e-6)) + 4;

    // The storage is the next power of two, so a frame's place is a mask rather than a division, with its first
    // frames repeated after the end. Grow generously so that preparing at a slightly higher rate later does not
    // allocate again; never shrink.
    const auto storage = static_cast<std::size_t>(std::bit_ceil(needed + writeAheadFrames));
    const auto prepareChannel = [storage](std::vector<float>& frames, bool used)
    {
        if (! used)
        {
            frames.clear();
            return;
        }
        const std::size_t size = storage + mirrorFrames;
        if (frames.capacity() < size)
            frames.reserve(std::max(size, frames.capacity() + frames.capacity() / 2));
        frames.assign(size, 0.0f);
    };
    prepareChannel(leftFrames, true);
    prepareChannel(rightFrames, channels == 2);
    storageFrames = storage;

    capacity = needed;
    mask = storage - 1;
    writeCount = 0;
    channelCount = channels;
}
} // namespace vorlen::v5
