#pragma once

// The SDK's header shadows a member name of its own; its warnings are not ours to fix.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

namespace vorlen::v5
{
// The plug-in's own VST3 interface through which vorlen-host loads a reference file into a hosted instance, as the
// editor's file chooser does for a user. The host asks the component (IComponent::queryInterface) for it.
class IReferenceLoader : public Steinberg::FUnknown
{
public:
    // Loads the file at `utf8Path`, an absolute path, on the plug-in's message thread while no block runs, and
    // returns once the load is over: kResultOk when the reference was adopted, kResultFalse when
    // it was refused. `message` receives the display name of the reference now in use on success (a file with the
    // audio of a stored reference selects that one, under its first name), else the refusal's text; NUL-terminated
    // and cut to `messageBytes`.
    virtual Steinberg::tresult PLUGIN_API loadReferenceFile(const char* utf8Path, char* message,
                                                            Steinberg::int32 messageBytes) = 0;
};

DECLARE_CLASS_IID(IReferenceLoader, 0x6C1D2CC2, 0x66F746B5, 0xB9DF1D63, 0x1C4365B8)
} // namespace vorlen::v5
