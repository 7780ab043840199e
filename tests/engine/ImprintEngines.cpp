// The Sample Imprint engines on their own and through the engine core: the reference tilt and envelope of slot 12,
// the resynthesised voices of slots 13 and 14, the crossfades and queues between references they share, and the
// hand-over of a prepared imprint from the engine to them. The invariants every slot shares are in Invariants.cpp.
#include "Imprint/ImprintMorph.h"
#include "Imprint/ImprintResynthesis.h"
#include "Imprint/ReferenceImprint.h"
#include "Rebuild/DigitalDegrade.h"
#include "V5/Engine/Engine.h"

#include <gtest/gtest.h>

#include "EngineRig.h"
#include "ImprintFixture.h"
#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using namespace vorlen::test;
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;
using vorlen::v5::fixedLatencySamples;
using vorlen::v5::ImprintMorph;
using vorlen::v5::ImprintResynthesis;
using vorlen::v5::PreparedImprint;
using vorlen::v5::ReferenceImprint;
using vorlen::v5::StereoSample;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr float nanf = std::numeric_limits<float>::quiet_NaN();

// An imprint whose sections pass the signal unchanged: only its output gain and envelope act.
PreparedImprint flatImprint(double rate, std::uint64_t id, double gain = 0.8)
{
    ImprintRecipe recipe;
    recipe.referenceId = id;
    recipe.tiltDb = {};
    recipe.outputGain = gain;
    return handMadeImprint(rate, recipe);
}

// The six sections of an imprint run as their own transposed direct form, one channel.
struct SectionCascade
{
    std::array<std::array<double, 2>, 6> z {};

    double process(const PreparedImprint& imprint, double x)
    {
        for (std::size_t k = 0; k < 6; ++k)
        {
            const auto& c = imprint.sections[k];
            const double y = c.b0 * x + z[k][0];
            z[k][0] = c.b1 * x - c.a1 * y + z[k][1];
            z[k][1] = c.b2 * x - c.a2 * y;
            x = y;
        }
        return x * imprint.outputGain;
    }
};

// =================================================================================================================
// Reference Imprint

ReferenceImprint referenceImprint(double rate, const PreparedImprint& imprint, double a, double b, double c, double d)
{
    ReferenceImprint engine;
    engine.prepare(rate);
    engine.configure(imprint, a, b, c, d);
    return engine;
}

TEST(ReferenceImprint, WithoutAValidImprintTheInputPassesWithNonFiniteSamplesAsZero)
{
    ReferenceImprint engine;
    engine.prepare(48000.0);
    auto invalid = handMadeImprint(48000.0);
    invalid.valid = false;
    engine.configure(invalid, 1.0, 1.0, 0.5, 1.0);
    for (std::uint64_t n = 0; n < 2000; ++n)
    {
        StereoSample in = noiseFrameAt(n);
        const StereoSample out = engine.process(n % 7 == 0 ? StereoSample { nanf, in.right } : in, 0.3);
        ASSERT_TRUE(sameBits(out, n % 7 == 0 ? StereoSample { 0.0f, in.right } : in)) << n;
    }
    EXPECT_FALSE(engine.hasImprint());
}

TEST(ReferenceImprint, FullyWetWithoutDepthIsTheSectionCascadeTimesTheOutputGain)
{
    for (const double rate : { 8000.0, 48000.0, 384000.0 })
    {
        const auto imprint = handMadeImprint(rate);
        auto engine = referenceImprint(rate, imprint, 1.0, 0.0, 0.5, 0.0);
        SectionCascade left;
        SectionCascade right;
        // The wet control reaches 1 in 10 ms.
        const auto ramp = static_cast<std::uint64_t>(0.01 * rate) + 1;
        for (std::uint64_t n = 0; n < ramp + 4000; ++n)
        {
            const StereoSample in = noiseFrameAt(n);
            const StereoSample out = engine.process(in, static_cast<double>(n % 1000) / 1000.0);
            const double l = left.process(imprint, in.left);
            const double r = right.process(imprint, in.right);
            if (n < ramp)
                continue;
            ASSERT_NEAR(out.left, l, 1.0e-5 * (1.0 + std::abs(l))) << rate << " Hz, sample " << n;
            ASSERT_NEAR(out.right, r, 1.0e-5 * (1.0 + std::abs(r))) << rate << " Hz, sample " << n;
        }
    }
}

TEST(ReferenceImprint, TheEnvelopeGainFollowsThePhaseDepthAndShape)
{
    // The fixture's envelope runs 0.2 .. 1 and back, with 1 at step 31 and 0.2 at step 0.
    const auto imprint = flatImprint(48000.0, 7, 1.0);
    const auto e = imprint.envelope;
    const auto between = [&](std::size_t k, std::size_t next, double t) { return e[k] + (e[next] - e[k]) * t; };
    struct Case
    {
        const char* what;
        double phase;
        double wet;   // VAR A
        double depth; // VAR B
        double shape; // VAR D
        double gain;  // what the output is of the input once everything settled
    };
    const double m16 = e[16];
    const double wrap = between(31, 0, 0.5);
    const Case cases[] = {
        { "no depth: the envelope has no say", 0.5, 1.0, 0.0, 1.0, 1.0 },
        { "dry at full depth: the input scaled by the envelope", 0.5, 0.0, 1.0, 0.0, m16 },
        { "between two steps", (3.0 + 0.25) / 32.0, 1.0, 1.0, 0.0, between(3, 4, 0.25) },
        { "across the wrap from the last step to the first", 31.5 / 32.0, 1.0, 1.0, 0.0, wrap },
        { "shape 1 cubes the envelope", 31.5 / 32.0, 1.0, 1.0, 1.0, wrap * wrap * wrap },
        { "shape 0.5 halfway to the cube", 0.5, 1.0, 1.0, 0.5, m16 + 0.5 * (m16 * m16 * m16 - m16) },
        { "half depth", 0.5, 1.0, 0.5, 0.0, 0.5 * m16 + 0.5 },
        { "a phase past 1 reads its fraction", 1.5, 1.0, 1.0, 0.0, m16 },
        { "a negative phase reads its fraction", -0.5, 1.0, 1.0, 0.0, m16 },
        { "a phase that is not a number reads the first step", nan, 1.0, 1.0, 0.0, e[0] },
    };
    for (const auto& c : cases)
    {
        // VAR C 0: the pattern gain follows within 2 ms.
        auto engine = referenceImprint(48000.0, imprint, c.wet, c.depth, 0.0, c.shape);
        StereoSample out;
        for (int n = 0; n < 4800; ++n)
            out = engine.process({ 0.5f, -0.25f }, c.phase);
        EXPECT_NEAR(out.left, 0.5 * c.gain, 1.0e-6) << c.what;
        EXPECT_NEAR(out.right, -0.25 * c.gain, 1.0e-6) << c.what;
    }
}

TEST(ReferenceImprint, AResetKeepsTheReferenceAndAPrepareForgetsIt)
{
    const auto imprint = flatImprint(48000.0, 9, 0.5);
    auto engine = referenceImprint(48000.0, imprint, 1.0, 0.0, 0.5, 0.0);
    engine.configure(imprint, 1.0, 0.0, 0.5, 0.0);
    const auto settled = [&]
    {
        StereoSample out;
        for (int n = 0; n < 1000; ++n)
            out = engine.process({ 1.0f, 1.0f }, 0.0);
        return out.left;
    };
    EXPECT_FLOAT_EQ(settled(), 0.5f);
    engine.reset();
    EXPECT_TRUE(engine.hasImprint());
    EXPECT_FLOAT_EQ(settled(), 0.5f) << "the controls ramp in again, the reference stays";
    engine.prepare(48000.0);
    EXPECT_FALSE(engine.hasImprint());
    EXPECT_FLOAT_EQ(settled(), 1.0f) << "the input passes until a reference arrives again";
}

TEST(ReferenceImprint, ANewReferenceCrossfadesOverARaisedCosineOf10Ms)
{
    for (const double rate : { 8000.0, 48000.0 })
    {
        const auto length = static_cast<std::uint32_t>(0.01 * rate);
        auto engine = referenceImprint(rate, flatImprint(rate, 1, 0.5), 1.0, 0.0, 0.5, 0.0);
        for (int n = 0; n < 2000; ++n)
            (void) engine.process({ 1.0f, 1.0f }, 0.0);
        engine.configure(flatImprint(rate, 2, 1.0), 1.0, 0.0, 0.5, 0.0);
        for (std::uint32_t k = 1; k <= length; ++k)
        {
            const double v = 0.5 - 0.5 * std::cos(std::numbers::pi * k / length);
            ASSERT_NEAR(engine.process({ 1.0f, 1.0f }, 0.0).left, 0.5 + 0.5 * v, 1.0e-6) << rate << " Hz, " << k;
        }
        EXPECT_FALSE(engine.referenceState().fading());
        EXPECT_EQ(engine.referenceState().sounding, 2u);
    }
}

// =================================================================================================================
// Groove and Harmony

enum class Variant
{
    groove,
    harmony,
};

const char* nameOf(Variant v)
{
    return v == Variant::groove ? "Groove" : "Harmony";
}

struct Voice
{
    Variant variant;
    ImprintResynthesis engine;

    Voice(Variant v, double rate) : variant(v)
    {
        if (v == Variant::groove)
            engine.prepareGroove(rate);
        else
            engine.prepareHarmony(rate);
    }

    StereoSample step(StereoSample in, double phase, bool running = true)
    {
        return variant == Variant::groove ? engine.processGroove(in, phase, running)
                                          : engine.processHarmony(in, phase, running);
    }
};

// A recipe that plays one partial and no noise: tonality 1, so that VAR A 1 leaves only the tonal part.
ImprintRecipe pureTone(float hz)
{
    ImprintRecipe recipe;
    recipe.partials = { { { hz, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f } } };
    recipe.tonality = 1.0f;
    return recipe;
}

double rms(const std::vector<double>& x)
{
    double sum = 0.0;
    for (const double v : x)
        sum += v * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The level of one frequency in a signal (a single DFT bin at any frequency), as an amplitude.
double levelAt(const std::vector<double>& x, double hz, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t n = 0; n < x.size(); ++n)
    {
        const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate;
        re += x[n] * std::cos(w);
        im += x[n] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

// The left output of `count` samples with the phase moving by `step` per sample from `phase`.
std::vector<double> play(Voice& voice, std::size_t count, double phase = 0.0, double step = 1.0e-5, bool running = true)
{
    std::vector<double> out(count);
    for (std::size_t n = 0; n < count; ++n)
    {
        out[n] = voice.step(noiseFrameAt(n), phase, running).left;
        phase += step;
        phase -= std::floor(phase);
    }
    return out;
}

TEST(ImprintResynthesis, WithoutAValidImprintTheInputPasses)
{
    for (const auto variant : { Variant::groove, Variant::harmony })
    {
        Voice voice(variant, 48000.0);
        auto invalid = handMadeImprint(48000.0);
        invalid.valid = false;
        voice.engine.configure(invalid, 0.5, 0.5, 0.5, 0.5);
        for (std::uint64_t n = 0; n < 1000; ++n)
            ASSERT_TRUE(sameBits(voice.step(noiseFrameAt(n), 0.25), noiseFrameAt(n))) << nameOf(variant) << " " << n;
    }
}

TEST(ImprintResynthesis, TheVoiceReplacesTheInputAndFadesOutWithinMillisecondsWhenTheClockStops)
{
    const double rate = 48000.0;
    for (const auto variant : { Variant::groove, Variant::harmony })
    {
        SCOPED_TRACE(nameOf(variant));
        Voice stopped(variant, rate);
        stopped.engine.configure(handMadeImprint(rate), 0.5, 0.5, 0.9, 0.3);
        for (const double x : play(stopped, 4800, 0.0, 1.0e-5, false))
            ASSERT_EQ(x, 0.0) << "stopped from the start: silent, whatever the input";

        // Not the input: the same voice plays on silence, bit for bit.
        Voice voice(variant, rate);
        Voice quiet(variant, rate);
        for (auto* v : { &voice, &quiet })
            v->engine.configure(handMadeImprint(rate), 0.5, 0.5, 0.9, 0.3);
        double phase = 0.0;
        for (std::uint64_t n = 0; n < 24000; ++n, phase += 1.0e-5)
            ASSERT_TRUE(sameBits(voice.step(noiseFrameAt(n), phase), quiet.step({}, phase))) << n;

        const auto playing = play(voice, 24000);
        EXPECT_GT(rms(playing), 1.0e-3);
        // The clock gate closes with a 3 ms time constant: 20 ms later less than 0.2 % is left.
        const auto after = play(voice, 960, 0.24, 1.0e-5, false);
        const std::vector<double> tail(after.end() - 96, after.end());
        EXPECT_LT(rms(tail), 0.002 * rms(playing));
    }
}

TEST(ImprintResynthesis, AReferenceWithoutOnsetsSoundsThroughTheGridOrTheBody)
{
    struct Case
    {
        const char* what;
        Variant variant;
        double b;
        double c;
        double d;
        float tonality;
        bool sounds;
    };
    const Case cases[] = {
        { "Groove, accents from VAR B below 1", Variant::groove, 0.5, 0.0, 0.0, 0.6f, true },
        { "Groove, odd steps from VAR D at VAR B 1", Variant::groove, 1.0, 0.0, 1.0, 0.6f, true },
        { "Groove at VAR B 1 and VAR D 0 has no accent and no floor", Variant::groove, 1.0, 0.0, 0.0, 0.6f, false },
        { "Groove, the sustain floor of VAR C", Variant::groove, 1.0, 0.6, 0.0, 0.6f, true },
        { "Harmony, the body from tonality and density", Variant::harmony, 0.5, 0.0, 0.0, 0.6f, true },
        { "Harmony without tonality or floor", Variant::harmony, 0.5, 0.0, 0.0, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        ImprintRecipe recipe;
        recipe.onsetCount = 0;
        recipe.tonality = c.tonality;
        Voice voice(c.variant, 48000.0);
        voice.engine.configure(handMadeImprint(48000.0, recipe), 0.5, c.b, c.c, c.d);
        // The controls glide from their reset values; with the clock stopped nothing fires meanwhile.
        (void) play(voice, 48000, 0.0, 0.0, false);
        // Two whole cycles, so that the grid passes every step.
        const auto out = play(voice, 96000, 0.0, 1.0 / 48000.0);
        if (c.sounds)
            EXPECT_GT(rms(out), 1.0e-3) << c.what;
        else
            EXPECT_EQ(rms(out), 0.0) << c.what;
    }
}

TEST(ImprintResynthesis, GrooveBlendsInItsDegraderAboveVarDOfFiftyFivePercent)
{
    // A voice that VAR D cannot reach otherwise: one partial and no noise (VAR A 1, tonality 1), no onsets, and a
    // phase that stands still, so that no accent fires after the first. Each engine plays a second at VAR D 0.5
    // first, which leaves the clock gate within 1e-14 of 1 and the degrader untouched, then glides to its VAR D.
    const double rate = 48000.0;
    auto recipe = pureTone(440.0f);
    recipe.onsetCount = 0;
    const auto imprint = handMadeImprint(rate, recipe);
    const auto start = [&](Voice& voice, double d)
    {
        voice.engine.configure(imprint, 1.0, 0.5, 0.8, 0.5);
        voice.engine.resetStateGroove(); // the controls start at their targets
        for (std::uint64_t n = 0; n < 48000; ++n)
            (void) voice.step(noiseFrameAt(n), 0.5);
        voice.engine.configure(imprint, 1.0, 0.5, 0.8, d);
    };
    // The degrader of the resynthesis: 8 bits, clock ratio 0.21, jitter 0.07, slew 0.13, seeded "IMPR".
    const vorlen::v5::DigitalDegrade::Settings degraderSettings { 8, 0.21, 0.07, 0.13, 0x494D5052u };
    const double glide = 1.0 - std::exp(-1.0 / (0.012 * rate));

    for (const double d : { 0.3, 0.55, 0.7, 1.0 })
    {
        SCOPED_TRACE(d);
        Voice plain(Variant::groove, rate);
        start(plain, 0.5);
        Voice blended(Variant::groove, rate);
        start(blended, d);
        vorlen::v5::DigitalDegrade degrader;
        degrader.prepare(rate);
        degrader.configure(degraderSettings);

        double smoothedD = 0.5;
        double largestBlend = 0.0;
        for (std::uint64_t n = 48000; n < 48000 + 24000; ++n)
        {
            const auto out = plain.step(noiseFrameAt(n), 0.5);
            const auto got = blended.step(noiseFrameAt(n), 0.5);
            smoothedD += (d - smoothedD) * glide;
            if (smoothedD <= 0.55)
            {
                ASSERT_TRUE(sameBits(got, out)) << "sample " << n << ": no blend at or below 0.55";
                continue;
            }
            const double k = 0.65 * (smoothedD - 0.55);
            const auto degraded = degrader.process(out);
            ASSERT_NEAR(got.left, out.left + k * (degraded.left - out.left), 1e-6) << "sample " << n;
            ASSERT_NEAR(got.right, out.right + k * (degraded.right - out.right), 1e-6) << "sample " << n;
            largestBlend = std::max(largestBlend, std::abs(static_cast<double>(got.left) - out.left));
        }
        if (d > 0.55)
        {
            EXPECT_GT(largestBlend, 1e-3) << "the degrader is audible";
        }
    }
}

TEST(ImprintResynthesis, HarmonyTransposesByWholeSemitonesAndDropsOnlyTheLayersAboveTheLimit)
{
    struct Ratio
    {
        double b;
        double ratio;
    };
    const Ratio ratios[] = { { 0.5, 1.0 }, { 0.0, 0.5 }, { 1.0, 2.0 }, { 0.52, 1.0 }, { 0.53, std::exp2(1.0 / 12.0) } };
    for (const auto& r : ratios)
    {
        Voice voice(Variant::harmony, 48000.0);
        voice.engine.configure(handMadeImprint(48000.0), 0.5, r.b, 0.5, 0.5);
        EXPECT_DOUBLE_EQ(voice.engine.pitchRatioTarget(), r.ratio) << "VAR B " << r.b;
    }

    // One partial at 440 Hz, VAR D 0 (no fifth or octave): the tone itself, transposed.
    for (const auto& r : { ratios[0], ratios[1], ratios[2] })
    {
        Voice voice(Variant::harmony, 48000.0);
        voice.engine.configure(handMadeImprint(48000.0, pureTone(440.0f)), 1.0, r.b, 1.0, 0.0);
        auto out = play(voice, 48000 + 9600);
        out.erase(out.begin(), out.begin() + 9600); // the smoothed controls settle first
        const double hz = 440.0 * r.ratio;
        EXPECT_GT(levelAt(out, hz, 48000.0), 20.0 * levelAt(out, hz * 1.5, 48000.0)) << "VAR B " << r.b;
        EXPECT_GT(levelAt(out, hz, 48000.0), 20.0 * levelAt(out, hz / 1.5, 48000.0)) << "VAR B " << r.b;
    }

    // At 8 kHz a partial at 2000 Hz keeps its fifth at 3000 Hz (0.375 of the rate) but loses its octave at 4000 Hz.
    Voice voice(Variant::harmony, 8000.0);
    voice.engine.configure(handMadeImprint(8000.0, pureTone(2000.0f)), 1.0, 0.5, 1.0, 1.0);
    auto out = play(voice, 8000 + 1600);
    out.erase(out.begin(), out.begin() + 1600);
    const double fundamental = levelAt(out, 2000.0, 8000.0);
    EXPECT_GT(fundamental, 1.0e-3);
    EXPECT_NEAR(levelAt(out, 3000.0, 8000.0) / fundamental, 0.47, 0.02) << "the fifth at its left weight";
    EXPECT_LT(levelAt(out, 3999.0, 8000.0), 1.0e-3 * fundamental) << "no octave layer";
}

TEST(ImprintResynthesis, AnOnsetFiresOnItsWayForwardAndAfterAWrapButNotAfterAJump)
{
    // Harmony with a single onset, a pure tone and no body of its own: it sounds only once the onset fired.
    struct Case
    {
        const char* what;
        double from;
        double to;
        float onset;
        bool fires;
    };
    const Case cases[] = {
        { "passing it", 0.30, 0.31, 0.305f, true },
        { "wrapping from 0.99 to 0.01 starts again from the first", 0.99, 0.01, 0.005f, true },
        { "wrapping from 0.99 to 0.2 fires what lies before the new position", 0.99, 0.2, 0.005f, true },
        { "half a cycle back or less is a jump: the onsets are re-aimed", 0.6, 0.2, 0.005f, false },
        { "a jump forward skips what it passed", 0.1, 0.5, 0.3f, false },
        { "a jump lands just past an onset", 0.1, 0.5, 0.4995f, true },
    };
    for (const auto& c : cases)
    {
        auto recipe = pureTone(440.0f);
        recipe.onsets[0] = { c.onset, 1.0f, 0.5f };
        recipe.onsetCount = 1;
        recipe.density = 0.0;
        Voice voice(Variant::harmony, 48000.0);
        voice.engine.configure(handMadeImprint(48000.0, recipe), 1.0, 0.5, 0.0, 0.0);
        // Settle at the start position, where nothing fires: the onset lies elsewhere.
        const auto before = play(voice, 2400, c.from, 0.0);
        ASSERT_EQ(rms(before), 0.0) << c.what;
        const auto after = play(voice, 480, c.to, 0.0);
        if (c.fires)
            EXPECT_GT(rms(after), 1.0e-2) << c.what;
        else
            EXPECT_EQ(rms(after), 0.0) << c.what;
    }
}

TEST(ImprintResynthesis, ANoteTriggerExcitesALoadedVoice)
{
    auto recipe = pureTone(440.0f);
    recipe.onsetCount = 0;
    recipe.density = 0.0;
    Voice voice(Variant::harmony, 48000.0);
    voice.engine.configure(handMadeImprint(48000.0, recipe), 1.0, 0.5, 0.0, 0.0);
    EXPECT_EQ(rms(play(voice, 2400)), 0.0);
    voice.engine.noteTrigger();
    EXPECT_GT(rms(play(voice, 480)), 1.0e-2);
}

// =================================================================================================================
// Morph

std::unique_ptr<ImprintMorph> morph(double rate, const PreparedImprint& imprint, double a, double b, double c, double d)
{
    auto engine = std::make_unique<ImprintMorph>();
    engine->prepare(rate);
    engine->configure(imprint, a, b, c, d);
    // As a switch to the slot leaves it: the smoothed controls at their targets.
    engine->resetState();
    return engine;
}

TEST(ImprintMorph, WithoutMorphOrResonatorsTheInputComesBackOneLatencyLate)
{
    for (const double rate : { 8000.0, 48000.0, 384000.0 })
    {
        for (const bool validAtlas : { true, false })
        {
            ImprintRecipe recipe;
            recipe.atlasValid = validAtlas;
            // An imprint without a valid atlas is not taken at all: the frames pass unchanged whatever the controls.
            auto engine =
                morph(rate, handMadeImprint(rate, recipe), validAtlas ? 0.0 : 1.0, 0.4, 0.5, validAtlas ? 0.0 : 1.0);
            EXPECT_EQ(engine->hasImprint(), validAtlas);
            for (std::uint64_t n = 0; n < 6000; ++n)
            {
                const auto out = engine->process(noiseFrameAt(n), 0.3, true);
                const auto expected =
                    n >= ImprintMorph::frameSize ? noiseFrameAt(n - ImprintMorph::frameSize) : StereoSample {};
                ASSERT_NEAR(out.left, expected.left, 1.0e-6) << rate << " Hz, sample " << n;
                ASSERT_NEAR(out.right, expected.right, 1.0e-6) << rate << " Hz, sample " << n;
            }
        }
    }
}

TEST(ImprintMorph, TheResonatorsRingWithVarDAndAreClearedWithoutMorphOrResonators)
{
    auto engine = morph(48000.0, handMadeImprint(48000.0), 0.8, 0.4, 0.5, 0.8);
    for (std::uint64_t n = 0; n < 9600; ++n)
        (void) engine->process(noiseFrameAt(n), 0.3, true);
    const auto ringing = [&]
    {
        double largest = 0.0;
        for (int c = 0; c < 2; ++c)
            for (std::uint32_t k = 0; k < ImprintMorph::binCount; ++k)
                largest = std::max(largest, std::abs(engine->resonator(c, k)));
        return largest;
    };
    EXPECT_GT(ringing(), 1.0e-3);
    // VAR A and VAR D glide to 0 with 12 ms; once both are below 1e-6 the frames pass unchanged.
    engine->configure(handMadeImprint(48000.0), 0.0, 0.4, 0.5, 0.0);
    for (std::uint64_t n = 0; n < 24000; ++n)
        (void) engine->process(noiseFrameAt(n), 0.3, true);
    EXPECT_EQ(ringing(), 0.0);
}

TEST(ImprintMorph, AToneOnABinCentreStillSoundsTheReferencesSpectrumAroundIt)
{
    // A cosine on bin 32 leaves every bin beyond its neighbours silent; those take a phase of their own and the
    // atlas's level, so the morphed frames sound across the spectrum (and never divide 0 by 0).
    const double rate = 48000.0;
    const double hz = 32.0 * rate / ImprintMorph::frameSize;
    for (const double a : { 0.0, 1.0 })
    {
        auto engine = morph(rate, handMadeImprint(rate), a, 0.4, 0.5, 0.0);
        std::vector<double> out;
        // Whole cycles of every bin's frequency are measured, so that the tone itself adds nothing at bin 100.
        for (std::uint64_t n = 0; n < 4096 + 38 * ImprintMorph::frameSize; ++n)
        {
            const auto x = static_cast<float>(0.5 * std::cos(2.0 * std::numbers::pi * hz * n / rate));
            const auto y = engine->process({ x, x }, 0.3, false);
            ASSERT_TRUE(std::isfinite(y.left) && std::isfinite(y.right)) << n;
            if (n >= 4096)
                out.push_back(y.left);
        }
        const double far = levelAt(out, 100.0 * rate / ImprintMorph::frameSize, rate);
        if (a == 0.0)
            EXPECT_LT(far, 1.0e-6) << "no morph: only the tone";
        else
            EXPECT_GT(far, 5.0e-4) << "full morph";
    }
}

TEST(ImprintMorph, AMonoInputRingsApartThroughTheDetunedResonators)
{
    // The left resonators turn a little sharp and the right ones a little flat; with the atlas balanced, that is all
    // that tells the channels apart.
    auto imprint = handMadeImprint(48000.0);
    imprint.features.atlas.balance.fill(0);
    for (const double d : { 0.0, 1.0 })
    {
        auto engine = morph(48000.0, imprint, 0.7, 0.4, 0.5, d);
        double apart = 0.0;
        for (std::uint64_t n = 0; n < 24000; ++n)
        {
            const float x = noiseAt(n, 0);
            const auto y = engine->process({ x, x }, 0.3, true);
            apart = std::max(apart, static_cast<double>(std::abs(y.left - y.right)));
        }
        if (d == 0.0)
            EXPECT_LT(apart, 1.0e-5) << "without resonators the channels stay together";
        else
            EXPECT_GT(apart, 1.0e-2) << "with resonators they drift apart";
    }
}

TEST(ImprintMorph, VarCShiftsTheAtlasByTenBandsEachWayAndRollsOffBeyondIt)
{
    // Every atlas frame the same: band b at (b + 1) / 32, so a bin's envelope names the band it reads.
    auto imprint = handMadeImprint(48000.0);
    for (std::size_t f = 0; f < 32; ++f)
        for (std::size_t b = 0; b < 32; ++b)
            imprint.features.atlas.magnitudes[f * 32 + b] =
                static_cast<std::uint16_t>(std::lround(65535.0 / 4.0 * static_cast<double>(b + 1) / 32.0));
    const auto band = [](double q) { return (std::clamp(q, 0.0, 31.0) + 1.0) / 32.0; };
    struct Case
    {
        double c;
        double shift;
    };
    for (const auto& c : { Case { 0.5, 0.0 }, Case { 0.0, -10.0 }, Case { 1.0, 10.0 }, Case { 0.75, 5.0 } })
    {
        std::array<double, ImprintMorph::binCount> env {};
        (void) ImprintMorph::atlasEnvelope(imprint, 0.4, c.c, 0.0, false, 0.0, 0.0, env);
        for (std::uint32_t k = 0; k < ImprintMorph::binCount; ++k)
        {
            const double q = imprint.binBand[k] - c.shift;
            const double rolloff = q < 0.0    ? std::max(1.0 + 0.18 * q, 0.08)
                                   : q > 31.0 ? std::max(1.0 - 0.18 * (q - 31.0), 0.08)
                                              : 1.0;
            ASSERT_NEAR(env[k], band(q) * rolloff, 1.0e-4) << "VAR C " << c.c << ", bin " << k;
        }
    }
    // Far beyond the atlas the roll-off stops at 0.08 of the last band.
    std::array<double, ImprintMorph::binCount> env {};
    (void) ImprintMorph::atlasEnvelope(imprint, 0.4, 0.0, 0.0, false, 0.0, 0.0, env);
    EXPECT_NEAR(env.back(), 0.08, 1.0e-4);
}

TEST(ImprintMorph, ThePositionMovesWithThePhaseOnlyWhileRunningAndWithTransients)
{
    // Frame f of the atlas has its own balance: the balance returned names the frame read.
    auto imprint = handMadeImprint(48000.0);
    for (std::size_t f = 0; f < 32; ++f)
        imprint.features.atlas.balance[f] = static_cast<std::int8_t>(3 * static_cast<int>(f) - 48);
    const auto frameRead = [&](double b, double d, bool running, double phase, double transient)
    {
        std::array<double, ImprintMorph::binCount> env {};
        return (100.0 * ImprintMorph::atlasEnvelope(imprint, b, 0.5, d, running, phase, transient, env) + 48.0) / 3.0;
    };
    // position = B + D (0.18 transient + 0.35 phase), read at 31 x its fraction.
    EXPECT_NEAR(frameRead(0.5, 1.0, false, 0.8, 0.0), 15.5, 1.0e-9);
    EXPECT_NEAR(frameRead(0.2, 1.0, true, 0.8, 0.0), 31.0 * 0.48, 1.0e-9);
    EXPECT_NEAR(frameRead(0.2, 0.5, true, 0.8, 1.0), 31.0 * (0.2 + 0.5 * (0.18 + 0.28)), 1.0e-9);
    EXPECT_NEAR(frameRead(0.9, 1.0, true, 0.8, 0.0), 31.0 * (0.9 + 0.28 - 1.0), 1.0e-9) << "the position wraps";
}

TEST(ImprintMorph, ANoteTriggersAccentDecaysByAFifthPerFrame)
{
    auto engine = morph(48000.0, handMadeImprint(48000.0), 0.5, 0.4, 0.5, 0.5);
    engine->noteTrigger();
    for (int frame = 1; frame <= 10; ++frame)
    {
        for (std::uint32_t n = 0; n < ImprintMorph::hop; ++n)
            (void) engine->process({ 0.1f, 0.1f }, 0.3, true);
        ASSERT_NEAR(engine->getAccent(), std::pow(0.82, frame), 1.0e-12) << frame;
    }
    EXPECT_LT(engine->getAccent(), 0.15);
}

// =================================================================================================================
// Runs: the engine core hands slots 12 and 15 whole stretches of samples, which must give the frames of one call per
// sample, through a change of reference and non-finite input.

// The input of sample n: noise with a hostile value now and then.
StereoSample runInputAt(std::uint64_t n)
{
    StereoSample in = noiseFrameAt(n);
    if (n % 997 == 3)
        in.left = nanf;
    if (n % 1301 == 7)
        in.right = std::numeric_limits<float>::infinity();
    return in;
}

double runPhaseAt(std::uint64_t n)
{
    return std::fmod(static_cast<double>(n) / 9000.0, 1.0);
}

// Uneven stretches, cycling: a single sample, odd lengths and ones longer than a frame's hop.
constexpr std::array<std::uint32_t, 5> stretchLengths { 1, 17, 64, 200, 5 };
constexpr std::uint64_t runSamples = 24000;
constexpr std::uint64_t secondReferenceAt = 9000;

TEST(ImprintEngines, RunsGiveTheFramesOfOneCallPerSample)
{
    constexpr double rate = 48000.0;
    ImprintRecipe second;
    second.referenceId = 0xB0B;
    second.tiltDb = { -5.0, 3.0, 0.0, 4.5, -2.0, 6.0 };
    const PreparedImprint first = handMadeImprint(rate);
    const PreparedImprint next = handMadeImprint(rate, second);

    {
        ReferenceImprint single = referenceImprint(rate, first, 0.8, 0.6, 0.3, 0.7);
        ReferenceImprint runs = referenceImprint(rate, first, 0.8, 0.6, 0.3, 0.7);
        std::vector<StereoSample> expected(runSamples);
        std::vector<StereoSample> got(runSamples);
        std::vector<StereoSample> in(runSamples);
        std::vector<double> phases(runSamples);
        for (std::uint64_t n = 0; n < runSamples; ++n)
        {
            in[n] = runInputAt(n);
            phases[n] = runPhaseAt(n);
        }
        for (std::uint64_t n = 0, k = 0; n < runSamples; ++k)
        {
            if (n >= secondReferenceAt && n < secondReferenceAt + 256)
            {
                single.configure(next, 0.8, 0.6, 0.3, 0.7);
                runs.configure(next, 0.8, 0.6, 0.3, 0.7);
            }
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(stretchLengths[k % 5], runSamples - n));
            for (std::uint32_t i = 0; i < count; ++i)
                expected[n + i] = single.process(in[n + i], phases[n + i]);
            runs.processRun(in.data() + n, phases.data() + n, got.data() + n, count);
            n += count;
        }
        EXPECT_EQ(firstDifference(expected, got), noDifference) << "Reference Imprint";
    }
    {
        auto single = morph(rate, first, 0.7, 0.4, 0.6, 0.6);
        auto runs = morph(rate, first, 0.7, 0.4, 0.6, 0.6);
        std::vector<StereoSample> expected;
        std::vector<StereoSample> got(runSamples);
        for (std::uint64_t n = 0; n < runSamples; ++n)
        {
            if (n == secondReferenceAt)
                single->configure(next, 0.7, 0.4, 0.6, 0.6);
            expected.push_back(single->process(runInputAt(n), runPhaseAt(n), true));
        }
        std::vector<StereoSample> in(runSamples);
        for (std::uint64_t n = 0; n < runSamples; ++n)
            in[n] = runInputAt(n);
        // A stretch stops where a frame completes, and reads the phase of its last sample.
        for (std::uint64_t n = 0, k = 0; n < runSamples; ++k)
        {
            if (n == secondReferenceAt)
                runs->configure(next, 0.7, 0.4, 0.6, 0.6);
            const std::uint64_t limit = n < secondReferenceAt ? secondReferenceAt : runSamples;
            const auto count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>({ stretchLengths[k % 5], runs->samplesToFrame(), limit - n }));
            runs->processRun(in.data() + n, got.data() + n, count, runPhaseAt(n + count - 1), true);
            n += count;
        }
        EXPECT_EQ(firstDifference(expected, got), noDifference) << "Morph";
    }
}

// =================================================================================================================
// The crossfades and the queue of references, shared by the imprint engines

struct ReferenceImprintFader
{
    static constexpr const char* name = "Reference Imprint";
    static constexpr double fadeSeconds = 0.01;
    static constexpr bool comparesRate = true;
    ReferenceImprint engine;
    explicit ReferenceImprintFader(double rate) { engine.prepare(rate); }
    void configure(const PreparedImprint& p) { engine.configure(p, 1.0, 0.5, 0.5, 0.5); }
    void step() { (void) engine.process({ 0.1f, -0.1f }, 0.25); }
    vorlen::v5::ReferenceFadeState state() const { return engine.referenceState(); }
};

template <Variant variant>
struct ResynthesisFader
{
    static constexpr const char* name = variant == Variant::groove ? "Groove" : "Harmony";
    static constexpr double fadeSeconds = 0.02;
    static constexpr bool comparesRate = false;
    Voice voice;
    explicit ResynthesisFader(double rate) : voice(variant, rate) {}
    void configure(const PreparedImprint& p) { voice.engine.configure(p, 0.5, 0.5, 0.5, 0.5); }
    void step() { (void) voice.step({ 0.1f, -0.1f }, 0.25); }
    vorlen::v5::ReferenceFadeState state() const { return voice.engine.referenceState(); }
};

struct MorphFader
{
    static constexpr const char* name = "Morph";
    static constexpr double fadeSeconds = 0.02;
    static constexpr bool comparesRate = false;
    std::unique_ptr<ImprintMorph> engine = std::make_unique<ImprintMorph>();
    explicit MorphFader(double rate) { engine->prepare(rate); }
    void configure(const PreparedImprint& p) { engine->configure(p, 0.5, 0.5, 0.5, 0.5); }
    void step() { (void) engine->process({ 0.1f, -0.1f }, 0.25, true); }
    vorlen::v5::ReferenceFadeState state() const { return engine->referenceState(); }
};

template <typename Fader>
class ReferenceFades : public ::testing::Test
{
};

using Faders = ::testing::Types<ReferenceImprintFader, ResynthesisFader<Variant::groove>,
                                ResynthesisFader<Variant::harmony>, MorphFader>;
TYPED_TEST_SUITE(ReferenceFades, Faders);

TYPED_TEST(ReferenceFades, TheFadeLastsItsTimeAtEveryRate)
{
    for (const double rate : { 8000.0, 44100.0, 48000.0, 384000.0 })
    {
        TypeParam fader(rate);
        EXPECT_EQ(fader.state().lengthSamples, static_cast<std::uint32_t>(TypeParam::fadeSeconds * rate)) << rate;
        fader.configure(handMadeImprint(rate, {}));
        EXPECT_FALSE(fader.state().fading()) << "the first reference loads at once";
        ImprintRecipe other;
        other.referenceId = 2;
        fader.configure(handMadeImprint(rate, other));
        for (std::uint32_t k = 1; k < fader.state().lengthSamples; ++k)
            fader.step();
        EXPECT_TRUE(fader.state().fading()) << rate;
        EXPECT_EQ(fader.state().incoming, 2u);
        fader.step();
        EXPECT_FALSE(fader.state().fading()) << rate;
        EXPECT_EQ(fader.state().sounding, 2u);
    }
}

TYPED_TEST(ReferenceFades, ReferencesArrivingDuringAFadeWaitForItsEnd)
{
    // Each step hands over a reference (a non-zero id) or runs some fade lengths' worth of samples (0), then says
    // what the engine plays, fades in and holds back.
    struct Step
    {
        std::uint64_t configure;
        double runFades;
        std::uint64_t active;
        std::uint64_t incoming; // 0: no fade runs
        int pending;            // -1: either way (the voices hold the reference fading in back, to no effect)
    };
    struct Scenario
    {
        const char* what;
        std::vector<Step> steps;
    };
    const Scenario scenarios[] = {
        { "the same reference again changes nothing", { { 1, 0, 1, 0, false }, { 1, 0, 1, 0, false } } },
        { "a second waits for the running fade, then fades in",
          { { 1, 0, 1, 0, false },
            { 2, 0, 1, 2, false },
            { 0, 0.5, 1, 2, false },
            { 3, 0, 1, 2, true },
            { 0, 0.5, 2, 3, false },
            { 0, 1.0, 3, 0, false } } },
        { "a third replaces the queued one",
          { { 1, 0, 1, 0, false },
            { 2, 0, 1, 2, false },
            { 3, 0, 1, 2, true },
            { 4, 0, 1, 2, true },
            { 0, 1.0, 2, 4, false },
            { 0, 1.0, 4, 0, false } } },
        { "returning to the reference fading in cancels the queue",
          { { 1, 0, 1, 0, false },
            { 2, 0, 1, 2, false },
            { 3, 0, 1, 2, true },
            { 2, 0, 1, 2, -1 },
            { 0, 1.0, 2, 0, false },
            { 0, 1.0, 2, 0, false } } },
    };
    const double rate = 48000.0;
    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE(scenario.what);
        TypeParam fader(rate);
        for (std::size_t i = 0; i < scenario.steps.size(); ++i)
        {
            const auto& step = scenario.steps[i];
            if (step.configure != 0)
            {
                ImprintRecipe recipe;
                recipe.referenceId = step.configure;
                fader.configure(handMadeImprint(rate, recipe));
            }
            const auto samples = static_cast<std::uint32_t>(std::lround(step.runFades * fader.state().lengthSamples));
            for (std::uint32_t k = 0; k < samples; ++k)
                fader.step();
            EXPECT_EQ(fader.state().sounding, step.active) << "step " << i;
            EXPECT_EQ(fader.state().incoming, step.incoming) << "step " << i;
            EXPECT_EQ(fader.state().fading(), step.incoming != 0) << "step " << i;
            if (step.pending >= 0)
            {
                EXPECT_EQ(fader.state().pending, step.pending == 1) << "step " << i;
            }
        }
    }
}

TYPED_TEST(ReferenceFades, TheSameReferencePreparedForAnotherRate)
{
    // The tilt filter is rate-bound, so Reference Imprint fades to the new preparation; the voices compare only the
    // reference.
    TypeParam fader(48000.0);
    fader.configure(handMadeImprint(48000.0, {}));
    fader.configure(handMadeImprint(44100.0, {}));
    EXPECT_EQ(fader.state().fading(), TypeParam::comparesRate);
}

// =================================================================================================================
// Through the engine core

// An engine playing slot 12, 13 or 14 with a reference of the given generation and output gain, motion off, on a
// constant input; the engine's own crossfade of the switch from slot 0 has ended.
struct ImprintRig
{
    std::unique_ptr<Engine> engine = preparedEngine({ 48000.0, 2 });
    EngineSettings sound;

    explicit ImprintRig(std::uint32_t slot)
    {
        sound = movingSound(slot);
        sound.motionEnabled = false;
        sound.varA = 1.0;
        sound.varB = 0.0;
        sound.imprint = {};
    }

    void refer(std::uint64_t generation, const PreparedImprint* imprint)
    {
        if (imprint != nullptr)
            engine->setImprint(generation, *imprint);
        sound.imprint = { generation, true, true };
        select(*engine, sound);
    }

    std::vector<float> run(std::size_t count, float input = 1.0f)
    {
        std::vector<float> out(count);
        for (auto& x : out)
            x = engine->processSample(input, input).left;
        return out;
    }
};

TEST(ImprintSlots, ANewPreparedImprintReachesTheSoundingEngineWhichFadesToIt)
{
    const auto first = flatImprint(48000.0, 11, 0.5);
    const auto second = flatImprint(48000.0, 12, 1.0);
    ImprintRig rig(12);
    rig.refer(5, &first);
    const auto settled = rig.run(rig.engine->switchLengthSamples() + 2048);
    ASSERT_EQ(settled.back(), 0.5f);

    // The same generation again, or a record whose generation the engine does not hold yet: nothing changes.
    rig.refer(5, &second);
    rig.refer(6, nullptr);
    for (const float x : rig.run(2048))
        ASSERT_EQ(x, 0.5f);

    // Once the engine holds it, the slot's engine fades to it at the next control tick; the aligned output follows a
    // latency later.
    rig.engine->setImprint(6, second);
    const std::size_t latency = fixedLatencySamples;
    const auto faded = rig.run(latency + 1024);
    EXPECT_EQ(faded[latency - 1], 0.5f);
    EXPECT_GT(faded[latency + 16 + 240], 0.7f);
    EXPECT_LT(faded[latency + 240 - 16], 0.8f);
    EXPECT_EQ(faded.back(), 1.0f);
}

TEST(ImprintSlots, TheOutgoingSlotKeepsItsReferenceThroughASwitch)
{
    // Slot 12 plays one reference at half gain; the switch to Sample Imprint comes with another reference. While the
    // switch crossfades, slot 12 must go on with its own, not fade to the incoming slot's.
    const auto first = flatImprint(48000.0, 11, 0.5);
    const auto second = flatImprint(48000.0, 12, 1.0);
    ImprintRig rig(12);
    rig.refer(5, &first);
    ASSERT_EQ(rig.run(rig.engine->switchLengthSamples() + 2048).back(), 0.5f);

    rig.engine->setImprint(6, second);
    auto sound = rig.sound;
    sound.algorithm = vorlen::v5::slotIndex(vorlen::v5::Slot::sampleImprint);
    sound.varA = sound.varD = 0.0; // the frames pass unchanged: the input itself
    sound.imprint = { 6, true, true };
    select(*rig.engine, sound);
    const auto out = rig.run(rig.engine->switchLengthSamples());
    const std::uint32_t fade = rig.engine->crossfadeSamples();
    for (std::uint32_t k = 0; k < fade; ++k)
    {
        const double v = 0.5 - 0.5 * std::cos(std::numbers::pi * (k + 1) / fade);
        ASSERT_NEAR(out[fixedLatencySamples + k], 0.5 * (1.0 - v) + v, 1.0e-5) << k;
    }
}

TEST(ImprintSlots, ANoteTriggerNoteExcitesTheResynthesisVoice)
{
    // Harmony without onsets, body or sustain floor is silent until something excites it.
    auto recipe = pureTone(440.0f);
    recipe.onsetCount = 0;
    recipe.density = 0.0;
    const auto imprint = handMadeImprint(48000.0, recipe);
    ImprintRig rig(14);
    rig.sound.varB = 0.5;
    rig.sound.varC = 0.0;
    rig.refer(5, &imprint);
    auto buffer = bufferSettings();
    buffer.midiMode = 2; // Note Trigger
    rig.engine->applyBufferSettings(buffer);
    for (const float x : rig.run(rig.engine->switchLengthSamples() + 4096, 0.0f))
        ASSERT_EQ(x, 0.0f);

    rig.engine->noteOn(0, 60);
    const auto excited = rig.run(fixedLatencySamples + 480, 0.0f);
    double largest = 0.0;
    for (std::size_t i = fixedLatencySamples; i < excited.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::abs(excited[i])));
    EXPECT_GT(largest, 0.05);
}
} // namespace
