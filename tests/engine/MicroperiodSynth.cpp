// The period synth's detection, pitch, limits, pass-through, analysis budget, hold and joins. The invariants every
// engine shares are in Invariants.cpp.
#include "Rebuild/MicroperiodSynth.h"

#include <gtest/gtest.h>

#include "SameBits.h"
#include "Signals.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

using vorlen::v5::MicroperiodSynth;
using vorlen::v5::StereoSample;

using vorlen::test::hostileCount;
using vorlen::test::hostileValues;
using vorlen::test::sameBits;

namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

using Signal = std::function<StereoSample(std::uint64_t)>;

// Three harmonics of f with their own phases; the right channel is a quieter copy.
Signal harmonicTone(double frequency, double rate)
{
    return [=](std::uint64_t n)
    {
        const double t = static_cast<double>(n) / rate;
        const double x = 0.5 * std::sin(twoPi * frequency * t) + 0.3 * std::sin(twoPi * 2.0 * frequency * t + 0.3)
                         + 0.2 * std::sin(twoPi * 3.0 * frequency * t + 1.1);
        return StereoSample { static_cast<float>(x), static_cast<float>(0.8 * x) };
    };
}

Signal silence()
{
    return [](std::uint64_t) { return StereoSample {}; };
}

Signal whiteNoise(std::uint32_t seed)
{
    auto noise = std::make_shared<vorlen::test::Noise>(seed);
    return [noise](std::uint64_t) { return noise->frame(); };
}

std::unique_ptr<MicroperiodSynth> preparedSynth(double rate, MicroperiodSynth::Settings settings = {})
{
    auto synth = std::make_unique<MicroperiodSynth>();
    synth->prepare(rate, true);
    synth->configure(settings);
    return synth;
}

// Runs count samples of the signal, starting at sample index first; returns the output.
std::vector<StereoSample> run(MicroperiodSynth& synth, const Signal& signal, std::uint64_t first, std::uint64_t count)
{
    std::vector<StereoSample> out;
    out.reserve(count);
    for (std::uint64_t n = first; n < first + count; ++n)
        out.push_back(synth.process(signal(n)));
    return out;
}

std::uint64_t samplesOf(double seconds, double rate)
{
    return static_cast<std::uint64_t>(seconds * rate);
}

// Power of the left channel at one frequency, Hann-windowed so that a neighbouring tone does not leak in.
double tonePower(const std::vector<StereoSample>& x, double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    const auto size = static_cast<double>(x.size());
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double i = static_cast<double>(n);
        const double w = 0.5 - 0.5 * std::cos(twoPi * i / (size - 1.0));
        re += x[n].left * w * std::cos(twoPi * frequency * i / rate);
        im -= x[n].left * w * std::sin(twoPi * frequency * i / rate);
    }
    return re * re + im * im;
}
} // namespace

TEST(MicroperiodSynth, PrepareRefusesRatesOutsideTheSupportedRange)
{
    for (const double rate : { 7999.0, 384001.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() })
    {
        MicroperiodSynth synth;
        EXPECT_THROW(
            {
                try
                {
                    synth.prepare(rate, true);
                }
                catch (const std::invalid_argument& e)
                {
                    EXPECT_STREQ(e.what(), "Invalid microperiod sample rate");
                    throw;
                }
            },
            std::invalid_argument)
            << rate;
    }
    for (const double rate : { 8000.0, 44100.0, 384000.0 })
    {
        MicroperiodSynth synth;
        EXPECT_NO_THROW(synth.prepare(rate, true)) << rate;
    }
}

TEST(MicroperiodSynth, UnpreparedEnginePassesTheInputWithNonFiniteValuesZeroed)
{
    MicroperiodSynth synth;
    const auto out = synth.process({ 0.25f, std::numeric_limits<float>::quiet_NaN() });
    EXPECT_EQ(out.left, 0.25f);
    EXPECT_EQ(out.right, 0.0f);
}

TEST(MicroperiodSynth, DetectsTheFundamentalOfAHarmonicInput)
{
    struct Case
    {
        double rate;
        double frequency;
    };
    const Case cases[] = { { 48000.0, 220.0 },  { 44100.0, 220.0 }, { 96000.0, 220.0 }, { 8000.0, 220.0 },
                           { 384000.0, 220.0 }, { 48000.0, 60.0 },  { 48000.0, 850.0 } };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth(c.rate);
        run(*synth, harmonicTone(c.frequency, c.rate), 0, samplesOf(0.5, c.rate));
        const auto status = synth->getStatus();
        EXPECT_TRUE(status.voiced) << c.rate << " Hz, tone " << c.frequency;
        EXPECT_TRUE(status.partialsReady) << c.rate << " Hz, tone " << c.frequency;
        EXPECT_NEAR(status.detectedPitchHz, c.frequency, 0.01 * c.frequency) << c.rate << " Hz";
        EXPECT_GT(status.confidence, 0.7) << c.rate << " Hz, tone " << c.frequency;
        EXPECT_GE(status.commits, 1u);
    }
}

TEST(MicroperiodSynth, PitchRatioShiftsTheResynthesis)
{
    constexpr double rate = 48000.0;
    constexpr double input = 220.0;
    struct Case
    {
        double pitchRatio;
        double expected; // Hz of the resynthesised fundamental
    };
    // 2 is VAR D at 1 (an octave up); a non-finite ratio falls back to 1, an out-of-range one is clamped.
    const Case cases[] = { { 2.0, 440.0 },
                           { 1.0, 220.0 },
                           { 0.5, 110.0 },
                           { 5.0, 440.0 },
                           { std::numeric_limits<double>::quiet_NaN(), 220.0 } };
    for (const auto& c : cases)
    {
        MicroperiodSynth::Settings settings;
        settings.pitchRatio = c.pitchRatio;
        auto synth = preparedSynth(rate, settings);
        const auto tone = harmonicTone(input, rate);
        run(*synth, tone, 0, samplesOf(0.5, rate));
        const auto out = run(*synth, tone, samplesOf(0.5, rate), samplesOf(0.5, rate));

        const auto status = synth->getStatus();
        EXPECT_NEAR(status.smoothedPitchHz, c.expected, 0.01 * c.expected) << c.pitchRatio;
        EXPECT_FALSE(status.pitchLimited);
        // The output is the synthesis alone, with its strongest partial at the expected pitch and nothing an
        // octave below it (where the input's own fundamental sits after an octave up).
        const double atExpected = tonePower(out, c.expected, rate);
        EXPECT_GT(atExpected, tonePower(out, 2.0 * c.expected, rate)) << c.pitchRatio;
        EXPECT_LT(tonePower(out, 0.5 * c.expected, rate), 1.0e-3 * atExpected) << c.pitchRatio;
    }
}

TEST(MicroperiodSynth, NoteAndPitchAreLimitedToTheSupportedRange)
{
    struct Case
    {
        double rate;
        double notePitchHz;
        double expected;
        bool limited;
        std::uint32_t audible; // partials below 0.45 x rate
    };
    const Case cases[] = {
        { 8000.0, 2000.0, 1600.0, true, 2 }, // 0.2 x rate is the ceiling at 8 kHz
        { 8000.0, 1000.0, 1000.0, false, 3 },
        { 48000.0, 2000.0, 2000.0, false, 10 },
        { 48000.0, 30.0, 40.0, true, 16 },
        { 48000.0, 1.0e9, 2000.0, false, 10 }, // configure clamps the note to 2000 Hz first
    };
    for (const auto& c : cases)
    {
        MicroperiodSynth::Settings settings;
        settings.notePitchHz = c.notePitchHz;
        auto synth = preparedSynth(c.rate, settings);
        run(*synth, harmonicTone(220.0, c.rate), 0, samplesOf(0.5, c.rate));
        const auto status = synth->getStatus();
        EXPECT_EQ(status.smoothedPitchHz, c.expected) << c.rate << " Hz, note " << c.notePitchHz;
        EXPECT_EQ(status.pitchLimited, c.limited) << c.rate << " Hz, note " << c.notePitchHz;
        EXPECT_EQ(status.partialsAudible, c.audible) << c.rate << " Hz, note " << c.notePitchHz;
    }
}

TEST(MicroperiodSynth, UnvoicedInputPassesThroughBitExact)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        const char* name;
        Signal before; // played first, 0.5 s
        Signal after;  // then 1 s, checked once the synthesis has faded
    };
    const Case cases[] = {
        { "silence", silence(), silence() },
        { "noise", whiteNoise(0x1234567u), whiteNoise(0x7654321u) },
        { "tone then silence", harmonicTone(220.0, rate), silence() },
        { "tone then noise", harmonicTone(220.0, rate), whiteNoise(0xBEEFu) },
    };
    for (const auto& c : cases)
    {
        auto synth = preparedSynth(rate);
        run(*synth, c.before, 0, samplesOf(0.5, rate));

        // The synthesis fades within 5 ms of the analysis that finds the input unvoiced.
        const auto fade = samplesOf(0.005, rate) + 1;
        std::uint64_t sinceUnvoiced = 0;
        std::uint64_t checked = 0;
        bool exact = true;
        for (std::uint64_t n = samplesOf(0.5, rate); n < samplesOf(1.5, rate); ++n)
        {
            const auto in = c.after(n);
            const auto out = synth->process(in);
            sinceUnvoiced = synth->getStatus().voiced ? 0 : sinceUnvoiced + 1;
            if (sinceUnvoiced > fade)
            {
                ++checked;
                exact = exact && sameBits(out.left, in.left) && sameBits(out.right, in.right);
            }
        }
        EXPECT_TRUE(exact) << c.name;
        EXPECT_GT(checked, samplesOf(0.5, rate)) << c.name;
        EXPECT_FALSE(synth->getStatus().voiced) << c.name;
    }
}

TEST(MicroperiodSynth, AnalysisStaysWithinItsStepBudget)
{
    // A voiced tone from a fresh reset: the first search starts once a window of decimated frames is held, then
    // one search (192 frame pairs for each lag 1 .. longest + 1) and one measurement (2048 table entries) run
    // back to back at the full 256 steps of every decimated sample, the last sample taking what is left.
    struct Case
    {
        double rate;
        bool correctedLagBound;
        std::uint32_t window;     // decimated frames: the longest lag + 194
        std::uint32_t longestLag; // decimated samples
    };
    const Case cases[] = { { 48000.0, true, 344, 150 },
                           { 44100.0, true, 332, 138 },
                           { 44100.0, false, 331, 137 },
                           { 8000.0, true, 294, 100 },
                           { 384000.0, true, 344, 150 } };
    for (const auto& c : cases)
    {
        auto synth = std::make_unique<MicroperiodSynth>();
        synth->prepare(c.rate, c.correctedLagBound);
        const auto tone = harmonicTone(220.0, c.rate);
        const auto decimation = static_cast<std::uint64_t>(std::ceil(c.rate / 6000.0));
        const std::uint64_t searchSteps = (static_cast<std::uint64_t>(c.longestLag) + 1) * 192;
        const std::uint64_t allSteps = searchSteps + 2048;

        bool stepsOnlyOnDecimatedSamples = true;
        std::uint64_t firstBusy = 0; // decimated sample (counted from 1) of the first step
        std::vector<std::uint32_t> busy;
        std::size_t chosenIn = 0; // busy sample (counted from 1) in which the period was chosen
        for (std::uint64_t n = 0; n < samplesOf(0.5, c.rate) && synth->getStatus().commits == 0; ++n)
        {
            static_cast<void>(synth->process(tone(n)));
            const auto status = synth->getStatus();
            if ((n + 1) % decimation != 0)
            {
                stepsOnlyOnDecimatedSamples = stepsOnlyOnDecimatedSamples && status.steps == 0;
                continue;
            }
            if (firstBusy == 0 && status.steps != 0)
                firstBusy = (n + 1) / decimation;
            if (firstBusy == 0)
                continue;
            busy.push_back(status.steps);
            if (chosenIn == 0 && status.analyses == 1)
                chosenIn = busy.size();
        }

        const std::string name = std::to_string(c.rate) + (c.correctedLagBound ? " Hz" : " Hz, uncorrected bound");
        EXPECT_TRUE(stepsOnlyOnDecimatedSamples) << name;
        ASSERT_EQ(synth->getStatus().commits, 1u) << name;
        EXPECT_EQ(firstBusy, c.window) << name;
        EXPECT_EQ(chosenIn, (searchSteps + 255) / 256) << name;
        ASSERT_EQ(busy.size(), (allSteps + 255) / 256) << name;
        for (std::size_t i = 0; i + 1 < busy.size(); ++i)
            ASSERT_EQ(busy[i], 256u) << name << ", busy sample " << i;
        EXPECT_EQ(busy.back(), allSteps - 256 * (busy.size() - 1)) << name;
    }
}

TEST(MicroperiodSynth, HoldKeepsThePartialsUntilARestart)
{
    constexpr double rate = 48000.0;
    for (const bool restartAtChange : { false, true })
    {
        MicroperiodSynth::Settings settings;
        settings.holdSeconds = 1.0;
        auto synth = preparedSynth(rate, settings);
        run(*synth, harmonicTone(220.0, rate), 0, samplesOf(0.4, rate));
        ASSERT_EQ(synth->getStatus().commits, 1u);

        if (restartAtChange)
            synth->restartCycle();
        run(*synth, harmonicTone(330.0, rate), samplesOf(0.4, rate), samplesOf(0.3, rate));
        const auto status = synth->getStatus();
        // The analysis follows the new pitch either way; only a restart lets new partials in before the hold ends.
        EXPECT_NEAR(status.detectedPitchHz, 330.0, 3.3);
        EXPECT_EQ(status.commits, restartAtChange ? 2u : 1u);
    }
}

TEST(MicroperiodSynth, SuccessivePartialSetsJoinWithoutALevelDip)
{
    // With the shortest hold and crossfade a steady tone is re-measured every few hundred samples; each new set
    // must continue the phase of the sounding one, or the crossfades between them would cancel in part.
    constexpr double rate = 48000.0;
    for (const double frequency : { 97.0, 220.0, 410.0 })
    {
        MicroperiodSynth::Settings settings;
        settings.holdSeconds = 0.04;
        settings.crossfadeSeconds = 0.002;
        auto synth = preparedSynth(rate, settings);
        const auto out = run(*synth, harmonicTone(frequency, rate), 0, samplesOf(2.0, rate));
        ASSERT_GT(synth->getStatus().commits, 20u);

        const auto period = static_cast<std::size_t>(std::lround(rate / frequency));
        double lowest = std::numeric_limits<double>::max();
        double highest = 0.0;
        for (std::size_t n = samplesOf(0.5, rate); n + period < out.size(); n += 7)
        {
            double energy = 0.0;
            for (std::size_t i = 0; i < period; ++i)
                energy += static_cast<double>(out[n + i].left) * out[n + i].left;
            const double rms = std::sqrt(energy / static_cast<double>(period));
            lowest = std::min(lowest, rms);
            highest = std::max(highest, rms);
        }
        EXPECT_GT(lowest, 0.9 * highest) << frequency;
    }
}

TEST(MicroperiodSynth, HostileBurstsLeaveTheAnalysisTrackingThePitch)
{
    constexpr double rate = 48000.0;
    auto synth = preparedSynth(rate);
    const auto tone = harmonicTone(220.0, rate);
    run(*synth, tone, 0, samplesOf(0.5, rate));

    for (std::uint64_t n = samplesOf(0.5, rate); n < samplesOf(2.0, rate); ++n)
    {
        auto in = tone(n);
        // Bursts of hostile values amid the tone, then the tone alone again.
        if (n < samplesOf(1.5, rate) && n % 7 < 3)
        {
            in.left = hostileValues[n % hostileCount];
            in.right = hostileValues[(n / 3) % hostileCount];
        }
        (void) synth->process(in);
    }
    const auto status = synth->getStatus();
    EXPECT_TRUE(std::isfinite(status.detectedPitchHz) && std::isfinite(status.smoothedPitchHz)
                && std::isfinite(status.confidence) && std::isfinite(status.oscillatorPhaseCycles));
    EXPECT_TRUE(status.voiced);
    EXPECT_NEAR(status.detectedPitchHz, 220.0, 2.2);
}

// The engine core hands the synth whole stretches of samples: they must give the frames of one call per sample,
// through detection, commits and crossfades, a held note and hostile values.
TEST(MicroperiodSynth, RunsGiveTheFramesOfOneCallPerSample)
{
    constexpr double rate = 48000.0;
    const Signal tone = harmonicTone(196.0, rate);
    const auto inputAt = [&](std::uint64_t n)
    {
        StereoSample in = n < 30000 ? tone(n) : harmonicTone(311.0, rate)(n);
        if (n % 4001 == 11)
            in.left = hostileValues[n % hostileCount];
        return in;
    };
    MicroperiodSynth::Settings settings;
    settings.holdSeconds = 0.04;
    settings.pitchRatio = 1.5;
    auto single = preparedSynth(rate, settings);
    auto runs = preparedSynth(rate, settings);
    constexpr std::uint64_t samples = 60000;
    std::vector<StereoSample> in(samples);
    for (std::uint64_t n = 0; n < samples; ++n)
        in[n] = inputAt(n);
    std::vector<StereoSample> expected(samples);
    std::vector<StereoSample> got(samples);
    constexpr std::uint32_t lengths[] { 1, 17, 128, 333, 6 };
    for (std::uint64_t n = 0, k = 0; n < samples; ++k)
    {
        if (n >= 45000 && n < 45000 + 333)
        {
            // A held note takes over the pitch.
            settings.notePitchHz = 440.0;
            single->configure(settings);
            runs->configure(settings);
        }
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(lengths[k % 5], samples - n));
        for (std::uint32_t i = 0; i < count; ++i)
            expected[n + i] = single->process(in[n + i]);
        runs->processRun(in.data() + n, got.data() + n, count);
        n += count;
    }
    EXPECT_GT(runs->getStatus().commits, 2u);
    EXPECT_EQ(vorlen::test::firstDifference(expected, got), vorlen::test::noDifference);
}
