#pragma once

#include "Spectral/BinModel.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

namespace vorlen::v5
{
// A window that is one stationary real sinusoid: x[n] = 2 Re(c exp(i omega n)), c = (re, im).
struct PureTone
{
    double re = 0.0;
    double im = 0.0;
    double omega = 0.0; // radians per sample
    bool valid = false;
};

// Up to four stationary real sinusoids that explain a window: line i is 2 Re(c[i] exp(i omega[i] n)) over the
// window's samples n = 0..511.
struct WindowLines
{
    std::array<Complex, 4> c {};
    std::array<double, 4> omega {}; // radians per sample
    std::int32_t count = 0;         // 0 = no lines
};

// Four sinusoids A cos(theta (n - 255.5) / 512) + B sin(theta (n - 255.5) / 512), theta in radians per 512 samples,
// fitted to a window.
struct WindowFit
{
    static constexpr double infinite = std::numeric_limits<double>::infinity();

    std::array<double, 4> theta {};
    std::array<double, 4> a {};
    std::array<double, 4> b {};
    double residual = infinite;  // sum over the window of (x - model)^2
    double totalAmplitude = 0.0; // sum of hypot(A, B)
    double cost = infinite;      // the part of the residual that the float rounding of the samples cannot explain
    bool valid = false;          // residual and amplitude finite, amplitude at most 16
};

// The bounded fit of up to four sinusoids to one channel's 512-sample window, one step per channel per frame, and
// the pure-tone test that capture jobs run. Lives inside the spectral freeze, which is allocated on the heap; its
// scratch matrices are members so that no step puts them on the audio thread's stack. Everything but construction
// runs on the audio thread, with fixed work per call and no allocation.
class WindowLineFit
{
public:
    static constexpr std::uint32_t windowSize = 512;
    static constexpr std::uint32_t half = windowSize / 2;
    static constexpr std::uint32_t finishedStage = 57;
    static constexpr std::uint32_t directAttempts = 9;
    // The strides of the direct attempts and the lags of the first nine iterative stages.
    static constexpr std::array<std::uint32_t, 9> lagTable { 34, 24, 16, 12, 8, 4, 3, 2, 1 };

    // The window's samples as the fits read them. The amplitude fit works on the two halves about the centre,
    // sample 256 + m on the right and 255 - m on the left of row m.
    struct Window
    {
        std::array<double, windowSize> x {};
        std::array<double, half> even {};                 // (x[256 + m] + x[255 - m]) / 2
        std::array<double, half> odd {};                  // (x[256 + m] - x[255 - m]) / 2
        std::array<std::array<double, half>, 2> sides {}; // x[256 + m] and x[255 - m]
        // The midpoints from each float sample to its float neighbours below and above, by side and row: a model
        // value between them rounds to the sample.
        std::array<std::array<double, half>, 2> lowMidpoint {};
        std::array<std::array<double, half>, 2> highMidpoint {};
        double energy = 0.0;

        void load(const float* samples) noexcept;
    };

    // Whether the window (512 samples, oldest first) is a single pure tone. `cost`, when given, gains the solver's
    // work units of what the test ran.
    [[nodiscard]] static PureTone detectPureTone(const float* window, double* cost = nullptr) noexcept;

    // Restarts channel ch for a new pass on the job's window, which must stay as it is until the channel's first
    // step loads it. A channel starts finished when startFinished is set (a refine pass, a pure tone, or no energy).
    void start(std::uint32_t ch, const float* window, double energy, bool startFinished) noexcept;

    struct StepResult
    {
        bool iterative = false;   // took one iterative step (counted as window work)
        bool finishedNow = false; // the channel finished in this step
        bool partial = false;     // only a part of the step ran: the next call goes on with it
        double cost = 0.0;        // the solver's work units of what ran (about a thousand instructions each)
    };
    // One step of channel ch; when it finishes with lines they are written into lines. A Gauss-Newton step runs in
    // parts (its normal equations, then each candidate's amplitude fit), one per call, with the same results as
    // one call would give.
    StepResult step(std::uint32_t ch, WindowLines& lines) noexcept;
    [[nodiscard]] bool isFinished(std::uint32_t ch) const noexcept { return stages[ch].finished; }
    // The fewest steps that may finish an unfinished channel: the Gauss-Newton stages run to the last one, every
    // other step may be the last.
    [[nodiscard]] std::uint32_t fewestStepsToFinish(std::uint32_t ch) const noexcept
    {
        const Stage& s = stages[ch];
        const bool newtonStages = s.initialised && s.active && s.stage >= lagTable.size() && s.stage < finishedStage;
        return newtonStages ? finishedStage - s.stage : 1u;
    }

    // The numerical steps, on a loaded window.
    [[nodiscard]] WindowFit amplitudeFit(const Window& w, const std::array<double, 4>& theta) noexcept;
    [[nodiscard]] WindowFit lagFit(const Window& w, std::uint32_t lag) noexcept;
    [[nodiscard]] WindowFit gaussNewtonStep(const Window& w, const WindowFit& kept) noexcept
    {
        return gaussNewtonStep(w, kept, looseSet);
    }
    // True when the window cannot be four stationary sinusoids: the iterative phase then never starts.
    [[nodiscard]] static bool preTestRejects(const Window& w) noexcept;
    [[nodiscard]] static bool converged(const WindowFit& fit, double energy) noexcept;
    // Lines from 16 samples taken every `stride` samples back from the newest: 2, 3 or 4 of them, or 0.
    // `cost`, when given, gains the solver's work units of what the fit ran.
    [[nodiscard]] static std::int32_t decimatedFit(const Window& w, std::uint32_t stride, WindowLines& lines,
                                                   double* cost = nullptr) noexcept;

    [[nodiscard]] const Window& window(std::uint32_t ch) const noexcept { return windows[ch]; }

private:
    // A Gauss-Newton step under way: the parts done, the step found and the best fit so far.
    struct NewtonProgress
    {
        std::uint32_t part = 0; // 0: the normal equations; 1..6: the candidates
        std::array<double, 4> step {};
        double fraction = 0.0;
        WindowFit best;
    };

    struct Stage
    {
        WindowFit kept;
        double energy = 0.0;
        std::uint32_t stage = 0;
        std::uint32_t attempts = 0;
        bool active = false;
        bool initialised = false;
        bool finished = true;
        // A Gauss-Newton step gave back the fit it was given: the step depends on nothing else, so every later
        // step would too, and they are not computed again.
        bool settled = false;
        // A lag fit's prediction residual showed that no four sinusoids come close enough to the window for lines
        // (see lagFit): the Gauss-Newton steps then cannot change the outcome, and they are not computed.
        bool linesOutOfReach = false;
        NewtonProgress newton;
        const float* unloaded = nullptr; // the window that start gave and the first step loads
    };

    // `step` on a window already loaded.
    StepResult advance(std::uint32_t ch, WindowLines& lines) noexcept;
    void finish(Stage& s, WindowLines& lines) noexcept;
    // The Gauss-Newton step on a fit whose columns set `held` holds, or held last if they have not been replaced;
    // leaves `held` holding the columns of the fit it gives.
    [[nodiscard]] WindowFit gaussNewtonStep(const Window& w, const WindowFit& kept, std::uint32_t& held) noexcept;
    // The next part of that step; true when it is complete, its fit in progress.best.
    bool gaussNewtonPart(const Window& w, const WindowFit& kept, std::uint32_t& held,
                         NewtonProgress& progress) noexcept;
    // The columns of the last amplitude fit become held by `held`, the set it held before becoming free.
    void hold(std::uint32_t& held) noexcept { std::swap(held, freeSet); }

    std::array<Window, 2> windows {};
    std::array<Stage, 2> stages {};
    // The least-squares residual norm of the last lag fit's palindromic prediction, over all its rows.
    double lastPredictionResidual = 0.0;

public:
    // Scratch, rewritten by every call that uses it, but for the column sets held between calls as said below.
    struct Scratch
    {
        // cos and sin of theta_i (m + 0.5) / 512 for m = 0..255 at the angles `theta`: the design columns over the
        // right half of the window (the left half mirrors them, cos evenly and sin oddly). They depend on the angles
        // alone, so a set built for a fit serves its Gauss-Newton normal equations too.
        struct ColumnSet
        {
            std::array<std::array<double, half>, 4> cosines {};
            std::array<std::array<double, half>, 4> sines {};
            std::array<double, 4> theta {};
            bool built = false;
        };
        // Held by channels 0 and 1 (the columns of their kept fits), by fits outside the stages, and free for the
        // next amplitude fit, as the indices below say.
        std::array<ColumnSet, 4> columnSets {};
        // The same columns orthonormalised by the amplitude fit, which leaves the columns themselves as built.
        std::array<std::array<double, half>, 4> basis {};
        std::array<std::array<double, half>, 4> oddBasis {};
        std::array<std::array<double, half>, 8> jacobian {};
        std::array<std::array<double, half>, 2> residual {};
        using LagColumns = std::array<std::array<double, windowSize>, 5>;
        LagColumns lagColumns {};
    };

private:
    Scratch scratch;
    // Indices into scratch.columnSets, always all four different.
    std::array<std::uint32_t, 2> keptSet { 0, 1 };
    std::uint32_t looseSet = 2;
    std::uint32_t freeSet = 3;
};
} // namespace vorlen::v5
