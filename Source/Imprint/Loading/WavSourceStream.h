#pragma once

#include "Imprint/WavValidation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
// validateWavFile over an opened file: positions and reads the stream only; `fileSize` is the stream's total length.
[[nodiscard]] WavLayout validateWavFile(juce::InputStream& file, juce::int64 fileSize) noexcept;

// What the framework's WAV reader is shown of a validated file: a canonical RIFF/WAVE stream made of a synthesised
// header holding only "fmt " and "data", the data bytes read from their place in the file, and a pad byte 0 when the
// data size is odd. No other chunk and no byte outside the data chunk reaches the reader, and an RF64 file reaches it
// as plain RIFF.
//
// The framework's reader fills a short read with zeros and still reports success, so a file that shrinks or fails
// after validation is noticed here instead: `isTruncated` tells the decoder after its last block. Used on the loader's
// worker thread only, by the reader made from it.
class WavSourceStream : public juce::InputStream
{
public:
    // `layout` must be one that validateWavFile accepted for `file`.
    WavSourceStream(std::unique_ptr<juce::InputStream> file, const WavLayout& layout);
    ~WavSourceStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read(void* destination, int bytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition(juce::int64 newPosition) override;

    // The file could not be positioned or delivered fewer data bytes than it held when it was validated.
    [[nodiscard]] bool isTruncated() const noexcept { return truncated; }

private:
    std::unique_ptr<juce::InputStream> file;
    WavLayout layout;
    std::array<std::uint8_t, 80> header {};
    std::uint32_t headerSize = 0; // format size + 28: 44 or 68
    std::uint64_t position = 0;
    std::uint64_t totalLength = 0;
    bool truncated = false;

    JUCE_DECLARE_NON_COPYABLE(WavSourceStream)
};
} // namespace vorlen::v5
