#include "Imprint/ImprintMorph.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#if VORLEN_CPU_V3_COPIES
#include <immintrin.h>
#endif

// The lane helpers below are always inlined into the functions that use them, so the ABI of passing vectors between
// functions, which the compiler warns about, never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace vorlen::v5
{
namespace
{
using Complex = ImprintMorph::Complex;

constexpr std::array<double, 4> defaultControls { 0.82, 0.35, 0.5, 0.3 };
constexpr std::uint32_t lastBand = SpectralAtlas::bandCount - 1;
constexpr std::uint32_t lastFrame = SpectralAtlas::frameCount - 1;
// The bins the morph reshapes; 0 and 256 keep the input's real parts.
constexpr std::uint32_t firstBin = 1;
constexpr std::uint32_t lastBin = ImprintMorph::binCount - 2;
constexpr double shapedBins = lastBin - firstBin + 1;
// A bin this quiet has no phase of its own to keep.
constexpr double silentBin = 1.0e-12;

// The fractional part of x in 0..1; anything else (x not finite) counts as 0.
double fraction(double x) noexcept
{
    const double f = x - std::floor(x);
    return f >= 0.0 && f < 1.0 ? f : 0.0;
}

double lerp(double a, double b, double t) noexcept
{
    return a + (b - a) * t;
}

double control(double x, double fallback) noexcept
{
    return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : fallback;
}

// x^0.75 as the square root times the fourth root: both are correctly rounded, unlike a general power.
template <typename T>
[[gnu::always_inline]] inline T rootPower075(T x) noexcept
{
    const T r = root(x);
    return r * root(r);
}

// ring[i] += samples[i] x window[i] for i from first to count, each sum guarded: not finite becomes 0, the rest is
// clamped to the float range.
[[gnu::always_inline]] inline void addWindowedFrom(float* ring, const double* samples, const double* window,
                                                   std::uint32_t first, std::uint32_t count) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    for (std::uint32_t i = first; i < count; ++i)
    {
        const double v = ring[i] + samples[i] * window[i];
        const double clamped = std::min(std::max(v, -largest), largest);
        ring[i] = static_cast<float>(v - v == 0.0 ? clamped : 0.0);
    }
}

#if VORLEN_CPU_V3_COPIES
// Four values at a time. The maximum and minimum instructions give std::max and std::min's results for every number,
// and the sum minus itself is 0 only where it is finite.
VORLEN_CPU_V3 void addWindowedV3(float* ring, const double* samples, const double* window, std::uint32_t count) noexcept
{
    constexpr double largest = std::numeric_limits<float>::max();
    const __m256d low = _mm256_set1_pd(-largest);
    const __m256d high = _mm256_set1_pd(largest);
    const __m256d zero = _mm256_setzero_pd();
    const std::uint32_t whole = count & ~3u;
    for (std::uint32_t i = 0; i < whole; i += 4)
    {
        const __m256d v = _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(ring + i)),
                                        _mm256_mul_pd(_mm256_loadu_pd(samples + i), _mm256_loadu_pd(window + i)));
        const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, low), high);
        const __m256d finite = _mm256_cmp_pd(_mm256_sub_pd(v, v), zero, _CMP_EQ_OQ);
        _mm_storeu_ps(ring + i, _mm256_cvtpd_ps(_mm256_and_pd(clamped, finite)));
    }
    addWindowedFrom(ring, samples, window, whole, count);
}
#endif

void addWindowed(float* ring, const double* samples, const double* window, std::uint32_t count) noexcept
{
#if VORLEN_CPU_V3_COPIES
    if (cpuRunsV3)
        return addWindowedV3(ring, samples, window, count);
#endif
    addWindowedFrom(ring, samples, window, 0, count);
}

// out[i] = ring[i] x window[i] for i below count (a multiple of four), and the squares of the ring's values added into
// four running sums, one per lane.
VORLEN_CPU_CLONES void windowRun(const float* ring, const double* window, double* out, std::uint32_t count,
                                 double* energies) noexcept
{
    typedef float Floats __attribute__((vector_size(16)));
    Lanes energy = loadLanes(energies);
    for (std::uint32_t i = 0; i < count; i += laneCount)
    {
        Floats values;
        std::memcpy(&values, ring + i, sizeof values);
        const Lanes x = __builtin_convertvector(values, Lanes);
        energy += x * x;
        storeLanes(out + i, x * loadLanes(window + i));
    }
    storeLanes(energies, energy);
}

// One channel of a bank's frame: bins 0 .. 256 of the input and the output, the envelope, the resonators' rotation
// and their state, the silent bins' phases; the frame's controls.
struct ChannelFrame
{
    const double* inRe;
    const double* inIm;
    const double* envelope;
    const double* turnRe;
    const double* turnIm;
    const double* silentRe;
    const double* silentIm;
    double* outRe;
    double* outIm;
    double* stateRe;
    double* stateIm;
    double a;
    double d;
    double resonance;  // how much of its state a resonator keeps over one hop; 0: none
    double inject;     // how hard the frame drives the resonators
    double directGain; // the stereo lean and the level contour
};

// The morph of one channel's frame; takes the channel's loudness-match gain and returns it moved toward its target.
// Each pass runs over whole arrays without branches, so that it takes several bins at once.
VORLEN_CPU_CLONES double shapeChannel(const ChannelFrame& frame, double gain) noexcept
{
    // A copy of its own, which no store through the arrays can reach, so that the passes read its pointers and
    // controls once rather than once per step.
    const ChannelFrame f = frame;
    constexpr std::uint32_t bins = ImprintMorph::binCount;
    // Bin k's magnitude is padded[k + 1]; the first and the last are repeated once more at either end for the
    // neighbourhood below.
    // Every value read is written first.
    std::array<double, bins + 3> padded;
    forLanes(0, bins - 1,
             [&]<typename T>(std::uint32_t k)
             {
                 const T re = load<T>(f.inRe + k);
                 const T im = load<T>(f.inIm + k);
                 store(padded.data() + k + 1, root(re * re + im * im));
             });
    padded[0] = padded[1];
    padded[bins + 1] = padded[bins];
    const double* m = padded.data() + 1;

    Lanes sums {};
    double tail = 0.0;
    forLanes(firstBin, lastBin,
             [&]<typename T>(std::uint32_t k)
             {
                 const T x = load<T>(m + k);
                 if constexpr (std::is_same_v<T, double>)
                     tail += x * x;
                 else
                     sums += x * x;
             });
    const double l = std::sqrt((total(sums) + tail) / shapedBins);
    const double lifted = rootPower075(l + 1.0e-9);

    // Whitened against a five-bin neighbourhood, lifted back to the frame's level, then given the atlas envelope.
    std::array<double, bins> n;
    const double floor = 0.22 * l + 1.0e-7;
    const double whitening = 0.72 * f.a;
    const double lift = 0.18 * f.a * l;
    sums = Lanes {};
    tail = 0.0;
    forLanes(firstBin, lastBin,
             [&]<typename T>(std::uint32_t k)
             {
                 const T here = load<T>(m + k);
                 const T local = (load<T>(m + k - 2) + 2.0 * load<T>(m + k - 1) + 3.0 * here + 2.0 * load<T>(m + k + 1)
                                  + load<T>(m + k + 2))
                                 * (1.0 / 9.0);
                 const T white = here / rootPower075(floor + local) * lifted;
                 const T e = load<T>(f.envelope + k);
                 const T shaped = (here + whitening * (white - here) + lift) * (0.88 * e * e + 0.12);
                 store(n.data() + k, shaped);
                 if constexpr (std::is_same_v<T, double>)
                     tail += shaped * shaped;
                 else
                     sums += shaped * shaped;
             });
    const double u = std::sqrt((total(sums) + tail) / shapedBins);
    const double loudness = l > 1.0e-8 && u > 1.0e-10 ? std::clamp(l / u, 0.2, 3.5) : 1.0;
    gain += (loudness - gain) * 0.25;

    f.outRe[0] = f.inRe[0];
    f.outIm[0] = 0.0;
    f.outRe[bins - 1] = f.inRe[bins - 1];
    f.outIm[bins - 1] = 0.0;

    const double scale = gain * f.directGain;
    const double directShare = 1.0 - 0.25 * f.d;
    const double resonatorShare = 0.82 * f.d;
    // The last pass in two versions, with and without the resonators, so that neither tests it per step.
    const auto directAndResonators = [&]<bool resonates>() noexcept
    {
        forLanes(firstBin, lastBin,
                 [&]<typename T>(std::uint32_t k)
                 {
                     const T here = load<T>(m + k);
                     const T j = load<T>(n.data() + k) * scale;
                     const T magnitude = here + (j - here) * f.a;
                     // The input bin's phase; a silent bin takes one of its own.
                     const auto heard = here > filled<T>(silentBin);
                     const T inverse = 1.0 / (heard ? here : filled<T>(1.0));
                     const T cosine = heard ? load<T>(f.inRe + k) * inverse : load<T>(f.silentRe + k);
                     const T sine = heard ? load<T>(f.inIm + k) * inverse : load<T>(f.silentIm + k);
                     T outRe = directShare * magnitude * cosine;
                     T outIm = directShare * magnitude * sine;
                     T stateRe = filled<T>(0.0);
                     T stateIm = filled<T>(0.0);
                     if constexpr (resonates)
                     {
                         // The resonator turns by its hop's rotation and decays, then the frame drives it: a state
                         // weaker than the drive takes the drive, a stronger one takes a share of it on top.
                         const T r = clampedTo(0.65 * load<T>(f.envelope + k), 0.0, 1.0);
                         const T keep = (0.38 * r + 0.62) * f.resonance;
                         const T oldRe = load<T>(f.stateRe + k);
                         const T oldIm = load<T>(f.stateIm + k);
                         const T turnRe = load<T>(f.turnRe + k);
                         const T turnIm = load<T>(f.turnIm + k);
                         const T turnedRe = (oldRe * turnRe - oldIm * turnIm) * keep;
                         const T turnedIm = (oldRe * turnIm + oldIm * turnRe) * keep;
                         const T power = turnedRe * turnedRe + turnedIm * turnedIm;
                         const auto faint = power < filled<T>(1.0e-24);
                         const T drive = j * f.inject * (0.65 * r + 0.35);
                         const auto takesDrive = (faint ? filled<T>(0.0) : power) < drive * drive;
                         const T keptRe = (faint ? filled<T>(0.0) : turnedRe) + drive * 0.28 * cosine;
                         const T keptIm = (faint ? filled<T>(0.0) : turnedIm) + drive * 0.28 * sine;
                         stateRe = takesDrive ? drive * cosine : keptRe;
                         stateIm = takesDrive ? drive * sine : keptIm;
                         outRe += resonatorShare * stateRe;
                         outIm += resonatorShare * stateIm;
                     }
                     store(f.stateRe + k, stateRe);
                     store(f.stateIm + k, stateIm);
                     store(f.outRe + k, outRe);
                     store(f.outIm + k, outIm);
                 });
    };
    if (f.resonance != 0.0)
        directAndResonators.template operator()<true>();
    else
        directAndResonators.template operator()<false>();
    return gain;
}
} // namespace

ImprintMorph::ImprintMorph() : targets(defaultControls), smoothed(defaultControls) {}

void ImprintMorph::prepare(double rate)
{
    sampleRate = clampSampleRate(rate);
    smoothing = 1.0 - std::exp(-1.0 / (0.012 * sampleRate));
    kernel.prepare(hop);
    for (std::uint32_t i = 0; i < frameSize; ++i)
    {
        analysisWindow[2 * i] = analysisWindow[2 * i + 1] = kernel.window[i];
        synthesisWindow[2 * i] = synthesisWindow[2 * i + 1] = kernel.window[i] / 1.5;
    }
    for (std::uint32_t k = 0; k < binCount; ++k)
    {
        // The resonators turn with their bin over one hop, detuned by up to 0.018 radians each way.
        const double turn = 2.0 * std::numbers::pi * hop * k / frameSize;
        const double detune = 0.018 * std::sin(0.37 * k + 0.5);
        for (std::size_t c = 0; c < 2; ++c)
        {
            const double angle = c == 0 ? turn + detune : turn - detune;
            advance[c].re[k] = std::cos(angle);
            advance[c].im[k] = std::sin(angle);
            const double silent = 1.13 * k + 1.7 * static_cast<double>(c);
            silentPhase[c].re[k] = std::cos(silent);
            silentPhase[c].im[k] = std::sin(silent);
        }
    }
    banks.setLength(std::max(static_cast<std::uint32_t>(0.02 * sampleRate), 2u));
    reset();
}

void ImprintMorph::reset() noexcept
{
    held = PreparedImprint {};
    targets = defaultControls;
    resetState();
}

void ImprintMorph::resetState() noexcept
{
    inputRing.fill({});
    outputRing.fill({});
    transform.fill({});
    counter = 0;
    banks.restart();
    for (auto& bank : banks.players)
        load(bank, PreparedImprint {});
    smoothed = targets;
    gains = { 1.0, 1.0 };
    accent = 0.0;
    level = 0.0;
    if (held.valid && held.features.atlas.valid != 0)
        load(banks.sounding(), held);
}

void ImprintMorph::load(Bank& bank, const PreparedImprint& imprint) noexcept
{
    bank.imprint = imprint;
    bank.resonators = {};
    bank.bands.shift = std::numeric_limits<double>::quiet_NaN();
}

void ImprintMorph::configure(const PreparedImprint& imprint, double varA, double varB, double varC,
                             double varD) noexcept
{
    targets = { control(varA, 0.0), control(varB, 0.0), control(varC, 0.5), control(varD, 0.0) };

    if (! imprint.valid || imprint.features.atlas.valid == 0 || imprint.referenceId == held.referenceId)
        return;
    held = imprint;
    banks.take(imprint, load);
}

// A run never crosses a frame, so it never crosses the end of either ring, whose sizes are multiples of the hop.
VORLEN_CPU_CLONES void ImprintMorph::processRun(const StereoSample* in, StereoSample* out, std::uint32_t count,
                                                double phase, bool running) noexcept
{
    sanitiseFrames(in, inputRing.data() + counter % frameSize, count);
    StereoSample* ready = outputRing.data() + counter % outputRingSize;
    std::copy_n(ready, count, out);
    std::fill_n(ready, count, StereoSample {});
    counter += count;

    // The four controls side by side, each on its own as process moves it.
    const Lanes target = loadLanes(targets.data());
    Lanes now = loadLanes(smoothed.data());
    for (std::uint32_t i = 0; i < count; ++i)
        now += (target - now) * smoothing;
    storeLanes(smoothed.data(), now);

    for (std::uint32_t i = 0; i < count; ++i)
        banks.step(load);

    if (counter % hop == 0)
        frame(phase, running);
}

StereoSample ImprintMorph::process(StereoSample in, double phase, bool running) noexcept
{
    StereoSample& slot = outputRing[counter % outputRingSize];
    const StereoSample out = slot;
    slot = {};

    inputRing[counter % frameSize] = { sanitiseInput(in.left), sanitiseInput(in.right) };
    ++counter;

    for (std::size_t k = 0; k < smoothed.size(); ++k)
        smoothed[k] += (targets[k] - smoothed[k]) * smoothing;

    banks.step(load);

    if (counter % hop == 0)
        frame(phase, running);
    return out;
}

namespace
{
typedef std::int64_t LaneMask __attribute__((vector_size(32)));

// Four lanes from the eight of a and b, a's numbered 0 to 3 and b's 4 to 7.
[[gnu::always_inline]] inline Lanes pick(Lanes a, Lanes b, LaneMask m) noexcept
{
    return __builtin_shuffle(a, b, m);
}

// Each channel's bins 0 .. 256 from the transform that held the left channel as the real part and the right as the
// imaginary: (Z[k] + conj Z[512 - k]) / 2 for the left and (Z[k] - conj Z[512 - k]) / 2i for the right. Four bins at
// a time, Z[k] .. Z[k + 3] beside Z[512 - k] .. Z[509 - k].
[[gnu::always_inline]] inline void splitChannels(const double* z, double* leftRe, double* leftIm, double* rightRe,
                                                 double* rightIm) noexcept
{
    constexpr std::uint32_t size = ImprintMorph::frameSize;
    const auto bin = [&]<typename T>(std::uint32_t k, T zr, T zi, T wr, T wi) noexcept
    {
        store(leftRe + k, 0.5 * (zr + wr));
        store(leftIm + k, 0.5 * (zi - wi));
        store(rightRe + k, 0.5 * (zi + wi));
        store(rightIm + k, -0.5 * (zr - wr));
    };
    bin(0u, z[0], z[1], z[0], z[1]);
    std::uint32_t k = 1;
    for (; k + 3 < ImprintMorph::binCount - 1; k += 4)
    {
        const Lanes z0 = loadLanes(z + 2 * k);
        const Lanes z1 = loadLanes(z + 2 * k + 4);
        const Lanes w0 = loadLanes(z + 2 * (size - k - 3));
        const Lanes w1 = loadLanes(z + 2 * (size - k - 1));
        bin(k, pick(z0, z1, LaneMask { 0, 2, 4, 6 }), pick(z0, z1, LaneMask { 1, 3, 5, 7 }),
            pick(w0, w1, LaneMask { 6, 4, 2, 0 }), pick(w0, w1, LaneMask { 7, 5, 3, 1 }));
    }
    for (; k < ImprintMorph::binCount; ++k)
    {
        const std::uint32_t w = (size - k) % size;
        bin(k, z[2 * k], z[2 * k + 1], z[2 * w], z[2 * w + 1]);
    }
}

// The full spectrum of both channels for the inverse transform: bins 0 .. 256 as l + i r, and bins 257 .. 511 as the
// conjugates' sum, conj l[512 - k] + i conj r[512 - k]. Four bins at a time.
[[gnu::always_inline]] inline void joinChannels(const double* lRe, const double* lIm, const double* rRe,
                                                const double* rIm, double* z) noexcept
{
    constexpr std::uint32_t size = ImprintMorph::frameSize;
    std::uint32_t k = 0;
    for (; k + 3 < ImprintMorph::binCount; k += 4)
    {
        const Lanes re = loadLanes(lRe + k) - loadLanes(rIm + k);
        const Lanes im = loadLanes(lIm + k) + loadLanes(rRe + k);
        storeLanes(z + 2 * k, pick(re, im, LaneMask { 0, 4, 1, 5 }));
        storeLanes(z + 2 * k + 4, pick(re, im, LaneMask { 2, 6, 3, 7 }));
    }
    for (; k < ImprintMorph::binCount; ++k)
    {
        z[2 * k] = lRe[k] - rIm[k];
        z[2 * k + 1] = lIm[k] + rRe[k];
    }
    // Bins 1 .. 255 mirrored to 511 .. 257: those of k .. k + 3 land at 512 - k - 3 .. 512 - k, in reverse.
    k = 1;
    for (; k + 3 < size / 2; k += 4)
    {
        const Lanes re = loadLanes(lRe + k) + loadLanes(rIm + k);
        const Lanes im = loadLanes(rRe + k) - loadLanes(lIm + k);
        storeLanes(z + 2 * (size - k - 3), pick(re, im, LaneMask { 3, 7, 2, 6 }));
        storeLanes(z + 2 * (size - k - 1), pick(re, im, LaneMask { 1, 5, 0, 4 }));
    }
    for (; k < size / 2; ++k)
    {
        z[2 * (size - k)] = lRe[k] + rIm[k];
        z[2 * (size - k) + 1] = rRe[k] - lIm[k];
    }
}
} // namespace

// Built for the baseline and for x86-64-v3, each copy with the channels' split and join inlined.
VORLEN_CPU_CLONES void ImprintMorph::frame(double phase, bool running) noexcept
{
    // The 512 newest inputs, oldest first, windowed: the left channel as the real part, the right as the imaginary;
    // the ring in two straight runs, from the oldest frame to the ring's end and then on from its start.
    const auto oldest = static_cast<std::uint32_t>(counter % frameSize);
    const auto* inputs = reinterpret_cast<const float*>(inputRing.data());
    auto* frameValues = reinterpret_cast<double*>(transform.data());
    const std::uint32_t toEnd = frameSize - oldest;
    std::array<double, laneCount> energies {};
    windowRun(inputs + 2 * oldest, analysisWindow.data(), frameValues, 2 * toEnd, energies.data());
    windowRun(inputs, analysisWindow.data() + 2 * toEnd, frameValues + 2 * toEnd, 2 * oldest, energies.data());
    const double energy = total(loadLanes(energies.data()));
    kernel.fft.forward(transform.data());
    splitChannels(frameValues, input[0].re.data(), input[0].im.data(), input[1].re.data(), input[1].im.data());

    const double p = std::sqrt(energy / (2.0 * frameSize));
    const double transient = std::clamp((p - level) / (level + 0.05), 0.0, 1.0);
    level = 0.88 * level + 0.12 * p;

    if (smoothed[0] <= 1.0e-6 && smoothed[3] <= 1.0e-6)
    {
        output = input;
        for (auto& bank : banks.players)
            bank.resonators = {};
    }
    else
    {
        morphBank(banks.sounding(), output, running, phase, transient);
        if (banks.fading())
        {
            morphBank(banks.incoming(), incoming, running, phase, transient);
            const double s = banks.weight();
            for (std::size_t c = 0; c < 2; ++c)
                for (std::uint32_t k = 0; k < binCount; ++k)
                {
                    output[c].re[k] += s * (incoming[c].re[k] - output[c].re[k]);
                    output[c].im[k] += s * (incoming[c].im[k] - output[c].im[k]);
                }
        }
    }

    accent *= 0.82;
    if (accent < 1.0e-6)
        accent = 0.0;

    // Both channels back through one inverse transform: their full spectra mirror as conjugates, so the left channel
    // comes back as the real part and the right as the imaginary part.
    joinChannels(output[0].re.data(), output[0].im.data(), output[1].re.data(), output[1].im.data(), frameValues);
    kernel.fft.inverse(transform.data());

    // The ring in two straight runs: from the frame's first sample to the ring's end, then on from its start.
    const auto first = static_cast<std::uint32_t>(counter % outputRingSize);
    const std::uint32_t straight = std::min(frameSize, outputRingSize - first);
    // Both channels side by side: the ring's floats and the transform's real and imaginary parts pair up.
    auto* ring = reinterpret_cast<float*>(outputRing.data());
    const auto* samples = reinterpret_cast<const double*>(transform.data());
    addWindowed(ring + 2 * first, samples, synthesisWindow.data(), 2 * straight);
    addWindowed(ring, samples + 2 * straight, synthesisWindow.data() + 2 * straight, 2 * (frameSize - straight));
}

void ImprintMorph::mapBands(const PreparedImprint& imprint, double shift, BandMap& map) noexcept
{
    for (std::uint32_t k = 0; k < binCount; ++k)
    {
        double q = imprint.binBand[k] - shift;
        // Bins shifted beyond the atlas roll off, to no less than 0.08.
        double rolloff = 1.0;
        if (q < 0.0)
            rolloff = std::clamp(1.0 + 0.18 * q, 0.08, 1.0);
        else if (q > lastBand)
            rolloff = std::clamp(1.0 - 0.18 * (q - lastBand), 0.08, 1.0);
        // Written so that a band that is not a number reads the first.
        q = q > 0.0 ? (q < lastBand ? q : static_cast<double>(lastBand)) : 0.0;
        const auto j = std::min(static_cast<std::uint32_t>(q), lastBand);
        map.band[k] = j;
        map.within[k] = q - j;
        map.rolloff[k] = rolloff;
    }
    map.shift = shift;
}

double ImprintMorph::atlasRow(const PreparedImprint& imprint, double b, double d, bool running, double phase,
                              double transient, std::array<double, SpectralAtlas::bandCount>& row) noexcept
{
    const auto& atlas = imprint.features.atlas;
    const double position = b + d * (0.18 * transient + (running ? 0.35 * phase : 0.0));
    const double p = lastFrame * fraction(position);
    const auto f0 = std::min(static_cast<std::uint32_t>(p), lastFrame);
    const auto f1 = std::min(f0 + 1, lastFrame);
    const double t = p - f0;
    for (std::uint32_t band = 0; band < SpectralAtlas::bandCount; ++band)
        row[band] = lerp(atlas.magnitudes[f0 * SpectralAtlas::bandCount + band],
                         atlas.magnitudes[f1 * SpectralAtlas::bandCount + band], t)
                    * 4.0 / 65535.0;
    return lerp(atlas.balance[f0], atlas.balance[f1], t) / 100.0;
}

void ImprintMorph::envelopeOf(const std::array<double, SpectralAtlas::bandCount>& row, const BandMap& map,
                              std::array<double, binCount>& env) noexcept
{
    for (std::uint32_t k = 0; k < binCount; ++k)
    {
        const std::uint32_t j = map.band[k];
        env[k] = lerp(row[j], row[std::min(j + 1, lastBand)], map.within[k]) * map.rolloff[k];
    }
}

double ImprintMorph::atlasEnvelope(const PreparedImprint& imprint, double b, double c, double d, bool running,
                                   double phase, double transient, std::array<double, binCount>& env) noexcept
{
    BandMap map;
    mapBands(imprint, shiftOf(c), map);
    std::array<double, SpectralAtlas::bandCount> row {};
    const double balance = atlasRow(imprint, b, d, running, phase, transient, row);
    envelopeOf(row, map, env);
    return balance;
}

void ImprintMorph::morphBank(Bank& bank, Spectra& out, bool running, double phase, double transient) noexcept
{
    const auto& imprint = bank.imprint;
    if (! imprint.valid || imprint.features.atlas.valid == 0)
    {
        out = input;
        return;
    }
    const Controls v { smoothed[0], smoothed[1], smoothed[2], smoothed[3] };
    const auto& atlas = imprint.features.atlas;

    // The bins' bands change only with the shift, so they are mapped again only when it moved.
    const double shift = shiftOf(v.c);
    if (! (bank.bands.shift == shift))
        mapBands(imprint, shift, bank.bands);
    std::array<double, SpectralAtlas::bandCount> row {};
    const double balance = atlasRow(imprint, v.b, v.d, running, phase, transient, row);
    std::array<double, binCount> env;
    envelopeOf(row, bank.bands, env);

    // The reference's level contour over the motion cycle, as deep as VAR D and VAR A together allow.
    double g = 1.0;
    if (running)
    {
        const double f = lastFrame * fraction(phase);
        const auto i = std::min(static_cast<std::uint32_t>(f), lastFrame);
        const double lev = lerp(atlas.levels[i], atlas.levels[(i + 1) % SpectralAtlas::frameCount], f - i) / 65535.0;
        const double h = 0.38 * v.d * v.a;
        g = 1.0 - h + (0.75 * lev + 0.25) * h;
    }

    const double res = v.d <= 1.0e-6 ? 0.0 : 0.45 + 0.522 * std::sqrt(v.d);
    const double inject = (0.65 * v.a + 0.35) * v.d * (1.0 + 0.6 * accent);

    for (std::size_t c = 0; c < 2; ++c)
    {
        // The reference's stereo balance leans the left channel one way and the right the other.
        const double side = c == 0 ? -1.0 : 1.0;
        const ChannelFrame channel { input[c].re.data(),
                                     input[c].im.data(),
                                     env.data(),
                                     advance[c].re.data(),
                                     advance[c].im.data(),
                                     silentPhase[c].re.data(),
                                     silentPhase[c].im.data(),
                                     out[c].re.data(),
                                     out[c].im.data(),
                                     bank.resonators[c].re.data(),
                                     bank.resonators[c].im.data(),
                                     v.a,
                                     v.d,
                                     res,
                                     inject,
                                     (1.0 + side * 0.35 * v.a * (0.65 * v.d + 0.35) * balance) * g };
        gains[c] = shapeChannel(channel, gains[c]);
    }
}
} // namespace vorlen::v5
