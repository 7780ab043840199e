/*
 * Pairs every reference in a bank with a profile and with coefficients ready for one processing
 * rate. Construction fills the profiles, by copying those handed in and measuring the rest, and
 * then prepare runs prepareImprint on each. Bank, profiles, entries and prepared imprints share
 * one index, so slot i describes the same reference in all four. A change of rate repeats only the
 * prepare step, from profiles that stay untouched. Lookups by id scan the bank and return pointers
 * into the set, which are good only while it lives and is not prepared again.
 */
#include "Imprint/ImprintAnalysisSet.h"

#include "Imprint/ImprintAnalysis.h"
#include "Imprint/ReferenceAudio.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vorlen::v5
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double lowestProcessingRate = minimumSampleRate;
constexpr double highestProcessingRate = maximumSampleRate;
// Partials and tilt sections at or above this share of the processing rate are left out.
constexpr double usableShareOfRate = 0.45;

constexpr double lowestBandHz = 45.0;
constexpr double highestBandHz = 16000.0;
constexpr double lowestReferenceRate = ReferenceAudio::minimumSampleRate;
constexpr std::size_t lastAtlasBand = SpectralAtlas::bandCount - 1;
constexpr std::size_t transformPoints = 512;

// The tilt's peaking sections: Q = 0.7.
constexpr double sectionQTimesTwo = 1.4;
constexpr std::size_t responsePoints = 2048;
constexpr double lowestResponseHz = 20.0;
constexpr double highestResponseShareOfRate = 0.49;
// Headroom above the cascade's largest gain; gains this close to 1 count as none.
constexpr double gainHeadroom = 1.025;
constexpr double unityTolerance = 1.000001;

// Peaking biquad with every coefficient divided by a0, in the order b0, b1, b2, a1, a2; numerator
// and denominator share the middle term. The gain at the centre is a squared, hence the division
// by 40: +6 dB gives a = 1.413 and a centre gain of 1.995.
PreparedImprint::Section peakingSection(double centreHz, double gainDb, double sampleRate) noexcept
{
    const double w0 = twoPi * centreHz / sampleRate;
    const double alpha = std::sin(w0) / sectionQTimesTwo;
    const double a = std::pow(10.0, gainDb / 40.0);
    const double a0 = 1.0 + alpha / a;
    const double b1 = -2.0 * std::cos(w0) / a0;
    return { (1.0 + alpha * a) / a0, b1, (1.0 - alpha * a) / a0, b1, (1.0 - alpha / a) / a0 };
}

// |H(e^jw)| of the whole cascade, each section evaluated on the unit circle as complex numbers. Expanding the squared
// magnitudes into sums of cosines instead would cancel terms of order 1 down to the 1e-12 that a low section
// reaches at high rates, and lose the peak's fourth digit at 384 kHz.
double cascadeMagnitude(const std::array<PreparedImprint::Section, PreparedImprint::sectionCount>& sections,
                        double w) noexcept
{
    const auto z1 = std::polar(1.0, -w);
    const auto z2 = z1 * z1;
    double squared = 1.0;
    // std::norm is already the squared magnitude, so one square root after the loop serves all
    // sections.
    for (const auto& s : sections)
        squared *= std::norm(s.b0 + s.b1 * z1 + s.b2 * z2) / std::norm(1.0 + s.a1 * z1 + s.a2 * z2);
    return std::sqrt(squared);
}
} // namespace

ImprintAnalysisSet::ImprintAnalysisSet(ReferenceBank references, double rate, std::span<const ImprintProfile> analysed)
    : bank(std::move(references))
{
    // Profiles are matched to references by position, not by id, so the caller must pass them in
    // bank order. With two profiles and three references, slots 0 and 1 are copied and only slot 2
    // is analysed.
    const std::size_t copied = std::min({ analysed.size(), bank.size(), capacity });
    std::copy_n(analysed.begin(), copied, profiles.begin());
    for (std::size_t i = copied; i < bank.size(); ++i)
    {
        const auto& reference = bank[i];
        profiles[i] = ImprintAnalysis::analyse(reference.frames.data(), reference.frames.size(),
                                               static_cast<double>(reference.sampleRate));
    }
    prepare(rate);
}

// Leaves the entries null and the rate at 0, because the other set's entries point into its own
// bank. prepare must follow before the set is used.
ImprintAnalysisSet::ImprintAnalysisSet(Copy, const ImprintAnalysisSet& other)
    : bank(other.bank), profiles(other.profiles)
{
}

std::unique_ptr<ImprintAnalysisSet> ImprintAnalysisSet::cloneForSampleRate(const ImprintAnalysisSet& set, double rate)
{
    // Plain new, since std::make_unique cannot reach the private constructor.
    auto clone = std::unique_ptr<ImprintAnalysisSet>(new ImprintAnalysisSet(Copy {}, set));
    clone->prepare(rate);
    return clone;
}

void ImprintAnalysisSet::prepare(double rate)
{
    sampleRate = rate;
    // Clearing first leaves slots beyond the bank with a null reference and an invalid imprint.
    entries = {};
    prepared = {};
    for (std::size_t i = 0; i < bank.size() && i < capacity; ++i)
    {
        entries[i].reference = &bank[i];
        prepared[i] = prepareImprint(profiles[i], bank[i].id, rate);
    }
}

const ImprintAnalysisEntry* ImprintAnalysisSet::find(std::uint64_t id) const noexcept
{
    for (std::size_t i = 0; i < bank.size() && i < capacity; ++i)
        if (bank[i].id == id)
            return &entries[i];
    return nullptr;
}

const PreparedImprint* ImprintAnalysisSet::findAnalysed(std::uint64_t id) const noexcept
{
    // An invalid match does not end the search, so a later reference with the same id can still be
    // returned. Id 0 never matches, as prepareImprint leaves its imprint invalid.
    for (std::size_t i = 0; i < bank.size() && i < capacity; ++i)
        if (bank[i].id == id && prepared[i].valid)
            return &prepared[i];
    return nullptr;
}

PreparedImprint prepareImprint(const ImprintProfile& profile, std::uint64_t referenceId, double rate) noexcept
{
    PreparedImprint imprint;
    // NaN would slip through both range comparisons, so finiteness is tested separately.
    if (! profile.valid || referenceId == 0 || ! std::isfinite(rate) || rate < lowestProcessingRate
        || rate > highestProcessingRate)
        return imprint;

    imprint.envelope = profile.envelope;
    imprint.features = profile.features;
    imprint.referenceId = referenceId;
    imprint.sampleRate = rate;

    // Bins map onto the atlas's logarithmic bands, which end where the reference's own spectrum did.
    const double highestBand =
        std::min(usableShareOfRate * std::max(static_cast<double>(profile.sampleRate), lowestReferenceRate),
                 highestBandHz);
    // The floor of 1.01 keeps the logarithm above zero, as it divides below.
    const double span = std::log(std::max(highestBand / lowestBandHz, 1.01));
    for (std::size_t i = 0; i < PreparedImprint::binCount; ++i)
    {
        // Clamping keeps bin 0 out of log(0) and puts it on band 0. For a reference and a
        // processing rate of 48 kHz, bin 1 is 93.75 Hz at position 0.125, and bins from 171 up
        // share the last band. The result stays fractional.
        const double hz = static_cast<double>(i) * rate / static_cast<double>(transformPoints);
        const double position =
            std::clamp(std::log(std::clamp(hz, lowestBandHz, highestBand) / lowestBandHz) / span, 0.0, 1.0);
        imprint.binBand[i] = static_cast<float>(static_cast<double>(lastAtlasBand) * position);
    }

    // Maps rms over peak from 0.2..0.62 onto 0..1: a ratio of 0.41 gives 0.5, and a steady sine at
    // 0.707 saturates at 1.
    imprint.density = std::clamp((profile.rms / std::max(profile.peak, 1e-9) - 0.2) / 0.42, 0.0, 1.0);

    const auto& tilt = profile.tilt;
    const std::array<double, PreparedImprint::groupCount> groups {
        std::pow(10.0, ((tilt[0] + tilt[1]) / 2.0) / 20.0),
        std::pow(10.0, ((tilt[2] + tilt[3]) / 2.0) / 20.0),
        std::pow(10.0, ((tilt[4] + tilt[5]) / 2.0) / 20.0),
    };
    // Dividing by the sum makes the weights add up to 1. Tilts of 6, 6, 0, 0, -6, -6 dB give about
    // 0.57, 0.29 and 0.14.
    const double groupSum = groups[0] + groups[1] + groups[2];
    for (std::size_t g = 0; g < groups.size(); ++g)
        imprint.groupWeights[g] = groups[g] / groupSum;

    double partialWeight = 0.0;
    for (std::size_t k = 0; k < ImprintFeatures::maximumPartials; ++k)
    {
        // Edits the imprint's copy, so the profile keeps its partials for a later, higher rate. A
        // cleared partial has no amplitude and a phasor of (1, 0), which does not turn.
        auto& partial = imprint.features.partials[k];
        if (static_cast<double>(partial.frequency) >= usableShareOfRate * rate)
            partial = {};
        const double w = twoPi * static_cast<double>(partial.frequency) / rate;
        imprint.partialPhasors[k] = { std::cos(w), std::sin(w) };
        partialWeight += std::max(partial.leftAmplitude, partial.rightAmplitude);
    }
    // Tonality shrinks with the partials dropped: 0.8 with a remaining weight of 0.7 becomes 0.56.
    // The cap stops rounding in the sum from raising it.
    imprint.features.tonality =
        static_cast<float>(static_cast<double>(imprint.features.tonality) * std::min(partialWeight, 1.0));

    for (std::size_t k = 0; k < PreparedImprint::sectionCount; ++k)
    {
        const double centre = ImprintProfile::bandCentresHz[k];
        // A flat band, or one too high for this rate, becomes a pass-through section, so the
        // cascade keeps its fixed length.
        imprint.sections[k] = centre < usableShareOfRate * rate && tilt[k] != 0.0
                                  ? peakingSection(centre, tilt[k], rate)
                                  : PreparedImprint::Section { 1.0, 0.0, 0.0, 0.0, 0.0 };
    }

    // Starting at 1 means a cascade that only cuts is not turned up to compensate.
    double largest = 1.0;
    const double top = highestResponseShareOfRate * rate / lowestResponseHz;
    for (std::size_t i = 0; i < responsePoints; ++i)
    {
        // Logarithmic steps from 20 Hz to 0.49 of the rate, about 0.35 % apart at 48 kHz, sample
        // low sections as finely as high ones.
        const double hz =
            lowestResponseHz * std::pow(top, static_cast<double>(i) / static_cast<double>(responsePoints - 1));
        largest = std::max(largest, cascadeMagnitude(imprint.sections, twoPi * hz / rate));
    }
    // A largest gain of 2 gives 1 / 2.05, about 0.488.
    imprint.outputGain = largest > unityTolerance ? 1.0 / (gainHeadroom * largest) : 1.0;

    imprint.valid = true;
    return imprint;
}
} // namespace vorlen::v5
