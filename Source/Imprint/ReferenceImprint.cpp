#include "Imprint/ReferenceImprint.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Numeric.h"
#include "V5/Dsp/RaisedCosine.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
// Below this a section's state is flushed to zero, so that a decaying tail never turns subnormal.
constexpr double stateFloor = 1.0e-25;

double flushed(double x) noexcept
{
    return std::fabs(x) < stateFloor ? 0.0 : x;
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
        bank.sections[k] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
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

// Both channels side by side through each section in turn, so that their two chains of dependent sections overlap.
[[gnu::always_inline]] inline StereoSample ReferenceImprint::filter(Bank& bank, StereoSample input) noexcept
{
    double y[2] { input.left, input.right };
    for (std::size_t k = 0; k < PreparedImprint::sectionCount; ++k)
    {
        const Section& s = bank.sections[k];
        State& z = bank.states[k];
        for (int c = 0; c < 2; ++c)
        {
            const double x = y[c];
            y[c] = s.b0 * x + z.z1[c];
            z.z1[c] = flushed(s.b1 * x - s.a1 * y[c] + z.z2[c]);
            z.z2[c] = flushed(s.b2 * x - s.a2 * y[c]);
        }
    }
    const double gain = bank.imprint.outputGain;
    return { guardOutput(y[0] * gain), guardOutput(y[1] * gain) };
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
    return { guardOutput((input.left * (1.0 - wet) + y.left * wet) * g),
             guardOutput((input.right * (1.0 - wet) + y.right * wet) * g) };
}
} // namespace vorlen::v5
