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
    explicit BinKernel(double omega) noexcept : half(phasor::unit(0.5 * omega)), full(phasor::unit(256.0 * omega)) {}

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
    tonesTested = spectral::channels;
    solved = 0;
    turnsKept = 0;
    lineMode = false;
    lineSets = {};
    for (auto& cache : caches)
        cache.clear();
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        upgradeStart[ch] = upgradeEnd[ch] = ch * bins;
    work = 0;
    frameBins = 0;
    hard = 0;
    windowWork = 0;
    phase = Phase::begin;
    stepOpen = false;
    passRunning = false;
    passComplete = false;
    stepsDone = 0;
    credit = 0.0;
    passUnits = 0.0;
    closedUnits = 0.0;
}

void SpectralFrameSolver::reset() noexcept
{
    beginPass({});
    lastPassPerStep = unitsPerSample * framePeriod;
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        windowFit.start(ch, nullptr, 0.0, true);
    clearFrameCounters();
}

void SpectralFrameSolver::startPass(const CaptureJob& job, const Pass& pass) noexcept
{
    beginPass(pass);
    // The pure-tone tests a job still waits for are the pass's first units, each channel's window stage starting
    // after its test.
    tonesTested = job.toneTestsWait && ! pass.refine ? 0 : spectral::channels;
    if (tonesTested == 0)
        return;
    for (std::uint32_t ch = 0; ch < spectral::channels; ++ch)
        startWindow(job, ch);
}

void SpectralFrameSolver::startWindow(const CaptureJob& job, std::uint32_t ch) noexcept
{
    const bool startFinished =
        current.refine || job.pureTone[ch].valid || ! (job.windowEnergy[ch] >= 1.0e-18) || (current.mono && ch > 0);
    windowFit.start(ch, job.window[ch].data(), job.windowEnergy[ch], startFinished);
}

double SpectralFrameSolver::testTone() noexcept
{
    CaptureJob& job = *boundJob;
    const std::uint32_t ch = tonesTested++;
    double cost = 0.0;
    job.pureTone[ch] = WindowLineFit::detectPureTone(job.window[ch].data(), &cost);
    // A pure tone's window takes no window fit.
    if (job.pureTone[ch].valid)
        job.windowEnergy[ch] = 0.0;
    startWindow(job, ch);
    job.toneTestsWait = tonesTested < spectral::channels;
    return cost;
}

bool SpectralFrameSolver::windowsFinished() const noexcept
{
    return tonesTested == spectral::channels && windowFit.isFinished(0) && (current.mono || windowFit.isFinished(1));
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
    if (passRunning)
        return;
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

void SpectralFrameSolver::bind(CaptureJob& job, Bank bank, const std::array<Complex, bins>& phaseAdvance,
                               std::uint32_t hop) noexcept
{
    boundJob = &job;
    boundSounding = &bank.sounding;
    boundSoundingKinds = &bank.soundingKinds;
    boundSolving = &bank.solving;
    boundSolvingKinds = &bank.solvingKinds;
    boundAdvance = &phaseAdvance;
    boundHop = hop;
    framePeriodHops = framePeriod / hop;
    // The job's captures stay where they are while it is bound: the ring hands it the buffer of a capture it reads
    // before overwriting that one, so spectraBack stays valid until the next binding.
    sourcesStale = true;
}

bool SpectralFrameSolver::channelExplained(std::uint32_t ch) const noexcept
{
    return boundJob->pureTone[ch].valid || boundJob->lines[ch].count > 0;
}

void SpectralFrameSolver::beginStep(std::uint64_t frameCount, bool move) noexcept
{
    if (move)
        advanceSolved(*boundSolving, framePeriodHops);
    stepBound = fewestStepsLeft();
    work = 0;
    frameBins = 0;
    hard = 0;
    windowWork = 0;
    const std::uint64_t frames = frameCount - current.solveFrame;
    stepHops = static_cast<std::uint32_t>(std::min<std::uint64_t>((framePeriod / boundHop) * frames, 0xFFFFFFFFu));
    stepChannel = 0;
    phase = Phase::windows;
    stepOpen = true;
}

WindowLineFit::StepResult SpectralFrameSolver::windowStep(std::uint32_t ch) noexcept
{
    CaptureJob& job = *boundJob;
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
    return r;
}

void SpectralFrameSolver::endWindows() noexcept
{
    if (! current.refine && windowsFinished() && ! lineMode && channelExplained(0) && channelExplained(1))
    {
        // Every bin is rebuilt from the lines.
        lineMode = true;
        solved = 0;
        turnsKept = 0;
        upgradeStart = upgradeEnd;
    }
    stepEnd = std::min(solved + (lineMode ? lineBinsPerFrame : binsPerFrame), spectral::solverBins);
    stepChannel = 0;
    phase = lineMode || solved < stepEnd ? Phase::bins : Phase::upgrades;
}

void SpectralFrameSolver::endStep(bool complete) noexcept
{
    stepOpen = false;
    phase = Phase::begin;
    ++stepsDone;
    passComplete = complete;
    closedUnits = passUnits;
    if (complete && passRunning && ! current.refine)
        lastPassPerStep = closedUnits / static_cast<double>(stepsDone);
}

double SpectralFrameSolver::runUnit() noexcept
{
    CaptureJob& job = *boundJob;
    const Bank bank { *boundSounding, *boundSoundingKinds, *boundSolving, *boundSolvingKinds };
    const std::uint32_t hop = boundHop;
    const std::uint32_t d = stepHops;
    switch (phase)
    {
        case Phase::begin: return 0.0;
        case Phase::windows:
        {
            if (tonesTested < spectral::channels)
                return testTone();
            // In mono the right channel's window is the left one's, and so are its lines.
            const WindowLineFit::StepResult r = windowStep(stepChannel);
            if (r.partial)
                return r.cost;
            if (++stepChannel == (current.mono ? 1u : spectral::channels))
                endWindows();
            return r.cost + 0.5;
        }
        case Phase::bins:
            if (lineMode)
            {
                if (solved == stepEnd)
                {
                    endStep(solved == spectral::solverBins);
                    return 0.0;
                }
                const std::uint32_t ch = solved / bins;
                if (! copiesLeft(solved, bank))
                    lineModel(job, ch, solved % bins, hop, d, bank.solving[solved], bank.solvingKinds[solved]);
                ++solved;
                ++frameBins;
                return 1.0;
            }
            if (solved < stepEnd && ! (current.full && (hard >= hardSolvesPerFrame || work > workLimit)))
            {
                if (sourcesStale)
                {
                    job.sources(std::min(job.depth, spectral::longDepth), spectraBack.data());
                    sourcesStale = false;
                }
                const std::uint32_t attempts = work;
                const std::uint32_t hardBefore = hard;
                solveBin(job, bank, *boundAdvance, solved, hop, d);
                // A hard solve's full prediction fits cost some twenty thousand instructions more.
                return 1.0 + 1.5 * static_cast<double>(work - attempts) + 20.0 * static_cast<double>(hard - hardBefore);
            }
            phase = Phase::upgrades;
            stepChannel = 0;
            return 0.0;
        case Phase::upgrades:
        {
            const std::uint32_t ch = stepChannel;
            if (ch == spectral::channels)
            {
                endStep(solved == spectral::solverBins && windowsFinished() && upgradeStart[0] == upgradeEnd[0]
                        && upgradeStart[1] == upgradeEnd[1]);
                return 0.0;
            }
            if (! (frameBins < binsPerFrame && upgradeStart[ch] < upgradeEnd[ch]))
            {
                ++stepChannel;
                return 0.0;
            }
            const std::uint32_t i = upgradeStart[ch]++;
            ++frameBins;
            // An upgraded record may turn at new rotations.
            turnsKept = std::min(turnsKept, i);
            if (copiesLeft(i, bank))
                return 0.5;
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
            return 1.0;
        }
    }
    return 0.0;
}

SpectralFrameSolver::StepsLeft SpectralFrameSolver::fewestStepsLeft() const noexcept
{
    const auto ceilDiv = [](std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; };
    const std::uint64_t left = spectral::solverBins - solved;
    if (lineMode)
    {
        const std::uint64_t steps = std::max<std::uint64_t>(1, ceilDiv(left, lineBinsPerFrame));
        return { steps, steps, steps };
    }
    // The steps until both window stages may have finished: a channel in its Gauss-Newton stages finishes on the
    // step that reaches the last stage, any other unfinished one possibly on the next.
    std::uint64_t windows = 0;
    bool linesPossible = ! current.refine;
    // Before the pure-tone tests every channel may yet be explained from the start.
    for (std::uint32_t ch = 0; ch < (current.mono ? 1u : spectral::channels) && tonesTested == spectral::channels; ++ch)
    {
        if (windowFit.isFinished(ch))
        {
            linesPossible = linesPossible && channelExplained(ch);
            continue;
        }
        windows = std::max<std::uint64_t>(windows, windowFit.fewestStepsToFinish(ch));
    }
    if (current.mono && tonesTested == spectral::channels)
        linesPossible = linesPossible && (windowFit.isFinished(0) ? channelExplained(1) : true);
    const std::uint64_t fewest = std::max({ std::uint64_t { 1 }, ceilDiv(left, binsPerFrame), windows });
    // Line mode, entered at the earliest on the step the windows finish, solves 128 bins a step from 0: the steps
    // after that one solve nothing but line bins.
    const std::uint64_t windowSteps = std::max<std::uint64_t>(windows, 1);
    const std::uint64_t lineSteps = ceilDiv(spectral::solverBins, lineBinsPerFrame) - 1;
    if (linesPossible && windowSteps + lineSteps < fewest)
        return { windowSteps + lineSteps, lineSteps, fewest };
    return { fewest, 0, fewest };
}

void SpectralFrameSolver::runSteps(std::uint64_t steps) noexcept
{
    while (! passComplete && stepsDone < steps)
    {
        if (! stepOpen)
            beginStep(firstFrame + stepsDone, stepsDone > 0);
        while (stepOpen)
            (void) countedUnit();
    }
}

double SpectralFrameSolver::countedUnit() noexcept
{
    const double units = runUnit();
    passUnits += units;
    return units;
}

void SpectralFrameSolver::pace(std::uint64_t index) noexcept
{
    unitsPerFrame = unitsPerSample * framePeriod;
    // Until the pass's first step closes nothing tells what its steps cost, and a guess would load the pass's
    // start: the base rate holds.
    if (passComplete || stepsDone == 0)
        return;
    const StepsLeft fewest = stepOpen ? stepBound : fewestStepsLeft();
    // A step costs what the closed ones cost on average, weighed with the last pass's average as if it had closed
    // priorSteps steps of this one (a pass's first step is seldom like the rest); steps of line bins alone cost a
    // unit a bin until one has run.
    const double perStep = (closedUnits + priorSteps * lastPassPerStep) / (static_cast<double>(stepsDone) + priorSteps);
    const double perLineStep = lineMode ? perStep : static_cast<double>(lineBinsPerFrame);
    const double ahead = (passUnits - closedUnits) + credit;
    // The steps of frames up to lastFrame are due by its turn, and lastFrame - index periods come before it: the
    // earliest end in line mode and the end with the bins alone each ask for their rate.
    const auto rateFor = [&](std::uint64_t steps, std::uint64_t lineSteps)
    {
        const std::uint64_t lastFrame = stepsDone + steps - 1;
        const double periods = lastFrame > index ? static_cast<double>(lastFrame - index) : 1.0;
        const double due =
            static_cast<double>(steps - lineSteps) * perStep + static_cast<double>(lineSteps) * perLineStep - ahead;
        return due / periods;
    };
    unitsPerFrame = std::max({ unitsPerFrame, rateFor(fewest.steps, fewest.lineSteps), rateFor(fewest.binSteps, 0) });
}

bool SpectralFrameSolver::step(CaptureJob& job, Bank bank, const std::array<Complex, bins>& phaseAdvance,
                               std::uint64_t frameCount, std::uint32_t hop) noexcept
{
    bind(job, bank, phaseAdvance, hop);
    passRunning = false;
    passComplete = false;
    beginStep(frameCount, false);
    while (stepOpen)
        (void) runUnit();
    return passComplete;
}

bool SpectralFrameSolver::frame(CaptureJob& job, Bank bank, const std::array<Complex, bins>& phaseAdvance,
                                std::uint64_t frameCount, std::uint32_t hop) noexcept
{
    bind(job, bank, phaseAdvance, hop);
    framePosition = 0;
    if (! passRunning)
    {
        passRunning = true;
        passComplete = false;
        firstFrame = frameCount;
        stepsDone = 0;
        stepOpen = false;
        phase = Phase::begin;
        credit = 0.0;
    }
    const std::uint64_t index = frameCount - firstFrame;
    // A refine pass checks the sounding records as this frame leaves them.
    if (current.refine)
    {
        runSteps(index + 1);
        return passComplete && stepsDone == index + 1;
    }
    if (index == 0 && windowsFinished())
    {
        // With both windows explained or out of the running from the start, the first step's window stage is
        // empty: it runs at once, so that the pass shows from its first frame whether it runs in line mode. (A job
        // whose pure-tone tests wait shows it once its first units have run.)
        beginStep(frameCount, false);
        while (phase == Phase::windows)
            (void) countedUnit();
    }
    if (stepsDone <= index)
    {
        // The pass may end on this frame at the earliest after the steps it still has at least to take.
        const std::uint64_t open = stepsDone;
        const std::uint64_t fewest = (stepOpen ? stepBound : fewestStepsLeft()).steps;
        if (open + fewest - 1 <= index)
            runSteps(index + 1);
        else if (index + 1 > stepsBehindAtMost)
            runSteps(index + 1 - stepsBehindAtMost);
    }
    pace(index);
    // A pass worked ahead ends on the frame of its last step.
    return passComplete && stepsDone <= index + 1;
}

void SpectralFrameSolver::spend(std::uint32_t samples) noexcept
{
    if (! passRunning || passComplete || current.refine)
        return;
    // The samples of this run that lie in the earning part of their frame period.
    std::uint32_t earning = 0;
    for (std::uint32_t left = samples; left > 0;)
    {
        const std::uint32_t n = std::min(left, framePeriod - framePosition);
        if (framePosition < earningSamples)
            earning += std::min(n, earningSamples - framePosition);
        framePosition = (framePosition + n) % framePeriod;
        left -= n;
    }
    credit += unitsPerFrame / earningSamples * static_cast<double>(earning);
    while (credit > 0.0 && ! passComplete)
    {
        if (! stepOpen)
        {
            // Moving the records on costs about fifty instructions a record; the step's first unit waits for credit
            // of its own.
            const double move = 0.05 * static_cast<double>(solved);
            credit -= move;
            passUnits += move;
            beginStep(firstFrame + stepsDone, stepsDone > 0);
            continue;
        }
        credit -= countedUnit();
    }
}
} // namespace vorlen::v5
