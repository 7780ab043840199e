#include "Rebuild/DigitalDegrade.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vorlen::v5
{
namespace
{
// The slew's output pair: both channels' floats side by side, stepped toward the held values in double lanes, so
// that one register carries them from sample to sample.
#if VORLEN_DOUBLE2_SSE
struct SlewPair
{
    __m128 v; // the two floats in lanes 0 and 1

    static SlewPair of(float left, float right) noexcept { return { _mm_setr_ps(left, right, 0.0f, 0.0f) }; }
    // out + (target - out) x coefficient, lane by lane, rounded to float.
    [[nodiscard]] SlewPair toward(Double2 target, Double2 coefficient) const noexcept
    {
        const Double2 now { _mm_cvtps_pd(v) };
        return { _mm_cvtpd_ps((now + (target - now) * coefficient).v) };
    }
    void store(StereoSample* frame) const noexcept { _mm_storel_pi(reinterpret_cast<__m64*>(&frame->left), v); }
    [[nodiscard]] float left() const noexcept { return _mm_cvtss_f32(v); }
    [[nodiscard]] float right() const noexcept { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1)); }
};
#else
struct SlewPair
{
    StereoSample v;

    static SlewPair of(float left, float right) noexcept { return { { left, right } }; }
    [[nodiscard]] SlewPair toward(Double2 target, Double2 coefficient) const noexcept
    {
        const Double2 now = Double2::of(v);
        return { (now + (target - now) * coefficient).narrowed() };
    }
    void store(StereoSample* frame) const noexcept { *frame = v; }
    [[nodiscard]] float left() const noexcept { return v.left; }
    [[nodiscard]] float right() const noexcept { return v.right; }
};
#endif

// The mid-rise quantiser on both channels of a frame at once, lane by lane as on one channel: each magnitude at or
// below 0.00001 gives 0, any other the middle of its step among `levels` per polarity that span `span`, with the
// sample's sign. The frames are finite and the span is at least the louder magnitude (the peak follower saw the
// frame first), so magnitude / span x levels lies in 0..levels and its truncation is its floor.
#if VORLEN_DOUBLE2_SSE
[[gnu::always_inline]] inline StereoSample quantisedPair(float left, float right, double span, double levels) noexcept
{
    const __m128d x = _mm_cvtps_pd(_mm_setr_ps(left, right, 0.0f, 0.0f));
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d magnitude = _mm_andnot_pd(sign, x);
    const __m128d silent = _mm_cmple_pd(magnitude, _mm_set1_pd(0.00001));
    const __m128d level = _mm_set1_pd(levels);
    const __m128d scaled = _mm_mul_pd(_mm_div_pd(magnitude, _mm_set1_pd(span)), level);
    const __m128d step = _mm_min_pd(_mm_cvtepi32_pd(_mm_cvttpd_epi32(scaled)), _mm_set1_pd(levels - 1.0));
    const __m128d y = _mm_mul_pd(_mm_div_pd(_mm_add_pd(step, _mm_set1_pd(0.5)), level), _mm_set1_pd(span));
    const __m128 held = _mm_cvtpd_ps(_mm_andnot_pd(silent, _mm_or_pd(y, _mm_and_pd(sign, x))));
    return std::bit_cast<StereoSample>(_mm_cvtsd_f64(_mm_castps_pd(held)));
}
#else
StereoSample quantisedPair(float left, float right, double span, double levels) noexcept
{
    const auto quantise = [span, levels](float x) noexcept -> float
    {
        const double magnitude = std::fabs(static_cast<double>(x));
        if (magnitude <= 0.00001)
            return 0.0f;
        const double step = std::min(std::floor(magnitude / span * levels), levels - 1.0);
        const double y = (step + 0.5) / levels * span;
        return static_cast<float>(x < 0.0f ? -y : y);
    };
    return { quantise(left), quantise(right) };
}
#endif

// The frames of a run sanitised, four at a time, and the louder channel's magnitude of each, which is all the peak
// follower reads of a frame. Inline in each copy of processRun.
[[gnu::always_inline]] inline void sanitiseWithLouder(const StereoSample* input, StereoSample* output, float* louder,
                                                      std::uint32_t count) noexcept
{
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const Float4 first = clampedFinite(Float4::load(&input[i].left), liveInputLimit);
        const Float4 second = clampedFinite(Float4::load(&input[i + 2].left), liveInputLimit);
        first.store(&output[i].left);
        second.store(&output[i + 2].left);
        Float4 left;
        Float4 right;
        splitChannels(magnitude(first), magnitude(second), left, right);
        maximum(left, right).store(louder + i);
    }
    for (; i < count; ++i)
    {
        output[i] = { sanitiseInput(input[i].left), sanitiseInput(input[i].right) };
        louder[i] = std::max(std::fabs(output[i].left), std::fabs(output[i].right));
    }
}

// A zero seed would lock xorshift32 at zero forever.
std::uint32_t generatorStart(std::uint32_t seed) noexcept
{
    return seed == 0 ? 1u : seed;
}
} // namespace

void DigitalDegrade::prepare(double sampleRate) noexcept
{
    rate = clampSampleRate(sampleRate);
    peakDecay = std::exp(-1.0 / (0.08 * rate));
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
    heldLeft = 0.0f;
    heldRight = 0.0f;
    outLeft = 0.0f;
    outRight = 0.0f;
    generatorState = generatorStart(seed);
    clockEvents = 0;
    peak = 0.0;
}

// A clock event: both channels quantised to the level steps that span the current peak, and the next clock step,
// jittered; the phase drops by one. Returns the held values. Inline in each copy of processRun, the one place that
// calls it, and on the run's locals, so that nothing passes through memory from one sample to the next.
[[gnu::always_inline]] inline StereoSample DigitalDegrade::clockEvent(float left, float right, double peakNow,
                                                                      double& phase, double& stepNow) noexcept
{
    phase -= 1.0;

    // The quantiser spans the current peak; the floor keeps its step from collapsing on near silence.
    const StereoSample held = bits != 24 ? quantisedPair(left, right, std::max(0.0001, peakNow), quantiserLevels)
                                         : StereoSample { left, right };

    // Without jitter the ratio is divided by exactly 1.
    double step = clockRatio;
    if (jitter != 0.0)
    {
        const std::uint32_t state = xorshift32(generatorState);
        const double j = (2.0 * static_cast<double>(state) / 4294967295.0 - 1.0) * jitter;
        step = clockRatio / (1.0 + j);
    }
    stepNow = std::clamp(step, 1.0 / 128.0, 1.0);
    return held;
}

// Each sample: the peak follower, the hold clock, then the slew toward the held value, over the run's frames
// sanitised a stretch at a time. The peak, the clock phase, the held values and the output stay in registers over
// the run. The peak takes the louder channel first: the values are finite and not negative, so the order of the
// maxima gives the same value. Full clock rate without jitter: every sample is a clock event, whatever the phase
// drifted to.
template <bool everySample, bool slews>
[[gnu::always_inline]] inline void DigitalDegrade::runClock(const StereoSample* input, StereoSample* frames,
                                                            std::uint32_t count) noexcept
{
    double peakNow = peak;
    double phase = clockPhase;
    double stepNow = clockStep;
    std::uint64_t events = clockEvents;
    StereoSample held { heldLeft, heldRight };
    // The held values as the slew reads them and as they go out unslewed, converted once per clock event.
    Double2 target = Double2::of(held);
    SlewPair heldOut = SlewPair::of(held.left, held.right);
    SlewPair out = SlewPair::of(outLeft, outRight);
    const double decay = peakDecay;
    const Double2 coefficient = Double2::filled(slewCoefficient);
    constexpr std::uint32_t stretch = 64;
    float louder[stretch];
    for (std::uint32_t first = 0; first < count; first += stretch)
    {
        const std::uint32_t n = std::min(stretch, count - first);
        StereoSample* part = frames + first;
        sanitiseWithLouder(input + first, part, louder, n);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            peakNow = std::max(peakNow * decay, static_cast<double>(louder[i]));
            if (peakNow < 1.0e-15)
                peakNow = 0.0;

            if (everySample)
                phase = 1.0;
            if (phase >= 1.0)
            {
                ++events;
                held = clockEvent(part[i].left, part[i].right, peakNow, phase, stepNow);
                target = Double2::of(held);
                heldOut = SlewPair::of(held.left, held.right);
            }

            out = slews ? out.toward(target, coefficient) : heldOut;
            phase += stepNow;
            out.store(part + i);
        }
    }
    peak = peakNow;
    clockPhase = phase;
    clockStep = stepNow;
    clockEvents = events;
    heldLeft = held.left;
    heldRight = held.right;
    outLeft = out.left();
    outRight = out.right();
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
    const bool everySample = clockRatio == 1.0 && jitter == 0.0;
    const bool slews = slewCoefficient != 1.0;
    if (everySample)
        slews ? runClock<true, true>(input, output, count) : runClock<true, false>(input, output, count);
    else
        slews ? runClock<false, true>(input, output, count) : runClock<false, false>(input, output, count);
}
} // namespace vorlen::v5
