/*
 * Derives a sample's identity from its content and checks the limits a record must keep. The
 * fingerprint feeds the format fields and then the raw sample bits through one running hash. The
 * validity check can recompute it, so the id must be stored before a check that requires it.
 */
#include "Imprint/ReferenceAudio.h"

#include <bit>
#include <cmath>

namespace vorlen::v5
{
namespace
{
constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

class Fnv1a
{
public:
    void word(std::uint32_t value) noexcept
    {
        // Shifting takes the low byte first on any host, so equal content hashes alike whatever
        // the machine's byte order.
        for (int shift = 0; shift < 32; shift += 8)
            hash = (hash ^ ((value >> shift) & 0xFFu)) * fnvPrime;
    }

    [[nodiscard]] std::uint64_t value() const noexcept { return hash; }

private:
    std::uint64_t hash = fnvOffsetBasis;
};

bool isNameByte(char c) noexcept
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E && c != '/' && c != '\\';
}

bool isSample(float x) noexcept
{
    return std::isfinite(x) && std::fabs(x) <= ReferenceAudio::maximumMagnitude;
}
} // namespace

std::uint64_t ReferenceAudio::fingerprint() const noexcept
{
    Fnv1a hash;
    hash.word(static_cast<std::uint32_t>(sampleRate));
    hash.word(static_cast<std::uint32_t>(channels));
    hash.word(static_cast<std::uint32_t>(frames.size()));

    for (const auto& frame : frames)
    {
        hash.word(std::bit_cast<std::uint32_t>(frame.left));
        hash.word(std::bit_cast<std::uint32_t>(frame.right));
    }

    // 0 means "not fingerprinted", so no content may hash to it.
    return hash.value() == 0 ? 1 : hash.value();
}

bool ReferenceAudio::isValid(bool requireFingerprint) const noexcept
{
    if (sampleRate < minimumSampleRate || sampleRate > maximumSampleRate)
        return false;
    if (channels != 1 && channels != 2)
        return false;

    const std::uint64_t frameCount = frames.size();
    // At 8000 Hz the 60 seconds end at 480000 frames; at 96000 Hz they would allow 5760000, so the
    // cap of 4194304 decides.
    if (frameCount < minimumFrames || frameCount > maximumFrames
        || frameCount > maximumSeconds * static_cast<std::uint64_t>(sampleRate))
        return false;

    if (name.empty() || name.size() > maximumNameBytes)
        return false;
    for (const char c : name)
        if (! isNameByte(c))
            return false;

    const bool mono = channels == 1;
    for (const auto& frame : frames)
        if (! isSample(frame.left) || ! isSample(frame.right) || (mono && frame.right != frame.left))
            return false;

    // Hashing reads every frame again, so it comes last, and an id of 0 is refused without it.
    return ! requireFingerprint || (id != 0 && id == fingerprint());
}
} // namespace vorlen::v5
