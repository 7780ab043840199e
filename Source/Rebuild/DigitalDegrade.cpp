#include "Rebuild/DigitalDegrade.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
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
// jittered. Inline in each copy of processRun, the one place that calls it.
[[gnu::always_inline]] inline void DigitalDegrade::clockEvent(float left, float right) noexcept
{
    ++clockEvents;
    clockPhase -= 1.0;

    // The quantiser spans the current peak; the floor keeps its step from collapsing on near silence.
    const double span = std::max(0.0001, peak);
    const double levels = quantiserLevels;
    const auto quantise = [this, span, levels](float x) noexcept -> float
    {
        if (bits == 24)
            return x;
        const double magnitude = std::fabs(static_cast<double>(x));
        if (magnitude <= 0.00001)
            return 0.0f;
        const double step = std::min(std::floor(magnitude / span * levels), levels - 1.0);
        const double y = (step + 0.5) / levels * span;
        return static_cast<float>(x < 0.0f ? -y : y);
    };
    heldLeft = quantise(left);
    heldRight = quantise(right);

    // Without jitter the ratio is divided by exactly 1.
    double step = clockRatio;
    if (jitter != 0.0)
    {
        const std::uint32_t state = xorshift32(generatorState);
        const double j = (2.0 * static_cast<double>(state) / 4294967295.0 - 1.0) * jitter;
        step = clockRatio / (1.0 + j);
    }
    clockStep = std::clamp(step, 1.0 / 128.0, 1.0);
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
    const bool everySample = clockRatio == 1.0 && jitter == 0.0;
    // The whole run sanitised first, four samples at a time, then the per-sample recurrence over it.
    sanitiseFrames(input, output, count);

    // Each sample: the peak follower, the hold clock, then the slew toward the held value. The peak, the clock phase
    // and the output stay in registers over the run: held in the members, they would pass through memory from one
    // sample to the next. A clock event works on the members, so they are brought up to date around it. The peak
    // takes the louder channel first: the values are finite and not negative, so the order of the maxima gives the
    // same value. Full clock rate without jitter: every sample is a clock event, whatever the phase drifted to.
    double peakNow = peak;
    double phase = clockPhase;
    double stepNow = clockStep;
    float held[2] { heldLeft, heldRight };
    float out[2] { outLeft, outRight };
    const double decay = peakDecay;
    const double coefficient = slewCoefficient;
    const bool slews = coefficient != 1.0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const float left = output[i].left;
        const float right = output[i].right;
        peakNow = std::max(peakNow * decay, static_cast<double>(std::max(std::fabs(left), std::fabs(right))));
        if (peakNow < 1.0e-15)
            peakNow = 0.0;

        if (everySample)
            phase = 1.0;
        if (phase >= 1.0)
        {
            peak = peakNow;
            clockPhase = phase;
            clockEvent(left, right);
            phase = clockPhase;
            stepNow = clockStep;
            held[0] = heldLeft;
            held[1] = heldRight;
        }

        for (std::size_t c = 0; c < 2; ++c)
            out[c] =
                slews ? static_cast<float>(out[c] + (static_cast<double>(held[c]) - out[c]) * coefficient) : held[c];

        phase += stepNow;
        output[i] = { out[0], out[1] };
    }
    peak = peakNow;
    clockPhase = phase;
    outLeft = out[0];
    outRight = out[1];
}
} // namespace vorlen::v5
