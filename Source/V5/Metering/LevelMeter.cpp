/*
 * Measures four lanes of audio and hands whole readings to another thread. Frames are cut into
 * runs that never cross an RMS window's end; a run adds to the sums of squares, then countRun
 * folds in its peaks and closes a full window. beginRun and finishRun let a caller do the summing
 * itself and rejoin at countRun. publish copies the working reading into the triple buffer, from
 * which readLatest refreshes its own copy.
 */
#include "V5/Metering/LevelMeter.h"

#include "V5/Dsp/Float4.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
constexpr double fallbackSampleRate = 48000.0;
constexpr double windowSeconds = 0.05;
// 50 ms at the highest supported rate, 384 kHz.
constexpr double longestWindowSamples = 19200.0;
} // namespace

LevelMeter::LevelMeter() : exchange(MeterReading {}) {}

void LevelMeter::prepare(double sampleRate, int channels) noexcept
{
    reading = MeterReading {};
    sumsOfSquares.fill(0.0);
    windowRms.fill(0.0f);
    windowSamples = 0;
    windowCompleted = false;
    clipResetRequests.store(0);

    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
    reading.sampleRate = rate;
    // 48 kHz gives 2400 samples. The lower bound of 1 keeps framesLeftInWindow above zero, without
    // which the loop in accumulate would not advance.
    reading.window = static_cast<std::int32_t>(std::clamp(std::round(windowSeconds * rate), 1.0, longestWindowSamples));
    reading.channels = channels == 1 ? 1 : 2;

    // Replaces the previous setup's reading at once, so a reader need not wait for the first
    // block.
    publish();
}

void LevelMeter::beginBlock() noexcept
{
    // Taking and zeroing the requests in one atomic step means one that arrives meanwhile is kept
    // for the next block.
    const std::uint32_t requests = clipResetRequests.exchange(0) & 0xFu;
    reading.clipFlags &= ~requests;
    reading.blockPeak.fill(0.0f);
}

void LevelMeter::accumulate(float inputL, float inputR, float outputL, float outputR) noexcept
{
    accumulate(&inputL, &inputR, &outputL, &outputR, 1);
}

// The four lanes of each frame side by side. Peaks, clip flags and the sample count only depend on the largest
// magnitude of a run, so they are taken once per run; the sums of squares keep their per-sample order in double.
void LevelMeter::accumulate(const float* inputL, const float* inputR, const float* outputL, const float* outputR,
                            std::uint32_t count) noexcept
{
    if (reading.channels == 1)
    {
        inputR = inputL;
        outputR = outputL;
    }

    while (count > 0)
    {
        // With a window of 2400 and 2300 samples already in it, a block of 512 becomes runs of 100
        // and 412.
        const std::uint32_t n = std::min(count, framesLeftInWindow());
        accumulateSegment(inputL, inputR, outputL, outputR, n);
        inputL += n;
        inputR += n;
        outputL += n;
        outputR += n;
        count -= n;
    }
}

void LevelMeter::countRun(const std::array<float, MeterReading::laneCount>& peak, std::uint32_t count) noexcept
{
    const Float4 peaks = Float4::load(peak.data());
    maximum(Float4::load(reading.blockPeak.data()), peaks).store(reading.blockPeak.data());
    maximum(Float4::load(reading.heldPeak.data()), peaks).store(reading.heldPeak.data());
    reading.clipFlags |= lanesAtLeast(peaks, 1.0f);

    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    // Comparing against largest - count avoids the overflow that testing the sum itself could hit.
    reading.sampleCount = reading.sampleCount > largest - count ? largest : reading.sampleCount + count;
    windowSamples += count;
    // The run must not be longer than framesLeftInWindow gave: extra frames would be in the sums
    // but not in the divisor.
    if (windowSamples >= static_cast<std::uint32_t>(reading.window))
    {
        const double windowLength = static_cast<double>(reading.window);
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
            windowRms[k] = static_cast<float>(std::sqrt(sumsOfSquares[k] / windowLength));
        sumsOfSquares.fill(0.0);
        windowCompleted = true;
        windowSamples = 0;
    }
}

// The run starts from the window's sums so far, not from zero, because finishRun overwrites the
// stored sums instead of adding to them. Accumulating in between would therefore be lost.
LevelRun LevelMeter::beginRun() const noexcept
{
    LevelRun run {};
    std::copy_n(sumsOfSquares.data(), MeterReading::laneCount, run.sums);
    return run;
}

void LevelMeter::finishRun(const LevelRun& run, std::uint32_t count) noexcept
{
    std::copy_n(run.sums, MeterReading::laneCount, sumsOfSquares.data());
    countRun(std::to_array(run.peaks), count);
}

// A run inside one RMS window: non-finite samples count as 0.
void LevelMeter::accumulateSegment(const float* inputL, const float* inputR, const float* outputL, const float* outputR,
                                   std::uint32_t count) noexcept
{
    std::array<float, MeterReading::laneCount> peak {};
#if VORLEN_FLOAT4_SSE
    const __m128 magnitudeMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    __m128 largest = _mm_setzero_ps();
    __m128d sumsLow = _mm_loadu_pd(sumsOfSquares.data());
    __m128d sumsHigh = _mm_loadu_pd(sumsOfSquares.data() + 2);
    const auto frame = [&](__m128 x)
    {
        const __m128 magnitude = _mm_and_ps(x, magnitudeMask);
        // The comparison is false for infinity and for NaN, so the mask zeroes those lanes in both
        // the sample and its magnitude.
        const __m128 finite = _mm_cmplt_ps(magnitude, infinity);
        x = _mm_and_ps(x, finite);
        largest = _mm_max_ps(largest, _mm_and_ps(magnitude, finite));
        const __m128d low = _mm_cvtps_pd(x);
        // The conversion to double takes just the two lower lanes, so the upper pair is moved down
        // first.
        const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        sumsLow = _mm_add_pd(sumsLow, _mm_mul_pd(low, low));
        sumsHigh = _mm_add_pd(sumsHigh, _mm_mul_pd(high, high));
    };

    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        __m128 f0 = _mm_loadu_ps(inputL + i);
        __m128 f1 = _mm_loadu_ps(inputR + i);
        __m128 f2 = _mm_loadu_ps(outputL + i);
        __m128 f3 = _mm_loadu_ps(outputR + i);
        // Turns four samples per channel into four frames of input L, input R, output L, output R.
        // Adding them in time order gives the same rounding as one frame at a time.
        _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
        frame(f0);
        frame(f1);
        frame(f2);
        frame(f3);
    }
    for (; i < count; ++i)
        frame(_mm_setr_ps(inputL[i], inputR[i], outputL[i], outputR[i]));

    // The sums must be stored before countRun, which takes the RMS from them if this run ends the
    // window.
    _mm_storeu_pd(sumsOfSquares.data(), sumsLow);
    _mm_storeu_pd(sumsOfSquares.data() + 2, sumsHigh);
    _mm_storeu_ps(peak.data(), largest);
#else
    const std::array<const float*, MeterReading::laneCount> lanes { inputL, inputR, outputL, outputR };
    for (std::uint32_t i = 0; i < count; ++i)
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
        {
            const float x = std::isfinite(lanes[k][i]) ? lanes[k][i] : 0.0f;
            peak[k] = std::max(peak[k], std::abs(x));
            sumsOfSquares[k] += static_cast<double>(x) * static_cast<double>(x);
        }
#endif

    countRun(peak, count);
}

void LevelMeter::publish() noexcept
{
    ++reading.publishCount;
    // Until the first window completes, the RMS covers the samples so far: after 512 frames the
    // sums are divided by 512. From then on the last full window's values stand until the next one
    // ends.
    reading.windowFill = windowCompleted ? reading.window : static_cast<std::int32_t>(windowSamples);
    reading.rms = windowRms;
    if (! windowCompleted && windowSamples > 0)
    {
        const double samples = static_cast<double>(windowSamples);
        for (std::size_t k = 0; k < MeterReading::laneCount; ++k)
            reading.rms[k] = static_cast<float>(std::sqrt(sumsOfSquares[k] / samples));
    }
    exchange.write(reading);
}

const MeterReading& LevelMeter::readLatest() noexcept
{
    // The copy is refreshed in place, so a reference returned earlier shows the new values after
    // this call.
    if (exchange.takeFresh())
        latest = exchange.current();
    return latest;
}
} // namespace vorlen::v5
