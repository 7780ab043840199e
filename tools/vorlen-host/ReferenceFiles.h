#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlen::v5::host
{
// Loads each file into the plug-in as a reference sample, in order, as a user chooses one in the editor: through
// the plug-in's own reference-loader interface, which judges the file. Returns the summary's part for them, one
// ", reference NAME loaded" or ", reference NAME refused (TEXT)" each. A plug-in without the interface is an error.
juce::String loadReferences(juce::AudioPluginInstance& instance, const juce::StringArray& paths);
} // namespace vorlen::v5::host
