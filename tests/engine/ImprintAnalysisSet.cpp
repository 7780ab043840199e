// Prepared imprints for a processing rate, and the analysis set that carries the bank, its profiles and their
// prepared imprints to the audio thread.
#include "Imprint/ImprintAnalysisSet.h"

#include "Imprint/ImprintAnalysis.h"

#include "ReferenceSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

using namespace vorlen::v5;
using vorlen::test::makeReference;

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
// The value is arbitrary but must not be 0, which prepareImprint refuses as an id.
constexpr std::uint64_t someId = 0x1234'5678'9ABC'DEF0ull;

// A valid profile whose fields a test sets by hand.
ImprintProfile profileOf(std::array<double, 6> tilt = {}, std::uint32_t referenceRate = 48000)
{
    ImprintProfile profile;
    profile.valid = true;
    profile.sampleRate = referenceRate;
    // One gain in dB for each of the six bands; the default of 0 throughout makes every section a
    // pass-through.
    profile.tilt = tilt;
    profile.rms = 0.3;
    profile.peak = 0.9;
    profile.durationSeconds = 1.0;
    // A ramp from 0 to 1 gives each segment its own value, so a shifted or reordered copy would
    // show.
    for (std::size_t k = 0; k < 32; ++k)
        profile.envelope[k] = static_cast<float>(k) / 31.0f;
    profile.features.tonality = 0.9f;
    // Marks the atlas as different from a default one, so that comparing it after preparation
    // proves it was copied.
    profile.features.atlas.valid = 1;
    return profile;
}

// |H| of one section at `hz`.
double sectionMagnitude(const PreparedImprint::Section& s, double hz, double rate)
{
    // z1 is one sample of delay at this frequency, a point on the unit circle. The section is H =
    // (b0 + b1 z1 + b2 z1^2) / (1 + a1 z1 + a2 z1^2), with the leading denominator coefficient
    // already scaled to 1.
    const auto z1 = std::polar(1.0, -twoPi * hz / rate);
    return std::abs((s.b0 + s.b1 * z1 + s.b2 * z1 * z1) / (1.0 + s.a1 * z1 + s.a2 * z1 * z1));
}

// Sections run in series, so their magnitudes multiply. The output gain is left out and callers
// apply it themselves; the rate comes from the imprint, since its coefficients hold for that rate
// only.
double cascadeMagnitude(const PreparedImprint& imprint, double hz)
{
    double m = 1.0;
    for (const auto& s : imprint.sections)
        m *= sectionMagnitude(s, hz, imprint.sampleRate);
    return m;
}

// With b0 = 1 and the other coefficients 0, H is 1 at every frequency: the state of a section that
// is inactive or has no tilt.
const PreparedImprint::Section passThrough { 1.0, 0.0, 0.0, 0.0, 0.0 };
} // namespace

TEST(PreparedImprint, OnlyAValidProfileWithAnIdAtASupportedRatePrepares)
{
    // Everything but the flag stays as in a good profile, so the refusal can only come from the
    // flag.
    auto invalid = profileOf();
    invalid.valid = false;
    const struct
    {
        const char* name;
        ImprintProfile profile;
        std::uint64_t id;
        double rate;
        // The two rate limits are themselves allowed, and 1 Hz beyond either is refused. NaN needs
        // its own case because every ordered comparison with it is false, so a test for "too low
        // or too high" alone would let it pass.
        bool valid;
    } cases[] = {
        { "8 kHz", profileOf(), someId, 8000.0, true },
        { "384 kHz", profileOf(), someId, 384000.0, true },
        { "an invalid profile", invalid, someId, 48000.0, false },
        { "id 0", profileOf(), 0, 48000.0, false },
        { "7,999 Hz", profileOf(), someId, 7999.0, false },
        { "384,001 Hz", profileOf(), someId, 384001.0, false },
        { "a NaN rate", profileOf(), someId, std::numeric_limits<double>::quiet_NaN(), false },
        { "an infinite rate", profileOf(), someId, std::numeric_limits<double>::infinity(), false },
    };
    for (const auto& c : cases)
    {
        const auto imprint = prepareImprint(c.profile, c.id, c.rate);
        EXPECT_EQ(imprint.valid, c.valid) << c.name;
        if (! c.valid)
        {
            // A refused imprint equals a default one, so no id, rate or coefficient from the
            // refused input remains.
            EXPECT_EQ(imprint, PreparedImprint {}) << c.name;
            continue;
        }
        EXPECT_EQ(imprint.referenceId, c.id) << c.name;
        EXPECT_EQ(imprint.sampleRate, c.rate) << c.name;
        EXPECT_EQ(imprint.envelope, c.profile.envelope) << c.name;
        EXPECT_EQ(imprint.features.atlas, c.profile.features.atlas) << c.name;
        EXPECT_EQ(imprint, prepareImprint(c.profile, c.id, c.rate)) << c.name << ": the same preparation twice";
    }
}

TEST(PreparedImprint, TiltSectionsAreActiveBelowTheRatesLimitAndNeverBoost)
{
    // Section k is active when its centre lies below 0.45 x rate and its tilt is not 0.
    const std::array<double, 6> tilt { 6.0, -3.0, 2.0, -8.0, 4.0, 12.0 };
    // None of the six tilts is 0, so the number of active sections depends on the rate alone. At 8
    // kHz the limit is 3600 Hz, which keeps the 3125 Hz section and drops the one at 7812.5 Hz.
    const struct
    {
        double rate;
        std::size_t activeSections;
    } rates[] = { { 8000.0, 5 }, { 17361.0, 5 }, { 17362.0, 6 }, { 48000.0, 6 }, { 384000.0, 6 } };
    const double centres[] = { 80.0, 200.0, 500.0, 1250.0, 3125.0, 7812.5 };

    for (const auto& r : rates)
    {
        const auto imprint = prepareImprint(profileOf(tilt), someId, r.rate);
        for (std::size_t k = 0; k < 6; ++k)
        {
            // The centres rise with the index, so the inactive sections are always the last ones.
            if (k >= r.activeSections)
            {
                EXPECT_EQ(imprint.sections[k], passThrough) << r.rate << " Hz, section " << k;
                continue;
            }
            // A peaking section reaches its gain at its centre.
            EXPECT_NEAR(20.0 * std::log10(sectionMagnitude(imprint.sections[k], centres[k], r.rate)), tilt[k], 1e-6)
                << r.rate << " Hz, section " << k;
        }

        // The output gain keeps the whole cascade 1.025 below unity: measured on 2048 frequencies, it may miss the
        // true peak between two of them by a hair, which the headroom covers.
        double loudest = 0.0;
        // Steps of 0.1 % are finer than the grid the gain is measured on, whose 2048 points lie
        // about 0.35 % apart at 48 kHz, so this sweep also looks between those points.
        for (double hz = 20.0; hz < 0.49 * r.rate; hz *= 1.001)
        {
            const double gain = imprint.outputGain * cascadeMagnitude(imprint, hz);
            EXPECT_LE(gain, 1.0001 / 1.025) << r.rate << " Hz at " << hz;
            loudest = std::max(loudest, gain);
        }
        // The upper bound alone would also accept a gain that is far too low. The loudest point
        // must therefore come close to 1 / 1.025 = 0.976 as well.
        EXPECT_NEAR(loudest, 1.0 / 1.025, 1e-3) << r.rate;
    }

    const auto flat = prepareImprint(profileOf(), someId, 48000.0);
    for (const auto& section : flat.sections)
        EXPECT_EQ(section, passThrough);
    // Exactly 1, not 1 / 1.025: the headroom is taken only when the cascade rises above unity.
    EXPECT_EQ(flat.outputGain, 1.0);

    // A cut everywhere needs no gain either.
    EXPECT_EQ(prepareImprint(profileOf({ -3.0, -3.0, -3.0, -3.0, -3.0, -3.0 }), someId, 48000.0).outputGain, 1.0);
}

TEST(PreparedImprint, TheOutputGainHoldsTheCascadesPeakOnItsFrequencyGridAtEveryRate)
{
    // Alternating boosts and cuts: at 384 kHz the 80 Hz section's response is a difference of terms near 1, which
    // is where a careless evaluation loses digits.
    const auto tilt = profileOf({ 12.0, -12.0, 12.0, 0.0, -12.0, -12.0 });
    for (const double rate : { 8000.0, 48000.0, 192000.0, 384000.0 })
    {
        const auto imprint = prepareImprint(tilt, someId, rate);
        // The peak starts at unity, so a cascade that only cuts would be measured as 1 and never
        // raise the gain.
        long double peak = 1.0L;
        for (int i = 0; i < 2048; ++i)
        {
            // Repeats the grid the gain is measured on: 2048 points evenly spaced in pitch, from
            // 20 Hz at i = 0 to 0.49 x rate at i = 2047, which is 23520 Hz at 48 kHz. The
            // tolerance of 1e-9 holds only if both use the same points.
            const long double hz = 20.0L * std::pow(0.49L * rate / 20.0L, static_cast<long double>(i) / 2047.0L);
            // At 384 kHz an 80 Hz tone turns by only 0.0013 radians per sample, so z1 is almost 1
            // and the terms of numerator and denominator nearly cancel. Where long double is wider
            // than double, its extra digits make up for that loss.
            const auto z1 = std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * hz / rate);
            std::complex<long double> response = 1.0L;
            for (const auto& s : imprint.sections)
            {
                using Wide = long double;
                response *= (Wide { s.b0 } + Wide { s.b1 } * z1 + Wide { s.b2 } * z1 * z1)
                            / (1.0L + Wide { s.a1 } * z1 + Wide { s.a2 } * z1 * z1);
            }
            peak = std::max(peak, std::abs(response));
        }
        // Makes sure there is a real boost to hold down; without one the gain would be 1 and the
        // next check would say nothing about the peak.
        ASSERT_GT(peak, 1.5L) << rate;
        // Gain, headroom and peak multiply to 1. A peak of 4, for example, needs a gain of 1 / (4
        // x 1.025) = 0.244.
        EXPECT_NEAR(imprint.outputGain * 1.025 * static_cast<double>(peak), 1.0, 1e-9) << rate << " Hz";
    }
}

TEST(PreparedImprint, PartialsAboveTheRatesLimitAreClearedAndTonalityShrinks)
{
    auto profile = profileOf();
    // The fields are frequency, left and right amplitude. A partial weighs as much as its louder
    // side, so these two weigh 0.6 and 0.4 and add up to 1.
    profile.features.partials[0] = { 1000.0f, 0.6f, 0.3f };
    profile.features.partials[1] = { 5000.0f, 0.1f, 0.4f };

    const auto low = prepareImprint(profile, someId, 8000.0);
    EXPECT_EQ(low.features.partials[0], profile.features.partials[0]);
    EXPECT_EQ(low.features.partials[1], ImprintFeatures::Partial {}) << "5 kHz lies above 0.45 x 8 kHz";
    // Tonality is scaled by the weight that remains: with the 0.4 of the 5 kHz partial gone, 0.9 x
    // 0.6 = 0.54.
    EXPECT_FLOAT_EQ(low.features.tonality, 0.9f * 0.6f);
    // The phasor is the partial's rotation per sample at the processing rate. 1000 Hz at 8 kHz is
    // an eighth of a turn, so sine and cosine are both about 0.707.
    EXPECT_DOUBLE_EQ(low.partialPhasors[0].cos, std::cos(twoPi * 1000.0 / 8000.0));
    EXPECT_DOUBLE_EQ(low.partialPhasors[0].sin, std::sin(twoPi * 1000.0 / 8000.0));
    // Cleared and unused partials get the rotation by nothing, (1, 0), and not (0, 0), which would
    // wipe out whatever it multiplies.
    for (std::size_t k = 1; k < 6; ++k)
        EXPECT_EQ(low.partialPhasors[k], (PreparedImprint::Phasor { 1.0, 0.0 })) << k;

    const auto high = prepareImprint(profile, someId, 48000.0);
    EXPECT_EQ(high.features.partials[1], profile.features.partials[1]);
    EXPECT_FLOAT_EQ(high.features.tonality, 0.9f) << "the partials' weights reach 1";
    EXPECT_DOUBLE_EQ(high.partialPhasors[1].sin, std::sin(twoPi * 5000.0 / 48000.0));
}

TEST(PreparedImprint, BinBandsDensityAndGroupWeights)
{
    // The top is the lower of 16 kHz and 0.45 x the reference's own rate, not the processing rate:
    // 0.45 x 22050 = 9922.5 Hz even when processing at 8 kHz, while 0.45 x 44100 = 19845 Hz is
    // held to 16 kHz.
    const struct
    {
        const char* name;
        double rate;
        std::uint32_t referenceRate;
        double topHz; // where band 31 starts
    } maps[] = {
        { "a 44.1 kHz reference at 48 kHz", 48000.0, 44100, 16000.0 },
        { "an 8 kHz reference at 48 kHz", 48000.0, 8000, 3600.0 },
        { "a 22.05 kHz reference at 8 kHz", 8000.0, 22050, 9922.5 },
        { "a 192 kHz reference at 384 kHz", 384000.0, 192000, 16000.0 },
    };
    for (const auto& m : maps)
    {
        const auto imprint = prepareImprint(profileOf({}, m.referenceRate), someId, m.rate);
        for (std::size_t i = 0; i < PreparedImprint::binCount; ++i)
        {
            const double hz = static_cast<double>(i) * m.rate / 512.0;
            // This branch also takes bin 0, whose frequency of 0 has no logarithm.
            if (hz <= 45.0)
                EXPECT_EQ(imprint.binBand[i], 0.0f) << m.name << ", bin " << i;
            else if (hz >= m.topHz)
                EXPECT_EQ(imprint.binBand[i], 31.0f) << m.name << ", bin " << i;
            else
            {
                // Bands are spaced evenly in pitch between 45 Hz and the top. At 48 kHz a bin is
                // 93.75 Hz wide, so bin 8 lies at 750 Hz and with a 16 kHz top falls at 31 x
                // ln(16.67) / ln(355.6) = 14.85, between two bands.
                const double expected = 31.0 * std::log(hz / 45.0) / std::log(m.topHz / 45.0);
                EXPECT_NEAR(imprint.binBand[i], expected, 1e-4) << m.name << ", bin " << i;
            }
        }
    }

    // Density is (rms / peak - 0.2) / 0.42, held to 0..1: 0.41 gives 0.21 / 0.42 = 0.5. The last
    // two rows lie outside the range on either side, and 0.9 / 0.9 also shows that the ratio
    // counts, not the rms alone.
    const struct
    {
        double rms;
        double peak;
        double density;
    } densities[] = { { 0.2, 1.0, 0.0 }, { 0.41, 1.0, 0.5 }, { 0.62, 1.0, 1.0 }, { 0.9, 0.9, 1.0 }, { 0.1, 1.0, 0.0 } };
    for (const auto& d : densities)
    {
        auto profile = profileOf();
        profile.rms = d.rms;
        profile.peak = d.peak;
        EXPECT_NEAR(prepareImprint(profile, someId, 48000.0).density, d.density, 1e-12) << d.rms << " / " << d.peak;
    }

    const auto even = prepareImprint(profileOf(), someId, 48000.0);
    for (const double w : even.groupWeights)
        EXPECT_NEAR(w, 1.0 / 3.0, 1e-15);
    // +6 dB in the low pair against 0 dB elsewhere: the low group weighs 10^(6/20) times the others.
    const auto bass = prepareImprint(profileOf({ 6.0, 6.0, 0.0, 0.0, 0.0, 0.0 }), someId, 48000.0);
    // 10^0.3 is 1.995, so the weights come to about 0.499, 0.250 and 0.250: scaled to a sum of 1,
    // the ratio between groups stays.
    EXPECT_NEAR(bass.groupWeights[0] / bass.groupWeights[1], std::pow(10.0, 0.3), 1e-12);
    EXPECT_NEAR(bass.groupWeights[0] + bass.groupWeights[1] + bass.groupWeights[2], 1.0, 1e-15);
}

namespace
{
// Three references: a tone, silence (which analyses to no imprint) and noise.
ReferenceBank threeReferences()
{
    // EXPECT is used here because ASSERT can only return from a function without a result.
    ReferenceBank bank;
    EXPECT_EQ(bank.append(makeReference(44100, 2, 4410, "tone")), ReferenceBank::Admission::admitted);
    // 800 frames at 8 kHz last 100 ms, long enough to analyse, so it is the missing level that
    // leaves this reference without a profile. The bank admits it all the same.
    auto silence = makeReference(8000, 1, 800, "silence", 0.0f);
    EXPECT_EQ(bank.append(std::move(silence)), ReferenceBank::Admission::admitted);
    ReferenceAudio noise;
    noise.sampleRate = 22050;
    noise.channels = 2;
    noise.name = "noise";
    for (std::uint32_t i = 0, state = 1; i < 2205; ++i)
    {
        // The generator relies on unsigned arithmetic wrapping at 2^32 and starts from a fixed
        // state, so each run gets the same noise.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^24 and subtracting 0.5 gives values
        // from -0.5 to just under 0.5.
        const float x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        noise.frames.push_back({ x, -x });
    }
    // The id is derived from the reference itself, so it is taken only once the frames are
    // complete and before the reference is moved away.
    noise.id = noise.fingerprint();
    EXPECT_EQ(bank.append(std::move(noise)), ReferenceBank::Admission::admitted);
    return bank;
}
} // namespace

TEST(ImprintAnalysisSet, AnalysesTheBankAndPreparesItForTheRate)
{
    const auto bank = threeReferences();
    const ImprintAnalysisSet set(bank, 48000.0);
    EXPECT_EQ(set.getSampleRate(), 48000.0);
    ASSERT_EQ(set.getBank().size(), 3u);

    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto& reference = set.getBank()[i];
        const auto* entry = set.find(reference.id);
        ASSERT_NE(entry, nullptr) << i;
        // The entry must point into the set's own bank, not into the one the test passed in.
        EXPECT_EQ(entry->reference, &reference) << i;
        EXPECT_EQ(set.getProfiles()[i],
                  ImprintAnalysis::analyse(reference.frames.data(), reference.frames.size(), reference.sampleRate))
            << i;
        EXPECT_EQ(set.getPrepared()[i], prepareImprint(set.getProfiles()[i], reference.id, 48000.0)) << i;
    }

    // The silent reference stays in the bank, but has nothing to offer the engines.
    EXPECT_NE(set.findAnalysed(bank[0].id), nullptr);
    // find() returns an entry for any reference in the bank, while findAnalysed() also requires a
    // valid imprint, so the silent one is known to the first and absent from the second.
    EXPECT_EQ(set.findAnalysed(bank[1].id), nullptr);
    EXPECT_EQ(set.findAnalysed(bank[2].id), &set.getPrepared()[2]);
    EXPECT_EQ(set.find(12345), nullptr);
    // Id 0 belongs to no valid imprint, so looking it up must not land on one of the unused slots.
    EXPECT_EQ(set.findAnalysed(0), nullptr);
    for (std::size_t i = 3; i < ImprintAnalysisSet::capacity; ++i)
    {
        EXPECT_EQ(set.getProfiles()[i], ImprintProfile {}) << i;
        EXPECT_EQ(set.getPrepared()[i], PreparedImprint {}) << i;
    }
}

TEST(ImprintAnalysisSet, OnlyReferencesWithoutAProfileAreAnalysed)
{
    // The first two profiles given are kept as they are (here marked so that a new analysis would show).
    auto bank = threeReferences();
    // Built from a copy, because the same bank is moved into the second set further down.
    const ImprintAnalysisSet original(bank, 48000.0);
    auto given = original.getProfiles();
    given[0].tilt[0] = 11.0;
    given[1] = profileOf(); // the silent reference, now with a profile it could never analyse to

    // Given profiles belong to references by position, so the span of two covers the tone and the
    // silence and leaves the noise to be analysed. The rate differs from the first set's, which
    // does not matter to a profile.
    const ImprintAnalysisSet set(std::move(bank), 44100.0, std::span(given.data(), 2));
    EXPECT_EQ(set.getProfiles()[0], given[0]);
    EXPECT_EQ(set.getProfiles()[1], given[1]);
    EXPECT_EQ(set.getProfiles()[2], original.getProfiles()[2]) << "the third reference was analysed";
    // The silent reference now has a valid profile, so it gets an imprint: what counts is the
    // profile given, not the audio.
    EXPECT_NE(set.findAnalysed(set.getBank()[1].id), nullptr);
}

TEST(ImprintAnalysisSet, AClonePreparesADeepCopyForAnotherRateAndLeavesTheOriginal)
{
    const ImprintAnalysisSet set(threeReferences(), 48000.0);
    for (const double rate : { 8000.0, 44100.0, 96000.0, 384000.0 })
    {
        const auto clone = ImprintAnalysisSet::cloneForSampleRate(set, rate);
        EXPECT_EQ(clone->getSampleRate(), rate);
        EXPECT_EQ(clone->getProfiles(), set.getProfiles()) << rate;
        for (std::size_t i = 0; i < 3; ++i)
        {
            const auto& reference = clone->getBank()[i];
            // Different addresses show that the clone holds its own references and does not share
            // those of the original.
            EXPECT_NE(&reference, &set.getBank()[i]) << rate;
            EXPECT_EQ(reference.id, set.getBank()[i].id) << rate;
            EXPECT_TRUE(reference.frames == set.getBank()[i].frames) << rate;
            // The entries have to be pointed at the clone's bank. Copied as they are, they would
            // still refer to the original set and dangle once it is destroyed.
            EXPECT_EQ(clone->find(reference.id)->reference, &reference) << rate;
            EXPECT_EQ(clone->getPrepared()[i], prepareImprint(set.getProfiles()[i], reference.id, rate)) << rate;
        }
        EXPECT_EQ(clone->findAnalysed(set.getBank()[0].id)->sampleRate, rate);
    }
    // The original still answers with its own rate after four clones, so cloning did not prepare
    // it anew.
    EXPECT_EQ(set.findAnalysed(set.getBank()[0].id)->sampleRate, 48000.0);

    // Preparing a private set again gives what a fresh set for that rate holds.
    auto again = ImprintAnalysisSet::cloneForSampleRate(set, 96000.0);
    // Prepares in place, replacing the imprints for 96 kHz. The result must depend on the profiles
    // and the new rate alone, with nothing carried over from the rate before.
    again->prepare(48000.0);
    EXPECT_EQ(again->getPrepared(), set.getPrepared());
}
