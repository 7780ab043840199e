#pragma once

#include "V5/Parameters/SlotTable.h"

#include <array>
#include <cstdint>

namespace vorlen::v5
{
// The editor's face of each algorithm code: what the browser, the panel, the texts and the refresh show for it. One
// row per code, in code order, beside the slot table's row; constant data, read on the message thread.

// The algorithm cards' icons.
enum class Pictogram : std::uint8_t
{
    fragments, // Buffer Resonance
    loop,      // Temporal Repeat
    harmonics, // Period Synth
    readHead,  // Read-Head
    steps,     // Digital Degrade
    clockedLoop,
    grains,
    spectrum,
    sample, // the Sample Imprints and the codes without a card
};

// What the status line tells of the sounding slot's own engine.
enum class EngineReadout : std::uint8_t
{
    none,
    capture,           // the spectral capture's warm-up
    captureRefinement, // ... and the refinement of the captured models
    tonal,             // the detected and the played pitch
};

// What the status line tells of the last MIDI note.
enum class MidiReadout : std::uint8_t
{
    note,  // the note, its channel and what the slot follows
    clock, // Note Trigger restarts the clock: the MIDI mode alone
    none,  // the slot's engine handles notes itself and says nothing
};

// One VAR knob's display range: a value at normalised p is minimum + (maximum - minimum) p, or on a logarithmic knob
// minimum (maximum / minimum)^p.
struct VarUnits
{
    double minimum = 0.0;   // shown at normalised 0
    double maximum = 100.0; // shown at normalised 1; may be below the minimum
    bool logarithmic = false;
    bool integer = false;
    const char* unit = " %";
};

struct VarFace
{
    const char* name = "UNUSED";   // the knob's title where the slot reads the VAR
    const char* tooltip = nullptr; // null: the name and the VAR it stands for
    VarUnits units {};
    bool plainUnit = false; // a whole count in its own unit rather than a base value before Field, Motion and MIDI
};

struct SlotFace
{
    const char* shortName = nullptr; // the chooser's and the card's title; null: the display name without its version
    int cardPosition = -1;           // the card's place in the browser's display and focus order; -1: no card
    const char* cardSubtitle = "";
    const char* cardSummary = "";
    const char* sourceText = " Source: live DAW audio."; // follows the summary in the browser's description
    Pictogram pictogram = Pictogram::sample;
    // The reference page's two lines while this algorithm is selected.
    const char* referenceHeadline = "Build a playable voice from a reference sample.";
    const char* referenceHint = "Play DAW audio. Drag X to scan the sample and Y to warp its formants.";
    std::array<VarFace, 4> vars {};
    std::array<const char*, 3> motionCaptions { "REPEAT", "DENSITY", "SPEED" }; // the motion view's targets 1 to 3
    std::array<const char*, 3> motionItems { "Repeat Period (n/a)", "Grain Density (n/a)", "Read Speed (n/a)" };
    const char* xyCaption = "ORDER X / FORM Y"; // what the pad's two axes drive
    const char* midiTooltip = "Grain / Read-head MIDI: note60 is unity relative to VAR speed; direction retained. "
                              "Current speed limit +/-1 is reported. Trigger schedules a grain or read-head reanchor; "
                              "last release fades to live input.";
    EngineReadout engineReadout = EngineReadout::none;
    MidiReadout midiReadout = MidiReadout::note;
};

// The face of a code; a missing code (any not in the table, negative ones included) has the defaults above.
[[nodiscard]] const SlotFace& slotFace(int code) noexcept;

// The number of cards and the codes they show, in display and focus order.
inline constexpr std::size_t cardCount = 9;
[[nodiscard]] const std::array<int, cardCount>& cardCodes() noexcept;
} // namespace vorlen::v5
