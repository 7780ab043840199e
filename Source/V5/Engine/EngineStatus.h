#pragma once

#include <cstdint>

namespace vorlen::v5
{
// The engine's state as the editor shows it. Filled by Engine::getStatus on the audio thread at the end of
// every block and published by the processor through a TripleBuffer; plain data, copied whole.
struct EngineStatus
{
    std::uint32_t activeSlot = 0;
    std::uint32_t targetSlot = 0; // 255 when the requested slot is unavailable
    std::uint32_t incomingSlot = 0;
    bool priming = false;
    bool handoverPending = false; // keep-outgoing handover: the incoming sound differs from the requested one
    std::uint32_t handoverVersion = 1;
    std::uint32_t switchRemaining = 0; // samples until the running switch ends
    std::uint32_t activeGrains = 0;
    std::uint32_t droppedGrains = 0;
    std::uint32_t latency = 0; // samples

    std::uint32_t spectralFrameCount = 0;
    std::uint32_t spectralCommits = 0;
    std::uint32_t spectralTransformOperations = 0;
    bool spectralSolving = false;
    bool spectralCapturePending = false;
    bool spectralModelActive = false;
    std::uint32_t spectralSolvedBins = 0;
    std::uint32_t spectralWork = 0;

    bool unavailable = false;
    std::uint64_t historyWriteCount = 0;
    std::uint64_t samplesProcessed = 0;
    double cycleProgress = 0.0; // the sounding slot's cycle: 0..1, or the read head's history index (slot 6)

    std::uint32_t motionShape = 0;
    std::uint32_t effectiveTarget = 0;
    double motionPhase = 0.0;
    double motionValue = 0.0;
    double filterCutoffHz = 0.0;
    bool motionEnabled = false;
    bool shapeMissing = false;
    bool motionActive = true;

    float inputPeakLeft = 0.0f;
    float inputPeakRight = 0.0f;
    float outputPeakLeft = 0.0f;
    float outputPeakRight = 0.0f;
    float inputRmsLeft = 0.0f;
    float inputRmsRight = 0.0f;
    float outputRmsLeft = 0.0f;
    float outputRmsRight = 0.0f;

    double fieldX = 0.5;
    double fieldY = 0.5;
    double mix = 1.0;
    double motionMacro = 1.0;
    bool fieldEnabled = false;

    double detectedPitchHz = 0.0;
    double smoothedPitchHz = 0.0;
    double pitchConfidence = 0.0;
    std::uint32_t partialsAudible = 0;
    bool voiced = false;

    std::uint32_t noteFollowKind = 0; // 1 period, 2 speed, 3 pitch, 0 none
    std::int32_t lastNote = -1;
    std::int32_t lastChannel = 0;
    std::uint32_t heldNotes = 0;
    std::uint32_t droppedNotes = 0;
    double noteFollowValue = 0.0;
    double noteGate = 1.0;
    bool pitchLimited = false;

    bool operator==(const EngineStatus&) const noexcept = default;
};
} // namespace vorlen::v5
