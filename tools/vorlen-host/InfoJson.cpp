/*
 * Describes a loaded plug-in as one JSON object. describeAsJson asks about bus layouts first, then
 * prepares the instance in stereo just long enough to read latency and tail, and finally gathers
 * programs and parameters. The helpers return juce::var trees that are hung under the root object.
 */
#include "InfoJson.h"

#include <cmath>

namespace vorlen::v5::host
{
namespace
{
constexpr double infoSampleRate = 48000.0;
constexpr int infoBlockSize = 512;

juce::var layoutSupport(juce::AudioPluginInstance& instance)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    // The var made on return takes shared ownership of this object, so nothing here deletes it.
    auto* layouts = new juce::DynamicObject();
    layouts->setProperty("mono/mono", instance.checkBusesLayoutSupported(mainLayout(instance, mono, mono)));
    layouts->setProperty("stereo/stereo", instance.checkBusesLayoutSupported(mainLayout(instance, stereo, stereo)));
    layouts->setProperty("mono/stereo", instance.checkBusesLayoutSupported(mainLayout(instance, mono, stereo)));
    return layouts;
}

// Describes the default, not the current setting: both "default" and "text" come from the same
// default value. The index is the one in the instance's whole parameter list.
juce::var describeParameter(const juce::AudioProcessorParameter& parameter)
{
    const auto defaultValue = parameter.getDefaultValue();

    auto* entry = new juce::DynamicObject();
    entry->setProperty("index", parameter.getParameterIndex());
    entry->setProperty("name", parameter.getName(1024));
    entry->setProperty("default", defaultValue);
    // VST3 step count: 0 for a continuous parameter, 1 for a switch, N for N + 1 values.
    entry->setProperty("steps", parameter.isDiscrete() ? parameter.getNumSteps() - 1 : 0);
    entry->setProperty("text", parameter.getText(defaultValue, 1024));
    return entry;
}
} // namespace

juce::String describeAsJson(LoadedPlugin& plugin)
{
    auto& instance = *plugin.instance;
    const auto& description = plugin.description;

    // Bus-layout questions go to the plug-in itself only while it is not processing.
    const auto layouts = layoutSupport(instance);

    // The layout is set before prepareToPlay, and latency and tail are read before
    // releaseResources, so both figures belong to the prepared state at 48 kHz and 512 samples.
    instance.setBusesLayout(mainLayout(instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    instance.prepareToPlay(infoSampleRate, infoBlockSize);
    const auto latencySamples = instance.getLatencySamples();
    const auto tailSeconds = instance.getTailLengthSeconds();
    instance.releaseResources();

    juce::Array<juce::var> programs;
    for (const auto& name : programNames(instance))
        programs.add(name);

    const auto own = ownParameters(instance);
    juce::Array<juce::var> parameters;
    for (const auto* parameter : own)
        parameters.add(describeParameter(*parameter));

    auto* root = new juce::DynamicObject();
    root->setProperty("name", description.name);
    root->setProperty("vendor", description.manufacturerName);
    root->setProperty("version", description.version);
    root->setProperty("category", description.category);
    root->setProperty("latencySamples", latencySamples);
    // JSON has no infinity: an endless tail is reported as -1.
    root->setProperty("tailSeconds", std::isfinite(tailSeconds) ? tailSeconds : -1.0);
    root->setProperty("programCount", programs.size());
    root->setProperty("programs", programs);
    root->setProperty("layouts", layouts);
    root->setProperty("parameterCount", parameters.size());
    root->setProperty("parameters", parameters);
    // What remains of the whole list after the plug-in's own parameters: 200 in total with 40 of
    // its own would give 160.
    root->setProperty("midiControllerParameterCount", instance.getParameters().size() - own.size());

    // Written over several lines, with at most nine decimal places.
    return juce::JSON::toString(juce::var(root), false, 9);
}
} // namespace vorlen::v5::host
