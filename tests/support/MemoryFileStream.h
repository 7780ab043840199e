#pragma once

#include "WavBuilder.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

// A file in memory as a reader sees it through a stream of the file's length: it notes how many bytes it delivered,
// and delivers none from `available` on, as a file cut short after it was opened (whose length stays what it was).
namespace vorlen::test
{
class MemoryFileStream final : public juce::InputStream
{
public:
    explicit MemoryFileStream(const Bytes& content) : bytes(content) {}

    juce::int64 getTotalLength() override { return static_cast<juce::int64>(bytes.size()); }
    bool isExhausted() override { return position >= end(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }
    int read(void* destination, int count) override
    {
        const auto delivered = static_cast<int>(std::clamp<juce::int64>(end() - position, 0, std::max(count, 0)));
        if (delivered > 0)
            std::memcpy(destination, bytes.data() + position, static_cast<std::size_t>(delivered));
        position += delivered;
        bytesRead += static_cast<std::uint64_t>(delivered);
        return delivered;
    }

    std::size_t available = std::numeric_limits<std::size_t>::max();
    std::uint64_t bytesRead = 0;

private:
    juce::int64 end() const { return static_cast<juce::int64>(std::min(available, bytes.size())); }

    const Bytes& bytes;
    juce::int64 position = 0;
};
} // namespace vorlen::test
