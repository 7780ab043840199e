#include "Rebuild/MicroperiodSynth.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Float4.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

// The lane helpers are always inlined into the functions that use them, so the ABI of passing vectors between
// functions, which the compiler warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// sum + (dl^2 + dr^2) for each of count stereo frames in turn, dl and dr the differences of a frame of early and
// the frame of late beside it; the frames' left and right values side by side. The frames are differenced and
// squared several at once; the sum takes them one at a time, in order.
[[gnu::always_inline]] inline double addSquaredDifferencesFrom(const double* early, const double* late,
                                                               std::uint32_t first, std::uint32_t count,
                                                               double sum) noexcept
{
    for (std::uint32_t i = first; i < count; ++i)
    {
        const LanePair d = loadPair(early + 2 * i) - loadPair(late + 2 * i);
        const LanePair squares = d * d;
        sum += squares[0] + squares[1];
    }
    return sum;
}

#if VORLEN_CPU_V3_COPIES
// Four frames at a time: their squares summed pairwise in one horizontal add, which leaves them in the lanes
// 0, 2, 1, 3.
VORLEN_CPU_V3 double addSquaredDifferencesV3(const double* early, const double* late, std::uint32_t count,
                                             double sum) noexcept
{
    const std::uint32_t whole = count & ~3u;
    for (std::uint32_t i = 0; i < whole; i += 4)
    {
        const __m256d d01 = _mm256_sub_pd(_mm256_loadu_pd(early + 2 * i), _mm256_loadu_pd(late + 2 * i));
        const __m256d d23 = _mm256_sub_pd(_mm256_loadu_pd(early + 2 * i + 4), _mm256_loadu_pd(late + 2 * i + 4));
        const __m256d frames = _mm256_hadd_pd(_mm256_mul_pd(d01, d01), _mm256_mul_pd(d23, d23));
        const __m128d evenFrames = _mm256_castpd256_pd128(frames);
        const __m128d oddFrames = _mm256_extractf128_pd(frames, 1);
        sum += _mm_cvtsd_f64(evenFrames);
        sum += _mm_cvtsd_f64(oddFrames);
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(evenFrames, evenFrames));
        sum += _mm_cvtsd_f64(_mm_unpackhi_pd(oddFrames, oddFrames));
    }
    return addSquaredDifferencesFrom(early, late, whole, count, sum);
}
#endif

double addSquaredDifferences(const double* early, const double* late, std::uint32_t count, double sum) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return addSquaredDifferencesV3(early, late, count, sum);
#endif
    return addSquaredDifferencesFrom(early, late, 0, count, sum);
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
    powerCoefficient = 0.01 * lowpassCoefficient;
    dcCoefficient = std::exp(-twoPi * 20.0 / rate);
    pitchSmoothing = 1.0 - std::exp(-1.0 / (0.02 * rate));
    gainStep = rampStep(0.005, rate);
    inverseRate = 1.0 / rate;
    inverseBandWidth = 1.0 / (0.1 * rate);
    pitchCeilingHz = std::min(0.2 * rate, 2000.0);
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
    blendedFade = std::numeric_limits<float>::quiet_NaN();
    weightsPitch = std::numeric_limits<float>::quiet_NaN();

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
    return processSample(input);
}

// Built for the baseline and for x86-64-v3, each copy with the whole sample inlined.
VORLEN_CPU_CLONES void MicroperiodSynth::processRun(const StereoSample* input, StereoSample* output,
                                                    std::uint32_t count) noexcept
{
    for (std::uint32_t i = 0; i < count; ++i)
        output[i] = processSample(input[i]);
}

[[gnu::always_inline]] inline StereoSample MicroperiodSynth::processSample(StereoSample input) noexcept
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
// Both channels at once, each lane in the order one channel alone would take.
[[gnu::always_inline]] inline void MicroperiodSynth::analyseInput(float inLeft, float inRight) noexcept
{
    const LanePair clamped { std::clamp(static_cast<double>(inLeft), -16.0, 16.0),
                             std::clamp(static_cast<double>(inRight), -16.0, 16.0) };
    auto& f = filters;
    f.blocked = dcCoefficient * f.blocked + (clamped - f.previousInput);
    f.previousInput = clamped;
    LanePair s = f.blocked;
    for (auto& stage : f.stages)
    {
        stage += (s - stage) * lowpassCoefficient;
        s = stage;
    }
    powerAverage += powerCoefficient * (0.5 * (clamped[0] * clamped[0] + clamped[1] * clamped[1]) - powerAverage);
    steps = 0;

    if (++decimationCounter >= decimation)
    {
        decimationCounter = 0;
        decimatedSample(s[0], s[1]);
    }
}

// The synthesis pitch: a held note's, else the detected pitch times the ratio, smoothed over 20 ms.
[[gnu::always_inline]] inline void MicroperiodSynth::followPitch() noexcept
{
    const double requested = notePitchHz > 0.0 ? notePitchHz : pitchRatio * detectedPitchHz;
    const double pitch = std::clamp(requested, 40.0, pitchCeilingHz);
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
[[gnu::always_inline]] inline HarmonicPhases harmonicPhases(double s1, double c1) noexcept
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

// The crossfade moves for a few milliseconds after each commit and then rests at 1, so the blend is worked out
// again only for a fade it was not worked out for.
void MicroperiodSynth::blendSets(float fade) noexcept
{
    const Float4 f = Float4::filled(fade);
    const auto between = [&](const float* from, const float* to, float* blended) noexcept
    {
        for (std::size_t i = 0; i < partialCount; i += 4)
        {
            const Float4 a = Float4::load(from + i);
            (a + (Float4::load(to + i) - a) * f).store(blended + i);
        }
    };
    between(previousSet.cosLeft, currentSet.cosLeft, blendedSet.cosLeft);
    between(previousSet.cosRight, currentSet.cosRight, blendedSet.cosRight);
    between(previousSet.sinLeft, currentSet.sinLeft, blendedSet.sinLeft);
    between(previousSet.sinRight, currentSet.sinRight, blendedSet.sinRight);
    blendedFade = fade;
}

// Partials fade out over the 0.1 x rate band below 0.45 x rate; the weights change only with the pitch as a float.
void MicroperiodSynth::weighPartials(float pitch) noexcept
{
    const Float4 bandTop = Float4::filled(static_cast<float>(0.45 * sampleRate));
    const Float4 inverseWidth = Float4::filled(static_cast<float>(inverseBandWidth));
    const Float4 p = Float4::filled(pitch);
    const Float4 zero = Float4::zero();
    const Float4 one = Float4::filled(1.0f);
    std::uint32_t audible = 0;
    for (std::size_t i = 0; i < partialCount; i += 4)
    {
        const Float4 weight =
            minimum(maximum((bandTop - Float4::load(harmonicNumbers + i) * p) * inverseWidth, zero), one);
        audible += audibleCount(weight);
        weight.store(weights + i);
    }
    weightsAudible = audible;
    weightsPitch = pitch;
}

// The sixteen partials at the oscillator's phase, four at a time in float: the first four harmonics of the
// fundamental, turned by four, eight and twelve harmonics for the others; each weighted by its place in the band
// and crossfaded from the previous partial set.
[[gnu::always_inline]] inline StereoSample MicroperiodSynth::synthesise() noexcept
{
    double cosinePhase = oscillatorPhaseCycles + 0.25;
    if (cosinePhase >= 1.0)
        cosinePhase -= 1.0;
    const HarmonicPhases phases = harmonicPhases(readSine(oscillatorPhaseCycles), readSine(cosinePhase));

    const auto fade = static_cast<float>(crossfade);
    if (! (fade == blendedFade))
        blendSets(fade);
    const auto pitch = static_cast<float>(smoothedPitchHz);
    if (! (pitch == weightsPitch))
        weighPartials(pitch);

    Float4 left = Float4::zero();
    Float4 right = Float4::zero();
    for (std::size_t g = 0; g < partialCount / 4; ++g)
    {
        const bool unturned = g == 0;
        const Float4 turnCos = Float4::filled(phases.turnCosines[g]);
        const Float4 turnSin = Float4::filled(phases.turnSines[g]);
        const Float4 cosines = unturned ? phases.cosines : phases.cosines * turnCos - phases.sines * turnSin;
        const Float4 sines = unturned ? phases.sines : phases.sines * turnCos + phases.cosines * turnSin;

        const Float4 weight = Float4::load(weights + 4 * g);
        left += (Float4::load(blendedSet.cosLeft + 4 * g) * cosines + Float4::load(blendedSet.sinLeft + 4 * g) * sines)
                * weight;
        right +=
            (Float4::load(blendedSet.cosRight + 4 * g) * cosines + Float4::load(blendedSet.sinRight + 4 * g) * sines)
            * weight;
    }
    partialsAudible = weightsAudible;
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
        const auto left = static_cast<double>(frame.left);
        const auto right = static_cast<double>(frame.right);
        analysisWindow[2 * i] = left;
        analysisWindow[2 * i + 1] = right;
        energy += left * left + right * right;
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
    const double* early = analysisWindow.data() + 2 * differenceFrame;
    differenceSum = addSquaredDifferences(early, early + 2 * differenceLag, count, differenceSum);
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
        const double* a = analysisWindow.data() + 2 * index;
        const double left = a[0] + (a[2] - a[0]) * fraction;
        const double right = a[1] + (a[3] - a[1]) * fraction;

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
    blendedFade = std::numeric_limits<float>::quiet_NaN();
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
