#pragma once

#include "Imprint/ImprintMorph.h"
#include "Imprint/ImprintResynthesis.h"
#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceImprint.h"
#include "Rebuild/DigitalDegrade.h"
#include "Rebuild/GranularOLACubic.h"
#include "Rebuild/MicroperiodSynth.h"
#include "Rebuild/TemporalRepeat.h"
#include "Rebuild/VariableReadHeadHQ.h"
#include "Spectral/SpectralFreezeV2.h"
#include "V5/Dsp/SourceHistory.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Engine/BufferEngine.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Engine/NoteFollow.h"
#include "V5/Engine/SlotCycle.h"
#include "V5/Parameters/SlotTable.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace vorlen::v5
{
// The inputs of a slot's mapping. A control tick whose inputs equal the last ones an engine was configured from
// leaves that engine alone, since configuring it again would change nothing.
struct MappingKey
{
    double varA = 0.0;
    double varB = 0.0;
    double varC = 0.0;
    double varD = 0.0;
    double offset = 0.0;
    double noteHz = 0.0;
    std::uint32_t seed = 0;
    std::uint32_t target = 0;

    // Bit for bit: a zero's sign or a NaN counts as a change.
    [[nodiscard]] bool sameAs(const MappingKey& other) const noexcept;
};

// What an engine was last configured from, and the note follow that configuration gave.
struct MappingMemo
{
    MappingKey key;
    NoteFollow follow;
    bool valid = false;

    [[nodiscard]] bool holds(const MappingKey& k) const noexcept { return valid && key.sameAs(k); }
    void store(const MappingKey& k, NoteFollow f) noexcept
    {
        key = k;
        follow = f;
        valid = true;
    }
};

// What an imprint engine was last configured from, and the generation of the prepared imprint it was last handed:
// a control tick hands a prepared imprint (some 4 KB) to an engine only when it is new to that engine, and an invalid
// one otherwise, which changes only the engine's controls.
struct ImprintHandover
{
    MappingMemo memo;
    std::uint64_t generation = 0;
};

// The algorithm engines of the built slots, with what each was last configured from: one record, which the engine
// makes when it is constructed (message thread) and keeps until it is destroyed. Slot 9 chains a temporal repeat into
// a degrader of its own. The spectral freeze is large and lives on the heap apart: the engine's first prepare with the
// fixed profile creates it, and it stays until the engine is destroyed.
struct SlotEngines
{
    BufferEngine bufferEngine;
    TemporalRepeat temporalRepeat;
    GranularOLACubic multiGrain;
    VariableReadHeadHQ readHead;
    MicroperiodSynth periodSynth;
    DigitalDegrade degrade;
    TemporalRepeat clockedRepeat;
    DigitalDegrade clockedDegrade;
    std::unique_ptr<SpectralFreezeV2> spectralFreeze;

    MappingMemo temporalRepeatMemo; // slots 1 and 9 both configure the temporal repeat
    // The temporal repeat's curves of VAR B and VAR A, which Repeat Period motion leaves as they stand from tick to
    // tick; slots 1 and 9 share them.
    LastValueMemo repeatPeriodBase;
    LastValueMemo repeatPlays;
    MappingMemo multiGrainMemo;
    MappingMemo readHeadMemo;
    MappingMemo periodSynthMemo;
    MappingMemo degradeMemo;
    MappingMemo clockedMemo;
    MappingMemo spectralFreezeMemo;

    ReferenceImprint referenceImprint;
    ImprintResynthesis groove;
    ImprintResynthesis harmony;
    ImprintHandover referenceHandover;
    ImprintHandover grooveHandover;
    ImprintHandover harmonyHandover;
    // Large, on the heap like the spectral freeze: the engine's first prepare with the fixed profile creates it.
    std::unique_ptr<ImprintMorph> imprintMorph;
    ImprintHandover morphHandover;

    // The prepared imprint that records with this generation refer to (Engine::setImprint); 0: none yet.
    PreparedImprint imprint;
    std::uint64_t imprintGeneration = 0;
    SlotCycle cycle;
};

// What one record makes of a slot's engine: the record, its effective motion target, its bipolar motion offset
// (-depth..+depth) and the held note.
struct SlotMapping
{
    const EngineSettings& record;
    std::uint32_t target;
    double offset;
    const NoteFollower& follow;

    // o when the effective target is the one named, else 0: the motion reaches only its own target.
    [[nodiscard]] double offsetFor(std::uint32_t named, double o) const noexcept { return target == named ? o : 0.0; }

    // The offset counts only where it reaches the mapping: under any other target it changes nothing.
    [[nodiscard]] MappingKey key() const noexcept
    {
        const double reaching = motionTarget::movesMapping(target) ? offset : 0.0;
        return { record.varA, record.varB, record.varC, record.varD, reaching, follow.noteHz(), record.seed, target };
    }
};

// Where a slot stands when the engine fills its status.
struct SlotRole
{
    bool sounding = false; // the active slot
    bool incoming = false; // the slot fading in during a switch
};

// One adapter per built slot: how the engine prepares, resets, restarts, configures, runs and reports that slot's
// engine. Every function but prepare runs on the audio thread and never allocates or locks. A new slot is also a row
// of the slot table and a face of the editor (docs/AddingASlot.md).
struct BufferResonanceSlot
{
    // The buffer engine guards every frame it gives, so its runs need no guard of the engine's.
    static constexpr bool finiteFrames = true;
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        e.bufferEngine.processRun(input, wet, count);
    }

    static constexpr Slot slot = Slot::bufferResonance;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.bufferEngine.reset(); }
    // The transport resync: the buffer engine holds its own last output briefly in its Adaptive behaviour.
    static void resync(SlotEngines& e) noexcept { e.bufferEngine.resetState(); }
    static void restart(SlotEngines&) noexcept {}
    // The motion reaches the buffer engine as an offset of its DIVIDE, which the engine hands over itself.
    static NoteFollow configure(SlotEngines&, const SlotMapping&) noexcept { return {}; }
    static StereoSample process(SlotEngines& e, const SourceHistory::View&, StereoSample input) noexcept
    {
        return e.bufferEngine.process(input.left, input.right);
    }
    static void status(const SlotEngines&, EngineStatus&, SlotRole) noexcept {}
};

struct TemporalRepeatSlot
{
    // Its frames are the history's, clamped as the engine writes them, or guarded blends of them and the input.
    static constexpr bool finiteFrames = true;
    static void processRun(SlotEngines& e, const SourceHistory::View& first, const StereoSample* input,
                           StereoSample* wet, std::uint32_t count) noexcept
    {
        e.temporalRepeat.processRun(first, input, wet, count);
    }

    static constexpr Slot slot = Slot::temporalRepeat;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.temporalRepeat.reset(); }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept { e.temporalRepeat.requestRestart(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View& view, StereoSample input) noexcept
    {
        return e.temporalRepeat.process(view, input);
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

struct PeriodSynthSlot
{
    // The synth gives the sanitised input or guarded frames only.
    static constexpr bool finiteFrames = true;
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        e.periodSynth.processRun(input, wet, count);
    }

    static constexpr Slot slot = Slot::periodSynth;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.periodSynth.reset(); }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept { e.periodSynth.restartCycle(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View&, StereoSample input) noexcept
    {
        return e.periodSynth.process(input);
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

struct ReadHeadSlot
{
    static void processRun(SlotEngines& e, const SourceHistory::View& first, const StereoSample* input,
                           StereoSample* wet, std::uint32_t count) noexcept
    {
        e.readHead.processRun(first, input, wet, count);
    }

    static constexpr Slot slot = Slot::readHead;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.readHead.reset(); }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept { e.readHead.requestRestart(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View& view, StereoSample input) noexcept
    {
        return e.readHead.process(view, input);
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

struct DigitalDegradeSlot
{
    // The degrader holds sanitised or quantised frames and slews between finite values.
    static constexpr bool finiteFrames = true;
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        e.degrade.processRun(input, wet, count);
    }

    static constexpr Slot slot = Slot::digitalDegrade;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.degrade.reset(); }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept { e.degrade.reset(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View&, StereoSample input) noexcept
    {
        return e.degrade.process(input);
    }
    static void status(const SlotEngines&, EngineStatus&, SlotRole) noexcept {}
};

struct ClockedRepeatSlot
{
    // Its frames come out of a degrader.
    static constexpr bool finiteFrames = true;
    static void processRun(SlotEngines& e, const SourceHistory::View& first, const StereoSample* input,
                           StereoSample* wet, std::uint32_t count) noexcept
    {
        e.clockedRepeat.processRun(first, input, wet, count);
        e.clockedDegrade.processRun(wet, wet, count);
    }

    static constexpr Slot slot = Slot::clockedRepeat;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept
    {
        e.clockedRepeat.reset();
        e.clockedDegrade.reset();
    }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept
    {
        e.clockedRepeat.requestRestart();
        e.clockedDegrade.reset();
    }
    // The clocked repeat takes the temporal repeat's mapping, so its record configures slot 1's engine as well.
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View& view, StereoSample input) noexcept
    {
        return e.clockedDegrade.process(e.clockedRepeat.process(view, input));
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

struct MultiGrainSlot
{
    // The grains run over a whole stretch at once.
    static void processRun(SlotEngines& e, const SourceHistory::View& first, const StereoSample* input,
                           StereoSample* wet, std::uint32_t count) noexcept
    {
        e.multiGrain.processRun(first, input, wet, count);
    }

    static constexpr Slot slot = Slot::multiGrain;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept { e.multiGrain.reset(); }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    static void restart(SlotEngines& e) noexcept { e.multiGrain.requestRestart(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View& view, StereoSample input) noexcept
    {
        return e.multiGrain.process(view, input);
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

// Slot 11 exists only with the fixed profile; without it the slot is unavailable and never dispatched.
struct SpectralFreezeSlot
{
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        if (e.spectralFreeze != nullptr)
            e.spectralFreeze->processRun(input, wet, count);
        else
            std::fill(wet, wet + count, StereoSample {});
    }

    static constexpr Slot slot = Slot::spectralFreeze;
    static void prepare(SlotEngines& e, double sampleRate, int channels);
    static void reset(SlotEngines& e) noexcept
    {
        if (e.spectralFreeze != nullptr)
            e.spectralFreeze->reset();
    }
    static void resync(SlotEngines& e) noexcept { reset(e); }
    // A Note Trigger note asks for a new capture at the current sample.
    static void restart(SlotEngines& e) noexcept
    {
        if (e.spectralFreeze != nullptr)
            e.spectralFreeze->requestCapture();
    }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample process(SlotEngines& e, const SourceHistory::View&, StereoSample input) noexcept
    {
        return e.spectralFreeze != nullptr ? e.spectralFreeze->process(input) : StereoSample {};
    }
    static void status(const SlotEngines& e, EngineStatus& status, SlotRole role) noexcept;
};

// A slot whose runs give only finite frames, which the engine's guard would leave as they are.
template <typename Adapter>
inline constexpr bool givesFiniteFrames = requires
{
    requires Adapter::finiteFrames;
};

// The imprint slots follow the motion cycle: the engine writes the phase of every sample they run into the cycle,
// and each takes a sample by its step. Their own switch-in is the state reset, which keeps the loaded reference; the
// engine's reset forgets it.
template <typename Adapter>
inline constexpr bool followsCycle = requires
{
    requires Adapter::followsCycle;
};

template <typename Adapter>
struct CycleSlot
{
    static constexpr bool followsCycle = true;
    static StereoSample process(SlotEngines& e, const SourceHistory::View&, StereoSample input) noexcept
    {
        return Adapter::step(e, input, 0);
    }
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        for (std::uint32_t s = 0; s < count; ++s)
            wet[s] = Adapter::step(e, input[s], s);
    }
    static void switchIn(SlotEngines& e) noexcept { Adapter::resync(e); }
    static void status(const SlotEngines&, EngineStatus&, SlotRole) noexcept {}
};

struct ReferenceImprintSlot : CycleSlot<ReferenceImprintSlot>
{
    // The engine gives the sanitised input or guarded frames only.
    static constexpr bool finiteFrames = true;
    static constexpr Slot slot = Slot::imprintLegacy;
    static void prepare(SlotEngines& e, double sampleRate, int);
    static void reset(SlotEngines& e) noexcept
    {
        e.referenceImprint.reset();
        e.referenceHandover = {};
    }
    static void resync(SlotEngines& e) noexcept { e.referenceImprint.reset(); }
    static void restart(SlotEngines& e) noexcept { e.referenceImprint.reset(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample step(SlotEngines& e, StereoSample input, std::uint32_t sample) noexcept
    {
        return e.referenceImprint.process(input, e.cycle.phaseAt(sample));
    }
    // The run in stretches whose phases are worked out first.
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        constexpr std::uint32_t stretch = 64;
        std::array<double, stretch> phases;
        for (std::uint32_t s = 0; s < count; s += stretch)
        {
            const std::uint32_t n = std::min(stretch, count - s);
            for (std::uint32_t i = 0; i < n; ++i)
                phases[i] = e.cycle.phaseAt(s + i);
            e.referenceImprint.processRun(input + s, phases.data(), wet + s, n);
        }
    }
};

// Slots 13 and 14: one resynthesis engine each, in its own variant.
template <Slot s>
struct ResynthesisSlot : CycleSlot<ResynthesisSlot<s>>
{
    static constexpr Slot slot = s;
    static constexpr bool harmony = s == Slot::imprintHarmony;
    static ImprintResynthesis& engine(SlotEngines& e) noexcept { return harmony ? e.harmony : e.groove; }
    static ImprintHandover& handover(SlotEngines& e) noexcept { return harmony ? e.harmonyHandover : e.grooveHandover; }

    static void prepare(SlotEngines& e, double sampleRate, int);
    static void reset(SlotEngines& e) noexcept
    {
        if constexpr (harmony)
            e.harmony.resetHarmony();
        else
            e.groove.resetGroove();
        handover(e) = {};
    }
    static void resync(SlotEngines& e) noexcept
    {
        if constexpr (harmony)
            e.harmony.resetStateHarmony();
        else
            e.groove.resetStateGroove();
    }
    static void restart(SlotEngines& e) noexcept { engine(e).noteTrigger(); }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    static StereoSample step(SlotEngines& e, StereoSample input, std::uint32_t sample) noexcept
    {
        if constexpr (harmony)
            return e.harmony.processHarmony(input, e.cycle.phaseAt(sample), e.cycle.running);
        else
            return e.groove.processGroove(input, e.cycle.phaseAt(sample), e.cycle.running);
    }
};

// Slot 15 exists only with the fixed profile; without it the slot is unavailable and never dispatched.
struct MorphSlot : CycleSlot<MorphSlot>
{
    // Its frames come from a ring whose sums are guarded as they are added.
    static constexpr bool finiteFrames = true;
    static constexpr Slot slot = Slot::sampleImprint;
    static void prepare(SlotEngines& e, double sampleRate, int);
    static void reset(SlotEngines& e) noexcept
    {
        if (e.imprintMorph != nullptr)
            e.imprintMorph->reset();
        e.morphHandover = {};
    }
    static void resync(SlotEngines& e) noexcept
    {
        if (e.imprintMorph != nullptr)
            e.imprintMorph->resetState();
    }
    static void restart(SlotEngines& e) noexcept
    {
        if (e.imprintMorph != nullptr)
            e.imprintMorph->noteTrigger();
    }
    static NoteFollow configure(SlotEngines& e, const SlotMapping& m) noexcept;
    // The morph reads the phase only for the sample that completes a frame.
    static StereoSample step(SlotEngines& e, StereoSample input, std::uint32_t sample) noexcept
    {
        if (e.imprintMorph == nullptr)
            return {};
        const double phase = e.imprintMorph->completesFrame() ? e.cycle.phaseAt(sample) : 0.0;
        return e.imprintMorph->process(input, phase, e.cycle.running);
    }
    // The run in stretches that end where a frame completes.
    static void processRun(SlotEngines& e, const SourceHistory::View&, const StereoSample* input, StereoSample* wet,
                           std::uint32_t count) noexcept
    {
        if (e.imprintMorph == nullptr)
        {
            std::fill_n(wet, count, StereoSample {});
            return;
        }
        ImprintMorph& morph = *e.imprintMorph;
        for (std::uint32_t s = 0; s < count;)
        {
            const std::uint32_t toFrame = morph.samplesToFrame();
            const std::uint32_t n = std::min(count - s, toFrame);
            const double phase = n == toFrame ? e.cycle.phaseAt(s + n - 1) : 0.0;
            morph.processRun(input + s, wet + s, n, phase, e.cycle.running);
            s += n;
        }
    }
};

using GrooveSlot = ResynthesisSlot<Slot::imprintGroove>;
using HarmonySlot = ResynthesisSlot<Slot::imprintHarmony>;
extern template struct ResynthesisSlot<Slot::imprintGroove>;
extern template struct ResynthesisSlot<Slot::imprintHarmony>;

// A run of samples through a slot: its own run kernel where it has one, else sample by sample. `first` is the view at
// the run's first sample; the history already holds every frame of the run.
template <typename Adapter>
void processSlotRun(SlotEngines& e, const SourceHistory::View& first, const StereoSample* input, StereoSample* wet,
                    std::uint32_t count) noexcept
{
    if constexpr (requires { Adapter::processRun(e, first, input, wet, count); })
    {
        Adapter::processRun(e, first, input, wet, count);
    }
    else
    {
        SourceHistory::View view = first;
        for (std::uint32_t s = 0; s < count; ++s)
        {
            view.writeCount = first.writeCount + s;
            wet[s] = Adapter::process(e, view, input[s]);
        }
    }
}

// The adapters of every built slot, and the one place that turns a slot code into its adapter.
template <typename... Adapters>
struct SlotList
{
    // f(adapter) for every built slot, in list order.
    template <typename F>
    static void forEach(F&& f)
    {
        (f(Adapters {}), ...);
    }

    // f(adapter) for the slot's adapter; fallback() for a slot without one.
    template <typename F, typename Fallback>
    static decltype(auto) with(std::uint32_t slot, F&& f, Fallback&& fallback)
    {
        // The empty slot and every code past the last adapter at once, without testing each adapter in turn.
        if (slot > largestSlot)
            return fallback();
        return dispatch<F, Fallback, Adapters...>(slot, f, fallback);
    }

    static constexpr bool matchesTable() noexcept
    {
        std::uint32_t adapters = 0;
        for (const auto& row : slotTable)
            adapters += row.built ? 1u : 0u;
        return adapters == sizeof...(Adapters) && (slotTable[slotIndex(Adapters::slot)].built && ...);
    }

private:
    static constexpr std::uint32_t largestSlot = std::max({ slotIndex(Adapters::slot)... });

    template <typename F, typename Fallback, typename First, typename... Rest>
    static decltype(auto) dispatch(std::uint32_t slot, F& f, Fallback& fallback)
    {
        if (slot == slotIndex(First::slot))
            return f(First {});
        if constexpr (sizeof...(Rest) > 0)
            return dispatch<F, Fallback, Rest...>(slot, f, fallback);
        else
            return fallback();
    }
};

using BuiltSlots = SlotList<BufferResonanceSlot, TemporalRepeatSlot, PeriodSynthSlot, ReadHeadSlot, DigitalDegradeSlot,
                            ClockedRepeatSlot, MultiGrainSlot, SpectralFreezeSlot, ReferenceImprintSlot, GrooveSlot,
                            HarmonySlot, MorphSlot>;

static_assert(BuiltSlots::matchesTable(), "every slot the table marks built has exactly one adapter");
} // namespace vorlen::v5
