#pragma once

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// A recorded movement of the two performance axes over a number of beats. Plain data (about 64 KB), copied with the
// sound; the audio thread records and plays its own copies.
struct TraceStore
{
    static constexpr std::uint32_t capacity = 4096;
    static constexpr std::uint32_t axisSpace = 0;  // X = DIVIDE, Y = BUFFER or BUFFER BEATS / 9
    static constexpr std::uint32_t fieldSpace = 1; // X = ORDER, Y = FORM
    // The longest a trace may be, in beats, however long the bar.
    static constexpr double longestLengthBeats = 512.0;

    struct Point
    {
        double time = 0.0; // beats from the trace start, strictly increasing
        float x = 0.5f;
        float y = 0.5f;

        bool operator==(const Point&) const noexcept = default;
    };

    std::uint32_t count = 0;
    std::uint32_t space = axisSpace;
    double lengthBeats = 8.0;
    std::array<Point, capacity> points {};

    [[nodiscard]] bool isPlayable() const noexcept { return count > 1; }

    // The axis values at t beats: held before the first and after the last point, linear in between.
    [[nodiscard]] std::array<float, 2> positionAt(double t) const noexcept;

    // Point count, space, length and every point in use.
    [[nodiscard]] bool sameTrace(const TraceStore& other) const noexcept;
};

// The trace exchange's record: a finished recording with the source generation it was armed under.
struct StampedTrace
{
    TraceStore trace;
    std::uint64_t sourceGeneration = 0;
};

// The audio thread's recording of a trace: arm and stop commands once per block, one step per sample, and the
// finished trace handed off at the block end. Audio thread only; never allocates.
class TraceRecorder
{
public:
    // Where the host is at one sample.
    struct Transport
    {
        double position = 0.0; // beats
        bool positionValid = false;
        bool playing = false;
    };

    // TRACE LENGTH (1, 2, 4 or 8 bars) in beats at the given bar length, within 0.25 to 512.
    [[nodiscard]] static double lengthFor(double beatsPerBar, float traceLengthValue) noexcept;

    // Empties the store and forgets any recording (prepare, resync, audio reset).
    void reset() noexcept;

    // Arm command: an empty store in the given space and length, waiting for its start.
    void arm(std::uint32_t space, double lengthBeats) noexcept;

    // Stop command: a running recording with more than one point finishes at its last point.
    void stop() noexcept;

    // One sample with the values to record; space is the space the field switch gives now.
    void step(const Transport& transport, std::uint32_t space, float x, float y) noexcept;

    // True once per finished recording; the store then holds the trace.
    [[nodiscard]] bool takeFinished() noexcept;

    [[nodiscard]] bool isArmed() const noexcept { return armed; }
    [[nodiscard]] bool isRecording() const noexcept { return recording; }
    [[nodiscard]] bool isActive() const noexcept { return armed || recording; }
    // 0 idle, 1 armed, 2 recording.
    [[nodiscard]] std::uint32_t stateWord() const noexcept { return armed ? 1u : recording ? 2u : 0u; }
    [[nodiscard]] const TraceStore& getStore() const noexcept { return store; }

private:
    void cancel() noexcept;

    TraceStore store;
    double startPosition = 0.0;
    double nextDueTime = 0.0;
    bool armed = false;
    bool recording = false;
    bool finished = false;
};
} // namespace vorlen::v5
