#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's header shadows a member name of its own; its warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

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

// Releases an interface the plug-in handed out.
struct InterfaceRelease
{
    void operator()(Steinberg::FUnknown* object) const { object->release(); }
};

template <class Interface>
using InterfacePtr = std::unique_ptr<Interface, InterfaceRelease>;

// The plug-in's own VST3 interface `interfaceId`, asked of the hosted instance's component
// (IComponent::queryInterface); `what` names it in the error when the plug-in offers none.
void* queryComponentInterface(juce::AudioPluginInstance& instance, const Steinberg::TUID interfaceId,
                              const juce::String& what);

template <class Interface>
InterfacePtr<Interface> componentInterface(juce::AudioPluginInstance& instance, const Steinberg::TUID interfaceId,
                                           const juce::String& what)
{
    return InterfacePtr<Interface>(static_cast<Interface*>(queryComponentInterface(instance, interfaceId, what)));
}

// The plug-in's own operations write parameters (a factory sound's values, the switch to Sample Imprint) from its
// message thread, which JUCE's hosting holds back for the edit controller until its next flush, so that they would
// land after the --set values that follow. Saving the state flushes them now, as the values a later edit changes.
void settleParameterWrites(juce::AudioPluginInstance& instance);

// Program names from the plug-in's unit info. JUCE's own program list on a hosted VST3 comes
// from a program-change parameter, which a plug-in with a single program does not export.
juce::StringArray programNames(juce::AudioPluginInstance& instance);
} // namespace vorlen::v5::host
