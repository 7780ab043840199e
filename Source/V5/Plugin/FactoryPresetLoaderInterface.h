#pragma once

// The SDK's header shadows a member name of its own; its warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

namespace vorlen::v5
{
// The plug-in's own VST3 interface through which vorlen-host loads a factory sound into a hosted instance, as the
// editor's factory-sound combo does for a user. The host asks the component (IComponent::queryInterface) for it.
class IFactoryPresetLoader : public Steinberg::FUnknown
{
public:
    // Loads factory row `row` as the session operation does (its parameters, a recipe's field landscape and random
    // state, an undo step) on the plug-in's message thread, and returns once the load is over: kResultOk when the row
    // was loaded, kResultFalse when there is no such row or the plug-in cannot run it.
    virtual Steinberg::tresult PLUGIN_API loadFactoryPreset(Steinberg::int32 row) = 0;
};

DECLARE_CLASS_IID(IFactoryPresetLoader, 0xF3E26882, 0xA5C54EE5, 0xA1A80AA2, 0xCF80FF32)
} // namespace vorlen::v5
