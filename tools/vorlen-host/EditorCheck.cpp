#include "EditorCheck.h"

#include "Arguments.h"
#include "PluginLoader.h"
#include "WindowInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <dlfcn.h>
#include <memory>

namespace juce
{
// JUCE's Linux message loop: dispatches one queued message or file-descriptor callback per call.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace vorlen::v5::host
{
namespace
{
// A bare X server (xvfb-run, no window manager) lacks the window-manager atoms that JUCE's windows name. Like a
// JUCE application, which installs its own handler, the host then ignores the X errors that follow instead of
// letting Xlib end the process. The handler is the process's, so it also covers the plug-in's connection.
void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (auto* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        if (auto* set = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler")))
            set([](void*, void*) { return 0; });
}

// Runs the message loop for a while: window events, the plug-in's own timers and its X connection.
void runMessages(int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
}

// Dispatches what is queued until nothing is, for at most `limitMilliseconds`.
void drainMessages(int limitMilliseconds = 500)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(limitMilliseconds);
    while (juce::dispatchNextMessageOnSystemQueue(true) && juce::Time::getMillisecondCounter() < end)
    {
    }
}

// The plug-in's editor in a top-level window, as a DAW shows it.
struct OpenEditor
{
    explicit OpenEditor(juce::AudioPluginInstance& instance) : editor(instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window.setVisible(true);
        runMessages(300);
    }

    ~OpenEditor()
    {
        // JUCE's X embedding answers a window's move or resize with a message that holds a raw pointer to itself:
        // every such message must run before the plug-in's view goes, so nothing is dispatched in between.
        drainMessages();
        editor.reset();
        window.removeFromDesktop();
        runMessages(100);
    }

    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

juce::var sizeEntry(juce::Point<int> asked, const juce::AudioProcessorEditor& editor)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty("askedWidth", asked.x);
    entry->setProperty("askedHeight", asked.y);
    entry->setProperty("width", editor.getWidth());
    entry->setProperty("height", editor.getHeight());
    return entry;
}

// The plug-in's own parameters as the host sees them after the clicks: what a click on a control changed.
juce::var parameterValues(juce::AudioPluginInstance& instance)
{
    juce::Array<juce::var> values;
    for (const auto* parameter : ownParameters(instance))
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty("name", parameter->getName(1024));
        entry->setProperty("value", parameter->getValue());
        entry->setProperty("text", parameter->getText(parameter->getValue(), 1024));
        values.add(entry);
    }
    return values;
}
} // namespace

juce::String checkEditor(const EditorOptions& options)
{
    ignoreXErrors();
    auto plugin = loadPlugin(options.bundlePath);
    auto& instance = *plugin.instance;
    instance.prepareToPlay(48000.0, 512);

    auto* report = new juce::DynamicObject();
    const juce::var result(report);
    report->setProperty("hasEditor", instance.hasEditor());

    {
        OpenEditor open(instance);
        if (open.editor == nullptr)
            return juce::JSON::toString(result, true);

        report->setProperty("width", open.editor->getWidth());
        report->setProperty("height", open.editor->getHeight());

        WindowInput input;
        if (! input.isOpen())
            fail("cannot open the X display");
        // The plug-in's view maps its window on its own time; clicks wait for it (at most ten seconds).
        for (int waited = 0; ! options.clicks.isEmpty() && waited < 10000
                             && ! input.showsChildAt(open.window, options.clicks.getFirst());
             waited += 50)
            runMessages(50);
        for (const auto position : options.clicks)
        {
            // The click is handled before anything else is looked at, however slow the machine: a loaded one
            // can take longer than the settling time below to paint what the previous click opened.
            input.click(open.window, position);
            drainMessages(10000);
            runMessages(300);
        }
        if (options.snapshotPath.isNotEmpty())
        {
            const auto image = input.snapshot(open.window);
            const juce::File file(options.snapshotPath);
            file.deleteFile();
            juce::FileOutputStream out(file);
            if (! image.isValid() || ! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream(image, out))
                fail("cannot write the snapshot " + options.snapshotPath);
            report->setProperty("snapshot", file.getFullPathName());
        }
        if (options.readClipboard)
            report->setProperty("clipboard", input.clipboardText(runMessages));
        report->setProperty("parameters", parameterValues(instance));

        juce::Array<juce::var> sizes;
        for (const auto asked : options.askedSizes)
        {
            open.editor->setSize(asked.x, asked.y);
            runMessages(100);
            sizes.add(sizeEntry(asked, *open.editor));
        }
        report->setProperty("sizes", sizes);
    }

    int reopened = 0;
    for (int i = 0; i < options.reopenCount; ++i)
    {
        OpenEditor open(instance);
        reopened += open.editor != nullptr ? 1 : 0;
    }
    report->setProperty("reopened", reopened);

    instance.releaseResources();
    return juce::JSON::toString(result, true);
}

juce::String runEditorCommand(const juce::StringArray& args)
{
    if (args.isEmpty())
        fail(usage());

    // "AxB" in whole numbers from 1 to 16384 (sizes) or 0 to 16383 (positions).
    const auto pair = [](const juce::String& text, const juce::String& separator, double lowest, const char* what)
    {
        const auto first = parseNumber(text.upToFirstOccurrenceOf(separator, false, false), what);
        const auto second = parseNumber(text.fromFirstOccurrenceOf(separator, false, false), what);
        for (const auto v : { first, second })
            if (v < lowest || v > lowest + 16383.0 || v != std::floor(v))
                fail(juce::String(what) + " must be whole pixels from " + juce::String(lowest) + " to "
                     + juce::String(lowest + 16383.0) + ": " + text);
        return juce::Point<int>(static_cast<int>(first), static_cast<int>(second));
    };

    EditorOptions options;
    options.bundlePath = args[0];
    for (int i = 1; i < args.size(); ++i)
    {
        if (args[i] == "--size" && i + 1 < args.size())
        {
            options.askedSizes.add(pair(args[++i], "x", 1.0, "editor size WxH"));
        }
        else if (args[i] == "--click" && i + 1 < args.size())
        {
            options.clicks.add(pair(args[++i], ",", 0.0, "click position X,Y"));
        }
        else if (args[i] == "--snapshot" && i + 1 < args.size())
        {
            options.snapshotPath = args[++i];
        }
        else if (args[i] == "--clipboard")
        {
            options.readClipboard = true;
        }
        else if (args[i] == "--reopen" && i + 1 < args.size())
        {
            const auto count = parseNumber(args[++i], "reopen count");
            if (count < 0.0 || count > 100.0 || count != std::floor(count))
                fail("reopen count must be a whole number from 0 to 100: " + args[i]);
            options.reopenCount = static_cast<int>(count);
        }
        else
        {
            fail(usage());
        }
    }

    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        fail("the editor needs an X display (run under xvfb-run)");
    // A display that refuses the connection would otherwise first be noticed by the framework's windowing, which
    // does not survive it.
    if (! WindowInput().isOpen())
        fail("cannot open the X display " + juce::SystemStats::getEnvironmentVariable("DISPLAY", {}));
    return checkEditor(options);
}
} // namespace vorlen::v5::host
