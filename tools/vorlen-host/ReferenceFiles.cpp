#include "ReferenceFiles.h"

#include "Arguments.h"
#include "InputFile.h"
#include "PluginLoader.h"

#include "V5/Plugin/ReferenceLoaderInterface.h"

#include <array>

namespace vorlen::v5::host
{
namespace
{
// Longer than any text the plug-in reports for a load.
constexpr std::size_t messageCapacity = 1024;
} // namespace

juce::String loadReferences(juce::AudioPluginInstance& instance, const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return {};

    const auto loader = componentInterface<IReferenceLoader>(instance, IReferenceLoader_iid, "reference loader");

    juce::String summary;
    for (const auto& path : paths)
    {
        // The file is the plug-in's to judge: a missing or unreadable one is refused by it, with its own text.
        const auto file = resolvePath(path);
        std::array<char, messageCapacity> message {};
        const auto loaded = loader->loadReferenceFile(file.getFullPathName().toRawUTF8(), message.data(),
                                                      static_cast<Steinberg::int32>(message.size()))
                            == Steinberg::kResultOk;
        const auto text = juce::String::fromUTF8(message.data());
        summary << ", reference " << file.getFileName()
                << (loaded ? " loaded as \"" + text + "\"" : " refused (" + text + ")");
    }

    settleParameterWrites(instance);
    return summary;
}
} // namespace vorlen::v5::host
