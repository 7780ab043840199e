#pragma once

#include "V5/Dsp/FixedLatency.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/StereoSample.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
// A fixed 512-frame stereo delay: the plug-in's constant latency.
// reset only rewinds the write count (safe on the audio thread); the frames are not cleared, because
// the delay outputs silence until it has been written 512 times again.
class AlignmentDelay
{
public:
    static constexpr std::size_t lengthFrames = fixedLatencySamples;

    StereoSample process(StereoSample input) noexcept
    {
        const auto index = static_cast<std::size_t>(writeCount % lengthFrames);
        const StereoSample output = writeCount >= lengthFrames ? frames[index] : StereoSample {};
        frames[index] = input;
        ++writeCount;
        return output;
    }

    // The frames a run of count frames swaps with, each with the one stored 512 frames earlier, when the delay is
    // filled and the run does not wrap: a caller that swaps them itself then advances by count. Null otherwise.
    [[nodiscard]] StereoSample* swapRun(std::uint32_t count) noexcept
    {
        const auto first = static_cast<std::size_t>(writeCount % lengthFrames);
        return writeCount >= lengthFrames && first + count <= lengthFrames ? frames.data() + first : nullptr;
    }
    void advance(std::uint32_t count) noexcept { writeCount += count; }

    // process for each frame in turn; input and output may be the same frames.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
    {
        if (StereoSample* stored = swapRun(count))
        {
            std::uint32_t i = 0;
            // Two frames at a time; both are read before either is written, so output may be input.
            for (; i + 2 <= count; i += 2)
            {
                const Float4 in = Float4::load(&input[i].left);
                const Float4 delayed = Float4::load(&stored[i].left);
                delayed.store(&output[i].left);
                in.store(&stored[i].left);
            }
            for (; i < count; ++i)
            {
                const StereoSample in = input[i];
                output[i] = stored[i];
                stored[i] = in;
            }
            writeCount += count;
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            output[i] = process(input[i]);
    }

    void reset() noexcept { writeCount = 0; }

    std::uint64_t getWriteCount() const noexcept { return writeCount; }

private:
    std::array<StereoSample, lengthFrames> frames {};
    std::uint64_t writeCount = 0;
};
} // namespace vorlen::v5
