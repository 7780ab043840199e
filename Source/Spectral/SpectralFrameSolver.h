#pragma once

#include "Spectral/BinModel.h"
#include "Spectral/BinSeriesFits.h"
#include "Spectral/WindowLineFit.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
using ModelBank = std::array<BinModel, spectral::solverBins>;
using KindBank = std::array<std::uint32_t, spectral::solverBins>;

// The one-sided spectra of both channels at one hop, the left channel's first and the right one's right after it.
using CaptureSpectra = std::array<std::array<Complex, spectral::bins>, spectral::channels>;
static_assert(sizeof(CaptureSpectra) == sizeof(Complex) * spectral::bins * spectral::channels);
// The spectra of the last 48 hops: capture c at c mod 48.
using CaptureHistory = std::array<CaptureSpectra, spectral::longDepth>;
// The engine's ring of the last 48 hops' spectra: capture c in the buffer at entry c mod 48. Every entry index has
// three buffers, the engine's own and the two jobs' `captures` at that index, which the ring and the jobs trade
// among themselves instead of copying one into another.
using CaptureRing = std::array<CaptureSpectra*, spectral::longDepth>;

// An immutable set of the newest captures and a copy of the input window, taken for the solver when a model is
// committed. Its captures keep the layout of the engine's capture ring (capture c at c mod 48), so a job of depth d
// holds captures number - d + 1 .. number; the solver never sees a job change while it reads one, because new
// captures go to the other job slot.
//
// Until the ring is about to overwrite one of the job's captures, the job reads it from the ring, which still holds
// it unchanged; then the job keeps the ring's buffer of it, and the ring takes for the new capture a buffer of that
// index that no job holds. So a job's captures stay where they are, and nothing is copied.
struct CaptureJob
{
    CaptureHistory captures {};
    // The engine's ring, which holds every capture of the job not yet kept; without one, every capture is read
    // from `captures`.
    const CaptureRing* ring = nullptr;
    std::array<const CaptureSpectra*, spectral::longDepth> kept {}; // kept[e]: the buffer of the job's entry e
    std::uint64_t ownEntries = 0;    // bit e: kept[e] holds the job's capture of ring entry e
    std::uint32_t depth = 0;         // 6 or 48; 0 = empty
    std::uint64_t captureNumber = 0; // the capture count when the job was taken
    std::uint64_t frameStamp = 0;    // the frame that created the job
    std::uint64_t positionStamp = 0; // the sample position the job's commit names
    // Whether each channel's window is a pure tone, and the window's energy, 0 for a pure tone. While toneTestsWait
    // the windows are not tested yet and the energies are those of the windows: the first units of the pass that
    // takes the job up test them.
    bool toneTestsWait = false;
    std::array<PureTone, spectral::channels> pureTone {};
    std::array<std::array<float, WindowLineFit::windowSize>, spectral::channels> window {};
    std::array<double, spectral::channels> windowEnergy {};
    std::array<WindowLines, spectral::channels> lines {};

    // The spectra of ring entry `entry` as the job holds them.
    [[nodiscard]] const CaptureSpectra& entrySpectra(std::size_t entry) const noexcept
    {
        if (ring == nullptr)
            return captures[entry];
        return ((ownEntries >> entry) & 1u) != 0 ? *kept[entry] : *(*ring)[entry];
    }

    // Both channels' spectra m hops older than the newest (m < depth).
    [[nodiscard]] const CaptureSpectra& spectra(std::uint32_t m) const noexcept
    {
        return entrySpectra((captureNumber - m) % spectral::longDepth);
    }

    // The capture m hops older than the newest of one bin (m < depth).
    [[nodiscard]] const Complex& capture(std::uint32_t ch, std::uint32_t bin, std::uint32_t m) const noexcept
    {
        return spectra(m)[ch][bin];
    }

    // The spectra of the job's captures from the newest back, `count` of them (count <= depth), into `out`:
    // spectra(m) for m = 0 .. count - 1 as both channels' bins in a row (the right channel's bin k at bins + k), so
    // that many bins can be read through them.
    void sources(std::uint32_t count, const Complex** out) const noexcept
    {
        std::size_t entry = captureNumber % spectral::longDepth;
        for (std::uint32_t m = 0; m < count; ++m)
        {
            out[m] = entrySpectra(entry)[0].data();
            entry = entry == 0 ? spectral::longDepth - 1 : entry - 1;
        }
    }

    // Takes the ring's newest `newDepth` captures, up to capture `number`. With `reuse`, a job of the same depth
    // keeps the buffers it already holds of the captures it shares with the new one.
    void take(const CaptureRing& captureRing, std::uint64_t number, std::uint32_t newDepth, bool reuse) noexcept
    {
        std::uint64_t keep = 0;
        if (reuse && ring == &captureRing && depth == newDepth && number >= captureNumber
            && number - captureNumber < newDepth)
            for (std::uint64_t c = number - newDepth + 1; c <= captureNumber; ++c)
                keep |= std::uint64_t { 1 } << (c % spectral::longDepth);
        ownEntries &= keep;
        ring = &captureRing;
        depth = newDepth;
        captureNumber = number;
    }

    // Whether the job reads, from the ring, the capture 48 hops older than capture `incoming`, whose entry the ring
    // is about to overwrite.
    [[nodiscard]] bool readsBeforeOverwrite(std::uint64_t incoming) const noexcept
    {
        if (depth == 0 || ring == nullptr || incoming < spectral::longDepth)
            return false;
        const std::uint64_t leaving = incoming - spectral::longDepth;
        if (leaving > captureNumber || leaving + depth <= captureNumber)
            return false;
        return ((ownEntries >> (leaving % spectral::longDepth)) & 1u) == 0;
    }

    // From now on the job reads its capture of ring entry `entry` from `buffer`, which the ring gives up.
    void keep(std::size_t entry, const CaptureSpectra* buffer) noexcept
    {
        kept[entry] = buffer;
        ownEntries |= std::uint64_t { 1 } << entry;
    }

    [[nodiscard]] bool holds(std::size_t entry, const CaptureSpectra* buffer) const noexcept
    {
        return ((ownEntries >> entry) & 1u) != 0 && kept[entry] == buffer;
    }
};

// Turns a capture job into a refined stationary model of all 514 bins (2 channels x 257), written into the bank
// that is being solved, a bounded slice per 128-sample frame: at most 32 bins (128 in line mode), 114 model
// attempts and 8 hard long-series solves in a full pass, and one window-fit step per channel. It lives inside the
// heap-allocated spectral freeze and runs on the audio thread; the engine starts passes, commits raw models and
// swaps a finished bank in, the solver picks every bin's model.
//
// A frame's slice (its "step") is worked through in small resumable units: one window-fit step, one bin, one
// upgrade. The engine hands the solver a budget of work units with every run of samples (`spend`), so a slice
// spreads over the samples around its frame instead of landing on the frame's callback. The slices still run one
// after another in the order of their frames, each one as the frame would have run it, so the bank comes out the
// same to the bit: nothing reads the bank being solved before the pass ends, so a slice may be worked ahead of its
// frame (a full or short pass reads nothing but its own job) or behind it, as long as no frame that could end the
// pass goes by before its slice is done (`frame` then finishes what is due at once). A refine pass reads the
// sounding bank as its frame leaves it, so its slices run on their frames.
class SpectralFrameSolver
{
public:
    static constexpr std::uint32_t binsPerFrame = 32;
    static constexpr std::uint32_t lineBinsPerFrame = 128;
    static constexpr std::uint32_t hardSolvesPerFrame = 8;
    static constexpr std::uint32_t workLimit = 114;

    // D(x) = sum over k = 0..511 of exp(i k x): the spectrum of a rectangular window at angular frequency x.
    [[nodiscard]] static Complex dirichletKernel(double x) noexcept;
    // sum over n of window[n] exp(i n x) for the periodic Hann window: a Hann-windowed exponential seen at 0.
    [[nodiscard]] static Complex hannKernel(double x) noexcept;

    struct Pass
    {
        bool refine = false;          // re-check the sounding models instead of fitting new ones
        bool full = false;            // the job is 48 captures deep
        bool mono = false;            // the right channel's bins are copies of the left one's
        std::uint64_t solveFrame = 0; // the stamps of the job being solved
        std::uint64_t solvePosition = 0;
    };

    // No pass, empty caches, every window stage finished.
    void reset() noexcept;

    // Starts a pass on the job (the engine has taken up or created it and committed its raw model).
    void startPass(const CaptureJob& job, const Pass& pass) noexcept;

    struct Bank
    {
        const ModelBank& sounding; // A, read by a refine pass
        const KindBank& soundingKinds;
        ModelBank& solving; // B
        KindBank& solvingKinds;
    };

    // One bounded step at the given frame, all at once, on records the caller has moved on; true when the pass is
    // complete.
    bool step(CaptureJob& job, Bank bank, const std::array<Complex, spectral::bins>& phaseAdvance,
              std::uint64_t frameCount, std::uint32_t hop) noexcept;

    // The frame's turn in a running pass (the engine calls it once per frame from the frame that starts the pass
    // on): the step of this frame and those before it are done by now when this frame could end the pass, and the
    // solved records are moved on by the frame's hops before its step as the frame would move them. True when the
    // pass is complete at this frame.
    bool frame(CaptureJob& job, Bank bank, const std::array<Complex, spectral::bins>& phaseAdvance,
               std::uint64_t frameCount, std::uint32_t hop) noexcept;
    // Work of the running pass for `samples` input samples, on the job and banks of the last `frame`.
    void spend(std::uint32_t samples) noexcept;

    // The counters of a step start again with every step; between passes they start again at every frame.
    void clearFrameCounters() noexcept;

    // Moves the records solved so far in this pass on by the given hops, as the frame moves the sounding bank.
    void advanceSolved(ModelBank& solving, std::uint32_t hops) noexcept;

    [[nodiscard]] const Pass& pass() const noexcept { return current; }
    [[nodiscard]] std::uint32_t binsSolved() const noexcept { return solved; }
    [[nodiscard]] bool inLineMode() const noexcept { return lineMode; }
    [[nodiscard]] std::uint32_t workDone() const noexcept { return work; }
    [[nodiscard]] std::uint32_t binsThisFrame() const noexcept { return frameBins; }
    [[nodiscard]] std::uint32_t hardSolves() const noexcept { return hard; }
    [[nodiscard]] std::uint32_t windowSteps() const noexcept { return windowWork; }
    [[nodiscard]] bool windowStageFinished(std::uint32_t ch) const noexcept
    {
        return windowFit.isFinished(current.mono ? 0 : ch);
    }
    [[nodiscard]] bool windowsFinished() const noexcept;

    // The model of bin k that a channel's pure tone or window lines give, advanced by d hops, and its kind; false
    // when the channel has neither.
    bool lineModel(const CaptureJob& job, std::uint32_t ch, std::uint32_t k, std::uint32_t hop, std::uint32_t d,
                   BinModel& model, std::uint32_t& kind) noexcept;

    [[nodiscard]] WindowLineFit& windowLineFit() noexcept { return windowFit; }

    // Work units per input sample, on average over a frame period; a unit is roughly a thousand instructions (one
    // bin's model attempt about one and a half). The samples of a frame period's last quarter earn none: the frame's
    // own transforms and synthesis come at their end, so a callback that ends a frame carries little of the solve
    // however short it is, and the others earn the more for it.
    // When the steps due by a frame that could end the pass need more (the earliest end, in line mode if the
    // windows may still give lines, and the end with the bins alone), each frame period earns their share of the
    // periods left, so that the pass does not fall behind where a frame would have to catch up with many steps at
    // once. Until the pass's first step closes nothing is known of its steps' cost, and the rate stays at its base.
    static constexpr double unitsPerSample = 2.0;
    static constexpr std::uint32_t framePeriod = 128;
    static constexpr std::uint32_t earningSamples = framePeriod - framePeriod / 4;
    // A pass runs at most this many steps behind its frames: a frame that finds it further behind catches up.
    static constexpr std::uint64_t stepsBehindAtMost = 4;

private:
    // Where the step being worked on stands.
    enum class Phase : std::uint8_t
    {
        begin,    // the records move on by the frame's hops, the counters start again
        windows,  // one window-fit step per channel
        bins,     // the bins in order, under the budgets
        upgrades, // raw records of channels whose lines came late
    };

    void beginPass(const Pass& pass) noexcept;
    // Starts channel ch's window stage on the job's window.
    void startWindow(const CaptureJob& job, std::uint32_t ch) noexcept;
    // The pure-tone test of the next channel the pass has not tested, then the start of its window stage; its cost
    // in units.
    double testTone() noexcept;
    // Binds the job, banks and tables of the engine for the units that follow.
    void bind(CaptureJob& job, Bank bank, const std::array<Complex, spectral::bins>& phaseAdvance,
              std::uint32_t hop) noexcept;
    // Starts the step of the given frame; `move` moves the solved records on first.
    void beginStep(std::uint64_t frameCount, bool move) noexcept;
    // One unit of the step begun last, in units of work; the step is over when `stepOpen` is false.
    double runUnit() noexcept;
    WindowLineFit::StepResult windowStep(std::uint32_t ch) noexcept;
    void endWindows() noexcept;
    void endStep(bool complete) noexcept;
    // runUnit, its units counted in the pass's.
    double countedUnit() noexcept;
    // Runs the pass's steps until `steps` of them are done or the pass is complete.
    void runSteps(std::uint64_t steps) noexcept;
    // The units the frame periods up to the next frame earn, after the frame of the given index.
    void pace(std::uint64_t index) noexcept;
    // The fewest steps from the state before the next step to the end of the pass (at least 1), how many of the
    // last of them solve nothing but line bins, and the fewest without line mode.
    struct StepsLeft
    {
        std::uint64_t steps = 1;
        std::uint64_t lineSteps = 0;
        std::uint64_t binSteps = 1;
    };
    [[nodiscard]] StepsLeft fewestStepsLeft() const noexcept;
    [[nodiscard]] bool channelExplained(std::uint32_t ch) const noexcept;

    bool copiesLeft(std::uint32_t i, Bank bank) const noexcept;
    void solveBin(CaptureJob& job, Bank bank, const std::array<Complex, spectral::bins>& phaseAdvance, std::uint32_t i,
                  std::uint32_t hop, std::uint32_t d) noexcept;
    // The fit cascade of one bin on its series; false when nothing was accepted.
    bool fitBin(std::uint32_t ch, const Series& whole, BinModel& model, std::uint32_t& kind) noexcept;

    // One channel's lines as every bin needs them at one hop count: amplitudes, rotations per hop and over the
    // hops since the capture, and the phasors of their kernels along the bins. Rebuilt when the pass, the lines or
    // the hop count change.
    struct LineSet
    {
        bool valid = false;
        std::uint32_t d = 0;
        std::uint32_t lines = 0;
        std::uint32_t kind = 0;
        std::array<Complex, 4> c {};
        std::array<Complex, 4> up {};
        std::array<Complex, 4> travelled {};
        std::array<std::array<Complex, 2>, 4> upKernel {};   // exp(i omega / 2), exp(i 256 omega)
        std::array<std::array<Complex, 2>, 4> downKernel {}; // the same for -omega
    };
    bool prepareLines(const CaptureJob& job, std::uint32_t ch, std::uint32_t hop, std::uint32_t d) noexcept;

    WindowLineFit windowFit;
    std::array<LineSet, spectral::channels> lineSets {};
    std::array<ChannelRotationCache, spectral::channels> caches {};
    std::array<Complex, spectral::longDepth> series {};
    // The job's spectra from the newest back, taken when a step starts solving bins.
    std::array<const Complex*, spectral::longDepth> spectraBack {};
    Pass current;
    std::uint32_t solved = 0;
    // The two-hop turns of the solved records, which keep their rotations for the rest of the pass once solved;
    // those of the first turnsKept records are filled.
    TwoHopTurns solvedTurns;
    std::uint32_t turnsKept = 0;
    bool lineMode = false;
    std::array<std::uint32_t, spectral::channels> upgradeStart {};
    std::array<std::uint32_t, spectral::channels> upgradeEnd {};
    std::uint32_t work = 0;
    std::uint32_t frameBins = 0;
    std::uint32_t hard = 0;
    std::uint32_t windowWork = 0;

    // The step being worked on and the pass's progress through its steps: step s is the one of frame
    // firstFrame + s.
    Phase phase = Phase::begin;
    bool stepOpen = false;
    std::uint32_t stepChannel = 0;
    std::uint32_t stepEnd = 0;
    std::uint32_t stepHops = 0;                     // since the job's newest capture
    bool sourcesStale = true;                       // spectraBack was taken for another binding, or none
    bool passRunning = false;                       // a pass runs whose first frame has come
    std::uint32_t tonesTested = spectral::channels; // the channels of the pass's job tested for pure tones
    bool passComplete = false;
    std::uint64_t firstFrame = 0;
    std::uint64_t stepsDone = 0;
    StepsLeft stepBound; // fewestStepsLeft when the open step began
    std::uint32_t framePeriodHops = 1;
    double credit = 0.0;
    std::uint32_t framePosition = 0; // samples spent since the last frame, modulo the frame period
    double unitsPerFrame = unitsPerSample * framePeriod;
    double passUnits = 0.0;   // the units the pass has run
    double closedUnits = 0.0; // those of its completed steps
    // The units per step of the last pass that ran to its end, and the steps it weighs as in the next one.
    double lastPassPerStep = unitsPerSample * framePeriod;
    static constexpr double priorSteps = 2.0;

    // What the units work on, bound by the last frame or step.
    CaptureJob* boundJob = nullptr;
    const ModelBank* boundSounding = nullptr;
    const KindBank* boundSoundingKinds = nullptr;
    ModelBank* boundSolving = nullptr;
    KindBank* boundSolvingKinds = nullptr;
    const std::array<Complex, spectral::bins>* boundAdvance = nullptr;
    std::uint32_t boundHop = 64;
};
} // namespace vorlen::v5
