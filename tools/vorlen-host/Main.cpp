// vorlen-host: loads a VST3 bundle through its factory, as a DAW does, to report on the
// plug-in, to query its parameter texts, to open its editor, or to render audio through it offline.

#include "Arguments.h"
#include "EditorCheck.h"
#include "InfoJson.h"
#include "PluginLoader.h"
#include "Render.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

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
        // One or more PARAM VALUE pairs, answered a line each from one load of the bundle. Every pair is checked
        // before anything is printed, so a bad one leaves stdout empty.
        if (args.size() < 4 || args.size() % 2 != 0)
            fail(usage());

        std::vector<float> values;
        for (int i = 3; i < args.size(); i += 2)
        {
            const auto value = parseNumber(args[i], "normalised value");

            if (value < 0.0 || value > 1.0)
                fail("normalised value out of 0..1: " + args[i]);

            values.push_back(static_cast<float>(value));
        }

        auto plugin = loadPlugin(args[1]);
        std::vector<juce::AudioProcessorParameter*> parameters;
        for (int i = 2; i < args.size(); i += 2)
            parameters.push_back(&findParameter(*plugin.instance, args[i]));

        for (std::size_t i = 0; i < values.size(); ++i)
            std::cout << parameters[i]->getText(values[i], 1024) << "\n";
        std::cout << std::flush;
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
    // Only the editor command opens windows. The JUCE inside the plug-in connects to the display that DISPLAY names as
    // soon as the bundle loads (its message thread does), so the other commands go without one: a display that goes
    // away meanwhile can then not end them.
    if (argc < 2 || std::strcmp(argv[1], "editor") != 0)
        ::unsetenv("DISPLAY");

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
