#pragma once

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/StereoSample.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlen::v5
{
// The ring of the recent stereo input that the time-domain algorithms read, one float array per channel.
// prepare runs on the message thread and is the only place that allocates; write, reset and frameAt run on
// the audio thread.
class SourceHistory
{
public:
    // The longest history the engine keeps: 8 s of buffer plus room for what reads past it.
    static constexpr double longestSeconds = 8.05;
    // Frames a block may write ahead of the sample its readers stand at (the engine's steady spans write up to 256);
    // the storage keeps them apart from the oldest frames still held.
    static constexpr std::uint64_t writeAheadFrames = 256;
    // The first frames of the storage repeat after its end, so that up to this many consecutive frames can be read
    // from any place without a wrap.
    static constexpr std::size_t mirrorFrames = 64;

    // What a reader gets: the ring as it stands at one sample. The storage is a power of two, so frame n lives at
    // place n & mask; only the newest `capacity` frames count as held. In mono both channels read the same array.
    struct View
    {
        const float* left = nullptr;
        const float* right = nullptr;
        std::uint64_t capacity = 0;   // frames held
        std::uint64_t writeCount = 0; // frames ever written since the last reset
        std::int32_t channels = 0;
        std::uint64_t mask = 0; // storage size - 1

        [[nodiscard]] std::size_t placeOf(std::uint64_t index) const noexcept
        {
            return static_cast<std::size_t>(index & mask);
        }

        // The frame was written and is not overwritten yet.
        [[nodiscard]] bool holds(std::uint64_t index) const noexcept
        {
            return left != nullptr && capacity != 0 && index < writeCount && writeCount - index <= capacity;
        }
    };

    struct Frame
    {
        StereoSample sample;
        bool found = false;
    };

    // Throws std::invalid_argument ("Invalid source history preparation") unless 8 to 384 kHz, mono or
    // stereo and 0 < seconds <= 8.05.
    void prepare(double sampleRate, int channels, double seconds);

    // Stores one already sanitised input frame; in mono only the left input is kept, and read for both channels.
    void write(float left, float right) noexcept
    {
        if (capacity == 0)
            return;
        const auto place = static_cast<std::size_t>(writeCount & mask);
        leftFrames[place] = left;
        if (place < mirrorFrames)
            leftFrames[place + storageFrames] = left;
        if (channelCount == 2)
        {
            rightFrames[place] = right;
            if (place < mirrorFrames)
                rightFrames[place + storageFrames] = right;
        }
        ++writeCount;
    }

    // write for each frame in turn, each channel clamped to the live-input range of +/-16 first.
    void writeClamped(const float* left, const float* right, std::uint32_t count) noexcept
    {
        if (capacity == 0)
            return;
        const auto first = static_cast<std::size_t>(writeCount & mask);
        // Clear of the mirrored head and of the end: each channel is one plain copy.
        if (first >= mirrorFrames && first + count <= storageFrames)
        {
            copyClamped(left, leftFrames.data() + first, count);
            if (channelCount == 2)
                copyClamped(right, rightFrames.data() + first, count);
            writeCount += count;
            return;
        }
        for (std::uint32_t i = 0; i < count; ++i)
            write(sanitiseInput(left[i]), sanitiseInput(right[i]));
    }

    // Where the next count frames of a stereo history go when they are clear of the mirrored head and of the end, so
    // that a caller can store them itself, sanitised as write does, and then advance by count; null otherwise.
    [[nodiscard]] float* stereoRun(std::uint32_t count, float*& right) noexcept
    {
        const auto first = static_cast<std::size_t>(writeCount & mask);
        if (capacity == 0 || channelCount != 2 || first < mirrorFrames || first + count > storageFrames)
            return nullptr;
        right = rightFrames.data() + first;
        return leftFrames.data() + first;
    }
    void advance(std::uint32_t count) noexcept { writeCount += count; }

    void reset() noexcept { writeCount = 0; }

    View view() const noexcept
    {
        const float* left = leftFrames.data();
        return { left, channelCount == 2 ? rightFrames.data() : left, capacity, writeCount, channelCount, mask };
    }

    // The frame written at index, unless it was overwritten or not written yet.
    static Frame frameAt(const View& view, std::uint64_t index) noexcept
    {
        if (! view.holds(index))
            return {};
        const std::size_t place = view.placeOf(index);
        return { { view.left[place], view.right[place] }, true };
    }

    std::uint64_t getCapacity() const noexcept { return capacity; }
    std::uint64_t getWriteCount() const noexcept { return writeCount; }
    std::int32_t getChannelCount() const noexcept { return channelCount; }

private:
    static void copyClamped(const float* input, float* stored, std::uint32_t count) noexcept
    {
        std::uint32_t i = 0;
        for (; i + 4 <= count; i += 4)
            clampedFinite(Float4::load(input + i), liveInputLimit).store(stored + i);
        for (; i < count; ++i)
            stored[i] = sanitiseInput(input[i]);
    }

    std::vector<float> leftFrames;  // storageFrames + mirrorFrames
    std::vector<float> rightFrames; // the same in stereo, empty in mono
    std::size_t storageFrames = 0;
    std::uint64_t capacity = 0;
    std::uint64_t mask = 0;
    std::uint64_t writeCount = 0;
    std::int32_t channelCount = 0;
};
} // namespace vorlen::v5
