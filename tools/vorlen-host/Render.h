#pragma once

#include "Arguments.h"

namespace vorlen::v5::host
{
// Runs a file (or the built-in test signal) through the plug-in block by block and writes a
// 32-bit float WAV. Returns the one-line summary for stdout.
juce::String render(const RenderOptions& options);
} // namespace vorlen::v5::host
