#pragma once

#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vorlen::v5
{
// Plays the newest stretch of the input history a set number of times, then takes a fresh stretch, with a
// raised-cosine crossfade at every seam. Serves slot 1 and the first stage of the clocked repeat (slot 9).
// prepare runs on the message thread; configure, process, reset and requestRestart run on the audio thread
// and never allocate, lock or block.
class TemporalRepeat
{
public:
    struct Settings
    {
        double periodSeconds = 0.125; // segment length goal, 0.005..2
        double seam = 0.5;            // 0..1: seam crossfade goal from 0.2 ms to 5 ms
        std::int32_t repeats = 4;     // plays of one segment, 1..16
    };

    TemporalRepeat() noexcept { updateGoals(); }

    // Sets the rate (Hz, clamped to 8..384 kHz; non-finite 48 kHz) and clears the playback state.
    void prepare(double sampleRate) noexcept;

    // Clamps every field; a non-finite period or seam takes its default. Takes effect at the next seam.
    void configure(const Settings& settings) noexcept;

    // Back to the start: inactive, first seam fades from the dry input, no restart pending.
    void reset() noexcept;

    // Takes a fresh segment at the next moment no seam crossfade runs (Note Trigger note-on).
    void requestRestart() noexcept { restart = true; }

    // One frame: the history view must already hold the current input as its newest frame.
    [[nodiscard]] StereoSample process(const SourceHistory::View& view, StereoSample input) noexcept;

    // process for `count` frames in turn: `first` is the view at the first of them, and the history already holds
    // every frame of the run, clamped to the live-input range as the engine writes it.
    void processRun(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                    std::uint32_t count) noexcept
    {
        // Most runs are one plain copy.
        if (copiesPlainly(first) && count <= segmentLengthSamples - position)
            copySegment(first, out, count);
        else
            processFrames(first, input, out, count);
    }

    // Progress through the current play of the segment, 0..1; 0 while no segment has been taken.
    [[nodiscard]] double cycleProgress() const noexcept;

    [[nodiscard]] Settings getSettings() const noexcept { return { periodSeconds, seam, repeats }; }
    [[nodiscard]] bool isActive() const noexcept { return active; }
    [[nodiscard]] std::uint64_t getSegmentStart() const noexcept { return segmentStart; }
    [[nodiscard]] std::uint32_t getSegmentLength() const noexcept { return segmentLengthSamples; }
    [[nodiscard]] std::uint32_t getPosition() const noexcept { return position; }
    [[nodiscard]] std::uint32_t getRepeatCount() const noexcept { return repeatCount; }

private:
    void updateGoals() noexcept;

    // Frames a segment of the goal length needs behind the newest frame, seam included.
    [[nodiscard]] std::uint64_t segmentSpan() const noexcept { return segmentGoalSamples + seamGoalSamples + 2; }
    [[nodiscard]] bool seamRunning() const noexcept { return crossfadePosition < crossfadeLengthSamples; }
    [[nodiscard]] bool segmentPlayed() const noexcept { return position >= segmentLengthSamples; }

    // The newest stretch of the goal length, its repeats counted from 0.
    void takeFreshSegment(std::uint64_t writeCount) noexcept;
    void startFirstSegment(std::uint64_t writeCount) noexcept;
    void startSeam(const SourceHistory::View& view, bool historyHoldsSegment) noexcept;
    // processRun frame by frame: plain copies, seams and single frames through process as each comes.
    void processFrames(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                       std::uint32_t count) noexcept;
    // Inside a segment, between seams, the output is the history copied frame by frame: the segment and the newest
    // frame move on together, so a held first frame means the whole stretch is held.
    [[nodiscard]] bool copiesPlainly(const SourceHistory::View& view) const noexcept
    {
        return active && ! restart && ! seamRunning() && ! segmentPlayed() && view.holds(segmentStart + position);
    }
    // The history's planar samples as stereo frames, in the widest copy the processor runs.
    static void copyHistory(const float* left, const float* right, StereoSample* frames, std::uint32_t count) noexcept;
    // The next `frames` frames of the segment as they stand in the history. Inline, so that the engine's run reaches
    // the history copy without a call in between.
    void copySegment(const SourceHistory::View& view, StereoSample* out, std::uint32_t frames) noexcept
    {
        const std::size_t place = view.placeOf(segmentStart + position);
        // The storage wraps after mask + 1 frames; the stretch is copied in two parts where it does.
        const auto beforeWrap = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, view.mask + 1 - place));
        copyHistory(view.left + place, view.right + place, out, beforeWrap);
        if (beforeWrap < frames)
            copyHistory(view.left, view.right, out + beforeWrap, frames - beforeWrap);
        position += frames;
    }
    // The seam's next `count` frames where the history holds both segments' frames.
    void crossfadeRun(const SourceHistory::View& view, StereoSample* out, std::uint32_t count) noexcept;
    [[nodiscard]] StereoSample crossfadeSeam(const SourceHistory::View& view, StereoSample input,
                                             StereoSample incoming) noexcept;

    // The seam crossfade: the shortest, and how much longer SEAM at 1 makes it.
    static constexpr double shortestSeamSeconds = 0.0002;
    static constexpr double seamSpanSeconds = 0.0048;
    // The longest seam, in samples at the highest rate.
    static constexpr auto longestSeamSamples =
        static_cast<std::uint32_t>((seamSpanSeconds + shortestSeamSeconds) * maximumSampleRate + 0.5);

    // The seam's weight at a step of a seam of the current length, worked out at the first seam of that length.
    [[nodiscard]] double seamWeight() noexcept;
    [[nodiscard]] double weightAt(std::uint32_t step) const noexcept;
    void keepWeightsOfThisLength() noexcept;
    // The weights of the current seam's steps before `end`, known from then on; end is at most longestSeamSamples.
    [[nodiscard]] const double* weightsUpTo(std::uint32_t end) noexcept;

    std::uint64_t segmentGoalSamples = 0; // the next segment's length
    std::uint64_t seamGoalSamples = 0;    // its seam crossfade
    LastValueMemo seamGoalMemo;           // the seam crossfade's goal before the quarter-segment bound, by SEAM
    std::uint64_t segmentStart = 0;       // history index of the segment's first frame
    std::uint32_t segmentLengthSamples = 0;
    std::uint64_t previousRead = 0; // history index the previous segment continues from during a seam
    double periodSeconds = 0.125;
    double seam = 0.5;
    std::int32_t repeats = 4;
    double rate = 48000.0;         // Hz
    std::uint32_t position = 0;    // samples played of the current segment
    std::uint32_t repeatCount = 0; // completed plays of the current segment
    std::uint32_t crossfadePosition = 0;
    std::uint32_t crossfadeLengthSamples = 0;
    bool active = false;
    bool firstSeam = true; // the seam fades from the dry input
    bool restart = false;
    // The seam's weights of the first steps of a seam of weightsLength samples, kept from seam to seam.
    std::uint32_t weightsLength = 0;
    std::uint32_t weightsKnown = 0;
    std::array<double, longestSeamSamples> seamWeights {};
};
} // namespace vorlen::v5
