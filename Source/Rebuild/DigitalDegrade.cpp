#include "Rebuild/DigitalDegrade.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <utility>

namespace vorlen::v5
{
namespace
{
// The quantiser gives 0 for a magnitude at or below this. A float magnitude lies at or below it exactly when it lies
// at or below silentFloat, the float just under it.
constexpr double silentMagnitude = 0.00001;
constexpr float silentFloat = 0.00001f;
static_assert(static_cast<double>(silentFloat) <= silentMagnitude
              && static_cast<double>(std::bit_cast<float>(std::bit_cast<std::uint32_t>(silentFloat) + 1u))
                     > silentMagnitude);

// The quantiser's steps per polarity and the constants it works with, made once per run.
#if VORLEN_DOUBLE2_SSE
struct Quantiser
{
    __m128d levels; // in both lanes
    __m128d top;    // levels - 1, the highest step
    __m128d half;
    __m128 silent; // silentFloat in every lane
    __m128 signs;  // the sign bit alone in every lane

    static Quantiser of(double levels) noexcept
    {
        return { _mm_set1_pd(levels), _mm_set1_pd(levels - 1.0), _mm_set1_pd(0.5), _mm_set1_ps(silentFloat),
                 _mm_set1_ps(-0.0f) };
    }
};
#else
struct Quantiser
{
    double levels;
    double top;

    static Quantiser of(double levels) noexcept { return { levels, levels - 1.0 }; }
};
#endif

// The clock step after a step of the jitter generator: the ratio / (1 + j) for j = (2 x state / (2^32 - 1) - 1) x
// jitter, clamped to 1/128..1. On x86-64 in the low lanes of registers, with the clamp as the processor's maximum and
// minimum, which give std::clamp's value for a step that is a number.
#if VORLEN_DOUBLE2_SSE
struct Jitter
{
    __m128d ratio; // in both lanes
    __m128d depth; // the jitter, in both lanes

    static Jitter of(double ratio, double jitter) noexcept { return { _mm_set1_pd(ratio), _mm_set1_pd(jitter) }; }
    [[nodiscard]] double step(std::uint32_t state) const noexcept
    {
        const __m128d one = _mm_set_sd(1.0);
        const __m128d x = _mm_cvtsi64_sd(_mm_setzero_pd(), state);
        const __m128d j = _mm_mul_sd(_mm_sub_sd(_mm_div_sd(_mm_add_sd(x, x), _mm_set_sd(4294967295.0)), one), depth);
        const __m128d step = _mm_div_sd(ratio, _mm_add_sd(j, one));
        return _mm_cvtsd_f64(_mm_min_sd(_mm_max_sd(step, _mm_set_sd(1.0 / 128.0)), one));
    }
};
#else
struct Jitter
{
    double ratio;
    double depth;

    static Jitter of(double ratio, double jitter) noexcept { return { ratio, jitter }; }
    [[nodiscard]] double step(std::uint32_t state) const noexcept
    {
        const double j = (2.0 * static_cast<double>(state) / 4294967295.0 - 1.0) * depth;
        return std::clamp(ratio / (1.0 + j), 1.0 / 128.0, 1.0);
    }
};
#endif

// A frame's two floats side by side, in the low lanes of one register on x86-64: the frame as the clock takes it,
// the held values and the slewed output. The slew steps it toward the held values in double lanes, so that one
// register carries both channels from sample to sample.
#if VORLEN_DOUBLE2_SSE
struct FramePair
{
    __m128 v; // the two floats in lanes 0 and 1; lanes 2 and 3 are not read

    static FramePair at(const StereoSample* frame) noexcept
    {
        return { _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&frame->left))) };
    }
    // The frame sanitised as sanitiseInput does each channel: not finite 0, otherwise clamped to the live limit.
    static FramePair sanitisedAt(const StereoSample* frame) noexcept
    {
        return { clampedFinite(Float4 { at(frame).v }, liveInputLimit).v };
    }
    [[nodiscard]] Double2 widened() const noexcept { return { _mm_cvtps_pd(v) }; }
    // The mid-rise quantiser on both channels of a frame at once, lane by lane as on one channel, from the frame and
    // its two sanitised magnitudes (louderRun's): each magnitude at or below 0.00001 gives 0, any other the middle of
    // its step among `levels` per polarity that span `span`, with the sample's sign. The span is at least the louder
    // magnitude (the peak follower saw the frame first), so magnitude / span x levels lies in 0..levels and its
    // truncation is its floor. A sample that is not finite has magnitude 0, which gives 0 whatever its sign.
    static FramePair quantisedAt(const StereoSample* frame, const void* magnitudes, double span,
                                 const Quantiser& q) noexcept
    {
        const __m128 magnitude = _mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i*>(magnitudes)));
        const __m128 silent = _mm_cmple_ps(magnitude, q.silent);
        const __m128d spans = _mm_set1_pd(span);
        const __m128d scaled = _mm_mul_pd(_mm_div_pd(_mm_cvtps_pd(magnitude), spans), q.levels);
        const __m128d step = _mm_min_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(scaled)), q.top);
        const __m128d y = _mm_mul_pd(_mm_div_pd(_mm_add_pd(step, q.half), q.levels), spans);
        // Negated as a float, the rounded magnitude is the rounding of the negated value.
        const __m128 signs = _mm_and_ps(q.signs, at(frame).v);
        return { _mm_andnot_ps(silent, _mm_or_ps(_mm_cvtpd_ps(y), signs)) };
    }
    // out + (target - out) x coefficient, lane by lane, rounded to float.
    [[nodiscard]] FramePair toward(Double2 target, Double2 coefficient) const noexcept
    {
        const Double2 now = widened();
        return { _mm_cvtpd_ps((now + (target - now) * coefficient).v) };
    }
    void store(StereoSample* frame) const noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(&frame->left), v); }
};
#else
struct FramePair
{
    StereoSample v;

    static FramePair at(const StereoSample* frame) noexcept { return { *frame }; }
    static FramePair sanitisedAt(const StereoSample* frame) noexcept
    {
        return { { sanitiseInput(frame->left), sanitiseInput(frame->right) } };
    }
    [[nodiscard]] Double2 widened() const noexcept { return Double2::of(v); }
    static FramePair quantisedAt(const StereoSample* frame, const void* magnitudes, double span,
                                 const Quantiser& quantiser) noexcept
    {
        StereoSample magnitude;
        std::memcpy(&magnitude, magnitudes, sizeof magnitude);
        const auto quantise = [span, q = quantiser.levels, top = quantiser.top](float x, float m) noexcept -> float
        {
            if (m <= silentFloat)
                return 0.0f;
            const double step = std::min(std::floor(static_cast<double>(m) / span * q), top);
            const double y = (step + 0.5) / q * span;
            return static_cast<float>(x < 0.0f ? -y : y);
        };
        return { { quantise(frame->left, magnitude.left), quantise(frame->right, magnitude.right) } };
    }
    [[nodiscard]] FramePair toward(Double2 target, Double2 coefficient) const noexcept
    {
        const Double2 now = widened();
        return { (now + (target - now) * coefficient).narrowed() };
    }
    void store(StereoSample* frame) const noexcept { *frame = v; }
};
#endif

// A run goes through the clock in stretches of up to this many frames. louderRun first fills an array of twice as
// many doubles, so that one index reaches both halves: louder[i], the louder channel's magnitude of frame i as
// sanitiseInput leaves it, which is all the peak follower reads of a frame; and at louder[stretchFrames + i], both
// channels' sanitised magnitudes of frame i as two floats, which are what the quantiser reads besides the signs. A
// finite sample's sanitised magnitude is its magnitude up to the live limit; one that is not finite gives 0.
constexpr std::uint32_t stretchFrames = 256;

#if VORLEN_DOUBLE2_SSE
[[gnu::always_inline]] inline __m128 sanitisedMagnitude(__m128 x) noexcept
{
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    return _mm_and_ps(finite, _mm_min_ps(magnitude, _mm_set1_ps(liveInputLimit)));
}
#endif

[[gnu::always_inline]] inline void louderRun(const StereoSample* input, double* louder, std::uint32_t first,
                                             std::uint32_t count) noexcept
{
    std::uint32_t i = first;
#if VORLEN_DOUBLE2_SSE
    for (; i + 4 <= count; i += 4)
    {
        const __m128 a = sanitisedMagnitude(_mm_loadu_ps(&input[i].left));
        const __m128 b = sanitisedMagnitude(_mm_loadu_ps(&input[i + 2].left));
        _mm_storeu_ps(reinterpret_cast<float*>(louder + stretchFrames + i), a);
        _mm_storeu_ps(reinterpret_cast<float*>(louder + stretchFrames + i + 2), b);
        const __m128 most =
            _mm_max_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_pd(louder + i, _mm_cvtps_pd(most));
        _mm_storeu_pd(louder + i + 2, _mm_cvtps_pd(_mm_movehl_ps(most, most)));
    }
#endif
    for (; i < count; ++i)
    {
        const StereoSample magnitude { std::fabs(sanitiseInput(input[i].left)),
                                       std::fabs(sanitiseInput(input[i].right)) };
        std::memcpy(louder + stretchFrames + i, &magnitude, sizeof magnitude);
        louder[i] = std::max(magnitude.left, magnitude.right);
    }
}

#if VORLEN_CPU_V3_COPIES
// The sanitised magnitudes of four frames, stored where louderRun keeps them.
VORLEN_CPU_V3 inline __m256 magnitudesOfFour(const StereoSample* frames, double* louder) noexcept
{
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_loadu_ps(&frames->left));
    const __m256 finite = _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OS);
    const __m256 sanitised = _mm256_and_ps(finite, _mm256_min_ps(magnitude, _mm256_set1_ps(liveInputLimit)));
    _mm256_storeu_ps(reinterpret_cast<float*>(louder + stretchFrames), sanitised);
    return sanitised;
}

// louderRun with AVX, eight frames a step; returns how many frames it did, a multiple of eight.
VORLEN_CPU_V3 std::uint32_t louderRunV3(const StereoSample* input, double* louder, std::uint32_t count) noexcept
{
    const std::uint32_t done = count & ~7u;
    const StereoSample* const end = input + done;
    for (const StereoSample* frames = input; frames != end; frames += 8, louder += 8)
    {
        const __m256 a = magnitudesOfFour(frames, louder);
        const __m256 b = magnitudesOfFour(frames + 4, louder + 4);
        // The louder magnitudes of frames 0, 1, 4, 5 and 2, 3, 6, 7, then in order as pairs of floats.
        const __m256 most = _mm256_max_ps(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                          _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256 ordered = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(most), 0xD8));
        _mm256_storeu_pd(louder, _mm256_cvtps_pd(_mm256_castps256_ps128(ordered)));
        _mm256_storeu_pd(louder + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(ordered, 1)));
    }
    return done;
}
#endif

// A zero seed would lock xorshift32 at zero forever.
std::uint32_t generatorStart(std::uint32_t seed) noexcept
{
    return seed == 0 ? 1u : seed;
}

using ClockKind = DigitalDegrade::ClockKind;

// The clock's state over a run, held in locals, and what the settings fix for the run.
struct ClockRun
{
    double decay;
    Double2 coefficient;
    Quantiser quantiser;
    double ratio;
    Jitter jitter;
    bool quantises;

    double peak;
    double phase;
    double step;
    std::uint64_t events;
    std::uint32_t generator;
    FramePair held;
    Double2 target; // the held values as the slew reads them
    FramePair out;
};

// A clock event at a frame: both channels quantised to the level steps that span the current peak, and the next
// clock step, jittered; the phase drops by one.
template <ClockKind kind>
[[gnu::always_inline]] inline void clockEvent(ClockRun& run, const StereoSample* frame, const double* louder) noexcept
{
    ++run.events;
    run.phase -= 1.0;

    // The quantiser spans the current peak; the floor keeps its step from collapsing on near silence.
    run.held = run.quantises
                   ? FramePair::quantisedAt(frame, louder + stretchFrames, std::max(0.0001, run.peak), run.quantiser)
                   : FramePair::sanitisedAt(frame);
    run.target = run.held.widened();

    // Without jitter the ratio is divided by exactly 1, and it lies within the clamp already.
    if constexpr (kind == ClockKind::jittered)
        run.step = run.jitter.step(xorshift32(run.generator));
    else
        run.step = run.ratio;
}

// One sample: the peak follower, the hold clock, then the slew toward the held value. The peak takes the louder
// channel: the values are finite and not negative, so the order of the maxima gives the same value. Full clock rate
// without jitter: every sample is a clock event, whatever the phase drifted to. Without `flushes` the peak is known
// to stay at or above the flush threshold. A clock event reads its frame before the output of that frame is written,
// so input and output may be the same frames.
template <ClockKind kind, bool slews, bool flushes>
[[gnu::always_inline]] inline void clockSample(ClockRun& run, const StereoSample* input, StereoSample* output,
                                               const double* louder) noexcept
{
    run.peak = std::max(*louder, run.peak * run.decay);
    if (flushes && run.peak < 1.0e-15)
        run.peak = 0.0;

    if (kind == ClockKind::everySample)
        run.phase = 1.0;
    if (run.phase >= 1.0)
        clockEvent<kind>(run, input, louder);

    run.out = slews ? run.out.toward(run.target, run.coefficient) : run.held;
    run.phase += run.step;
    run.out.store(output);
}

// clockSample on frames 0, 1, ... of a step, written out one after another.
template <ClockKind kind, bool slews, bool flushes, std::size_t... frame>
[[gnu::always_inline]] inline void clockStep(ClockRun& run, const StereoSample* input, StereoSample* output,
                                             const double* louder, std::index_sequence<frame...>) noexcept
{
    (clockSample<kind, slews, flushes>(run, input + frame, output + frame, louder + frame), ...);
}

// clockSample over the frames, eight to a step of the loop, which counts up to the end of the whole steps: its index
// addresses the three runs, and its step sets the flag that ends the loop.
template <ClockKind kind, bool slews, bool flushes>
[[gnu::always_inline]] inline void clockSamples(ClockRun& run, const StereoSample* input, StereoSample* output,
                                                const double* louder, std::uint32_t count) noexcept
{
    constexpr std::uint32_t step = 8;
    const std::ptrdiff_t stepped = count & ~(step - 1);
    const StereoSample* steppedInput = input + stepped;
    StereoSample* steppedOutput = output + stepped;
    const double* steppedLouder = louder + stepped;
    for (std::ptrdiff_t i = -stepped; i != 0; i += step)
        clockStep<kind, slews, flushes>(run, steppedInput + i, steppedOutput + i, steppedLouder + i,
                                        std::make_index_sequence<step> {});
    for (std::uint32_t i = static_cast<std::uint32_t>(stepped); i < count; ++i)
        clockSample<kind, slews, flushes>(run, input + i, output + i, louder + i);
}
} // namespace

void DigitalDegrade::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    peakDecay = std::exp(-1.0 / (0.08 * rate));
    // Each sample the peak falls at most to its product with the decay, which rounds to within a part in 2^53 of the
    // exact one; the margin covers that rounding over a stretch and the rounding of the power itself.
    flushFreePeak = 1.0e-15 / std::pow(peakDecay, static_cast<double>(stretchFrames)) * 1.000001;
    applyDerived();
    reset();
}

void DigitalDegrade::configure(const Settings& settings) noexcept
{
    // Compared unsigned, so a negative bit count reads as a large one.
    const auto requestedBits = static_cast<std::uint32_t>(settings.bits);
    bits = requestedBits < 2u ? 2 : (requestedBits > 24u ? 24 : static_cast<std::int32_t>(requestedBits));
    clockRatio = std::isfinite(settings.clockRatio) ? std::clamp(settings.clockRatio, 1.0 / 64.0, 1.0) : 1.0;
    jitter = std::isfinite(settings.jitter) ? std::clamp(settings.jitter, 0.0, 0.9) : 0.0;
    slew = std::isfinite(settings.slew) ? std::clamp(settings.slew, 0.0, 1.0) : 0.0;

    if (settings.seed != seed)
    {
        seed = settings.seed;
        generatorState = generatorStart(seed);
    }

    applyDerived();
}

void DigitalDegrade::applyDerived() noexcept
{
    quantiserLevels = std::exp2(static_cast<double>(bits - 1));
    // The slew time constant is slew x 5 ms.
    slewCoefficient = 1.0 / (slew * rate * 0.005 + 1.0);
}

void DigitalDegrade::reset() noexcept
{
    clockPhase = 1.0;
    clockStep = 1.0;
    held = {};
    out = {};
    generatorState = generatorStart(seed);
    clockEvents = 0;
    peak = 0.0;
}

// The run's frames through the clock a stretch at a time, on the run's locals, so that nothing passes through memory
// from one sample to the next.
template <DigitalDegrade::ClockKind kind, bool slews>
[[gnu::always_inline]] inline void DigitalDegrade::runClock(const StereoSample* input, StereoSample* output,
                                                            std::uint32_t count) noexcept
{
    const FramePair heldPair = FramePair::at(&held);
    ClockRun run { peakDecay,
                   Double2::filled(slewCoefficient),
                   Quantiser::of(quantiserLevels),
                   clockRatio,
                   Jitter::of(clockRatio, jitter),
                   bits != 24,
                   peak,
                   clockPhase,
                   clockStep,
                   clockEvents,
                   generatorState,
                   heldPair,
                   heldPair.widened(),
                   FramePair::at(&out) };
    double louder[2 * stretchFrames];
    for (std::uint32_t first = 0; first < count; first += stretchFrames)
    {
        const std::uint32_t n = std::min(stretchFrames, count - first);
        std::uint32_t done = 0;
#if VORLEN_CPU_V3_COPIES
        if (cpuRunsV3)
            done = louderRunV3(input + first, louder, n);
#endif
        louderRun(input + first, louder, done, n);
        if (run.peak >= flushFreePeak)
            clockSamples<kind, slews, false>(run, input + first, output + first, louder, n);
        else
            clockSamples<kind, slews, true>(run, input + first, output + first, louder, n);
    }
    peak = run.peak;
    clockPhase = run.phase;
    clockStep = run.step;
    clockEvents = run.events;
    generatorState = run.generator;
    run.held.store(&held);
    run.out.store(&out);
}

StereoSample DigitalDegrade::process(StereoSample input) noexcept
{
    StereoSample output;
    processRun(&input, &output, 1);
    return output;
}

VORLEN_CPU_CLONES void DigitalDegrade::processRun(const StereoSample* input, StereoSample* output,
                                                  std::uint32_t count) noexcept
{
    // The per-sample recurrence in the copy for the clock and the slew the settings ask for.
    const bool slews = slewCoefficient != 1.0;
    if (jitter != 0.0)
        slews ? runClock<ClockKind::jittered, true>(input, output, count)
              : runClock<ClockKind::jittered, false>(input, output, count);
    else if (clockRatio == 1.0)
        slews ? runClock<ClockKind::everySample, true>(input, output, count)
              : runClock<ClockKind::everySample, false>(input, output, count);
    else
        slews ? runClock<ClockKind::steady, true>(input, output, count)
              : runClock<ClockKind::steady, false>(input, output, count);
}
} // namespace vorlen::v5
