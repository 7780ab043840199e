#pragma once

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/EnvelopeSummary.h"

#include <algorithm>
#include <cstdint>

namespace vorlen::v5
{
// The input level seen by EVOLVE: a fast (1 ms) and a slow (30 ms) one-pole follower of the larger channel's peak.
// Audio thread only, except the coefficients, which prepare sets while no block runs.
class EnvelopeFollower
{
public:
    static constexpr std::uint32_t countLimit = 4096;
    static constexpr std::uint32_t readyCount = 1024;

    using Summary = EnvelopeSummary;

    // Coefficients for the rate; levels and count cleared.
    void prepare(double sampleRate) noexcept;
    void clear() noexcept;

    // One sample; non-finite values count as 0.
    void update(float left, float right) noexcept;
    // A run, exactly as update for each sample in turn.
    void update(const float* left, const float* right, std::uint32_t count) noexcept;

    [[nodiscard]] Summary summary() const noexcept;

    // The followers for a pass over the input that steps them itself, exactly as update does: one step per sample
    // with the larger magnitude of its two finite channels, given in both lanes; finishRun keeps the levels and
    // counts the samples.
    struct Run
    {
        Double2 coefficients; // fast, slow
        Double2 levels;

        void step(Double2 peak) noexcept { levels = levels + (peak - levels) * coefficients; }
    };
    [[nodiscard]] Run beginRun() const noexcept
    {
        return { Double2::of(fastCoefficient, slowCoefficient), Double2::of(fastLevel, slowLevel) };
    }
    void finishRun(const Run& run, std::uint32_t count) noexcept;

private:
    void countSamples(std::uint32_t count) noexcept
    {
        sampleCount = count >= countLimit - std::min(sampleCount, countLimit) ? countLimit : sampleCount + count;
    }

    double fastCoefficient = 0.02;
    double slowCoefficient = 0.001;
    double fastLevel = 0.0;
    double slowLevel = 0.0;
    std::uint32_t sampleCount = 0;
};
} // namespace vorlen::v5
