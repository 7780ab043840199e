#include "V5/Dsp/StftKernel.h"

#include <cmath>
#include <numbers>

namespace vorlen::v5
{
void StftKernel::prepare(std::uint32_t hopSamples)
{
    fft.prepare(frameSize);
    hop = hopSamples;
    const double size = frameSize;
    for (std::uint32_t i = 0; i < frameSize; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size);
    // cos(pi) rounds to -1 exactly and cos(0) is 1, so the two ends that the kernel relies on are exact already.
    for (std::uint32_t k = 0; k < binCount; ++k)
    {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) * hop / size;
        phaseAdvance[k] = { std::cos(angle), std::sin(angle) };
    }
}
} // namespace vorlen::v5
