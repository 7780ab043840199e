#include "Spectral/SpectralFrameSolver.h"

#include "Spectral/Phasor.h"
#include "V5/Dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace vorlen::v5
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
// One bin of a 512-point frame, in radians per sample.
constexpr double binStep = 0.01227184630308513;
constexpr std::uint32_t bins = spectral::bins;
} // namespace

namespace
{
// D(x) from the phasors of x / 2 and 256 x: sin(256 x) / sin(x / 2) times exp(i 255.5 x), where
// exp(i 255.5 x) = exp(i 256 x) conj(exp(i x / 2)). Where sin(x / 2) vanishes, x is a multiple of 2 pi and every
// term of the sum is 1.
Complex dirichletFrom(Complex halfTurn, Complex fullTurn) noexcept
{
    const double denominator = halfTurn.imag();
    if (std::abs(denominator) < 0.5e-12)
        return { 512.0, 0.0 };
    const double ratio = fullTurn.imag() / denominator;
    const Complex turn = multiplyConjugate(fullTurn, halfTurn);
    return { ratio * turn.real(), ratio * turn.imag() };
}

// The Dirichlet kernel of one line along the bins: D(omega - theta_j) for theta_j = 2 pi j / 512. Since
// 256 theta_j = pi j, sin(256 x) and exp(i 256 x) change only by the sign (-1)^j, which cancels between them, and
// exp(i x / 2) is exp(i omega / 2) turned back by the table root exp(2 pi i j / 1024).
struct BinKernel
{
    Complex half;
    Complex full;

    BinKernel(Complex halfTurn, Complex fullTurn) noexcept : half(halfTurn), full(fullTurn) {}
    explicit BinKernel(double omega) noexcept
        : half(phasor::unit(0.5 * omega)), full(phasor::unit(256.0 * omega))
    {
    }

    [[nodiscard]] Complex dirichlet(std::int64_t j) const noexcept
    {
        return dirichletFrom(multiplyConjugate(half, phasor::root(j)), full);
    }

    // The Hann kernel at omega - theta_k: 0.5 D(x) - 0.25 (D(x - d) + D(x + d)), where x -+ d are the neighbouring
    // bins' arguments.
    [[nodiscard]] Complex hann(std::int64_t k) const noexcept
    {
        const Complex centre = dirichlet(k);
        const Complex below = dirichlet(k + 1);
        const Complex above = dirichlet(k - 1);
        return { 0.5 * centre.real() - 0.25 * (below.real() + above.real()),
                 0.5 * centre.imag() - 0.25 * (below.imag() + above.imag()) };
    }
};
} // namespace

Complex SpectralFrameSolver::dirichletKernel(double x) noexcept
{
    if (! std::isfinite(x))
        return {};
    // D is 2 pi periodic; the IEEE remainder rounds the quotient to the nearest integer.
    const double reduced = std::remainder(x, twoPi);
    if (std::abs(reduced) < 1.0e-12)
        return { 512.0, 0.0 };
    return dirichletFrom(phasor::unit(reduced * 0.5), phasor::unit(reduced * 512 * 0.5));
}

Complex SpectralFrameSolver::hannKernel(double x) noexcept
{
    // The Hann window is 0.5 - 0.25 (exp(i 2 pi n / 512) + exp(-i 2 pi n / 512)), so its kernel is three shifted
    // rectangular ones.
    const Complex centre = dirichletKernel(x);
    const Complex below = dirichletKernel(x - binStep);
    const Complex above = dirichletKernel(x + binStep);
    return { 0.5 * centre.real() - 0.25 * (below.real() + above.real()),
             0.5 * centre.imag() - 0.25 * (below.imag() + above.imag()) };
}

void SpectralFrameSolver::beginPass(const Pass& pass) noexcept
{
    current = pass;
    solved = 0;
    turnsKept = 0;
    lineMode = false;
    lineSets = {};
    for (auto& cache : caches)
        cache.clear();
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        upgradeStart[ch] = upgradeEnd[ch] = ch * bins;
}

void SpectralFrameSolver::reset() noexcept
{
    beginPass({});
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        windowFit.start(ch, nullptr, 0.0, true);
    clearFrameCounters();
}

void SpectralFrameSolver::startPass(const CaptureJob& job, const Pass& pass) noexcept
{
    beginPass(pass);
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
    {
        const bool startFinished = pass.refine || job.pureTone[ch].valid || ! (job.windowEnergy[ch] >= 1.0e-18)
                                   || (pass.mono && ch > 0);
        windowFit.start(ch, job.window[ch].data(), job.windowEnergy[ch], startFinished);
    }
}

bool SpectralFrameSolver::windowsFinished() const noexcept
{
    return windowFit.isFinished(0) && (current.mono || windowFit.isFinished(1));
}

// In mono the right channel's bin is the left one's as it stands now: solved earlier and moved on with it, so that
// both stay equal to the bit.
bool SpectralFrameSolver::copiesLeft(std::uint32_t i, Bank bank) const noexcept
{
    if (! current.mono || i < bins)
        return false;
    bank.solving[i] = bank.solving[i - bins];
    bank.solvingKinds[i] = bank.solvingKinds[i - bins];
    return true;
}

void SpectralFrameSolver::clearFrameCounters() noexcept
{
    work = 0;
    frameBins = 0;
    hard = 0;
    windowWork = 0;
}

void SpectralFrameSolver::advanceSolved(ModelBank& solving, std::uint32_t hops) noexcept
{
    if (hops != 2)
    {
        advanceModels(solving.data(), solved, hops);
        return;
    }
    advanceTwoHops(solving.data(), solved, std::min(turnsKept, solved), solvedTurns);
    turnsKept = solved;
}

bool SpectralFrameSolver::prepareLines(const CaptureJob& job, std::uint32_t ch, std::uint32_t hop,
                                       std::uint32_t d) noexcept
{
    LineSet& set = lineSets[ch];
    if (set.valid && set.d == d)
        return set.lines > 0;
    std::array<double, 4> omega {};
    const PureTone& tone = job.pureTone[ch];
    const WindowLines& found = job.lines[ch];
    set = LineSet {};
    set.valid = true;
    set.d = d;
    if (tone.valid)
    {
        set.c[0] = { tone.re, tone.im };
        omega[0] = tone.omega;
        set.lines = 1;
        set.kind = modelKind::pairShort;
    }
    else if (found.count > 0)
    {
        set.lines = static_cast<std::uint32_t>(std::min(found.count, 4));
        set.c = found.c;
        omega = found.omega;
        set.kind = set.lines == 2 ? modelKind::twoPairsShort : modelKind::longSeries;
    }
    const double hops = static_cast<double>(hop);
    for (std::uint32_t l = 0; l < set.lines; ++l)
    {
        set.up[l] = phasor::unit(omega[l] * hops);
        set.travelled[l] = phasor::unit(omega[l] * hops * static_cast<double>(d));
        const BinKernel upKernel(omega[l]);
        const BinKernel downKernel(-omega[l]);
        set.upKernel[l] = { upKernel.half, upKernel.full };
        set.downKernel[l] = { downKernel.half, downKernel.full };
    }
    return set.lines > 0;
}

bool SpectralFrameSolver::lineModel(const CaptureJob& job, std::uint32_t ch, std::uint32_t k, std::uint32_t hop,
                                    std::uint32_t d, BinModel& model, std::uint32_t& kind) noexcept
{
    if (! prepareLines(job, ch, hop, d))
        return false;
    const LineSet& set = lineSets[ch];
    kind = set.kind;
    // Line (c, omega) reaches bin k as c H(omega - theta_k), turning by exp(i omega hop), and its image as
    // conj(c) H(-omega - theta_k), turning the other way.
    const auto bin = static_cast<std::int64_t>(k);
    model.count = 2 * set.lines;
    for (std::uint32_t l = 0; l < set.lines; ++l)
    {
        const BinKernel up { set.upKernel[l][0], set.upKernel[l][1] };
        const BinKernel down { set.downKernel[l][0], set.downKernel[l][1] };
        model.amplitudes[2 * l] = multiply(multiply(set.c[l], up.hann(bin)), set.travelled[l]);
        model.rotations[2 * l] = set.up[l];
        model.amplitudes[2 * l + 1] =
            multiply(multiply(std::conj(set.c[l]), down.hann(bin)), std::conj(set.travelled[l]));
        model.rotations[2 * l + 1] = std::conj(set.up[l]);
    }
    return true;
}

bool SpectralFrameSolver::fitBin(std::uint32_t ch, const Series& whole, BinModel& model, std::uint32_t& kind) noexcept
{
    const auto depth = static_cast<std::uint32_t>(whole.values.size());
    const auto six = whole.values.first(spectral::shortDepth);
    const bool full = current.full && depth == spectral::longDepth;

    // The short fits; in a full pass each must also reproduce all 48 captures.
    ++work;
    if (binSeries::fitPairShort(six, model) && (! full || binSeries::verifyModel(whole, model)))
    {
        kind = modelKind::pairShort;
        return true;
    }
    ++work;
    if (binSeries::fitTwoPairsShort(six, model) && (! full || binSeries::verifyModel(whole, model)))
    {
        kind = modelKind::twoPairsShort;
        return true;
    }
    if (! full)
        return false;

    ChannelRotationCache& cache = caches[ch];
    if (cache.count > 0)
    {
        ++work;
        if (binSeries::fitCachedRotations(whole, cache, model))
        {
            kind = modelKind::longSeries;
            return true;
        }
    }

    // The long-series fits: one hard solve, unless both orders fell at the quick test.
    ++work;
    const PredictionResult third = binSeries::fitSymmetricPrediction(whole, 3, model);
    PredictionResult fourth;
    if (! third.found)
    {
        ++work;
        fourth = binSeries::fitSymmetricPrediction(whole, 4, model);
    }
    const bool bothQuick = ! third.found && ! fourth.found && third.failure == PredictionFailure::quickTest
                           && fourth.failure == PredictionFailure::quickTest;
    if (! bothQuick)
        ++hard;
    if (third.found || fourth.found)
    {
        if (! cache.holds(model))
            cache.rebuild(model);
        kind = modelKind::longSeries;
        return true;
    }
    ++work;
    if (binSeries::fitPairLong(whole, model))
    {
        kind = modelKind::pairLong;
        return true;
    }
    return false;
}

void SpectralFrameSolver::solveBin(CaptureJob& job, Bank bank, const std::array<Complex, bins>& phaseAdvance,
                                   std::uint32_t i, std::uint32_t hop, std::uint32_t d) noexcept
{
    if (copiesLeft(i, bank))
    {
        ++frameBins;
        ++solved;
        return;
    }
    const std::uint32_t ch = i / bins;
    const std::uint32_t k = i % bins;
    const std::uint32_t depth = std::min(job.depth, spectral::longDepth);
    // Each capture as one 16-byte pair of lanes.
    auto* to = reinterpret_cast<double*>(series.data());
#pragma GCC unroll 4
    for (std::uint32_t m = 0; m < depth; ++m)
        storeLanes(to + 2 * m, loadPair(reinterpret_cast<const double*>(spectraBack[m] + i)));
    const std::span<const Complex> y(series.data(), depth);
    const Series whole = Series::of(y);

    BinModel& out = bank.solving[i];
    std::uint32_t& kind = bank.solvingKinds[i];
    const auto keepSounding = [&]
    {
        out = bank.sounding[i];
        kind = bank.soundingKinds[i];
    };

    // A refine pass keeps a sounding model that still reproduces the fresh captures.
    bool done = false;
    if (current.refine)
    {
        BinModel back = bank.sounding[i];
        advanceModel(back, d, true);
        if (depth == spectral::longDepth && binSeries::verifyModel(whole, back))
        {
            keepSounding();
            done = true;
        }
    }

    if (! done)
    {
        BinModel model;
        std::uint32_t found = modelKind::raw;
        if (depth >= spectral::shortDepth && fitBin(ch, whole, model, found))
        {
            advanceModel(model, d, false);
            out = model;
            kind = found;
        }
        else if (current.refine)
        {
            keepSounding();
        }
        else if (lineModel(job, ch, k, hop, d, model, found))
        {
            out = model;
            kind = found;
        }
        else
        {
            // The raw model: the newest capture turning at its measured phase advance.
            const Complex newest = depth > 0 ? y[0] : Complex {};
            const Complex older = depth > 1 ? y[1] : Complex {};
            model.setSingle(newest, unitPhasorOr(multiplyConjugate(newest, older), phaseAdvance[k]));
            advanceModel(model, d, false);
            out = model;
            kind = modelKind::raw;
        }
    }
    ++frameBins;
    ++solved;
}

bool SpectralFrameSolver::step(CaptureJob& job, Bank bank, const std::array<Complex, bins>& phaseAdvance,
                               std::uint64_t frameCount, std::uint32_t hop) noexcept
{
    // In mono the right channel's window is the left one's, and so are its lines.
    for (std::uint32_t ch = 0; ch < (current.mono ? 1u : spectral::channels); ++ch)
    {
        const WindowLineFit::StepResult r = windowFit.step(ch, job.lines[ch]);
        if (r.iterative)
            ++windowWork;
        // Bins solved before the lines existed may have fallen back to raw models: they are upgraded.
        if (r.finishedNow && job.lines[ch].count > 0)
            for (std::uint32_t target = ch; target < (current.mono ? spectral::channels : ch + 1); ++target)
            {
                job.lines[target] = job.lines[ch];
                upgradeEnd[target] = std::clamp(solved, target * bins, target * bins + bins);
                lineSets[target].valid = false;
            }
    }

    const auto channelExplained = [&](std::uint32_t ch)
    { return job.pureTone[ch].valid || job.lines[ch].count > 0; };
    const bool windowsDone = windowsFinished();
    if (! current.refine && windowsDone && ! lineMode && channelExplained(0) && channelExplained(1))
    {
        // Every bin is rebuilt from the lines.
        lineMode = true;
        solved = 0;
        turnsKept = 0;
        upgradeStart = upgradeEnd;
    }

    const std::uint64_t frames = frameCount - current.solveFrame;
    const auto d = static_cast<std::uint32_t>(std::min<std::uint64_t>((128 / hop) * frames, 0xFFFFFFFFu));

    if (lineMode)
    {
        const std::uint32_t end = std::min(solved + lineBinsPerFrame, spectral::solverBins);
        for (; solved < end; ++solved, ++frameBins)
        {
            const std::uint32_t ch = solved / bins;
            if (copiesLeft(solved, bank))
                continue;
            lineModel(job, ch, solved % bins, hop, d, bank.solving[solved], bank.solvingKinds[solved]);
        }
        return solved == spectral::solverBins;
    }

    const std::uint32_t end = std::min(solved + binsPerFrame, spectral::solverBins);
    if (solved < end)
        job.sources(std::min(job.depth, spectral::longDepth), spectraBack.data());
    while (solved < end)
    {
        if (current.full && (hard >= hardSolvesPerFrame || work > workLimit))
            break;
        solveBin(job, bank, phaseAdvance, solved, hop, d);
    }

    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        while (frameBins < binsPerFrame && upgradeStart[ch] < upgradeEnd[ch])
        {
            const std::uint32_t i = upgradeStart[ch]++;
            ++frameBins;
            // An upgraded record may turn at new rotations.
            turnsKept = std::min(turnsKept, i);
            if (copiesLeft(i, bank))
                continue;
            if (bank.solvingKinds[i] == modelKind::raw)
            {
                BinModel model;
                std::uint32_t kind = modelKind::raw;
                if (lineModel(job, ch, i % bins, hop, d, model, kind))
                {
                    bank.solving[i] = model;
                    bank.solvingKinds[i] = kind;
                }
            }
        }

    return solved == spectral::solverBins && windowsFinished() && upgradeStart[0] == upgradeEnd[0]
           && upgradeStart[1] == upgradeEnd[1];
}
} // namespace vorlen::v5
