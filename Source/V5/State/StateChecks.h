#pragma once

#include "Imprint/ReferenceAudio.h"
#include "V5/Session/FieldGenerator.h"
#include "V5/Session/RandomState.h"
#include "V5/Session/SoundRecord.h"
#include "V5/Session/TraceStore.h"

#include <string_view>
#include <vector>

namespace vorlen::v5
{
// The checks that the state writer applies before it writes a record and the reader after it has read one, so that
// every chunk written reads back and nothing read can be written out unchecked. Pure functions of their arguments.

// Each of the 68 values as isValidParameterValue says: finite, within 0..1, on a step for choices and switches.
[[nodiscard]] bool validateParameters(const SoundRecord::Parameters& parameters) noexcept;

// Space 0 or 1; at most 4096 points; a length in beats above 0 and at most 512; every point in use at a finite time
// from 0 to length + 1e-7, later than the one before, with X and Y within 0..1.
[[nodiscard]] bool validateTrace(const TraceStore& trace) noexcept;

// Version 1; family at most 5; algorithm at most 255; the five seeded stream increments; positions and the interval
// length finite within +/-1e12 beats; the three memories within 0..1.
[[nodiscard]] bool validateRandomState(const RandomState& state) noexcept;

// Version 1, the seeded stream increment, and 16 finite jitter values within +/- the float nearest 0.15.
[[nodiscard]] bool validateFieldGenerator(const FieldGenerator& field) noexcept;

// Every record valid with its fingerprint, at most 8 of them, at most 32 MiB of frames in all, no id twice.
[[nodiscard]] bool validateReferenceList(const std::vector<ReferenceAudio>& references) noexcept;

// 1 to 63 characters from a-z, 0-9, ".", "_" and "-": the identifiers a sound's identity stores.
[[nodiscard]] bool isIdentifierText(std::string_view text) noexcept;
[[nodiscard]] bool isIdentifierCharacter(char c) noexcept;
} // namespace vorlen::v5
