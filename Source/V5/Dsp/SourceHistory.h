#pragma once

#include "V5/Dsp/StereoSample.h"

#include <cstdint>
#include <vector>

namespace vorlen::v5
{
// The ring of the recent stereo input that the time-domain algorithms read.
// prepare runs on the message thread and is the only place that allocates; write, reset and frameAt run on
// the audio thread.
class SourceHistory
{
public:
    // The longest history the engine keeps: 8 s of buffer plus room for what reads past it.
    static constexpr double longestSeconds = 8.05;
    // Frames a block may write ahead of the sample its readers stand at; the storage keeps them apart from the
    // oldest frames still held.
    static constexpr std::uint64_t writeAheadFrames = 64;

    // What a reader gets for one sample: the ring as it stands, built fresh for every sample. The storage is a
    // power of two, so frame n lives at n & mask; only the newest `capacity` frames count as held.
    struct View
    {
        const StereoSample* frames = nullptr;
        std::uint64_t capacity = 0;   // frames held
        std::uint64_t writeCount = 0; // frames ever written since the last reset
        std::int32_t channels = 0;
        std::uint64_t mask = 0; // storage size - 1
    };

    struct Frame
    {
        StereoSample sample;
        bool found = false;
    };

    // Throws std::invalid_argument ("Invalid source history preparation") unless 8 to 384 kHz, mono or
    // stereo and 0 < seconds <= 8.05.
    void prepare(double sampleRate, int channels, double seconds);

    // Stores one already sanitised input frame; in mono the left input fills both channels.
    void write(float left, float right) noexcept
    {
        if (capacity == 0)
            return;
        frames[static_cast<std::size_t>(writeCount & mask)] = { left, channelCount == 1 ? left : right };
        ++writeCount;
    }

    void reset() noexcept { writeCount = 0; }

    View view() const noexcept { return { frames.data(), capacity, writeCount, channelCount, mask }; }

    // The frame written at index, unless it was overwritten or not written yet.
    static Frame frameAt(const View& view, std::uint64_t index) noexcept
    {
        if (view.frames == nullptr || view.capacity == 0 || index >= view.writeCount
            || view.writeCount - index > view.capacity)
            return {};
        return { view.frames[static_cast<std::size_t>(index & view.mask)], true };
    }

    std::uint64_t getCapacity() const noexcept { return capacity; }
    std::uint64_t getWriteCount() const noexcept { return writeCount; }
    std::int32_t getChannelCount() const noexcept { return channelCount; }

private:
    std::vector<StereoSample> frames;
    std::uint64_t capacity = 0;
    std::uint64_t mask = 0;
    std::uint64_t writeCount = 0;
    std::int32_t channelCount = 0;
};
} // namespace vorlen::v5
