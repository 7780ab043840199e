#include "Rebuild/TemporalRepeat.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

namespace vorlen::v5
{
namespace
{
// History frames are live input: the same clamp as the input itself keeps every mix bounded.
StereoSample sanitise(StereoSample frame) noexcept
{
    return { sanitiseInput(frame.left), sanitiseInput(frame.right) };
}
} // namespace

void TemporalRepeat::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    seamGoalMemo = {};
    updateGoals();
    reset();
}

void TemporalRepeat::configure(const Settings& settings) noexcept
{
    periodSeconds = std::isfinite(settings.periodSeconds) ? std::clamp(settings.periodSeconds, 0.005, 2.0) : 0.125;
    seam = std::isfinite(settings.seam) ? std::clamp(settings.seam, 0.0, 1.0) : 0.5;
    repeats = std::clamp(settings.repeats, std::int32_t { 1 }, std::int32_t { 16 });
    updateGoals();
}

void TemporalRepeat::updateGoals() noexcept
{
    // Segment length goal and seam crossfade goal (0.2..5 ms), both in samples; the seam never takes more than a
    // quarter of the segment.
    const auto d = static_cast<std::uint64_t>(std::max(std::round(periodSeconds * rate), 4.0));
    // The seam's goal moves with SEAM and the rate alone (prepare forgets it), not with the period that motion moves.
    const auto x = static_cast<std::uint64_t>(
        seamGoalMemo(seam, [this](double s)
                     { return std::max(std::round((seamSpanSeconds * s + shortestSeamSeconds) * rate), 2.0); }));
    segmentGoalSamples = d;
    seamGoalSamples = std::min(d / 4, x);
}

void TemporalRepeat::reset() noexcept
{
    segmentStart = 0;
    segmentLengthSamples = 0;
    previousRead = 0;
    position = 0;
    repeatCount = 0;
    crossfadePosition = 0;
    crossfadeLengthSamples = 0;
    active = false;
    firstSeam = true;
    restart = false;
}

inline void TemporalRepeat::takeFreshSegment(std::uint64_t writeCount) noexcept
{
    repeatCount = 0;
    restart = false;
    segmentStart = writeCount - segmentSpan();
    segmentLengthSamples = static_cast<std::uint32_t>(segmentGoalSamples);
}

inline void TemporalRepeat::startFirstSegment(std::uint64_t writeCount) noexcept
{
    active = true;
    firstSeam = true;
    takeFreshSegment(writeCount);
    crossfadeLengthSamples = static_cast<std::uint32_t>(seamGoalSamples);
    crossfadePosition = 0;
    position = 0;
}

// The segment plays again, or a fresh one is taken once its repeats are done, on a restart, or where a replay
// would reach back past the oldest frame the history still holds; either way a seam starts.
inline void TemporalRepeat::startSeam(const SourceHistory::View& view, bool historyHoldsSegment) noexcept
{
    previousRead = segmentStart + position;
    firstSeam = false;

    const bool replayFallsOut =
        (view.writeCount - segmentStart) + seamGoalSamples + segmentLengthSamples + 2 >= view.capacity;
    const bool refresh = restart || ++repeatCount >= static_cast<std::uint32_t>(repeats) || replayFallsOut;

    if (refresh && historyHoldsSegment)
        takeFreshSegment(view.writeCount);

    crossfadeLengthSamples = std::min(segmentLengthSamples / 4, static_cast<std::uint32_t>(seamGoalSamples));
    crossfadePosition = 0;
    position = 0;
}

// The weights are worked out at the first seam of a length and kept for later seams of that length.
inline void TemporalRepeat::keepWeightsOfThisLength() noexcept
{
    if (crossfadeLengthSamples != weightsLength)
    {
        weightsLength = crossfadeLengthSamples;
        weightsKnown = 0;
    }
}

// The cosine itself, not the table: the clocked repeat quantises this output, and a quantiser turns the smallest
// difference at a level's edge into a whole step.
inline double TemporalRepeat::weightAt(std::uint32_t step) const noexcept
{
    return 0.5
           - 0.5
                 * std::cos(static_cast<double>(step + 1) / static_cast<double>(crossfadeLengthSamples)
                            * std::numbers::pi);
}

inline double TemporalRepeat::seamWeight() noexcept
{
    keepWeightsOfThisLength();
    // Each seam steps from its first weight on, so the weights known are the first ones.
    if (crossfadePosition < weightsKnown)
        return seamWeights[crossfadePosition];
    const double u = weightAt(crossfadePosition);
    if (crossfadePosition == weightsKnown && crossfadePosition < longestSeamSamples)
    {
        seamWeights[crossfadePosition] = u;
        ++weightsKnown;
    }
    return u;
}

inline const double* TemporalRepeat::weightsUpTo(std::uint32_t end) noexcept
{
    keepWeightsOfThisLength();
    for (; weightsKnown < end; ++weightsKnown)
        seamWeights[weightsKnown] = weightAt(weightsKnown);
    return seamWeights.data();
}

// One step of the seam: from the previous segment (or, at the first seam, the dry input) to the incoming frame.
inline StereoSample TemporalRepeat::crossfadeSeam(const SourceHistory::View& view, StereoSample input,
                                                  StereoSample incoming) noexcept
{
    StereoSample outgoing = input;
    if (! firstSeam)
    {
        const auto previous = SourceHistory::frameAt(view, previousRead + crossfadePosition);
        outgoing = previous.found ? sanitise(previous.sample) : incoming;
    }

    const double u = seamWeight();
    ++crossfadePosition;
    return { guardOutput(outgoing.left * (1.0 - u) + incoming.left * u),
             guardOutput(outgoing.right * (1.0 - u) + incoming.right * u) };
}

namespace
{
#if VORLEN_CPU_V3_COPIES
// The frames at a place and the next as doubles, left and right of each: the storage's mirrored head holds the next
// one past the end.
VORLEN_CPU_V3 inline __m256d framePairAt(const SourceHistory::View& view, std::size_t place) noexcept
{
    const __m128 left = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(view.left + place)));
    const __m128 right = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(view.right + place)));
    return _mm256_cvtps_pd(_mm_unpacklo_ps(left, right));
}

// crossfadeRun's blend two frames at a time, each lane as the blend of one frame's channel; returns the frames done.
VORLEN_CPU_V3 std::uint32_t crossfadeV3(const SourceHistory::View& view, std::uint64_t outgoing, std::uint64_t incoming,
                                        const double* weights, StereoSample* out, std::uint32_t count) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    std::uint32_t k = 0;
    for (; k + 2 <= count; k += 2)
    {
        // The weights of the two frames, each for both channels.
        const __m256d u =
            _mm256_permute4x64_pd(_mm256_castpd128_pd256(_mm_loadu_pd(weights + k)), _MM_SHUFFLE(1, 1, 0, 0));
        const __m256d blend =
            _mm256_add_pd(_mm256_mul_pd(framePairAt(view, view.placeOf(outgoing + k)), _mm256_sub_pd(one, u)),
                          _mm256_mul_pd(framePairAt(view, view.placeOf(incoming + k)), u));
        _mm_storeu_ps(&out[k].left, _mm256_cvtpd_ps(blend));
    }
    return k;
}
#endif
} // namespace

// The seam between two segments over `count` frames that both segments hold, as process steps it: the history's
// frames are clamped to the live-input range, so the blend of two is finite and within the float range and its
// guard would leave it as it is. The seam's weights up to the run's end fit the table.
void TemporalRepeat::crossfadeRun(const SourceHistory::View& view, StereoSample* out, std::uint32_t count) noexcept
{
    const double* weights = weightsUpTo(crossfadePosition + count) + crossfadePosition;
    const std::uint64_t outgoing = previousRead + crossfadePosition;
    const std::uint64_t incoming = segmentStart + position;
    std::uint32_t k = 0;
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        k = crossfadeV3(view, outgoing, incoming, weights, out, count);
#endif
    for (; k < count; ++k)
    {
        const std::size_t from = view.placeOf(outgoing + k);
        const std::size_t to = view.placeOf(incoming + k);
        const double u = weights[k];
        out[k] = (Double2::of(view.left[from], view.right[from]) * Double2::filled(1.0 - u)
                  + Double2::of(view.left[to], view.right[to]) * Double2::filled(u))
                     .narrowed();
    }
    crossfadePosition += count;
    position += count;
}

StereoSample TemporalRepeat::process(const SourceHistory::View& view, StereoSample input) noexcept
{
    input = sanitise(input);

    const std::uint64_t span = segmentSpan();
    const bool historyHoldsSegment = view.writeCount >= span && view.capacity >= span;

    if (! active)
    {
        if (! historyHoldsSegment)
            return input;

        startFirstSegment(view.writeCount);
    }
    else if (segmentPlayed() || (restart && ! seamRunning()))
    {
        startSeam(view, historyHoldsSegment);
    }

    const auto current = SourceHistory::frameAt(view, segmentStart + position);
    if (! current.found)
    {
        reset();
        return input;
    }

    StereoSample out = sanitise(current.sample);
    if (seamRunning())
        out = crossfadeSeam(view, input, out);

    ++position;
    return out;
}

namespace
{
// Planar history samples as stereo frames, four at a time. Kept out of line, so that copyHistory's x86-64-v3 path
// pays nothing for it.
[[gnu::noinline]] void joinFrames(const float* left, const float* right, StereoSample* frames,
                                  std::uint32_t count) noexcept
{
    std::uint32_t k = 0;
    for (; k + 4 <= count; k += 4)
    {
        Float4 first;
        Float4 second;
        joinChannels(Float4::load(left + k), Float4::load(right + k), first, second);
        first.store(&frames[k].left);
        second.store(&frames[k + 2].left);
    }
    for (; k < count; ++k)
        frames[k] = { left[k], right[k] };
}

#if VORLEN_CPU_V3_COPIES
// Eight frames of joinFrames.
VORLEN_CPU_V3 inline void joinEightV3(const float* left, const float* right, StereoSample* frames) noexcept
{
    const __m256 l = _mm256_loadu_ps(left);
    const __m256 r = _mm256_loadu_ps(right);
    // Per half: frames 0 and 1 of its four, then frames 2 and 3.
    const __m256 low = _mm256_unpacklo_ps(l, r);
    const __m256 high = _mm256_unpackhi_ps(l, r);
    _mm256_storeu_ps(&frames[0].left, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(&frames[4].left, _mm256_permute2f128_ps(low, high, 0x31));
}

// joinFrames sixteen at a time, so that the loop's own count spreads over twice the frames, then eight, then the rest
// as joinFrames takes it.
VORLEN_CPU_V3 void joinFramesV3(const float* left, const float* right, StereoSample* frames,
                                std::uint32_t count) noexcept
{
    std::size_t k = 0;
    for (; k + 16 <= count; k += 16)
    {
        joinEightV3(left + k, right + k, frames + k);
        joinEightV3(left + k + 8, right + k + 8, frames + k + 8);
    }
    if (k + 8 <= count)
    {
        joinEightV3(left + k, right + k, frames + k);
        k += 8;
    }
    if (k < count)
        joinFrames(left + k, right + k, frames + k, count - static_cast<std::uint32_t>(k));
}
#endif
} // namespace

void TemporalRepeat::copyHistory(const float* left, const float* right, StereoSample* frames,
                                 std::uint32_t count) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
    {
        joinFramesV3(left, right, frames, count);
        return;
    }
#endif
    joinFrames(left, right, frames, count);
}

void TemporalRepeat::processFrames(const SourceHistory::View& first, const StereoSample* input, StereoSample* out,
                                   std::uint32_t count) noexcept
{
    SourceHistory::View view = first;
    std::uint32_t done = 0;
    while (done < count)
    {
        view.writeCount = first.writeCount + done;
        if (copiesPlainly(view))
        {
            const auto frames = std::min(count - done, segmentLengthSamples - position);
            copySegment(view, out + done, frames);
            done += frames;
        }
        else if (active && seamRunning() && ! firstSeam && ! segmentPlayed() && view.holds(segmentStart + position)
                 && view.holds(previousRead + crossfadePosition) && crossfadeLengthSamples <= longestSeamSamples)
        {
            const auto frames =
                std::min({ count - done, crossfadeLengthSamples - crossfadePosition, segmentLengthSamples - position });
            crossfadeRun(view, out + done, frames);
            done += frames;
        }
        else
        {
            out[done] = process(view, input[done]);
            ++done;
        }
    }
}

double TemporalRepeat::cycleProgress() const noexcept
{
    if (segmentLengthSamples == 0)
        return 0.0;

    return static_cast<double>(position % segmentLengthSamples) / static_cast<double>(segmentLengthSamples);
}
} // namespace vorlen::v5
