#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vorlen::v5::host
{
struct LoadedPlugin
{
    juce::PluginDescription description; // as the bundle's factory reports it
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

// Loads the first audio-effect class of a .vst3 bundle through its factory.
LoadedPlugin loadPlugin(const juce::String& bundlePath);

// The plug-in's own parameters, in host order: the automatable ones. The VST3 wrapper adds one more
// parameter for each controller of each MIDI channel, through which a host sends controllers and pitch
// bend from MIDI through the controller's MIDI mapping; a host cannot automate those.
juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& instance);

// PARAM on the command line: the host-order index, or the exact display name, of an own parameter.
juce::AudioProcessorParameter& findParameter(juce::AudioPluginInstance& instance, const juce::String& parameterName);

// The current layout with the main input and output buses replaced.
juce::AudioProcessor::BusesLayout mainLayout(const juce::AudioPluginInstance& instance,
                                             const juce::AudioChannelSet& input, const juce::AudioChannelSet& output);

// Program names from the plug-in's unit info. JUCE's own program list on a hosted VST3 comes
// from a program-change parameter, which a plug-in with a single program does not export.
juce::StringArray programNames(juce::AudioPluginInstance& instance);
} // namespace vorlen::v5::host
