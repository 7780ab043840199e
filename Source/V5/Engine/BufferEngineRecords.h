#pragma once

#include "V5/Engine/EngineWideSettings.h"
#include "V5/Parameters/ParameterDefinitions.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The records of Buffer Resonance's engine (`BufferEngine::Settings`, `BufferEngine::Status` and their parts), apart
// from the engine itself, so that the engine core's interface and the block's orchestration name them without the
// engine's header. Plain values: the audio thread builds the settings every block and fills the status, which the
// message thread reads through an exchange.
namespace vorlen::v5
{
// The ten beat divisions of BUFFER BEATS and the LFO sync choices, in beats.
inline constexpr std::array<double, 10> beatDivisions { 1.0 / 64.0, 1.0 / 32.0, 1.0 / 16.0, 1.0 / 8.0, 1.0 / 4.0,
                                                        1.0 / 2.0,  1.0,        2.0,        3.0,       4.0 };
// Those choices store division k as k / lastBeatDivision.
inline constexpr std::int32_t lastBeatDivision = static_cast<std::int32_t>(beatDivisions.size()) - 1;

// One LFO's parameters as the buffer engine uses them.
struct BufferLfoSettings
{
    std::int32_t shape = 0; // 0 Sine .. 7 Interpolated Random
    std::int32_t beats = 5; // index into beatDivisions
    double rate = 0.3;      // Hz, 0.03..21
    double depth = 0.0;
    double phase = 0.0; // cycles
    bool sync = false;

    bool operator==(const BufferLfoSettings&) const noexcept = default;
};

// The buffer engine's own settings: everything in the buffer-engine record but the engine-wide values.
struct BufferOwnSettings
{
    double divide = 0.0; // normalised DIVIDE
    double buffer = 0.0; // normalised BUFFER
    std::int32_t bufferBeats = 5;
    bool bufferSync = false;
    bool interrupt = true;
    std::int32_t transition = 0;     // 0 HARD, 1 SOFT, 2 LATCH
    std::int32_t latchBoundary = 0;  // 0 Next Buffer, 1 Next Beat, 2 Next Bar
    std::int32_t engineBehavior = 0; // 0 Legacy, 1 Adaptive
    std::int32_t noteMapping = 0;    // 0 Free, 1 Chromatic, 2 C Minor, 3 C Minor Pentatonic
    bool dcProtection = false;
    bool attackProtection = false;
    double evolution = 0.0;
    double minimumFragment = 0.0; // seconds, 0..0.02
    double motionOffset = 0.0;    // -0.5..0.5
    double smooth = 0.25;
    BufferLfoSettings divideLfo;
    BufferLfoSettings bufferLfo;

    BufferOwnSettings() noexcept;

    bool operator==(const BufferOwnSettings&) const noexcept = default;
};

// The buffer-engine parameter record, built by the audio thread from the 68 host parameters, completed by the
// performance field and the host's tempo, and handed to the engine, which splits the engine-wide values off.
struct BufferSettings : BufferOwnSettings
{
    double mix = 1.0;
    double tempo = 120.0; // BPM
    bool bypass = false;
    std::int32_t midiChannel = 0; // 0 Omni, 1..16
    double bendRange = 6.0;       // semitones
    std::int32_t midiMode = 0;    // 0 Off, 1 Pitch Follow, 2 Note Trigger

    bool operator==(const BufferSettings&) const noexcept = default;

    [[nodiscard]] static BufferSettings fromParameters(const std::array<float, parameterCount>& values) noexcept;

    // The engine-wide values, each clamped to its range; a value that is not a number becomes the default.
    [[nodiscard]] EngineWideSettings engineWide() const noexcept;
};

// The points of the status waveform across the active fragment.
inline constexpr std::size_t bufferWaveformPoints = 128;

// The loop, the LFOs and the displays as they stand, published by the processor; filled at the end of every
// block.
struct BufferStatus
{
    std::uint32_t activeLength = 0;   // samples
    std::uint32_t activeFragment = 0; // samples
    double lengthMs = 0.0;
    double fragmentMs = 0.0;
    double activeRatio = 0.0;
    double fragmentRate = 0.0; // Hz, rate / active fragment
    std::uint64_t writeCount = 0;
    std::uint64_t cycleCount = 0;
    std::uint64_t missCount = 0;
    float inputPeak = 0.0f; // since the previous status
    float outputPeak = 0.0f;
    std::array<float, bufferWaveformPoints> waveform {}; // left channel across the active fragment
    std::array<bool, bufferWaveformPoints> waveformValid {};
    double lfo1Phase = 0.0; // fractional part, 0..1
    double lfo2Phase = 0.0;
    double divideDisplay = 0.0; // normalised
    double bufferDisplay = 0.0; // normalised
    std::uint32_t crossfadeRemaining = 0;
    bool lengthsPending = false;
    double tempo = 120.0;
    double fragmentFrequency = 0.0; // Hz (Adaptive)
    double transientMeasure = 0.0;  // (Adaptive)
    double divideSetting = 0.0;
    double bufferSetting = 0.0; // BUFFER BEATS / 9 when synced
    double lfo1Rate = 0.3;      // Hz
    double lfo2Rate = 0.3;
    double lfo1PhaseUnwrapped = 0.0;
    double lfo2PhaseUnwrapped = 0.0;
    BufferLfoSettings divideLfo;
    BufferLfoSettings bufferLfo;
    bool hostTempoUsed = false;  // set by the processor
    bool axisHoldActive = false; // set by the processor
    double divideMinimum = 0.0;
    double divideMaximum = 0.0;
    double bufferMinimum = 0.0;
    double bufferMaximum = 0.0;
    double divideAverage = 0.0;
    double bufferAverage = 0.0;
    bool hostPositionValid = false;
    bool playing = false;
    bool fragmentLimited = false; // (Adaptive)
    bool adaptive = false;
    std::int32_t lastNote = -1;
    std::int32_t lastChannel = 0;

    bool operator==(const BufferStatus&) const noexcept = default;
};
} // namespace vorlen::v5
