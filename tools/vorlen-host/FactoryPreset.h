#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

namespace vorlen::v5::host
{
// Loads factory row `row` into the plug-in as a user picks it in the editor's factory-sound combo: through the
// plug-in's own factory-sound loader interface, so that a recipe brings its field landscape and random seeds too.
// A plug-in without the interface, or one that refuses the row, is an error.
void loadFactoryPreset(juce::AudioPluginInstance& instance, std::size_t row);
} // namespace vorlen::v5::host
