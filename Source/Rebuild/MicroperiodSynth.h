#pragma once

#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/StereoSample.h"

#include <array>
#include <cstdint>
#include <limits>

namespace vorlen::v5
{
// Finds the period of the input on a decimated, low-passed copy, measures 16 harmonic partials over one period
// and resynthesises them at the detected pitch times a ratio, or at a held note's pitch.
// prepare runs on the message thread while no block runs; configure, reset, restartCycle, process and getStatus
// run on the audio thread and never allocate, lock or call the system.
class MicroperiodSynth
{
public:
    struct Settings
    {
        double thresholdControl = 0.5;   // VAR A, 0..1: higher demands more clearly periodic input
        double holdSeconds = 0.15;       // between partial updates, 0.04..1
        double crossfadeSeconds = 0.008; // to crossfade partial sets, 0.002..0.02
        double pitchRatio = 1.0;         // synthesis pitch / detected pitch, 0.5..2
        double notePitchHz = 0.0;        // of a held MIDI note, 0..2000; 0 = none
    };

    struct Status
    {
        double detectedPitchHz = 0.0;
        double smoothedPitchHz = 0.0;
        double confidence = 0.0;            // 0..1
        double oscillatorPhaseCycles = 0.0; // 0..1
        std::uint32_t partialsAudible = 0;
        std::uint32_t steps = 0; // analysis steps done in the last sample
        std::uint64_t analyses = 0;
        std::uint64_t commits = 0;
        bool voiced = false;
        bool partialsReady = false;
        bool pitchLimited = false;
    };

    static constexpr std::uint32_t partialCount = 16;
    static constexpr std::uint32_t ringFrames = 512;
    static constexpr std::uint32_t pointsPerPeriod = 128;
    static constexpr std::uint32_t sineTableSize = 4096;
    // Frames compared per lag of the difference search; the window holds these plus the longest lag and a margin.
    static constexpr std::uint32_t comparedFrames = 192;
    static constexpr std::uint32_t windowMargin = 194;
    static constexpr std::uint32_t longestLagLimit = 151;
    static constexpr std::uint32_t stepsPerDecimatedSample = 256;

    // Throws std::invalid_argument ("Invalid microperiod sample rate") unless the rate is finite and within
    // 8 to 384 kHz. correctedLagBound rounds the longest lag up (limit 151) rather than down (limit 150).
    void prepare(double sampleRate, bool correctedLagBound);

    // Clamps every field; a non-finite field takes its default.
    void configure(const Settings& settings) noexcept;

    void reset() noexcept;

    // A Note Trigger note-on: the hold is cleared so that the next detected period is measured at once.
    void restartCycle() noexcept;

    [[nodiscard]] StereoSample process(StereoSample input) noexcept;

    // process for each of count frames in turn; output may be input.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;

    [[nodiscard]] Status getStatus() const noexcept;

private:
    struct Partial
    {
        double cosLeft = 0.0;
        double cosRight = 0.0;
        double sinLeft = 0.0;
        double sinRight = 0.0;
    };

    using PartialSet = std::array<Partial, partialCount>;

    // A partial set as the synthesis reads it: one float array per coefficient.
    struct SynthesisSet
    {
        alignas(16) float cosLeft[partialCount] {};
        alignas(16) float cosRight[partialCount] {};
        alignas(16) float sinLeft[partialCount] {};
        alignas(16) float sinRight[partialCount] {};

        [[nodiscard]] static SynthesisSet of(const PartialSet& set) noexcept;
    };

    // 1 .. 16, four at a time.
    alignas(16) static constexpr float harmonicNumbers[partialCount] { 1.0f,  2.0f,  3.0f,  4.0f,  5.0f,  6.0f,
                                                                       7.0f,  8.0f,  9.0f,  10.0f, 11.0f, 12.0f,
                                                                       13.0f, 14.0f, 15.0f, 16.0f };

    // Both channels' filters side by side, left in lane 0 and right in lane 1.
    struct StereoFilter
    {
        LanePair previousInput {};
        LanePair blocked {}; // DC blocker output
        std::array<LanePair, 6> stages {};
    };

    [[nodiscard]] StereoSample processSample(StereoSample input) noexcept;
    void analyseInput(float inLeft, float inRight) noexcept;
    void followPitch() noexcept;
    [[nodiscard]] StereoSample synthesise() noexcept;
    // The crossfaded partial set and the band weights, each worked out again only when what it follows changed.
    void blendSets(float fade) noexcept;
    void weighPartials(float pitch) noexcept;
    // The sine table at a phase in cycles, 0..1, read linearly between its points.
    [[nodiscard]] double readSine(double cycles) const noexcept;
    void decimatedSample(double left, double right) noexcept;
    void startAnalysis() noexcept;
    // Each does at most allowed analysis steps and returns how many it did.
    [[nodiscard]] std::uint32_t differenceSteps(std::uint32_t allowed) noexcept;
    void choosePeriod() noexcept;
    [[nodiscard]] std::uint32_t partialSteps(std::uint32_t allowed) noexcept;
    void commitPartials() noexcept;

    double thresholdControl = 0.5;
    double holdSeconds = 0.15;
    double crossfadeSeconds = 0.008;
    double pitchRatio = 1.0;
    double notePitchHz = 0.0;

    std::array<StereoSample, ringFrames> ring {};
    // The newest window frames, as doubles with each frame's left and right side by side.
    alignas(32) std::array<double, 2 * (longestLagLimit + windowMargin)> analysisWindow {};
    StereoFilter filters {};

    PartialSet measuring {};
    PartialSet current {};
    SynthesisSet currentSet {};
    SynthesisSet previousSet {};
    // previousSet + (currentSet - previousSet) x blendedFade; a NaN fade: to be blended again.
    SynthesisSet blendedSet {};
    float blendedFade = std::numeric_limits<float>::quiet_NaN();
    // The band weights of the sixteen partials at weightsPitch (NaN: to be weighed again) and how many sound.
    alignas(16) float weights[partialCount] {};
    float weightsPitch = std::numeric_limits<float>::quiet_NaN();
    std::uint32_t weightsAudible = 0;

    // Indexed by lag in decimated samples, up to one past the longest lag.
    std::array<double, longestLagLimit + 2> rawDifference {};
    std::array<double, longestLagLimit + 2> normalisedDifference {};

    std::array<std::array<double, pointsPerPeriod>, partialCount> cosTable {};
    std::array<std::array<double, pointsPerPeriod>, partialCount> sinTable {};
    std::array<double, sineTableSize + 1> sineTable {};

    double sampleRate = 48000.0;
    double decimatedRate = 6000.0;
    double lowpassCoefficient = 0.0;
    double powerCoefficient = 0.0; // 0.01 x the low-pass coefficient, of the power average
    double dcCoefficient = 0.0;
    double pitchSmoothing = 0.0;
    double gainStep = 1.0 / (0.005 * 48000.0);      // voiced gain per sample
    double crossfadeStep = 1.0 / (48000.0 * 0.008); // partial-set crossfade per sample
    double inverseRate = 1.0 / 48000.0;
    double inverseBandWidth = 1.0 / (0.1 * 48000.0); // the band over which partials fade out
    double pitchCeilingHz = 2000.0;                  // the highest synthesis pitch, at most 0.2 x rate

    double powerAverage = 0.0;
    double windowEnergy = 0.0;
    double differenceSum = 0.0;
    double cumulativeSum = 0.0;
    double refinedLag = 0.0; // decimated samples
    double peakMeasure = 0.0;
    double detectedPitchHz = 0.0;
    double smoothedPitchHz = 0.0;
    double confidence = 0.0;
    double oscillatorPhaseCycles = 0.0;
    double voicedGain = 0.0;
    double crossfade = 1.0;

    std::uint32_t decimation = 8;
    std::uint32_t decimationCounter = 0;
    std::uint32_t minimumLag = 6;
    std::uint32_t maximumLag = 150;
    std::uint32_t window = 344;
    std::uint32_t ringPosition = 0;
    std::uint32_t ringCount = 0;
    std::uint32_t state = 0; // 0 idle, 1 difference search, 2 partial measurement
    std::uint32_t differenceLag = 1;
    std::uint32_t differenceFrame = 0;
    std::uint32_t partialIndex = 0;
    std::uint32_t hold = 0; // decimated samples before the next partial update may start
    std::uint32_t steps = 0;
    std::uint32_t partialsAudible = 0;
    std::uint64_t analyses = 0;
    std::uint64_t commits = 0;

    bool tablesReady = false;
    bool restart = true;
    bool partialsReady = false;
    bool voiced = false;
    bool pitchLimited = false;
};
} // namespace vorlen::v5
