#include "ReferenceFiles.h"

#include "Arguments.h"
#include "InputFile.h"

#include "V5/Plugin/ReferenceLoaderInterface.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivstcomponent.h>
#pragma GCC diagnostic pop

#include <array>

namespace vorlen::v5::host
{
namespace
{
// The hosted instance's VST3 component.
struct ComponentFinder final : juce::ExtensionsVisitor
{
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

// Longer than any text the plug-in reports for a load.
constexpr std::size_t messageCapacity = 1024;
} // namespace

juce::String loadReferences(juce::AudioPluginInstance& instance, const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return {};

    ComponentFinder finder;
    instance.getExtensions(finder);

    IReferenceLoader* loader = nullptr;
    if (finder.component == nullptr
        || finder.component->queryInterface(IReferenceLoader_iid, reinterpret_cast<void**>(&loader))
               != Steinberg::kResultOk
        || loader == nullptr)
        fail("the plug-in offers no reference loader");

    juce::String summary;
    for (const auto& path : paths)
    {
        // The file is the plug-in's to judge: a missing or unreadable one is refused by it, with its own text.
        const auto file = resolvePath(path);
        std::array<char, messageCapacity> message {};
        const auto loaded = loader->loadReferenceFile(file.getFullPathName().toRawUTF8(), message.data(),
                                                      static_cast<Steinberg::int32>(message.size()))
                            == Steinberg::kResultOk;
        summary << ", reference " << file.getFileName()
                << (loaded ? juce::String(" loaded") : " refused (" + juce::String::fromUTF8(message.data()) + ")");
    }
    loader->release();

    // The plug-in's loads write parameters (the switch to Sample Imprint) from its own message thread, which JUCE's
    // hosting holds back for the edit controller until its next flush, so that they would land after the --set
    // values that follow. Saving the state flushes them now, as the values a later edit then changes.
    juce::MemoryBlock settled;
    instance.getStateInformation(settled);
    return summary;
}
} // namespace vorlen::v5::host
