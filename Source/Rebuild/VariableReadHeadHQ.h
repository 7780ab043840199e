#pragma once

#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"

#include <cstdint>
#include <memory>

namespace vorlen::v5
{
class SincHistoryReader;

// A read head that trails the input by a set delay and moves through the input history at -1..1 frames per
// sample; when it drifts out of the readable frames, or is asked to restart, it jumps back to the set delay
// with a raised-cosine crossfade. Reads between frames go through SincHistoryReader.
// prepare runs on the message thread and is the only place that allocates (the interpolation table, once);
// configure, process, reset and requestRestart run on the audio thread and never allocate, lock or block.
class VariableReadHeadHQ
{
public:
    struct Settings
    {
        double delaySeconds = 0.12; // behind the input, 0.025..2
        double speed = 0.8;         // history frames per sample, -1..1: 1 holds the delay, 0 holds the head still
        double widthSeconds = 0.01; // jump crossfade, 0.002..0.04
    };

    // Builds the interpolation table: creates it on the first call, fills it on every call.
    void prepare();

    // Sets the rate (Hz, clamped to 8..384 kHz; non-finite 48 kHz), builds the table as prepare() does and
    // puts the head back to its start.
    void prepare(double sampleRate);

    // Clamps every field; a non-finite one takes its default. A delay that differs from the stored one makes
    // the head jump back at the next moment no crossfade runs.
    void configure(const Settings& settings) noexcept;

    // Back to the start: inactive, restart pending, the next crossfade fades from the dry input, positions and
    // counters 0, no speed ramp pending. Keeps the settings and the table.
    void reset() noexcept;

    // Jumps back to the set delay at the next moment no crossfade runs (Note Trigger note-on).
    void requestRestart() noexcept { restart = true; }

    // One frame: the history view must already hold the current input as its newest frame. The input is
    // returned while the history is too short for the set delay.
    [[nodiscard]] StereoSample process(const SourceHistory::View& view, StereoSample input) noexcept;

    // process for `count` frames in turn: `first` is the view at the first of them, and the history already holds
    // every frame of the run.
    void processRun(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                    std::uint32_t count) noexcept;

    [[nodiscard]] Settings getSettings() const noexcept { return { delaySeconds, speed, widthSeconds }; }
    [[nodiscard]] double getPosition() const noexcept { return position; } // history index of the head
    [[nodiscard]] std::uint32_t getMisses() const noexcept { return misses; }
    [[nodiscard]] bool isActive() const noexcept { return active; }

private:
    struct ReadableSpan;

    void updateLengths() noexcept;
    [[nodiscard]] bool crossfadeRunning() const noexcept { return crossfadePosition < crossfadeLengthSamples; }
    void rampSpeed() noexcept;
    void jumpBack(const ReadableSpan& span) noexcept;
    [[nodiscard]] StereoSample crossfadeFrom(const SincHistoryReader& reader, const SourceHistory::View& view,
                                             StereoSample input, StereoSample head) noexcept;
    [[nodiscard]] StereoSample step(const SincHistoryReader& reader, const SourceHistory::View& view,
                                    StereoSample input) noexcept;

    std::unique_ptr<float[]> table; // SincHistoryReader::tableSize floats
    bool tableReady = false;
    double delaySeconds = 0.12;
    double speed = 0.8;
    double widthSeconds = 0.01;
    double rate = 48000.0;                     // Hz
    double speedStep = 1.0 / (0.02 * 48000.0); // the speed's change per sample: 20 ms from 0 to 1
    std::uint32_t crossfadeSamples = 480;      // jump crossfade: widthSeconds x rate
    double lagSamples = 0.12 * 48000.0;        // delaySeconds x rate
    double position = 0.0;                     // fractional history index of the head
    double previousPosition = 0.0;             // the head before the last jump: the crossfade source
    double currentSpeed = 0.8;                 // speed after its 20 ms ramp
    std::uint32_t crossfadePosition = 0;
    std::uint32_t crossfadeLengthSamples = 0;
    std::uint32_t misses = 0; // reads that fell outside the history
    bool active = false;
    bool restart = true;
    bool noSource = true; // the next crossfade fades from the dry input
};
} // namespace vorlen::v5
