// Runs every function that has processor-specific copies (V5/Dsp/CpuClones.h) over fixed inputs and prints one
// digest of the output bits per scenario. It is linked twice: with the engine library, whose x86-64-v3 copies run
// on a processor that has AVX2 and FMA, and with the same engine files built with their baseline copies alone
// (VORLEN_BASELINE_ONLY); the CpuCopies test compares the two listings (cmake/CheckCpuCopies.cmake).
//
// Where each copied function runs (in brackets the x86-64-v3 bodies that cpuRunsV3 picks; a slot named runs them
// in every format of its engine runs):
//   Fft.cpp: transformFloat, transformDouble ................ fft <real> <size> forward, inverse
//   forwardPairFloat, forwardPairDouble, inversePairFloat,
//   inversePairDouble ....................................... fft <real> <size> pair; Spectral Freeze
//   Clock.cpp: Clock::cyclePhasesAfter ...................... clock <case>; every slot's motion
//   MotionShapes.cpp: sampleShapeRun [sampleRowLanes] ....... motion shapes; every slot's motion
//   Engine.cpp: gateFrames [takeInputV3, alignRunV3, takeDelayedV3,
//     writeOutputV3, cyclePhaseV3] ......................... every slot's steady runs (the gate in the wet-gate phase)
//   DigitalDegrade.cpp: processRun [louderRunV3] ............ Digital Degrade, Clocked Repeat
//   TemporalRepeat.cpp: [joinFramesV3, crossfadeV3] ......... Temporal Repeat, Clocked Repeat
//   MicroperiodSynth.cpp: processRun
//     [addSquaredDifferencesV3] ............................. Period Synth
//   VariableReadHeadHQ.cpp: processRun,
//     SincHistoryReader.cpp [tapSumsV3] ..................... Variable Read-Head
//   GranularOLACubic.cpp: processRun [addHeldGrainV3] ....... Multi-Grain
//   SpectralFreezeV2.cpp: windowInput, smearAndBlend,
//     overlapAddMono ........................................ Spectral Freeze (overlapAddMono in mono)
//   BinModel.cpp: advancePairs, valuePairs; BinSeriesFits.cpp:
//     energyAndLargest, pairLongSums, pairLongResidual,
//     residualOf, ComplexSystem::solve, solveCoefficients,
//     solveQuickCoefficients, turnedDown .................... Spectral Freeze
//   BinSeriesFits.cpp: normalMatrix, project, realRoots ..... Spectral Freeze, on the tones
//   WindowLineFit.cpp: triangularise, rotateToSingularVectors
//     [fusedAmplitudeFitAt, fusedNormalEquationsAt] ......... window line fit <noise>
//   ReferenceImprint.cpp: process, processRun ............... Sample Imprint (Legacy)
//   ImprintResynthesis.cpp: processGroove, processHarmony ... Sample Imprint (Groove), (Harmony)
//   ImprintMorph.cpp: processRun, frame, windowRun,
//     shapeChannel [addWindowedV3] .......................... Sample Imprint
// (Found with callgrind on the x86-64-v3 probe: every function whose name ends in .arch_x86_64_v3, and every
// bracketed one, ran; sampleRowLanes is inlined into sampleShapeRun's x86-64-v3 copy.)
// A new copied function joins by running in one of these scenarios, or in one of its own added here.
#include "EngineRig.h"
#include "Signals.h"

#include "Spectral/WindowLineFit.h"
#include "V5/Dsp/Fft.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/MotionTargets.h"
#include "V5/Transport/Clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
namespace v5 = vorlen::v5;
namespace test = vorlen::test;

// FNV-1a over the bytes of the values: any changed bit changes it.
class Digest
{
public:
    template <typename T>
    void add(const T* values, std::size_t count)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*>(values);
        for (std::size_t i = 0; i < count * sizeof(T); ++i)
            state = (state ^ bytes[i]) * 0x100000001B3ull;
    }

    template <typename T>
    void add(const std::vector<T>& values)
    {
        add(values.data(), values.size());
    }

    void print(const std::string& scenario) const
    {
        std::printf("%s: %016llx\n", scenario.c_str(), static_cast<unsigned long long>(state));
    }

private:
    std::uint64_t state = 0xCBF29CE484222325ull;
};

template <typename Real>
const char* realName()
{
    return sizeof(Real) == sizeof(float) ? "float" : "double";
}

// Both directions of the transform at sizes with an even and an odd log2 N, from the smallest to the largest.
template <typename Real>
void transforms()
{
    for (const std::uint32_t size : { 16u, 32u, 64u, 512u, 1024u, 2048u, 8192u, 65536u })
    {
        v5::Fft<Real> fft(size);
        std::vector<std::complex<Real>> data(size);
        for (std::uint32_t i = 0; i < size; ++i)
            data[i] = { static_cast<Real>(test::noiseAt(i, 0)), static_cast<Real>(test::noiseAt(i, 1)) };
        const std::string name = std::string("fft ") + realName<Real>() + " " + std::to_string(size);
        for (const bool inverse : { false, true })
        {
            fft.transform(data.data(), inverse);
            Digest digest;
            digest.add(data);
            digest.print(name + (inverse ? " inverse" : " forward"));
        }
    }
}

// Two windowed real signals out of a ring, their spectra and the inverse pair, plain and overlap-added.
template <typename Real>
void pairs()
{
    for (const std::uint32_t size : { 16u, 512u, 2048u })
    {
        v5::Fft<Real> fft(size);
        std::vector<float> ring(2 * size);
        for (std::uint32_t i = 0; i < ring.size(); ++i)
            ring[i] = 0.8f * test::noiseAt(i + 7, 0);
        std::vector<Real> window(size);
        for (std::uint32_t i = 0; i < size; ++i)
            window[i] = static_cast<Real>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / size));
        const std::size_t bins = size / 2 + 1;
        std::vector<std::complex<Real>> first(bins);
        std::vector<std::complex<Real>> second(bins);
        std::vector<std::complex<Real>> out(size);
        std::vector<float> sums(4 * size, 0.25f);
        Digest digest;
        for (const std::size_t oldest : { std::size_t { 0 }, std::size_t { size / 2 + 4 } })
        {
            fft.forwardPair(ring.data(), oldest, window.data(), first.data(), second.data());
            digest.add(first);
            digest.add(second);
            for (const std::size_t nonzero : { bins, bins / 3 })
            {
                std::fill(first.begin() + static_cast<std::ptrdiff_t>(nonzero), first.end(), Real(0));
                std::fill(second.begin() + static_cast<std::ptrdiff_t>(nonzero), second.end(), Real(0));
                fft.inversePair(first.data(), second.data(), out.data(), nonzero);
                digest.add(out);
                fft.inversePairOverlapAdd(first.data(), second.data(), nonzero, window.data(), sums.data(),
                                          sums.size() / 2, 4 * size / 2 - 4);
                digest.add(sums);
            }
        }
        digest.print(std::string("fft ") + realName<Real>() + " " + std::to_string(size) + " pair");
    }
}

// Cycle phases at tempi, positions and cycles that round differently, runs of every length modulo the lanes.
void clockPhases()
{
    struct Case
    {
        const char* name;
        double tempo;
        double position;
        bool running;
        std::uint64_t ticks;
    };
    constexpr Case cases[] = {
        { "running", 123.4, 3.7, true, 0 },
        { "running after ticks", 97.0, 0.0, true, 4411 },
        { "far along", 300.0, 1.0e9 + 0.3, true, 17 },
        { "stopped", 60.0, 2.25, false, 100 },
    };
    for (const Case& c : cases)
    {
        v5::Clock clock;
        clock.prepare(44100.0);
        v5::ClockInput input;
        input.tempo = c.tempo;
        input.position = c.position;
        input.running = c.running;
        input.tempoValid = true;
        input.positionValid = true;
        clock.advance(input, c.tempo);
        clock.tick(c.ticks);
        Digest digest;
        std::vector<double> phases(1031);
        for (const double cycle : { 0.25, 1.0, 1.5, 4.0 / 3.0, 2.0 / 3.0, 32.0, 1.0e-3 })
            for (const std::uint32_t count : { 1u, 3u, 4u, 7u, 64u, 1031u })
            {
                clock.cyclePhasesAfter(cycle, phases.data(), count);
                digest.add(phases.data(), count);
            }
        digest.print(std::string("clock ") + c.name);
    }
}

// Every shape, with its rendered row and without, over phases across the cycle up to just below 1.
void motionShapes()
{
    v5::MotionTables tables;
    tables.render();
    std::vector<double> phases(1021);
    for (std::size_t i = 0; i < phases.size(); ++i)
        phases[i] = std::fmod(static_cast<double>(i) * 0.0137 + 0.5 * (test::noiseAt(i, 0) + 1.0), 1.0);
    phases[0] = 0.0;
    phases[1] = std::nextafter(1.0, 0.0);
    std::vector<float> values(phases.size());
    Digest digest;
    const v5::MotionTables* sources[] = { &tables, nullptr };
    for (const v5::MotionTables* source : sources)
        for (std::int32_t shape = 0; shape <= static_cast<std::int32_t>(v5::motionShapeCount); ++shape)
            for (const std::size_t count : { std::size_t { 1 }, std::size_t { 6 }, phases.size() })
            {
                v5::sampleShapeRun(v5::shapeLookup(source, shape), phases.data(), values.data(), count);
                digest.add(values.data(), count);
            }
    digest.print("motion shapes");
}

void addFit(Digest& digest, const v5::WindowFit& fit)
{
    digest.add(fit.theta.data(), fit.theta.size());
    digest.add(fit.a.data(), fit.a.size());
    digest.add(fit.b.data(), fit.b.size());
    digest.add(&fit.residual, 1);
    digest.add(&fit.totalAmplitude, 1);
    digest.add(&fit.cost, 1);
    digest.add(&fit.valid, 1);
}

// The window line fit's stages on windows of four sinusoids, clean and with faint noise, which the engine's spectral
// slot reaches only on rare input: every lag's fit, the amplitude fit at angles near the lines, and the Gauss-Newton
// step from it.
void windowLineFits()
{
    struct Line
    {
        double amplitude;
        double omega; // radians per sample
        double phase;
    };
    constexpr Line lines[] = {
        { 0.2, 0.0288, 0.3 }, { 0.15, 0.0433, 1.1 }, { 0.1, 0.0716, 2.0 }, { 0.05, 0.157, -0.7 }
    };
    for (const double noise : { 0.0, 3.0e-6 })
    {
        std::array<float, v5::WindowLineFit::windowSize> samples {};
        for (std::size_t n = 0; n < samples.size(); ++n)
        {
            double x = noise * test::noiseAt(n, 0);
            for (const Line& line : lines)
                x += line.amplitude * std::cos(line.omega * static_cast<double>(n) + line.phase);
            samples[n] = static_cast<float>(x);
        }
        auto fit = std::make_unique<v5::WindowLineFit>();
        v5::WindowLineFit::Window window;
        window.load(samples.data());
        Digest digest;
        for (const std::uint32_t lag : v5::WindowLineFit::lagTable)
            addFit(digest, fit->lagFit(window, lag));
        std::array<double, 4> theta {};
        for (std::size_t i = 0; i < theta.size(); ++i)
            theta[i] = 512.0 * lines[i].omega * (1.0 + 1.0e-4 * static_cast<double>(i + 1));
        const v5::WindowFit near = fit->amplitudeFit(window, theta);
        addFit(digest, near);
        addFit(digest, fit->gaussNewtonStep(window, near));
        digest.print(std::string("window line fit, noise ") + (noise == 0.0 ? "none" : "faint"));
    }
}

struct EngineFormat
{
    const char* name;
    double rate;
    int channels;
    std::array<std::uint32_t, 4> blocks; // block lengths in turn
    bool tones; // steady sines (four left, three right), which the spectral slots model; else noise, hostile values
};

// One sound change and how long it plays.
struct Phase
{
    std::function<void(v5::Engine&)> change;
    double seconds;
};

v5::EngineSettings soundWith(std::uint32_t slot, std::array<double, 4> vars, std::uint32_t motionTarget)
{
    v5::EngineSettings s = test::movingSound(slot);
    s.varA = vars[0];
    s.varB = vars[1];
    s.varC = vars[2];
    s.varD = vars[3];
    s.motionTarget = motionTarget;
    return s;
}

// The slot through the engine core's block path, fed and clocked as the processor does, through phases that reach
// its steady runs and its per-sample path: VARs at both ends, the motion filter and the wet gate, AMOUNT and MIX
// below 1, a held note in Pitch Follow and in Note Trigger, a transport resync and a switch away and back.
void engineRuns(std::uint32_t slot, std::uint32_t otherSlot, const EngineFormat& format)
{
    namespace target = v5::motionTarget;
    const auto with = [slot](std::array<double, 4> vars, std::uint32_t motionTarget,
                             std::function<void(v5::EngineSettings&, v5::BufferSettings&)> edit = {})
    {
        return [=](v5::Engine& engine)
        {
            auto sound = soundWith(slot, vars, motionTarget);
            auto buffer = test::bufferSettings();
            if (edit)
                edit(sound, buffer);
            test::select(engine, sound, buffer);
        };
    };
    auto engine = test::preparedEngine({ format.rate, format.channels });
    const double settle = static_cast<double>(test::settleSamples(*engine, format.rate)) / format.rate;
    const Phase phases[] = {
        { with({ 0.5, 0.5, 0.3, 0.9 }, target::lowpass), settle + 0.6 },
        { with({ 1.0, 1.0, 1.0, 0.86 }, target::automatic), 0.5 },
        { with({ 0.1, 0.9, 0.6, 0.2 }, target::wetGate,
               [](auto& s, auto& b)
               {
                   s.amount = 0.7;
                   b.mix = 0.5;
               }),
          0.5 },
        { [&](v5::Engine& e)
          {
              with({ 0.7, 0.3, 0.8, 0.5 }, target::highpass,
                   [](auto& s, auto& b)
                   {
                       s.motionShape = 5;
                       b.midiMode = 1; // Pitch Follow
                   })(e);
              e.noteOn(0, 57);
              e.pitchBend(0, 12000);
          },
          0.5 },
        { [&](v5::Engine& e)
          {
              with({ 0.3, 0.1, 0.95, 0.6 }, target::bandpass,
                   [](auto&, auto& b) { b.midiMode = 2; })(e); // Note Trigger
              e.noteOn(0, 64);
          },
          0.4 },
        { [](v5::Engine& e) { e.resyncToTransport(); }, 0.2 },
        { [&](v5::Engine& e) { test::select(e, test::movingSound(otherSlot)); }, 0.3 },
        { with({ 0.5, 0.5, 0.3, 0.9 }, target::lowpass), settle + 0.3 },
    };

    std::vector<float> inL;
    std::vector<float> inR;
    std::vector<float> outL;
    std::vector<float> outR;
    std::uint64_t samples = 0;
    std::size_t turn = 0;
    Digest digest;
    for (const Phase& phase : phases)
    {
        phase.change(*engine);
        const auto length = static_cast<std::size_t>(phase.seconds * format.rate);
        inL.resize(length);
        inR.resize(length);
        outL.assign(length, 0.0f);
        outR.assign(length, 0.0f);
        for (std::size_t i = 0; i < length; ++i)
        {
            const auto n = static_cast<double>(samples + i);
            const double tone = 0.4 * test::sineAt(n, 220.0, format.rate);
            if (format.tones)
            {
                const double a = test::sineAt(n, 587.3, format.rate);
                const double b = test::sineAt(n, 1500.0, format.rate);
                const double c = test::sineAt(n, 3120.0, format.rate);
                inL[i] = static_cast<float>(tone + 0.2 * a + 0.1 * b + 0.15 * c);
                inR[i] = static_cast<float>(0.5 * tone + 0.3 * a + 0.05 * b);
                continue;
            }
            inL[i] = static_cast<float>(tone) + 0.5f * test::noiseAt(samples + i, 0);
            inR[i] = static_cast<float>(tone) + 0.5f * test::noiseAt(samples + i, 1);
            if ((samples + i) % 97 == 0)
                inL[i] = inR[i] = test::hostileValues[((samples + i) / 97) % test::hostileCount];
        }
        const bool mono = format.channels == 1;
        for (std::size_t done = 0; done < length;)
        {
            const auto count = static_cast<std::uint32_t>(
                std::min<std::size_t>(format.blocks[turn++ % format.blocks.size()], length - done));
            const double beats = static_cast<double>(samples + done) / format.rate * 2.0;
            v5::ClockInput clock;
            clock.position = beats;
            clock.running = true;
            clock.tempoValid = true;
            clock.positionValid = true;
            engine->setHostPosition(beats, true, 4.0, true);
            engine->getClock().advance(clock, clock.tempo);
            engine->processBlock(inL.data() + done, (mono ? inL : inR).data() + done, outL.data() + done,
                                 mono ? nullptr : outR.data() + done, count);
            done += count;
        }
        digest.add(outL);
        if (! mono)
            digest.add(outR);
        samples += length;
    }
    digest.print("slot " + test::slotName(slot) + ", " + format.name);
}
} // namespace

int main()
{
    // A listing from the baseline copies alone proves nothing on a processor that could not run the others.
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    const bool runsV3 = __builtin_cpu_supports("x86-64-v3") != 0;
#else
    const bool runsV3 = false;
#endif
    std::printf("processor runs x86-64-v3: %s\n", runsV3 ? "yes" : "no");

    transforms<float>();
    transforms<double>();
    pairs<float>();
    pairs<double>();
    clockPhases();
    motionShapes();
    windowLineFits();

    constexpr EngineFormat formats[] = {
        { "48 kHz stereo", 48000.0, 2, { 128, 17, 333, 1 }, false },
        { "44.1 kHz mono", 44100.0, 1, { 64, 5, 1024, 31 }, false },
        { "96 kHz stereo, tones", 96000.0, 2, { 256, 128, 7, 512 }, true },
    };
    const auto slots = test::slotsUnderTest();
    for (std::size_t i = 0; i < slots.size(); ++i)
        for (const EngineFormat& format : formats)
            engineRuns(slots[i], slots[(i + 1) % slots.size()], format);
    return 0;
}
