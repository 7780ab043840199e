#pragma once

#include "PluginLoader.h"

namespace vorlen::v5::host
{
// The `info` report: identity, timing after preparing at 48 kHz stereo, programs, accepted
// layouts, every own parameter in host order and the number of the wrapper's MIDI controller
// parameters, as one JSON object.
juce::String describeAsJson(LoadedPlugin& plugin);
} // namespace vorlen::v5::host
