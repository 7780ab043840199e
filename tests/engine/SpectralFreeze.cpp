// Spectral Freeze (v2) and its 512-point STFT kernel: the tables, the two closed-form kernels, the transform count,
// the live path's exact delay and its TONE, the timing of captures, recaptures and MIDI triggers, hostile input and
// settings, and a frozen frame that holds.
#include "Spectral/SpectralFreezeV2.h"

#include "Spectral/SpectralFrameSolver.h"
#include "V5/Engine/Engine.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EngineRig.h"
#include "Signals.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

using vorlen::v5::Complex;
using vorlen::v5::SpectralFrameSolver;
using vorlen::v5::SpectralFreezeV2;
using vorlen::v5::StereoSample;

namespace
{
constexpr double pi = std::numbers::pi;
constexpr std::size_t latency = SpectralFreezeV2::frameSize;

std::unique_ptr<SpectralFreezeV2> preparedFreeze(double rate, SpectralFreezeV2::Settings settings)
{
    auto engine = std::make_unique<SpectralFreezeV2>();
    engine->prepare(rate);
    engine->configure(settings);
    return engine;
}

// A sum of sinusoids per channel (frequencies in Hz, amplitudes, phases), the right channel a little detuned.
struct Tones
{
    std::vector<double> hz;
    double amplitude = 0.2;

    [[nodiscard]] StereoSample at(std::size_t n, double rate) const
    {
        double left = 0.0;
        double right = 0.0;
        for (std::size_t t = 0; t < hz.size(); ++t)
        {
            const double phase = 2.0 * pi * hz[t] * static_cast<double>(n) / rate;
            left += amplitude * std::sin(phase + static_cast<double>(t));
            right += amplitude * std::sin(1.01 * phase + 2.0 * static_cast<double>(t));
        }
        return { static_cast<float>(left), static_cast<float>(right) };
    }
};

std::vector<StereoSample> run(SpectralFreezeV2& engine, const std::vector<StereoSample>& input)
{
    std::vector<StereoSample> output(input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        output[i] = engine.process(input[i]);
    return output;
}

// The direct sum over n = 0..511 of weight(n) exp(i n x), in long double.
template <typename Weight>
std::complex<long double> directKernel(double x, Weight weight)
{
    std::complex<long double> sum = 0;
    for (int n = 0; n < 512; ++n)
        sum += weight(n) * std::polar(1.0L, static_cast<long double>(n) * static_cast<long double>(x));
    return sum;
}
} // namespace

TEST(SpectralKernel, WindowAndPhaseAdvanceTables)
{
    for (const double rate : { 44100.0, 96000.0 })
    {
        const auto engine = preparedFreeze(rate, {});
        const auto& kernel = engine->getKernel();
        const std::uint32_t hop = rate > 64000.0 ? 128 : 64;
        EXPECT_EQ(engine->getHop(), hop);
        EXPECT_EQ(kernel.window[0], 0.0);
        EXPECT_EQ(kernel.window[256], 1.0);
        // The squared windows of four frames 128 samples apart sum to 1.5: what the synthesis divides by.
        for (std::size_t n = 0; n < 128; ++n)
        {
            double sum = 0.0;
            for (std::size_t f = 0; f < 4; ++f)
                sum += kernel.window[n + 128 * f] * kernel.window[n + 128 * f];
            ASSERT_NEAR(sum, 1.5, 1e-15) << n;
        }
        for (std::uint32_t k = 0; k < SpectralFreezeV2::bins; ++k)
        {
            const Complex expected = std::polar(1.0, 2.0 * pi * k * hop / 512.0);
            ASSERT_LT(std::abs(kernel.phaseAdvance[k] - expected), 1e-15) << rate << " bin " << k;
        }
    }
}

TEST(SpectralKernel, DirichletAndHannKernels)
{
    const double bin = 2.0 * pi / 512.0;
    // Exact values at multiples of a bin.
    for (const double x : { 0.0, 2.0 * pi, -2.0 * pi, 6.0 * pi })
        EXPECT_EQ(SpectralFrameSolver::dirichletKernel(x), Complex(512.0, 0.0)) << x;
    for (const int k : { 1, 2, 3, 100, 255, 256, 257, 511, 513, -1, -7 })
        EXPECT_LT(std::abs(SpectralFrameSolver::dirichletKernel(k * bin)), 1e-9) << k;
    EXPECT_LT(std::abs(SpectralFrameSolver::hannKernel(0.0) - Complex(256.0, 0.0)), 1e-9);
    EXPECT_LT(std::abs(SpectralFrameSolver::hannKernel(bin) - Complex(-128.0, 0.0)), 1e-9);
    EXPECT_LT(std::abs(SpectralFrameSolver::hannKernel(-bin) - Complex(-128.0, 0.0)), 1e-9);
    for (const int k : { 2, 3, -2, 40, 255, 256, 300 })
        EXPECT_LT(std::abs(SpectralFrameSolver::hannKernel(k * bin)), 1e-9) << k;

    // Between the bins, the closed forms are the sums they stand for.
    const auto hann = [](int n) { return 0.5L - 0.5L * std::cos(2.0L * std::numbers::pi_v<long double> * n / 512.0L); };
    for (const double x : { 1e-9, 0.003, -0.0071, 0.5 * bin, 1.37, -2.9, 3.1415, 40.2 })
    {
        const auto rectangular = directKernel(x, [](int) { return 1.0L; });
        const Complex d = SpectralFrameSolver::dirichletKernel(x);
        EXPECT_LT(std::abs(std::complex<long double>(d) - rectangular), 1e-10L * 512) << x;
        const Complex h = SpectralFrameSolver::hannKernel(x);
        EXPECT_LT(std::abs(std::complex<long double>(h) - directKernel(x, hann)), 1e-10L * 256) << x;
    }
}

TEST(SpectralFreeze, EveryTransformCountsItsButterflies)
{
    auto engine = preparedFreeze(48000.0, {});
    SpectralFreezeV2::Frame frame {};
    frame[0] = 1.0;
    for (const bool inverse : { false, true, false })
    {
        const std::uint32_t before = engine->getFftOperations();
        engine->fft(frame.data(), inverse);
        EXPECT_EQ(engine->getFftOperations() - before, 2304u) << (inverse ? "inverse" : "forward");
    }
}

TEST(SpectralFreeze, FreezeZeroAndToneOneIsTheInputDelayed)
{
    // Hann analysis and synthesis at frames 128 samples apart give back every sample, whatever the smear.
    struct Case
    {
        double rate;
        double smear;
    };
    for (const Case c : { Case { 48000.0, 0.0 }, Case { 48000.0, 1.0 }, Case { 96000.0, 0.5 }, Case { 8000.0, 0.3 } })
    {
        auto engine = preparedFreeze(c.rate, { 0.0, 0.04, 1.0, c.smear });
        vorlen::test::Noise noise(17u);
        std::vector<StereoSample> input(static_cast<std::size_t>(0.5 * c.rate));
        for (auto& frame : input)
            frame = noise.frame();
        const auto output = run(*engine, input);
        for (std::size_t n = 0; n < input.size(); ++n)
        {
            const StereoSample expected = n >= latency ? input[n - latency] : StereoSample {};
            ASSERT_NEAR(output[n].left, expected.left, 2e-6) << c.rate << " Hz, sample " << n;
            ASSERT_NEAR(output[n].right, expected.right, 2e-6) << c.rate << " Hz, sample " << n;
        }
        EXPECT_GT(engine->getCommitCount(), 5u) << "models are captured and solved even though none sounds";
    }
}

TEST(SpectralFreeze, ToneZeroPassesOnlyTheLowestBins)
{
    // At bin centres the Hann window spreads a sinusoid over its bin and the two neighbours only: bin 2 lies in the
    // band that passes whole (bins 0 to 3), bin 20 beyond bin 11, above which nothing passes.
    const double rate = 48000.0;
    const double binHz = rate / 512.0;
    auto engine = preparedFreeze(rate, { 0.0, 0.4, 0.0, 0.0 });
    std::vector<StereoSample> input(24000);
    std::vector<double> low(input.size());
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        low[n] = 0.3 * std::sin(2.0 * pi * 2.0 * binHz * static_cast<double>(n) / rate);
        const double high = 0.3 * std::sin(2.0 * pi * 20.0 * binHz * static_cast<double>(n) / rate);
        input[n] = { static_cast<float>(low[n] + high), static_cast<float>(high) };
    }
    const auto output = run(*engine, input);
    for (std::size_t n = 2 * latency; n < input.size(); ++n)
    {
        ASSERT_NEAR(output[n].left, low[n - latency], 1e-5) << n;
        ASSERT_NEAR(output[n].right, 0.0f, 1e-5) << n;
    }
}

TEST(SpectralFreeze, FirstCommitWaitsForFiveHopsAndAFrame)
{
    struct Case
    {
        double rate;
        std::uint32_t hop;
        std::uint64_t firstCommit; // the sample count whose frame commits
    };
    for (const Case c : { Case { 44100.0, 64, 896 }, Case { 48000.0, 64, 896 }, Case { 96000.0, 128, 1152 },
                          Case { 384000.0, 128, 1152 } })
    {
        auto engine = preparedFreeze(c.rate, { 1.0, 0.4, 1.0, 0.0 });
        EXPECT_EQ(engine->getHop(), c.hop);
        vorlen::test::Noise noise;
        for (std::uint64_t n = 1; n <= c.firstCommit; ++n)
        {
            ASSERT_EQ(engine->getCommitCount(), 0u) << c.rate << " Hz, before sample " << n;
            (void) engine->process(noise.frame());
        }
        EXPECT_EQ(engine->getCommitCount(), 1u) << c.rate;
        EXPECT_TRUE(engine->isModelActive());
        EXPECT_TRUE(engine->isSolving());
    }
}

TEST(SpectralFreeze, RecaptureFollowsTheIntervalInFrames)
{
    struct Case
    {
        double rate;
        double intervalSeconds;
        std::uint32_t frames;    // max(1, round(interval x rate / 128)), half away from zero
        std::uint32_t crossfade; // min(frames, 4)
    };
    for (const Case c : { Case { 48000.0, 0.04, 15, 4 }, Case { 8000.0, 0.04, 3, 3 }, Case { 44100.0, 0.1, 34, 4 } })
    {
        auto engine = preparedFreeze(c.rate, { 1.0, c.intervalSeconds, 1.0, 0.0 });
        vorlen::test::Noise noise;
        while (engine->getCommitCount() == 0)
            (void) engine->process(noise.frame());
        EXPECT_EQ(engine->getCrossfadeLength(), c.crossfade) << c.rate;
        // The countdown was set at the commit and counted down once at the end of that frame.
        EXPECT_EQ(engine->getRecaptureCountdown(), c.frames - 1) << c.rate;
        const std::uint64_t firstFrame = engine->getFrameCount();
        while (engine->getCommitCount() == 1)
            (void) engine->process(noise.frame());
        EXPECT_EQ(engine->getFrameCount() - firstFrame, c.frames) << c.rate;
    }
}

TEST(SpectralFreeze, MidiTriggerWaitsForAReadyFrame)
{
    auto engine = preparedFreeze(48000.0, { 1.0, 4.0, 1.0, 0.0 });
    vorlen::test::Noise noise;
    for (int n = 0; n < 100; ++n)
        (void) engine->process(noise.frame());
    engine->requestCapture();
    EXPECT_TRUE(engine->getStatus().capturePending);
    while (engine->getSampleCount() < 896)
    {
        ASSERT_EQ(engine->getCommitCount(), 0u) << engine->getSampleCount();
        (void) engine->process(noise.frame());
    }
    EXPECT_EQ(engine->getCommitCount(), 1u);

    // Once a model sounds, a trigger commits at the next frame instead of waiting for the interval.
    for (int n = 0; n < 5000; ++n)
        (void) engine->process(noise.frame());
    const std::uint32_t commits = engine->getCommitCount();
    engine->requestCapture();
    for (int n = 0; n < 128; ++n)
        (void) engine->process(noise.frame());
    EXPECT_EQ(engine->getCommitCount(), commits + 1);
}

TEST(SpectralFreeze, HostileInputIsCleanedFirst)
{
    struct Case
    {
        float in;
        float out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case c : { Case { std::numeric_limits<float>::quiet_NaN(), 0.0f }, Case { inf, 0.0f },
                          Case { -inf, 0.0f }, Case { 20.0f, 16.0f }, Case { -20.0f, -16.0f }, Case { 3.0f, 3.0f } })
    {
        auto engine = preparedFreeze(48000.0, { 0.0, 0.4, 1.0, 0.0 });
        std::vector<StereoSample> input(3000);
        input[1000] = { c.in, 0.5f };
        const auto output = run(*engine, input);
        EXPECT_NEAR(output[1000 + latency].left, c.out, 1e-4) << c.in;
        EXPECT_NEAR(output[1000 + latency].right, 0.5f, 1e-6) << c.in;
        for (const auto& frame : output)
            ASSERT_TRUE(std::isfinite(frame.left) && std::isfinite(frame.right));
    }
}

TEST(SpectralFreeze, SettingsAreSanitised)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        SpectralFreezeV2::Settings in;
        SpectralFreezeV2::Settings out;
    };
    const Case cases[] = {
        { { nan, nan, nan, nan }, { 0.5, 0.4, 1.0, 0.0 } },     { { inf, -inf, inf, -inf }, { 0.5, 0.4, 1.0, 0.0 } },
        { { -1.0, 0.01, 2.0, 7.0 }, { 0.0, 0.04, 1.0, 1.0 } },  { { 2.0, 10.0, -0.5, -1.0 }, { 1.0, 4.0, 0.0, 0.0 } },
        { { 0.25, 1.5, 0.75, 0.5 }, { 0.25, 1.5, 0.75, 0.5 } },
    };
    for (const auto& c : cases)
    {
        SpectralFreezeV2 engine;
        auto settings = c.in;
        engine.configure(settings);
        const SpectralFreezeV2::Settings* both[] { &settings, &engine.getSettings() };
        for (const auto* s : both)
        {
            EXPECT_EQ(s->freeze, c.out.freeze);
            EXPECT_EQ(s->intervalSeconds, c.out.intervalSeconds);
            EXPECT_EQ(s->tone, c.out.tone);
            EXPECT_EQ(s->smear, c.out.smear);
        }
    }
}

TEST(SpectralFreeze, AHeldFrameStaysStable)
{
    // Sustained material for half a second, then silence: with FREEZE 1 the captured model keeps sounding, at the
    // same level and with the same partials, until the interval recaptures.
    struct Case
    {
        const char* what;
        Tones tones;
        double rate;
    };
    const Case cases[] = {
        { "one tone", { { 440.0 } }, 48000.0 },
        { "a chord of four", { { 220.0, 331.0, 547.0, 1201.0 } }, 48000.0 },
        { "a chord at 96 kHz", { { 261.6, 329.6, 392.0 } }, 96000.0 },
    };
    for (const auto& c : cases)
    {
        auto engine = preparedFreeze(c.rate, { 1.0, 4.0, 1.0, 0.0 });
        const auto samples = static_cast<std::size_t>(3.0 * c.rate);
        const auto playing = static_cast<std::size_t>(0.5 * c.rate);
        std::vector<StereoSample> input(samples);
        for (std::size_t n = 0; n < playing; ++n)
            input[n] = c.tones.at(n, c.rate);
        const auto output = run(*engine, input);

        // Level against the source's own continuation over the same stretch, which beats the same way.
        const auto window = static_cast<std::size_t>(0.1 * c.rate);
        const auto level = [&](std::size_t from, int channel)
        {
            double held = 0.0;
            double source = 0.0;
            for (std::size_t n = from; n < from + window; ++n)
            {
                const StereoSample expected = c.tones.at(n - latency, c.rate);
                const double v = channel == 0 ? output[n].left : output[n].right;
                const double e = channel == 0 ? expected.left : expected.right;
                held += v * v;
                source += e * e;
            }
            return std::sqrt(held / source);
        };
        for (int channel = 0; channel < 2; ++channel)
        {
            const double first = level(playing + latency, channel);
            EXPECT_NEAR(first, 1.0, 0.05) << c.what << ", channel " << channel;
            for (std::size_t from = playing + latency; from + window < samples; from += window)
                ASSERT_NEAR(level(from, channel), first, 0.002) << c.what << ", channel " << channel << " at " << from;
        }
        // The held sound is the captured one: it correlates with the source's own continuation.
        double dot = 0.0;
        double outEnergy = 0.0;
        double toneEnergy = 0.0;
        for (std::size_t n = samples - window; n < samples; ++n)
        {
            const double expected = c.tones.at(n - latency, c.rate).left;
            dot += output[n].left * expected;
            outEnergy += output[n].left * output[n].left;
            toneEnergy += expected * expected;
        }
        EXPECT_GT(dot / std::sqrt(outEnergy * toneEnergy), 0.99) << c.what;
    }
}

TEST(SpectralFreeze, BinsThatToneReopensSoundAsIfTheyHadStayedOpen)
{
    // The models of the bins TONE closes move on only when something reads them again. After TONE has closed,
    // partly reopened, closed further and opened fully again, with recaptures on the way, the output matches an
    // engine whose TONE stayed open, once the frames synthesised before the reopening have left the output.
    struct Case
    {
        double rate;
        double intervalSeconds; // a recapture every 112 or 150 frames
        double smear;
    };
    const Case cases[] = { { 48000.0, 0.3, 0.0 }, { 48000.0, 0.3, 0.6 }, { 192000.0, 0.1, 0.3 } };
    const Tones tones { { 220.0, 547.0, 1201.0, 4100.0, 9300.0 }, 0.15 };
    for (const auto& c : cases)
    {
        auto open = preparedFreeze(c.rate, { 1.0, c.intervalSeconds, 1.0, c.smear });
        auto shaded = preparedFreeze(c.rate, { 1.0, c.intervalSeconds, 1.0, c.smear });
        // TONE from each frame on: closed, half reopened, closed further, open.
        const std::vector<std::pair<std::size_t, double>> schedule {
            { 40, 0.2 }, { 200, 0.6 }, { 260, 0.1 }, { 400, 1.0 }
        };
        const std::size_t frames = 480;
        std::size_t next = 0;
        for (std::size_t n = 0; n < frames * SpectralFreezeV2::framePeriod; ++n)
        {
            const std::size_t frame = n / SpectralFreezeV2::framePeriod;
            if (n % SpectralFreezeV2::framePeriod == 0 && next < schedule.size() && schedule[next].first == frame)
            {
                SpectralFreezeV2::Settings settings { 1.0, c.intervalSeconds, schedule[next].second, c.smear };
                shaded->configure(settings);
                ++next;
            }
            const StereoSample x = tones.at(n, c.rate);
            const StereoSample expected = open->process(x);
            const StereoSample got = shaded->process(x);
            if (frame >= schedule.back().first + 5)
            {
                ASSERT_NEAR(got.left, expected.left, 1e-6) << c.rate << " Hz, SMEAR " << c.smear << ", sample " << n;
                ASSERT_NEAR(got.right, expected.right, 1e-6) << c.rate << " Hz, SMEAR " << c.smear << ", sample " << n;
            }
        }
        EXPECT_GT(shaded->getCommitCount(), 2u);
    }
}

TEST(SpectralFreeze, ResetReturnsToTheLivePath)
{
    auto engine = preparedFreeze(48000.0, { 1.0, 0.4, 1.0, 0.0 });
    const Tones tones { { 330.0 } };
    for (std::size_t n = 0; n < 24000; ++n)
        (void) engine->process(tones.at(n, 48000.0));
    ASSERT_TRUE(engine->isModelActive());
    engine->reset();
    EXPECT_FALSE(engine->isModelActive());
    EXPECT_EQ(engine->getCommitCount(), 0u);
    EXPECT_EQ(engine->getSampleCount(), 0u);
    // Only rounding of the new input's first frames reaches the output before its latency has passed.
    for (std::size_t n = 0; n < latency; ++n)
        ASSERT_NEAR(engine->process({ 0.5f, 0.5f }).left, 0.0f, 1e-7) << n;
}

// Noise fed to an engine a frame at a time and kept, so that the engine's captures can be checked against it.
struct RecordedNoise
{
    SpectralFreezeV2& engine;
    vorlen::test::Noise noise;
    std::vector<StereoSample> input {};

    void feed(std::size_t samples)
    {
        for (std::size_t n = 0; n < samples; ++n)
        {
            input.push_back(noise.frame());
            (void) engine.process(input.back());
        }
    }
};

// Capture m hops before the newest of the job in `slot` for m in `back` is the one-sided spectrum of the Hann-windowed
// 512 input samples that ended m hops earlier (in mono, the left input's for both channels).
void expectJobHoldsTheInputSpectra(const SpectralFreezeV2& engine, const std::vector<StereoSample>& input,
                                   std::uint32_t slot, const std::vector<std::uint32_t>& back, bool mono,
                                   const char* when)
{
    const auto& job = engine.getJob(slot);
    ASSERT_EQ(job.depth, SpectralFreezeV2::captureHistory) << when;
    const std::uint32_t hop = engine.getHop();
    const auto& kernel = engine.getKernel();
    for (const std::uint32_t m : back)
    {
        // Capture c was taken when the sample count reached c x hop.
        const std::uint64_t end = (job.captureNumber - m) * hop;
        for (const std::uint32_t k : { 0u, 3u, 100u, 256u })
            for (std::uint32_t ch = 0; ch < 2; ++ch)
            {
                std::complex<long double> expected = 0;
                for (std::uint32_t j = 0; j < 512; ++j)
                {
                    const StereoSample x = input[end - 512 + j];
                    const long double v =
                        (ch == 0 || mono ? x.left : x.right) * static_cast<long double>(kernel.window[j]);
                    expected += v * std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * k * j / 512.0L);
                }
                const Complex got = job.capture(ch, k, m);
                ASSERT_LT(std::abs(std::complex<long double>(got) - expected), 1e-10L)
                    << when << ": slot " << slot << ", capture " << m << " back, bin " << k << ", channel " << ch;
            }
    }
}

TEST(SpectralFreeze, CapturesAreTheWindowedSpectraOfTheInput)
{
    // The series the solver reads are the input's spectra; a second trigger while the first job still waits takes
    // over its slot and copies only the captures made since; and a job keeps its captures as the ring overwrites
    // them.
    auto engine = preparedFreeze(48000.0, { 1.0, 4.0, 1.0, 0.0 });
    RecordedNoise source { *engine, vorlen::test::Noise(5u) };
    source.feed(6000);
    // Into the first frame of a full pass, so that the triggers' job waits in the other slot while it runs.
    while (! (engine->isSolving() && engine->getSolver().pass().full && engine->getSolver().binsSolved() <= 32))
        source.feed(1);
    for (int trigger = 0; trigger < 2; ++trigger)
    {
        engine->requestCapture();
        source.feed(128);
    }
    ASSERT_TRUE(engine->isSolving());
    ASSERT_TRUE(engine->getStatus().capturePending) << "a job waits";
    const std::vector<std::uint32_t> back { 0u, 1u, 7u, 47u };
    for (std::uint32_t slot = 0; slot < 2; ++slot)
        expectJobHoldsTheInputSpectra(*engine, source.input, slot, back, false, "at once");

    // The jobs keep their captures while the ring moves on past all 48 of them; by then the waiting job is being
    // solved.
    const std::uint64_t numbers[2] { engine->getJob(0).captureNumber, engine->getJob(1).captureNumber };
    source.feed(static_cast<std::size_t>(49 * engine->getHop()));
    ASSERT_TRUE(engine->isSolving());
    for (std::uint32_t slot = 0; slot < 2; ++slot)
    {
        ASSERT_EQ(engine->getJob(slot).captureNumber, numbers[slot]) << slot;
        expectJobHoldsTheInputSpectra(*engine, source.input, slot, back, false, "49 hops on");
    }
}

TEST(SpectralFreeze, ATriggerBetweenRecapturesTakesTheSpectraOfEveryHop)
{
    // Far from the next recapture, the hops between frames are transformed only when a job takes them: a trigger's
    // job finds all 48 captures, from the input ring's every position, as the windowed spectra of the input.
    for (const int channels : { 2, 1 })
    {
        auto engine = std::make_unique<SpectralFreezeV2>();
        engine->prepare(48000.0, channels);
        SpectralFreezeV2::Settings settings { 1.0, 4.0, 1.0, 0.0 };
        engine->configure(settings);
        RecordedNoise source { *engine, vorlen::test::Noise(9u) };
        // Until a full pass has solved the sounding model, then past 48 hops more.
        while (! (engine->isRefineBlocked() && ! engine->isSolving()) && source.input.size() < 480000)
            source.feed(128);
        ASSERT_TRUE(engine->isRefineBlocked() && ! engine->isSolving()) << channels;
        source.feed(static_cast<std::size_t>(49 * engine->getHop()));
        ASSERT_GT(engine->getRecaptureCountdown(), 100u) << channels;
        ASSERT_EQ(engine->getHop(), 64u);

        engine->requestCapture();
        source.feed(128);
        const std::uint32_t slot = engine->getJob(1).captureNumber > engine->getJob(0).captureNumber ? 1u : 0u;
        ASSERT_EQ(engine->getJob(slot).captureNumber * engine->getHop(), engine->getSampleCount() - 64) << channels;
        std::vector<std::uint32_t> back(SpectralFreezeV2::captureHistory);
        for (std::uint32_t m = 0; m < back.size(); ++m)
            back[m] = m;
        expectJobHoldsTheInputSpectra(*engine, source.input, slot, back, channels == 1,
                                      channels == 1 ? "mono" : "stereo");
    }
}

TEST(SpectralFreeze, TriggersInQuickSuccessionCrossfadeWithoutClicks)
{
    // A commit during a running crossfade freezes the sound of that frame and fades from it, so the output never
    // steps: from one sample to the next a 440 Hz tone of amplitude 0.3 moves by at most 2 pi 440 x 0.3 / rate.
    const double rate = 48000.0;
    auto engine = preparedFreeze(rate, { 1.0, 4.0, 1.0, 0.3 });
    const Tones tone { { 440.0 }, 0.3 };
    std::vector<StereoSample> output;
    for (std::size_t n = 0; n < 48000; ++n)
    {
        if (n >= 24000 && n < 24000 + 20 * 128 && n % 128 == 0)
            engine->requestCapture();
        output.push_back(engine->process(tone.at(n, rate)));
    }
    const double slope = 2.0 * pi * 440.0 * 0.3 / rate;
    for (std::size_t n = 2 * latency; n < output.size(); ++n)
        ASSERT_LT(std::abs(output[n].left - output[n - 1].left), 1.2 * slope) << n;
    EXPECT_GT(engine->getCommitCount(), 20u);
}

TEST(SpectralFreeze, SlotElevenThroughTheEngineCore)
{
    namespace test = vorlen::test;
    using vorlen::v5::Engine;
    using vorlen::v5::EngineStatus;
    const std::uint32_t slot = vorlen::v5::slotIndex(vorlen::v5::Slot::spectralFreeze);

    // Without the fixed latency profile the engine is never created and the slot is refused.
    {
        auto engine = std::make_unique<Engine>();
        engine->prepare({ .sampleRate = 48000.0, .channels = 2, .fixedProfile = false });
        test::select(*engine, test::movingSound(slot));
        (void) test::run(*engine, test::noiseFrames(4096, 2));
        EngineStatus status;
        engine->getStatus(status);
        EXPECT_TRUE(status.unavailable);
        EXPECT_EQ(status.targetSlot, vorlen::v5::noSlot);
    }

    // Sounding, it publishes its counters; another slot sounding publishes none of them.
    auto engine = test::preparedEngine({ 48000.0, 2 });
    auto sound = test::movingSound(slot);
    sound.motionEnabled = false;
    test::select(*engine, sound);
    (void) test::run(*engine, test::noiseFrames(48000, 2));
    EngineStatus status;
    engine->getStatus(status);
    EXPECT_EQ(status.activeSlot, slot);
    EXPECT_GT(status.spectralFrameCount, 300u);
    EXPECT_GT(status.spectralCommits, 0u);
    EXPECT_TRUE(status.spectralModelActive);
    EXPECT_GT(status.spectralSolvedBins, 0u) << "solver results swapped in";
    EXPECT_EQ(status.spectralTransformOperations % 2304u, 0u);
    EXPECT_GT(status.spectralTransformOperations, 0u);

    sound.algorithm = vorlen::v5::slotIndex(vorlen::v5::Slot::digitalDegrade);
    test::select(*engine, sound);
    (void) test::run(*engine, test::noiseFrames(4096, 2));
    engine->getStatus(status);
    EXPECT_EQ(status.activeSlot, sound.algorithm);
    EXPECT_EQ(status.spectralFrameCount, 0u);
    EXPECT_EQ(status.spectralCommits, 0u);
    EXPECT_FALSE(status.spectralModelActive);

    // Switched in again it starts afresh: counted from the switch, not from where it stopped.
    sound.algorithm = slot;
    test::select(*engine, sound);
    (void) test::run(*engine, test::noiseFrames(4096, 2));
    engine->getStatus(status);
    EXPECT_EQ(status.activeSlot, slot);
    EXPECT_LE(status.spectralFrameCount, 4096u / 128u);
    EXPECT_LE(status.spectralCommits, 2u);

    // A later prepare at the same rate allocates nothing; one at another rate grows the history but re-prepares
    // the spectral engine where it is.
    for (const double rate : { 48000.0, 96000.0 })
    {
        test::AllocationCounter counter;
        engine->prepare({ .sampleRate = rate, .channels = 2 });
        counter.stop();
        if (rate == 48000.0 && test::AllocationCounter::countsEverything)
        {
            EXPECT_EQ(counter.count(), 0);
        }
        for (const std::size_t size : counter.sizes())
            EXPECT_NE(size, sizeof(SpectralFreezeV2)) << rate;
    }
}
