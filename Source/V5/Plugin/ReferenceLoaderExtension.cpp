// The processor's answer to the VST3 wrapper's question for interfaces of its own: the reference loader that
// vorlen-host uses. The wrapper asks on the host's thread; nothing here runs on the audio thread.
#include "Imprint/Loading/ReferenceFile.h"
#include "V5/Plugin/Processor.h"
#include "V5/Plugin/ReferenceLoaderInterface.h"

#include <atomic>
#include <cstring>

namespace vorlen::v5
{
namespace
{
// One loader per request from the host, holding the processor by reference: the host releases it before it
// destroys the component.
class ReferenceLoader final : public IReferenceLoader
{
public:
    explicit ReferenceLoader(Processor& owner) : processor(owner) {}

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interfaceId, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(interfaceId, Steinberg::FUnknown_iid)
            || Steinberg::FUnknownPrivate::iidEqual(interfaceId, IReferenceLoader_iid))
        {
            addRef();
            *object = static_cast<IReferenceLoader*>(this);
            return Steinberg::kResultOk;
        }
        *object = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

    Steinberg::tresult PLUGIN_API loadReferenceFile(const char* utf8Path, char* message,
                                                   Steinberg::int32 messageBytes) override
    {
        const auto path = juce::String::fromUTF8(utf8Path != nullptr ? utf8Path : "");
        auto result = juce::Result::fail(referenceLoadText::cannotOpen);
        if (juce::File::isAbsolutePath(path))
        {
            // The load runs on the plug-in's message thread: the wrapper passes parameter writes made there to the
            // host at once, but holds back those of any other thread until the next process call, after whatever
            // the host set meanwhile, which they would then undo.
            Load load { processor, juce::File(path), result };
            juce::MessageManager::getInstance()->callFunctionOnMessageThread(&Load::run, &load);
        }

        if (message != nullptr && messageBytes > 0)
            result.getErrorMessage().copyToUTF8(message, static_cast<std::size_t>(messageBytes));
        return result.wasOk() ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }

private:
    struct Load
    {
        Processor& processor;
        juce::File file;
        juce::Result& result;

        static void* run(void* load)
        {
            auto& self = *static_cast<Load*>(load);
            self.result = self.processor.loadReferenceFile(self.file, self.processor.makeSourceLoadGuard());
            return nullptr;
        }
    };

    Processor& processor;
    std::atomic<Steinberg::uint32> references { 1 };
};
} // namespace

std::int32_t Processor::queryIAudioProcessor(const Steinberg::TUID interfaceId, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual(interfaceId, IReferenceLoader_iid))
    {
        *object = static_cast<IReferenceLoader*>(new ReferenceLoader(*this));
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}
} // namespace vorlen::v5
