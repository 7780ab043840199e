#pragma once

#include "V5/Dsp/StereoSample.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

// Reproducible test signals. Every generator is deterministic, so a failing sample index names the same input on
// every run and every machine.
namespace vorlen::test
{
// White noise in -1..1 as a stream: xorshift32 (shifts 13, 17, 5), its top 24 bits scaled.
class Noise
{
public:
    explicit Noise(std::uint32_t seed = 0x2545F491u) : state(seed != 0 ? seed : 1u) {}

    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }

    // Left, then right: the two channels differ.
    v5::StereoSample frame()
    {
        const float left = next();
        return { left, next() };
    }

private:
    std::uint32_t state;
};

// A different reproducible value in -1..1 for every sample index and channel, for tests that name the input of any
// index without keeping it.
inline float noiseAt(std::uint64_t n, int channel)
{
    std::uint32_t h = static_cast<std::uint32_t>(n * 2246822519u) ^ (channel == 0 ? 0x85ebca6bu : 0xc2b2ae35u);
    h ^= h >> 13;
    h *= 0x27d4eb2fu;
    h ^= h >> 16;
    return static_cast<float>(h >> 8) / 8388608.0f - 1.0f;
}

inline v5::StereoSample noiseFrameAt(std::uint64_t n)
{
    return { noiseAt(n, 0), noiseAt(n, 1) };
}

// `count` frames of Noise scaled to `level`; mono input repeats the left channel, as the processor hands it over.
inline std::vector<v5::StereoSample> noiseFrames(std::size_t count, int channels, std::uint32_t seed = 0x1234567u,
                                                 float level = 0.9f)
{
    Noise noise(seed);
    std::vector<v5::StereoSample> frames(count);
    for (auto& frame : frames)
    {
        const auto f = noise.frame();
        frame = { level * f.left, channels == 1 ? level * f.left : level * f.right };
    }
    return frames;
}

// sin(2 pi f n / rate) at a sample index n, which may be fractional (a read between frames).
inline double sineAt(double n, double frequencyHz, double rate)
{
    return std::sin(2.0 * std::numbers::pi * frequencyHz * n / rate);
}

// Values a host or a broken plug-in before ours may hand over: not numbers, infinities, the ends of the float
// range, subnormals, and values just beyond the +/-16 the engines take as live input.
inline constexpr float hostileValues[] = {
    std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    1.0e30f,
    -1.0e30f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    std::numeric_limits<float>::denorm_min(),
    -std::numeric_limits<float>::denorm_min(),
    1.0e-42f,
    17.0f,
    -16.5f,
    16.0f,
    -0.25f,
    0.5f,
};

inline constexpr std::size_t hostileCount = std::size(hostileValues);
} // namespace vorlen::test
