#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vorlen::v5::host
{
// The sample rates the plug-in runs at; a render at any other rate, from --rate or an input file, is refused.
constexpr double minSampleRate = 8000.0;
constexpr double maxSampleRate = 384000.0;

// Every failure the tool reports: main prints the message as one stderr line and exits with 2.
struct HostError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const juce::String& message);

// Parses a whole argument as a finite number; anything else is a HostError naming `what`.
double parseNumber(const juce::String& text, const juce::String& what);
int parseInteger(const juce::String& text, const juce::String& what);

struct ParameterSetting
{
    juce::String parameter; // index or exact display name
    juce::String value;     // a normalised number, or a text for the plug-in to parse
    bool isText = false;
};

// A host parameter change at a time in the render, applied before the block that contains that time.
struct TimedAutomation
{
    juce::String parameter; // index or exact display name
    double value = 0.0;     // normalised 0..1
    double seconds = 0.0;   // from the start of the render
};

// A change of the host's transport during the render, taking effect at the start of the block that contains it:
// the transport starts, stops, or moves to a position in quarter notes (and plays on as it did).
struct TransportChange
{
    enum class Kind
    {
        start,
        stop,
        locate
    };
    Kind kind = Kind::start;
    double ppq = 0.0;     // locate: the new position
    double seconds = 0.0; // from the start of the render
};

// The process calls whose instructions callgrind counts: those that start from fromSeconds up to (not including)
// toSeconds.
struct CountWindow
{
    double fromSeconds = 0.0;
    double toSeconds = 0.0;
};

struct RenderOptions
{
    juce::String bundlePath;
    juce::String inputPath; // empty: render the built-in test signal
    juce::String outputPath;
    std::optional<double> sampleRate;
    int blockSize = 512;
    std::optional<int> channels;
    std::vector<ParameterSetting> settings;
    std::vector<TimedAutomation> automation; // in the order given
    std::vector<TransportChange> transport;  // in the order given
    double bpm = 120.0;
    bool playing = false;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    double ppqStart = 0.0;
    juce::String midiPath;
    std::optional<std::size_t> factoryPreset; // the row --preset names
    juce::StringArray referencePaths;         // --reference files, loaded in this order
    juce::String stateInPath;
    juce::String stateOutPath;
    double tailSeconds = 0.0;
    std::optional<CountWindow> count;
    bool countEachCall = false; // each counted call becomes a callgrind part of its own
};

// `args` are the words after "render": the bundle first, then the options.
RenderOptions parseRenderOptions(const juce::StringArray& args);

juce::String usage();
} // namespace vorlen::v5::host
