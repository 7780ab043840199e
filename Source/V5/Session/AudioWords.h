#pragma once

#include "Imprint/ImprintAnalysisSet.h"
#include "V5/Exchange/ImprintAnalysisExchange.h"

#include <cstdint>

namespace vorlen::v5
{
// What the session operations and the audio thread's block performer share besides the snapshots.

// The reference-analysis sets on their way to the audio thread.
using ImprintAnalysisExchange = AnalysisExchange<ImprintAnalysisSet>;

// The words the trace command carries from the session to the audio thread.
namespace traceCommand
{
inline constexpr std::uint32_t arm = 1;
inline constexpr std::uint32_t stop = 2;
} // namespace traceCommand
} // namespace vorlen::v5
