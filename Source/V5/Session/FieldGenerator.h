#pragma once

#include "V5/Session/Pcg32.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
// A sound's performance-field landscape: sixteen jitter values, four per pad corner, drawn from one seeded stream.
// Plain data, copied with the sound; the audio thread only reads its adopted copy.
struct FieldGenerator
{
    static constexpr std::uint32_t currentVersion = 1;
    // The ASCII bytes "FIELD" and "FIELDVOR" read big-endian.
    static constexpr std::uint64_t streamSequence = 0x4649454C44ull;
    static constexpr std::uint64_t defaultSeed = 0x4649454C44564F52ull;
    static constexpr std::size_t jitterCount = 16;
    // What a stored jitter value keeps within, either way: the float nearest 0.15. It lies just above 0.15, and draws
    // at either end of the span round to it.
    static constexpr float storedJitterLimit = static_cast<float>(0.15);

    std::uint32_t version = currentVersion;
    std::uint64_t seed = defaultSeed;
    std::uint64_t epoch = 0;
    Pcg32 stream {};
    std::array<float, jitterCount> jitter {};

    // A new field: the stream seeded with s and the 16 values drawn in order, epoch 0.
    explicit FieldGenerator(std::uint64_t s = defaultSeed) noexcept;

    // NEW FIELD (variate false) draws all 16 values again; VARIATE (true) nudges one to three of them by 0.02 to 0.06
    // toward the other sign. Either counts one epoch.
    void regenerate(bool variate) noexcept;

    // The four offsets at a pad position: the corners' values blended bilinearly. x and y are clamped to 0..1, and a
    // non-finite coordinate stands for the centre.
    [[nodiscard]] std::array<double, 4> offsetsAt(double x, double y) const noexcept;

    bool operator==(const FieldGenerator&) const noexcept = default;
};
} // namespace vorlen::v5
