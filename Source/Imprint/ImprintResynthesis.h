#pragma once

#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceFade.h"
#include "Rebuild/DigitalDegrade.h"
#include "V5/Dsp/StereoSample.h"

#include <array>
#include <cstdint>
#include <limits>

namespace vorlen::v5
{
// A synthetic voice built from a reference's analysis in place of the live input: its onsets played over the motion
// cycle, its partials as oscillators and its brightness and band balance as shaped noise. Two variants share the
// engine: Groove (onsets weighted by VAR B, a 16-step accent grid, the partials as they are, a degrade blend above
// VAR D 0.55) and Harmony (onsets only, the partials transposed with a fifth and an octave, a body level from
// tonality and density). Both play while the engine clock runs and fall silent when it stops; the live input passes
// only while no imprint is loaded. A new reference crossfades between two voices over 20 ms; one arriving during a
// fade waits for its end.
// prepare runs on the message thread; everything else runs on the audio thread and never allocates, locks or calls
// the system. The imprints are copied in whole (some 4 KB), only when configure hands over a new reference.
class ImprintResynthesis
{
public:
    // The degrader after Groove's voices: its settings are fixed, its seed the ASCII bytes "IMPR" read big-endian.
    static constexpr DigitalDegrade::Settings degradeSettings { 8, 0.21, 0.07, 0.13, 0x494D5052u };

    // Rate clamped to 8..384 kHz (non-finite: 48 kHz), its coefficients and the degrader; then the full reset of
    // the variant.
    void prepareGroove(double sampleRate) noexcept;
    void prepareHarmony(double sampleRate) noexcept;

    // The full reset: the held imprint is forgotten and the controls return to their defaults (VAR B 0.5 for
    // Harmony, no transposition); then the state reset.
    void resetGroove() noexcept;
    void resetHarmony() noexcept;

    // The state reset (a transport resync, a switch to the slot): both voices start again, the held imprint is
    // loaded into the first, the smoothed controls jump to their targets and the clock gate closes.
    void resetStateGroove() noexcept { resetState(); }
    void resetStateHarmony() noexcept { resetState(); }

    // VAR A tonal share, VAR B onset weight (Groove) or transposition in whole semitones -12..+12 (Harmony), VAR C
    // decay and sustain, VAR D decorrelation and degrade (Groove) or fifth and octave (Harmony); each 0..1,
    // non-finite as 0. A valid imprint of a reference other than the held one is taken.
    void configure(const PreparedImprint& imprint, double varA, double varB, double varC, double varD) noexcept;

    // phase: the motion phase 0..1; running: the engine clock runs.
    [[nodiscard]] StereoSample processGroove(StereoSample input, double phase, bool running) noexcept;
    [[nodiscard]] StereoSample processHarmony(StereoSample input, double phase, bool running) noexcept;

    // A Note Trigger note-on: every voice that holds an imprint is excited fully.
    void noteTrigger() noexcept;

    [[nodiscard]] bool hasImprint() const noexcept { return voices.sounding().imprint.valid; }
    [[nodiscard]] ReferenceFadeState referenceState() const noexcept { return voices.state(); }
    [[nodiscard]] double pitchRatioTarget() const noexcept { return ratioTarget; }
    [[nodiscard]] double getGate() const noexcept { return gate; }

private:
    enum class Variant
    {
        groove,
        harmony,
    };

    // The six partials side by side in two groups of four lanes; the two spare lanes stay silent.
    static constexpr std::size_t partialLanes = 8;
    using PartialLanes = std::array<double, partialLanes>;
    static constexpr PartialLanes ones { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };

    struct Voice
    {
        PreparedImprint imprint;
        // Each partial's amplitudes; 0 for an empty partial and the spare lanes.
        PartialLanes leftAmplitude {};
        PartialLanes rightAmplitude {};
        // Groove: each partial's phasor and its turn per sample, (1, 0) for an empty partial, so that it stays put.
        PartialLanes phasorRe = ones;
        PartialLanes phasorIm {};
        PartialLanes turnCos = ones;
        PartialLanes turnSin {};
        // Harmony: fundamental, fifth and octave of each partial: the phase in cycles 0..1, and at the ratio they
        // were worked out for, the step per sample (0: silent) and the weight.
        std::array<PartialLanes, 3> cycles {};
        std::array<PartialLanes, 3> layerSteps {};
        std::array<PartialLanes, 3> layerWeights {};
        double layerRatio = std::numeric_limits<double>::quiet_NaN();
        double low650Left = 0.0;
        double low650Right = 0.0;
        double low5100Left = 0.0;
        double low5100Right = 0.0;
        double lastPhase = -1.0;
        double excitation = 0.0;
        double body = 0.0;
        double tone = 0.5;
        std::uint32_t nextOnset = 0;
        std::int32_t lastGridStep = 16;
        std::uint32_t noiseState = 1;
    };

    // The controls as one sample of both voices reads them.
    struct Frame
    {
        double a;
        double b;
        double c;
        double d;
        double ratio;
        double decay;
        double floor;
        double layerScale; // Harmony: what VAR D's fifth and octave take from the fundamental
        double phase;
        bool running;
    };

    struct Output
    {
        double left;
        double right;
    };

    void prepare(double sampleRate) noexcept;
    void resetControls(double varBTarget) noexcept;
    void resetState() noexcept;
    static void loadImprint(Voice& voice, const PreparedImprint& imprint) noexcept;

    template <Variant variant>
    [[nodiscard]] StereoSample process(StereoSample input, double phase, bool running) noexcept;
    template <Variant variant>
    [[nodiscard]] Output render(Voice& voice, const Frame& frame) noexcept;
    template <Variant variant>
    void trigger(Voice& voice, const Frame& frame) noexcept;
    template <Variant variant>
    [[nodiscard]] Output noise(Voice& voice, const Frame& frame) const noexcept;
    [[nodiscard]] static Output grooveTone(Voice& voice) noexcept;
    [[nodiscard]] Output harmonyTone(Voice& voice, const Frame& frame) const noexcept;
    void tuneLayers(Voice& voice, double layerRatio) const noexcept;

    ReferenceFade<Voice> voices;
    PreparedImprint held;
    DigitalDegrade degrade;
    std::array<double, 4> targets {};  // VAR A..D
    std::array<double, 4> smoothed {}; // VAR A..D as the voices read them
    double sampleRate = 48000.0;
    double controlCoefficient = 1.0; // one-pole, 12 ms
    double bodyCoefficient = 1.0;    // one-pole, 3 ms: the body envelope and the clock gate
    double low650Coefficient = 1.0;
    double low5100Coefficient = 1.0;
    double gate = 0.0;
    // The decay and sustain floor of the smoothed VAR C they were worked out for.
    double sustainControl = std::numeric_limits<double>::quiet_NaN();
    double decay = 0.0;
    double sustainFloor = 0.0;
    double ratioTarget = 1.0;
    double ratio = 1.0;
};
} // namespace vorlen::v5
