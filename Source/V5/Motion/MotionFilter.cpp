#include "V5/Motion/MotionFilter.h"

#include "V5/Dsp/Double2.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace vorlen::v5
{
namespace
{
constexpr double lowestCutoffHz = 20.0;
constexpr double highestCutoffHz = 18000.0;

// p = 0 gives 20 Hz, p = 1 min(0.4 x rate, 18 kHz), exponential in between.
// The cutoff is 20 x span^p with span = top / 20, taken as e^(p ln span) with the logarithm kept per rate; the second
// stage an octave lower decays at the square root of the first stage's rate, down to 20 Hz. Within a few units
// in the last place of the formulas written out with pow and a second exp, at a third of their cost: the
// coefficients follow the motion value on every control tick, even while the filter is silent.
constexpr double twoPi = 2.0 * std::numbers::pi;

MotionFilter::Coefficients coefficientsFor(double p, double rate, double logSpan, double lowestDecay) noexcept
{
    const double fc = lowestCutoffHz * std::exp(p * logSpan);
    const double decay = std::exp(-twoPi * fc / rate);
    const double secondDecay = fc / 2.0 > lowestCutoffHz ? std::sqrt(decay) : lowestDecay;
    return { fc, 1.0 - decay, 1.0 - secondDecay };
}

} // namespace

// The coefficients take a pow and two exp, and configure asks for them only when the value or the rate is new.
void MotionFilter::computeCoefficients(double p, double rate) noexcept
{
    if (rate != cache.rate)
        cache = { ~std::uint64_t { 0 },
                  rate,
                  std::log(std::min(0.4 * rate, highestCutoffHz) / lowestCutoffHz),
                  std::exp(-twoPi * lowestCutoffHz / rate),
                  {} };
    if (std::bit_cast<std::uint64_t>(p) != cache.valueBits)
    {
        cache.valueBits = std::bit_cast<std::uint64_t>(p);
        cache.coefficients = coefficientsFor(p, rate, cache.logSpan, cache.lowestDecay);
    }
}

// The first version takes the coefficients at once.
void MotionFilter::configureOriginal(std::int32_t target, double p, double goal) noexcept
{
    const auto& c = cachedCoefficients(p, original.rate);
    original.mode = target;
    original.amountGoal = goal;
    original.cutoffHz = c.cutoffHz;
    original.coefficient1 = c.first;
    original.coefficient2 = c.second;
}

void MotionFilter::prepare(double sampleRate, std::int32_t requestedVersion) noexcept
{
    version = requestedVersion == smoothVersion ? smoothVersion : originalVersion;

    original.rate = sampleRate;
    original.step = rampStep(0.005, sampleRate);
    smooth.rate = sampleRate;
    smooth.step = 1.0 / std::max(0.005 * sampleRate, 1.0);
    smooth.fadeLength = static_cast<std::uint32_t>(std::max(std::lround(0.005 * sampleRate), 1L));
    clearState();
}

void MotionFilter::clearState() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        original.lowpass1[c] = original.lowpass2[c] = 0.0;
        smooth.lowpass1[c] = smooth.lowpass2[c] = 0.0;
    }
    original.amount = 0.0;

    smooth.mode = 4;
    for (int k = 0; k < 3; ++k)
        smooth.weights[k] = smooth.weightsAtChange[k] = k == 0 ? 1.0 : 0.0;
    smooth.fadePosition = static_cast<std::int32_t>(smooth.fadeLength);
    smooth.amount = 0.0;
    smooth.coefficient1 = 0.0;
    smooth.coefficient2 = 0.0;
}

void MotionFilter::processRun(StereoSample* frames, std::uint32_t count) noexcept
{
    if (version == smoothVersion)
    {
        processSmoothRun(frames, count);
        return;
    }

    // The first version passes the signal untouched, its states standing, while no amount is wanted.
    if (original.amount == 0.0 && original.amountGoal == 0.0)
        return;
    for (std::uint32_t i = 0; i < count; ++i)
        frames[i] = processOriginal(frames[i]);
}

// Inline: the runs check and glide at every frame until the filter settles.
inline bool MotionFilter::smoothSettled() const noexcept
{
    const auto& f = smooth;
    return approachHolds(f.coefficient1, f.coefficient1Goal, f.step)
           && approachHolds(f.coefficient2, f.coefficient2Goal, f.step) && approachHolds(f.amount, f.amountGoal, f.step)
           && f.fadePosition >= static_cast<std::int32_t>(f.fadeLength);
}

// The coefficients and the amount glide toward their goals and the mode weights fade after a change; once all of it
// has settled, the rest of the run only moves the filter states, exactly as processSmooth would.
void MotionFilter::processSmoothRun(StereoSample* frames, std::uint32_t count) noexcept
{
    const std::uint32_t settled = settleRun(frames, count);
    if (settled < count)
        finishSettledRun(frames + settled, count - settled);
}

std::uint32_t MotionFilter::settleRun(StereoSample* frames, std::uint32_t count) noexcept
{
    auto& f = smooth;
    std::uint32_t i = 0;
    // Without a mode fade, a glide leaves settled values as they are, so the first frame can glide before it checks:
    // one check instead of two where the goals moved, as they do at every control tick.
    if (count > 0 && f.fadePosition >= static_cast<std::int32_t>(f.fadeLength))
    {
        glideSmooth();
        if (smoothSettled())
            return 0;
        frames[0] = filterSmooth(frames[0]);
        i = 1;
    }
    for (; i < count && ! smoothSettled(); ++i)
    {
        if (f.fadePosition < static_cast<std::int32_t>(f.fadeLength))
        {
            frames[i] = processSmooth(frames[i]);
            continue;
        }
        // Only the glide moves. Where one step of it settles everything, this frame is the first of the settled
        // rest, filtered with the values just reached, as processSmooth would filter it.
        glideSmooth();
        if (smoothSettled())
            break;
        frames[i] = filterSmooth(frames[i]);
    }
    return i;
}

// The settled rest: both channels at once, each lane doing what processSmooth does for its channel.
void MotionFilter::finishSettledRun(StereoSample* frames, std::uint32_t count) noexcept
{
    const auto& f = smooth;
    auto states = idleStates();
    const auto finiteInput = [](StereoSample frame) noexcept
    {
        return StereoSample { std::isfinite(frame.left) ? frame.left : 0.0f,
                              std::isfinite(frame.right) ? frame.right : 0.0f };
    };
    std::uint32_t i = 0;
    if (f.amount == 0.0)
    {
        // No filtered share: the states move on and the signal passes, untouched where all of it is finite.
        if (Float4::allFinite(&frames[0].left, 2 * static_cast<std::size_t>(count)))
            for (; i < count; ++i)
                states.step(Double2::of(frames[i]));
        for (; i < count; ++i)
        {
            frames[i] = finiteInput(frames[i]);
            states.step(Double2::of(frames[i]));
        }
    }
    else
    {
        const Double2 w0 = Double2::filled(f.weights[0]);
        const Double2 w1 = Double2::filled(f.weights[1]);
        const Double2 w2 = Double2::filled(f.weights[2]);
        const Double2 amount = Double2::filled(f.amount);
        const auto filtered = [&](Double2 x) noexcept
        {
            states.step(x);
            const Double2 low1 = states.lowpass1;
            const Double2 y = low1 * w0 + (x - low1) * w1 + (low1 - states.lowpass2) * w2;
            return (x + (y - x) * amount).guarded();
        };
        // Two frames are taken at once (both read before either is written), each as finiteInput makes it.
        for (; i + 2 <= count; i += 2)
        {
            const Float4 pair = finiteOnly(Float4::load(&frames[i].left));
            frames[i] = filtered(Double2::lowerOf(pair));
            frames[i + 1] = filtered(Double2::upperOf(pair));
        }
        if (i < count)
            frames[i] = filtered(Double2::of(finiteInput(frames[i])));
    }
    keepIdleStates(states);
}

StereoSample MotionFilter::processOriginal(StereoSample frame) noexcept
{
    auto& f = original;
    if (f.amount == 0.0 && f.amountGoal == 0.0)
        return frame;

    f.amount = approach(f.amount, f.amountGoal, f.step);

    const float in[2] { frame.left, frame.right };
    float out[2] {};
    for (int c = 0; c < 2; ++c)
    {
        const double x = in[c];
        f.lowpass1[c] += (x - f.lowpass1[c]) * f.coefficient1;
        f.lowpass2[c] += (x - f.lowpass2[c]) * f.coefficient2;
        const double y = f.mode == 5 ? x - f.lowpass1[c] : f.mode == 6 ? f.lowpass1[c] - f.lowpass2[c] : f.lowpass1[c];
        out[c] = guardOutput(x + (y - x) * f.amount);
    }
    return { out[0], out[1] };
}

inline void MotionFilter::glideSmooth() noexcept
{
    auto& f = smooth;
    f.coefficient1 = approach(f.coefficient1, f.coefficient1Goal, f.step);
    f.coefficient2 = approach(f.coefficient2, f.coefficient2Goal, f.step);
    f.amount = approach(f.amount, f.amountGoal, f.step);
}

StereoSample MotionFilter::processSmooth(StereoSample frame) noexcept
{
    auto& f = smooth;
    glideSmooth();

    if (f.fadePosition < static_cast<std::int32_t>(f.fadeLength))
    {
        ++f.fadePosition;
        const double u = static_cast<double>(f.fadePosition) / static_cast<double>(f.fadeLength);
        for (int k = 0; k < 3; ++k)
        {
            const double goal = k == f.mode - 4 ? 1.0 : 0.0;
            f.weights[k] = (1.0 - u) * f.weightsAtChange[k] + u * goal;
        }
    }
    return filterSmooth(frame);
}

// One frame through both stages and the mode weights as they stand.
StereoSample MotionFilter::filterSmooth(StereoSample frame) noexcept
{
    auto& f = smooth;
    const float in[2] { frame.left, frame.right };
    float out[2] {};
    for (int c = 0; c < 2; ++c)
    {
        const double x = std::isfinite(in[c]) ? in[c] : 0.0;
        f.lowpass1[c] += (x - f.lowpass1[c]) * f.coefficient1;
        f.lowpass2[c] += (x - f.lowpass2[c]) * f.coefficient2;
        if (f.amount != 0.0)
        {
            const double y = f.lowpass1[c] * f.weights[0] + (x - f.lowpass1[c]) * f.weights[1]
                             + (f.lowpass1[c] - f.lowpass2[c]) * f.weights[2];
            out[c] = guardOutput(x + (y - x) * f.amount);
        }
        else
        {
            out[c] = static_cast<float>(x);
        }
    }
    return { out[0], out[1] };
}
} // namespace vorlen::v5
