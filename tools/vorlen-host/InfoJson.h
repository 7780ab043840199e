#pragma once

#include "PluginLoader.h"

namespace vorlen::v5::host
{
// The `info` report: identity, timing after preparing at 48 kHz stereo, programs, accepted
// layouts and every parameter in host order, as one JSON object.
juce::String describeAsJson (LoadedPlugin& plugin);
}
