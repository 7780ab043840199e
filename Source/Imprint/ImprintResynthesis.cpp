#include "Imprint/ImprintResynthesis.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

// The partials run as lanes of four inside this file's own functions, so the ABI of passing vectors between
// functions, which the compiler warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
// One sine cycle over 2048 steps and the first point again, so that a read between steps never wraps. Filled when
// the module loads, never on the audio thread.
constexpr std::size_t sineSteps = 2048;

const std::array<float, sineSteps + 1> sineTable = []
{
    std::array<float, sineSteps + 1> table {};
    for (std::size_t i = 0; i <= sineSteps; ++i)
        table[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(i) / sineSteps));
    return table;
}();

// Harmony's oscillators stop short of Nyquist: a layer fades out over the last 0.07 of the normalised frequency
// below 0.47 and is silent above it.
constexpr double oscillatorLimit = 0.47;
constexpr double oscillatorFade = 0.07;

// Excitation and body below this are flushed to zero.
constexpr double envelopeFloor = 1.0e-15;

double control(double x) noexcept
{
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0;
}

double sineAt(double cycles) noexcept
{
    const double p = cycles * static_cast<double>(sineSteps);
    const auto i = std::min(static_cast<std::size_t>(p), sineSteps - 1);
    const double a = sineTable[i];
    return a + (static_cast<double>(sineTable[i + 1]) - a) * (p - static_cast<double>(i));
}

// One draw of the voice's noise: xorshift32, its top 24 bits as -1..1.
double noiseDraw(std::uint32_t& state) noexcept
{
    return 2.0 * static_cast<double>(xorshift32(state) >> 8) / 16777215.0 - 1.0;
}

// The accent of one step of the 16-step grid: the quarters strongest, the eighths between them weaker, the odd
// sixteenths from VAR D.
double gridAccent(std::int32_t step, double b, double d) noexcept
{
    if (step % 4 == 0)
        return 1.0 - b;
    if (step % 2 == 0)
        return 0.62 * (1.0 - b);
    return 0.45 * d * (1.0 - b) + 0.22 * d * b;
}
} // namespace

void ImprintResynthesis::prepare(double rate) noexcept
{
    sampleRate = clampSampleRate(rate);
    controlCoefficient = 1.0 - std::exp(-1.0 / (0.012 * sampleRate));
    bodyCoefficient = 1.0 - std::exp(-1.0 / (0.003 * sampleRate));
    low650Coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * 650.0 / sampleRate);
    low5100Coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * 5100.0 / sampleRate);
    voices.setLength(std::max(static_cast<std::uint32_t>(0.02 * sampleRate), 2u));
    degrade.prepare(sampleRate);
    degrade.configure(degradeSettings);
}

void ImprintResynthesis::prepareGroove(double rate) noexcept
{
    prepare(rate);
    resetGroove();
}

void ImprintResynthesis::prepareHarmony(double rate) noexcept
{
    prepare(rate);
    resetHarmony();
}

void ImprintResynthesis::resetControls(double varBTarget) noexcept
{
    held = PreparedImprint {};
    targets = { 0.0, varBTarget, 0.0, 0.0 };
    ratioTarget = 1.0;
}

void ImprintResynthesis::resetGroove() noexcept
{
    resetControls(0.0);
    resetState();
}

void ImprintResynthesis::resetHarmony() noexcept
{
    // VAR B 0.5 is no transposition.
    resetControls(0.5);
    resetState();
}

void ImprintResynthesis::resetState() noexcept
{
    voices.restart();
    for (auto& voice : voices.players)
        voice = Voice {};
    smoothed = targets;
    ratio = ratioTarget;
    gate = 0.0;
    sustainControl = std::numeric_limits<double>::quiet_NaN();
    degrade.reset();
    if (held.valid)
        loadImprint(voices.sounding(), held);
}

void ImprintResynthesis::loadImprint(Voice& voice, const PreparedImprint& imprint) noexcept
{
    voice = Voice {};
    voice.imprint = imprint;
    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        const auto& partial = imprint.features.partials[k];
        if (partial.frequency == 0.0f)
            continue;
        voice.leftAmplitude[k] = partial.leftAmplitude;
        voice.rightAmplitude[k] = partial.rightAmplitude;
        voice.turnCos[k] = imprint.partialPhasors[k].cos;
        voice.turnSin[k] = imprint.partialPhasors[k].sin;
    }
    voice.tone = imprint.features.brightness;
    const std::uint64_t id = imprint.referenceId;
    voice.noiseState = static_cast<std::uint32_t>(id ^ (id >> 32)) | 1u;
}

void ImprintResynthesis::configure(const PreparedImprint& imprint, double varA, double varB, double varC,
                                   double varD) noexcept
{
    const double b = control(varB);
    if (b != targets[1])
        ratioTarget = std::exp2(std::round(24.0 * b - 12.0) / 12.0);
    targets = { control(varA), b, control(varC), control(varD) };

    // Only the reference counts: the same reference prepared for another rate is not taken again.
    if (! imprint.valid || imprint.referenceId == held.referenceId)
        return;
    held = imprint;
    voices.take(imprint, loadImprint);
}

void ImprintResynthesis::noteTrigger() noexcept
{
    for (auto& voice : voices.players)
        if (voice.imprint.valid && voice.excitation < 1.0)
        {
            voice.excitation = 1.0;
            voice.tone = voice.imprint.features.brightness;
        }
}

template <ImprintResynthesis::Variant variant>
[[gnu::always_inline]] inline StereoSample ImprintResynthesis::process(StereoSample input, double phase,
                                                                       bool running) noexcept
{
    if (! voices.sounding().imprint.valid)
        return input;
    // The engine hands over phases in 0..1; anything else counts as the cycle's start.
    if (! (phase >= 0.0 && phase < 1.0))
        phase = 0.0;

    for (std::size_t k = 0; k < smoothed.size(); ++k)
        smoothed[k] += (targets[k] - smoothed[k]) * controlCoefficient;
    if constexpr (variant == Variant::harmony)
        ratio += (ratioTarget - ratio) * controlCoefficient;
    gate += ((running ? 1.0 : 0.0) - gate) * bodyCoefficient;

    // Decay time constants from 18 ms to 698 ms over VAR C; worked out again only when the smoothed VAR C moved.
    const double c = smoothed[2];
    if (! (c == sustainControl))
    {
        sustainControl = c;
        decay = std::clamp(1.0 - 1.0 / ((0.68 * c * c + 0.018) * sampleRate), 0.0, 1.0);
        sustainFloor = 0.37 * c * c * c;
    }
    Frame frame { smoothed[0], smoothed[1], c, smoothed[3], ratio, decay, sustainFloor, 1.0, phase, running };
    if constexpr (variant == Variant::harmony)
        frame.layerScale = 1.0 / (0.55 * frame.d + 1.0);

    Output out = render<variant>(voices.sounding(), frame);
    if (voices.fading())
    {
        const Output incoming = render<variant>(voices.incoming(), frame);
        const double s = voices.weightAfterStep();
        out = { out.left + s * (incoming.left - out.left), out.right + s * (incoming.right - out.right) };
        voices.step(loadImprint);
    }

    if constexpr (variant == Variant::groove)
    {
        if (frame.d > 0.55)
        {
            const double k = 0.65 * (frame.d - 0.55);
            const StereoSample degraded = degrade.process({ guardOutput(out.left), guardOutput(out.right) });
            out = { out.left + k * (degraded.left - out.left), out.right + k * (degraded.right - out.right) };
        }
    }
    return { guardOutput(out.left * gate), guardOutput(out.right * gate) };
}

template <ImprintResynthesis::Variant variant>
[[gnu::always_inline]] inline void ImprintResynthesis::trigger(Voice& voice, const Frame& frame) noexcept
{
    const auto& features = voice.imprint.features;
    const auto onsetCount =
        static_cast<std::uint32_t>(std::clamp<std::int32_t>(features.onsetCount, 0, ImprintFeatures::maximumOnsets));
    const double x = frame.phase;

    // A move of more than 0.04 forward or less than half a cycle back is a jump: the onsets are re-aimed at the new
    // position. A move of half a cycle back or more is the cycle wrapping: they start again from the first.
    const double d = x - voice.lastPhase;
    const bool jumped = voice.lastPhase < 0.0 || d > 0.04 || (d > -0.5 && d < 0.0);
    if (jumped)
    {
        std::uint32_t k = 0;
        while (k < onsetCount && features.onsets[k].position < x - 0.001)
            ++k;
        voice.nextOnset = k;
    }
    else if (d <= -0.5)
    {
        voice.nextOnset = 0;
    }

    for (; voice.nextOnset < onsetCount && features.onsets[voice.nextOnset].position <= x; ++voice.nextOnset)
    {
        const auto& onset = features.onsets[voice.nextOnset];
        const double candidate =
            variant == Variant::groove ? (0.98 * frame.b + 0.02) * onset.strength : static_cast<double>(onset.strength);
        if (candidate > voice.excitation)
        {
            voice.excitation = candidate;
            voice.tone = onset.highShare;
        }
    }

    const auto step = static_cast<std::int32_t>(std::min(std::floor(16.0 * x), 15.0));
    if constexpr (variant == Variant::groove)
    {
        if (step != voice.lastGridStep && (! jumped || 16.0 * x - step < 0.02))
        {
            const double accent = gridAccent(step, frame.b, frame.d);
            if (accent > voice.excitation)
            {
                voice.excitation = accent;
                voice.tone = features.brightness;
            }
        }
    }
    voice.lastPhase = x;
    voice.lastGridStep = step;
}

[[gnu::always_inline]] inline ImprintResynthesis::Output ImprintResynthesis::grooveTone(Voice& voice) noexcept
{
    Lanes left {};
    Lanes right {};
    for (std::size_t k = 0; k < partialLanes; k += laneCount)
    {
        const Lanes c = loadLanes(&voice.turnCos[k]);
        const Lanes s = loadLanes(&voice.turnSin[k]);
        const Lanes re = loadLanes(&voice.phasorRe[k]);
        const Lanes im = loadLanes(&voice.phasorIm[k]);
        const Lanes turnedIm = im * c + s * re;
        storeLanes(&voice.phasorRe[k], c * re - s * im);
        storeLanes(&voice.phasorIm[k], turnedIm);
        left += loadLanes(&voice.leftAmplitude[k]) * turnedIm;
        right += loadLanes(&voice.rightAmplitude[k]) * turnedIm;
    }
    return { total(left), total(right) };
}

// Each layer's step and weight follow from the partial's frequency and the ratio alone, so they are worked out again
// only when the smoothed ratio moved.
void ImprintResynthesis::tuneLayers(Voice& voice, double layerRatio) const noexcept
{
    static constexpr double layerRatios[3] { 1.0, 1.5, 2.0 };
    const auto& partials = voice.imprint.features.partials;
    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        const double t = partials[k].frequency * layerRatio;
        for (std::size_t j = 0; j < 3; ++j)
        {
            const double u = layerRatios[j] * t / sampleRate;
            // Written so that a frequency that is not a number is silent as well.
            const bool sounds = partials[k].frequency != 0.0f && u > 0.0 && u < oscillatorLimit;
            voice.layerSteps[j][k] = sounds ? u : 0.0;
            voice.layerWeights[j][k] = sounds ? std::clamp((oscillatorLimit - u) / oscillatorFade, 0.0, 1.0) : 0.0;
        }
    }
    voice.layerRatio = layerRatio;
}

[[gnu::always_inline]] inline ImprintResynthesis::Output
ImprintResynthesis::harmonyTone(Voice& voice, const Frame& frame) const noexcept
{
    if (! (voice.layerRatio == frame.ratio))
        tuneLayers(voice, frame.ratio);
    double left = 0.0;
    double right = 0.0;
    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        if (voice.imprint.features.partials[k].frequency == 0.0f)
            continue;
        double layer[3] {};
        for (std::size_t j = 0; j < 3; ++j)
        {
            const double u = voice.layerSteps[j][k];
            if (u == 0.0)
                continue;
            double& cycles = voice.cycles[j][k];
            cycles += u;
            if (cycles >= 1.0)
                cycles -= 1.0;
            layer[j] = sineAt(cycles) * voice.layerWeights[j][k];
        }
        const double fundamental = layer[0];
        const double fifth = layer[1];
        const double octave = layer[2];
        left += ((0.47 * fifth + 0.13 * octave) * frame.d + fundamental) * frame.layerScale * voice.leftAmplitude[k];
        right += ((0.24 * fifth + 0.36 * octave) * frame.d + fundamental) * frame.layerScale * voice.rightAmplitude[k];
    }
    return { left, right };
}

template <ImprintResynthesis::Variant variant>
[[gnu::always_inline]] inline ImprintResynthesis::Output ImprintResynthesis::noise(Voice& voice,
                                                                                   const Frame& frame) const noexcept
{
    const double u1 = noiseDraw(voice.noiseState);
    const double u2 = noiseDraw(voice.noiseState);
    const double u3 = noiseDraw(voice.noiseState);
    double sourceLeft;
    double sourceRight;
    if constexpr (variant == Variant::groove)
    {
        // VAR D decorrelates the channels up to 40 %.
        const double e = 0.4 * frame.d;
        sourceLeft = u1 * (1.0 - e) + u2 * e;
        sourceRight = u1 * (1.0 - e) + u3 * e;
    }
    else
    {
        sourceLeft = 0.85 * u1 + 0.15 * u2;
        sourceRight = 0.85 * u1 + 0.15 * u3;
    }

    const auto& imprint = voice.imprint;
    const double toneShare = 0.65 * imprint.features.brightness + 0.35 * voice.tone;
    const double lowWeight = (1.0 - 0.5 * toneShare) * imprint.groupWeights[0];
    const double midWeight = imprint.groupWeights[1];
    const double highWeight = (0.45 + 0.55 * toneShare) * imprint.groupWeights[2];
    // Three bands split by the 650 Hz and 5100 Hz low-passes, weighted by the reference's band balance.
    const auto shaped = [&](double source, double& low650, double& low5100) noexcept
    {
        low650 += (source - low650) * low650Coefficient;
        low5100 += (source - low5100) * low5100Coefficient;
        return lowWeight * low650 + midWeight * (low5100 - low650) + highWeight * (source - low5100);
    };
    const double left = shaped(sourceLeft, voice.low650Left, voice.low5100Left);
    const double right = shaped(sourceRight, voice.low650Right, voice.low5100Right);
    return { left, right };
}

template <ImprintResynthesis::Variant variant>
[[gnu::always_inline]] inline ImprintResynthesis::Output ImprintResynthesis::render(Voice& voice,
                                                                                    const Frame& frame) noexcept
{
    if (frame.running)
        trigger<variant>(voice, frame);

    const auto& imprint = voice.imprint;
    const double tonality = imprint.features.tonality;
    const double e = voice.excitation;
    double bodyTarget = std::max(e, frame.floor);
    if constexpr (variant == Variant::harmony)
        bodyTarget = std::max(e, (0.54 * frame.c * frame.c + 0.12) * tonality * imprint.density + frame.floor);
    voice.body += (bodyTarget - voice.body) * bodyCoefficient;
    voice.excitation = e * frame.decay;
    if (voice.excitation < envelopeFloor)
        voice.excitation = 0.0;
    if (voice.body < envelopeFloor)
        voice.body = 0.0;

    Output tonal;
    if constexpr (variant == Variant::groove)
        tonal = grooveTone(voice);
    else
        tonal = harmonyTone(voice, frame);
    const Output shaped = noise<variant>(voice, frame);

    const double w = (0.85 * frame.a + 0.15) * tonality;
    const double noiseShare = 2.6 * 0.55 * (1.0 - w);
    const double tonalShare = 0.45 * w;
    return { (noiseShare * shaped.left + tonalShare * tonal.left) * voice.body,
             (noiseShare * shaped.right + tonalShare * tonal.right) * voice.body };
}
// Both variants are built for the baseline and for x86-64-v3; each copy takes the whole per-sample step inlined.
VORLEN_CPU_CLONES StereoSample ImprintResynthesis::processGroove(StereoSample input, double phase,
                                                                 bool running) noexcept
{
    return process<Variant::groove>(input, phase, running);
}

VORLEN_CPU_CLONES StereoSample ImprintResynthesis::processHarmony(StereoSample input, double phase,
                                                                  bool running) noexcept
{
    return process<Variant::harmony>(input, phase, running);
}

} // namespace vorlen::v5
