#include "StateFile.h"

#include "Arguments.h"
#include "InputFile.h"
#include "OutputFile.h"

namespace vorlen::v5::host
{
namespace
{
// Far above any state the plug-in writes; the plug-in's wrapper refuses component states of 100 MB or more.
constexpr std::uint64_t maxStateFileBytes = std::uint64_t { 64 } << 20;

// JUCE's VST3 hosting keeps an instance's state as this element, with the component's and the edit
// controller's states as base64 children.
const juce::String stateElement = "VST3PluginState";
const juce::String componentElement = "IComponent";
} // namespace

juce::MemoryBlock readStateFile(const juce::String& path)
{
    const InputFile file(path, "state", maxStateFileBytes);
    return { file.data(), static_cast<std::size_t>(file.size()) };
}

void writeStateFile(const juce::String& path, const juce::MemoryBlock& chunk)
{
    OutputFile output(path);

    if (! output.temporaryFile().replaceWithData(chunk.getData(), chunk.getSize()))
        fail("could not write state file: " + path);

    output.commit();
}

juce::MemoryBlock componentState(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock wrapped;
    instance.getStateInformation(wrapped);

    juce::MemoryBlock chunk;
    const auto state = juce::AudioProcessor::getXmlFromBinary(wrapped.getData(), static_cast<int>(wrapped.getSize()));

    if (state == nullptr || ! state->hasTagName(stateElement))
        return chunk;

    if (const auto* component = state->getChildByName(componentElement))
        if (! chunk.fromBase64Encoding(component->getAllSubText()))
            chunk.reset();

    return chunk;
}

void restoreComponentState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
{
    // Without an edit controller block the controller is only told the component state, as a DAW that
    // keeps the component's chunk alone does.
    juce::XmlElement state(stateElement);
    state.createNewChildElement(componentElement)->addTextElement(chunk.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary(state, wrapped);
    instance.setStateInformation(wrapped.getData(), static_cast<int>(wrapped.getSize()));
}
} // namespace vorlen::v5::host
