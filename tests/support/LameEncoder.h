#pragma once

#include "WavBuilder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// MP3 files made by Debian's lame (installed by scripts/install-deps.sh) in the test run, from a 16-bit WAV of the
// frames a test gives: real encoder output at every MPEG rate, with and without the info frame that names the
// encoder's delay and padding.
namespace vorlen::test
{
enum class Mp3Mode
{
    constantBitrate,     // 64 kbit/s, which every MPEG version allows
    variableBitrate,     // lame's quality 4
    constantWithoutInfo, // 64 kbit/s without the info frame: no frame count, no delay or padding to remove
};

// The MP3 bytes of `frames` at `sampleRate` (one of the nine MPEG rates, never resampled); mono takes the left values.
// Throws when lame is missing or fails.
[[nodiscard]] Bytes lameMp3(std::uint32_t sampleRate, std::uint16_t channels, Mp3Mode mode,
                            const std::vector<std::array<float, 2>>& frames);

// The MP3 file between an ID3v2.3 tag of one title frame and an ID3v1 tag, as taggers leave it. The ID3v2 tag claims
// its own size unless `claimedBytes` is given (at most 2^28 - 1, the size field's four 7-bit bytes).
[[nodiscard]] Bytes withId3Tags(const Bytes& mp3, std::optional<std::uint32_t> claimedBytes = {});
} // namespace vorlen::test
