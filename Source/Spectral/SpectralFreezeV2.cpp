#include "Spectral/SpectralFreezeV2.h"

#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorlen::v5
{
namespace
{
constexpr std::uint32_t channels = spectral::channels;
constexpr std::uint32_t bins = spectral::bins;
constexpr std::uint32_t frameSize = SpectralFreezeV2::frameSize;
// The squared Hann windows of four frames 128 samples apart sum to 1.5.
constexpr double overlapGain = 1.5;
// A model crossfades in over this many frames, or fewer when the recapture comes sooner.
constexpr std::uint32_t modelCrossfadeFrames = 4;
// The 9-tap weights of SMEAR over bins k-4 .. k+4.
constexpr std::array<double, 9> smearWeights { 0.04, 0.08, 0.13, 0.17, 0.16, 0.17, 0.13, 0.08, 0.04 };

double sanitised(double x, double fallback, double low, double high) noexcept
{
    return std::isfinite(x) ? std::clamp(x, low, high) : fallback;
}
} // namespace

SpectralFreezeV2::SpectralFreezeV2()
{
    Settings defaults;
    configure(defaults);
    reset();
}

void SpectralFreezeV2::prepare(double rate, int channelCount)
{
    sampleRate = rate;
    mono = channelCount == 1;
    hop = rate > 64000.0 ? 128u : 64u;
    kernel.prepare(hop);
    reset();
}

void SpectralFreezeV2::reset() noexcept
{
    inputRing.fill({});
    outputRing.fill({});
    sampleCount = 0;
    frameCount = 0;
    captureCount = 0;
    requestedPosition = 0;
    recaptureCountdown = 0;
    fftOperations = 0;
    solvesApplied = 0;
    modelActive = false;
    captureRequested = false;
    refineBlocked = false;
    solving = false;
    jobQueued = false;
    solverSlot = 0;
    commitCount = 0;
    commitPosition = 0;
    commitFrame = 0;
    commitSamples = 0;
    refineCommitFrame = 0;
    crossfadeLength = modelCrossfadeFrames;
    crossfadeRemaining = 0;
    cHoldsOld = false;
    for (auto& job : jobs)
    {
        job.depth = 0;
        job.captureNumber = 0;
        job.frameStamp = 0;
        job.positionStamp = 0;
        job.pureTone = {};
        job.windowEnergy = {};
        job.lines = {};
    }
    solver.reset();
}

void SpectralFreezeV2::configure(Settings& s) noexcept
{
    s.freeze = sanitised(s.freeze, 0.5, 0.0, 1.0);
    s.intervalSeconds = sanitised(s.intervalSeconds, 0.4, 0.04, 4.0);
    s.tone = sanitised(s.tone, 1.0, 0.0, 1.0);
    s.smear = sanitised(s.smear, 0.0, 0.0, 1.0);
    settings = s;
    // 3.84 bins at 0, 256 at 1, logarithmically between.
    toneCutoff = 256.0 * 0.015 * std::pow(66.66666666666667, s.tone);
}

void SpectralFreezeV2::requestCapture() noexcept
{
    captureRequested = true;
    requestedPosition = sampleCount;
}

void SpectralFreezeV2::fft(Complex* data, bool inverse) noexcept
{
    kernel.fft.transform(data, inverse);
    fftOperations += operationsPerTransform;
}

StereoSample SpectralFreezeV2::process(StereoSample input) noexcept
{
    const std::size_t out = sampleCount % outputRing.size();
    const StereoSample result = outputRing[out];
    outputRing[out] = {};
    const float left = sanitiseInput(input.left);
    inputRing[sampleCount % frameSize] = { left, mono ? left : sanitiseInput(input.right) };
    ++sampleCount;
    if (sampleCount % hop == 0)
    {
        if ((sampleCount - hop) % framePeriod == 0)
            clearFrameCounters();
        captureHop();
        if (sampleCount % framePeriod == 0)
            processFrame();
    }
    return result;
}

void SpectralFreezeV2::clearFrameCounters() noexcept
{
    fftOperations = 0;
    solver.clearFrameCounters();
}

void SpectralFreezeV2::captureHop() noexcept
{
    ++captureCount;
    // Both channels in one transform: left as the real part, right as the imaginary part, separated afterwards by
    // the symmetry of real signals' spectra. It counts as the two transforms it stands for. The 512 newest input
    // samples, oldest first, start at the ring position of the sample count.
    Frame& packed = synthesis;
    const std::size_t oldest = sampleCount % frameSize;
    const std::size_t firstPart = frameSize - oldest;
    for (std::size_t j = 0; j < frameSize; ++j)
    {
        const StereoSample x = inputRing[j < firstPart ? oldest + j : j - firstPart];
        const double w = kernel.window[j];
        packed[j] = { x.left * w, mono ? 0.0 : x.right * w };
    }
    kernel.fft.forward(packed.data());
    fftOperations += 2 * operationsPerTransform;

    CaptureSpectra& entry = captureRing[captureCount % captureHistory];
    if (mono)
    {
        for (std::uint32_t k = 0; k < bins; ++k)
            entry[0][k] = packed[k];
        entry[1] = entry[0];
    }
    else
    {
        for (std::uint32_t k = 0; k < bins; ++k)
        {
            const Complex z = packed[k];
            const Complex mirror = packed[(frameSize - k) % frameSize];
            // left = (z + conj(mirror)) / 2, right = (z - conj(mirror)) / 2i.
            entry[0][k] = { 0.5 * (z.real() + mirror.real()), 0.5 * (z.imag() - mirror.imag()) };
            entry[1][k] = { 0.5 * (z.imag() + mirror.imag()), 0.5 * (mirror.real() - z.real()) };
        }
    }
    for (auto& spectrum : entry)
    {
        spectrum[0].imag(0.0);
        spectrum[bins - 1].imag(0.0);
    }
}

void SpectralFreezeV2::createJob(std::uint32_t slot, bool full, bool reuse, bool copyWindow) noexcept
{
    CaptureJob& job = jobs[slot];
    const std::uint32_t depth = full ? captureHistory : spectral::shortDepth;
    // The job keeps the ring's layout, so a queued job of the same depth needs only the captures made since.
    std::uint64_t copies = depth;
    if (reuse && job.depth == depth && captureCount >= job.captureNumber && captureCount - job.captureNumber < depth)
        copies = captureCount - job.captureNumber;
    if (copies == captureHistory)
        job.captures = captureRing;
    else
        for (std::uint64_t m = 0; m < copies; ++m)
        {
            const std::size_t entry = (captureCount - m) % captureHistory;
            job.captures[entry] = captureRing[entry];
        }
    job.depth = depth;
    job.captureNumber = captureCount;

    job.lines = {};
    for (std::uint32_t ch = 0; ch < channels; ++ch)
    {
        job.pureTone[ch] = {};
        job.windowEnergy[ch] = 0.0;
        if (! copyWindow)
            continue;
        auto& window = job.window[ch];
        double energy = 0.0;
        for (std::uint32_t j = 0; j < frameSize; ++j)
        {
            const StereoSample x = inputRing[(sampleCount + j) % frameSize];
            window[j] = ch == 0 ? x.left : x.right;
            energy += static_cast<double>(window[j]) * window[j];
        }
        job.pureTone[ch] = WindowLineFit::detectPureTone(window.data());
        if (! job.pureTone[ch].valid)
            job.windowEnergy[ch] = energy;
    }
}

double SpectralFreezeV2::crossfadeShare() const noexcept
{
    return static_cast<double>(crossfadeLength - crossfadeRemaining + 1) / static_cast<double>(crossfadeLength);
}

void SpectralFreezeV2::commit(std::uint64_t position) noexcept
{
    ModelBank& a = banks[bankA];
    if (modelActive)
    {
        if (! crossfadeRunning())
        {
            // A plain copy: A's bank becomes C, and A is rewritten below.
            std::swap(bankA, bankC);
        }
        else
        {
            // The sound of this frame, frozen: per bin one component at the crossfaded value, turning towards the
            // crossfaded value one hop later.
            ModelBank& c = banks[bankC];
            const double u = crossfadeShare();
            for (std::uint32_t i = 0; i < spectral::solverBins; ++i)
            {
                const Complex value = a[i].value();
                const Complex later = a[i].valueAfterHop();
                Complex v;
                Complex w = later;
                if (cHoldsOld)
                {
                    const Complex old = c[i].value();
                    v = old + (value - old) * u;
                    const Complex oldLater = c[i].valueAfterHop();
                    w = oldLater + (later - oldLater) * u;
                }
                else
                {
                    const Complex live = newestCapture()[i / bins][i % bins];
                    v = live + (value - live) * u;
                }
                c[i].setSingle(v, unitPhasorOr(multiplyConjugate(w, v), kernel.phaseAdvance[i % bins]));
            }
        }
    }
    cHoldsOld = modelActive;

    // The raw model: every bin is the newest capture, turning at its measured phase advance.
    ModelBank& raw = banks[bankA];
    KindBank& rawKinds = kinds[kindsA];
    const CaptureSpectra& newest = newestCapture();
    const CaptureSpectra& older = captureRing[(captureCount + captureHistory - 1) % captureHistory];
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        for (std::uint32_t k = 0; k < bins; ++k)
        {
            const Complex y = newest[ch][k];
            const Complex previous = older[ch][k];
            raw[ch * bins + k].setSingle(y, unitPhasorOr(multiplyConjugate(y, previous), kernel.phaseAdvance[k]));
            rawKinds[ch * bins + k] = modelKind::raw;
        }

    ++commitCount;
    commitPosition = position;
    commitFrame = frameCount;
    commitSamples = sampleCount;
    modelActive = true;
    const double frames = std::round(settings.intervalSeconds * sampleRate / framePeriod);
    recaptureCountdown = static_cast<std::uint32_t>(std::max(1.0, frames));
    crossfadeLength = crossfadeRemaining = std::min(recaptureCountdown, modelCrossfadeFrames);
}

void SpectralFreezeV2::startSolve(bool refine, bool full) noexcept
{
    SpectralFrameSolver::Pass pass;
    pass.refine = refine;
    pass.mono = mono;
    solving = true;
    if (! refine && jobQueued)
    {
        // Taking up a queued job ends refinement until the next reset.
        jobQueued = false;
        refineBlocked = true;
        solverSlot ^= 1u;
        const CaptureJob& job = jobs[solverSlot];
        pass.solveFrame = job.frameStamp;
        pass.solvePosition = job.positionStamp;
        pass.full = job.depth == captureHistory;
    }
    else
    {
        pass.solveFrame = frameCount;
        pass.solvePosition = sampleCount;
        pass.full = full;
        createJob(solverSlot, full, false, ! refine);
        jobs[solverSlot].frameStamp = frameCount;
        jobs[solverSlot].positionStamp = sampleCount;
    }

    if (! refine && (! modelActive || commitFrame != pass.solveFrame || commitPosition != pass.solvePosition))
    {
        commit(pass.solvePosition);
        commitFrame = pass.solveFrame;
    }
    refineCommitFrame = commitFrame;
    solver.startPass(jobs[solverSlot], pass);
}

void SpectralFreezeV2::finishSolve() noexcept
{
    const SpectralFrameSolver::Pass& pass = solver.pass();
    const bool current = pass.refine ? commitFrame == refineCommitFrame
                                     : commitFrame == pass.solveFrame && commitPosition == pass.solvePosition;
    solving = false;
    if (! current)
        return;
    // A becomes C (when a model sounds), the solved bank becomes A, and the old C is free for the next pass.
    const std::uint32_t oldA = bankA;
    bankA = bankB;
    bankB = bankC;
    bankC = oldA;
    std::swap(kindsA, kindsB);
    cHoldsOld = modelActive;
    crossfadeLength = crossfadeRemaining = modelCrossfadeFrames;
    modelActive = true;
    if (pass.full)
        refineBlocked = true;
    ++solvesApplied;
}

void SpectralFreezeV2::processFrame() noexcept
{
    ++frameCount;
    solver.clearFrameCounters();

    // Every model moves on by the hops this frame covers.
    const std::uint32_t hops = framePeriod / hop;
    if (modelActive)
        for (auto& model : banks[bankA])
            advanceModel(model, hops, false);
    if (crossfadeRunning() && cHoldsOld)
        for (auto& model : banks[bankC])
            advanceModel(model, hops, false);
    if (solving)
        solver.advanceSolved(banks[bankB], hops);

    const bool full = sampleCount >= 47ull * hop + frameSize;
    const bool ready = sampleCount >= 5ull * hop + frameSize;

    const auto queueCapture = [&](std::uint64_t position)
    {
        const std::uint32_t slot = solverSlot ^ 1u;
        createJob(slot, full, jobQueued, true);
        jobs[slot].frameStamp = frameCount;
        jobs[slot].positionStamp = position;
        jobQueued = true;
        commit(position);
    };
    if (captureRequested && ready)
    {
        captureRequested = false;
        queueCapture(requestedPosition);
    }
    if (modelActive && recaptureCountdown == 0 && ready)
        queueCapture(sampleCount);

    if (! solving && ready)
    {
        if (! modelActive || jobQueued || recaptureCountdown == 0)
            startSolve(false, full);
        else if (! refineBlocked && full)
            startSolve(true, full);
    }

    if (solving)
    {
        const SpectralFrameSolver::Bank bank { banks[bankA], kinds[kindsA], banks[bankB], kinds[kindsB] };
        if (solver.step(jobs[solverSlot], bank, kernel.phaseAdvance, frameCount, hop))
            finishSolve();
    }

    synthesise();

    if (recaptureCountdown > 0)
        --recaptureCountdown;
    if (crossfadeRemaining > 0)
        --crossfadeRemaining;
}

void SpectralFreezeV2::synthesise() noexcept
{
    const double u = crossfadeRunning() ? crossfadeShare() : 1.0;
    double gain = crossfadeRunning() && ! cHoldsOld ? u : 1.0;
    gain = modelActive ? gain * settings.freeze : 0.0;
    const bool blendsOld = crossfadeRunning() && cHoldsOld;
    const ModelBank& a = banks[bankA];
    const ModelBank& c = banks[bankC];

    // Both channels' spectra in one inverse transform: left as the real part, right as the imaginary part of the
    // output, since each channel's spectrum is conjugate symmetric. It counts as the two transforms it stands for.
    Frame& packed = synthesis;
    std::array<Complex, bins> values {};
    std::array<std::array<Complex, bins>, channels> shaped {};
    for (std::uint32_t ch = 0; ch < (mono ? 1u : channels); ++ch)
    {
        const auto& live = newestCapture()[ch];
        auto& out = shaped[ch];
        if (gain == 0.0)
        {
            for (std::uint32_t k = 0; k < bins; ++k)
                out[k] = live[k];
        }
        else
        {
            for (std::uint32_t k = 0; k < bins; ++k)
            {
                const std::uint32_t i = ch * bins + k;
                Complex v = a[i].value();
                if (blendsOld)
                {
                    const Complex old = c[i].value();
                    v = old + (v - old) * u;
                }
                values[k] = v;
            }
            const double smear = settings.smear;
            for (std::uint32_t k = 0; k < bins; ++k)
            {
                Complex s = values[k];
                if (smear != 0.0)
                {
                    Complex m {};
                    for (int t = -4; t <= 4; ++t)
                    {
                        const int index = std::clamp(static_cast<int>(k) + t, 0, static_cast<int>(bins) - 1);
                        m += smearWeights[static_cast<std::size_t>(t + 4)] * values[static_cast<std::size_t>(index)];
                    }
                    s = values[k] + (m - values[k]) * smear;
                }
                out[k] = live[k] + (s - live[k]) * gain;
            }
        }
        // TONE: bins at or below the cutoff pass, the gain falls to 0 over the 8 bins above it.
        for (std::uint32_t k = 0; k < bins; ++k)
        {
            const double g = std::clamp(1.0 - (static_cast<double>(k) - toneCutoff) * 0.125, 0.0, 1.0);
            if (g != 1.0)
                out[k] *= g;
        }
        out[0].imag(0.0);
        out[bins - 1].imag(0.0);
    }

    // Z = S_left + i S_right over the whole frame, each spectrum mirrored as its conjugate above bin 256 (in mono
    // the left spectrum alone, whose transform is the output of both channels).
    for (std::uint32_t k = 0; k < bins; ++k)
    {
        const Complex l = shaped[0][k];
        const Complex r = mono ? Complex {} : shaped[1][k];
        packed[k] = { l.real() - r.imag(), l.imag() + r.real() };
        if (k > 0 && k < bins - 1)
            packed[frameSize - k] = { l.real() + r.imag(), r.real() - l.imag() };
    }
    kernel.fft.inverse(packed.data());
    fftOperations += 2 * operationsPerTransform;

    for (std::uint32_t n = 0; n < frameSize; ++n)
    {
        const double w = kernel.window[n] / overlapGain;
        StereoSample& target = outputRing[(sampleCount + n) % outputRing.size()];
        const auto left = static_cast<float>(packed[n].real() * w);
        target.left += left;
        target.right += mono ? left : static_cast<float>(packed[n].imag() * w);
    }
}

SpectralFreezeV2::Status SpectralFreezeV2::getStatus() const noexcept
{
    Status s;
    s.frameCount = static_cast<std::uint32_t>(frameCount);
    s.commits = commitCount;
    s.transformOperations = fftOperations;
    s.solving = solving;
    s.capturePending = captureRequested || jobQueued;
    s.modelActive = modelActive;
    s.solvesApplied = solvesApplied;
    s.windowSteps = solver.windowSteps();
    return s;
}
} // namespace vorlen::v5
