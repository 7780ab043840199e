// The analysis of reference samples into rate-independent profiles: which samples make a valid profile, and what
// tilt, envelope, onsets, partials, tonality, brightness and atlas come out of signals whose answer is known.
#include "Imprint/ImprintAnalysis.h"

#include "AllocationCounter.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <pthread.h>
#include <vector>

using namespace vorlen::v5;
using vorlen::test::noiseAt;
using vorlen::test::sineAt;

namespace
{
using Frames = std::vector<ReferenceFrame>;

// Frames whose left and right sample come from one function of the frame index.
Frames make(std::size_t count, const std::function<ReferenceFrame(std::size_t)>& frame)
{
    Frames frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = frame(i);
    return frames;
}

Frames sine(std::size_t count, double hz, double rate, float left = 0.5f, float right = 0.5f)
{
    return make(count,
                [=](std::size_t i)
                {
                    const auto x = static_cast<float>(sineAt(static_cast<double>(i), hz, rate));
                    return ReferenceFrame { left * x, right * x };
                });
}

// The channel number passed to noiseAt differs between left and right, so the two sides are
// separate signals and not a mono pair as in sine().
Frames noise(std::size_t count, float level = 0.5f)
{
    return make(count, [=](std::size_t i) { return ReferenceFrame { level * noiseAt(i, 0), level * noiseAt(i, 1) }; });
}

ImprintProfile analyse(const Frames& frames, double rate)
{
    return ImprintAnalysis::analyse(frames.data(), frames.size(), rate);
}
} // namespace

TEST(ImprintAnalysis, OnlyLongWellFormedAndAudibleSamplesAreValid)
{
    // Only the right channel of one frame in the middle is replaced, so a check that read just the
    // left channel or the ends of the sample would miss it.
    auto withSample = [](float value)
    {
        auto frames = noise(4000);
        frames[1234].right = value;
        return frames;
    };
    // The raw peak is about 0.3, but 440 Hz fits 220 whole periods into 4000 frames at 8 kHz, so
    // the mean is 0.3 and only about 4e-6 is left once it is removed. That is under the 1e-5
    // limit, although the sample is far from zero.
    const auto dcWithTinySine = make(4000,
                                     [](std::size_t i)
                                     {
                                         const auto x = 0.3f + 4e-6f * static_cast<float>(sineAt(i, 440.0, 8000.0));
                                         return ReferenceFrame { x, x };
                                     });

    // Each rejected case breaks one rule while the others hold. 9601 frames at 192,001 Hz last
    // just over 50 ms, so the rate alone rejects them, while 9600 frames at 192 kHz are exactly 50
    // ms and pass. 2204 frames at 44.1 kHz last 49.98 ms and fail.
    const struct
    {
        const char* name;
        Frames frames;
        double rate;
        bool valid;
    } cases[] = {
        { "noise at 8 kHz", noise(4000), 8000.0, true },
        { "noise at 192 kHz", noise(9600), 192000.0, true },
        { "7,999 Hz", noise(4000), 7999.0, false },
        { "192,001 Hz", noise(9601), 192001.0, false },
        { "exactly 50 ms at 44.1 kHz", noise(2205), 44100.0, true },
        { "one frame short of 50 ms", noise(2204), 44100.0, false },
        { "silence", Frames(4000), 8000.0, false },
        { "constant DC", Frames(4000, { 0.5f, -0.25f }), 8000.0, false },
        { "a DC-free peak below 1e-5", dcWithTinySine, 8000.0, false },
        { "a sample of exactly 16", withSample(16.0f), 8000.0, true },
        { "a sample above 16", withSample(16.01f), 8000.0, false },
        { "a NaN", withSample(std::numeric_limits<float>::quiet_NaN()), 8000.0, false },
        { "an infinity", withSample(-std::numeric_limits<float>::infinity()), 8000.0, false },
    };

    for (const auto& c : cases)
    {
        const auto profile = analyse(c.frames, c.rate);
        EXPECT_EQ(profile.valid, c.valid) << c.name;
        if (c.valid)
        {
            EXPECT_EQ(profile.sampleRate, static_cast<std::uint32_t>(c.rate)) << c.name;
            EXPECT_DOUBLE_EQ(profile.durationSeconds, static_cast<double>(c.frames.size()) / c.rate) << c.name;
            EXPECT_GT(profile.rms, 0.0) << c.name;
            EXPECT_GE(profile.peak, profile.rms) << c.name;
        }
        else
        {
            // Comparing the whole profile catches an analysis that gives up halfway and leaves a
            // measured field behind.
            EXPECT_EQ(profile, ImprintProfile {}) << c.name << ": an invalid profile is all zero";
        }
    }
    // The count is plausible and the rate supported, so the null pointer itself has to be noticed
    // before a frame is read.
    EXPECT_FALSE(ImprintAnalysis::analyse(nullptr, 4000, 8000.0).valid);
}

TEST(ImprintAnalysis, TiltComparesTheBandsAnalysedBelowTheRatesLimit)
{
    // White noise passes every constant-peak band-pass in proportion to the filter's own energy: a flat tilt.
    for (const double rate : { 17361.0, 17362.0, 44100.0, 192000.0 })
    {
        // Two seconds of noise let its random level average out enough for the 0.6 dB tolerance.
        // The first two rates sit on either side of the top band's limit: 0.45 x 17361 is 7812.45
        // Hz, just under the 7812.5 Hz centre, and 0.45 x 17362 is 7812.9 Hz, just over it.
        const auto profile = analyse(noise(static_cast<std::size_t>(rate * 2.0)), rate);
        ASSERT_TRUE(profile.valid) << rate;
        for (std::size_t b = 0; b < 5; ++b)
            EXPECT_NEAR(profile.tilt[b], 0.0, 0.6) << rate << " Hz, band " << b;
        // 7812.5 Hz is analysed only when it lies below 0.45 of the rate.
        EXPECT_EQ(profile.tilt[5] == 0.0, rate < 17362.0) << rate;
    }

    // A tone on one band's centre lifts that band above the others, within the +/-12 dB limit.
    const auto tone = analyse(sine(44100, 1250.0, 44100.0), 44100.0);
    ASSERT_TRUE(tone.valid);
    for (std::size_t b = 0; b < 6; ++b)
    {
        if (b != 3)
        {
            EXPECT_LT(tone.tilt[b], tone.tilt[3]) << b;
        }
        // The limit is checked for the tone's own band too, since that is the one most likely to
        // exceed it.
        EXPECT_LE(std::fabs(tone.tilt[b]), 12.0) << b;
    }
    // The strict comparisons above would pass for the smallest lift; this asks for a clear one.
    EXPECT_GT(tone.tilt[3], 6.0);

    // At 8 kHz the top band is never analysed.
    const auto low = analyse(sine(8000, 3125.0, 8000.0), 8000.0);
    // The limit here is 0.45 x 8000 = 3600 Hz, so the 3125 Hz tone sits in the highest band that
    // is still analysed and must stand out even with no neighbour above it.
    ASSERT_TRUE(low.valid);
    EXPECT_EQ(low.tilt[5], 0.0);
    EXPECT_GT(low.tilt[4], low.tilt[3]);
}

TEST(ImprintAnalysis, EnvelopeFollowsTheLevelOfEachThirtySecond)
{
    constexpr double rate = 8000.0;
    // 320 frames per segment, a whole number of the tone's periods in each: equal levels, envelope 1 throughout.
    const auto steady = analyse(sine(10240, 250.0, rate), rate);
    // 10240 frames over 32 segments give 320 each, and 250 Hz at 8 kHz has a period of 32 frames,
    // so each segment holds exactly 10 periods. A fraction of a period would make the levels
    // differ for a steady tone.
    ASSERT_TRUE(steady.valid);
    for (std::size_t k = 0; k < 32; ++k)
        EXPECT_NEAR(steady.envelope[k], 1.0f, 1e-5f) << k;

    // A rise from a quiet start is stretched over 0..1 (spread above 5 %).
    const auto rising = analyse(make(10240,
                                     [](std::size_t i)
                                     {
                                         // The gain climbs from 0.05 to just under 1.05, so the
                                         // quietest segment is the first and the loudest the last.
                                         const auto gain = 0.05f + static_cast<float>(i) / 10240.0f;
                                         const auto x = gain * static_cast<float>(sineAt(i, 250.0, rate));
                                         return ReferenceFrame { x, x };
                                     }),
                                rate);
    ASSERT_TRUE(rising.valid);
    // Exact comparison is meant: stretching maps the lowest level to 0 and the highest to 1,
    // although the first segment is not silent.
    EXPECT_EQ(rising.envelope[0], 0.0f);
    EXPECT_EQ(rising.envelope[31], 1.0f);
    for (std::size_t k = 1; k < 32; ++k)
        EXPECT_GT(rising.envelope[k], rising.envelope[k - 1]) << k;

    // A spread below 5 % keeps levels against the peak.
    const auto nearlyFlat = analyse(make(10240,
                                         [](std::size_t i)
                                         {
                                             // The step falls at frame 5120, which is 16 segments
                                             // of 320, so no segment mixes both gains. The spread
                                             // is 2 %, and the quieter half must read 0.49 / 0.5 =
                                             // 0.98; stretching it would turn this small
                                             // difference into 0.
                                             const auto gain = i < 5120 ? 0.5f : 0.49f;
                                             const auto x = gain * static_cast<float>(sineAt(i, 250.0, rate));
                                             return ReferenceFrame { x, x };
                                         }),
                                    rate);
    ASSERT_TRUE(nearlyFlat.valid);
    EXPECT_NEAR(nearlyFlat.envelope[0], 1.0f, 1e-5f);
    EXPECT_NEAR(nearlyFlat.envelope[31], 0.98f, 1e-4f);
}

TEST(ImprintAnalysis, OnsetsAreTheStrongestHopsInTimeOrder)
{
    // Bursts in silence, 10 ms each, at 0.25, 0.5 (the loudest) and 1.5 s of a 2 s sample at 48 kHz (hops of 240).
    constexpr double rate = 48000.0;
    const auto bursts =
        make(96000,
             [](std::size_t i)
             {
                 // A burst of 480 frames fills two whole hops, and all three start on a multiple
                 // of 240 (hops 50, 100 and 300), so no burst is split unevenly between hops.
                 const auto inBurst = [i](std::size_t at) { return i >= at && i < at + 480; };
                 const float level = inBurst(12000) ? 0.3f : inBurst(24000) ? 0.6f : inBurst(72000) ? 0.2f : 0.0f;
                 return ReferenceFrame { level * noiseAt(i, 0), level * noiseAt(i, 1) };
             });
    const auto profile = analyse(bursts, rate);
    ASSERT_TRUE(profile.valid);
    const auto& features = profile.features;
    // Each burst covers two hops but must count once: its second hop continues the sound and is
    // not a new onset.
    ASSERT_EQ(features.onsetCount, 3);
    // Positions are fractions of the sample's length, so the burst at frame 12000 of 96000 lies at
    // 0.125. The tolerance is far smaller than a hop, which is 240 / 96000 = 0.0025.
    const float positions[] = { 0.125f, 0.25f, 0.75f };
    for (std::size_t k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(features.onsets[k].position, positions[k], 1e-6f) << k;
        EXPECT_GT(features.onsets[k].highShare, 0.5f) << k << ": noise is mostly above 2300 Hz";
    }
    // Strength is relative to the strongest onset. The loudest burst comes second, so finding 1.0
    // at index 1 also shows that the list is ordered by time and not by strength.
    EXPECT_FLOAT_EQ(features.onsets[1].strength, 1.0f);
    EXPECT_LT(features.onsets[0].strength, 1.0f);
    EXPECT_LT(features.onsets[2].strength, features.onsets[0].strength);
    for (std::size_t k = 3; k < ImprintFeatures::maximumOnsets; ++k)
        EXPECT_EQ(features.onsets[k], ImprintFeatures::Onset {}) << k;

    // A low thump has its energy below 180 Hz.
    const auto thump = analyse(sine(48000, 60.0, rate), rate);
    ASSERT_TRUE(thump.valid);
    // The exact count is left open: a 60 Hz period is 800 frames, more than three hops, so the
    // level changes from hop to hop even in a steady tone. The assertion guards the read of the
    // first onset.
    ASSERT_GE(thump.features.onsetCount, 1);
    EXPECT_LT(thump.features.onsets[0].highShare, 0.01f);

    // No hop's flux above 1e-6: no onset at all.
    const auto quiet = sine(48000, 440.0, rate, 5e-7f, 5e-7f);
    // analyseFeatures is called directly because analyse would turn this sample away for its peak
    // below 1e-5, and the flux threshold would never be reached.
    EXPECT_EQ(ImprintAnalysis::analyseFeatures(quiet.data(), quiet.size(), rate).onsetCount, 0);
}

TEST(ImprintAnalysis, PartialsAndTonalityOfTonesAndNoise)
{
    const struct
    {
        const char* name;
        double rate;
        std::size_t frames;
        double hz;
        float tonality; // at least
    } tones[] = {
        { "440 Hz at 44.1 kHz", 44100.0, 44100, 440.0, 0.9f },
        { "1234.5 Hz at 48 kHz", 48000.0, 30000, 1234.5, 0.9f },
        { "3000 Hz at 192 kHz (decimated by 6)", 192000.0, 96000, 3000.0, 0.9f },
        // Half the frame is padding: the peak spreads over more bins than the three a partial counts.
        { "1000 Hz in 1000 frames at 8 kHz (one stretched frame)", 8000.0, 1000, 1000.0, 0.75f },
    };
    for (const auto& t : tones)
    {
        // The same tone at 0.8 and 0.2 gives the partial a known channel ratio: the louder side
        // becomes 1 and the other 0.2 / 0.8 = 0.25.
        const auto frames = sine(t.frames, t.hz, t.rate, 0.8f, 0.2f);
        const auto features = ImprintAnalysis::analyseFeatures(frames.data(), frames.size(), t.rate);
        // The spectrum's bin width after decimation. At 192 kHz the divisor is ceil(192000 /
        // 32000) = 6, which gives 32000 / 2048 = 15.6 Hz; at 8 kHz it is 1, which gives 3.9 Hz.
        // The frequency may miss by half a bin.
        const double binHz = t.rate / (2048.0 * std::ceil(t.rate / 32000.0));
        // A frequency of 0 marks an empty slot, so the strongest partial must be in the first one
        // before its values mean anything.
        ASSERT_GT(features.partials[0].frequency, 0.0f) << t.name;
        EXPECT_NEAR(features.partials[0].frequency, t.hz, binHz / 2.0) << t.name;
        EXPECT_NEAR(features.partials[0].leftAmplitude, 1.0f, 1e-6f) << t.name << ": the louder channel";
        EXPECT_NEAR(features.partials[0].rightAmplitude, 0.25f, 1e-3f) << t.name;
        EXPECT_GT(features.tonality, t.tonality) << t.name;
        float weights = 0.0f;
        for (const auto& partial : features.partials)
            weights += std::max(partial.leftAmplitude, partial.rightAmplitude);
        // The partials' weights, each taken from its louder channel, add up to 1. As the first
        // already has weight 1, any others must be close to nothing.
        EXPECT_NEAR(weights, 1.0f, 1e-5f) << t.name;
    }

    const auto hiss = noise(48000);
    const auto noisy = ImprintAnalysis::analyseFeatures(hiss.data(), hiss.size(), 48000.0);
    // Noise spreads its energy over the whole spectrum, so the few bins around the chosen partials
    // hold only a small share of it.
    EXPECT_LT(noisy.tonality, 0.2f);
    EXPECT_GT(noisy.brightness, 0.75f) << "white noise lies mostly above 2300 Hz";

    const auto hum = sine(48000, 100.0, 48000.0);
    EXPECT_LT(ImprintAnalysis::analyseFeatures(hum.data(), hum.size(), 48000.0).brightness, 0.05f);
}

TEST(ImprintAnalysis, AtlasShowsEachFramesSpectrumLevelBalanceAndCentroid)
{
    constexpr double rate = 48000.0;
    const struct
    {
        const char* name;
        Frames frames;
        int balance;
    } panned[] = {
        { "hard left", sine(48000, 1000.0, rate, 0.5f, 0.0f), -100 },
        { "hard right", sine(48000, 1000.0, rate, 0.0f, 0.5f), 100 },
        { "mono", sine(48000, 1000.0, rate, 0.5f, 0.5f), 0 },
    };
    for (const auto& p : panned)
    {
        const auto atlas = ImprintAnalysis::buildAtlas(p.frames.data(), p.frames.size(), rate);
        EXPECT_EQ(atlas.valid, 1) << p.name;
        for (std::size_t f = 0; f < SpectralAtlas::frameCount; ++f)
        {
            EXPECT_EQ(atlas.balance[f], p.balance) << p.name << ", frame " << f;
            // Levels are relative to the loudest frame, where 65535 is full scale. A steady tone
            // makes all frames nearly equal; 700 allows about 1 % for frames that start at
            // different phases.
            EXPECT_NEAR(atlas.levels[f], 65535, 700) << p.name << ", frame " << f;
        }
    }

    // A tone puts its band at the top of every frame and the centroid near it; a brighter tone sits higher.
    const auto band = [](const SpectralAtlas& atlas, std::size_t frame)
    {
        // Returns the index of the loudest band in one frame. Magnitudes are stored frame after
        // frame, 32 bands each, and on a tie the lower band wins because the comparison is strict.
        std::size_t loudest = 0;
        for (std::size_t b = 1; b < SpectralAtlas::bandCount; ++b)
            if (atlas.magnitudes[frame * 32 + b] > atlas.magnitudes[frame * 32 + loudest])
                loudest = b;
        return loudest;
    };
    const auto low = sine(48000, 300.0, rate);
    const auto high = sine(48000, 5000.0, rate);
    const auto lowAtlas = ImprintAnalysis::buildAtlas(low.data(), low.size(), rate);
    const auto highAtlas = ImprintAnalysis::buildAtlas(high.data(), high.size(), rate);
    for (std::size_t f = 0; f < SpectralAtlas::frameCount; ++f)
    {
        // The two tones are compared with each other, so the test does not depend on which exact
        // band or centroid value a frequency maps to.
        EXPECT_LT(band(lowAtlas, f), band(highAtlas, f)) << f;
        EXPECT_LT(lowAtlas.centroid[f], highAtlas.centroid[f]) << f;
    }

    // Levels follow the loudest frame; short samples spread their frames over what there is.
    const auto swell = make(20000,
                            [](std::size_t i)
                            {
                                // The amplitude grows in a straight line from 0 to just under 1,
                                // so the last frame has to be the reference for full scale.
                                const auto x =
                                    static_cast<float>(i) / 20000.0f * static_cast<float>(sineAt(i, 700.0, rate));
                                return ReferenceFrame { x, x };
                            });
    const auto swellAtlas = ImprintAnalysis::buildAtlas(swell.data(), swell.size(), rate);
    EXPECT_EQ(swellAtlas.levels[31], 65535);
    for (std::size_t f = 1; f < SpectralAtlas::frameCount; ++f)
        EXPECT_GT(swellAtlas.levels[f], swellAtlas.levels[f - 1]) << f;

    const Frames silence(3000);
    const auto silentAtlas = ImprintAnalysis::buildAtlas(silence.data(), silence.size(), rate);
    EXPECT_EQ(silentAtlas.valid, 0);
    for (std::size_t f = 0; f < SpectralAtlas::frameCount; ++f)
    {
        EXPECT_EQ(silentAtlas.levels[f], 0) << f;
        // With no energy there is no centre to compute, so the centroid rests at 128 and not at 0,
        // which would read as the lowest pitch.
        EXPECT_EQ(silentAtlas.centroid[f], 128) << f;
    }
}

namespace
{
// Carries input and result through the single pointer a pthread takes. The frames are borrowed, so
// both they and the job must outlive the thread.
struct AnalysisOnThread
{
    const Frames* frames;
    ImprintProfile profile;
};

void* analyseOnThread(void* argument)
{
    auto& job = *static_cast<AnalysisOnThread*>(argument);
    // The rate must stay the one used for the direct analysis in the test below, which expects an
    // equal profile.
    job.profile = ImprintAnalysis::analyse(job.frames->data(), job.frames->size(), 48000.0);
    return nullptr;
}
} // namespace

TEST(ImprintAnalysis, WorkingBuffersLiveOnTheHeap)
{
    // The hop arrays and transform buffers take some 200 KB; a worker thread with a small stack still analyses.
    const auto frames = sine(96000, 440.0, 48000.0);
    // The job starts with a default profile, which is invalid, so a thread that never stored its
    // result would fail the checks after the join.
    AnalysisOnThread job { &frames, {} };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // std::thread has no way to choose a stack size, hence the pthread calls. With 64 KB, working
    // buffers on the stack would overflow it and end the whole test program, not just fail an
    // expectation.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, analyseOnThread, &job), 0);
    // The result may be read only after the join, which also keeps the job on this stack alive for
    // as long as the thread uses it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.profile, analyse(frames, 48000.0));
    EXPECT_TRUE(job.profile.valid);

    // The same allocations for one second as for ten: nothing grows with the sample.
    if (! vorlen::test::AllocationCounter::countsEverything)
        GTEST_SKIP() << "the allocation counter does not see operator new in this build";
    // The skip above comes after the thread checks, so those still run in a build that cannot
    // count allocations.
    long counts[2] = {};
    const Frames* lengths[2] = { &frames, nullptr };
    // 960000 frames against 96000, ten times the length. Both samples are built before a counter
    // exists, so their own memory is not counted.
    const auto longer = sine(960000, 440.0, 48000.0);
    lengths[1] = &longer;
    for (int k = 0; k < 2; ++k)
    {
        vorlen::test::AllocationCounter counter;
        const auto profile = analyse(*lengths[k], 48000.0);
        // Counting stops before the expectation below, because the test framework may allocate
        // too.
        counter.stop();
        EXPECT_TRUE(profile.valid);
        counts[k] = counter.count();
    }
    EXPECT_EQ(counts[0], counts[1]);
}
