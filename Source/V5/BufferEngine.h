#pragma once

#include "V5/ParameterDefinitions.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{

// The ten beat divisions of BUFFER BEATS and the LFO sync choices, in beats.
inline constexpr std::array<double, 10> beatDivisions { 1.0 / 64.0, 1.0 / 32.0, 1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0,
                                                         1.0 / 2.0,  1.0,        2.0,        3.0,       4.0 };

class BufferEngine
{
public:
    // One LFO's parameters as the engine uses them.
    struct LfoSettings
    {
        std::int32_t shape = 0;  // 0 Sine .. 7 Interpolated Random
        std::int32_t beats = 5;  // index into beatDivisions
        double rate = 0.3;       // Hz, 0.03..21
        double depth = 0.0;
        double phase = 0.0;      // cycles
        bool sync = false;

        bool operator==(const LfoSettings&) const noexcept = default;
    };

    // The buffer-engine parameter record, built by the audio thread from the 68 host parameters.
    struct Settings
    {
        double divide = 0.0;    // normalised DIVIDE
        double buffer = 0.0;    // normalised BUFFER
        double mix = 1.0;
        double tempo = 120.0;   // BPM
        std::int32_t bufferBeats = 5;
        bool bufferSync = false;
        bool interrupt = true;
        bool bypass = false;
        std::int32_t transition = 0;     // 0 HARD, 1 SOFT, 2 LATCH
        std::int32_t latchBoundary = 0;  // 0 Next Buffer, 1 Next Beat, 2 Next Bar
        std::int32_t engineBehavior = 0; // 0 Legacy, 1 Adaptive
        std::int32_t noteMapping = 0;    // 0 Free, 1 Chromatic, 2 C Minor, 3 C Minor Pentatonic
        std::int32_t midiChannel = 0;    // 0 Omni, 1..16
        bool dcProtection = false;
        bool attackProtection = false;
        double evolution = 0.0;
        double minimumFragment = 0.0;    // seconds, 0..0.02
        double motionOffset = 0.0;       // -0.5..0.5
        double smooth = 0.25;
        double bendRange = 6.0;          // semitones
        LfoSettings divideLfo;
        LfoSettings bufferLfo;
        std::int32_t midiMode = 0;       // 0 Off, 1 Pitch Follow, 2 Note Trigger

        Settings() noexcept;

        bool operator==(const Settings&) const noexcept = default;

        [[nodiscard]] static Settings fromParameters(const std::array<float, parameterCount>& values) noexcept;
    };

    // DIVIDE as a repeat ratio: 1.92 at 0 to 222 at 1, exponential in between.
    [[nodiscard]] static double divideFromNormalised(double x) noexcept;

    // Inverse of divideFromNormalised; a non-finite ratio reads as 8, the default.
    [[nodiscard]] static double normalisedFromDivide(double ratio) noexcept;

    // BUFFER in milliseconds: 1 ms at 0 to 999 ms at 1, exponential in between.
    [[nodiscard]] static double bufferMsFromNormalised(double x) noexcept;

    // Inverse of bufferMsFromNormalised; a non-finite length reads as 250 ms, the default.
    [[nodiscard]] static double normalisedFromBufferMs(double ms) noexcept;
};

} // namespace vorlen::v5
