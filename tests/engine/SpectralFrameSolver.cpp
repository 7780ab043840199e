// The frame solver of Spectral Freeze (v2): the bin-series fits and their root finder, the window line fit, and the
// solve passes with their per-frame budgets, run through the engine.
#include "Spectral/SpectralFrameSolver.h"

#include "Spectral/BinSeriesFits.h"
#include "Spectral/SpectralFreezeV2.h"
#include "Spectral/WindowLineFit.h"

#include <gtest/gtest.h>

#include "Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

using vorlen::v5::BinModel;
using vorlen::v5::Complex;
using vorlen::v5::SpectralFrameSolver;
using vorlen::v5::SpectralFreezeV2;
using vorlen::v5::StereoSample;
using vorlen::v5::WindowFit;
using vorlen::v5::WindowLineFit;
namespace binSeries = vorlen::v5::binSeries;
namespace modelKind = vorlen::v5::modelKind;

namespace
{
// This file's tests build their inputs from closed formulas, so the right answer is known before a
// fit runs. The helpers below make capture series, 512-sample windows and model banks; later tests
// pass them to the fits directly or through a capture job, while others drive a complete engine
// sample by sample.
constexpr double pi = std::numbers::pi;

// A capture series, newest first: the sum over the pairs of P z^-m + Q conj(z)^-m with z = exp(i angle), plus
// complex noise of the given level relative to the first amplitude.
struct PairSeries
{
    // One conjugate pair of turning components. Going back one capture multiplies p by exp(-i
    // angle) and q by exp(i angle), so going forward p turns by z and q by conj(z). A fit is
    // expected to report them in that order, p at index 0 and q at index 1.
    struct Pair
    {
        double angle;
        Complex p;
        Complex q;
    };
    std::vector<Pair> pairs;
    // Scales both parts of the noise by this level times the magnitude of the first p. For p = 0.3
    // + 0.1i, about 0.316, a level of 1e-2 scales the draws by about 0.0032. Without pairs the
    // scale is the level itself.
    double noise = 0.0;
    std::uint32_t seed = 5u;

    // Element m is the capture m hops before the newest. With angle acos(0.5), a third of half a
    // turn, element 0 is p + q and element 3 is -(p + q), since both exponentials have turned by
    // half a turn. The generator is made anew from the seed, so equal seeds give the same draws,
    // and noiseless series of lengths 6 and 48 share their first six values.
    std::vector<Complex> make(std::size_t length) const
    {
        vorlen::test::Noise generator(seed);
        std::vector<Complex> y(length);
        for (std::size_t m = 0; m < length; ++m)
        {
            for (const auto& pair : pairs)
            {
                const Complex back = std::polar(1.0, -pair.angle * static_cast<double>(m));
                y[m] += pair.p * back + pair.q * std::conj(back);
            }
            // The real part is drawn in a statement of its own because C++ leaves the evaluation
            // order of two constructor arguments in parentheses open. With both draws inside
            // Complex(...), the parts could trade places between builds and a threshold test would
            // see other noise.
            const double re = generator.next();
            y[m] += noise * std::abs(pairs.empty() ? Complex(1.0) : pairs[0].p) * Complex(re, generator.next());
        }
        return y;
    }
};

// A window of sinusoids amplitude cos(omega n + phase), as the floats an input would hold.
std::array<float, 512> sinusoidWindow(const std::vector<std::array<double, 3>>& lines, double noise = 0.0)
{
    // The seed is fixed, so two windows with the same noise level carry identical noise and differ
    // only in their lines. A draw is taken for each sample even at level 0, where it contributes
    // nothing.
    vorlen::test::Noise generator(11u);
    std::array<float, 512> x {};
    for (std::size_t n = 0; n < 512; ++n)
    {
        double v = noise * generator.next();
        for (const auto& [amplitude, omega, phase] : lines)
            v += amplitude * std::cos(omega * static_cast<double>(n) + phase);
        // The rounding to float is part of the test data: it sets the smallest residual that a
        // perfect fit can leave, and the fit's cost and convergence checks are measured against
        // it.
        x[n] = static_cast<float>(v);
    }
    return x;
}

// Amplitude, radians per sample and phase. The two lowest lines are 0.0145 rad apart, little more
// than one bin of a 512-point transform (2 pi / 512 = 0.0123), so a fit has to separate lines that
// a spectrum of the window would largely merge.
const std::vector<std::array<double, 3>> fourLines {
    { 0.2, 0.0288, 0.3 }, { 0.15, 0.0433, 1.1 }, { 0.1, 0.0716, 2.0 }, { 0.05, 0.157, -0.7 }
};

// Models of every component count, turning at different rotations.
std::vector<BinModel> twoHopBank()
{
    // The remainder gives counts 1 to 8 twice over the 16 models: models 0 and 8 have one
    // component, models 7 and 15 have eight. Tests that change a rotation rely on this, as the
    // component they change must lie below the model's count.
    std::vector<BinModel> bank(16);
    for (std::size_t i = 0; i < bank.size(); ++i)
    {
        BinModel& m = bank[i];
        m.count = static_cast<std::uint32_t>(i % 8 + 1);
        for (std::uint32_t j = 0; j < BinModel::maxComponents; ++j)
        {
            // The rotations have magnitude 1, so moving a model turns its amplitudes without
            // growing or shrinking them. Slots from count on are zero.
            m.amplitudes[j] = j < m.count ? std::polar(0.1 + 0.01 * j, 0.3 * i + j) : Complex();
            m.rotations[j] = j < m.count ? std::polar(1.0, 0.05 * i - 0.37 * j) : Complex();
        }
    }
    return bank;
}
} // namespace

TEST(BinSeriesFits, PairShortRecoversAnExactPair)
{
    // The angle is chosen for its cosine of exactly one half, so the recovered rotation has a
    // closed form, 0.5 + i sqrt(0.75). Six noiseless captures must be enough to recover it to
    // 1e-12.
    const PairSeries series { { { std::acos(0.5), { 0.3, -0.2 }, { -0.1, 0.05 } } } };
    const auto y = series.make(6);
    BinModel model;
    ASSERT_TRUE(binSeries::fitPairShort(y, model));
    ASSERT_EQ(model.count, 2u);
    EXPECT_LT(std::abs(model.amplitudes[0] - Complex(0.3, -0.2)), 1e-12);
    EXPECT_LT(std::abs(model.amplitudes[1] - Complex(-0.1, 0.05)), 1e-12);
    EXPECT_LT(std::abs(model.rotations[0] - Complex(0.5, std::sqrt(0.75))), 1e-12);
}

TEST(BinSeriesFits, DegenerateSeriesFailEveryFit)
{
    // A constant series is a pair whose two rotations coincide at 1, so the captures cannot tell p
    // from q and no unique pair exists. The fits have to report failure here instead of dividing
    // by a vanishing determinant.
    const std::vector<Complex> constant(48, Complex(0.4, 0.1));
    const std::vector<Complex> zeros(48);
    BinModel model;
    EXPECT_FALSE(binSeries::fitPairShort(constant, model)) << "a constant turns by 1: c = 1";
    EXPECT_FALSE(binSeries::fitPairLong(constant, model));

    // The cache is filled from a hand-made pair of unit rotations (0.36 + 0.64 = 1). Its count is
    // asserted first, so that the refusal of the zero series below comes from the series and not
    // from an empty cache.
    vorlen::v5::ChannelRotationCache cache;
    BinModel pair;
    pair.count = 2;
    pair.rotations = { Complex(0.6, 0.8), Complex(0.6, -0.8) };
    cache.rebuild(pair);
    ASSERT_EQ(cache.count, 2u);
    EXPECT_FALSE(binSeries::fitPairShort(zeros, model));
    EXPECT_FALSE(binSeries::fitTwoPairsShort(zeros, model));
    EXPECT_FALSE(binSeries::fitSymmetricPrediction(zeros, 3, model).found);
    EXPECT_FALSE(binSeries::fitSymmetricPrediction(zeros, 4, model).found);
    EXPECT_FALSE(binSeries::fitPairLong(zeros, model));
    EXPECT_FALSE(binSeries::fitCachedRotations(zeros, cache, model));
    EXPECT_FALSE(binSeries::verifyModel(zeros, pair));
}

TEST(BinSeriesFits, EachFitReproducesWhatItModels)
{
    // Pairs with well-separated angles and no noise, so each fit is judged by structure alone: the
    // right number of pairs must be found, and a fit for fewer pairs than the series holds must
    // fail.
    const PairSeries two { { { 0.7, { 0.3, 0.1 }, { 0.2, -0.1 } }, { 1.9, { -0.1, 0.2 }, { 0.05, 0.0 } } } };
    const PairSeries three { { { 0.4, { 0.3, 0.1 }, { 0.2, -0.1 } },
                               { 1.2, { -0.1, 0.2 }, { 0.05, 0.02 } },
                               { 2.5, { 0.02, -0.03 }, { -0.04, 0.01 } } } };
    const PairSeries four { { { 0.3, { 0.3, 0.1 }, { 0.2, -0.1 } },
                              { 0.9, { -0.1, 0.2 }, { 0.05, 0.02 } },
                              { 1.7, { 0.02, -0.03 }, { -0.04, 0.01 } },
                              { 2.6, { 0.05, 0.05 }, { 0.01, -0.02 } } } };
    BinModel model;
    ASSERT_TRUE(binSeries::fitTwoPairsShort(two.make(6), model));
    EXPECT_EQ(model.count, 4u);
    EXPECT_TRUE(binSeries::verifyModel(two.make(48), model)) << "two pairs from 6 captures hold over 48";
    // One pair cannot reproduce a sum of two, even over six captures. The short fit must refuse
    // instead of returning the nearest pair, or a caller that tries simple models first would stop
    // too early.
    EXPECT_FALSE(binSeries::fitPairShort(two.make(6), model));

    const auto y3 = three.make(48);
    // The order counts pairs, not components: order 3 yields six components, a rotation and its
    // conjugate for each pair, and order 4 yields eight.
    const auto third = binSeries::fitSymmetricPrediction(y3, 3, model);
    ASSERT_TRUE(third.found);
    EXPECT_EQ(model.count, 6u);
    EXPECT_TRUE(binSeries::verifyModel(y3, model));

    const auto y4 = four.make(48);
    ASSERT_TRUE(binSeries::fitSymmetricPrediction(y4, 4, model).found);
    EXPECT_EQ(model.count, 8u);
    EXPECT_FALSE(binSeries::fitSymmetricPrediction(y4, 3, model).found) << "three pairs cannot explain four";

    // A neighbouring bin that sees the same sinusoids needs only its amplitudes.
    ASSERT_TRUE(binSeries::fitSymmetricPrediction(y3, 3, model).found);
    // The order-3 fit was repeated just above because model last held the result of the four-pair
    // series. The cache has to start from the three pairs, otherwise the refusal of the four-pair
    // series further down would prove nothing.
    vorlen::v5::ChannelRotationCache cache;
    cache.rebuild(model);
    ASSERT_TRUE(cache.holds(model));
    // Multiplying p by 0.5 + 0.5i shrinks it to about 0.71 of its size and turns it by an eighth
    // of a turn, while q and the angles stay. The rotations in the cache therefore still apply and
    // only amplitudes need solving.
    PairSeries neighbour = three;
    for (auto& pair : neighbour.pairs)
        pair.p *= Complex(0.5, 0.5);
    BinModel cached;
    ASSERT_TRUE(binSeries::fitCachedRotations(neighbour.make(48), cache, cached));
    EXPECT_TRUE(cache.holds(cached));
    EXPECT_FALSE(binSeries::fitCachedRotations(four.make(48), cache, cached)) << "other sinusoids";
}

TEST(BinSeriesFits, NoiseDecidesTheLongFits)
{
    // Both long fits see the same draws from the default seed, scaled 100 times apart, so the
    // level alone decides between acceptance and refusal. The short fit refuses even the lower
    // level, which the long one accepts.
    const PairSeries::Pair pair { 0.8, { 0.3, 0.1 }, { 0.2, -0.1 } };
    BinModel model;
    EXPECT_FALSE(binSeries::fitPairLong(PairSeries { { pair }, 1e-2 }.make(48), model)) << "noisy";
    EXPECT_TRUE(binSeries::fitPairLong(PairSeries { { pair }, 1e-4 }.make(48), model));
    EXPECT_FALSE(binSeries::fitPairShort(PairSeries { { pair }, 1e-4 }.make(6), model)) << "the short fit is exact";

    // Pure noise falls at the quick test on 8 equations before the full solve.
    std::vector<Complex> noise(48);
    vorlen::test::Noise generator(3u);
    for (auto& v : noise)
    {
        const double re = generator.next();
        v = { re, generator.next() };
    }
    // The reason of the failure is checked along with the result. A change that let noise through
    // to the full solve would still report nothing found, but at a higher cost, and only the
    // reason would reveal it.
    for (const std::uint32_t order : { 3u, 4u })
    {
        const auto result = binSeries::fitSymmetricPrediction(noise, order, model);
        EXPECT_FALSE(result.found);
        EXPECT_EQ(result.failure, vorlen::v5::PredictionFailure::quickTest) << order;
    }
}

TEST(BinSeriesFits, RootFinder)
{
    // The output has room for the four roots of a quartic; a quadratic fills the first two slots.
    // Coefficients run from the constant term upwards, so { -1, 0, 1 } is x^2 - 1, and roots are
    // expected in ascending order.
    std::array<double, 4> roots {};
    const std::array<double, 3> square { -1.0, 0.0, 1.0 };
    ASSERT_TRUE(binSeries::findRealRoots(square, 32, true, roots));
    EXPECT_NEAR(roots[0], -1.0, std::ldexp(1.0, -31));
    EXPECT_NEAR(roots[1], 1.0, std::ldexp(1.0, -31));

    // x^2 + 1 has no real root. Missing roots are reported through the return value, so a caller
    // must test it before reading the output.
    const std::array<double, 3> noReal { 1.0, 0.0, 1.0 };
    EXPECT_FALSE(binSeries::findRealRoots(noReal, 32, true, roots));

    // (x - 1.9999999995)(x + 1): the root near 2 lies beyond the end-point limit of the bin fits.
    const double r = 1.9999999995;
    // Multiplying out gives x^2 + (1 - r) x - r, hence this order of coefficients. The root lies
    // 5e-10 below 2: with the flag set it makes the whole search fail, without it the same
    // polynomial is solved.
    const std::array<double, 3> nearTwo { -r, 1.0 - r, 1.0 };
    EXPECT_FALSE(binSeries::findRealRoots(nearTwo, 32, true, roots));
    EXPECT_TRUE(binSeries::findRealRoots(nearTwo, 48, false, roots)) << "the window fit has no end-point limit";

    // A quartic with four known roots, to the precision of 48 bisection steps.
    const std::array<double, 4> expected { -1.5, -0.25, 0.5, 1.75 };
    // Starts as the constant 1, and each turn of the loop multiplies by (x - root). The first
    // root, -1.5, gives { 1.5, 1 }; the second, -0.25, gives { 0.375, 1.75, 1 }. These roots are
    // short binary fractions, so the products are exact and the tolerance below is left to the
    // root finder.
    std::array<double, 5> q { 1.0, 0.0, 0.0, 0.0, 0.0 };
    for (const double root : expected)
    {
        std::array<double, 5> next {};
        for (std::size_t i = 0; i < 5; ++i)
            next[i] = (i > 0 ? q[i - 1] : 0.0) - root * q[i];
        q = next;
    }
    ASSERT_TRUE(binSeries::findRealRoots(q, 48, false, roots));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(roots[i], expected[i], 1e-13) << i;
}

TEST(BinModel, AdvanceUsesTheWholeHopCount)
{
    BinModel model;
    model.count = 2;
    model.amplitudes = { Complex(0.5, 0.25), Complex(-0.1, 0.3) };
    model.rotations = { std::polar(1.0, 0.01), std::polar(1.0, -0.37) };
    // The counts lie on both sides of 512. If the count were reduced modulo 512 anywhere, 513 hops
    // would move the model like 1 hop and 512 would not move it.
    for (const std::uint32_t hops : { 1u, 2u, 511u, 512u, 513u, 1000u })
        for (const bool backwards : { false, true })
        {
            BinModel moved = model;
            vorlen::v5::advanceModel(moved, hops, backwards);
            for (std::uint32_t j = 0; j < 2; ++j)
            {
                // At 1000 hops the second component has turned by -370 rad, many full turns. The
                // amplitudes are compared as complex numbers and not by their angles, so whole
                // turns drop out of the comparison.
                const double angle = std::arg(model.rotations[j]) * hops * (backwards ? -1.0 : 1.0);
                const Complex expected = model.amplitudes[j] * std::polar(1.0, angle);
                ASSERT_LT(std::abs(moved.amplitudes[j] - expected), 1e-12) << hops << " hops";
            }
        }
}

TEST(BinModel, KeptTwoHopTurnsMoveABankAsSquaringAgainDoes)
{
    // A bank of models of every component count, moved two hops a frame: once squaring every rotation, once keeping
    // the squares from the first frame. Both agree to the bit, also in the values, and again after a rotation
    // changed and the kept turns were dropped.
    std::vector<BinModel> plain = twoHopBank();
    std::vector<BinModel> kept = plain;
    auto turns = std::make_unique<vorlen::v5::TwoHopTurns>();
    std::vector<Complex> plainValues(plain.size());
    std::vector<Complex> keptValues(plain.size());
    // Compares with == and no tolerance, up to each model's count. A failed ASSERT inside the
    // lambda leaves only the lambda, so the label and indices in the message say which call and
    // model it was.
    const auto sameBits = [&](const char* when)
    {
        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            ASSERT_EQ(plainValues[i], keptValues[i]) << when << ", model " << i;
            for (std::uint32_t j = 0; j < plain[i].count; ++j)
                ASSERT_EQ(plain[i].amplitudes[j], kept[i].amplitudes[j]) << when << ", model " << i << ", " << j;
        }
    };
    for (int frame = 0; frame < 5; ++frame)
    {
        // Without a turns argument the rotations are squared on each call; with one, the squares
        // of the first frame are kept and used again. Apart from that, both calls get identical
        // input.
        vorlen::v5::advanceModels(plain.data(), plain.size(), 2, plainValues.data(), plain.size());
        vorlen::v5::advanceModels(kept.data(), kept.size(), 2, keptValues.data(), kept.size(), turns.get());
        sameBits("frames on");
    }
    // Shows that the kept turns were really in use during the frames. Without this check, a
    // version that squared again on every call would pass the comparison as well.
    EXPECT_TRUE(turns->ready);
    // Model 13 has 13 % 8 + 1 = 6 components, so rotation 3 is in use. Clearing ready is the
    // caller's duty after such a change: with the flag left set, the kept bank would go on turning
    // by the square of the old rotation.
    plain[13].rotations[3] = kept[13].rotations[3] = std::polar(1.0, 1.234);
    turns->ready = false;
    vorlen::v5::advanceModels(plain.data(), plain.size(), 2, plainValues.data(), plain.size());
    vorlen::v5::advanceModels(kept.data(), kept.size(), 2, keptValues.data(), kept.size(), turns.get());
    sameBits("a rotation changed");
}

TEST(BinModel, TwoHopTurnsOfAGrowingBankAreRedoneFromAChangedRecord)
{
    // The frame solver's solved records: four more each frame, all moved two hops, the first turnsKept by the turns
    // kept for them. When a record's rotation changes (an upgrade), turnsKept drops to it, and the bank still moves
    // as squaring every rotation again does, to the bit.
    struct Case
    {
        const char* what;
        int frame;
        std::size_t record;
    };
    const Case cases[] = {
        { "the first record", 2, 0 },
        { "a record inside the kept turns", 3, 5 },
        { "the last record solved before", 3, 7 },
    };
    for (const Case& c : cases)
    {
        std::vector<BinModel> plain = twoHopBank();
        std::vector<BinModel> kept = plain;
        auto turns = std::make_unique<vorlen::v5::TwoHopTurns>();
        std::size_t turnsKept = 0;
        for (int frame = 0; frame < 5; ++frame)
        {
            // The sizes run 0, 4, 8, 12, 16, so the first call moves an empty bank and the last
            // one all 16 models. Records solved since the previous frame lie behind the kept turns
            // and have to be squared in this call.
            const std::size_t solved = std::min(4 * static_cast<std::size_t>(frame), plain.size());
            if (frame == c.frame)
            {
                // Component 0 exists in each model, also in record 0, which has just one. The
                // change reaches both banks, so a difference afterwards can come only from stale
                // turns.
                plain[c.record].rotations[0] = kept[c.record].rotations[0] = std::polar(1.0, 1.234);
                // Turns are valid for the records before turnsKept, so a change at a record cuts
                // the count down to its index. In the second case 8 turns are kept at frame 3 and
                // record 5 changes: records 0 to 4 keep theirs, 5 to 11 are squared anew. Taking
                // the minimum keeps an earlier, lower limit in force.
                turnsKept = std::min(turnsKept, c.record);
            }
            vorlen::v5::advanceModels(plain.data(), solved, 2);
            vorlen::v5::advanceTwoHops(kept.data(), solved, std::min(turnsKept, solved), *turns);
            turnsKept = solved;
            // Runs over the whole bank and not just the solved part, so that a move reaching past
            // the solved records would show up too.
            for (std::size_t i = 0; i < plain.size(); ++i)
                for (std::uint32_t j = 0; j < plain[i].count; ++j)
                    ASSERT_EQ(plain[i].amplitudes[j], kept[i].amplitudes[j])
                        << c.what << ", frame " << frame << ", model " << i << ", " << j;
        }
    }
}

TEST(WindowLineFit, PureToneTest)
{
    struct Case
    {
        const char* what;
        std::array<float, 512> window;
        bool tone;
    };
    // A single sample spreads its energy evenly over all frequencies, the opposite of a tone. The
    // sinusoid of amplitude 17 is as clean as the accepted one and differs only in size, so the
    // detector has to look at level as well as shape.
    std::array<float, 512> impulse {};
    impulse[200] = 1.0f;
    const Case cases[] = {
        { "a sinusoid of amplitude 0.5", sinusoidWindow({ { 0.5, 0.9, 0.4 } }), true },
        { "silence", {}, false },
        { "an impulse", impulse, false },
        { "a sinusoid of amplitude 17", sinusoidWindow({ { 17.0, 0.9, 0.4 } }), false },
        { "two sinusoids", sinusoidWindow({ { 0.5, 0.9, 0.4 }, { 0.2, 0.3, 0.0 } }), false },
    };
    for (const auto& c : cases)
    {
        const auto tone = WindowLineFit::detectPureTone(c.window.data());
        EXPECT_EQ(tone.valid, c.tone) << c.what;
        if (c.tone)
        {
            // The tone is stored as the coefficient c of exp(i omega n), and a real sinusoid is c
            // times that plus its conjugate. Amplitude 0.5 therefore appears as a magnitude of
            // 0.25, and rebuilding the signal needs a factor of 2.
            EXPECT_NEAR(std::hypot(tone.re, tone.im), 0.25, 1e-6) << c.what;
            EXPECT_NEAR(tone.omega, 0.9, 1e-7) << c.what;
        }
    }
}

TEST(WindowLineFit, MidpointsLieHalfwayToTheNeighbouringFloats)
{
    // The rounding interval of every sample on both sides of the centre, at the values where the float's bits step
    // differently: zeros of either sign, subnormals, the largest finite and ordinary values of either sign.
    const float values[] { 0.0f,
                           -0.0f,
                           std::numeric_limits<float>::denorm_min(),
                           -std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           0.3f,
                           -1.0f,
                           1.0e-41f };
    // Stepping by 7 through ten values visits each of them once in ten samples, since 7 and 10
    // have no common factor. Both halves of the window thus hold all the special values, at
    // varying positions.
    std::array<float, 512> samples {};
    for (std::size_t n = 0; n < samples.size(); ++n)
        samples[n] = values[(n * 7) % std::size(values)];
    WindowLineFit::Window window;
    window.load(samples.data());
    const float infinity = std::numeric_limits<float>::infinity();
    for (std::size_t m = 0; m < 256; ++m)
        for (std::size_t side = 0; side < 2; ++side)
        {
            // The window is stored folded about its centre at 255.5: side 0 runs up from sample
            // 256 and side 1 down from sample 255, so entries with the same m are mirror images.
            const float v = samples[side == 0 ? 256 + m : 255 - m];
            EXPECT_EQ(window.sides[side][m], v) << m;
            EXPECT_EQ(window.lowMidpoint[side][m], 0.5 * (double(v) + std::nextafter(v, -infinity))) << v;
            // The sum is formed in double, where the midpoint of two neighbouring floats is exact,
            // even half of the smallest subnormal. Above the largest finite float the neighbour is
            // infinity, so the expected midpoint is infinite and that sample has no upper bound.
            EXPECT_EQ(window.highMidpoint[side][m], 0.5 * (double(v) + std::nextafter(v, infinity))) << v;
        }
}

TEST(WindowLineFit, AmplitudeFitAtGivenAngles)
{
    auto fit = std::make_unique<WindowLineFit>();
    WindowLineFit::Window window;
    const auto samples = sinusoidWindow(fourLines);
    window.load(samples.data());

    // At the true angles the fit gives back each sinusoid's amplitude and leaves only float rounding.
    std::array<double, 4> theta {};
    // Angles are per window length and not per sample, because the fit's time t spans one unit
    // over 512 samples. The lowest line, 0.0288 rad per sample, becomes 14.7456.
    for (std::size_t i = 0; i < 4; ++i)
        theta[i] = 512.0 * fourLines[i][1];
    const WindowFit exact = fit->amplitudeFit(window, theta);
    ASSERT_TRUE(exact.valid);
    // Rounding to float moves a sample by at most 2^-24 of its size, whose square is about
    // 3.6e-15. The true lines thus leave at most that share of the energy, and the least-squares
    // fit can leave no more, which puts the bound of 1e-14 just above the rounding.
    EXPECT_LT(exact.residual, 1e-14 * window.energy);
    EXPECT_LT(exact.cost, 1e-16) << "within the rounding of the samples";
    for (std::size_t i = 0; i < 4; ++i)
    {
        // A cos(theta t) + B sin(theta t) with t = (n - 255.5) / 512 is amplitude cos(omega n + phase).
        const double phase = fourLines[i][2] + fourLines[i][1] * 255.5;
        // Moving the origin to the centre of the window adds 255.5 omega to the phase, which for
        // the first line gives 0.3 + 7.3584 = 7.6584. Expanding cos(x + phase) yields cos(phase)
        // for the cosine part and -sin(phase) for the sine part, hence the minus sign on b.
        EXPECT_NEAR(exact.a[i], fourLines[i][0] * std::cos(phase), 1e-7) << i;
        EXPECT_NEAR(exact.b[i], -fourLines[i][0] * std::sin(phase), 1e-7) << i;
    }
    EXPECT_TRUE(WindowLineFit::converged(exact, window.energy));

    // At any usable angles the fit is the least-squares solution, here from the normal equations of the sampled
    // cosines and sines in long double: the columns the fit turns out row by row match them.
    const std::array<double, 4> elsewhere { 9.3, 30.1, 31.7, 140.2 };
    const WindowFit general = fit->amplitudeFit(window, elsewhere);
    ASSERT_TRUE(general.valid);
    {
        using Wide = long double;
        // Eight equations for four cosine and four sine amplitudes, with the right-hand side in
        // the ninth column. Normal equations square the condition number, and two of the angles,
        // 30.1 and 31.7, lie close together, which is why this reference works in long double.
        std::array<std::array<Wide, 9>, 8> normal {};
        std::array<Wide, 512> residual {};
        for (std::size_t n = 0; n < 512; ++n)
        {
            std::array<Wide, 8> row {};
            const Wide t = (static_cast<Wide>(n) - 255.5L) / 512.0L;
            for (std::size_t i = 0; i < 4; ++i)
            {
                row[2 * i] = std::cos(static_cast<Wide>(elsewhere[i]) * t);
                row[2 * i + 1] = std::sin(static_cast<Wide>(elsewhere[i]) * t);
            }
            for (std::size_t a = 0; a < 8; ++a)
            {
                for (std::size_t b = 0; b < 8; ++b)
                    normal[a][b] += row[a] * row[b];
                normal[a][8] += row[a] * static_cast<Wide>(samples[n]);
            }
        }
        // Elimination without exchanging rows is enough here, since the normal matrix of
        // independent columns is symmetric and positive definite and its pivots stay positive.
        for (std::size_t c = 0; c < 8; ++c)
            for (std::size_t r = c + 1; r < 8; ++r)
            {
                // The factor is stored before the inner loop starts, because that loop begins at
                // column c and overwrites the very element the factor is computed from.
                const Wide f = normal[r][c] / normal[c][c];
                for (std::size_t j = c; j < 9; ++j)
                    normal[r][j] -= f * normal[c][j];
            }
        std::array<Wide, 8> solution {};
        // Counts down with an unsigned index: the test looks at r before the decrement, so the
        // body runs for 7 down to 0. A condition of r >= 0 would always hold and the loop would
        // not end.
        for (std::size_t r = 8; r-- > 0;)
        {
            Wide sum = normal[r][8];
            for (std::size_t j = r + 1; j < 8; ++j)
                sum -= normal[r][j] * solution[j];
            solution[r] = sum / normal[r][r];
        }
        // The reference energy is summed from the differences sample by sample, so it stays
        // accurate where the residual is a small remainder of large terms.
        Wide energy = 0;
        for (std::size_t n = 0; n < 512; ++n)
        {
            const Wide t = (static_cast<Wide>(n) - 255.5L) / 512.0L;
            Wide model = 0;
            for (std::size_t i = 0; i < 4; ++i)
                model += solution[2 * i] * std::cos(static_cast<Wide>(elsewhere[i]) * t)
                         + solution[2 * i + 1] * std::sin(static_cast<Wide>(elsewhere[i]) * t);
            residual[n] = static_cast<Wide>(samples[n]) - model;
            energy += residual[n] * residual[n];
        }
        for (std::size_t i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(general.a[i], static_cast<double>(solution[2 * i]), 1e-9) << i;
            EXPECT_NEAR(general.b[i], static_cast<double>(solution[2 * i + 1]), 1e-9) << i;
        }
        EXPECT_NEAR(general.residual, static_cast<double>(energy), 1e-9 * static_cast<double>(energy));
    }

    // Slightly wrong angles leave a residual that rounding cannot explain.
    auto off = theta;
    // An error of 0.01 rad over the whole window is only about 2e-5 rad per sample, yet it must
    // already count as not converged.
    off[2] += 0.01;
    const WindowFit wrong = fit->amplitudeFit(window, off);
    ASSERT_TRUE(wrong.valid);
    EXPECT_GT(wrong.cost, 0.0);
    EXPECT_FALSE(WindowLineFit::converged(wrong, window.energy));

    // Four kinds of unusable angles: not a number; zero, where the sine column vanishes; 1608.5,
    // just above half a turn per sample (512 pi = 1608.495); and two angles so close that their
    // columns nearly coincide. The infinite residual makes such a fit lose any comparison against
    // a finite one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& bad :
         { std::array<double, 4> { nan, 20.0, 30.0, 40.0 }, std::array<double, 4> { 0.0, 20.0, 30.0, 40.0 },
           std::array<double, 4> { 10.0, 20.0, 30.0, 1608.5 },
           std::array<double, 4> { 10.0, 20.0, 20.0 + 1e-7, 40.0 } })
    {
        const WindowFit empty = fit->amplitudeFit(window, bad);
        EXPECT_FALSE(empty.valid);
        EXPECT_EQ(empty.residual, WindowFit::infinite);
    }
}

TEST(WindowLineFit, LagFitAndPreTest)
{
    auto fit = std::make_unique<WindowLineFit>();
    WindowLineFit::Window window;
    const auto samples = sinusoidWindow(fourLines);
    window.load(samples.data());
    EXPECT_FALSE(WindowLineFit::preTestRejects(window));

    // The order-8 prediction finds the four angles of clean sinusoids at a lag that keeps them below half a turn
    // per lag and far enough apart; the shortest lags cannot separate such low frequencies, the longest alias them.
    const WindowFit found = fit->lagFit(window, 16);
    // At lag 16 the highest line turns by 0.157 * 16 = 2.51 rad, still below pi, and the closest
    // two lie 0.23 rad apart. At lag 34 the highest turns by 5.34 rad and aliases, so the check
    // after this one expects no convergence there.
    ASSERT_TRUE(found.valid);
    EXPECT_TRUE(WindowLineFit::converged(found, window.energy));
    EXPECT_FALSE(WindowLineFit::converged(fit->lagFit(window, 34), window.energy));
    // The angles are sorted in a copy, as the order of the found lines is not part of the test.
    // Sorting them inside the fit would separate them from its a and b, which belong to them by
    // index, and the Gauss-Newton step below takes that fit as its input.
    std::array<double, 4> theta = found.theta;
    std::sort(theta.begin(), theta.end());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(theta[i], 512.0 * fourLines[i][1], 1e-3) << i;

    // A Gauss-Newton step never returns a worse fit than it was given.
    const WindowFit stepped = fit->gaussNewtonStep(window, found);
    EXPECT_TRUE(stepped.valid);
    EXPECT_LE(stepped.cost, found.cost);

    WindowLineFit::Window noise;
    vorlen::test::Noise generator(9u);
    std::array<float, 512> white {};
    for (auto& v : white)
        v = generator.next();
    noise.load(white.data());
    EXPECT_TRUE(WindowLineFit::preTestRejects(noise));
}

TEST(WindowLineFit, FitsDependOnNothingButTheirInputs)
{
    // Columns built for one fit are taken up again by later steps that need the same angles; a step must give the
    // same bits whatever fits, windows and channels came before it.
    const auto quiet = sinusoidWindow(fourLines, 3e-6);
    const auto other =
        sinusoidWindow({ { 0.1, 0.031, 0.9 }, { 0.2, 0.052, -0.4 }, { 0.12, 0.09, 1.7 }, { 0.07, 0.21, 0.2 } }, 3e-6);
    WindowLineFit::Window window;
    window.load(quiet.data());
    std::array<double, 4> theta {};
    // The angles start 1e-4 to 4e-4 too high, by a different share for each line, so that the
    // Gauss-Newton step has a real correction to make instead of staying where it is.
    for (std::size_t i = 0; i < 4; ++i)
        theta[i] = 512.0 * fourLines[i][1] * (1.0 + 1e-4 * static_cast<double>(i + 1));
    const auto same = [](const WindowFit& x, const WindowFit& y)
    { return x.theta == y.theta && x.a == y.a && x.b == y.b && x.cost == y.cost && x.residual == y.residual; };

    // This object supplies the reference: one amplitude fit, then one step from it. Whatever the
    // busy object computed before, its step from the same fit must match these bits.
    auto fresh = std::make_unique<WindowLineFit>();
    const WindowFit kept = fresh->amplitudeFit(window, theta);
    ASSERT_TRUE(kept.valid);
    const WindowFit expected = fresh->gaussNewtonStep(window, kept);
    // The busy object first works at other angles and at another lag, so what it has stored does
    // not belong to kept. After the next amplitude fit it holds columns for exactly those angles.
    // The two checks thus cover a step that must build its columns and one that may take them up
    // again.
    auto busy = std::make_unique<WindowLineFit>();
    (void) busy->gaussNewtonStep(window, busy->amplitudeFit(window, expected.theta));
    (void) busy->lagFit(window, 4);
    EXPECT_TRUE(same(busy->gaussNewtonStep(window, kept), expected)) << "after other fits";
    (void) busy->amplitudeFit(window, kept.theta);
    EXPECT_TRUE(same(busy->gaussNewtonStep(window, kept), expected)) << "straight after a fit at the same angles";

    // Both channels through all their stages, one step each in turn, find what each finds alone.
    const std::array<const std::array<float, 512>*, 2> windows { &quiet, &other };
    // The starting energy is taken from a window loaded just for that purpose. Only the samples
    // and the energy are handed over, and the arrays behind the pointers outlive all the fits of
    // this test.
    const auto start = [&](WindowLineFit& fit, std::uint32_t ch)
    {
        WindowLineFit::Window probe;
        probe.load(windows[ch]->data());
        fit.start(ch, windows[ch]->data(), probe.energy, false);
    };
    std::array<vorlen::v5::WindowLines, 2> alone {};
    for (std::uint32_t ch = 0; ch < 2; ++ch)
    {
        auto fit = std::make_unique<WindowLineFit>();
        start(*fit, ch);
        while (! fit->isFinished(ch))
            (void) fit->step(ch, alone[ch]);
        EXPECT_EQ(alone[ch].count, 4) << ch;
    }
    // One object now serves both channels, and its steps alternate until both are finished. A
    // channel that ends first is skipped while the other goes on. Working storage that leaked from
    // one channel into the other would change the bits compared below.
    auto fit = std::make_unique<WindowLineFit>();
    std::array<vorlen::v5::WindowLines, 2> together {};
    start(*fit, 0);
    start(*fit, 1);
    while (! fit->isFinished(0) || ! fit->isFinished(1))
        for (std::uint32_t ch = 0; ch < 2; ++ch)
            if (! fit->isFinished(ch))
                (void) fit->step(ch, together[ch]);
    for (std::uint32_t ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ(together[ch].count, alone[ch].count) << ch;
        EXPECT_EQ(together[ch].omega, alone[ch].omega) << ch;
        EXPECT_EQ(together[ch].c, alone[ch].c) << ch;
    }
}

TEST(WindowLineFit, StagesFindLinesOrGiveUp)
{
    struct Case
    {
        const char* what;
        std::array<float, 512> window;
        std::int32_t lines;
    };
    vorlen::test::Noise generator(21u);
    std::array<float, 512> white {};
    for (auto& v : white)
        v = generator.next();
    // The last case has the same four lines as the third and differs only in its noise. At 1e-3
    // the noise is just 2% of the weakest amplitude, yet no lines may be reported: the fit
    // explains windows down to their rounding and does not estimate lines in noise.
    const Case cases[] = {
        { "two sinusoids", sinusoidWindow({ { 0.4, 0.21, 0.3 }, { 0.2, 0.57, 1.0 } }), 2 },
        { "three sinusoids", sinusoidWindow({ { 0.4, 0.21, 0.3 }, { 0.2, 0.57, 1.0 }, { 0.1, 1.3, 2.0 } }), 3 },
        { "four close low sinusoids", sinusoidWindow(fourLines), 4 },
        { "white noise", white, 0 },
        { "four sinusoids in noise", sinusoidWindow(fourLines, 1e-3), 0 },
    };
    for (const auto& c : cases)
    {
        auto fit = std::make_unique<WindowLineFit>();
        WindowLineFit::Window probe;
        probe.load(c.window.data());
        fit->start(0, c.window.data(), probe.energy, false);
        vorlen::v5::WindowLines lines;
        int steps = 0;
        // The ASSERT in the body also ends the loop: a fit that failed to finish would leave the
        // test at the 67th step instead of hanging.
        while (! fit->isFinished(0))
        {
            ++steps;
            (void) fit->step(0, lines);
            ASSERT_LE(steps, 66) << c.what << ": at most 9 direct attempts and 57 iterative stages";
        }
        EXPECT_EQ(lines.count, c.lines) << c.what;
        if (c.lines > 0)
        {
            // The lines rebuild the window.
            double residual = 0.0;
            for (std::size_t n = 0; n < 512; ++n)
            {
                double v = 0.0;
                // A line stands for c exp(i omega n) plus its conjugate, so its real signal is
                // twice the real part: amplitude 0.4 is stored with a magnitude of 0.2. Phases
                // count from sample 0 here, not from the centre of the window as in the amplitude
                // fit.
                for (std::size_t i = 0; i < static_cast<std::size_t>(lines.count); ++i)
                    v += 2.0 * (lines.c[i] * std::polar(1.0, lines.omega[i] * static_cast<double>(n))).real();
                residual += (v - c.window[n]) * (v - c.window[n]);
            }
            EXPECT_LT(residual, 1e-10 * probe.energy) << c.what;
        }
    }
}

namespace
{
struct SolverRun
{
    std::unique_ptr<SpectralFreezeV2> engine;
    std::uint64_t frames = 0;
};

// Feeds the engine frame by frame, calling check after every frame.
template <typename Signal, typename Check>
void runFrames(SpectralFreezeV2& engine, double rate, double seconds, Signal signal, Check check)
{
    const auto samples = static_cast<std::size_t>(seconds * rate);
    // Counting starts from the engine's present frame, so a second run on a used engine does not
    // report an old frame as new. The check runs between two samples, after the call that raised
    // the count has returned, and sees the state that the frame left behind.
    std::uint64_t frame = engine.getFrameCount();
    for (std::size_t n = 0; n < samples; ++n)
    {
        (void) engine.process(signal(n));
        if (engine.getFrameCount() != frame)
        {
            frame = engine.getFrameCount();
            check();
        }
    }
}

std::unique_ptr<SpectralFreezeV2> freezeAt(double rate, double intervalSeconds = 0.4)
{
    auto engine = std::make_unique<SpectralFreezeV2>();
    engine->prepare(rate);
    SpectralFreezeV2::Settings settings { 1.0, intervalSeconds, 1.0, 0.0 };
    engine->configure(settings);
    return engine;
}

// The right channel sounds 1% higher than the left, 222.2 Hz against 220 Hz, with other phases, so
// results of one channel do not fit the other. Phases come from n directly and do not drift. The
// generator belongs to the caller, so its noise runs on from one call to the next.
StereoSample chordAt(std::size_t n, double rate, double noise, vorlen::test::Noise& generator)
{
    const double hz[4] { 220.0, 331.0, 547.0, 1201.0 };
    double left = noise * generator.next();
    double right = noise * generator.next();
    for (int t = 0; t < 4; ++t)
    {
        const double phase = 2.0 * pi * hz[t] * static_cast<double>(n) / rate;
        left += 0.2 * std::sin(phase + t);
        right += 0.2 * std::sin(1.01 * phase + 2.0 * t);
    }
    return { static_cast<float>(left), static_cast<float>(right) };
}
} // namespace

TEST(SpectralFrameSolver, SilenceGivesRawModelsAtTheNominalAdvance)
{
    auto engine = freezeAt(48000.0);
    runFrames(
        *engine, 48000.0, 0.5, [](std::size_t) { return StereoSample {}; }, [] {});
    // The banks below mean something only after a solve was applied, hence the ASSERT. Silence
    // offers no rotation to measure, so each bin must keep a single component that turns by
    // exactly the kernel's nominal advance, compared without tolerance.
    ASSERT_GT(engine->getSolvesApplied(), 0u);
    const auto& advance = engine->getKernel().phaseAdvance;
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        for (std::uint32_t k = 0; k < SpectralFreezeV2::bins; ++k)
        {
            ASSERT_EQ(engine->soundingKind(ch, k), modelKind::raw) << k;
            const BinModel& model = engine->soundingModel(ch, k);
            ASSERT_EQ(model.count, 1u);
            ASSERT_EQ(model.rotations[0], advance[k]) << k;
        }
}

TEST(SpectralFrameSolver, PureTonesSwitchToLineModeAndFinishWithinFiveFrames)
{
    auto engine = freezeAt(48000.0);
    const auto tone = [](std::size_t n)
    {
        const double t = static_cast<double>(n) / 48000.0;
        return StereoSample { static_cast<float>(0.3 * std::sin(2.0 * pi * 440.0 * t)),
                              static_cast<float>(0.2 * std::sin(2.0 * pi * 660.0 * t + 1.0)) };
    };
    // The first pass: both channels are pure tones, so it runs in line mode at 128 bins a frame, from the frame
    // that starts it to the fifth, which solves the last two bins and swaps the result in. Its first units test
    // the windows for pure tones after the frame that starts it, so every later frame finds it in line mode.
    std::uint64_t firstFrame = 0;
    std::uint64_t lastFrame = 0;
    bool lineModeThroughout = true;
    runFrames(*engine, 48000.0, 0.1, tone,
              [&]
              {
                  // A finished pass is tested first, so frames after the swap, and any later pass,
                  // no longer touch the recorded numbers; only the first such frame is stored. The
                  // frames before the pass and the one that starts it return without looking at
                  // the line mode.
                  if (engine->getSolvesApplied() > 0)
                  {
                      if (lastFrame == 0)
                          lastFrame = engine->getFrameCount();
                      return;
                  }
                  if (! engine->isSolving())
                      return;
                  if (firstFrame == 0)
                  {
                      firstFrame = engine->getFrameCount();
                      return;
                  }
                  lineModeThroughout = lineModeThroughout && engine->getSolver().inLineMode();
              });
    ASSERT_GT(firstFrame, 0u);
    EXPECT_TRUE(lineModeThroughout);
    // Both ends count, hence the + 1. The two channels have 514 bins together, so four frames of
    // 128 solve 512 and the fifth the remaining two.
    EXPECT_EQ(lastFrame - firstFrame + 1, 5u);
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        for (std::uint32_t k = 0; k < SpectralFreezeV2::bins; ++k)
            ASSERT_EQ(engine->soundingKind(ch, k), modelKind::pairShort) << ch << " " << k;
}

TEST(SpectralFrameSolver, ACommitDuringAPassDropsItsResult)
{
    auto engine = freezeAt(48000.0, 4.0);
    vorlen::test::Noise generator;
    std::size_t n = 0;
    // The parameter is ignored and the signal counts its own samples through n. That lets the
    // waiting loops below all pass 0 and still feed one continuous chord; using the argument would
    // feed a constant.
    const auto signal = [&](std::size_t) { return chordAt(n++, 48000.0, 0.0, generator); };
    // Until a full-depth pass runs.
    while (! (engine->isSolving() && engine->getSolver().pass().full))
        (void) engine->process(signal(0));
    const std::uint32_t applied = engine->getSolvesApplied();
    const std::uint32_t commits = engine->getCommitCount();
    engine->requestCapture();
    while (engine->getCommitCount() == commits)
        (void) engine->process(signal(0));
    // The running pass completes and is dropped; the queued job is solved next and replaces the raw model.
    for (std::uint32_t k = 0; k < SpectralFreezeV2::bins; ++k)
        ASSERT_EQ(engine->soundingKind(0, k), modelKind::raw);
    // Waits for the outdated pass to end. The loop relies on isSolving turning false between the
    // two passes: if the queued job started within the same call, it would run through both and
    // find the count already raised.
    while (engine->isSolving())
        (void) engine->process(signal(0));
    EXPECT_EQ(engine->getSolvesApplied(), applied);
    while (engine->getSolvesApplied() == applied)
        (void) engine->process(signal(0));
    // Bins are 93.75 Hz wide at this rate, so bin 3 lies between the partials at 220 and 331 Hz
    // and receives a strong signal that the new solve must turn into something better than a raw
    // model.
    EXPECT_NE(engine->soundingKind(0, 3), modelKind::raw);
}

TEST(SpectralFrameSolver, BudgetsHoldOnEveryFrameOfAHardInput)
{
    // Four sinusoids with slight noise keep the window fit and the long-series fits busy.
    struct Case
    {
        double rate;
        double seconds;
        double noise;
    };
    for (const Case c : { Case { 48000.0, 2.0, 1e-5 }, Case { 48000.0, 1.0, 1e-3 }, Case { 384000.0, 1.0, 1e-5 } })
    {
        auto engine = freezeAt(c.rate);
        vorlen::test::Noise generator(77u);
        std::size_t n = 0;
        std::uint64_t shortFrames = 0;
        std::uint64_t windowFrames = 0;
        runFrames(
            *engine, c.rate, c.seconds, [&](std::size_t) { return chordAt(n++, c.rate, c.noise, generator); },
            [&]
            {
                const SpectralFrameSolver& solver = engine->getSolver();
                const std::string where =
                    std::to_string(c.rate) + " Hz, frame " + std::to_string(engine->getFrameCount());
                ASSERT_LE(solver.binsThisFrame(), solver.inLineMode() ? 128u : 32u) << where;
                ASSERT_LE(solver.hardSolves(), 8u) << where;
                // Checked before each bin: the last bin's cascade of at most six attempts may pass 114.
                ASSERT_LE(solver.workDone(), 114u + 6u) << where;
                ASSERT_LE(solver.windowSteps(), 2u) << where;
                // Frames are counted only to show that the limits were put to the test. Without
                // the counts, a run that never reached a short pass or a window step would satisfy
                // all the bounds above; the expectations after the run rule that out.
                if (engine->isSolving() && ! solver.pass().full)
                {
                    ++shortFrames;
                    ASSERT_EQ(solver.hardSolves(), 0u) << where << ": a 6-deep pass tries no long fit";
                }
                windowFrames += solver.windowSteps() > 0 ? 1u : 0u;
            });
        EXPECT_GT(shortFrames, 0u) << c.rate;
        EXPECT_GT(windowFrames, 0u) << c.rate;
        EXPECT_GT(engine->getSolvesApplied(), 1u) << c.rate;
    }
}

TEST(SpectralFrameSolver, UpgradedRecordsMoveOnAtTheirNewRotations)
{
    // Silent captures give raw models; the left window's four lines are found a few frames into the pass, and the
    // left records solved before then are upgraded to line models while the pass runs on. On every frame the
    // solved records move on as squaring their rotations again moves them, to the bit.
    namespace spectral = vorlen::v5::spectral;
    // A fresh job holds silence in all its captures, and only the left channel is given a window
    // and its energy. The capture number is the index of the newest capture, so a job of
    // shortDepth captures ends at shortDepth - 1.
    auto job = std::make_unique<vorlen::v5::CaptureJob>();
    job->depth = spectral::shortDepth;
    job->captureNumber = spectral::shortDepth - 1;
    const auto window = sinusoidWindow(fourLines);
    std::copy(window.begin(), window.end(), job->window[0].begin());
    for (const float x : window)
        job->windowEnergy[0] += static_cast<double>(x) * x;
    std::array<Complex, spectral::bins> phaseAdvance {};
    // The centre of bin k advances by 2 pi k / 512 per sample, here over a hop of 64: bin 1 turns
    // by an eighth of a turn, and bin 8 by a full turn, which gives a rotation of 1.
    for (std::uint32_t k = 0; k < spectral::bins; ++k)
        phaseAdvance[k] = std::polar(1.0, 2.0 * pi * k * 64.0 / 512.0);

    auto sounding = std::make_unique<vorlen::v5::ModelBank>();
    auto soundingKinds = std::make_unique<vorlen::v5::KindBank>();
    auto solving = std::make_unique<vorlen::v5::ModelBank>();
    auto solvingKinds = std::make_unique<vorlen::v5::KindBank>();
    auto squared = std::make_unique<vorlen::v5::ModelBank>();
    auto solver = std::make_unique<SpectralFrameSolver>();
    solver->startPass(*job, {});
    const SpectralFrameSolver::Bank bank { *sounding, *soundingKinds, *solving, *solvingKinds };
    std::uint32_t upgrades = 0;
    bool finished = false;
    for (std::uint64_t frame = 1; frame < 100 && ! finished; ++frame)
    {
        solver->clearFrameCounters();
        // The count is read and the bank copied before anything moves. Only records solved in
        // earlier frames are moved on; those that the step below solves are already valid for the
        // current frame, and moving them as well would put them two hops ahead.
        const std::uint32_t solved = solver->binsSolved();
        *squared = *solving;
        solver->advanceSolved(*solving, 2);
        vorlen::v5::advanceModels(squared->data(), solved, 2);
        for (std::uint32_t i = 0; i < solved; ++i)
            for (std::uint32_t j = 0; j < (*solving)[i].count; ++j)
                ASSERT_EQ((*solving)[i].amplitudes[j], (*squared)[i].amplitudes[j])
                    << "frame " << frame << ", record " << i << ", " << j;
        // This has to be a copy taken before the step. A reference would show the kinds after an
        // upgrade, and the count of raw records that became something else would stay at zero.
        const auto kinds = *solvingKinds;
        finished = solver->step(*job, bank, phaseAdvance, frame, 64);
        for (std::uint32_t i = 0; i < solved; ++i)
            upgrades += kinds[i] == modelKind::raw && (*solvingKinds)[i] != modelKind::raw ? 1u : 0u;
        ASSERT_FALSE(solver->inLineMode()) << "the right channel has no lines";
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(job->lines[0].count, 4u);
    EXPECT_GT(upgrades, 0u);
}

TEST(SpectralFrameSolver, LineModelsAreTheLinesSeenThroughTheWindow)
{
    // Each line (c, omega) reaches bin k as the spectrum of its two exponentials under the Hann window: the sum of
    // a bin's components is the bin of the windowed frame of the lines, and each turns by exp(+-i omega hop) per hop.
    auto job = std::make_unique<vorlen::v5::CaptureJob>();
    auto solver = std::make_unique<SpectralFrameSolver>();
    // The two channels take the two sources of line models: channel 0 has fitted window lines,
    // channel 1 a detected pure tone, written as real part, imaginary part, omega and the valid
    // flag.
    job->lines[0].count = 3;
    job->lines[0].c = { Complex(0.1, 0.05), Complex(-0.02, 0.07), Complex(0.03, 0.0) };
    job->lines[0].omega = { 0.031, 0.29, 2.2 };
    job->pureTone[1] = { 0.2, -0.1, 0.77, true };
    solver->startPass(*job, {});

    // The periodic Hann window, divided by 512 and not by 511. With the symmetric form, the
    // directly computed bins would miss the models by far more than the tolerance.
    const auto window = [](std::size_t n) { return 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(n) / 512.0); };
    const std::uint32_t hop = 64;
    struct Expected
    {
        std::uint32_t channel;
        std::uint32_t kind;
        std::vector<std::pair<Complex, double>> lines;
    };
    const Expected channels[] = {
        { 0,
          modelKind::longSeries,
          { { job->lines[0].c[0], 0.031 }, { job->lines[0].c[1], 0.29 }, { job->lines[0].c[2], 2.2 } } },
        { 1, modelKind::pairShort, { { Complex(0.2, -0.1), 0.77 } } },
    };
    // Bins 0 and 256 are the edges, where a line and its conjugate are equally far from the bin,
    // so dropping the conjugate would be most visible there. The distance of 5 hops checks the
    // starting phase: that frame begins 320 samples after the window.
    for (const auto& e : channels)
        for (const std::uint32_t d : { 0u, 5u })
            for (const std::uint32_t k : { 0u, 1u, 6u, 47u, 180u, 256u })
            {
                BinModel model;
                // Set to a value that neither channel expects, so a lineModel that returned true
                // without writing the kind would be noticed.
                std::uint32_t kind = 99;
                ASSERT_TRUE(solver->lineModel(*job, e.channel, k, hop, d, model, kind));
                EXPECT_EQ(kind, e.kind);
                ASSERT_EQ(model.count, 2 * e.lines.size());
                // The frame d hops after the window, transformed directly.
                std::complex<long double> bin = 0;
                for (std::size_t n = 0; n < 512; ++n)
                {
                    double x = 0.0;
                    for (const auto& [c, omega] : e.lines)
                        x += 2.0 * (c * std::polar(1.0, omega * static_cast<double>(n + hop * d))).real();
                    bin += static_cast<long double>(x * window(n))
                           * std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * k * n / 512.0L);
                }
                EXPECT_LT(std::abs(std::complex<long double>(model.value()) - bin), 1e-11L)
                    << "channel " << e.channel << ", bin " << k << ", " << d << " hops on";
                for (std::size_t l = 0; l < e.lines.size(); ++l)
                {
                    // Components come in twos: index 2l turns with the line and 2l + 1 against it.
                    // The highest line turns by 2.2 * 64 = 140.8 rad per hop, so the rotations are
                    // compared as complex numbers and whole turns do not matter.
                    const Complex up = std::polar(1.0, e.lines[l].second * hop);
                    EXPECT_LT(std::abs(model.rotations[2 * l] - up), 1e-14);
                    EXPECT_LT(std::abs(model.rotations[2 * l + 1] - std::conj(up)), 1e-14);
                }
            }
}

TEST(SpectralFrameSolver, SpreadStepsGiveTheBankOfWholeSteps)
{
    // A pass worked through in units, some ahead of their frames and some behind, must end on the frame and with
    // the bank, to the bit, of the same pass taken a whole step per frame.
    namespace spectral = vorlen::v5::spectral;
    struct Case
    {
        const char* what;
        std::array<double, 2> windowNoise; // of each four-line window: clean ones end with lines
        double captureNoise;               // relative noise of the bin series: noisy ones reach the long-series fits
        bool mono;
        std::uint32_t hop;
        std::uint32_t samplesPerFrame; // spent between frames; 0 leaves every step to the frames that need it
    };
    const Case cases[] = {
        { "clean windows, exact series", { 0.0, 0.0 }, 0.0, false, 128, 128 },
        { "clean windows, noisy series", { 0.0, 0.0 }, 1e-4, false, 128, 40 },
        { "lines on the left only, upgraded", { 0.0, 1e-4 }, 1e-3, false, 64, 60 },
        { "noisy windows, noisy series", { 1e-4, 2e-4 }, 1e-4, false, 128, 128 },
        { "noisy windows, all on the frames", { 1e-4, 2e-4 }, 1e-4, false, 64, 0 },
        { "noisy windows, far ahead", { 1e-4, 2e-4 }, 1e-6, false, 64, 900 },
        { "noisy windows, far behind", { 1e-4, 2e-4 }, 1e-4, false, 128, 12 },
        { "mono, clean window", { 0.0, 0.0 }, 1e-5, true, 128, 17 },
    };
    for (const Case& c : cases)
    {
        auto job = std::make_unique<vorlen::v5::CaptureJob>();
        job->depth = spectral::longDepth;
        job->captureNumber = spectral::longDepth - 1;
        for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        {
            for (std::uint32_t k = 0; k < spectral::bins; ++k)
            {
                // Neighbouring bins share their pairs, so that the channel cache serves some of them.
                const PairSeries series {
                    { { 0.3 + 0.1 * static_cast<double>(k / 16), Complex(0.2, 0.1 * ch), Complex(-0.05, 0.1) },
                      { 1.1 + 0.05 * static_cast<double>(k % 3), Complex(0.02 * k, 0.01), Complex(0.03, -0.02) } },
                    c.captureNoise,
                    k * 7u + ch
                };
                const auto y = series.make(spectral::longDepth);
                // The series is newest first and the job oldest first, so the index is reversed:
                // element 0 goes to the last slot, the one that captureNumber names.
                for (std::uint32_t m = 0; m < spectral::longDepth; ++m)
                    job->captures[spectral::longDepth - 1 - m][ch][k] = y[m];
            }
            const auto window = sinusoidWindow(fourLines, c.windowNoise[ch]);
            std::copy(window.begin(), window.end(), job->window[ch].begin());
            job->pureTone[ch] = WindowLineFit::detectPureTone(window.data());
            for (const float x : window)
                job->windowEnergy[ch] += static_cast<double>(x) * x;
        }
        std::array<Complex, spectral::bins> phaseAdvance {};
        for (std::uint32_t k = 0; k < spectral::bins; ++k)
            phaseAdvance[k] = std::polar(1.0, 2.0 * pi * k * c.hop / 512.0);
        SpectralFrameSolver::Pass pass;
        pass.full = true;
        pass.mono = c.mono;
        pass.solveFrame = 10;

        // Each run owns a copy of the job because the solver writes the lines it finds into it.
        // With a shared job, the second run would start with the lines of the first already in
        // place and no longer repeat the same work.
        struct Run
        {
            std::unique_ptr<vorlen::v5::CaptureJob> job = std::make_unique<vorlen::v5::CaptureJob>();
            std::unique_ptr<SpectralFrameSolver> solver = std::make_unique<SpectralFrameSolver>();
            std::unique_ptr<vorlen::v5::ModelBank> sounding = std::make_unique<vorlen::v5::ModelBank>();
            std::unique_ptr<vorlen::v5::KindBank> soundingKinds = std::make_unique<vorlen::v5::KindBank>();
            std::unique_ptr<vorlen::v5::ModelBank> solving = std::make_unique<vorlen::v5::ModelBank>();
            std::unique_ptr<vorlen::v5::KindBank> solvingKinds = std::make_unique<vorlen::v5::KindBank>();
            std::uint64_t endFrame = 0;
            [[nodiscard]] SpectralFrameSolver::Bank bank() const
            {
                return { *sounding, *soundingKinds, *solving, *solvingKinds };
            }
        };
        Run whole;
        Run spread;
        for (Run* run : { &whole, &spread })
        {
            *run->job = *job;
            run->solver->startPass(*run->job, pass);
        }
        // A frame advances by 128 samples in these cases, which is one hop of 128 or two of 64.
        const std::uint32_t hops = 128 / c.hop;
        for (std::uint64_t frame = pass.solveFrame; frame < pass.solveFrame + 200 && whole.endFrame == 0; ++frame)
        {
            // On the first frame nothing has been solved yet, so there is nothing to move. Later
            // the solved records are moved to the present frame before the step adds new ones,
            // which are valid for that frame already.
            if (frame > pass.solveFrame)
                whole.solver->advanceSolved(*whole.solving, hops);
            if (whole.solver->step(*whole.job, whole.bank(), phaseAdvance, frame, c.hop))
                whole.endFrame = frame;
        }
        for (std::uint64_t frame = pass.solveFrame; frame < pass.solveFrame + 200 && spread.endFrame == 0; ++frame)
        {
            // A single call replaces the move and the step of the other run: it has to bring the
            // pass up to what this frame requires, whether the work spent before fell short of it
            // or went beyond.
            if (spread.solver->frame(*spread.job, spread.bank(), phaseAdvance, frame, c.hop))
                spread.endFrame = frame;
            // The samples are spent in pieces that do not divide a frame evenly: 128 becomes 37,
            // 37, 37 and 17, while 12 is one piece and 0 none. The loop also runs after the frame
            // that ends the pass, so spending on a finished pass must leave its bank unchanged.
            for (std::uint32_t n = 0; n < c.samplesPerFrame; n += 37)
                spread.solver->spend(std::min(37u, c.samplesPerFrame - n));
        }
        // Asserted before the comparison, because two runs that both reached the limit of 200
        // frames would have equal end frames of 0.
        ASSERT_GT(whole.endFrame, 0u) << c.what;
        EXPECT_EQ(spread.endFrame, whole.endFrame) << c.what;
        EXPECT_EQ(spread.job->lines[0].count, whole.job->lines[0].count) << c.what;
        for (std::uint32_t i = 0; i < spectral::solverBins; ++i)
        {
            const BinModel& a = (*whole.solving)[i];
            const BinModel& b = (*spread.solving)[i];
            ASSERT_EQ((*spread.solvingKinds)[i], (*whole.solvingKinds)[i]) << c.what << ", record " << i;
            ASSERT_EQ(b.count, a.count) << c.what << ", record " << i;
            for (std::uint32_t j = 0; j < a.count; ++j)
            {
                ASSERT_EQ(b.amplitudes[j], a.amplitudes[j]) << c.what << ", record " << i << ", " << j;
                ASSERT_EQ(b.rotations[j], a.rotations[j]) << c.what << ", record " << i << ", " << j;
            }
        }
    }
}
