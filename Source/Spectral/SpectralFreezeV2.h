#pragma once

#include "Spectral/BinModel.h"
#include "Spectral/SpectralFrameSolver.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Dsp/StftKernel.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// Spectral Freeze (v2), slot 11: an independent stationary spectral model of each input channel, built from captured
// 512-point STFT frames, blended with the live spectrum. Every INTERVAL, or earlier on a MIDI trigger, it captures
// again: the new capture sounds at once as a raw model (each bin turning at its measured phase advance) and the
// frame solver refines it a bounded slice per 128-sample frame; the refined model replaces the raw one over a short
// crossfade. Its own 512-sample STFT delay is the plug-in's fixed latency. A hop that ends between two frames (at
// rates up to 64 kHz) is transformed only where a job or a commit may read its capture: when a job could come at any
// frame, in the hops that the next recapture's job takes, or when a job takes it.
//
// One heap object, created by the engine core's first prepare and never resized. prepare runs on the message thread
// and builds the kernel's tables; everything else runs on the audio thread and never allocates, locks or calls the
// system.
class SpectralFreezeV2
{
public:
    static constexpr std::uint32_t frameSize = StftKernel::frameSize;
    static constexpr std::uint32_t framePeriod = 128; // samples between synthesis frames
    static constexpr std::uint32_t bins = spectral::bins;
    static constexpr std::uint32_t captureHistory = spectral::longDepth;
    // The input frames kept, so that a capture nothing was going to read can still be transformed when a job takes
    // it: the window of a 48-deep job's oldest capture ends 47 hops before its newest, and only a hop of at most
    // half the frame period leaves captures between frames.
    static constexpr std::uint32_t inputHistory = 4096;
    static_assert(inputHistory >= frameSize + (captureHistory - 1) * (framePeriod / 2)
                  && (inputHistory & (inputHistory - 1)) == 0);
    // One transform's butterflies: 256 in each of 9 radix-2 passes.
    static constexpr std::uint32_t operationsPerTransform = 2304;

    // The four controls as the engine receives them; configure writes the sanitised values back.
    struct Settings
    {
        double freeze = 0.5;          // 0 live .. 1 captured
        double intervalSeconds = 0.4; // recapture period, 0.04 .. 4 s
        double tone = 1.0;            // high-frequency roll-off; 1 leaves every bin open
        double smear = 0.0;           // blending of neighbouring bins of the captured model
    };

    using Frame = std::array<Complex, frameSize>;

    SpectralFreezeV2();
    // The capture ring points into the object's own buffers.
    SpectralFreezeV2(const SpectralFreezeV2&) = delete;
    SpectralFreezeV2& operator=(const SpectralFreezeV2&) = delete;

    // Message thread: the hop is 128 above 64 kHz, else 64; then reset. In mono (channels 1) both channels carry
    // the left input, so the right one's transforms and models are copies of the left one's, to the bit.
    void prepare(double sampleRate, int channels = 2);
    // Back to the state before the first commit; the model banks keep their contents, which nothing reads until the
    // next commit.
    void reset() noexcept;
    void configure(Settings& settings) noexcept;
    // A MIDI trigger: a capture at the next ready frame, named by the current sample count.
    void requestCapture() noexcept;
    // One stereo frame in, the frame of 512 samples earlier's analysis out.
    [[nodiscard]] StereoSample process(StereoSample input) noexcept;
    // A run of frames in and as many out, as process gives them one by one; the frames between two hops move in one
    // stretch. `output` may be `input`.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count) noexcept;

    // The 512-point transform of the kernel on a frame buffer, counted in fftOperations.
    void fft(Complex* data, bool inverse) noexcept;

    // What the engine status shows.
    struct Status
    {
        std::uint32_t frameCount = 0;
        std::uint32_t commits = 0;
        std::uint32_t transformOperations = 0;
        bool solving = false;
        bool capturePending = false;
        bool modelActive = false;
        std::uint32_t solvesApplied = 0;
        std::uint32_t windowSteps = 0; // window-fit steps taken in the current frame
    };
    [[nodiscard]] Status getStatus() const noexcept;

    [[nodiscard]] std::uint32_t getHop() const noexcept { return hop; }
    [[nodiscard]] double getSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] const Settings& getSettings() const noexcept { return settings; }
    [[nodiscard]] std::uint64_t getSampleCount() const noexcept { return sampleCount; }
    [[nodiscard]] std::uint64_t getFrameCount() const noexcept { return frameCount; }
    [[nodiscard]] std::uint32_t getFftOperations() const noexcept { return fftOperations; }
    [[nodiscard]] std::uint32_t getRecaptureCountdown() const noexcept { return recaptureCountdown; }
    [[nodiscard]] std::uint32_t getCrossfadeLength() const noexcept { return crossfadeLength; }
    [[nodiscard]] bool isModelActive() const noexcept { return modelActive; }
    [[nodiscard]] bool isSolving() const noexcept { return solving; }
    [[nodiscard]] bool isRefineBlocked() const noexcept { return refineBlocked; }
    [[nodiscard]] std::uint32_t getCommitCount() const noexcept { return commitCount; }
    [[nodiscard]] std::uint32_t getSolvesApplied() const noexcept { return solvesApplied; }
    // The sounding bank and its kinds, and the solver with its counters. Bins that TONE closes may lag behind.
    [[nodiscard]] const BinModel& soundingModel(std::uint32_t ch, std::uint32_t bin) const noexcept
    {
        return banks[bankA][ch * bins + bin];
    }
    [[nodiscard]] std::uint32_t soundingKind(std::uint32_t ch, std::uint32_t bin) const noexcept
    {
        return kinds[kindsA][ch * bins + bin];
    }
    [[nodiscard]] const SpectralFrameSolver& getSolver() const noexcept { return solver; }
    [[nodiscard]] const CaptureJob& getJob(std::uint32_t slot) const noexcept { return jobs[slot & 1]; }
    [[nodiscard]] const StftKernel& getKernel() const noexcept { return kernel; }

private:
    // One frame through the rings at the sample count, which it moves on.
    inline StereoSample exchange(StereoSample input) noexcept;
    void endHop() noexcept;
    void captureHop() noexcept;
    // Whether a job or a commit may read the capture this hop takes: every frame's own, and between frames those
    // that an unforeseen job could take or that the next scheduled recapture's job will.
    [[nodiscard]] bool captureMayBeRead() const noexcept;
    // Capture `number`'s spectra from the input window that ended with it, into its ring entry.
    inline void transformCapture(std::uint64_t number) noexcept;
    // The captures from `first` to the newest transformed where they are not yet.
    void completeCaptures(std::uint64_t first) noexcept;
    void processFrame() noexcept;
    void clearFrameCounters() noexcept;
    void createJob(std::uint32_t slot, bool full, bool reuse, bool copyWindow) noexcept;
    void commit(std::uint64_t position) noexcept;
    void startSolve(bool refine, bool full) noexcept;
    void finishSolve() noexcept;
    void synthesise() noexcept;
    [[nodiscard]] double crossfadeShare() const noexcept;
    // The bins of each channel that TONE leaves open, and those the synthesis reads (four more for SMEAR).
    [[nodiscard]] std::uint32_t openBins() const noexcept;
    [[nodiscard]] std::uint32_t readBins() const noexcept;
    // A frame's move of a sounding bank: the bins the synthesis reads now, with their values into `moved` (when
    // given), the others only counted.
    void moveOn(std::uint32_t bank, std::uint32_t read, std::uint32_t hops, Complex* moved,
                TwoHopTurns* turns) noexcept;
    // Bins from bank's lag.from up to `to` brought up to date.
    void catchUp(std::uint32_t bank, std::uint32_t to) noexcept;
    [[nodiscard]] bool crossfadeRunning() const noexcept { return crossfadeRemaining > 0; }

    // The newest capture: what the frame turns into the output frame and what a raw model starts from.
    [[nodiscard]] const CaptureSpectra& newestCapture() const noexcept
    {
        return *captureRing[captureCount % captureHistory];
    }

    std::array<StereoSample, inputHistory> inputRing {};
    std::array<StereoSample, 2 * frameSize> outputRing {};
    // The one-sided spectra of the last 48 hops, capture c at c mod 48, in buffers of captureBuffers and of the
    // jobs.
    CaptureRing captureRing {};
    CaptureHistory captureBuffers {};
    std::uint64_t untransformed = 0; // bit e: ring entry e's capture waits for its transform
    std::array<CaptureJob, 2> jobs {};
    std::uint32_t solverSlot = 0; // the job slot the solver reads, or read last
    bool jobQueued = false;       // the other slot holds a job waiting for the solver

    // A sounds, B is being solved, C is the previous model A crossfades from: indices into banks and kinds.
    std::array<ModelBank, 3> banks {};
    std::array<KindBank, 2> kinds {};
    std::uint32_t bankA = 0;
    std::uint32_t bankB = 1;
    std::uint32_t bankC = 2;
    std::uint32_t kindsA = 0;
    std::uint32_t kindsB = 1;

    // Nothing reads the bins that TONE closes, so a sounding bank moves them on only when something reads them:
    // in each channel, from bin `from` on the models lag `frames` frames behind, and catch up in one move by all the
    // hops they missed. Indexed like banks; the bank being solved never lags.
    struct Lag
    {
        std::uint32_t from = bins;
        std::uint32_t frames = 0;
    };
    std::array<Lag, 3> lags {};
    std::uint32_t turnsOpen = 0; // the bins of each channel whose two-hop turns soundingTurns holds

    std::uint32_t crossfadeRemaining = 0;
    std::uint32_t crossfadeLength = 4;
    bool cHoldsOld = false;

    // The commit stamps of the model in A.
    std::uint32_t commitCount = 0;
    std::uint64_t commitPosition = 0;
    std::uint64_t commitFrame = 0;
    std::uint64_t commitSamples = 0;
    std::uint64_t refineCommitFrame = 0; // A's commit frame when the running pass started

    SpectralFrameSolver solver;
    StftKernel kernel;
    // The synthesis window divided by the overlap gain of four frames.
    std::array<double, frameSize> synthesisWeights {};
    // Scratch of the transforms and the synthesis.
    Frame synthesis {};
    std::array<Complex, bins> values {};
    // The values of the sounding bank as the frame's advance left them, while no commit or swap has replaced it.
    std::array<Complex, spectral::solverBins> soundingValues {};
    bool soundingValuesFresh = false;
    // The sounding bank's two-hop turns, until a commit or a solved bank replaces it.
    TwoHopTurns soundingTurns;
    std::array<Complex, bins> oldValues {};
    std::array<Complex, bins + 8> smearPadded {};
    std::array<std::array<Complex, bins>, spectral::channels> shaped {};
    std::array<std::uint32_t, spectral::channels> shapedOpen {}; // the bins of `shaped` that may not be 0

    Settings settings;
    double toneCutoff = 256.0; // bins at or below it pass TONE at full gain
    double sampleRate = 48000.0;
    bool mono = false;
    std::uint64_t sampleCount = 0;
    std::uint64_t frameCount = 0;
    std::uint64_t captureCount = 0;
    std::uint64_t requestedPosition = 0;
    std::uint32_t hop = 64;
    std::uint32_t recaptureCountdown = 0;
    std::uint32_t fftOperations = 0;
    std::uint32_t solvesApplied = 0;
    bool modelActive = false;
    bool captureRequested = false;
    bool refineBlocked = false;
    bool solving = false;
};
} // namespace vorlen::v5
