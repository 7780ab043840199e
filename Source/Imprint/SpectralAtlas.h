#pragma once

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// A reference sample condensed into 32 frames of 32 logarithmic bands, with each frame's level, stereo balance
// and spectral centroid. Plain fixed-size data, copied whole.
struct SpectralAtlas
{
    static constexpr std::size_t frameCount = 32;
    static constexpr std::size_t bandCount = 32;

    // Frame-major (frame f, band b at f x 32 + b): band magnitude relative to the frame's band RMS, x 0.25,
    // clamped to 0..1, scaled to 0..65535.
    std::array<std::uint16_t, frameCount * bandCount> magnitudes {};
    std::array<std::uint16_t, frameCount> levels {};  // frame RMS relative to the loudest frame, 0..65535
    std::array<std::int8_t, frameCount> balance {};   // -100 left only .. +100 right only
    std::array<std::uint8_t, frameCount> centroid {}; // band units: 0..255 for bands 0..31
    std::uint8_t valid = 0;                           // 1 when the loudest frame is not silent

    bool operator==(const SpectralAtlas&) const noexcept = default;
};
} // namespace vorlen::v5
