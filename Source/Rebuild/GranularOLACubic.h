#pragma once

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorlen::v5
{
// Sixteen Hann-windowed grains started at a steady rate from seeded random places in the recent input history,
// read with the cubic history reader and summed with window normalisation; fades to the dry input when no
// grain sounds. prepare runs on the message thread; configure, process, reset and requestRestart run on the
// audio thread and never allocate, lock or block.
class GranularOLACubic
{
public:
    static constexpr std::size_t grainCount = 16;
    static constexpr std::size_t windowPoints = 2049;
    // The longest stretch processRun sums at once; longer runs go in stretches of it.
    static constexpr std::uint32_t maximumRun = 16;

    // 'VORL' read big-endian.
    static constexpr std::uint32_t defaultSeed = 0x564F524Cu;

    struct Settings
    {
        double sizeSeconds = 0.08;   // grain length, 0.006..0.25
        double density = 4.0;        // grains started per grain length, 2..8
        double spreadSeconds = 0.12; // how far back from the newest frame grains start, 0.01..2
        double scatter = 0.25;       // random variation of the start, 0..1 of the spread
        double speed = 1.0;          // history frames read per sample, -1..1
        std::uint32_t seed = defaultSeed;
    };

    // A grain sounds while age < length.
    struct Grain
    {
        double start = 0.0;       // history index of the first frame read
        double step = 1.0;        // history frames per sample
        std::uint32_t age = 0;    // samples played
        std::uint32_t length = 0; // samples
        double windowStep = 0.0;  // window table steps per sample
    };

    // Sets the rate (Hz, clamped to 8..384 kHz; non-finite 48 kHz), fills the window and clears the state.
    void prepare(double sampleRate) noexcept;

    // Clamps every field; a non-finite field takes its default. The generator restarts only when the seed changes.
    // Running grains keep the start, speed and length they were started with.
    void configure(const Settings& settings) noexcept;

    // Every grain silent, the generator back at its seed, the next grain due at once, counters and fade 0.
    void reset() noexcept;

    // Note Trigger note-on: the next sample tries to start a grain.
    void requestRestart() noexcept { countdown = 0; }

    // One frame: the history view must already hold the current input as its newest frame.
    [[nodiscard]] StereoSample process(const SourceHistory::View& view, StereoSample input) noexcept;

    // process for `count` frames in turn: `first` is the view at the first of them, and the history already holds
    // every frame of the run.
    void processRun(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                    std::uint32_t count) noexcept;

    [[nodiscard]] Settings getSettings() const noexcept
    {
        return { sizeSeconds, density, spreadSeconds, scatter, speed, seed };
    }
    [[nodiscard]] const std::array<Grain, grainCount>& getGrains() const noexcept { return grains; }
    [[nodiscard]] std::uint32_t activeGrainCount() const noexcept;
    // age / length of the first sounding grain, 0 when none sounds.
    [[nodiscard]] double cycleProgress() const noexcept;
    [[nodiscard]] double getFade() const noexcept { return fade; }
    [[nodiscard]] std::int32_t getCountdown() const noexcept { return countdown; }
    // Grains not started because all sixteen were sounding.
    [[nodiscard]] std::uint32_t getDropped() const noexcept { return dropped; }
    // Grain reads that fell outside the held history.
    [[nodiscard]] std::uint32_t getMisses() const noexcept { return misses; }

private:
    // The sums of the sounding grains over a run of samples: four lanes per channel and the window values of each
    // sample, the samples one after the other so that neighbours load and add together.
    struct Lanes
    {
        alignas(32) float left[maximumRun][4];
        alignas(32) float right[maximumRun][4];
        alignas(32) float gains[maximumRun];

        // The first `count` samples' sums at 0.
        void clear(std::uint32_t count) noexcept;
    };

    // A window table point and the rise to the next one, so that interpolating takes one table entry.
    struct WindowPoint
    {
        float value = 0.0f;
        float rise = 0.0f;
    };

    void startGrainWhenDue(const SourceHistory::View& view) noexcept;
    void addGrain(Grain& grain, const SourceHistory::View& view, Lanes& lanes, std::uint32_t count) noexcept;
    [[nodiscard]] StereoSample mix(const Lanes& lanes, std::uint32_t sample, StereoSample input) noexcept;

    std::array<Grain, grainCount> grains {};
    std::array<WindowPoint, windowPoints> window {};
    double sizeSeconds = 0.08;
    double density = 4.0;
    double spreadSeconds = 0.12;
    double scatter = 0.25;
    double speed = 1.0;
    std::uint32_t seed = defaultSeed;
    double rate = 48000.0;                     // Hz
    double fadeStep = 1.0 / (0.005 * 48000.0); // 5 ms between the dry input and the grains
    double fade = 0.0;
    std::uint32_t generatorState = defaultSeed; // xorshift32
    std::int32_t countdown = 0;                 // samples until the next grain is due
    std::uint32_t dropped = 0;
    std::uint32_t misses = 0;
};
} // namespace vorlen::v5
