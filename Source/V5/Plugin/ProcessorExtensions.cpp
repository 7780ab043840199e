// The processor's answer to the VST3 wrapper's question for interfaces of its own: the reference loader and the
// factory-sound loader that vorlen-host uses. The wrapper asks on the host's thread; nothing here runs on the audio
// thread.
#include "Imprint/Loading/ReferenceFile.h"
#include "V5/Plugin/FactoryPresetLoaderInterface.h"
#include "V5/Plugin/Processor.h"
#include "V5/Plugin/ReferenceLoaderInterface.h"
#include "V5/Session/SessionStatus.h"

#include <atomic>

namespace vorlen::v5
{
namespace
{
// One object per request from the host, holding the processor by reference: the host releases it before it
// destroys the component.
template <class Interface>
class ProcessorInterface : public Interface
{
public:
    ProcessorInterface(Processor& owner, const Steinberg::TUID ownInterfaceId)
        : processor(owner), interfaceId(ownInterfaceId)
    {
    }

    virtual ~ProcessorInterface() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID askedId, void** object) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(askedId, Steinberg::FUnknown_iid)
            || Steinberg::FUnknownPrivate::iidEqual(askedId, interfaceId))
        {
            addRef();
            *object = static_cast<Interface*>(this);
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

protected:
    Processor& processor;

private:
    const char* interfaceId;
    std::atomic<Steinberg::uint32> references { 1 };
};

// Runs `operation` on the plug-in's message thread and returns once it ran. The wrapper passes parameter writes made
// there to the host at once, but holds back those of any other thread until the next process call, after whatever
// the host set meanwhile, which they would then undo.
template <class Operation>
void runOnMessageThread(Operation& operation)
{
    const auto run = [](void* pending) -> void*
    {
        (*static_cast<Operation*>(pending))();
        return nullptr;
    };
    juce::MessageManager::getInstance()->callFunctionOnMessageThread(run, &operation);
}

class ReferenceLoader final : public ProcessorInterface<IReferenceLoader>
{
public:
    explicit ReferenceLoader(Processor& owner) : ProcessorInterface(owner, IReferenceLoader_iid) {}

    Steinberg::tresult PLUGIN_API loadReferenceFile(const char* utf8Path, char* message,
                                                    Steinberg::int32 messageBytes) override
    {
        const auto path = juce::String::fromUTF8(utf8Path != nullptr ? utf8Path : "");
        auto result = juce::Result::fail(referenceLoadText::cannotOpen);
        auto text = result.getErrorMessage();
        if (juce::File::isAbsolutePath(path))
        {
            auto load = [&]
            {
                result = processor.loadReferenceFile(juce::File(path), processor.session().makeSourceLoadGuard());
                // The name of the reference in use now, read before anything else can change it.
                SessionStatus status;
                text = result.wasOk()
                           ? juce::String::fromUTF8(processor.session().getSessionStatus(status).referenceName.c_str())
                           : result.getErrorMessage();
            };
            runOnMessageThread(load);
        }

        if (message != nullptr && messageBytes > 0)
            text.copyToUTF8(message, static_cast<std::size_t>(messageBytes));
        return result.wasOk() ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
};

class FactoryPresetLoader final : public ProcessorInterface<IFactoryPresetLoader>
{
public:
    explicit FactoryPresetLoader(Processor& owner) : ProcessorInterface(owner, IFactoryPresetLoader_iid) {}

    Steinberg::tresult PLUGIN_API loadFactoryPreset(Steinberg::int32 row) override
    {
        if (row < 0)
            return Steinberg::kResultFalse;

        bool loaded = false;
        auto load = [&] { loaded = processor.session().loadFactoryPreset(static_cast<std::uint32_t>(row)); };
        runOnMessageThread(load);
        return loaded ? Steinberg::kResultOk : Steinberg::kResultFalse;
    }
};
} // namespace

std::int32_t Processor::queryIAudioProcessor(const Steinberg::TUID interfaceId, void** object)
{
    if (Steinberg::FUnknownPrivate::iidEqual(interfaceId, IReferenceLoader_iid))
    {
        *object = static_cast<IReferenceLoader*>(new ReferenceLoader(*this));
        return Steinberg::kResultOk;
    }
    if (Steinberg::FUnknownPrivate::iidEqual(interfaceId, IFactoryPresetLoader_iid))
    {
        *object = static_cast<IFactoryPresetLoader*>(new FactoryPresetLoader(*this));
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}
} // namespace vorlen::v5
