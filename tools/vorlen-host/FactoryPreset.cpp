/*
 * Loads a factory row through the plug-in's own loader interface, turns any result other than
 * kResultOk into a HostError that names the row, and settles the parameter writes only after a
 * successful load.
 */
#include "FactoryPreset.h"

#include "Arguments.h"
#include "PluginLoader.h"

#include "V5/Plugin/FactoryPresetLoaderInterface.h"
#include "V5/Session/FactoryPresets.h"

namespace vorlen::v5::host
{
void loadFactoryPreset(juce::AudioPluginInstance& instance, std::size_t row)
{
    const auto loader =
        componentInterface<IFactoryPresetLoader>(instance, IFactoryPresetLoader_iid, "factory preset loader");

    // The arguments name only rows of the table.
    jassert(row < factoryPresetCount);
    if (loader->loadFactoryPreset(static_cast<Steinberg::int32>(row)) != Steinberg::kResultOk)
        fail("the plug-in could not load factory preset " + juce::String(row) + " ("
             + juce::String(factoryPresets[row].displayName.data(), factoryPresets[row].displayName.size()) + ")");

    // Comes last so that it covers the writes the load caused.
    settleParameterWrites(instance);
}
} // namespace vorlen::v5::host
