/*
 * Turns the words of a render command into a checked RenderOptions, and supplies the number
 * parsers and the failure call that the editor command uses too. parseRenderOptions takes the
 * bundle path, then moves one OptionWords cursor over the rest, from which parseOption pulls each
 * option and the value it needs. Small parsers split compound values such as PARAM=VALUE@SECONDS
 * and check what that one word can show. checkRenderOptions runs after the loop, so options may
 * come in any order. Bad input leaves through fail as a HostError, so the caller never receives
 * half-read options.
 */
#include "Arguments.h"

#include "V5/Session/FactoryPresets.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vorlen::v5::host
{
// Throws and so never returns, which lets callers go on after a failed check without a return or
// an else.
void fail(const juce::String& message)
{
    throw HostError(message.toStdString());
}

// Lets strtod read the trimmed text and accepts the number only if it stopped at the very end: "
// 12 " gives 12, while "12x" stops at the x and fails.
double parseNumber(const juce::String& text, const juce::String& what)
{
    const auto utf8 = text.trim().toStdString();
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtod(utf8.c_str(), &end);

    // Empty text needs its own test, because strtod then stops at the start, which is also the
    // end. errno, cleared above, catches overflow such as 1e999, and isfinite refuses "inf" and
    // "nan", which strtod accepts; range checks on the result therefore never meet a NaN.
    if (utf8.empty() || end != utf8.c_str() + utf8.size() || errno != 0 || ! std::isfinite(value))
        fail("invalid " + what + ": '" + text + "'");

    return value;
}

// Builds on parseNumber, so any spelling of a whole value passes: "4.8e4" gives 48000, while "0.5"
// fails.
int parseInteger(const juce::String& text, const juce::String& what)
{
    const auto value = parseNumber(text, what);

    // The bound of 1e9 keeps the value inside a 32-bit int; casting a double that does not fit
    // would be undefined.
    if (value != std::floor(value) || std::abs(value) > 1.0e9)
        fail("invalid " + what + ": '" + text + "'");

    return static_cast<int>(value);
}

namespace
{
// Splits at the first '=', so a text value may hold more of them: "Name=a=b" gives "Name" and
// "a=b". The value is kept as text here, and isText records which of the two options it came from.
ParameterSetting parseSetting(const juce::String& text, bool isText)
{
    const auto equals = text.indexOfChar('=');

    // Covers both a missing '=' (-1) and an empty parameter name (0).
    if (equals <= 0)
        fail("expected PARAM=VALUE, got '" + text + "'");

    return { text.substring(0, equals), text.substring(equals + 1), isText };
}

// Cuts at the first '=' and the last '@': "Mix=0.5@2" has them at 3 and 7, which gives the value
// 0.5 at 2 seconds.
TimedAutomation parseAutomation(const juce::String& text)
{
    const auto equals = text.indexOfChar('=');
    const auto at = text.lastIndexOfChar('@');

    // The second test refuses an empty value: in "Mix=@2" the '@' is at 4, right after the '='. It
    // also catches a missing '@'.
    if (equals <= 0 || at <= equals + 1)
        fail("expected PARAM=VALUE@SECONDS, got '" + text + "'");

    TimedAutomation automation;
    automation.parameter = text.substring(0, equals);
    automation.value = parseNumber(text.substring(equals + 1, at), "automation value");
    automation.seconds = parseNumber(text.substring(at + 1), "automation time");

    if (automation.value < 0.0 || automation.value > 1.0)
        fail("normalised value out of 0..1 for " + automation.parameter + ": " + text.substring(equals + 1, at));
    if (automation.seconds < 0.0)
        fail("automation time before the start: " + text);

    return automation;
}

// start@SECONDS, stop@SECONDS or PPQ@SECONDS.
TransportChange parseTransport(const juce::String& text)
{
    const auto at = text.lastIndexOfChar('@');

    if (at <= 0)
        fail("expected start@SECONDS, stop@SECONDS or PPQ@SECONDS, got '" + text + "'");

    TransportChange change;
    const auto what = text.substring(0, at);
    if (what == "start")
        change.kind = TransportChange::Kind::start;
    else if (what == "stop")
        change.kind = TransportChange::Kind::stop;
    else
    {
        change.kind = TransportChange::Kind::locate;
        change.ppq = parseNumber(what, "transport position");
    }
    change.seconds = parseNumber(text.substring(at + 1), "transport time");

    if (change.seconds < 0.0)
        fail("transport change before the start: " + text);

    return change;
}
// FROM:TO in seconds, as --count takes it.
CountWindow parseCountWindow(const juce::String& text)
{
    const auto colon = text.indexOfChar(':');

    if (colon <= 0)
        fail("expected --count FROM:TO in seconds, got '" + text + "'");

    CountWindow window;
    window.fromSeconds = parseNumber(text.substring(0, colon), "count start");
    window.toSeconds = parseNumber(text.substring(colon + 1), "count end");

    // An empty window is refused as well: "2:2" fails, "0:2" passes.
    if (window.fromSeconds < 0.0 || window.toSeconds <= window.fromSeconds)
        fail("the count window must start at 0 s or later and end after it: " + text);

    return window;
}

// N/D, as --time-sig takes it.
void parseTimeSignature(const juce::String& text, RenderOptions& options)
{
    const auto slash = text.indexOfChar('/');

    if (slash <= 0)
        fail("invalid time signature: '" + text + "' (expected N/D)");

    // Only the form is settled here; checkRenderOptions later refuses parts below 1, such as the 0
    // in "0/4".
    options.timeSigNumerator = parseInteger(text.substring(0, slash), "time signature");
    options.timeSigDenominator = parseInteger(text.substring(slash + 1), "time signature");
}

// A factory row by its index or its exact display name.
std::size_t parseFactoryPreset(const juce::String& text)
{
    // A word of digits alone is always an index and is never looked up as a name; an empty word
    // goes to the name search.
    if (text.isNotEmpty() && text.containsOnly("0123456789"))
    {
        // The length is tested first, so getIntValue never sees a number too long for an int. "07"
        // is row 7, but "007" is refused.
        if (text.length() <= 2 && text.getIntValue() < static_cast<int>(factoryPresetCount))
            return static_cast<std::size_t>(text.getIntValue());
    }
    else
    {
        for (std::size_t row = 0; row < factoryPresetCount; ++row)
            if (text == juce::String(factoryPresets[row].displayName.data(), factoryPresets[row].displayName.size()))
                return row;
    }

    fail("unknown factory preset: '" + text + "' (an index 0 to " + juce::String(factoryPresetCount - 1)
         + " or a display name)");
}

// The words after the bundle path, taken one at a time.
class OptionWords
{
public:
    // Keeps a reference to the words, so the array must outlive this object and stay unchanged
    // while returned words are in use.
    explicit OptionWords(const juce::StringArray& words) : args(words) {}

    bool atEnd() const { return next >= args.size(); }
    // Moves on without a bounds check: call it only after atEnd() has returned false, as valueOf
    // does.
    const juce::String& take() { return args[next++]; }

    // The word after `option`, which needs one.
    const juce::String& valueOf(const juce::String& option)
    {
        if (atEnd())
            fail(option + " needs a value");

        return take();
    }

private:
    const juce::StringArray& args;
    int next = 1; // the bundle path comes first
};

// Takes the value `option` needs, if any, and stores it in `options`.
void parseOption(const juce::String& option, OptionWords& words, RenderOptions& options)
{
    // Takes a word only when called, so switches such as --playing leave the next word to be read
    // as an option. Repeated --set, --set-text, --automate, --transport and --reference add up;
    // for other options with a value the last one wins.
    const auto value = [&] { return words.valueOf(option); };

    if (option == "--in")
        options.inputPath = value();
    else if (option == "--out")
        options.outputPath = value();
    else if (option == "--rate")
        options.sampleRate = parseInteger(value(), "sample rate"); // a WAV header holds whole hertz
    else if (option == "--block")
        options.blockSize = parseInteger(value(), "block size");
    else if (option == "--channels")
        options.channels = parseInteger(value(), "channel count");
    else if (option == "--set")
        options.settings.push_back(parseSetting(value(), false));
    else if (option == "--set-text")
        options.settings.push_back(parseSetting(value(), true));
    else if (option == "--automate")
        options.automation.push_back(parseAutomation(value()));
    else if (option == "--transport")
        options.transport.push_back(parseTransport(value()));
    else if (option == "--bpm")
        options.bpm = parseNumber(value(), "tempo");
    else if (option == "--playing")
        options.playing = true;
    else if (option == "--ppq")
        options.ppqStart = parseNumber(value(), "ppq position");
    else if (option == "--midi")
        options.midiPath = value();
    else if (option == "--preset")
        options.factoryPreset = parseFactoryPreset(value());
    else if (option == "--reference")
        options.referencePaths.add(value());
    else if (option == "--state-in")
        options.stateInPath = value();
    else if (option == "--state-out")
        options.stateOutPath = value();
    else if (option == "--tail")
        options.tailSeconds = parseNumber(value(), "tail length");
    else if (option == "--time-sig")
        parseTimeSignature(value(), options);
    else if (option == "--count")
        options.count = parseCountWindow(value());
    else if (option == "--count-each-call")
        options.countEachCall = true;
    else
        fail("unknown render option '" + option + "'");
}

// The checks that need every option: each value is looked at once all of them are read.
void checkRenderOptions(const RenderOptions& options)
{
    if (options.outputPath.isEmpty())
        fail("render needs --out OUT.wav");
    // An option that was not given has no value to judge and passes; the channel check below works
    // the same way.
    if (options.sampleRate && (*options.sampleRate < minSampleRate || *options.sampleRate > maxSampleRate))
        fail("sample rate out of range: " + juce::String(*options.sampleRate));
    if (options.blockSize < 1 || options.blockSize > 65536)
        fail("block size out of range: " + juce::String(options.blockSize));
    if (options.channels && *options.channels != 1 && *options.channels != 2)
        fail("channel count must be 1 or 2");
    if (options.bpm <= 0.0 || options.bpm > 999.0)
        fail("tempo out of range: " + juce::String(options.bpm));
    if (options.timeSigNumerator < 1 || options.timeSigDenominator < 1)
        fail("invalid time signature");
    if (options.tailSeconds < 0.0 || options.tailSeconds > 3600.0)
        fail("tail length out of range: " + juce::String(options.tailSeconds));
    // This can only be decided after the loop, since --count may follow --count-each-call.
    if (options.countEachCall && ! options.count)
        fail("--count-each-call needs --count FROM:TO");
}
} // namespace

RenderOptions parseRenderOptions(const juce::StringArray& args)
{
    // A leading "--" means the path was left out; without this test the first option would be
    // taken as the bundle.
    if (args.isEmpty() || args[0].startsWith("--"))
        fail("render needs a bundle path first");

    RenderOptions options;
    options.bundlePath = args[0];

    for (OptionWords words(args); ! words.atEnd();)
        parseOption(words.take(), words, options);

    checkRenderOptions(options);
    return options;
}

juce::String usage()
{
    return "usage: vorlen-host info BUNDLE | text BUNDLE PARAM VALUE [PARAM VALUE]... | parse BUNDLE PARAM TEXT"
           " | editor BUNDLE [--click X,Y]... [--snapshot OUT.png] [--clipboard] [--size WxH]... [--reopen N]"
           " | render BUNDLE --out OUT.wav [--in IN.wav] [options]"
           " (render options include --preset NAME|INDEX, --reference FILE, --set PARAM=VALUE, --automate "
           "PARAM=VALUE@SECONDS and"
           " --transport start@SECONDS, stop@SECONDS or PPQ@SECONDS;"
           " under callgrind, --count FROM:TO [--count-each-call])";
}
} // namespace vorlen::v5::host
