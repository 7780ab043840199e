#pragma once

#include <juce_core/juce_core.h>

namespace vorlen::v5::host
{
// Reads a state file as `--state-out` writes it: JUCE's binary XML wrapper around a VST3PluginState element
// whose IComponent and IEditController children hold base64 blocks. The file is checked with a flat scanner
// (no recursion, so nesting cannot exhaust the stack) against a size limit, each block's declared length
// must match its text, and the chunk handed to the plug-in is rebuilt from the checked parts, so JUCE's
// parser only ever sees a three-element document. Fails with one line for anything else.
juce::MemoryBlock readStateFile(const juce::String& path);

// The state as the hosted instance reports it, written whole or not at all.
void writeStateFile(const juce::String& path, const juce::MemoryBlock& state);
} // namespace vorlen::v5::host
