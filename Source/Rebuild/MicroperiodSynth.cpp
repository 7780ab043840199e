#include "Rebuild/MicroperiodSynth.h"

#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vorlen::v5
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// Offset of the vertex of the parabola through (-1, before), (0, centre), (1, after), at most half a lag;
// 0 when the curve is not convex there.
double parabolicOffset(double before, double centre, double after) noexcept
{
    const double curvature = before - 2.0 * centre + after;
    if (curvature <= 1.0e-24)
        return 0.0;

    return std::clamp((before - after) / (2.0 * curvature), -0.5, 0.5);
}

double magnitude(double a, double b) noexcept
{
    return std::sqrt(a * a + b * b);
}
} // namespace

void MicroperiodSynth::prepare(double rate, bool correctedLagBound)
{
    if (! isSupportedSampleRate(rate))
        throw std::invalid_argument("Invalid microperiod sample rate");

    sampleRate = rate;
    // The search runs near 6 kHz whatever the host rate: 4 to 6 kHz after an integer decimation.
    decimation = static_cast<std::uint32_t>(std::ceil(rate / 6000.0));
    decimatedRate = rate / static_cast<double>(decimation);

    // Lags cover 1000 Hz down to 40 Hz.
    const auto shortest = static_cast<std::uint32_t>(std::floor(decimatedRate / 1000.0));
    minimumLag = shortest >= 3 ? shortest : 2;
    if (correctedLagBound)
        maximumLag = std::min(static_cast<std::uint32_t>(std::ceil(decimatedRate / 40.0)), longestLagLimit);
    else
        maximumLag = std::min(static_cast<std::uint32_t>(std::floor(decimatedRate / 40.0)), longestLagLimit - 1);
    window = maximumLag + windowMargin;

    // Six stages at a quarter of the decimated rate keep the decimation mostly free of aliasing.
    lowpassCoefficient = 1.0 - std::exp(-twoPi * 0.25 * decimatedRate / rate);
    dcCoefficient = std::exp(-twoPi * 20.0 / rate);
    pitchSmoothing = 1.0 - std::exp(-1.0 / (0.02 * rate));
    gainStep = rampStep(0.005, rate);
    inverseRate = 1.0 / rate;
    inverseBandWidth = 1.0 / (0.1 * rate);
    crossfadeStep = 1.0 / (sampleRate * crossfadeSeconds);

    for (std::uint32_t k = 0; k < partialCount; ++k)
    {
        for (std::uint32_t j = 0; j < pointsPerPeriod; ++j)
        {
            const double angle =
                twoPi * static_cast<double>(k + 1) * static_cast<double>(j) / static_cast<double>(pointsPerPeriod);
            cosTable[k][j] = std::cos(angle);
            sinTable[k][j] = std::sin(angle);
        }
    }
    for (std::uint32_t j = 0; j <= sineTableSize; ++j)
        sineTable[j] = std::sin(twoPi * static_cast<double>(j) / static_cast<double>(sineTableSize));

    tablesReady = true;
    reset();
}

void MicroperiodSynth::configure(const Settings& settings) noexcept
{
    thresholdControl = clampUnit(settings.thresholdControl, 0.5);
    holdSeconds = clampOr(settings.holdSeconds, 0.04, 1.0, 0.15);
    crossfadeSeconds = clampOr(settings.crossfadeSeconds, 0.002, 0.02, 0.008);
    pitchRatio = clampOr(settings.pitchRatio, 0.5, 2.0, 1.0);
    notePitchHz = clampOr(settings.notePitchHz, 0.0, 2000.0, 0.0);
    crossfadeStep = 1.0 / (sampleRate * crossfadeSeconds);
}

void MicroperiodSynth::reset() noexcept
{
    restart = true;
    partialsReady = false;
    voiced = false;
    pitchLimited = false;
    state = 0;

    filters = {};
    // The ring, the analysis window and the difference curves are always written before they are read, so
    // rewinding their counters is enough.
    ringPosition = 0;
    ringCount = 0;
    decimationCounter = 0;
    differenceLag = 1;
    differenceFrame = 0;
    partialIndex = 0;
    hold = 0;
    steps = 0;
    partialsAudible = 0;
    analyses = 0;
    commits = 0;

    measuring = {};
    current = {};
    currentSet = {};
    previousSet = {};

    powerAverage = 0.0;
    windowEnergy = 0.0;
    differenceSum = 0.0;
    cumulativeSum = 0.0;
    refinedLag = 0.0;
    peakMeasure = 0.0;
    detectedPitchHz = 0.0;
    smoothedPitchHz = 0.0;
    confidence = 0.0;
    oscillatorPhaseCycles = 0.0;
    voicedGain = 0.0;
    crossfade = 1.0;
}

void MicroperiodSynth::restartCycle() noexcept
{
    hold = 0;
    restart = true;
}

StereoSample MicroperiodSynth::process(StereoSample input) noexcept
{
    const float inLeft = std::isfinite(input.left) ? input.left : 0.0f;
    const float inRight = std::isfinite(input.right) ? input.right : 0.0f;
    if (! tablesReady)
        return { inLeft, inRight };

    analyseInput(inLeft, inRight);
    followPitch();

    // 5 ms from dry to synthesis and back.
    if (voiced && partialsReady)
        voicedGain = std::min(voicedGain + gainStep, 1.0);
    else
        voicedGain = std::max(voicedGain - gainStep, 0.0);

    if (! partialsReady || voicedGain == 0.0)
        return { inLeft, inRight };

    crossfade = std::min(crossfade + crossfadeStep, 1.0);
    const StereoSample synth = synthesise();
    oscillatorPhaseCycles += smoothedPitchHz * inverseRate;
    oscillatorPhaseCycles -= std::floor(oscillatorPhaseCycles);

    const double g = voicedGain;
    return { guardOutput((1.0 - g) * static_cast<double>(inLeft) + g * synth.left),
             guardOutput((1.0 - g) * static_cast<double>(inRight) + g * synth.right) };
}

// The input, clamped, DC-blocked and low-passed in six stages, feeds the decimated analysis.
void MicroperiodSynth::analyseInput(float inLeft, float inRight) noexcept
{
    const double clamped[2] = { std::clamp(static_cast<double>(inLeft), -16.0, 16.0),
                                std::clamp(static_cast<double>(inRight), -16.0, 16.0) };
    double filtered[2] {};
    for (std::size_t c = 0; c < 2; ++c)
    {
        auto& f = filters[c];
        f.blocked = dcCoefficient * f.blocked + (clamped[c] - f.previousInput);
        f.previousInput = clamped[c];
        double s = f.blocked;
        for (auto& stage : f.stages)
        {
            stage += (s - stage) * lowpassCoefficient;
            s = stage;
        }
        filtered[c] = s;
    }
    powerAverage +=
        0.01 * lowpassCoefficient * (0.5 * (clamped[0] * clamped[0] + clamped[1] * clamped[1]) - powerAverage);
    steps = 0;

    if (++decimationCounter >= decimation)
    {
        decimationCounter = 0;
        decimatedSample(filtered[0], filtered[1]);
    }
}

// The synthesis pitch: a held note's, else the detected pitch times the ratio, smoothed over 20 ms.
void MicroperiodSynth::followPitch() noexcept
{
    const double requested = notePitchHz > 0.0 ? notePitchHz : pitchRatio * detectedPitchHz;
    const double pitch = std::clamp(requested, 40.0, std::min(0.2 * sampleRate, 2000.0));
    pitchLimited = requested > 0.0 && pitch != requested;
    // Until the first partial set exists the smoothed pitch waits at 0, so that the first set starts at the
    // pitch it was measured for instead of gliding up from the lowest pitch.
    if (partialsReady)
    {
        if (smoothedPitchHz == 0.0)
            smoothedPitchHz = pitch;
        else
            smoothedPitchHz += (pitch - smoothedPitchHz) * pitchSmoothing;
    }
}

inline double MicroperiodSynth::readSine(double cycles) const noexcept
{
    const double position = cycles * static_cast<double>(sineTableSize);
    const auto index = std::min(static_cast<std::size_t>(position), std::size_t { sineTableSize - 1 });
    const double fraction = position - static_cast<double>(index);
    return sineTable[index] + (sineTable[index + 1] - sineTable[index]) * fraction;
}

namespace
{
// The first four harmonics at the oscillator's phase, and the turns by 0, 4, 8 and 12 harmonics that take them to
// the other groups of four.
struct HarmonicPhases
{
    Float4 cosines;
    Float4 sines;
    float turnCosines[4];
    float turnSines[4];
};

// Harmonics 2 to 4 and the turns by 4, 8 and 12 harmonics, as complex products in double from the fundamental's
// sine and cosine.
HarmonicPhases harmonicPhases(double s1, double c1) noexcept
{
    const double c2 = c1 * c1 - s1 * s1;
    const double s2 = 2.0 * s1 * c1;
    const double c3 = c2 * c1 - s2 * s1;
    const double s3 = s2 * c1 + c2 * s1;
    const double c4 = c2 * c2 - s2 * s2;
    const double s4 = 2.0 * s2 * c2;
    const double c8 = c4 * c4 - s4 * s4;
    const double s8 = 2.0 * s4 * c4;
    const double c12 = c8 * c4 - s8 * s4;
    const double s12 = s8 * c4 + c8 * s4;

    alignas(16) const float firstCosines[4] { static_cast<float>(c1), static_cast<float>(c2), static_cast<float>(c3),
                                              static_cast<float>(c4) };
    alignas(16) const float firstSines[4] { static_cast<float>(s1), static_cast<float>(s2), static_cast<float>(s3),
                                            static_cast<float>(s4) };
    return { Float4::load(firstCosines),
             Float4::load(firstSines),
             { 1.0f, static_cast<float>(c4), static_cast<float>(c8), static_cast<float>(c12) },
             { 0.0f, static_cast<float>(s4), static_cast<float>(s8), static_cast<float>(s12) } };
}

// How many of the four weights let their partial sound.
std::uint32_t audibleCount(const Float4& weight) noexcept
{
    alignas(16) float weights[4];
    weight.store(weights);
    std::uint32_t audible = 0;
    for (const float w : weights)
        audible += w > 0.0f ? 1u : 0u;
    return audible;
}
} // namespace

// The sixteen partials at the oscillator's phase, four at a time in float: the first four harmonics of the
// fundamental, turned by four, eight and twelve harmonics for the others; each weighted by its place in the band
// and crossfaded from the previous partial set.
StereoSample MicroperiodSynth::synthesise() noexcept
{
    double cosinePhase = oscillatorPhaseCycles + 0.25;
    if (cosinePhase >= 1.0)
        cosinePhase -= 1.0;
    const HarmonicPhases phases = harmonicPhases(readSine(oscillatorPhaseCycles), readSine(cosinePhase));

    // Partials fade out over the 0.1 x rate band below 0.45 x rate.
    const Float4 bandTop = Float4::filled(static_cast<float>(0.45 * sampleRate));
    const Float4 pitch = Float4::filled(static_cast<float>(smoothedPitchHz));
    const Float4 inverseWidth = Float4::filled(static_cast<float>(inverseBandWidth));
    const Float4 fade = Float4::filled(static_cast<float>(crossfade));
    const Float4 zero = Float4::zero();
    const Float4 one = Float4::filled(1.0f);

    Float4 left = zero;
    Float4 right = zero;
    std::uint32_t audible = 0;
    for (std::size_t g = 0; g < partialCount / 4; ++g)
    {
        const bool unturned = g == 0;
        const Float4 turnCos = Float4::filled(phases.turnCosines[g]);
        const Float4 turnSin = Float4::filled(phases.turnSines[g]);
        const Float4 cosines = unturned ? phases.cosines : phases.cosines * turnCos - phases.sines * turnSin;
        const Float4 sines = unturned ? phases.sines : phases.sines * turnCos + phases.cosines * turnSin;

        const Float4 weight =
            minimum(maximum((bandTop - Float4::load(harmonicNumbers + 4 * g) * pitch) * inverseWidth, zero), one);
        audible += audibleCount(weight);

        const auto between = [&](const float* from, const float* to) noexcept
        {
            const Float4 a = Float4::load(from + 4 * g);
            return a + (Float4::load(to + 4 * g) - a) * fade;
        };
        left += (between(previousSet.cosLeft, currentSet.cosLeft) * cosines
                 + between(previousSet.sinLeft, currentSet.sinLeft) * sines)
                * weight;
        right += (between(previousSet.cosRight, currentSet.cosRight) * cosines
                  + between(previousSet.sinRight, currentSet.sinRight) * sines)
                 * weight;
    }
    partialsAudible = audible;
    return { left.sum(), right.sum() };
}

void MicroperiodSynth::decimatedSample(double left, double right) noexcept
{
    ring[ringPosition] = { static_cast<float>(left), static_cast<float>(right) };
    ringPosition = (ringPosition + 1) % ringFrames;
    ringCount = std::min(ringCount + 1, ringFrames);
    if (hold > 0)
        --hold;

    if (state == 0 && ringCount >= window)
        startAnalysis();

    // Runs of steps go through tight loops; the budget counts every step all the same.
    while (state != 0 && steps < stepsPerDecimatedSample)
    {
        const std::uint32_t allowed = stepsPerDecimatedSample - steps;
        steps += state == 1 ? differenceSteps(allowed) : partialSteps(allowed);
    }
}

void MicroperiodSynth::startAnalysis() noexcept
{
    const std::uint32_t oldest = (ringPosition + ringFrames - window) % ringFrames;
    double energy = 0.0;
    for (std::uint32_t i = 0; i < window; ++i)
    {
        const auto& frame = ring[(oldest + i) % ringFrames];
        analysisWindow[i] = frame;
        energy += static_cast<double>(frame.left) * frame.left + static_cast<double>(frame.right) * frame.right;
    }
    windowEnergy = energy / (2.0 * static_cast<double>(window));

    differenceLag = 1;
    differenceFrame = 0;
    differenceSum = 0.0;
    cumulativeSum = 0.0;
    partialIndex = 0;
    normalisedDifference[0] = 1.0;
    state = 1;
}

std::uint32_t MicroperiodSynth::differenceSteps(std::uint32_t allowed) noexcept
{
    // One step compares one frame pair at the current lag; this run stops at the end of the lag.
    const std::uint32_t count = std::min(allowed, comparedFrames - differenceFrame);
    const StereoSample* early = analysisWindow.data() + differenceFrame;
    const StereoSample* late = early + differenceLag;
    double sum = differenceSum;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const double dl = static_cast<double>(early[i].left) - static_cast<double>(late[i].left);
        const double dr = static_cast<double>(early[i].right) - static_cast<double>(late[i].right);
        sum += dl * dl + dr * dr;
    }
    differenceSum = sum;
    differenceFrame += count;
    if (differenceFrame < comparedFrames)
        return count;

    const std::uint32_t t = differenceLag;
    rawDifference[t] = differenceSum;
    cumulativeSum += differenceSum;
    normalisedDifference[t] = cumulativeSum <= 1.0e-24 ? 1.0 : static_cast<double>(t) * differenceSum / cumulativeSum;
    differenceSum = 0.0;
    differenceFrame = 0;
    ++differenceLag;

    // One lag past the longest is needed to see a minimum there.
    if (differenceLag > maximumLag + 1)
        choosePeriod();
    return count;
}

void MicroperiodSynth::choosePeriod() noexcept
{
    ++analyses;
    state = 0;

    const double threshold = 0.3 - 0.27 * thresholdControl;
    const auto& n = normalisedDifference;
    bool found = false;
    std::uint32_t lag = minimumLag;
    double value = 0.0;
    for (; lag <= maximumLag; ++lag)
    {
        if (n[lag - 1] >= n[lag] && n[lag] <= n[lag + 1])
        {
            const double delta = parabolicOffset(n[lag - 1], n[lag], n[lag + 1]);
            value = n[lag] - 0.25 * (n[lag - 1] - n[lag + 1]) * delta;
            if (value < threshold)
            {
                found = true;
                break;
            }
        }
    }

    // Without a clear, loud enough period the partials stay as they are: measuring them would need a fresh lag.
    if (! found)
    {
        confidence = 0.0;
        voiced = false;
        return;
    }

    confidence = std::clamp(1.0 - value, 0.0, 1.0);
    if (windowEnergy <= 1.0e-8 || windowEnergy <= 0.005 * powerAverage)
    {
        voiced = false;
        return;
    }

    voiced = true;
    refinedLag =
        static_cast<double>(lag) + parabolicOffset(rawDifference[lag - 1], rawDifference[lag], rawDifference[lag + 1]);
    detectedPitchHz = std::clamp(decimatedRate / refinedLag, 40.0, 1000.0);

    if ((hold > 0 && ! restart) || crossfade < 1.0)
        return;

    measuring = {};
    partialIndex = 0;
    peakMeasure = 0.0;
    state = 2;
}

std::uint32_t MicroperiodSynth::partialSteps(std::uint32_t allowed) noexcept
{
    // One step adds one point of one partial; this run stops at the commit.
    const std::uint32_t count = std::min(allowed, partialCount * pointsPerPeriod - partialIndex);
    for (std::uint32_t step = 0; step < count; ++step, ++partialIndex)
    {
        const std::uint32_t k = partialIndex / pointsPerPeriod;
        const std::uint32_t j = partialIndex % pointsPerPeriod;

        // One period, read from the newest part of the window.
        const double position = static_cast<double>(comparedFrames)
                                + static_cast<double>(j) * refinedLag / static_cast<double>(pointsPerPeriod);
        const auto index = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(index);
        const auto& a = analysisWindow[index];
        const auto& b = analysisWindow[index + 1];
        const double left = a.left + (static_cast<double>(b.left) - a.left) * fraction;
        const double right = a.right + (static_cast<double>(b.right) - a.right) * fraction;

        auto& partial = measuring[k];
        partial.cosLeft += left * cosTable[k][j] / 64.0;
        partial.cosRight += right * cosTable[k][j] / 64.0;
        partial.sinLeft += left * sinTable[k][j] / 64.0;
        partial.sinRight += right * sinTable[k][j] / 64.0;
        peakMeasure = std::max({ peakMeasure, std::abs(left), std::abs(right) });
    }

    if (partialIndex == partialCount * pointsPerPeriod)
        commitPartials();
    return count;
}

void MicroperiodSynth::commitPartials() noexcept
{
    if (partialsReady)
    {
        // Turn the new set so that its fundamental carries on where the current one is, and every partial k
        // by k times that angle, so the waveform stays continuous through the crossfade.
        const auto& fresh = measuring[0];
        const auto& sounding = current[0];
        const bool useLeft = magnitude(fresh.cosLeft, fresh.sinLeft) >= magnitude(fresh.cosRight, fresh.sinRight);
        const double freshAngle =
            useLeft ? std::atan2(fresh.sinLeft, fresh.cosLeft) : std::atan2(fresh.sinRight, fresh.cosRight);
        const double soundingAngle =
            useLeft ? std::atan2(sounding.sinLeft, sounding.cosLeft) : std::atan2(sounding.sinRight, sounding.cosRight);
        const double shift = soundingAngle - freshAngle;
        for (std::uint32_t k = 0; k < partialCount; ++k)
        {
            const double angle = static_cast<double>(k + 1) * shift;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            auto& p = measuring[k];
            const double cosLeft = p.cosLeft * c - p.sinLeft * s;
            const double cosRight = p.cosRight * c - p.sinRight * s;
            p.sinLeft = p.cosLeft * s + p.sinLeft * c;
            p.sinRight = p.cosRight * s + p.sinRight * c;
            p.cosLeft = cosLeft;
            p.cosRight = cosRight;
        }
    }

    // The partials can add up to no more than the peak of the period they came from.
    double totalLeft = 0.0;
    double totalRight = 0.0;
    for (const auto& p : measuring)
    {
        totalLeft += magnitude(p.cosLeft, p.sinLeft);
        totalRight += magnitude(p.cosRight, p.sinRight);
    }
    const double total = std::max(totalLeft, totalRight);
    if (peakMeasure < total)
    {
        const double scale = peakMeasure / total;
        for (auto& p : measuring)
        {
            p.cosLeft *= scale;
            p.cosRight *= scale;
            p.sinLeft *= scale;
            p.sinRight *= scale;
        }
    }

    current = measuring;
    previousSet = currentSet;
    currentSet = SynthesisSet::of(current);
    ++commits;
    crossfade = 0.0;
    state = 0;
    restart = false;
    partialsReady = true;
    hold = static_cast<std::uint32_t>(static_cast<int>(decimatedRate * holdSeconds));
}

MicroperiodSynth::SynthesisSet MicroperiodSynth::SynthesisSet::of(const PartialSet& set) noexcept
{
    SynthesisSet s;
    for (std::size_t k = 0; k < partialCount; ++k)
    {
        s.cosLeft[k] = static_cast<float>(set[k].cosLeft);
        s.cosRight[k] = static_cast<float>(set[k].cosRight);
        s.sinLeft[k] = static_cast<float>(set[k].sinLeft);
        s.sinRight[k] = static_cast<float>(set[k].sinRight);
    }
    return s;
}

MicroperiodSynth::Status MicroperiodSynth::getStatus() const noexcept
{
    Status status;
    status.detectedPitchHz = detectedPitchHz;
    status.smoothedPitchHz = smoothedPitchHz;
    status.confidence = confidence;
    status.oscillatorPhaseCycles = oscillatorPhaseCycles;
    status.partialsAudible = partialsAudible;
    status.steps = steps;
    status.analyses = analyses;
    status.commits = commits;
    status.voiced = voiced;
    status.partialsReady = partialsReady;
    status.pitchLimited = pitchLimited;
    return status;
}
} // namespace vorlen::v5
