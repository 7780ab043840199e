#pragma once

#include <cstdint>

namespace vorlen::v5
{
// What the host's transport says at the start of one block.
struct ClockInput
{
    double tempo = 120.0;  // BPM
    double position = 0.0; // beats (quarter notes)
    double beatsPerBar = 4.0;
    std::int64_t sampleTime = 0;
    bool running = false;
    bool tempoValid = false;
    bool positionValid = false;
    bool sampleTimeValid = false;
};

// A musical clock: follows the host once per block and runs on by itself per sample.
// prepare runs on the message thread while no block runs; advance, tick and reset run on the audio thread.
class Clock
{
public:
    static constexpr double minimumTempo = 30.0;
    static constexpr double maximumTempo = 300.0;
    static constexpr double fallbackTempo = 120.0;

    // Throws std::invalid_argument ("Invalid clock sample rate") outside 8 to 384 kHz.
    void prepare(double sampleRate);

    // Follows one block of host input; returns true when the transport jumped, started or stopped.
    bool advance(const ClockInput& input, double fallbackTempoBpm) noexcept;

    // One sample, or a run of samples, of running on by itself. Inline: the engine ticks it with every run.
    void tick(std::uint64_t samples = 1) noexcept
    {
        sampleCount += samples;
        samplesSinceAdvance += samples;

        if (running && samples > 0)
        {
            samplesSinceAnchor += samples;
            positionFollowsAnchor = true;
            if (lastSampleTimeValid)
                lastSampleTime += static_cast<std::int64_t>(samples);
        }
    }

    // Back to the start after a state restore; the rate and the sample-time bookkeeping stay.
    void reset() noexcept;

    // Beats at the current sample: computed from the anchor when asked, not per sample.
    double getPosition() const noexcept
    {
        return positionFollowsAnchor
                   ? anchorPosition + static_cast<double>(samplesSinceAnchor) * tempo / samplesPerMinute
                   : position;
    }
    // The position that getPosition gives after tick(samples), without ticking.
    double positionAfter(std::uint64_t samples) const noexcept
    {
        if (! running || samples == 0)
            return getPosition();
        return anchorPosition + static_cast<double>(samplesSinceAnchor + samples) * tempo / samplesPerMinute;
    }
    // The phase in a cycle of the given beats at positionAfter(i), for i = 0..count-1: p - floor(p) with p the
    // position over the cycle, or 0 where that is not below 1 or not a number. Four samples at once where the
    // processor allows, each to the bit as alone.
    void cyclePhasesAfter(double cycleBeats, double* phases, std::uint32_t count) const noexcept;
    double getTempo() const noexcept { return tempo; }
    double getBeatsPerBar() const noexcept { return beatsPerBar; }
    double getSampleRate() const noexcept { return sampleRate; }
    bool isRunning() const noexcept { return running; }
    bool usesHostTempo() const noexcept { return hostTempo; }
    std::uint64_t getSampleCount() const noexcept { return sampleCount; }

private:
    std::uint64_t sampleCount = 0;
    double position = 0.0;
    double tempo = fallbackTempo;
    double beatsPerBar = 4.0;
    bool running = true;
    bool hostTempo = false;
    double sampleRate = 48000.0;
    double samplesPerMinute = 60.0 * 48000.0;
    bool positionFollowsAnchor = false; // ticks ran since the last advance: the position is the anchor's
    double anchorPosition = 0.0;
    std::uint64_t samplesSinceAnchor = 0;
    std::uint64_t samplesSinceAdvance = 0;
    std::int64_t lastSampleTime = 0;
    bool hasAdvanced = false;
    bool lastSampleTimeValid = false;
    bool lastPositionValid = false;
};
} // namespace vorlen::v5
