// vorlen-host: loads a VST3 bundle through its factory, as a DAW does, to report on the
// plug-in, to query its parameter texts, to open its editor, or to render audio through it offline.

#include "Arguments.h"
#include "EditorCheck.h"
#include "InfoJson.h"
#include "PluginLoader.h"
#include "Render.h"

#include <cstdio>
#include <iostream>

namespace vorlen::v5::host
{
namespace
{
void expectArgumentCount(const juce::StringArray& args, int count)
{
    if (args.size() != count)
        fail(usage());
}

int run(const juce::StringArray& args)
{
    const auto command = args[0];

    if (command == "info")
    {
        expectArgumentCount(args, 2);
        auto plugin = loadPlugin(args[1]);
        std::cout << describeAsJson(plugin) << std::endl;
    }
    else if (command == "text")
    {
        expectArgumentCount(args, 4);
        const auto value = parseNumber(args[3], "normalised value");

        if (value < 0.0 || value > 1.0)
            fail("normalised value out of 0..1: " + args[3]);

        auto plugin = loadPlugin(args[1]);
        std::cout << findParameter(*plugin.instance, args[2]).getText(static_cast<float>(value), 1024) << std::endl;
    }
    else if (command == "parse")
    {
        expectArgumentCount(args, 4);
        auto plugin = loadPlugin(args[1]);
        const auto value = findParameter(*plugin.instance, args[2]).getValueForText(args[3]);
        std::printf("%.9g\n", static_cast<double>(value));
    }
    else if (command == "editor")
    {
        std::cout << runEditorCommand(juce::StringArray(args.strings.begin() + 1, args.size() - 1)) << std::endl;
    }
    else if (command == "render")
    {
        const auto summary = render(parseRenderOptions(juce::StringArray(args.strings.begin() + 1, args.size() - 1)));
        std::cout << summary << std::endl;
    }
    else
    {
        fail(usage());
    }

    return 0;
}
} // namespace
} // namespace vorlen::v5::host

int main(int argc, char* argv[])
{
    // Sets up the message manager with this thread as the message thread; VST3 hosting calls
    // (creation, state, setupProcessing) are message-thread calls. No display is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    try
    {
        if (args.isEmpty())
            vorlen::v5::host::fail(vorlen::v5::host::usage());

        return vorlen::v5::host::run(args);
    }
    catch (const std::exception& error)
    {
        std::cerr << "vorlen-host: " << error.what() << std::endl;
    }
    catch (...)
    {
        std::cerr << "vorlen-host: unexpected failure" << std::endl;
    }

    return 2;
}
