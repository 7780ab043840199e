#pragma once

#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceFade.h"
#include "V5/Dsp/StereoSample.h"
#include "V5/Dsp/StftKernel.h"

#include <array>
#include <complex>
#include <cstdint>
#include <limits>

namespace vorlen::v5
{
// Reshapes every 512-point frame of the live input (hop 128, both channels) toward a reference: the input spectrum is
// whitened and given the magnitude envelope of the reference's spectral atlas at a position that VAR B chooses and
// the motion phase and input transients move, shifted across bands by VAR C; VAR A morphs between the input's
// magnitudes and these, VAR D mixes in slowly detuned spectral resonators that the frames keep exciting. Phases come
// from the input. The output has the pipeline's 512 samples of latency. A new reference crossfades between two banks
// over 20 ms; one arriving during a fade waits for its end.
// The engine core creates it on the heap; prepare runs on the message thread and is the only member that allocates
// (the transform's tables) or evaluates a sine or cosine. Everything else runs on the audio thread and never
// allocates, locks or calls the system; the imprints are copied in whole (some 4 KB), only when configure takes one.
class ImprintMorph
{
public:
    using Complex = std::complex<double>;

    static constexpr std::uint32_t frameSize = StftKernel::frameSize;
    static constexpr std::uint32_t hop = 128;
    static constexpr std::uint32_t binCount = StftKernel::binCount;
    static constexpr std::uint32_t outputRingSize = 1024;

    ImprintMorph();

    // Rate clamped to 8..384 kHz (non-finite: 48 kHz), the tables, the 20 ms fade; then reset.
    void prepare(double sampleRate);

    // The held reference is forgotten and the controls return to their defaults; then resetState.
    void reset() noexcept;

    // The frames start again from silence and the smoothed controls jump to their targets; the held reference is
    // loaded again (a transport resync or a switch to the slot keeps it).
    void resetState() noexcept;

    // VAR A morph depth, VAR B atlas position, VAR C band shift (0.5: none), VAR D resonators; each 0..1, non-finite
    // as 0 (VAR C as 0.5). An imprint is taken only when it and its atlas are valid and its reference is not the
    // held one.
    void configure(const PreparedImprint& imprint, double varA, double varB, double varC, double varD) noexcept;

    // phase: the motion phase 0..1; running: the engine clock runs.
    [[nodiscard]] StereoSample process(StereoSample input, double phase, bool running) noexcept;

    // The atlas frame at position B + D x (0.18 transient + 0.35 phase while running), every bin's envelope from its
    // band (shifted by (C - 0.5) x 20 bands, rolled off beyond the atlas); returns the frame's stereo balance, -1..1.
    [[nodiscard]] static double atlasEnvelope(const PreparedImprint& imprint, double b, double c, double d,
                                              bool running, double phase, double transient,
                                              std::array<double, binCount>& env) noexcept;

    // process for each of count frames in turn, count at most samplesToFrame(); phase and running are read only when
    // the last of them completes a frame. output may be input.
    void processRun(const StereoSample* input, StereoSample* output, std::uint32_t count, double phase,
                    bool running) noexcept;

    // Whether the next process call completes a frame, the only one that reads its phase and running flag.
    [[nodiscard]] bool completesFrame() const noexcept { return (counter + 1) % hop == 0; }
    // The process calls up to and including the one that completes the next frame, 1 .. hop.
    [[nodiscard]] std::uint32_t samplesToFrame() const noexcept
    {
        return hop - static_cast<std::uint32_t>(counter % hop);
    }

    // A Note Trigger note-on: the resonators are excited harder for some frames.
    void noteTrigger() noexcept { accent = 1.0; }

    [[nodiscard]] bool hasImprint() const noexcept { return banks.sounding().imprint.valid; }
    [[nodiscard]] ReferenceFadeState referenceState() const noexcept { return banks.state(); }
    [[nodiscard]] double getAccent() const noexcept { return accent; }
    // A resonator's state, for channel 0 (left) or 1 (right), in the bank that sounds.
    [[nodiscard]] Complex resonator(int channel, std::uint32_t bin) const noexcept
    {
        const Spectrum& s = banks.sounding().resonators[static_cast<std::size_t>(channel & 1)];
        return { s.re[bin], s.im[bin] };
    }

private:
    // A one-sided spectrum with its real and imaginary parts apart, so that the per-bin passes run two bins at once.
    struct Spectrum
    {
        std::array<double, binCount> re {};
        std::array<double, binCount> im {};
    };
    using Spectra = std::array<Spectrum, 2>;

    // Which atlas band each bin reads at one shift: the band below, the way to the next and the roll-off.
    struct BandMap
    {
        double shift = std::numeric_limits<double>::quiet_NaN();
        std::array<std::uint32_t, binCount> band {};
        std::array<double, binCount> within {};
        std::array<double, binCount> rolloff {};
    };

    struct Bank
    {
        PreparedImprint imprint;
        Spectra resonators {};
        BandMap bands; // for the shift of the bank's last frame
    };

    // The smoothed controls a frame reads.
    struct Controls
    {
        double a;
        double b;
        double c;
        double d;
    };

    static void load(Bank& bank, const PreparedImprint& imprint) noexcept;
    // VAR C's shift in bands: up to 10 either way.
    [[nodiscard]] static double shiftOf(double c) noexcept { return (c - 0.5) * 20.0; }
    static void mapBands(const PreparedImprint& imprint, double shift, BandMap& map) noexcept;
    // The band magnitudes of the atlas frame at the position; returns that frame's stereo balance, -1..1.
    [[nodiscard]] static double atlasRow(const PreparedImprint& imprint, double b, double d, bool running, double phase,
                                         double transient, std::array<double, SpectralAtlas::bandCount>& row) noexcept;
    static void envelopeOf(const std::array<double, SpectralAtlas::bandCount>& row, const BandMap& map,
                           std::array<double, binCount>& env) noexcept;
    void frame(double phase, bool running) noexcept;
    void morphBank(Bank& bank, Spectra& out, bool running, double phase, double transient) noexcept;

    std::array<StereoSample, frameSize> inputRing {};
    std::array<StereoSample, outputRingSize> outputRing {};
    // Both channels in one transform, the left as the real part and the right as the imaginary part.
    std::array<Complex, frameSize> transform {};
    StftKernel kernel;
    // The kernel's window, each value twice for the left and the right channel side by side; and the same over 1.5,
    // what the squared windows of four overlapping frames sum to.
    std::array<double, 2 * frameSize> analysisWindow {};
    std::array<double, 2 * frameSize> synthesisWindow {};
    // The resonators' rotation over one hop: the left ones a little sharp, the right ones a little flat.
    Spectra advance {};
    Spectra silentPhase {}; // the phase a silent input bin takes, per channel
    ReferenceFade<Bank> banks;
    PreparedImprint held;
    std::array<double, 4> targets;
    std::array<double, 4> smoothed;
    std::array<double, 2> gains { 1.0, 1.0 }; // loudness match per channel
    double sampleRate = 48000.0;
    double smoothing = 1.0; // one-pole coefficient of the controls, 12 ms
    double accent = 0.0;
    double level = 0.0; // follows the frames' RMS, for the transients
    // The frame's working spectra: the input's, the active bank's result and the incoming bank's.
    Spectra input {};
    Spectra output {};
    Spectra incoming {};
    std::uint64_t counter = 0;
};
} // namespace vorlen::v5
