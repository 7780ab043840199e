#include "Rebuild/DigitalDegrade.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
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
// jittered; the phase drops by one. Inline in each copy of processRun, the one place that calls it, and on the run's
// locals, so that nothing passes through memory from one sample to the next.
[[gnu::always_inline]] inline void DigitalDegrade::clockEvent(float left, float right, double peakNow, double& phase,
                                                              double& stepNow, float* held) noexcept
{
    ++clockEvents;
    phase -= 1.0;

    // The quantiser spans the current peak; the floor keeps its step from collapsing on near silence.
    const double span = std::max(0.0001, peakNow);
    const double levels = quantiserLevels;
    const bool quantises = bits != 24;
    const auto quantise = [quantises, span, levels](float x) noexcept -> float
    {
        if (! quantises)
            return x;
        const double magnitude = std::fabs(static_cast<double>(x));
        if (magnitude <= 0.00001)
            return 0.0f;
        const double step = std::min(std::floor(magnitude / span * levels), levels - 1.0);
        const double y = (step + 0.5) / levels * span;
        return static_cast<float>(x < 0.0f ? -y : y);
    };
    held[0] = quantise(left);
    held[1] = quantise(right);

    // Without jitter the ratio is divided by exactly 1.
    double step = clockRatio;
    if (jitter != 0.0)
    {
        const std::uint32_t state = xorshift32(generatorState);
        const double j = (2.0 * static_cast<double>(state) / 4294967295.0 - 1.0) * jitter;
        step = clockRatio / (1.0 + j);
    }
    stepNow = std::clamp(step, 1.0 / 128.0, 1.0);
}

// Each sample: the peak follower, the hold clock, then the slew toward the held value, over frames sanitised
// already. The peak, the clock phase, the held values and the output stay in registers over the run. The peak takes
// the louder channel first: the values are finite and not negative, so the order of the maxima gives the same
// value. Full clock rate without jitter: every sample is a clock event, whatever the phase drifted to.
template <bool everySample, bool slews>
[[gnu::always_inline]] inline void DigitalDegrade::runClock(StereoSample* frames, std::uint32_t count) noexcept
{
    double peakNow = peak;
    double phase = clockPhase;
    double stepNow = clockStep;
    float held[2] { heldLeft, heldRight };
    // The held values as the slew reads them, converted once per clock event.
    Double2 target = Double2::of(held[0], held[1]);
    SlewPair out = SlewPair::of(outLeft, outRight);
    const double decay = peakDecay;
    const Double2 coefficient = Double2::filled(slewCoefficient);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float left = frames[i].left;
        const float right = frames[i].right;
        peakNow = std::max(peakNow * decay, static_cast<double>(std::max(std::fabs(left), std::fabs(right))));
        if (peakNow < 1.0e-15)
            peakNow = 0.0;

        if (everySample)
            phase = 1.0;
        if (phase >= 1.0)
        {
            clockEvent(left, right, peakNow, phase, stepNow, held);
            target = Double2::of(held[0], held[1]);
        }

        out = slews ? out.toward(target, coefficient) : SlewPair::of(held[0], held[1]);
        phase += stepNow;
        out.store(frames + i);
    }
    peak = peakNow;
    clockPhase = phase;
    clockStep = stepNow;
    heldLeft = held[0];
    heldRight = held[1];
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
    // The whole run sanitised first, four samples at a time, then the per-sample recurrence over it, in the copy
    // for the clock and the slew the settings ask for.
    sanitiseFrames(input, output, count);
    const bool everySample = clockRatio == 1.0 && jitter == 0.0;
    const bool slews = slewCoefficient != 1.0;
    if (everySample)
        slews ? runClock<true, true>(output, count) : runClock<true, false>(output, count);
    else
        slews ? runClock<false, true>(output, count) : runClock<false, false>(output, count);
}
} // namespace vorlen::v5
