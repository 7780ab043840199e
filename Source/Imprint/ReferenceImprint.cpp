#include "Imprint/ReferenceImprint.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/RaisedCosine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
// Below this a section's state is flushed to zero, so that a decaying tail never turns subnormal.
constexpr double stateFloor = 1.0e-25;

typedef std::int64_t LanePairBits __attribute__((vector_size(16)));

// Both lanes of x, each 0 where its magnitude is below the floor.
[[gnu::always_inline]] inline LanePair flushed(LanePair x) noexcept
{
    const auto magnitude = reinterpret_cast<LanePair>(reinterpret_cast<LanePairBits>(x) & 0x7fffffffffffffff);
    return magnitude < stateFloor ? LanePair {} : x;
}

// guardOutput of both lanes, as floats: not finite becomes 0, the rest is clamped to the float range. Only for values
// that go out as floats: GCC 12 folds a pair's conversion to float and back to double into nothing.
[[gnu::always_inline]] inline StereoSample guarded(LanePair x) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    const LanePair above = x > -largest ? x : LanePair { -largest, -largest };
    const LanePair clamped = above < largest ? above : LanePair { largest, largest };
    const LanePair finite = x - x == 0.0 ? clamped : LanePair {};
    return { static_cast<float>(finite[0]), static_cast<float>(finite[1]) };
}

double control(double x) noexcept
{
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
}

// Two prepared imprints stand for the same bank when they are of one reference at one rate.
bool sameReference(const PreparedImprint& a, const PreparedImprint& b) noexcept
{
    return a.referenceId == b.referenceId && a.sampleRate == b.sampleRate;
}
} // namespace

void ReferenceImprint::prepare(double rate) noexcept
{
    sampleRate = clampSampleRate(rate);
    fadeLength = std::max(static_cast<std::uint32_t>(0.01 * sampleRate), 2u);
    controlStep = 1.0 / (0.01 * sampleRate);
    held = PreparedImprint {};
    wetTarget = 0.0;
    depthTarget = 0.0;
    reset();
}

void ReferenceImprint::reset() noexcept
{
    for (auto& bank : banks)
    {
        bank.imprint = PreparedImprint {};
        bank.sections.fill(Section {});
        bank.states.fill(State {});
    }
    pending = PreparedImprint {};
    activeBank = 0;
    fadePosition = 0;
    fading = false;
    pendingSet = false;
    imprintLoaded = held.valid;
    if (held.valid)
        load(banks[0], held);
    wet = 0.0;
    depth = 0.0;
    patternGain = 1.0;
}

void ReferenceImprint::load(Bank& bank, const PreparedImprint& imprint) noexcept
{
    bank.imprint = imprint;
    for (std::size_t k = 0; k < PreparedImprint::sectionCount; ++k)
    {
        const auto& c = imprint.sections[k];
        Section& section = bank.sections[k];
        section.b0 = LanePair { c.b0, c.b0 };
        section.b1 = LanePair { c.b1, c.b1 };
        section.b2 = LanePair { c.b2, c.b2 };
        section.a1 = LanePair { c.a1, c.a1 };
        section.a2 = LanePair { c.a2, c.a2 };
        bank.states[k] = State {};
    }
}

void ReferenceImprint::startFade() noexcept
{
    fading = true;
    fadePosition = 0;
}

void ReferenceImprint::configure(const PreparedImprint& imprint, double varA, double varB, double varC,
                                 double varD) noexcept
{
    wetTarget = control(varA);
    depthTarget = control(varB);
    shape = control(varD);
    // A time constant of 2 ms to 100 ms.
    smoothing = 1.0 - std::exp(-1.0 / ((0.098 * control(varC) + 0.002) * sampleRate));

    if (! imprint.valid)
        return;
    held = imprint;

    if (! imprintLoaded)
    {
        load(banks[activeBank], imprint);
        imprintLoaded = true;
        return;
    }
    if (! fading)
    {
        if (! sameReference(imprint, banks[activeBank].imprint))
        {
            load(banks[1 - activeBank], imprint);
            startFade();
        }
        return;
    }
    // A fade runs: the newest other reference waits for its end; the one fading in needs no wait.
    if (sameReference(imprint, banks[1 - activeBank].imprint))
    {
        pendingSet = false;
        pending = PreparedImprint {};
    }
    else
    {
        pending = imprint;
        pendingSet = true;
    }
}

// Both channels side by side through each section in turn, so that their two chains of dependent sections overlap;
// each lane in the order one channel alone would take.
[[gnu::always_inline]] inline StereoSample ReferenceImprint::filter(Bank& bank, StereoSample input) noexcept
{
    LanePair y { input.left, input.right };
    for (std::size_t k = 0; k < PreparedImprint::sectionCount; ++k)
    {
        const Section& s = bank.sections[k];
        State& z = bank.states[k];
        const LanePair x = y;
        y = s.b0 * x + z.z1;
        z.z1 = flushed(s.b1 * x - s.a1 * y + z.z2);
        z.z2 = flushed(s.b2 * x - s.a2 * y);
    }
    // Guarded one lane at a time: GCC 12 folds a pair's conversion to float and back to double away, and the bank's
    // output must be rounded to floats before the mix reads it.
    const LanePair out = y * bank.imprint.outputGain;
    return { guardOutput(out[0]), guardOutput(out[1]) };
}

[[gnu::always_inline]] inline double ReferenceImprint::envelopeAt(const PreparedImprint& imprint, double phase) noexcept
{
    double fraction = phase - std::floor(phase);
    if (! (fraction >= 0.0 && fraction < 1.0))
        fraction = 0.0;
    const double p = 32.0 * fraction;
    const auto k = std::min(static_cast<std::size_t>(p), PreparedImprint::envelopeSteps - 1);
    // The envelope wraps from its last step to its first at the end of the cycle.
    const double e0 = imprint.envelope[k];
    const double e1 = imprint.envelope[(k + 1) % PreparedImprint::envelopeSteps];
    return e0 + (e1 - e0) * (p - static_cast<double>(k));
}

// Built for the baseline and for x86-64-v3, each copy with the sections and the envelope inlined.
VORLEN_CPU_CLONES StereoSample ReferenceImprint::process(StereoSample input, double phase) noexcept
{
    return step(input, phase);
}

VORLEN_CPU_CLONES void ReferenceImprint::processRun(const StereoSample* input, const double* phases,
                                                    StereoSample* output, std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        output[i] = step(input[i], phases[i]);
}

[[gnu::always_inline]] inline StereoSample ReferenceImprint::step(StereoSample input, double phase) noexcept
{
    input = { std::isfinite(input.left) ? input.left : 0.0f, std::isfinite(input.right) ? input.right : 0.0f };
    if (! imprintLoaded)
        return input;

    wet = approach(wet, wetTarget, controlStep);
    depth = approach(depth, depthTarget, controlStep);

    Bank& active = banks[activeBank];
    StereoSample y = filter(active, input);
    double m = envelopeAt(active.imprint, phase);

    if (fading)
    {
        Bank& incoming = banks[1 - activeBank];
        const StereoSample y2 = filter(incoming, input);
        const double m2 = envelopeAt(incoming.imprint, phase);
        ++fadePosition;
        const double v = raisedCosineStep(fadePosition, fadeLength);
        y = blend(y, y2, v);
        m = (1.0 - v) * m + v * m2;
        if (fadePosition >= fadeLength)
        {
            activeBank = 1 - activeBank;
            fading = false;
            if (pendingSet)
            {
                pendingSet = false;
                load(banks[1 - activeBank], pending);
                startFade();
            }
        }
    }

    patternGain += ((m * m * m - m) * shape + m - patternGain) * smoothing;
    const double g = depth * patternGain + (1.0 - depth);
    const LanePair dry { input.left, input.right };
    const LanePair shaped { y.left, y.right };
    return guarded((dry * (1.0 - wet) + shaped * wet) * g);
}
} // namespace vorlen::v5
