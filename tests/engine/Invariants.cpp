// Every engine and every slot through the same invariants.
//
// The engines on their own, one row and one small adapter each: hostile input and hostile settings keep the output
// finite and within the engine's limit, silence and non-finite input give silence, reset and a second prepare replay
// like a fresh engine, the same settings and seed give the same bits whether or not they are handed over again, each
// seed its own output, and no audio-thread call allocates.
//
// The slots of the engine core, read from the slot table, so that a new slot gets every invariant with its table row:
// a closed wet path is the aligned dry signal from the first sample and through resyncs, hostile input stays finite,
// silence gives silence, two fresh engines and a reset one agree bit for bit, processBlock gives what processSample
// gives at any run length, every slot switches to every other after priming and crossfade, a resync never steps further
// than the signal, every engine changes the signal, and no audio-thread call allocates.
#include "Rebuild/DigitalDegrade.h"
#include "Rebuild/GranularOLACubic.h"
#include "Rebuild/MicroperiodSynth.h"
#include "Rebuild/SincHistoryReader.h"
#include "Rebuild/TemporalRepeat.h"
#include "Rebuild/VariableReadHeadHQ.h"
#include "Spectral/SpectralFreezeV2.h"
#include "V5/Engine/BufferEngine.h"
#include "V5/Engine/Engine.h"
#include "V5/Metering/LevelMeter.h"
#include "V5/Parameters/SlotTable.h"

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EngineRig.h"
#include "SameBits.h"
#include "Signals.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using namespace vorlen::test;
using vorlen::v5::BufferEngine;
using vorlen::v5::DigitalDegrade;
using vorlen::v5::Engine;
using vorlen::v5::EngineSettings;
using vorlen::v5::EngineStatus;
using vorlen::v5::fixedLatencySamples;
using vorlen::v5::GranularOLACubic;
using vorlen::v5::MicroperiodSynth;
using vorlen::v5::SourceHistory;
using vorlen::v5::StereoSample;
using vorlen::v5::TemporalRepeat;
using vorlen::v5::VariableReadHeadHQ;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

bool finite(StereoSample s)
{
    return std::isfinite(s.left) && std::isfinite(s.right);
}

// =================================================================================================================
// The engines on their own

// What an engine reports about itself, gathered without allocating so that it can be read while allocations count.
struct Report
{
    std::array<double, 32> values {};
    std::size_t count = 0;

    void add(double value)
    {
        if (count < values.size())
            values[count] = value;
        ++count;
    }

    bool operator==(const Report& other) const
    {
        if (count != other.count)
            return false;
        for (std::size_t i = 0; i < std::min(count, values.size()); ++i)
            if (! sameBits(values[i], other.values[i]))
                return false;
        return true;
    }
};

// What the invariants ask of an engine, whatever its own interface.
class EngineUnderTest
{
public:
    virtual ~EngineUnderTest() = default;

    // One frame, as the engine core hands it over.
    virtual StereoSample step(StereoSample input) = 0;
    // The audio-thread calls besides step that the engine core makes at sample n: restarts, MIDI, the host position.
    // They never change the settings.
    virtual void events(std::uint64_t n) = 0;
    // The row's settings again, as a control tick hands over an unchanged record.
    virtual void configure() = 0;
    // Other settings, and settings that are not numbers or lie far outside their ranges.
    virtual void configureOther() = 0;
    virtual void configureHostile() = 0;
    // The engine core's reset, and a second prepare at the same rate, which must keep the settings (the core hands a
    // slot only records that differ from the last) and clear everything else.
    virtual void reset() = 0;
    virtual void prepareAgain() = 0;
    // The engine's own processing runs: not only the pass-through while its history is too short.
    virtual bool engaged() = 0;
    virtual void report(Report& report) = 0;
};

// A settings record of a row; seedShapes: the seed changes the output (jitter or scatter is on).
template <typename Settings>
struct Variant
{
    Settings settings;
    bool seedShapes = false;
};

// One adapter for every engine: its recipe says how the engine is prepared, fed, restarted and read.
template <typename Recipe>
class Adapter final : public EngineUnderTest
{
public:
    using Settings = typename Recipe::Settings;

    // Prepared and configured, then reset as a switch to the slot resets it.
    Adapter(double rate, int channels, const Settings& settings, const Settings& other)
        : sampleRate(rate), channelCount(channels), own(settings), otherSettings(other)
    {
        prepareAgain();
        Recipe::configure(engine, own);
        reset();
    }

    StereoSample step(StereoSample input) override
    {
        if constexpr (Recipe::readsHistory)
            history.writeClamped(&input.left, &input.right, 1);
        return Recipe::process(engine, history.view(), input);
    }

    // A recipe with more events than a restart lists them itself.
    void events(std::uint64_t n) override
    {
        if constexpr (requires { Recipe::events(engine, n); })
            Recipe::events(engine, n);
        else if (n % Recipe::restartPeriod == Recipe::restartPeriod - 1)
            Recipe::restart(engine);
    }
    void configure() override { Recipe::configure(engine, own); }
    void configureOther() override { Recipe::configure(engine, otherSettings); }
    void configureHostile() override { Recipe::configure(engine, Recipe::hostile()); }

    void reset() override
    {
        history.reset();
        engine.reset();
    }

    // The history as the core's prepare leaves it, and the engine's own prepare.
    void prepareAgain() override
    {
        if constexpr (Recipe::readsHistory)
            history.prepare(sampleRate, channelCount, Engine::historySeconds);
        history.reset();
        Recipe::prepare(engine, sampleRate, channelCount);
    }
    bool engaged() override { return Recipe::engaged(engine); }
    void report(Report& report) override { Recipe::report(engine, report); }

private:
    double sampleRate;
    int channelCount;
    Settings own;
    Settings otherSettings;
    SourceHistory history;
    typename Recipe::Engine engine;
};

// Input the rows feed besides hostile values and silence.
float noiseSignal(std::uint64_t n, int channel, double)
{
    return noiseAt(n, channel);
}

// Three harmonics of 220 Hz with their own phases, the right channel a quieter copy: an input the period synth voices.
float toneSignal(std::uint64_t n, int channel, double rate)
{
    const double t = static_cast<double>(n);
    const double x = 0.5 * sineAt(t, 220.0, rate) + 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * t / rate + 0.3)
                     + 0.2 * std::sin(2.0 * std::numbers::pi * 660.0 * t / rate + 1.1);
    return static_cast<float>(channel == 0 ? x : 0.8 * x);
}

struct EngineRow
{
    const char* name;
    std::size_t variantCount;
    // Hostile input and settings never drive the magnitude of the output above this.
    float outputLimit;
    // The engine's own processing runs on silence too (a synth that finds no period passes its input instead).
    bool engagesOnSilence;
    float (*signal)(std::uint64_t n, int channel, double rate);
    // seed: replaces the variant's own seed when the row has one.
    std::unique_ptr<EngineUnderTest> (*make)(double rate, int channels, std::size_t variant, const std::uint32_t* seed);
    // Null for a row without a seed.
    bool (*seedShapes)(std::size_t variant);
};

template <typename Recipe>
std::unique_ptr<EngineUnderTest> make(double rate, int channels, std::size_t variant, const std::uint32_t* seed)
{
    const auto& variants = Recipe::variants;
    auto settings = variants[variant].settings;
    if constexpr (requires(typename Recipe::Settings s) { Recipe::setSeed(s, 0u); })
        if (seed != nullptr)
            Recipe::setSeed(settings, *seed);
    // Another of the row's records stands for "other settings"; with a single record, the hostile one.
    const auto& other = variants.size() > 1 ? variants[(variant + 1) % variants.size()].settings : Recipe::hostile();
    return std::make_unique<Adapter<Recipe>>(rate, channels, settings, other);
}

template <typename Recipe>
bool seedShapes(std::size_t variant)
{
    return Recipe::variants[variant].seedShapes;
}

template <typename Recipe>
EngineRow rowOf(const char* name, float outputLimit, bool engagesOnSilence,
                float (*signal)(std::uint64_t, int, double) = noiseSignal)
{
    bool (*seeds)(std::size_t) = nullptr;
    if constexpr (requires(typename Recipe::Settings s) { Recipe::setSeed(s, 0u); })
        seeds = seedShapes<Recipe>;
    return { name, Recipe::variants.size(), outputLimit, engagesOnSilence, signal, make<Recipe>, seeds };
}

// ---- the adapters -------------------------------------------------------------------------------------------------

// What most engines share: a prepare at the rate alone, and a record to configure.
template <typename E>
struct RecipeOf
{
    using Engine = E;
    using Settings = typename E::Settings;
    static void prepare(Engine& e, double rate, int) { e.prepare(rate); }
    static void configure(Engine& e, const Settings& s) { e.configure(s); }
};

// An engine that reads the input history, and one that takes only the current frame.
template <typename E>
struct HistoryRecipe : RecipeOf<E>
{
    static constexpr bool readsHistory = true;
    static StereoSample process(E& e, const SourceHistory::View& view, StereoSample in) { return e.process(view, in); }
};

template <typename E>
struct FrameRecipe : RecipeOf<E>
{
    static constexpr bool readsHistory = false;
    static StereoSample process(E& e, const SourceHistory::View&, StereoSample in) { return e.process(in); }
};

struct DigitalDegradeRecipe : FrameRecipe<DigitalDegrade>
{
    static inline const std::vector<Variant<Settings>> variants {
        { { 24, 1.0, 0.0, 0.0, 1 } },             // a pure pass-through
        { { 2, 1.0 / 64.0, 0.9, 1.0, 2 }, true }, // every control at its far end
        { { 12, 0.25, 0.45, 0.5, 3 }, true },
        { { 6, 1.0, 0.9, 0.2, 31337 }, true }, // jitter slows a full-rate clock
        { { 5, 0.137, 0.9, 0.6, 777 }, true }, // a ratio that does not divide the rate
    };
    static Settings hostile() { return { -1, nan, inf, -inf, 1 }; }
    static void setSeed(Settings& s, std::uint32_t seed) { s.seed = seed; }
    // A Note Trigger note-on starts the clock and the generator from the seed again.
    static constexpr std::uint64_t restartPeriod = 4999;
    static void restart(Engine& e) { e.reset(); }
    static bool engaged(Engine&) { return true; }
    static void report(Engine& e, Report& r)
    {
        r.add(static_cast<double>(e.getClockEvents()));
        r.add(e.getClockStep());
    }
};

struct TemporalRepeatRecipe : HistoryRecipe<TemporalRepeat>
{
    static inline const std::vector<Variant<Settings>> variants {
        { { 0.01, 0.5, 3 } },
        { { 0.0173, 1.0, 16 } }, // the longest seam, the most repeats
        { { 0.02, 0.65, 10 } },
        { { 0.5, 0.0, 1 } }, // a long segment and the shortest seam
    };
    static Settings hostile() { return { nan, -inf, -3 }; }
    static constexpr std::uint64_t restartPeriod = 2000;
    static void restart(Engine& e) { e.requestRestart(); }
    static bool engaged(Engine& e) { return e.isActive(); }
    static void report(Engine& e, Report& r)
    {
        r.add(e.isActive());
        r.add(static_cast<double>(e.getSegmentStart()));
        r.add(e.getSegmentLength());
        r.add(e.getPosition());
        r.add(e.getRepeatCount());
        r.add(e.cycleProgress());
    }
};

struct ClockedPairRecipe : HistoryRecipe<ClockedPair>
{
    static inline const std::vector<Variant<Settings>> variants {
        { ClockedPair::fromControls(0.4, 0.1, 0.2, 0.7, 5) },
        { ClockedPair::fromControls(0.6, 0.0, 0.3, 0.5, 1) },
        { ClockedPair::fromControls(0.6, 0.0, 1.0, 0.0, 1) }, // the degrader at full resolution and clock
    };
    static Settings hostile() { return { { inf, nan, 99 }, { 99, -inf, nan, inf, 0 } }; }
    static constexpr std::uint64_t restartPeriod = 2000;
    static void restart(Engine& e) { e.restart(); }
    static bool engaged(Engine& e) { return e.repeat.isActive(); }
    static void report(Engine& e, Report& r)
    {
        TemporalRepeatRecipe::report(e.repeat, r);
        DigitalDegradeRecipe::report(e.degrade, r);
    }
};

struct GranularRecipe : HistoryRecipe<GranularOLACubic>
{
    static inline const std::vector<Variant<Settings>> variants {
        { { 0.01, 8.0, 0.01, 1.0, 0.37, 11u }, true }, // short, dense grains close to the input
        { { 0.03, 8.0, 0.5, 1.0, -0.45, 21u }, true }, // backwards
        { { 0.05, 6.0, 0.4, 0.8, -0.6, 77u }, true },  // enough overlap that restarts find every grain busy
        { { 0.02, 8.0, 1.0, 1.0, 0.8, 1234u }, true }, // the widest scatter
        { { 0.25, 2.0, 2.0, 0.0, 1.0, 5u } },          // the longest grains, the widest spread, no scatter
    };
    static Settings hostile() { return { nan, nan, nan, nan, nan, 11u }; }
    static void setSeed(Settings& s, std::uint32_t seed) { s.seed = seed; }
    // Restarts often enough to drop starts while all sixteen grains sound.
    static constexpr std::uint64_t restartPeriod = 97;
    static void restart(Engine& e) { e.requestRestart(); }
    static bool engaged(Engine& e) { return e.activeGrainCount() > 0; }
    static void report(Engine& e, Report& r)
    {
        r.add(e.activeGrainCount());
        r.add(e.getDropped());
        r.add(e.getMisses());
        r.add(e.getFade());
        r.add(e.getCountdown());
        r.add(e.cycleProgress());
    }
};

struct ReadHeadRecipe : HistoryRecipe<VariableReadHeadHQ>
{
    // Every speed the head has a case for: holding the delay, drifting back, standing, reading backwards.
    static inline const std::vector<Variant<Settings>>
        variants {
            { { 0.025, 1.0, 0.002 } },  { { 0.025, 0.8, 0.002 } },  { { 0.025, 0.0, 0.002 } },
            { { 0.025, -1.0, 0.002 } }, { { 0.025, 0.37, 0.002 } }, { { 0.0317, -0.43, 0.006 } },
            { { 0.5, -0.7, 0.04 } }, // a long delay and the widest crossfade
        };
    static Settings hostile() { return { nan, -inf, inf }; }
    static constexpr std::uint64_t restartPeriod = 3000;
    static void restart(Engine& e) { e.requestRestart(); }
    static bool engaged(Engine& e) { return e.isActive(); }
    static void report(Engine& e, Report& r)
    {
        r.add(e.isActive());
        r.add(e.getPosition());
        r.add(e.getMisses());
    }
};

struct PeriodSynthRecipe : FrameRecipe<MicroperiodSynth>
{
    static inline const std::vector<Variant<Settings>> variants {
        { {} },
        { { 0.8, 0.04, 0.002, 1.5, 0.0 } }, // the shortest hold and crossfade
        { { 0.2, 1.0, 0.02, 0.5, 330.0 } }, // a held note's pitch
    };
    static Settings hostile() { return { nan, inf, -inf, nan, inf }; }
    // The second version, whose longest lag is rounded up, as slot 5 prepares it.
    static void prepare(Engine& e, double rate, int) { e.prepare(rate, true); }
    static constexpr std::uint64_t restartPeriod = 9000;
    static void restart(Engine& e) { e.restartCycle(); }
    static bool engaged(Engine& e)
    {
        const auto status = e.getStatus();
        return status.voiced && status.partialsReady;
    }
    static void report(Engine& e, Report& r)
    {
        const auto s = e.getStatus();
        for (const double value : { s.detectedPitchHz, s.smoothedPitchHz, s.confidence, s.oscillatorPhaseCycles })
            r.add(value);
        r.add(s.partialsAudible);
        r.add(s.steps);
        r.add(static_cast<double>(s.analyses));
        r.add(static_cast<double>(s.commits));
        r.add(s.voiced);
        r.add(s.partialsReady);
        r.add(s.pitchLimited);
    }
};

// Both behaviours with every transition, the LFOs, the protections, EVOLUTION and SMOOTH all on.
BufferEngine::Settings modulated(std::int32_t behaviour, std::int32_t transition, std::int32_t midiMode = 0)
{
    BufferEngine::Settings s;
    s.buffer = BufferEngine::normalisedFromBufferMs(40.0);
    s.divide = 0.4;
    s.engineBehavior = behaviour;
    s.transition = transition;
    s.divideLfo = { 0, 5, 7.0, 1.0, 0.0, false };
    s.bufferLfo = { 7, 5, 3.0, 1.0, 0.3, false };
    s.dcProtection = true;
    s.attackProtection = true;
    s.evolution = 0.7;
    s.smooth = 0.4;
    s.midiMode = midiMode;
    return s;
}

struct BufferEngineRecipe : RecipeOf<BufferEngine>
{
    static constexpr bool readsHistory = false;

    static inline const std::vector<Variant<Settings>>
        variants {
            { modulated(0, 0) },    { modulated(0, 1) },    { modulated(0, 2) },
            { modulated(1, 0) },    { modulated(1, 1) },    { modulated(1, 2) },
            { modulated(0, 1, 2) }, { modulated(1, 1, 2) }, // Note Trigger: the events open and close the repeat
        };
    static Settings hostile() { return hostileBufferSettings(); }
    static void prepare(Engine& e, double rate, int channels) { e.prepare(rate, channels); }
    static void configure(Engine& e, const Settings& s) { e.configure(s, s.engineWide()); }
    static StereoSample process(Engine& e, const SourceHistory::View&, StereoSample in)
    {
        return e.process(in.left, in.right);
    }
    // The host position once per 512-sample block, MIDI (notes, bends, releases and all notes off) and now and then
    // a transport resync.
    static void events(Engine& e, std::uint64_t n)
    {
        if (n % 5000 == 4999)
            e.resetState();
        if (n % 512 == 0)
            e.setHostPosition(static_cast<double>(n) / 24000.0, true, 4.0, true);
        if (n % 700 == 0)
        {
            e.noteOn(static_cast<std::int32_t>(n % 16), static_cast<std::int32_t>(n % 128));
            e.pitchBend(0, static_cast<std::int32_t>(n % 16384));
        }
        if (n % 1500 == 0)
        {
            e.noteOff(static_cast<std::int32_t>(n % 16), static_cast<std::int32_t>(n % 128));
            e.allNotesOff(3);
        }
    }
    static bool engaged(Engine&) { return true; }
    static void report(Engine& e, Report& r)
    {
        // With the waveform, as the editor asks for it while the buffer engine sounds.
        Engine::Status s;
        e.getStatus(s);
        for (const double value : { s.lengthMs, s.fragmentMs, s.activeRatio, s.lfo1PhaseUnwrapped, s.lfo2PhaseUnwrapped,
                                    s.fragmentFrequency, s.transientMeasure })
            r.add(value);
        r.add(s.activeLength);
        r.add(s.activeFragment);
        r.add(static_cast<double>(s.writeCount));
        r.add(static_cast<double>(s.cycleCount));
        r.add(static_cast<double>(s.missCount));
        r.add(s.crossfadeRemaining);
        r.add(s.outputPeak);
        r.add(s.lastNote);
    }
};

// The spectral freeze takes its record by reference and writes the sanitised values back, and its prepare takes the
// channel count: in mono the right channel is a copy of the left one's work.
struct SpectralFreezeRecipe
{
    using Engine = vorlen::v5::SpectralFreezeV2;
    using Settings = Engine::Settings;
    static constexpr bool readsHistory = false;
    static inline const std::vector<Variant<Settings>> variants {
        { { 1.0, 0.04, 1.0, 0.0 } }, // fully frozen at the shortest interval: a commit every 15 frames
        { { 0.5, 0.4, 0.3, 0.7 } },  // half frozen, rolled off and smeared
        { { 0.0, 4.0, 0.0, 1.0 } },  // the live path through the darkest TONE
    };
    static Settings hostile() { return { nan, -inf, inf, nan }; }
    static void prepare(Engine& e, double rate, int channels) { e.prepare(rate, channels); }
    static void configure(Engine& e, const Settings& s)
    {
        auto settings = s;
        e.configure(settings);
    }
    static StereoSample process(Engine& e, const SourceHistory::View&, StereoSample in) { return e.process(in); }
    // A Note Trigger note-on asks for a capture.
    static constexpr std::uint64_t restartPeriod = 3001;
    static void restart(Engine& e) { e.requestCapture(); }
    static bool engaged(Engine& e) { return e.isModelActive(); }
    static void report(Engine& e, Report& r)
    {
        const auto s = e.getStatus();
        for (const std::uint32_t value : { s.frameCount, s.commits, s.transformOperations, s.solvesApplied,
                                           s.windowSteps, e.getRecaptureCountdown(), e.getCrossfadeLength() })
            r.add(value);
        r.add(s.solving);
        r.add(s.capturePending);
        r.add(s.modelActive);
        r.add(e.isRefineBlocked());
    }
};

// The range every engine clamps its live input to, and the history holds.
constexpr float liveLimit = 16.0f;

// The largest sum of coefficient magnitudes over the phases of the read head's sinc. A read blends two neighbouring
// phases, whose sum of magnitudes is at most the larger of theirs, so it bounds every read of a clamped history
// (with room for the float rounding of the 48-tap sum).
float sincGain()
{
    std::vector<float> table(vorlen::v5::SincHistoryReader::tableSize);
    vorlen::v5::SincHistoryReader::fillTable(table.data());
    double largest = 0.0;
    for (std::size_t p = 0; p < vorlen::v5::SincHistoryReader::phaseCount; ++p)
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < vorlen::v5::SincHistoryReader::tapCount; ++k)
            sum += std::abs(table[p * vorlen::v5::SincHistoryReader::tapCount + k]);
        largest = std::max(largest, sum);
    }
    return static_cast<float>(largest * (1.0 + 1.0e-5));
}

// One row per engine. The limit is the live-input range for an engine whose output only holds, quantises, delays or
// crossfades its clamped input; the others say why theirs is wider.
const EngineRow engineRows[] = {
    // The wet DC filter, x[n] - x[n - 1] + R y[n - 1], has an impulse response whose magnitudes sum to 2: a step from
    // one end of the range to the other comes out at up to twice the range.
    rowOf<BufferEngineRecipe>("BufferEngine", 2.0f * liveLimit, true),
    rowOf<TemporalRepeatRecipe>("TemporalRepeat", liveLimit, true),
    rowOf<ClockedPairRecipe>("ClockedRepeatPair", liveLimit, true),
    rowOf<DigitalDegradeRecipe>("DigitalDegrade", liveLimit, true),
    // The magnitudes of the cubic's Lagrange weights sum to at most 1.25 (half-way between frames), and the grains'
    // normalised sum is a weighted average of such reads and the dry input.
    rowOf<GranularRecipe>("GranularOLACubic", 1.25f * liveLimit, true),
    rowOf<ReadHeadRecipe>("VariableReadHeadHQ", sincGain() * liveLimit, true),
    // While it finds no period the synth passes its input as given, with only non-finite values made 0, so nothing
    // but the float range bounds it.
    rowOf<PeriodSynthRecipe>("MicroperiodSynth", std::numeric_limits<float>::max(), false, toneSignal),
    // A bin of a clamped input's frame reaches at most 16 x 256 (the window's sum), a model accepted by the fits up
    // to 8 times the largest capture; four frames overlap at window / 1.5 after the inverse transform.
    rowOf<SpectralFreezeRecipe>("SpectralFreezeV2", 8.0f * liveLimit * 256.0f * 4.0f / 1.5f, true, toneSignal),
};

// The lowest rate, where the history ring wraps within a case, in mono; and a common rate in stereo.
constexpr Format engineFormats[] = { { 8000.0, 1 }, { 48000.0, 2 } };

// Samples per case: a second at the common rate, and at 8 kHz past the 8.05 s history, so that the ring wraps.
std::size_t caseSamples(double rate)
{
    return rate < 10000.0 ? 72000 : static_cast<std::size_t>(rate);
}

class EngineInvariants : public ::testing::TestWithParam<const EngineRow*>
{
protected:
    const EngineRow& row() const { return *GetParam(); }

    std::unique_ptr<EngineUnderTest> make(const Format& format, std::size_t variant,
                                          const std::uint32_t* seed = nullptr) const
    {
        return row().make(format.rate, format.channels, variant, seed);
    }

    // The row's signal at sample n; mono repeats the left channel.
    StereoSample signal(const Format& format, std::uint64_t n) const
    {
        const float left = row().signal(n, 0, format.rate);
        return { left, format.channels == 1 ? left : row().signal(n, 1, format.rate) };
    }

    // check(format, variant) for every record of the row in every format; a fatal failure ends only its own case.
    void forEveryCase(const std::function<void(const Format&, std::size_t)>& check) const
    {
        for (const auto& format : engineFormats)
            for (std::size_t variant = 0; variant < row().variantCount; ++variant)
            {
                SCOPED_TRACE(std::string(row().name) + " record " + std::to_string(variant) + " at "
                             + describe(format));
                check(format, variant);
            }
    }

    // The row's signal from sample `offset` on, with the events of every sample and, on request, the settings handed
    // over again at every control tick of the engine core.
    std::vector<StereoSample> play(EngineUnderTest& engine, const Format& format, std::size_t samples,
                                   std::uint64_t offset = 0, bool configureEveryTick = false) const
    {
        std::vector<StereoSample> out;
        out.reserve(samples);
        for (std::uint64_t n = 0; n < samples; ++n)
        {
            if (configureEveryTick && n % 16 == 0)
                engine.configure();
            engine.events(n);
            out.push_back(engine.step(signal(format, n + offset)));
        }
        return out;
    }
};

TEST_P(EngineInvariants, HostileInputAndSettingsStayFiniteAndWithinTheLimit)
{
    forEveryCase(
        [&](const Format& format, std::size_t variant)
        {
            auto engine = make(format, variant);
            const std::size_t samples = caseSamples(format.rate);
            for (std::uint64_t n = 0; n < samples; ++n)
            {
                // Bursts of hostile values amid the signal; the settings turn hostile for the middle third.
                if (n == samples / 3)
                    engine->configureHostile();
                if (n == 2 * samples / 3)
                    engine->configure();
                auto in = signal(format, n);
                if (n % 7 < 3)
                {
                    in.left = hostileValues[n % hostileCount];
                    in.right = format.channels == 1 ? in.left : hostileValues[(n / 3 + 5) % hostileCount];
                }
                engine->events(n);
                const auto out = engine->step(in);
                ASSERT_TRUE(finite(out)) << "sample " << n;
                ASSERT_LE(std::abs(out.left), row().outputLimit) << "sample " << n;
                ASSERT_LE(std::abs(out.right), row().outputLimit) << "sample " << n;
                if (format.channels == 1)
                {
                    ASSERT_TRUE(sameBits(out.left, out.right)) << "mono in gives mono out, sample " << n;
                }
            }
        });
}

TEST_P(EngineInvariants, SilenceAndNonFiniteInputGiveSilence)
{
    constexpr float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity() };
    forEveryCase(
        [&](const Format& format, std::size_t variant)
        {
            auto silent = make(format, variant);
            auto notNumbers = make(format, variant);
            const std::size_t samples = caseSamples(format.rate);
            for (std::uint64_t n = 0; n < samples; ++n)
            {
                // New settings and back again while silent: every jump or new segment must find silence too.
                for (auto* engine : { silent.get(), notNumbers.get() })
                {
                    if (n == samples / 3)
                        engine->configureOther();
                    if (n == 2 * samples / 3)
                        engine->configure();
                    engine->events(n);
                }
                const float x = nonFinite[n % std::size(nonFinite)];
                const auto out = silent->step({});
                ASSERT_TRUE(out.left == 0.0f && out.right == 0.0f) << "silence, sample " << n;
                ASSERT_TRUE(sameBits(notNumbers->step({ x, format.channels == 1 ? x : -x }), out))
                    << "non-finite input counts as silence, sample " << n;
            }
            if (row().engagesOnSilence)
            {
                EXPECT_TRUE(silent->engaged()) << "the engine's own processing ran, not only its pass-through";
            }
        });
}

TEST_P(EngineInvariants, ResetAndASecondPrepareReplayLikeAFreshEngine)
{
    forEveryCase(
        [&](const Format& format, std::size_t variant)
        {
            const std::size_t samples = caseSamples(format.rate);
            auto fresh = make(format, variant);
            const auto expected = play(*fresh, format, samples);
            Report expectedReport;
            fresh->report(expectedReport);
            EXPECT_TRUE(fresh->engaged()) << "the engine's own processing ran";

            for (const bool byPrepare : { false, true })
            {
                SCOPED_TRACE(byPrepare ? "a second prepare" : "reset");
                // A used engine: other input, other settings for a while, hostile settings and input, then its own
                // settings again.
                auto used = make(format, variant);
                (void) play(*used, format, samples / 3, 7777);
                used->configureOther();
                (void) play(*used, format, samples / 3, 123);
                used->configureHostile();
                (void) play(*used, format, 500, 99);
                for (std::uint64_t n = 0; n < 500; ++n)
                    (void) used->step({ hostileValues[n % hostileCount], hostileValues[(n + 3) % hostileCount] });
                used->configure();
                (void) play(*used, format, samples / 4, 4242);
                Report dirty;
                used->report(dirty);
                Report pristine;
                make(format, variant)->report(pristine);
                EXPECT_FALSE(dirty == pristine) << "the session left state behind to clear";
                if (byPrepare)
                    used->prepareAgain();
                else
                    used->reset();

                const auto again = play(*used, format, samples);
                const auto at = firstDifference(again, expected);
                EXPECT_EQ(at, noDifference) << "sample " << at;
                Report report;
                used->report(report);
                EXPECT_TRUE(report == expectedReport) << "the engine reports the same state";
            }
        });
}

TEST_P(EngineInvariants, TheSameSettingsGiveTheSameBitsWhetherOrNotHandedOverAgain)
{
    forEveryCase(
        [&](const Format& format, std::size_t variant)
        {
            const std::size_t samples = caseSamples(format.rate);
            auto first = make(format, variant);
            auto second = make(format, variant);
            auto reconfigured = make(format, variant);
            const auto expected = play(*first, format, samples);

            const auto twin = firstDifference(play(*second, format, samples), expected);
            EXPECT_EQ(twin, noDifference) << "a second fresh engine differs at sample " << twin;
            const auto tick = firstDifference(play(*reconfigured, format, samples, 0, true), expected);
            EXPECT_EQ(tick, noDifference) << "the settings handed over every 16 samples change sample " << tick;

            Report a;
            Report b;
            first->report(a);
            reconfigured->report(b);
            EXPECT_TRUE(a == b);
        });
}

// The rows whose engine has a seed.
class SeededEngineInvariants : public EngineInvariants
{
};

TEST_P(SeededEngineInvariants, EachSeedGivesItsOwnOutputAndZeroRunsAsOne)
{
    forEveryCase(
        [&](const Format& format, std::size_t variant)
        {
            const std::size_t samples = caseSamples(format.rate);
            const auto withSeed = [&](std::uint32_t seed)
            {
                auto engine = make(format, variant, &seed);
                return play(*engine, format, samples);
            };
            const auto reference = withSeed(31337u);
            if (row().seedShapes(variant))
                EXPECT_FALSE(sameRun(withSeed(31338u), reference)) << "another seed, another output";
            else
                EXPECT_TRUE(sameRun(withSeed(31338u), reference)) << "the seed has nothing to shape here";
            // A zero seed would lock the generator at zero; it runs as seed 1.
            EXPECT_TRUE(sameRun(withSeed(0u), withSeed(1u)));
        });
}

TEST_P(EngineInvariants, AudioThreadCallsNeverAllocate)
{
    for (const auto& format : engineFormats)
    {
        // Prepared before the count starts: prepare is the one call that may allocate.
        std::vector<std::unique_ptr<EngineUnderTest>> engines;
        for (std::size_t variant = 0; variant < row().variantCount; ++variant)
            engines.push_back(make(format, variant));

        long allocations = 0;
        {
            AllocationCounter counter;
            for (auto& engine : engines)
            {
                Report report;
                volatile float sink = 0.0f;
                for (std::uint64_t n = 0; n < 6000; ++n)
                {
                    if (n % 16 == 0)
                        engine->configure();
                    if (n == 1000)
                        engine->configureOther();
                    if (n == 2000)
                        engine->configureHostile();
                    if (n == 3000)
                        engine->reset();
                    if (n == 4000)
                        engine->prepareAgain();
                    if (n % 1024 == 0)
                        engine->report(report);
                    engine->events(n);
                    const auto in =
                        n % 5 == 0 ? StereoSample { hostileValues[n % hostileCount], 0.0f } : signal(format, n);
                    sink = sink + engine->step(in).left;
                }
                (void) engine->engaged();
            }
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0) << row().name << " at " << describe(format);
    }
}

std::string engineTestName(const ::testing::TestParamInfo<const EngineRow*>& info)
{
    return info.param->name;
}

std::vector<const EngineRow*> engines(bool onlySeeded)
{
    std::vector<const EngineRow*> rows;
    for (const auto& row : engineRows)
        if (! onlySeeded || row.seedShapes != nullptr)
            rows.push_back(&row);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryEngine, EngineInvariants, ::testing::ValuesIn(engines(false)), engineTestName);
INSTANTIATE_TEST_SUITE_P(EverySeededEngine, SeededEngineInvariants, ::testing::ValuesIn(engines(true)), engineTestName);

// =================================================================================================================
// The slots of the engine core

// The status fields a run of samples moves, by name, for comparing two engines.
std::vector<std::pair<const char*, double>> statusValues(const Engine& engine)
{
    EngineStatus s;
    engine.getStatus(s);
    return {
        { "activeSlot", s.activeSlot },
        { "targetSlot", s.targetSlot },
        { "incomingSlot", s.incomingSlot },
        { "priming", s.priming },
        { "handoverPending", s.handoverPending },
        { "switchRemaining", s.switchRemaining },
        { "activeGrains", s.activeGrains },
        { "droppedGrains", s.droppedGrains },
        { "unavailable", s.unavailable },
        { "historyWriteCount", static_cast<double>(s.historyWriteCount) },
        { "samplesProcessed", static_cast<double>(s.samplesProcessed) },
        { "cycleProgress", s.cycleProgress },
        { "effectiveTarget", s.effectiveTarget },
        { "motionPhase", s.motionPhase },
        { "motionValue", s.motionValue },
        { "filterCutoffHz", s.filterCutoffHz },
        { "motionActive", s.motionActive },
        { "inputPeakLeft", s.inputPeakLeft },
        { "inputPeakRight", s.inputPeakRight },
        { "outputPeakLeft", s.outputPeakLeft },
        { "outputPeakRight", s.outputPeakRight },
        { "inputRmsLeft", s.inputRmsLeft },
        { "inputRmsRight", s.inputRmsRight },
        { "outputRmsLeft", s.outputRmsLeft },
        { "outputRmsRight", s.outputRmsRight },
        { "mix", s.mix },
        { "detectedPitchHz", s.detectedPitchHz },
        { "smoothedPitchHz", s.smoothedPitchHz },
        { "pitchConfidence", s.pitchConfidence },
        { "partialsAudible", s.partialsAudible },
        { "voiced", s.voiced },
        { "lastNote", s.lastNote },
        { "heldNotes", s.heldNotes },
        { "noteFollowValue", s.noteFollowValue },
        { "noteGate", s.noteGate },
        { "pitchLimited", s.pitchLimited },
    };
}

// Names the first status field in which two engines differ, or is empty.
std::string statusDifference(const Engine& a, const Engine& b)
{
    const auto x = statusValues(a);
    const auto y = statusValues(b);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (! sameBits(x[i].second, y[i].second))
            return std::string(x[i].first) + ": " + std::to_string(x[i].second) + " and " + std::to_string(y[i].second);
    return {};
}

// The slot after this one among the slots under test, the first after the last.
std::uint32_t nextSlot(std::uint32_t slot)
{
    const auto slots = slotsUnderTest();
    const auto here = std::find(slots.begin(), slots.end(), slot);
    return here != slots.end() && here + 1 != slots.end() ? *(here + 1) : slots.front();
}

class SlotInvariants : public ::testing::TestWithParam<std::uint32_t>
{
protected:
    std::uint32_t slot() const { return GetParam(); }
    std::string where(const Format& format) const { return slotName(slot()) + " at " + describe(format); }
};

TEST_P(SlotInvariants, ClosedWetPathGivesTheInputExactlyOneLatencyLate)
{
    // From the first sample after a reset, since the first settings find the ramps at their goals, and through
    // transport resyncs, which restart the slots but not the dry path.
    struct Closing
    {
        const char* what;
        double amount;
        double mix;
        bool bypass;
    };
    const Closing closings[] = { { "AMOUNT 0", 0.0, 1.0, false },
                                 { "MIX 0", 1.0, 0.0, false },
                                 { "bypass", 1.0, 1.0, true } };
    constexpr std::size_t latency = fixedLatencySamples;

    for (const auto& format : everyFormat)
    {
        auto engine = preparedEngine(format);
        for (const auto& closing : closings)
        {
            engine->reset();
            auto sound = movingSound(slot());
            sound.amount = closing.amount;
            select(*engine, sound, bufferSettings(closing.mix, closing.bypass));

            const std::size_t settle = settleSamples(*engine, format.rate);
            const auto input = noiseFrames(settle + 2048, format.channels);
            // Resyncs while the first switch primes, while it crossfades, and twice within one latency later on.
            const std::size_t resyncs[] = { latency / 2, latency + 40, settle + 100, settle + 300 };
            for (std::size_t i = 0; i < input.size(); ++i)
            {
                if (std::find(std::begin(resyncs), std::end(resyncs), i) != std::end(resyncs))
                    engine->resyncToTransport();
                const auto out = engine->processSample(input[i].left, input[i].right);
                const StereoSample expected = i < latency ? StereoSample {} : input[i - latency];
                ASSERT_TRUE(sameBits(out, expected)) << closing.what << ", " << where(format) << ", sample " << i;
            }
        }
    }
}

TEST_P(SlotInvariants, HostileInputGivesFiniteOutput)
{
    for (const auto& format : everyFormat)
    {
        auto engine = preparedEngine(format);
        select(*engine, movingSound(slot()));
        auto input = noiseFrames(settleSamples(*engine, format.rate) + 4096, format.channels);
        for (std::size_t i = 0; i < input.size(); i += 3)
            input[i] = { hostileValues[i % hostileCount], hostileValues[(i / 3) % hostileCount] };

        const auto output = run(*engine, input);
        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_TRUE(finite(output[i])) << where(format) << ", sample " << i;
    }
}

TEST_P(SlotInvariants, SilenceInGivesSilenceOut)
{
    for (const auto& format : everyFormat)
    {
        auto engine = preparedEngine(format);
        // A synthesising slot plays only while the clock runs: with it stopped, it must be silent too.
        if (playsWithoutInput(slot()))
            (void) engine->getClock().advance({ .running = false }, 120.0);
        select(*engine, movingSound(slot()));
        const std::vector<StereoSample> silence(settleSamples(*engine, format.rate) + 4096);
        const auto output = run(*engine, silence);
        for (std::size_t i = 0; i < output.size(); ++i)
            ASSERT_TRUE(output[i].left == 0.0f && output[i].right == 0.0f) << where(format) << ", sample " << i;
    }
}

TEST_P(SlotInvariants, FreshEnginesFedTheSameInputAreBitIdentical)
{
    for (const auto& format : everyFormat)
    {
        std::unique_ptr<Engine> engines[2];
        std::vector<StereoSample> outputs[2];
        for (int k = 0; k < 2; ++k)
        {
            engines[k] = preparedEngine(format);
            auto& engine = *engines[k];
            select(engine, movingSound(slot()));
            const auto input = noiseFrames(settleSamples(engine, format.rate) + 4096, format.channels, 99);
            outputs[k] = run(engine, input);
            engine.resyncToTransport();
            engine.noteOn(0, 69);
            const auto more = run(engine, input);
            outputs[k].insert(outputs[k].end(), more.begin(), more.end());
        }
        const auto at = firstDifference(outputs[0], outputs[1]);
        ASSERT_EQ(at, noDifference) << where(format) << ", sample " << at;
        EXPECT_EQ(statusDifference(*engines[0], *engines[1]), "") << where(format);
    }
}

// A session that leaves state everywhere it can: another slot, MIX, AMOUNT, a held note, a switch into the slot
// and on to another, a resync. It ends on the default buffer record, the one a fresh engine starts from, since a
// reset sets the MIX and bypass ramps to the buffer record it finds.
void playASession(Engine& engine, std::uint32_t slot, const Format& format)
{
    const std::uint32_t other = nextSlot(slot);
    const std::size_t settle = settleSamples(engine, format.rate);

    auto buffer = bufferSettings(0.5);
    buffer.midiMode = 1;
    auto sound = movingSound(other);
    sound.amount = 0.6;
    select(engine, sound, buffer);
    (void) run(engine, noiseFrames(settle, format.channels, 5));
    engine.noteOn(0, 64);
    sound = movingSound(slot);
    sound.varA = 0.2;
    sound.motionTarget = vorlen::v5::motionTarget::wetGate;
    select(engine, sound, buffer);
    (void) run(engine, noiseFrames(settle + 2000, format.channels, 6));
    engine.resyncToTransport();
    select(engine, movingSound(other));
    (void) run(engine, noiseFrames(settle / 2, format.channels, 7));
}

TEST_P(SlotInvariants, AResetEngineReplaysLikeAFreshOne)
{
    for (const auto& format : { Format { 8000.0, 1 }, Format { 48000.0, 2 } })
    {
        auto used = preparedEngine(format);
        playASession(*used, slot(), format);
        used->reset();
        auto fresh = preparedEngine(format);

        std::vector<StereoSample> outputs[2];
        Engine* engines[] = { used.get(), fresh.get() };
        for (int k = 0; k < 2; ++k)
        {
            auto& engine = *engines[k];
            select(engine, movingSound(slot()));
            outputs[k] = run(engine, noiseFrames(settleSamples(engine, format.rate) + 4096, format.channels, 8));
            engine.noteOn(0, 60);
            const auto more = run(engine, noiseFrames(2048, format.channels, 9));
            outputs[k].insert(outputs[k].end(), more.begin(), more.end());
        }
        const auto at = firstDifference(outputs[0], outputs[1]);
        ASSERT_EQ(at, noDifference) << where(format) << ", sample " << at;
        EXPECT_EQ(statusDifference(*used, *fresh), "") << where(format);
    }
}

// The followers that the block path steps in its own passes, against the same followers stepped sample by sample: the
// input envelope and, in stereo, the level meter.
struct BlockFollowers
{
    vorlen::v5::EnvelopeFollower envelope;
    vorlen::v5::LevelMeter levels;

    explicit BlockFollowers(const Format& format)
    {
        envelope.prepare(format.rate);
        levels.prepare(format.rate, format.channels);
    }

    void follow(float inL, float inR, vorlen::v5::StereoSample out, bool withLevels)
    {
        envelope.update(inL, inR);
        if (withLevels)
            levels.accumulate(inL, inR, out.left, out.right);
    }

    // Empty where the two agree to the bit.
    std::string differenceFrom(BlockFollowers& other)
    {
        const auto a = envelope.summary();
        const auto b = other.envelope.summary();
        if (! sameBits(a.level, b.level) || ! sameBits(a.transient, b.transient) || a.ready != b.ready)
            return "envelope";
        levels.publish();
        other.levels.publish();
        const auto& x = levels.readLatest();
        const auto& y = other.levels.readLatest();
        for (std::size_t k = 0; k < vorlen::v5::MeterReading::laneCount; ++k)
            if (! sameBits(x.rms[k], y.rms[k]) || ! sameBits(x.blockPeak[k], y.blockPeak[k])
                || ! sameBits(x.heldPeak[k], y.heldPeak[k]))
                return "level meter lane " + std::to_string(k);
        if (x.sampleCount != y.sampleCount || x.clipFlags != y.clipFlags || x.windowFill != y.windowFill)
            return "level meter counts";
        return "";
    }
};

TEST_P(SlotInvariants, ProcessBlockGivesWhatProcessSampleGivesAtAnyRunLength)
{
    struct Layout
    {
        Format format;
        bool inPlace;
        const char* what;
    };
    const Layout layouts[] = {
        { { 8000.0, 1 }, false, "mono: the left input for both channels, no right output" },
        { { 48000.0, 2 }, false, "stereo" },
        { { 44100.0, 2 }, true, "stereo, the outputs in the inputs" },
    };
    // Taken in turn: empty and single-sample blocks, runs shorter and longer than the 16-sample control interval,
    // whole intervals, runs that start anywhere inside one, and long blocks.
    constexpr std::uint32_t lengths[] = { 0, 1, 3, 16, 17, 5, 64, 15, 333, 2, 1024, 31, 100, 511, 48, 7 };

    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(where(layout.format) + ", " + layout.what);
        const bool mono = layout.format.channels == 1;
        auto bySample = preparedEngine(layout.format);
        auto byBlock = preparedEngine(layout.format);
        const std::size_t settle = settleSamples(*bySample, layout.format.rate);
        BlockFollowers sampleFollowers(layout.format);
        BlockFollowers blockFollowers(layout.format);

        // Each phase changes both engines the same way at the same sample, then both run through it.
        struct Phase
        {
            const char* what;
            std::function<void(Engine&)> change;
            std::size_t samples;
        };
        const auto withSound = [this](const std::function<void(EngineSettings&, BufferEngine::Settings&)>& edit)
        {
            return [this, edit](Engine& engine)
            {
                auto sound = movingSound(slot());
                auto buffer = bufferSettings();
                edit(sound, buffer);
                select(engine, sound, buffer);
            };
        };
        const Phase phases[] = {
            { "before any settings", [](Engine&) {}, 300 },
            { "the moving sound, switched to from slot 0", withSound([](auto&, auto&) {}), settle + 1500 },
            { "MIX 0.5 and AMOUNT 0.7",
              withSound(
                  [](auto& s, auto& b)
                  {
                      s.amount = 0.7;
                      b.mix = 0.5;
                  }),
              2000 },
            { "motion off", withSound([](auto& s, auto&) { s.motionEnabled = false; }), 1500 },
            { "motion on the wet gate",
              withSound([](auto& s, auto&) { s.motionTarget = vorlen::v5::motionTarget::wetGate; }), 1500 },
            { "AMOUNT 0", withSound([](auto& s, auto&) { s.amount = 0.0; }), 1500 },
            { "a held note in Pitch Follow",
              [&](Engine& engine)
              {
                  withSound([](auto&, auto& b) { b.midiMode = 1; })(engine);
                  engine.noteOn(0, 57);
                  engine.pitchBend(0, 12000);
              },
              2000 },
            { "a transport resync", [](Engine& engine) { engine.resyncToTransport(); }, 1500 },
            { "bypass", withSound([](auto&, auto& b) { b.bypass = true; }), 2000 },
            { "the aligned dry signal", [](Engine& engine) { select(engine, movingSound(vorlen::v5::noSlot)); },
              settle + 500 },
            { "the slot again", withSound([](auto&, auto&) {}), settle + 2000 },
        };

        std::size_t total = 0;
        for (const auto& phase : phases)
            total += phase.samples;
        // Noise with a hostile value now and then, so that the block path meets them too.
        auto input = noiseFrames(total, layout.format.channels, 0xB10C);
        for (std::size_t i = 0; i < input.size(); i += 97)
            input[i].left = input[i].right = hostileValues[(i / 97) % hostileCount];

        std::vector<float> inL(total);
        std::vector<float> inR(total);
        for (std::size_t i = 0; i < total; ++i)
        {
            inL[i] = input[i].left;
            inR[i] = input[i].right;
        }
        std::vector<float> outL(total, -1.0f);
        std::vector<float> outR(total, -1.0f);
        if (layout.inPlace)
        {
            outL = inL;
            outR = inR;
        }

        std::size_t start = 0;
        std::size_t turn = 0;
        for (const auto& phase : phases)
        {
            SCOPED_TRACE(phase.what);
            phase.change(*bySample);
            phase.change(*byBlock);
            const std::size_t end = start + phase.samples;
            for (std::size_t done = start; done < end;)
            {
                const auto n =
                    static_cast<std::uint32_t>(std::min<std::size_t>(lengths[turn++ % std::size(lengths)], end - done));
                const float* left = (layout.inPlace ? outL : inL).data() + done;
                const float* right = mono ? left : (layout.inPlace ? outR : inR).data() + done;
                byBlock->processBlock(left, right, outL.data() + done, mono ? nullptr : outR.data() + done, n,
                                      &blockFollowers.envelope, mono ? nullptr : &blockFollowers.levels);
                done += n;
            }
            for (std::size_t i = start; i < end; ++i)
            {
                const auto expected = bySample->processSample(inL[i], mono ? inL[i] : inR[i]);
                sampleFollowers.follow(inL[i], mono ? inL[i] : inR[i], expected, ! mono);
                ASSERT_TRUE(sameBits(outL[i], expected.left))
                    << "left, sample " << i << ": " << outL[i] << " instead of " << expected.left;
                if (! mono)
                {
                    ASSERT_TRUE(sameBits(outR[i], expected.right))
                        << "right, sample " << i << ": " << outR[i] << " instead of " << expected.right;
                }
            }
            EXPECT_EQ(statusDifference(*byBlock, *bySample), "") << "at the end of the phase";
            EXPECT_EQ(blockFollowers.differenceFrom(sampleFollowers), "") << "at the end of the phase";
            start = end;
        }
        if (mono)
        {
            EXPECT_EQ(std::count(outR.begin(), outR.end(), -1.0f), static_cast<std::ptrdiff_t>(total))
                << "mono writes no right output";
        }
    }
}

// The first shape that the given interpolation draws (0 linear, 1 smooth, 2 step).
std::uint32_t firstShapeDrawn(std::int32_t interpolation)
{
    for (std::uint32_t s = 0; s < vorlen::v5::motionShapeCount; ++s)
        if (vorlen::v5::motionShapes[s].interpolation == interpolation)
            return s;
    return 0;
}

TEST_P(SlotInvariants, MotionOnTheBlockPathGivesWhatProcessSampleGivesForEveryTarget)
{
    namespace target = vorlen::v5::motionTarget;
    constexpr auto missingShape = EngineSettings::firstMissingShape;
    const std::uint32_t step = firstShapeDrawn(2);
    const std::uint32_t smooth = firstShapeDrawn(1);
    // Each case plays a sound from a reset through a switch, then holds it, then makes one change.
    struct Case
    {
        const char* what;
        std::uint32_t motionTarget;
        std::uint32_t shape;
        double depth;
        double amount = 1.0;
        double mix = 1.0;
        int filterVersion = vorlen::v5::MotionFilter::smoothVersion;
        std::function<void(EngineSettings&, BufferEngine::Settings&)> then = [](auto& s, auto&)
        { s.motionDepth = 0.3; };
    };
    const Case cases[] = {
        { "wet gate at full depth", target::wetGate, 0, 1.0 },
        { "wet gate, a step shape, AMOUNT 0.7", target::wetGate, step, 0.35, 0.7 },
        { "wet gate, a smooth shape, MIX 0.5", target::wetGate, smooth, 0.8, 1.0, 0.5 },
        { "wet gate in the original filter version", target::wetGate, 0, 0.9, 1.0, 1.0,
          vorlen::v5::MotionFilter::originalVersion },
        { "wet gate, then motion off", target::wetGate, step, 1.0, 1.0, 1.0, vorlen::v5::MotionFilter::smoothVersion,
          [](auto& s, auto&) { s.motionEnabled = false; } },
        { "wet gate, then bypass", target::wetGate, 0, 0.7, 1.0, 1.0, vorlen::v5::MotionFilter::smoothVersion,
          [](auto&, auto& b) { b.bypass = true; } },
        { "wet gate without a shape", target::wetGate, missingShape, 1.0 },
        { "wet gate at depth 0", target::wetGate, 0, 0.0 },
        { "lowpass", target::lowpass, 0, 0.8 },
        { "highpass, a step shape, AMOUNT 0.5", target::highpass, step, 0.6, 0.5 },
        { "bandpass at full depth", target::bandpass, smooth, 1.0 },
        { "lowpass in the original filter version, then highpass", target::lowpass, step, 1.0, 1.0, 1.0,
          vorlen::v5::MotionFilter::originalVersion, [](auto& s, auto&) { s.motionTarget = target::highpass; } },
        { "the slot's own target", target::automatic, 0, 0.9 },
        { "repeat period", target::repeatPeriod, smooth, 0.7 },
        { "grain density", target::grainDensity, step, 0.7 },
        { "read speed", target::readSpeed, 0, 0.7 },
    };
    // Single samples to the longest host block, starting anywhere in the 16-sample control interval.
    constexpr std::uint32_t lengths[] = { 1, 4096, 2, 3, 16, 17, 5, 64, 15, 333, 128, 1024, 31, 100, 7, 511, 48 };
    std::size_t pass = 0;
    for (const auto length : lengths)
        pass += length;

    const Format format { 48000.0, 2 };
    const auto input = noiseFrames(3 * pass, format.channels, 0x30A2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(where(format) + ", " + c.what);
        auto bySample = preparedEngine(format);
        auto byBlock = preparedEngine(format);
        for (Engine* engine : { bySample.get(), byBlock.get() })
        {
            engine->setVersions(c.filterVersion, Engine::keepOutgoingHandover);
            engine->reset();
        }
        auto sound = movingSound(slot());
        sound.motionTarget = c.motionTarget;
        sound.motionShape = c.shape;
        sound.motionDepth = c.depth;
        sound.amount = c.amount;
        auto buffer = bufferSettings(c.mix);

        std::size_t done = 0;
        for (int p = 0; p < 3; ++p)
        {
            if (p != 1)
            {
                select(*bySample, sound, buffer);
                select(*byBlock, sound, buffer);
            }
            for (const auto length : lengths)
            {
                std::vector<float> inL(length);
                std::vector<float> inR(length);
                for (std::uint32_t i = 0; i < length; ++i)
                {
                    inL[i] = input[done + i].left;
                    inR[i] = input[done + i].right;
                }
                std::vector<float> outL(length);
                std::vector<float> outR(length);
                byBlock->processBlock(inL.data(), inR.data(), outL.data(), outR.data(), length);
                for (std::uint32_t i = 0; i < length; ++i)
                {
                    const auto expected = bySample->processSample(inL[i], inR[i]);
                    ASSERT_TRUE(sameBits(outL[i], expected.left) && sameBits(outR[i], expected.right))
                        << "sample " << done + i << " (" << i << " of a block of " << length << "): " << outL[i] << ", "
                        << outR[i] << " instead of " << expected.left << ", " << expected.right;
                }
                done += length;
            }
            if (p == 1)
                c.then(sound, buffer);
        }
        EXPECT_EQ(statusDifference(*byBlock, *bySample), "") << "at the end";
    }
}

TEST_P(SlotInvariants, EveryOtherSlotTakesOverAfterPrimingAndCrossfade)
{
    for (const auto& format : { Format { 8000.0, 1 }, Format { 48000.0, 2 } })
    {
        auto engine = preparedEngine(format);
        const std::uint32_t expectedLength =
            fixedLatencySamples + static_cast<std::uint32_t>(std::lround(0.01 * format.rate));
        ASSERT_EQ(engine->switchLengthSamples(), expectedLength);

        // After a reset slot 0 sounds; the slot under test is reached from there first.
        for (const auto to : slotsUnderTest())
        {
            if (to == slot())
                continue;
            SCOPED_TRACE(slotName(slot()) + " -> " + slotName(to) + " at " + describe(format));

            engine->reset();
            select(*engine, movingSound(slot()));
            const auto input = noiseFrames(2 * expectedLength + 64, format.channels);
            std::size_t i = 0;
            EngineStatus status;
            for (; i < expectedLength + 16; ++i)
                (void) engine->processSample(input[i].left, input[i].right);
            engine->getStatus(status);
            ASSERT_EQ(status.activeSlot, slot());

            select(*engine, movingSound(to));
            for (std::uint32_t n = 1; n <= expectedLength; ++n, ++i)
            {
                (void) engine->processSample(input[i].left, input[i].right);
                engine->getStatus(status);
                ASSERT_EQ(status.activeSlot, n < expectedLength ? slot() : to) << "after " << n << " samples";
                ASSERT_EQ(status.priming, n < fixedLatencySamples);
                ASSERT_EQ(status.switchRemaining, expectedLength - n);
            }
        }
    }
}

TEST_P(SlotInvariants, TransportResyncNeverStepsFurtherThanTheSignal)
{
    // A slow tone, so that the signal's own steps are small: whatever a slot does when it restarts, and when its
    // restarted frames leave the alignment delay, the output steps no further than it does while steady.
    for (const auto& format : { Format { 44100.0, 1 }, Format { 48000.0, 2 } })
    {
        auto engine = preparedEngine(format);
        auto sound = movingSound(slot());
        sound.motionEnabled = false;
        // Spectral Freeze's TONE below 1 filters whole 512-sample frames, which rings ahead of the new input inside
        // the first frames after a restart; fully open, analysis and synthesis give back what came in.
        if (slot() == vorlen::v5::slotIndex(vorlen::v5::Slot::spectralFreeze))
            sound.varC = 1.0;
        // The same holds for Sample Imprint's reshaped frames; without morph or resonators it gives back the input.
        if (slot() == vorlen::v5::slotIndex(vorlen::v5::Slot::sampleImprint))
            sound.varA = sound.varD = 0.0;
        select(*engine, sound);
        // Long enough a steady stretch for the slot's own largest step: a repeat's seams, a grain's edges.
        const std::size_t settle = settleSamples(*engine, format.rate) + 24000;
        std::vector<StereoSample> input(settle + 3 * fixedLatencySamples);
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const auto x = static_cast<float>(0.5 * sineAt(static_cast<double>(i), 110.0, format.rate));
            input[i] = { x, format.channels == 1 ? x : 0.7f * x };
        }
        const auto largestStep = [](const std::vector<StereoSample>& frames, std::size_t from)
        {
            double largest = 0.0;
            for (std::size_t i = std::max<std::size_t>(from, 1); i < frames.size(); ++i)
                largest = std::max({ largest, std::abs(static_cast<double>(frames[i].left) - frames[i - 1].left),
                                     std::abs(static_cast<double>(frames[i].right) - frames[i - 1].right) });
            return largest;
        };

        std::vector<StereoSample> output;
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            if (i == settle)
                engine->resyncToTransport();
            output.push_back(engine->processSample(input[i].left, input[i].right));
        }
        const std::vector<StereoSample> steady(output.begin() + static_cast<std::ptrdiff_t>(settle - 20000),
                                               output.begin() + static_cast<std::ptrdiff_t>(settle));
        const double own = largestStep(steady, 0);
        EXPECT_LE(largestStep(output, settle - 1), own + 0.01)
            << where(format) << ": the slot's own largest step is " << own;
    }
}

TEST_P(SlotInvariants, EverySlotWithAnEngineChangesTheSignal)
{
    // A slot that silently fell back to the dry path would pass every other invariant here.
    const Format format { 48000.0, 2 };
    std::vector<StereoSample> input(72000);
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        const auto n = static_cast<double>(i);
        const double tone = sineAt(n, 220.0, format.rate) * (0.5 + 0.4 * sineAt(n, 1.3, format.rate));
        input[i] = { static_cast<float>(tone), static_cast<float>(0.8 * tone) };
    }
    auto engine = preparedEngine(format);
    auto sound = movingSound(slot());
    sound.motionEnabled = false;
    select(*engine, sound);
    const auto output = run(*engine, input);

    double largest = 0.0;
    for (std::size_t i = input.size() / 2; i < input.size(); ++i)
        largest =
            std::max(largest, static_cast<double>(std::abs(output[i].left - input[i - fixedLatencySamples].left)));
    if (slot() == vorlen::v5::noSlot)
        EXPECT_EQ(largest, 0.0);
    else
        EXPECT_GT(largest, 1e-3);
}

TEST_P(SlotInvariants, AudioThreadCallsNeverAllocate)
{
    for (const auto& format : { Format { 48000.0, 2 }, Format { 44100.0, 1 } })
    {
        auto engine = preparedEngine(format);
        const auto input = noiseFrames(8192, format.channels);
        std::vector<float> left(input.size());
        std::vector<float> right(input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            left[i] = input[i].left;
            right[i] = input[i].right;
        }
        EngineStatus status;
        const std::uint32_t next = nextSlot(slot());
        long allocations = 0;
        {
            AllocationCounter counter;
            for (const auto mix : { 1.0, 0.5 })
            {
                auto sound = movingSound(slot());
                sound.varA = mix;
                sound.varD = 1.0 - mix;
                auto buffer = bufferSettings(mix);
                buffer.midiMode = 2;
                select(*engine, sound, buffer);
                for (std::size_t i = 0; i < input.size(); ++i)
                {
                    if (i % 997 == 0)
                        engine->noteOn(0, static_cast<int>(i % 128));
                    if (i % 1499 == 0)
                        engine->pitchBend(0, static_cast<int>(i % 16384));
                    if (i % 2003 == 0)
                        engine->noteOff(0, static_cast<int>((i + 31) % 128));
                    (void) engine->processSample(input[i].left, input[i].right);
                }
                // The same again in blocks, in place.
                for (std::size_t i = 0; i < input.size(); i += 300)
                {
                    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(300, input.size() - i));
                    engine->processBlock(left.data() + i, right.data() + i, left.data() + i, right.data() + i, n);
                }
                engine->resyncToTransport();
                engine->allNotesOff(0);
                engine->getStatus(status);
                engine->clearMeterAccumulators();
            }
            // And on to the next slot, so that this one is the outgoing side of a switch.
            select(*engine, movingSound(next));
            for (std::size_t i = 0; i < engine->switchLengthSamples() + 16; ++i)
                (void) engine->processSample(input[i].left, input[i].right);
            engine->reset();
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0) << where(format);

        AllocationCounter counter;
        engine->prepare({ .sampleRate = format.rate, .channels = format.channels });
        EXPECT_EQ(counter.count(), 0) << "a second prepare at " << describe(format);
    }
}

std::string slotTestName(const ::testing::TestParamInfo<std::uint32_t>& info)
{
    if (info.param == vorlen::v5::noSlot)
        return "AlignedDry";
    std::string name = "Slot" + std::to_string(info.param);
    for (const char c : slotName(info.param).substr(0, slotName(info.param).find(" (slot")))
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            name += c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EverySlot, SlotInvariants, ::testing::ValuesIn(slotsUnderTest()), slotTestName);
} // namespace
