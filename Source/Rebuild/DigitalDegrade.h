#pragma once

#include "V5/Dsp/StereoSample.h"

#include <cstdint>
#include <limits>

namespace vorlen::v5
{
// Lowers the resolution and the sample clock of a stereo signal: a mid-rise quantiser scaled to a peak
// follower, a sample-and-hold clock with seeded random jitter, and an optional slew toward the held value.
// prepare runs on the message thread; configure, process and reset run on the audio thread and never
// allocate, lock or block.
class DigitalDegrade
{
public:
    struct Settings
    {
        std::int32_t bits = 12;   // 2..24; 24 leaves the signal unquantised
        double clockRatio = 0.25; // hold-clock rate relative to the sample rate, 1/64..1
        double jitter = 0.0;      // 0..0.9
        double slew = 0.0;        // 0..1
        std::uint32_t seed = 137; // seed of the jitter generator
    };

    // Sets the rate (Hz, clamped to 8..384 kHz; non-finite 48 kHz), applies the current settings again so that
    // the slew follows the rate, and clears the state.
    void prepare(double sampleRate) noexcept;

    // Clamps every field; the generator restarts only when the seed changes.
    void configure(const Settings& settings) noexcept;

    // Clock and hold state cleared, the generator restarted from its seed (also the Note Trigger restart).
    void reset() noexcept;

    [[nodiscard]] StereoSample process(StereoSample input) noexcept;

    // process for each frame in turn; input and output may be the same frames.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;

    [[nodiscard]] Settings getSettings() const noexcept { return { bits, clockRatio, jitter, slew, seed }; }
    [[nodiscard]] std::uint64_t getClockEvents() const noexcept { return clockEvents; }
    [[nodiscard]] double getClockStep() const noexcept { return clockStep; }

    // How the hold clock runs: every sample a clock event (clock ratio 1 without jitter), a steady step (the clock
    // ratio), or a step jittered at each event.
    enum class ClockKind
    {
        everySample,
        steady,
        jittered
    };

private:
    void applyDerived() noexcept;
    template <ClockKind kind, bool slews>
    void runClock(const StereoSample* input, StereoSample* frames, std::uint32_t count) noexcept;

    std::int32_t bits = 12;
    double clockRatio = 0.25;
    double jitter = 0.0;
    double slew = 0.0;
    std::uint32_t seed = 137;
    StereoSample held;               // the values held since the last clock event
    StereoSample out;                // the slewed output
    double rate = 48000.0;           // Hz
    double clockPhase = 1.0;         // a clock event happens when it reaches 1
    double clockStep = 1.0;          // phase increment per sample
    double quantiserLevels = 2048.0; // steps per polarity, 2^(bits - 1)
    double slewCoefficient = 1.0;    // one-pole coefficient toward the held value; 1 means no slew
    double peak = 0.0;
    double peakDecay = 0.9997396172388102; // exp(-1 / (0.08 x 48000)): 80 ms release, set again by prepare
    // A peak at or above it stays at or above the flush threshold over a stretch of a run; none before prepare.
    double flushFreePeak = std::numeric_limits<double>::infinity();
    std::uint32_t generatorState = 137; // xorshift32
    std::uint64_t clockEvents = 0;
};
} // namespace vorlen::v5
