#include "Spectral/SpectralFreezeV2.h"

#include "V5/Dsp/CpuClones.h"
#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// Lanes pass only between always-inlined helpers of this file, so the AVX argument ABI never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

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

using Frame = SpectralFreezeV2::Frame;

// 512 input frames, oldest first from ring position `oldest` of the input ring, windowed: left as the real part,
// right as the imaginary part (0 in mono). The ring is read in its two contiguous runs, from `oldest` up to its end
// and then from its start.
VORLEN_CPU_CLONES void windowInput(const StereoSample* ring, std::size_t oldest, const double* window, bool mono,
                                   Frame& out) noexcept
{
    double* values = reinterpret_cast<double*>(out.data());
    const double rightScale = mono ? 0.0 : 1.0;
    const auto run = [&](std::size_t from, std::size_t to, std::size_t ringStart)
    {
        const StereoSample* x = ring + ringStart;
        for (std::size_t j = from; j < to; ++j)
        {
            values[2 * j] = x[j - from].left * window[j];
            values[2 * j + 1] = x[j - from].right * window[j] * rightScale;
        }
    };
    const std::size_t first = std::min<std::size_t>(frameSize, SpectralFreezeV2::inputHistory - oldest);
    run(0, first, oldest);
    run(first, frameSize, 0);
}

// SMEAR: each of the first `count` bins moved towards the 9-tap weighted sum of its neighbours (the ends repeat bins
// 0 and 256), then blended towards the live bin by the FREEZE gain. `values` holds the bins up to count + 4, or all
// of them. On interleaved parts, so that every output is a plain sum.
VORLEN_CPU_CLONES void smearAndBlend(const Complex* values, std::size_t count, const std::array<Complex, bins>& live,
                                     double smear, double gain, std::array<Complex, bins + 8>& padded,
                                     std::array<Complex, bins>& out) noexcept
{
    const std::size_t read = std::min<std::size_t>(bins, count + 4);
    // Bin 0 repeats below and the last value read above, which only the outputs next to bin 256 reach.
    for (std::size_t t = 0; t < 4; ++t)
    {
        padded[t] = values[0];
        padded[read + 4 + t] = values[read - 1];
    }
    std::memcpy(padded.data() + 4, values, read * sizeof(Complex));
    const double* p = reinterpret_cast<const double*>(padded.data());
    const double* v = reinterpret_cast<const double*>(values);
    const double* l = reinterpret_cast<const double*>(live.data());
    double* o = reinterpret_cast<double*>(out.data());
    for (std::size_t j = 0; j < 2 * count; ++j)
    {
        double m = 0.0;
        for (std::size_t t = 0; t < smearWeights.size(); ++t)
            m += smearWeights[t] * p[j + 2 * t];
        const double s = v[j] + (m - v[j]) * smear;
        o[j] = l[j] + (s - l[j]) * gain;
    }
}

// Overlap-add of one synthesised mono frame (its real parts) into both channels of the output ring from position
// `first`, windowed again and divided by the windows' overlap gain (`weights`); in single precision, as the ring
// holds it. The ring is written in its two contiguous runs.
VORLEN_CPU_CLONES void overlapAddMono(const Frame& z, const double* weights, StereoSample* ring,
                                      std::size_t first) noexcept
{
    const double* v = reinterpret_cast<const double*>(z.data());
    constexpr std::size_t ringSize = 2 * frameSize;
    const auto run = [&](std::size_t from, std::size_t to, std::size_t ringStart)
    {
        StereoSample* target = ring + ringStart;
        for (std::size_t n = from; n < to; ++n)
        {
            const auto value = static_cast<float>(v[2 * n] * weights[n]);
            target[n - from].left += value;
            target[n - from].right += value;
        }
    };
    const std::size_t untilEnd = std::min<std::size_t>(frameSize, ringSize - first);
    run(0, untilEnd, first);
    run(untilEnd, frameSize, 0);
}

// A stretch of `count` frames through the rings: `input` sanitised into `in` (the right channel a copy of the left
// in mono), then the frames of `out` moved to `output` and cleared. Every input frame is read before the first
// output frame is written, as `output` may be `input`. Four frames at a time, lane by lane as sanitiseInput gives
// them.
VORLEN_CPU_CLONES void exchangeStretch(const StereoSample* input, StereoSample* in, StereoSample* out,
                                       StereoSample* output, std::uint32_t count, bool mono) noexcept
{
    typedef float Frames __attribute__((vector_size(8 * sizeof(float))));
    typedef std::int32_t Bits __attribute__((vector_size(8 * sizeof(float))));
    constexpr Frames limit { liveInputLimit, liveInputLimit, liveInputLimit, liveInputLimit,
                             liveInputLimit, liveInputLimit, liveInputLimit, liveInputLimit };
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr Frames finiteLimit { largest, largest, largest, largest, largest, largest, largest, largest };
    constexpr Bits magnitudeBits { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff,
                                   0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
    {
        Frames x;
        std::memcpy(&x, &input[i].left, sizeof x);
        const Frames magnitude = reinterpret_cast<Frames>(reinterpret_cast<Bits>(x) & magnitudeBits);
        const Bits finite = magnitude <= finiteLimit;
        const Frames low = x < limit ? x : limit;
        const Frames clamped = low > -limit ? low : -limit;
        Frames y = reinterpret_cast<Frames>(finite & reinterpret_cast<Bits>(clamped));
        if (mono)
            y = __builtin_shufflevector(y, y, 0, 0, 2, 2, 4, 4, 6, 6);
        std::memcpy(&in[i].left, &y, sizeof y);
    }
    for (; i < count; ++i)
    {
        const float left = sanitiseInput(input[i].left);
        in[i] = { left, mono ? left : sanitiseInput(input[i].right) };
    }
    constexpr Frames silence {};
    for (i = 0; i + 4 <= count; i += 4)
    {
        Frames y;
        std::memcpy(&y, &out[i].left, sizeof y);
        std::memcpy(&output[i].left, &y, sizeof y);
        std::memcpy(&out[i].left, &silence, sizeof silence);
    }
    for (; i < count; ++i)
    {
        output[i] = out[i];
        out[i] = {};
    }
}
} // namespace

SpectralFreezeV2::SpectralFreezeV2()
{
    for (std::uint32_t e = 0; e < captureHistory; ++e)
        captureRing[e] = &captureBuffers[e];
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
    for (std::uint32_t n = 0; n < frameSize; ++n)
        synthesisWeights[n] = kernel.window[n] / overlapGain;
    reset();
}

void SpectralFreezeV2::reset() noexcept
{
    inputRing.fill({});
    outputRing.fill({});
    sampleCount = 0;
    frameCount = 0;
    captureCount = 0;
    untransformed = 0;
    requestedPosition = 0;
    recaptureCountdown = 0;
    fftOperations = 0;
    solvesApplied = 0;
    modelActive = false;
    soundingValuesFresh = false;
    soundingTurns.ready = false;
    lags = {};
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
        job.ownEntries = 0;
        job.frameStamp = 0;
        job.positionStamp = 0;
        job.toneTestsWait = false;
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

inline StereoSample SpectralFreezeV2::exchange(StereoSample input) noexcept
{
    const std::size_t out = sampleCount % outputRing.size();
    const StereoSample result = outputRing[out];
    outputRing[out] = {};
    const float left = sanitiseInput(input.left);
    inputRing[sampleCount % inputHistory] = { left, mono ? left : sanitiseInput(input.right) };
    ++sampleCount;
    return result;
}

StereoSample SpectralFreezeV2::process(StereoSample input) noexcept
{
    const StereoSample result = exchange(input);
    if (solving)
        solver.spend(1);
    // The hop is a power of two.
    if ((sampleCount & (hop - 1)) == 0)
        endHop();
    return result;
}

void SpectralFreezeV2::processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept
{
    while (count > 0)
    {
        // Up to the end of the current hop.
        const auto inHop = static_cast<std::uint32_t>(sampleCount & (hop - 1));
        const std::uint32_t n = std::min(count, hop - inHop);
        // The whole stretch lies within both rings, whose sizes are multiples of the hop. Every input frame is read
        // before the first output frame is written, as `output` may be `input`.
        exchangeStretch(input, inputRing.data() + sampleCount % inputHistory,
                        outputRing.data() + sampleCount % outputRing.size(), output, n, mono);
        sampleCount += n;
        input += n;
        output += n;
        count -= n;
        if (solving)
            solver.spend(n);
        if (inHop + n == hop)
            endHop();
    }
}

void SpectralFreezeV2::endHop() noexcept
{
    if ((sampleCount - hop) % framePeriod == 0)
        clearFrameCounters();
    captureHop();
    if (sampleCount % framePeriod == 0)
        processFrame();
}

void SpectralFreezeV2::clearFrameCounters() noexcept
{
    fftOperations = 0;
    solver.clearFrameCounters();
}

[[gnu::always_inline]] inline void SpectralFreezeV2::transformCapture(std::uint64_t number) noexcept
{
    const std::size_t e = number % captureHistory;
    untransformed &= ~(std::uint64_t { 1 } << e);
    CaptureSpectra& entry = *captureRing[e];

    // Both channels in one transform: left as the real part, right as the imaginary part, separated afterwards by
    // the symmetry of real signals' spectra (in mono the left alone, whose spectrum both channels take). It counts
    // as the two transforms it stands for. The 512 input samples that ended with the capture, oldest first, start
    // 512 frames before the ring position of its end.
    const std::size_t oldest = (number * hop + inputHistory - frameSize) % inputHistory;
    if (mono)
    {
        Frame& packed = synthesis;
        windowInput(inputRing.data(), oldest, kernel.window.data(), mono, packed);
        kernel.fft.forward(packed.data());
        for (std::uint32_t k = 0; k < bins; ++k)
            entry[0][k] = packed[k];
        entry[1] = entry[0];
    }
    else
    {
        kernel.fft.forwardPair(&inputRing[0].left, oldest, kernel.window.data(), entry[0].data(), entry[1].data(),
                               inputHistory);
    }
    fftOperations += 2 * operationsPerTransform;
    for (auto& spectrum : entry)
    {
        spectrum[0].imag(0.0);
        spectrum[bins - 1].imag(0.0);
    }
}

void SpectralFreezeV2::captureHop() noexcept
{
    ++captureCount;
    // The jobs that still read the capture this one replaces keep its buffer, and the ring goes on in a buffer of
    // the same entry that no job holds: of the three, at most the one given up and another job's are held.
    const std::size_t e = captureCount % captureHistory;
    CaptureSpectra* buffer = captureRing[e];
    bool givenUp = false;
    for (auto& job : jobs)
        if (job.readsBeforeOverwrite(captureCount))
        {
            job.keep(e, buffer);
            givenUp = true;
        }
    if (givenUp)
    {
        for (CaptureSpectra* candidate : { &captureBuffers[e], &jobs[0].captures[e], &jobs[1].captures[e] })
            if (candidate != buffer && ! jobs[0].holds(e, candidate) && ! jobs[1].holds(e, candidate))
            {
                buffer = candidate;
                break;
            }
        captureRing[e] = buffer;
    }
    if (captureMayBeRead())
        transformCapture(captureCount);
    else
        untransformed |= std::uint64_t { 1 } << e;
}

bool SpectralFreezeV2::captureMayBeRead() const noexcept
{
    const std::uint64_t inFrame = sampleCount % framePeriod;
    // Before the first commit, until a full pass has solved a model and while a trigger waits, a job may come at
    // any frame.
    if (inFrame == 0 || ! modelActive || ! refineBlocked || captureRequested)
        return true;
    // The recapture takes the captures up to its frame's own, recaptureCountdown frames after the frame this hop
    // lies in.
    const std::uint64_t hopsPerFrame = framePeriod / hop;
    const std::uint64_t hopsToJob = (framePeriod - inFrame) / hop + hopsPerFrame * recaptureCountdown;
    return hopsToJob < captureHistory;
}

void SpectralFreezeV2::completeCaptures(std::uint64_t first) noexcept
{
    for (std::uint64_t c = std::max<std::uint64_t>(first, 1); untransformed != 0 && c <= captureCount; ++c)
        if (((untransformed >> (c % captureHistory)) & 1u) != 0)
            transformCapture(c);
}

void SpectralFreezeV2::createJob(std::uint32_t slot, bool full, bool reuse, bool copyWindow) noexcept
{
    CaptureJob& job = jobs[slot];
    const std::uint32_t depth = full ? captureHistory : spectral::shortDepth;
    // The captures between frames that the job takes and nothing has transformed yet.
    completeCaptures(captureCount + 1 - std::min<std::uint64_t>(depth, captureCount));
    // The job keeps the ring's layout, so a queued job of the same depth needs only the captures made since.
    job.take(captureRing, captureCount, depth, reuse);

    job.lines = {};
    // The solver tests the windows for pure tones when it takes the job up, so that the frame that makes the job
    // does not carry the tests.
    job.toneTestsWait = copyWindow;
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
            const StereoSample x = inputRing[(sampleCount + inputHistory - frameSize + j) % inputHistory];
            window[j] = ch == 0 ? x.left : x.right;
            energy += static_cast<double>(window[j]) * window[j];
        }
        job.windowEnergy[ch] = energy;
    }
}

double SpectralFreezeV2::crossfadeShare() const noexcept
{
    return static_cast<double>(crossfadeLength - crossfadeRemaining + 1) / static_cast<double>(crossfadeLength);
}

void SpectralFreezeV2::commit(std::uint64_t position) noexcept
{
    soundingValuesFresh = false;
    soundingTurns.ready = false;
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
            catchUp(bankA, bins);
            catchUp(bankC, bins);
            lags[bankC] = {};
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
    lags[bankA] = {};
    KindBank& rawKinds = kinds[kindsA];
    // The phase advance reads the capture before the newest.
    completeCaptures(captureCount - 1);
    const CaptureSpectra& newest = newestCapture();
    const CaptureSpectra& older = *captureRing[(captureCount + captureHistory - 1) % captureHistory];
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
    soundingValuesFresh = false;
    soundingTurns.ready = false;
    // A becomes C (when a model sounds), the solved bank becomes A, and the old C is free for the next pass.
    const std::uint32_t oldA = bankA;
    bankA = bankB;
    bankB = bankC;
    bankC = oldA;
    lags[bankB] = {};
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
    // The sounding bank's values for the synthesis come out of the same pass, unless a commit or a solved bank
    // replaces it before then.
    soundingValuesFresh = modelActive;
    const std::uint32_t read = readBins();
    if (modelActive)
        moveOn(bankA, read, hops, soundingValues.data(), &soundingTurns);
    if (crossfadeRunning() && cHoldsOld)
        moveOn(bankC, read, hops, nullptr, nullptr);
    // The records solved so far move on with the solver's steps, which are spread around the frames.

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
        // A refine pass reads every bin of the sounding bank.
        if (solver.pass().refine)
            catchUp(bankA, bins);
        const SpectralFrameSolver::Bank bank { banks[bankA], kinds[kindsA], banks[bankB], kinds[kindsB] };
        if (solver.frame(jobs[solverSlot], bank, kernel.phaseAdvance, frameCount, hop))
            finishSolve();
    }

    synthesise();

    if (recaptureCountdown > 0)
        --recaptureCountdown;
    if (crossfadeRemaining > 0)
        --crossfadeRemaining;
}

std::uint32_t SpectralFreezeV2::openBins() const noexcept
{
    // The TONE gain falls to 0 at 8 bins above the cutoff.
    return static_cast<std::uint32_t>(std::clamp(std::ceil(toneCutoff + 8.0), 1.0, 257.0));
}

std::uint32_t SpectralFreezeV2::readBins() const noexcept
{
    return settings.smear != 0.0 ? std::min(bins, openBins() + 4) : openBins();
}

void SpectralFreezeV2::catchUp(std::uint32_t bank, std::uint32_t to) noexcept
{
    Lag& lag = lags[bank];
    const std::uint32_t hops = lag.frames * (framePeriod / hop);
    if (hops > 0)
        for (std::uint32_t ch = 0; ch < channels; ++ch)
            for (std::uint32_t k = lag.from; k < to; ++k)
                advanceModel(banks[bank][ch * bins + k], hops, false);
    lag.from = to;
    if (to == bins)
        lag.frames = 0;
}

void SpectralFreezeV2::moveOn(std::uint32_t bank, std::uint32_t read, std::uint32_t hops, Complex* moved,
                              TwoHopTurns* turns) noexcept
{
    Lag& lag = lags[bank];
    // Bins that open catch up; when bins close while others lag, all catch up, so that one lag serves them all.
    if (lag.frames > 0 && read != lag.from)
        catchUp(bank, read > lag.from ? read : bins);
    if (lag.frames == 0)
        lag.from = read;
    if (turns != nullptr)
    {
        if (lag.from > turnsOpen)
            turns->ready = false;
        if (! turns->ready)
            turnsOpen = lag.from;
    }
    advanceOpenModels(banks[bank].data(), lag.from, hops, moved, mono ? 1u : channels, turns);
    if (lag.from < bins)
        ++lag.frames;
}

void SpectralFreezeV2::synthesise() noexcept
{
    const bool running = crossfadeRunning();
    const double u = running ? crossfadeShare() : 1.0;
    double gain = running && ! cHoldsOld ? u : 1.0;
    gain = modelActive ? gain * settings.freeze : 0.0;
    const bool blendsOld = running && cHoldsOld;
    // Bins above this one lie above the TONE cutoff, and TONE closes every bin from `open` on: the model's values
    // are wanted only below it, and below open + 4 for SMEAR.
    const auto firstShaded = static_cast<std::uint32_t>(std::clamp(std::floor(toneCutoff) + 1.0, 0.0, 257.0));
    const std::uint32_t open = openBins();
    const std::uint32_t wanted = readBins();

    for (std::uint32_t ch = 0; ch < (mono ? 1u : channels); ++ch)
    {
        const auto& live = newestCapture()[ch];
        auto& out = shaped[ch];
        if (gain == 0.0)
        {
            std::copy(live.begin(), live.begin() + open, out.begin());
        }
        else
        {
            const Complex* v = soundingValues.data() + ch * bins;
            if (! soundingValuesFresh)
            {
                modelValues(banks[bankA].data() + ch * bins, wanted, values.data());
                v = values.data();
            }
            if (blendsOld)
            {
                modelValues(banks[bankC].data() + ch * bins, wanted, oldValues.data());
                for (std::uint32_t k = 0; k < wanted; ++k)
                    values[k] = oldValues[k] + (v[k] - oldValues[k]) * u;
                v = values.data();
            }
            if (settings.smear != 0.0)
                smearAndBlend(v, open, live, settings.smear, gain, smearPadded, out);
            else
                for (std::uint32_t k = 0; k < open; ++k)
                    out[k] = live[k] + (v[k] - live[k]) * gain;
        }
        // The bins above stay 0 from the frames before, except those that the last frame had open.
        if (open < shapedOpen[ch])
            std::fill(out.begin() + open, out.begin() + shapedOpen[ch], Complex {});
        shapedOpen[ch] = open;
        // TONE: bins at or below the cutoff pass, the gain falls to 0 over the 8 bins above it.
        for (std::uint32_t k = firstShaded; k < open; ++k)
            out[k] *= std::clamp(1.0 - (static_cast<double>(k) - toneCutoff) * 0.125, 0.0, 1.0);
        out[0].imag(0.0);
        out[bins - 1].imag(0.0);
    }

    // Both channels' spectra in one inverse transform, each channel's spectrum being conjugate symmetric: left as
    // the real part, right as the imaginary part of the output, overlap-added into the output ring as it comes out
    // (in mono the left alone, whose transform is the output of both). It counts as the two transforms it stands
    // for.
    const std::size_t ringPosition = sampleCount % outputRing.size();
    if (mono)
    {
        Frame& packed = synthesis;
        shaped[1].fill({});
        kernel.fft.inversePair(shaped[0].data(), shaped[1].data(), packed.data(), open);
        overlapAddMono(packed, synthesisWeights.data(), outputRing.data(), ringPosition);
    }
    else
    {
        kernel.fft.inversePairOverlapAdd(shaped[0].data(), shaped[1].data(), open, synthesisWeights.data(),
                                         &outputRing[0].left, outputRing.size(), ringPosition);
    }
    fftOperations += 2 * operationsPerTransform;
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
