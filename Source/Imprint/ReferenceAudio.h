#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::v5
{
// One stereo frame of a reference sample; a mono sample stores its value in both.
struct ReferenceFrame
{
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const ReferenceFrame&) const noexcept = default;
};

// A decoded reference sample: the whole file as stereo float frames at its own rate, with the content fingerprint
// that names it everywhere else. Filled on the loading worker before it is shared; read-only once inside a published
// analysis set, so any thread holding the set may read it. It owns its name and frames and is moved, not copied.
struct ReferenceAudio
{
    static constexpr std::int32_t minimumSampleRate = 8000;
    static constexpr std::int32_t maximumSampleRate = 192000;
    static constexpr std::uint64_t minimumFrames = 64;
    static constexpr std::uint64_t maximumFrames = 4194304;
    static constexpr std::uint64_t maximumSeconds = 60;
    static constexpr std::size_t maximumNameBytes = 127;
    static constexpr float maximumMagnitude = 16.0f;
    // Every frame costs this much decoded, mono or stereo.
    static constexpr std::uint64_t bytesPerFrame = 8;

    // The bank: every reference of one instance.
    static constexpr std::size_t maximumBankRecords = 8;
    static constexpr std::uint64_t maximumBankBytes = 33554432; // 32 MiB of decoded frames in all

    std::uint64_t id = 0; // fingerprint(); 0 until fingerprinted
    std::int32_t sampleRate = 48000;
    std::int32_t channels = 2;
    std::string name;
    std::vector<ReferenceFrame> frames;

    // 64-bit FNV-1a over the rate, the channel count, the frame count (low 32 bits) and every sample's bit pattern,
    // all little-endian; never 0. The id and the name take no part.
    [[nodiscard]] std::uint64_t fingerprint() const noexcept;

    // Rate, channels, frame count (also at most 60 seconds), name, samples (finite, at most 16 in magnitude, equal
    // channels when mono) and, when asked, the id being the fingerprint.
    [[nodiscard]] bool isValid(bool requireFingerprint) const noexcept;

    [[nodiscard]] std::uint64_t decodedBytes() const noexcept { return frames.size() * bytesPerFrame; }
};
} // namespace vorlen::v5
