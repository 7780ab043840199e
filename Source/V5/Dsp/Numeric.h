#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vorlen::v5
{

// x clamped to 0..1; fallback (returned as given) when x is NaN or infinite.
[[nodiscard]] inline double clampUnit(double x, double fallback) noexcept
{
    if (! std::isfinite(x))
        return fallback;

    return std::clamp(x, 0.0, 1.0);
}

// x clamped to low..high; fallback (returned as given) when x is NaN or infinite.
[[nodiscard]] inline double clampOr(double x, double low, double high, double fallback) noexcept
{
    return std::isfinite(x) ? std::clamp(x, low, high) : fallback;
}

// value moved toward goal by at most step.
[[nodiscard]] inline double approach(double value, double goal, double step) noexcept
{
    return value + std::clamp(goal - value, -step, step);
}

// Whether approach would leave value exactly as it is, the sign of a zero included: a ramp at rest. At its goal it
// adds a zero, which turns only a negative zero into a positive one; away from it the steps used here always move it.
[[nodiscard]] inline bool approachHolds(double value, double goal, double step) noexcept
{
    if (value != goal)
        return std::bit_cast<std::uint64_t>(approach(value, goal, step)) == std::bit_cast<std::uint64_t>(value);
    return ! (value == 0.0 && std::signbit(value));
}

// The step per sample of a linear ramp that crosses 0..1 in the given time.
[[nodiscard]] inline double rampStep(double seconds, double sampleRate) noexcept
{
    return 1.0 / (seconds * sampleRate);
}

// The sample rates every part of the engine accepts.
inline constexpr double minimumSampleRate = 8000.0;
inline constexpr double maximumSampleRate = 384000.0;
inline constexpr double defaultSampleRate = 48000.0;

[[nodiscard]] inline bool isSupportedSampleRate(double rate) noexcept
{
    return std::isfinite(rate) && rate >= minimumSampleRate && rate <= maximumSampleRate;
}

// A rate clamped into the supported range; a non-finite rate becomes the default.
[[nodiscard]] inline double clampSampleRate(double rate) noexcept
{
    return clampOr(rate, minimumSampleRate, maximumSampleRate, defaultSampleRate);
}

// Stores x clamped to -1e12..1e12 in target. A non-finite x leaves target as it was, so a
// value that has run away keeps its last good state instead of poisoning later arithmetic.
inline void clampFinite(double& target, double x) noexcept
{
    if (std::isfinite(x))
        target = std::clamp(x, -1.0e12, 1.0e12);
}

// The largest magnitude of a live input sample as the engines take it.
inline constexpr float liveInputLimit = 16.0f;

// A live input sample as the engines take it: non-finite becomes 0, anything else is clamped to +/-16.
[[nodiscard]] inline float sanitiseInput(float x) noexcept
{
    if (! std::isfinite(x))
        return 0.0f;

    return std::clamp(x, -liveInputLimit, liveInputLimit);
}

// An engine result on its way out: non-finite becomes 0, anything else is clamped to the float range,
// so a failing engine can never hand NaN or infinity on.
[[nodiscard]] inline float guardOutput(double x) noexcept
{
    if (! std::isfinite(x))
        return 0.0f;

    // Compared by value: std::clamp hands back a reference to a bound, which AddressSanitizer reports as a read
    // after the bound's scope once this is inlined into a run loop.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(x < -largest ? -largest : (largest < x ? largest : x));
}

// A pure function of one double remembered for its last argument: a curve whose argument seldom changes between two
// control ticks costs a compare instead of a pow. The argument is compared by its bits, so -0 and NaN are kept apart.
struct LastValueMemo
{
    std::uint64_t argumentBits = 0x7ff8'dead'0000'0001u; // a NaN no caller passes
    double result = 0.0;

    template <typename Function>
    [[nodiscard]] double operator()(double x, Function&& function) noexcept
    {
        const auto bits = std::bit_cast<std::uint64_t>(x);
        if (bits != argumentBits)
        {
            argumentBits = bits;
            result = function(x);
        }
        return result;
    }
};

// a % divisor for 32-bit values by two multiplications instead of a division (exact for every a and every divisor
// from 1 up); the constant is kept for the last divisor.
struct Remainder32
{
    std::uint32_t divisor = 0;
    std::uint64_t inverse = 0;

    [[nodiscard]] std::uint32_t of(std::uint32_t a, std::uint32_t d) noexcept
    {
        if (d != divisor)
        {
            divisor = d;
            inverse = ~std::uint64_t { 0 } / d + 1;
        }
        __extension__ using Wide = unsigned __int128;
        const std::uint64_t fraction = inverse * a;
        return static_cast<std::uint32_t>((static_cast<Wide>(fraction) * d) >> 64);
    }
};

// One step of the 32-bit xorshift generator (shifts 13, 17, 5) that the grain and degrade engines use;
// returns the new state.
inline std::uint32_t xorshift32(std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace vorlen::v5
