/*
 * Measures a stereo reference sample and condenses it into a profile: band tilt, loudness
 * envelope, level, and the features (onsets, partials and a spectral atlas). analyse checks the
 * input, finds the DC offset in a first pass and does its filtering in a second, then hands the
 * untouched frames to analyseFeatures. There findOnsets must run before findPartials, which places
 * some of its frames at the onsets; the atlas is built independently. The larger working arrays
 * live in a workspace made for the call, so nothing carries over from one sample to the next.
 * Refused input yields a default-built result.
 */
#include "Imprint/ImprintAnalysis.h"

#include "Imprint/ReferenceAudio.h"
#include "V5/Dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>

namespace vorlen::v5
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

constexpr double lowestRate = ReferenceAudio::minimumSampleRate;
constexpr double highestRate = ReferenceAudio::maximumSampleRate;
constexpr double shortestSeconds = 0.05;
constexpr double largestMagnitude = ReferenceAudio::maximumMagnitude;

// Bands at or above this share of the rate are not analysed.
constexpr double analysedShareOfRate = 0.45;
// Share of a band's deviation from the mean level that enters the tilt: 10 dB above the mean gives
// 8.5 dB, and from about 14.1 dB on the limit below holds.
constexpr double tiltScale = 0.85;
constexpr double tiltLimitDb = 12.0;
// State values this small are flushed to zero so that a decaying filter never runs into denormals.
constexpr double filterStateFloor = 1e-25;
// A flat envelope (spread below 5 % of its peak) is shown as levels against the peak, not stretched to 0..1.
constexpr double flatEnvelopeSpread = 0.05;

constexpr double lowOnsetHz = 180.0;
constexpr double highOnsetHz = 2300.0;
constexpr double hopsPerSecond = 200.0;
// Hops last at least 5 ms because their length is rounded up, so this many cover at least 60
// seconds.
constexpr std::size_t mostHops = 12001;
// Applied once per hop: a held peak falls to about half in six hops, some 30 ms, after which a
// softer attack can register again.
constexpr double onsetPeakDecay = 0.89;
constexpr float smallestOnsetFlux = 1e-6f;
constexpr float weakestOnsetShare = 0.12f;
// The cleared range is half-open, so these two values remove eight hops on either side of a chosen
// onset; two onsets are therefore at least nine hops apart.
constexpr std::size_t onsetClearBefore = 8;
constexpr std::size_t onsetClearAfter = 9;

constexpr double partialFrameRateHz = 32000.0; // the partial search decimates to at most this rate
constexpr std::size_t partialPoints = 2048;
constexpr std::size_t partialBins = partialPoints / 2;
constexpr std::size_t mostPartialFrames = 24;
constexpr std::size_t mostOnsetFrames = 12;
// The peak test reads three bins below the tested one, so this is the lowest bin that keeps the
// index from wrapping.
constexpr std::size_t firstPartialBin = 3;
constexpr std::size_t lastPartialBin = partialBins - 5; // three bins of neighbours above it
constexpr double partialSearchShareOfRate = 0.36;
constexpr double highestPartialHz = 8000.0;
constexpr double lowestAnalysedHz = 45.0;
// A power ratio, so a peak must stand about 6 dB above the mean of its surroundings.
constexpr double partialPeakOverNeighbours = 4.0;
constexpr double weakestPartialShare = 0.012;

constexpr std::size_t atlasPoints = 1024;
constexpr std::size_t atlasBins = atlasPoints / 2;
constexpr double highestAtlasHz = 16000.0;
constexpr std::size_t loudnessStride = 8;
constexpr std::size_t windowSearchSteps = 8;
constexpr std::size_t smallestSearchStep = 64;

double clampUnit(double x) noexcept
{
    return std::clamp(x, 0.0, 1.0);
}

// The RBJ band-pass of constant 0 dB peak gain, Q = 0.7, in transposed direct form II.
class BandPass
{
public:
    BandPass() = default;

    // The 1.4 is 2 Q. The b1 coefficient of this design is zero and so has no field; the others
    // are divided by a0, which step relies on.
    BandPass(double centreHz, double sampleRate) noexcept
    {
        const double w0 = twoPi * centreHz / sampleRate;
        const double alpha = std::sin(w0) / 1.4;
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w0) / a0;
        a2 = (1.0 - alpha) / a0;
    }

    double step(double x) noexcept
    {
        const double y = b0 * x + s1;
        // s1 needs the old s2, so the two states must be updated in this order.
        s1 = -a1 * y + s2;
        s2 = b2 * x - a2 * y;
        if (std::fabs(s1) < filterStateFloor)
            s1 = 0.0;
        if (std::fabs(s2) < filterStateFloor)
            s2 = 0.0;
        return y;
    }

private:
    double b0 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double s1 = 0.0;
    double s2 = 0.0;
};

// The energy of the filter's impulse response, which is also the mean output power for white noise
// of unit power. analyse divides by it so that wide bands do not read louder than narrow ones. The
// filter is taken by value, so the caller's state stays at rest.
double impulseEnergy(BandPass filter, std::size_t samples) noexcept
{
    double energy = 0.0;
    for (std::size_t i = 0; i < samples; ++i)
    {
        const double y = filter.step(i == 0 ? 1.0 : 0.0);
        energy += y * y;
    }
    return energy;
}

bool isAnalysedBand(std::size_t band, double sampleRate) noexcept
{
    return ImprintProfile::bandCentresHz[band] < analysedShareOfRate * sampleRate;
}

// Infinities and NaN must not get in: one such value would stay in the filter states and spoil the
// sums after it.
bool isUsableSample(float x) noexcept
{
    return std::isfinite(x) && std::fabs(x) <= largestMagnitude;
}

// One-pole low-pass, y += (x - y) c.
struct OnePole
{
    double coefficient = 0.0;
    double y = 0.0;

    double step(double x) noexcept
    {
        y += (x - y) * coefficient;
        return y;
    }
};

// The step response matches an analogue RC filter at the sample instants; 180 Hz at 48 kHz gives
// about 0.0233.
double onePoleCoefficient(double cornerHz, double sampleRate) noexcept
{
    return 1.0 - std::exp(-twoPi * cornerHz / sampleRate);
}

double power(const std::complex<double>& x) noexcept
{
    return x.real() * x.real() + x.imag() * x.imag();
}

// The working data of the onset and partial search: two hop arrays, the transform and its window, the two channels'
// power sums and the candidate marks.
struct FeatureWorkspace
{
    std::array<float, mostHops> flux {};
    std::array<float, mostHops> highShare {};
    std::array<double, partialPoints> window {};
    std::array<std::complex<double>, partialPoints> spectrum {};
    // Summed over the frames of a whole search: addFramePowers adds to them and does not clear
    // them, so a workspace must be fresh for each search.
    std::array<double, partialBins> powerLeft {};
    std::array<double, partialBins> powerRight {};
    std::array<double, partialBins> candidate {};
    std::array<bool, partialBins> isCandidate {};
    Fft<double> fft { static_cast<std::uint32_t>(partialPoints) };
};

// The working data of the atlas. The spectrum is reused for each channel, while power collects
// both channels and is cleared per frame.
struct AtlasWorkspace
{
    std::array<double, atlasPoints> window {};
    std::array<std::complex<double>, atlasPoints> spectrum {};
    std::array<double, atlasBins> power {};
    Fft<double> fft { static_cast<std::uint32_t>(atlasPoints) };
};

float channelOf(const ReferenceFrame& frame, int channel) noexcept
{
    return channel == 0 ? frame.left : frame.right;
}

// Tracks the level below 180 Hz and above 2300 Hz hop by hop and takes the rise over a decaying
// peak as the flux. The strongest hop is then picked repeatedly, its neighbourhood cleared, until
// the limit is reached or the rest is too weak. Needs n above zero, as positions are divided by
// it.
void findOnsets(const ReferenceFrame* frames, std::size_t n, double sampleRate, FeatureWorkspace& work,
                ImprintFeatures& features) noexcept
{
    // Rounded up, so the hop rate stays at or below 200 per second: 44.1 kHz gives 221 frames.
    const auto hop = static_cast<std::size_t>(std::max(1.0, std::ceil(sampleRate / hopsPerSecond)));
    // The division rounds up as well, so the last hop may be partial and is averaged over its own
    // frame count.
    const std::size_t hops = std::min((n + hop - 1) / hop, mostHops);
    const double lowCoefficient = onePoleCoefficient(lowOnsetHz, sampleRate);
    const double highCoefficient = onePoleCoefficient(highOnsetHz, sampleRate);
    std::array<OnePole, 2> low { OnePole { lowCoefficient }, OnePole { lowCoefficient } };
    std::array<OnePole, 2> high { OnePole { highCoefficient }, OnePole { highCoefficient } };

    double allHigh = 0.0;
    double allEnergy = 0.0;
    double lowPeak = 0.0;
    double highPeak = 0.0;
    for (std::size_t h = 0; h < hops; ++h)
    {
        const std::size_t start = h * hop;
        const std::size_t count = std::min(hop, n - start);
        double lowEnergy = 0.0;
        double highEnergy = 0.0;
        for (std::size_t i = start; i < start + count; ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double x = channelOf(frames[i], c);
                const double lowPassed = low[static_cast<std::size_t>(c)].step(x);
                // The high band is what remains of the input after the low-pass at 2300 Hz is
                // subtracted.
                const double highPassed = x - high[static_cast<std::size_t>(c)].step(x);
                lowEnergy += lowPassed * lowPassed;
                highEnergy += highPassed * highPassed;
                allEnergy += x * x;
            }

        allHigh += highEnergy;
        // The tiny addend gives a silent hop a share of 0 instead of dividing zero by zero.
        work.highShare[h] = static_cast<float>(highEnergy / (highEnergy + lowEnergy + 1e-20));
        const double lowRms = std::sqrt(lowEnergy / static_cast<double>(count));
        const double highRms = std::sqrt(highEnergy / static_cast<double>(count));
        // Each term is rounded to single precision before the sum, as the hop arrays hold floats.
        work.flux[h] =
            static_cast<float>(std::max(lowRms - lowPeak, 0.0)) + static_cast<float>(std::max(highRms - highPeak, 0.0));
        // The peaks must follow the flux: raised first, they would never lie below the current
        // level and each rise would read zero. They start at zero, so a sample that begins loud
        // gets an onset at position 0.
        lowPeak = std::max(onsetPeakDecay * lowPeak, lowRms);
        highPeak = std::max(onsetPeakDecay * highPeak, highRms);
    }
    // Runs when the hop limit cuts a long sample short, so that brightness is still measured
    // against the energy of the whole sample.
    for (std::size_t i = hops * hop; i < n; ++i)
        allEnergy += static_cast<double>(frames[i].left) * frames[i].left
                     + static_cast<double>(frames[i].right) * frames[i].right;

    features.brightness = static_cast<float>(std::sqrt(std::min(allHigh / (allEnergy + 1e-20), 1.0)));

    const float strongest = hops == 0 ? 0.0f : *std::max_element(work.flux.begin(), work.flux.begin() + hops);
    int count = 0;
    if (strongest > smallestOnsetFlux)
    {
        while (count < static_cast<int>(ImprintFeatures::maximumOnsets))
        {
            // max_element keeps the first of equal values: the earliest hop wins a tie.
            const auto index = static_cast<std::size_t>(std::max_element(work.flux.begin(), work.flux.begin() + hops)
                                                        - work.flux.begin());
            const float flux = work.flux[index];
            // Ends the loop too when everything has been cleared, since zero lies below the share
            // of a positive maximum.
            if (flux < weakestOnsetShare * strongest)
                break;

            auto& onset = features.onsets[static_cast<std::size_t>(count++)];
            onset.position = static_cast<float>(static_cast<double>(index * hop) / static_cast<double>(n));
            // The square root lifts weak onsets: a quarter of the strongest flux gives a strength
            // of 0.5.
            onset.strength = std::sqrt(flux / strongest);
            onset.highShare = work.highShare[index];

            const std::size_t from = index <= onsetClearBefore ? 0 : index - onsetClearBefore;
            const std::size_t to = std::min(index + onsetClearAfter, hops);
            std::fill(work.flux.begin() + static_cast<std::ptrdiff_t>(from),
                      work.flux.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
        }
        // Picked by strength but stored by time; findPartials strides through them and so covers
        // the sample evenly.
        std::sort(features.onsets.begin(), features.onsets.begin() + count,
                  [](const auto& a, const auto& b) { return a.position < b.position; });
    }
    features.onsetCount = count;
}

// Adds one frame's powers, channel by channel: 2048 points of the sample decimated by `decimation`, under a Hann
// window stretched over what is left of the sample when that is shorter than the frame.
void addFramePowers(const ReferenceFrame* frames, std::size_t n, std::size_t start, std::size_t decimation,
                    FeatureWorkspace& work) noexcept
{
    // Signed, because fewer frames than one decimated point leave -1 here, which the clamp then
    // turns into a usable divisor of 1.
    const auto remaining = static_cast<std::int64_t>((n - start) / decimation) - 1;
    const auto stretch = static_cast<std::size_t>(std::clamp<std::int64_t>(remaining, 1, partialPoints - 1));

    for (int c = 0; c < 2; ++c)
    {
        for (std::size_t p = 0; p < partialPoints; ++p)
        {
            double sum = 0.0;
            const std::size_t first = start + p * decimation;
            for (std::size_t i = first; i < first + decimation && i < n; ++i)
                sum += channelOf(frames[i], c);
            // With 1000 points left, stretch is 999: point 999 lands on the last window entry,
            // which is practically zero, and later points stay there. The shortened frame thus
            // still fades out before the sample ends.
            const std::size_t e = std::min(p * (partialPoints - 1) / stretch, partialPoints - 1);
            work.spectrum[p] = { sum * work.window[e] / static_cast<double>(decimation), 0.0 };
        }
        work.fft.forward(work.spectrum.data());

        auto& powers = c == 0 ? work.powerLeft : work.powerRight;
        for (std::size_t k = 0; k < partialBins; ++k)
            powers[k] += power(work.spectrum[k]);
    }
}

// Sums the power spectra of frames spread over the sample and placed at its onsets, marks the
// local peaks, and takes the strongest as partials with interpolated frequencies. The summed
// spectrum favours components that last or return over brief ones.
void findPartials(const ReferenceFrame* frames, std::size_t n, double sampleRate, FeatureWorkspace& work,
                  ImprintFeatures& features) noexcept
{
    const auto decimation = static_cast<std::size_t>(std::ceil(sampleRate / partialFrameRateHz));
    const std::size_t frameLength = partialPoints * decimation;
    const std::size_t lastStart = n > frameLength ? n - frameLength : 0;

    for (std::size_t e = 0; e < partialPoints; ++e)
        work.window[e] = 0.5 - 0.5 * std::cos(twoPi * static_cast<double>(e) / static_cast<double>(partialPoints - 1));

    std::array<std::size_t, mostPartialFrames + mostOnsetFrames> starts {};
    std::size_t frameCount = 0;
    if (lastStart == 0)
        starts[frameCount++] = 0;
    else
    {
        // Enough frames to overlap by at least half until the cap is reached: a sample of three
        // frame lengths has a last start of two, giving 4 + 2 = 6 frames spaced 0.4 of a length
        // apart.
        const std::size_t spread = std::min(lastStart / (frameLength / 2) + 2, mostPartialFrames);
        for (std::size_t u = 0; u < spread; ++u)
            starts[frameCount++] = u * lastStart / std::max<std::size_t>(spread - 1, 1);

        const auto onsets = static_cast<std::size_t>(features.onsetCount);
        const std::size_t atOnsets = std::min(onsets, mostOnsetFrames);
        for (std::size_t j = 0; j < atOnsets; ++j)
        {
            // Picks evenly when there are more onsets than frames: 18 onsets for 12 frames give
            // the indices 0, 1, 3, 4, 6 and so on.
            const auto& onset = features.onsets[j * onsets / atOnsets];
            const float at = std::floor(static_cast<float>(n) * onset.position);
            // An onset near the end is moved back so that its frame is still full.
            starts[frameCount++] = std::min(static_cast<std::size_t>(at), lastStart);
        }
    }

    for (std::size_t f = 0; f < frameCount; ++f)
        addFramePowers(frames, n, starts[f], decimation, work);

    const auto powerAt = [&work](std::size_t k) { return work.powerLeft[k] + work.powerRight[k]; };
    // At 48 kHz the decimation is 2 and a frame spans 4096 frames, so a bin is about 11.7 Hz wide;
    // the share of the reduced rate gives 8640 Hz and the fixed limit of 8000 Hz wins.
    const double binHz = sampleRate / static_cast<double>(frameLength);
    const double searchLimitHz =
        std::min(partialSearchShareOfRate * sampleRate / static_cast<double>(decimation), highestPartialHz);

    double total = 0.0;
    for (std::size_t j = firstPartialBin; j <= lastPartialBin; ++j)
    {
        const double hz = static_cast<double>(j) * binHz;
        if (hz >= searchLimitHz)
            break;
        if (hz < lowestAnalysedHz)
            continue;

        const double p = powerAt(j);
        total += p;
        // The bins right beside the peak are left out, as the Hann window spreads a steady tone
        // into them and they would raise the background.
        const double around = (powerAt(j - 3) + powerAt(j - 2) + powerAt(j + 2) + powerAt(j + 3)) / 4.0;
        // Strict below and not strict above, so two equal neighbouring bins yield one peak, at the
        // lower bin.
        if (p > powerAt(j - 1) && p >= powerAt(j + 1) && p > partialPeakOverNeighbours * around)
        {
            work.isCandidate[j] = true;
            work.candidate[j] = p - around;
        }
    }

    // The floor keeps rounding noise in a silent sample from passing as a partial.
    const double weakest = std::max(weakestPartialShare * total, 1e-16);
    double weightSum = 0.0;
    double peakPower = 0.0;
    std::array<double, ImprintFeatures::maximumPartials> leftAmplitudes {};
    std::array<double, ImprintFeatures::maximumPartials> rightAmplitudes {};
    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        std::size_t best = 0;
        bool found = false;
        for (std::size_t j = 0; j < partialBins; ++j)
            if (work.isCandidate[j] && (! found || work.candidate[j] > work.candidate[best]))
            {
                best = j;
                found = true;
            }
        if (! found || ! (work.candidate[best] > weakest))
            break;

        const double la = std::log(powerAt(best - 1) + 1e-20);
        const double lb = std::log(powerAt(best) + 1e-20);
        const double lc = std::log(powerAt(best + 1) + 1e-20);
        // The vertex of a parabola through three log powers, in bins from the centre. With log
        // powers -2, 0 and -1 it is 0.5 * -1 / -3, about 0.17 towards the stronger upper side. The
        // bound on the divisor keeps it negative on a flat top, and the clamp holds the result
        // within half a bin.
        const double delta = std::clamp(0.5 * (la - lc) / std::min(la + lc - 2.0 * lb, -1e-12), -0.5, 0.5);
        leftAmplitudes[k] = std::sqrt(work.powerLeft[best]);
        rightAmplitudes[k] = std::sqrt(work.powerRight[best]);
        features.partials[k].frequency = static_cast<float>((static_cast<double>(best) + delta) * binHz);
        // The louder channel counts, so after the division below the louder sides of the partials
        // sum to 1 and the balance between left and right is kept.
        weightSum += std::max(leftAmplitudes[k], rightAmplitudes[k]);
        peakPower += powerAt(best - 1) + powerAt(best) + powerAt(best + 1);

        // Takes the peak's skirt out of the next rounds. Candidates lie between the first and last
        // search bins, so the range stays inside the array.
        for (std::size_t j = best - 2; j <= best + 2; ++j)
            work.isCandidate[j] = false;
    }

    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        features.partials[k].leftAmplitude =
            static_cast<float>(weightSum > 0.0 ? leftAmplitudes[k] / weightSum : leftAmplitudes[k]);
        features.partials[k].rightAmplitude =
            static_cast<float>(weightSum > 0.0 ? rightAmplitudes[k] / weightSum : rightAmplitudes[k]);
    }
    // The share of the searched power that lies in the chosen peaks and their direct neighbours.
    // The cap is needed because a neighbour may lie outside the range summed in total.
    features.tonality = static_cast<float>(std::min(peakPower / (total + 1e-20), 1.0));
}

// Where frame U of the atlas starts: evenly spread, or in a long sample the loudest of a few window starts inside
// its thirty-second.
std::size_t atlasFrameStart(const ReferenceFrame* frames, std::size_t n, std::size_t frame) noexcept
{
    const std::size_t lastStart = n > atlasPoints ? n - atlasPoints : 0;
    const std::size_t segment = std::max<std::size_t>(n / SpectralAtlas::frameCount, 1);
    // Segments no longer than a window leave nothing to search, so the starts run evenly from 0 to
    // the last full window, overlapping where they must.
    if (segment <= atlasPoints)
        return std::min(frame * lastStart / (SpectralAtlas::frameCount - 1), lastStart);

    const std::size_t from = std::min(frame * segment, lastStart);
    // A window may reach half its length into the next segment. With 192000 frames a segment has
    // 6000, so frame 0 searches starts from 0 to 5488 in steps of 686.
    const std::size_t to = std::min(from + segment - atlasPoints / 2, lastStart);
    // The lower bound also keeps the loop advancing when the range is empty and the division gives
    // zero.
    const std::size_t step = std::max((to - from) / windowSearchSteps, smallestSearchStep);
    std::size_t best = from;
    double loudest = -1.0;
    for (std::size_t candidate = from; candidate <= to; candidate += step)
    {
        double loudness = 0.0;
        for (std::size_t q = 0; q < atlasPoints; q += loudnessStride)
        {
            const auto& x = frames[std::min(candidate + q, n - 1)];
            loudness += static_cast<double>(x.left) * x.left + static_cast<double>(x.right) * x.right;
        }
        // The strict comparison keeps the earliest of equally loud starts, and the negative
        // initial value makes even silence choose the first.
        if (loudness > loudest)
        {
            loudest = loudness;
            best = candidate;
        }
    }
    return best;
}
} // namespace

// Returns an invalid profile for null frames, a rate outside the limits, less than 50 ms, an
// unusable sample value or near silence. The rate test is negated so that NaN is refused too.
ImprintProfile ImprintAnalysis::analyse(const ReferenceFrame* frames, std::size_t n, double sampleRate)
{
    const ImprintProfile invalid;
    if (frames == nullptr || ! (sampleRate >= lowestRate && sampleRate <= highestRate)
        || n < static_cast<std::size_t>(shortestSeconds * sampleRate))
        return invalid;

    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (! isUsableSample(frames[i].left) || ! isUsableSample(frames[i].right))
            return invalid;
        sumLeft += frames[i].left;
        sumRight += frames[i].right;
    }
    // The offset of each channel is removed before filtering and metering, since a constant would
    // count as level in rms, peak and envelope.
    const auto frameCount = static_cast<double>(n);
    const std::array<double, 2> dc { sumLeft / frameCount, sumRight / frameCount };

    // The centres rise, so the analysed bands are the lowest ones; the filters of the others would only feed
    // energies that nothing reads.
    constexpr auto bands = ImprintProfile::bandCount;
    std::size_t analysedBands = 0;
    while (analysedBands < bands && isAnalysedBand(analysedBands, sampleRate))
        ++analysedBands;
    std::array<BandPass, bands * 2> filters {};
    std::array<double, bands> referenceEnergy {};
    for (std::size_t b = 0; b < analysedBands; ++b)
    {
        // Two filters per band, left at 2b and right at 2b + 1, so that the channels do not share
        // state.
        filters[2 * b] = filters[2 * b + 1] = BandPass(ImprintProfile::bandCentresHz[b], sampleRate);
        referenceEnergy[b] = impulseEnergy(filters[2 * b], static_cast<std::size_t>(sampleRate / 4.0));
    }

    double totalEnergy = 0.0;
    double peak = 0.0;
    std::array<double, ImprintProfile::envelopeSteps> segmentEnergy {};
    std::array<std::size_t, ImprintProfile::envelopeSteps> segmentFrames {};
    std::array<double, bands> bandEnergy {};
    for (std::size_t i = 0; i < n; ++i)
    {
        // Maps the frame to its envelope step in integers; the steps differ by at most one frame
        // in length, which is why their frames are counted.
        const std::size_t segment = std::min<std::size_t>(ImprintProfile::envelopeSteps * i / n, 31);
        ++segmentFrames[segment];
        for (int c = 0; c < 2; ++c)
        {
            const double x = channelOf(frames[i], c) - dc[static_cast<std::size_t>(c)];
            totalEnergy += x * x;
            peak = std::max(peak, std::fabs(x));
            segmentEnergy[segment] += x * x;
            for (std::size_t b = 0; b < analysedBands; ++b)
            {
                const double y = filters[2 * b + static_cast<std::size_t>(c)].step(x);
                bandEnergy[b] += y * y;
            }
        }
    }

    const double rms = std::sqrt(totalEnergy / (2.0 * frameCount));
    if (rms < 1e-6 || peak < 1e-5)
        return invalid;

    ImprintProfile profile;
    std::array<double, bands> levels {};
    double meanLevel = 0.0;
    for (std::size_t b = 0; b < analysedBands; ++b)
    {
        // Mean band power relative to the filter's own noise gain, in dB, so white noise gives
        // roughly equal levels. The floor of 1e-20 stops an empty band at -200 dB instead of minus
        // infinity.
        levels[b] =
            10.0 * std::log10(std::max(bandEnergy[b] / (std::max(referenceEnergy[b], 1e-6) * 2.0 * frameCount), 1e-20));
        meanLevel += levels[b];
    }
    meanLevel /= static_cast<double>(std::max<std::size_t>(analysedBands, 1));
    // Taking the mean off makes the tilt independent of loudness. Bands that were not analysed
    // keep their default and do not enter the mean.
    for (std::size_t b = 0; b < analysedBands; ++b)
        profile.tilt[b] = std::clamp(tiltScale * (levels[b] - meanLevel), -tiltLimitDb, tiltLimitDb);

    std::array<double, ImprintProfile::envelopeSteps> segmentLevel {};
    for (std::size_t k = 0; k < segmentLevel.size(); ++k)
        segmentLevel[k] =
            std::sqrt(segmentEnergy[k] / (2.0 * static_cast<double>(std::max<std::size_t>(segmentFrames[k], 1))));
    const double loudest = *std::max_element(segmentLevel.begin(), segmentLevel.end());
    const double quietest = *std::min_element(segmentLevel.begin(), segmentLevel.end());
    if (loudest < 1e-6)
        return invalid;
    // With levels between 0.48 and 0.5 the spread of 0.02 is below 0.025, so the envelope shows
    // 0.96 to 1 rather than magnifying the small ripple to the full range.
    const bool spread = loudest - quietest > flatEnvelopeSpread * loudest;
    for (std::size_t k = 0; k < segmentLevel.size(); ++k)
        profile.envelope[k] = static_cast<float>(
            clampUnit(spread ? (segmentLevel[k] - quietest) / (loudest - quietest) : segmentLevel[k] / loudest));

    profile.rms = rms;
    profile.peak = peak;
    profile.durationSeconds = frameCount / sampleRate;
    profile.sampleRate = static_cast<std::uint32_t>(sampleRate);
    // The features see the frames as given: the offset found above is not subtracted for them.
    profile.features = analyseFeatures(frames, n, sampleRate);
    profile.valid = true;
    return profile;
}

// Checks the pointer, the length and the rate but not the sample values, which analyse has tested
// before it calls this. A caller of its own must bring finite samples.
ImprintFeatures ImprintAnalysis::analyseFeatures(const ReferenceFrame* frames, std::size_t n, double sampleRate)
{
    ImprintFeatures features;
    if (frames == nullptr || n == 0 || ! (sampleRate >= lowestRate && sampleRate <= highestRate))
        return features;

    // On the heap because the arrays take well over a hundred kilobytes, much to ask of a thread's
    // stack.
    const auto work = std::make_unique<FeatureWorkspace>();
    findOnsets(frames, n, sampleRate, *work, features);
    findPartials(frames, n, sampleRate, *work, features);
    features.atlas = buildAtlas(frames, n, sampleRate);
    return features;
}

// Describes the sample by a fixed number of spectral frames, each with band magnitudes, balance,
// centroid and level in small integers. The magnitudes are relative to their own frame and the
// levels to the loudest frame, so shape and loudness are stored apart.
SpectralAtlas ImprintAnalysis::buildAtlas(const ReferenceFrame* frames, std::size_t n, double sampleRate)
{
    SpectralAtlas atlas;
    if (frames == nullptr || n == 0 || ! (sampleRate >= lowestRate && sampleRate <= highestRate))
        return atlas;

    constexpr auto bands = SpectralAtlas::bandCount;
    // The ratio between the highest and lowest band edge; 48 kHz gives 16000 / 45, about 356. The
    // edges then rise by equal factors.
    const double base = std::max(std::min(analysedShareOfRate * sampleRate, highestAtlasHz) / lowestAnalysedHz, 1.01);
    const double binHz = sampleRate / static_cast<double>(atlasPoints);
    std::array<std::size_t, bands + 1> edges {};
    for (std::size_t k = 0; k <= bands; ++k)
    {
        const double edge =
            std::round(lowestAnalysedHz * std::pow(base, static_cast<double>(k) / static_cast<double>(bands)) / binHz);
        // Bin 0, the constant part, stays out of the bands, and the top edge leaves room for the
        // one bin that a band is granted below.
        edges[k] = std::clamp<std::size_t>(static_cast<std::size_t>(edge), 1, atlasBins - 1);
    }

    const auto work = std::make_unique<AtlasWorkspace>();
    for (std::size_t l = 0; l < atlasPoints; ++l)
        work->window[l] = 0.5 - 0.5 * std::cos(twoPi * static_cast<double>(l) / static_cast<double>(atlasPoints - 1));

    std::array<double, SpectralAtlas::frameCount> frameRms {};
    for (std::size_t frame = 0; frame < SpectralAtlas::frameCount; ++frame)
    {
        const std::size_t start = atlasFrameStart(frames, n, frame);
        const std::size_t count = std::min(n - start, atlasPoints);
        work->power.fill(0.0);
        std::array<double, 2> energy {};
        for (int c = 0; c < 2; ++c)
        {
            for (std::size_t l = 0; l < atlasPoints; ++l)
            {
                // A sample shorter than the window is filled up with zeros.
                const double x = l < count ? channelOf(frames[start + l], c) : 0.0;
                energy[static_cast<std::size_t>(c)] += x * x;
                work->spectrum[l] = { x * work->window[l], 0.0 };
            }
            work->fft.forward(work->spectrum.data());
            for (std::size_t k = 0; k < atlasBins; ++k)
                work->power[k] += power(work->spectrum[k]);
        }

        frameRms[frame] = std::sqrt((energy[0] + energy[1]) / (2.0 * atlasPoints));
        // From -100 for left alone to 100 for right alone: energies of 1 left and 3 right give 50.
        // The addend makes silence read 0.
        const double balance = std::round(100.0 * (energy[1] - energy[0]) / (energy[1] + energy[0] + 1e-18));
        atlas.balance[frame] = static_cast<std::int8_t>(std::clamp(balance, -100.0, 100.0));

        std::array<double, bands> amplitude {};
        double squares = 0.0;
        double sum = 0.0;
        double weighted = 0.0;
        for (std::size_t b = 0; b < bands; ++b)
        {
            // Low bands can be narrower than a bin, so their rounded edges coincide; such a band
            // still reads one bin, which it may share with its neighbour.
            const std::size_t to = std::max(edges[b + 1], edges[b] + 1);
            double bandPower = 0.0;
            for (std::size_t k = edges[b]; k < to; ++k)
                bandPower += work->power[k];
            // The mean over the bins, not the sum, so a wide upper band is not louder merely for
            // its width.
            amplitude[b] = std::sqrt(bandPower / static_cast<double>(std::max<std::size_t>(to - edges[b], 1)));
            squares += amplitude[b] * amplitude[b];
            sum += amplitude[b];
            weighted += static_cast<double>(b) * amplitude[b];
        }

        const double bandRms = std::sqrt(squares / static_cast<double>(bands));
        // A band at the frame's RMS is stored as 16384, and one at four times the RMS or above
        // saturates at 65535. A practically silent frame stores zeros instead of magnified noise.
        for (std::size_t b = 0; b < bands; ++b)
            atlas.magnitudes[frame * bands + b] = static_cast<std::uint16_t>(
                bandRms > 1e-12 ? std::round(65535.0 * clampUnit(0.25 * amplitude[b] / bandRms)) : 0.0);
        // The amplitude-weighted mean band, scaled so that band 31 reads 255; silence gets the
        // middle value 128.
        atlas.centroid[frame] = static_cast<std::uint8_t>(
            sum > 1e-12 ? std::clamp(std::round(255.0 * (weighted / sum) / 31.0), 0.0, 255.0) : 128.0);
    }

    // Levels can be scaled only after the loop, once the loudest frame is known.
    const double loudest = *std::max_element(frameRms.begin(), frameRms.end());
    for (std::size_t frame = 0; frame < SpectralAtlas::frameCount; ++frame)
        atlas.levels[frame] = static_cast<std::uint16_t>(
            loudest > 1e-12 ? std::round(65535.0 * clampUnit(frameRms[frame] / loudest)) : 0.0);
    atlas.valid = loudest > 1e-8 ? 1 : 0;
    return atlas;
}
} // namespace vorlen::v5
