#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorlen::v5
{
// The knob and label texts the editor shows and parses in the units the user sees: the VAR knobs in the units of the
// selected algorithm, DIVIDE as a ratio, BUFFER in milliseconds (the beat division at the tempo while synced) and
// the macro labels in percent. Pure functions; message thread (they build juce::Strings).

// The display range of one VAR knob (VAR A..D as index 0..3) under one algorithm.
struct VarRange
{
    double minimum = 0.0;   // shown at normalised 0
    double maximum = 100.0; // shown at normalised 1; may be below the minimum
    bool logarithmic = false;
    bool integer = false;
    juce::String unit { " %" };
};

struct VarTextResult
{
    double normalised = 0.0;
    bool valid = false;
};

[[nodiscard]] VarRange varRange(int algorithm, int index);

// The value a VAR knob at normalised p stands for, in its unit: whole numbers without decimals, ranges that end
// below 1 with four decimals, the rest with two.
[[nodiscard]] juce::String varValueText(int algorithm, int index, double normalised);

// A typed VAR value, with or without its unit. Refused: a leading "+", anything that is not one whole decimal
// number, a value outside the range, and a fraction where whole numbers are shown.
[[nodiscard]] VarTextResult parseVarText(int algorithm, int index, const juce::String& text);

// DIVIDE's ratio with two decimals, "8.00 x".
[[nodiscard]] juce::String divideValueText(double normalised);

// BUFFER in milliseconds with two decimals: the free length, or while synced the beat division of BUFFER BEATS at
// the tempo (the tempo of the newest buffer status when it is 30 to 300 BPM, else FALLBACK BPM).
[[nodiscard]] juce::String bufferValueText(double normalised, bool synced, float beatsValue, double statusTempo,
                                           float fallbackTempoValue);

// A macro label's typed percentage as a normalised value: 0 to 100 with optional trailing "%" and blanks; nothing
// for any other text.
[[nodiscard]] std::optional<float> parseMacroPercent(const juce::String& text);
} // namespace vorlen::v5
