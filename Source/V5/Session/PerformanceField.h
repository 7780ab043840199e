#pragma once

#include "V5/Engine/BufferEngineRecords.h"
#include "V5/Engine/EngineSettings.h"
#include "V5/Parameters/ParameterDefinitions.h"
#include "V5/Session/FieldGenerator.h"

#include <array>

namespace vorlen::v5
{
// The performance field's mapping of a pad position onto a sound's engine settings: each algorithm moves its VAR A to
// VAR D along ORDER (x) and FORM (y) plus the field's landscape, faded in by the AMOUNT macro, and the landscape also
// varies the engines' seed. Pure and allocation-free: the audio thread runs it every control update.
[[nodiscard]] EngineSettings applyPerformanceFieldToSettings(const EngineSettings& settings,
                                                             const FieldGenerator& field, double x, double y,
                                                             double amount) noexcept;

// Completes the buffer-engine settings built from the 68 parameter values: the MOTION macro scales both LFO depths,
// and with PERFORMANCE FIELD on the position (x, y) moves DIVIDE, BUFFER and BUFFER BEATS; under Buffer Resonance it
// also picks a buffer length of at least 60 ms and a divide that fits it, in the Adaptive behaviour. Pure and
// allocation-free, for the audio thread.
void applyPerformanceFieldToBufferSettings(BufferSettings& settings, const std::array<float, parameterCount>& values,
                                           const FieldGenerator& field, double x, double y) noexcept;
} // namespace vorlen::v5
