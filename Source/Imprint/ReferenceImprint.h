#pragma once

#include "Imprint/PreparedImprint.h"
#include "Imprint/ReferenceFade.h"
#include "V5/Dsp/Lanes.h"
#include "V5/Dsp/StereoSample.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// Imposes a reference's spectral tilt and level contour on the live input: six peaking sections per channel, then a
// gain that follows the reference's 32-step envelope over the motion cycle. A new reference crossfades between two
// filter banks over 10 ms; one arriving during a fade waits for its end.
// prepare runs on the message thread; reset, configure and process run on the audio thread and never allocate, lock
// or call the system. The imprints are copied in whole (some 4 KB), only when configure hands over a new one.
class ReferenceImprint
{
public:
    // Rate clamped to 8..384 kHz (non-finite: 48 kHz); forgets the held imprint, so the next valid one loads at once.
    void prepare(double sampleRate) noexcept;

    // Back to pass-through banks, no fade, nothing pending; the held imprint is loaded again into bank 0, so a reset
    // never silences a configured reference. Also the Note Trigger restart.
    void reset() noexcept;

    // VAR A wet, VAR B envelope depth, VAR C pattern smoothing (2 ms to 100 ms), VAR D envelope shape; each 0..1,
    // non-finite as 0. An invalid imprint changes only the controls.
    void configure(const PreparedImprint& imprint, double varA, double varB, double varC, double varD) noexcept;

    // phase: the motion phase 0..1 (anything else reads the envelope at its start).
    [[nodiscard]] StereoSample process(StereoSample input, double phase) noexcept;

    // process for each of count frames in turn, frame i at phases[i]; output may be input.
    void processRun(const StereoSample* input, const double* phases, StereoSample* output,
                    std::uint32_t count) noexcept;

    [[nodiscard]] bool hasImprint() const noexcept { return imprintLoaded; }
    [[nodiscard]] ReferenceFadeState referenceState() const noexcept
    {
        return { banks[activeBank].imprint.referenceId, fading ? banks[1 - activeBank].imprint.referenceId : 0,
                 pendingSet, fadeLength };
    }

private:
    // One peaking section, the same for both channels: each coefficient twice, for the left and the right.
    struct Section
    {
        LanePair b0 { 1.0, 1.0 };
        LanePair b1 {};
        LanePair b2 {};
        LanePair a1 {};
        LanePair a2 {};
    };

    // Each section's state (transposed direct form II), left and right side by side.
    struct State
    {
        LanePair z1 {};
        LanePair z2 {};
    };

    struct Bank
    {
        PreparedImprint imprint;
        std::array<Section, PreparedImprint::sectionCount> sections {};
        std::array<State, PreparedImprint::sectionCount> states {};
    };

    void load(Bank& bank, const PreparedImprint& imprint) noexcept;
    void startFade() noexcept;
    [[nodiscard]] StereoSample step(StereoSample input, double phase) noexcept;
    // The input through a bank's sections and output gain, guarded.
    [[nodiscard]] static StereoSample filter(Bank& bank, StereoSample input) noexcept;
    [[nodiscard]] static double envelopeAt(const PreparedImprint& imprint, double phase) noexcept;

    std::array<Bank, 2> banks;
    PreparedImprint pending;
    PreparedImprint held;
    std::uint32_t activeBank = 0;
    std::uint32_t fadePosition = 0;
    std::uint32_t fadeLength = 480;
    bool fading = false;
    bool pendingSet = false;
    bool imprintLoaded = false;
    double sampleRate = 48000.0;
    double wet = 0.0;
    double depth = 0.0;
    double wetTarget = 0.0;
    double depthTarget = 0.0;
    double smoothing = 1.0; // one-pole coefficient of the pattern gain
    double shape = 0.0;
    double patternGain = 1.0;
    double controlStep = 1.0 / 480.0; // the largest per-sample move of wet and depth: full scale in 10 ms
};
} // namespace vorlen::v5
