#pragma once

#include "V5/Dsp/LevelRun.h"
#include "V5/Exchange/TripleBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace vorlen::v5
{
// One block's meter values for the editor. Lanes are always input L, input R, output L, output R.
struct MeterReading
{
    static constexpr std::size_t laneCount = 4;

    std::array<float, laneCount> rms {};
    std::array<float, laneCount> blockPeak {};
    std::array<float, laneCount> heldPeak {};
    std::uint64_t sampleCount = 0;  // frames since prepare, saturating
    std::uint64_t publishCount = 0; // readings since prepare
    std::uint32_t clipFlags = 0;    // bit k: lane k reached 1.0, kept until reset
    std::int32_t channels = 2;
    std::int32_t window = 2400;  // RMS window, samples
    std::int32_t windowFill = 0; // samples behind the RMS values
    double sampleRate = 48000.0;

    bool operator==(const MeterReading&) const noexcept = default;
};

// Input and output levels per channel: RMS over 50 ms, block and held peaks, clip flags.
// accumulate, beginBlock and publish run on the audio thread, prepare while no block runs; the editor reads through
// readLatest and requests clip resets by atomic OR. Nothing here allocates or waits.
class LevelMeter final : public LevelRuns
{
public:
    LevelMeter();

    // Message thread, while no block runs.
    void prepare(double sampleRate, int channels) noexcept;

    // Audio thread: takes the clip-reset requests and clears the block peaks.
    void beginBlock() noexcept;
    // Audio thread, once per sample.
    void accumulate(float inputL, float inputR, float outputL, float outputR) noexcept;
    // Audio thread: a run of samples, exactly as accumulate for each in turn. The R pointers may equal the L ones.
    void accumulate(const float* inputL, const float* inputR, const float* outputL, const float* outputR,
                    std::uint32_t count) noexcept;
    // Audio thread, at the end of each block.
    void publish() noexcept;

    // Audio thread: a pass over the frames that accumulates for the meter itself, exactly as accumulate does, with
    // the lanes of a stereo meter.
    [[nodiscard]] bool isStereo() const noexcept { return reading.channels == 2; }
    [[nodiscard]] std::uint32_t framesLeftInWindow() const noexcept override
    {
        return static_cast<std::uint32_t>(reading.window) - windowSamples;
    }
    [[nodiscard]] LevelRun beginRun() const noexcept override;
    void finishRun(const LevelRun& run, std::uint32_t count) noexcept override;

    // Editor (message thread): 0x3 clears both input lanes, 0xc both output lanes.
    void requestClipReset(std::uint32_t lanes) noexcept { clipResetRequests.fetch_or(lanes & 0xFu); }
    // Editor (message thread): the newest reading, kept until a fresher one arrives.
    const MeterReading& readLatest() noexcept;

private:
    // The body of both accumulate overloads, inlined into the run.
    void accumulateSegment(const float* inputL, const float* inputR, const float* outputL, const float* outputR,
                           std::uint32_t count) noexcept;
    // After a run inside one window: its peaks, the sample count and the window's end.
    void countRun(const std::array<float, MeterReading::laneCount>& peak, std::uint32_t count) noexcept;

    MeterReading reading;
    std::array<double, MeterReading::laneCount> sumsOfSquares {};
    std::array<float, MeterReading::laneCount> windowRms {};
    std::uint32_t windowSamples = 0;
    bool windowCompleted = false;
    TripleBuffer<MeterReading> exchange;
    std::atomic<std::uint32_t> clipResetRequests { 0 };
    MeterReading latest;
};
} // namespace vorlen::v5
