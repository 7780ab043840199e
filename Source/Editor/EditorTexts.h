#pragma once

#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineStatus.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/SessionStatus.h"

#include <juce_core/juce_core.h>

#include <array>

namespace vorlen::v5
{
// The texts the editor builds from the registry, the motion shapes and the statuses: tooltips, captions and the
// header's status line. Pure functions of their arguments; message thread (they build juce::Strings).

// "CORE", "HYBRID", "RECIPE" or "UNKNOWN" for a kind byte of the registry or a factory row.
[[nodiscard]] const char* kindWords(std::uint32_t kind) noexcept;

// The algorithm chooser's text for a registry slot: its name without the version suffix; slot 6 is "Read-Head".
[[nodiscard]] juce::String algorithmChoiceText(int slot);

// The algorithm chooser's tooltip: name, kind and version, the registry and guide texts, the latency and the
// suggested motion shapes.
[[nodiscard]] juce::String algorithmInfoText(int algorithm);

// "PRIMING" or "FADING", the outgoing and incoming algorithm, and the queued one, while a switch runs.
[[nodiscard]] juce::String liveSourceStatusText(const EngineStatus& status);

// The upper-case caption of a motion target (0 Auto .. 7 Wet Gate) under an algorithm, as the motion view shows it.
[[nodiscard]] juce::String motionTargetName(int algorithm, int target);

// The motion-target chooser's text for the algorithm-specific targets 1 to 3 (item ids 2 to 4).
[[nodiscard]] juce::String motionTargetItemText(int algorithm, int target);

// "Follow shape  |  " and the cycle of the motion shape, named as a note or bar length where it is one.
[[nodiscard]] juce::String followShapeCaption(int shape);

// What the XY pad's two axes drive, drawn above the pad.
[[nodiscard]] juce::String xyAxisCaption(int algorithm, bool fieldOn);

// The VAR knobs by algorithm: whether knob k (0..3 for VAR A..D) is used, the place it takes in the two-by-two
// grid (0 top left .. 3 bottom right), its title and its tooltip.
[[nodiscard]] bool isVarAvailable(int algorithm, int k) noexcept;
[[nodiscard]] int varPlace(int algorithm, int k) noexcept;
[[nodiscard]] juce::String varTitle(int algorithm, int k);
[[nodiscard]] juce::String varTooltip(int algorithm, int k);

// Everything the header's status line is built from.
struct HeaderStatus
{
    const std::array<float, parameterCount>& values; // normalised host values
    const EngineStatus& engine;
    const SessionStatus& session;
    const BufferStatus& buffer;
    bool repairVisible = false; // FIX SELECTIONS shows: the line names what it repairs instead
};

// The status line at the foot of the editor: what sounds, the tempo and its source, EVOLVE, pending changes, the
// algorithm's own state, MIDI and the settings that silence the effect.
[[nodiscard]] juce::String statusLineText(const HeaderStatus& status);
} // namespace vorlen::v5
