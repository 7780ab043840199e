/*
 * Creates a plug-in instance from a bundle and answers questions about it. Parameter lookups work
 * through JUCE's parameter list, filtered to the automatable ones, while program names and
 * interface queries go past JUCE to the VST3 component, which a visitor fetches from the instance.
 * A failed load or lookup ends in fail() rather than a null result, so callers use what they get
 * without checking.
 */
#include "PluginLoader.h"

#include "Arguments.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wshadow", "-Wnon-virtual-dtor", "-Wzero-as-null-pointer-constant",
                                    "-Wold-style-cast", "-Wextra-semi", "-Wsign-conversion")
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

namespace vorlen::v5::host
{
LoadedPlugin loadPlugin(const juce::String& bundlePath)
{
    const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile(bundlePath);

    if (! bundle.exists())
        fail("no such bundle: " + bundlePath);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundle.getFullPathName());

    if (types.isEmpty())
        fail("not a loadable VST3 bundle: " + bundlePath);

    LoadedPlugin plugin;
    // Copied, because the array owns the descriptions and deletes them when this function returns.
    plugin.description = *types.getFirst();

    juce::String error;
    // 48000 Hz and 512 samples are only the starting set-up; a render prepares the instance again
    // with its own rate and block size.
    plugin.instance = format.createInstanceFromDescription(plugin.description, 48000.0, 512, error);

    if (plugin.instance == nullptr)
        fail("could not instantiate " + bundlePath + (error.isEmpty() ? juce::String() : ": " + error));

    return plugin;
}

juce::Array<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& instance)
{
    juce::Array<juce::AudioProcessorParameter*> own;

    for (auto* parameter : instance.getParameters())
        if (parameter->isAutomatable())
            own.add(parameter);

    return own;
}

juce::AudioProcessorParameter& findParameter(juce::AudioPluginInstance& instance, const juce::String& parameterName)
{
    const auto parameters = ownParameters(instance);

    // Nine digits at most keep the number within an int: 999999999 fits, while a longer one is
    // only tried as a name. An index that matches nothing also falls through to the names.
    if (parameterName.isNotEmpty() && parameterName.containsOnly("0123456789") && parameterName.length() <= 9)
    {
        const auto index = parameterName.getIntValue();

        // Compares the host's index, not the position in this filtered list: if parameter 3 is not
        // automatable, "4" still means index 4.
        for (auto* parameter : parameters)
            if (parameter->getParameterIndex() == index)
                return *parameter;
    }

    for (auto* parameter : parameters)
        if (parameter->getName(1024) == parameterName)
            return *parameter;

    fail("unknown parameter: '" + parameterName + "'");
}

juce::AudioProcessor::BusesLayout mainLayout(const juce::AudioPluginInstance& instance,
                                             const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    // Starting from the current layout leaves further buses, such as a side chain, as they are. A
    // plug-in without an input bus keeps none.
    auto layout = instance.getBusesLayout();

    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference(0) = input;

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference(0) = output;

    return layout;
}

namespace
{
struct ComponentVisitor final : juce::ExtensionsVisitor
{
    // The pointer is borrowed from the instance: nothing here adds a reference or releases one.
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

// The hosted instance's VST3 component, or nullptr for an instance of another format.
Steinberg::Vst::IComponent* vst3Component(juce::AudioPluginInstance& instance)
{
    ComponentVisitor visitor;
    instance.getExtensions(visitor);
    return visitor.component;
}

juce::String toString(const Steinberg::Vst::String128 text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

void appendProgramNames(Steinberg::Vst::IUnitInfo& unitInfo, juce::StringArray& names)
{
    for (Steinberg::int32 list = 0; list < unitInfo.getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};

        if (unitInfo.getProgramListInfo(list, info) != Steinberg::kResultOk)
            continue;

        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};

            if (unitInfo.getProgramName(info.id, program, name) == Steinberg::kResultOk)
                names.add(toString(name));
        }
    }
}
} // namespace

void* queryComponentInterface(juce::AudioPluginInstance& instance, const Steinberg::TUID interfaceId,
                              const juce::String& what)
{
    auto* component = vst3Component(instance);
    void* object = nullptr;

    // A successful query adds a reference that passes to the caller; componentInterface() wraps it
    // so that it is released.
    if (component == nullptr || component->queryInterface(interfaceId, &object) != Steinberg::kResultOk
        || object == nullptr)
        fail("the plug-in offers no " + what);

    return object;
}

void settleParameterWrites(juce::AudioPluginInstance& instance)
{
    // The state itself is thrown away; only the flush that saving it causes matters.
    juce::MemoryBlock settled;
    instance.getStateInformation(settled);
}

juce::StringArray programNames(juce::AudioPluginInstance& instance)
{
    auto* component = vst3Component(instance);

    juce::StringArray names;

    if (component != nullptr)
    {
        Steinberg::FUnknownPtr<Steinberg::Vst::IUnitInfo> unitInfo(component);

        if (unitInfo != nullptr)
            appendProgramNames(*unitInfo, names);
    }

    // Also reached when the unit info exists but yields no names.
    if (names.isEmpty())
        for (int program = 0; program < instance.getNumPrograms(); ++program)
            names.add(instance.getProgramName(program));

    return names;
}
} // namespace vorlen::v5::host
