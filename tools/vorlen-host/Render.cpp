#include "Render.h"

#include "FactoryPreset.h"
#include "InputFile.h"
#include "InstructionCount.h"
#include "OutputFile.h"
#include "PluginLoader.h"
#include "ReferenceFiles.h"
#include "StandardMidiFile.h"
#include "StateFile.h"
#include "TestSignal.h"
#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace vorlen::v5::host
{
namespace
{
constexpr double builtInSampleRate = 48000.0;

// The sample a time in the render falls on.
juce::int64 sampleAt(double seconds, double sampleRate)
{
    return std::llround(seconds * sampleRate);
}

// The sample a transport position in quarter notes falls on at a steady tempo.
juce::int64 samplesAtPpq(double ppq, double bpm, double sampleRate)
{
    return std::llround(ppq * 60.0 / bpm * sampleRate);
}

// What the host's transport reports at a position: tempo and time signature as set, bars counted from 0.
juce::AudioPlayHead::PositionInfo positionAt(const RenderOptions& options, double sampleRate, double ppq,
                                             juce::int64 timeSamples, bool playing)
{
    const auto barQuarters = 4.0 * options.timeSigNumerator / options.timeSigDenominator;
    const auto bar = std::floor(ppq / barQuarters);

    juce::AudioPlayHead::PositionInfo position;
    position.setBpm(options.bpm);
    position.setTimeSignature(
        juce::AudioPlayHead::TimeSignature { options.timeSigNumerator, options.timeSigDenominator });
    position.setTimeInSamples(timeSamples);
    position.setTimeInSeconds(static_cast<double>(timeSamples) / sampleRate);
    position.setPpqPosition(ppq);
    position.setPpqPositionOfLastBarStart(bar * barQuarters);
    position.setBarCount(static_cast<juce::int64>(bar));
    position.setIsPlaying(playing);
    return position;
}

// Moved by the render loop between blocks and read by the plug-in inside processBlock;
// both happen on the one thread that renders, so no synchronisation is needed.
class TransportPlayHead final : public juce::AudioPlayHead
{
public:
    TransportPlayHead(const RenderOptions& renderOptions, double renderSampleRate)
        : options(renderOptions),
          sampleRate(renderSampleRate),
          playing(renderOptions.playing),
          anchorPpq(renderOptions.ppqStart),
          anchorTimeSamples(samplesAtPpq(renderOptions.ppqStart, renderOptions.bpm, renderSampleRate))
    {
    }

    // The transport starts, stops or moves at `renderedSamples`.
    void change(const TransportChange& change, juce::int64 renderedSamples)
    {
        const bool locates = change.kind == TransportChange::Kind::locate;
        anchorPpq = locates ? change.ppq : ppqAt(renderedSamples);
        anchorTimeSamples = locates ? samplesAtPpq(change.ppq, options.bpm, sampleRate) : timeAt(renderedSamples);
        anchorRenderedSamples = renderedSamples;
        if (! locates)
            playing = change.kind == TransportChange::Kind::start;
    }

    void moveTo(juce::int64 renderedSamples)
    {
        position = positionAt(options, sampleRate, ppqAt(renderedSamples), timeAt(renderedSamples), playing);
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    juce::int64 elapsed(juce::int64 renderedSamples) const
    {
        return playing ? renderedSamples - anchorRenderedSamples : juce::int64 { 0 };
    }

    double ppqAt(juce::int64 renderedSamples) const
    {
        return anchorPpq + static_cast<double>(elapsed(renderedSamples)) / sampleRate * options.bpm / 60.0;
    }

    // The host's time in samples, which moves only while the transport plays.
    juce::int64 timeAt(juce::int64 renderedSamples) const { return anchorTimeSamples + elapsed(renderedSamples); }

    const RenderOptions& options;
    const double sampleRate;
    bool playing;
    double anchorPpq;
    juce::int64 anchorTimeSamples;
    juce::int64 anchorRenderedSamples = 0;
    PositionInfo position;
};

// One buffer holds the whole render (input, then tail): 2^28 frames is over 90 minutes at 48 kHz and
// 2 GiB of stereo floats, the most a render may take.
constexpr juce::int64 maxRenderFrames = juce::int64 { 1 } << 28;

// JUCE's VST3 host passes at most 2048 events to the plug-in in one block and drops the rest, so later
// ones are not queued at all (each insertion into a MidiBuffer scans the events before it).
constexpr int maxEventsPerBlock = 2048;

struct Input
{
    double sampleRate = builtInSampleRate;
    int channels = 2;
    juce::int64 frames = 0;
    std::optional<WavFile> wav; // empty: the built-in test signal
    juce::AudioBuffer<float> builtInSignal;
};

// The input's format and length, checked before anything is allocated for it.
Input openInput(const RenderOptions& options)
{
    Input input;

    if (options.inputPath.isEmpty())
    {
        input.sampleRate = options.sampleRate.value_or(builtInSampleRate);
        input.builtInSignal = makeTestSignal(input.sampleRate, options.channels.value_or(2));
        input.channels = input.builtInSignal.getNumChannels();
        input.frames = input.builtInSignal.getNumSamples();
        return input;
    }

    const auto& wav = input.wav.emplace(options.inputPath);

    if (options.sampleRate && *options.sampleRate != wav.getSampleRate())
        fail("--rate " + juce::String(*options.sampleRate) + " differs from the input's rate "
             + juce::String(wav.getSampleRate()));

    input.sampleRate = wav.getSampleRate();
    input.channels = options.channels.value_or(juce::jlimit(1, 2, wav.getNumChannels()));
    input.frames = wav.getNumFrames();
    return input;
}

// The plug-in-bound events of a MIDI file at their sample positions; events at or after the end of
// the render are never sent.
std::vector<juce::MidiMessage> readMidi(const juce::String& path, double sampleRate, int totalFrames)
{
    std::vector<juce::MidiMessage> events;

    if (path.isEmpty())
        return events;

    for (auto& timed : readStandardMidiFile(path))
    {
        const auto sample = std::round(timed.seconds * sampleRate);

        if (sample < static_cast<double>(totalFrames))
        {
            timed.message.setTimeStamp(sample);
            events.push_back(std::move(timed.message));
        }
    }

    return events;
}

// What JUCE's VST3 hosting sends as a parameter change through the plug-in's MIDI mapping rather than as an event.
bool travelsAsParameterChange(const juce::MidiMessage& message)
{
    return message.isController() || message.isPitchWheel() || message.isChannelPressure();
}

// The MIDI file's events in time order, handed to the plug-in one process call at a time.
class MidiQueue
{
public:
    explicit MidiQueue(const std::vector<juce::MidiMessage>& timedEvents) : events(timedEvents) {}

    // Where the process call that starts at `part` ends: before the next controller, bend or pressure event
    // of the block, else at the block's end. JUCE's VST3 hosting sends those as parameter changes at the
    // start of a process call, so each one then reaches the plug-in at its own sample, as a DAW's
    // sample-accurate parameter change does, and none is lost to a later value of the same controller.
    int endOfPart(int part, int blockEnd) const
    {
        for (auto i = next; i < events.size(); ++i)
        {
            const auto sample = static_cast<int>(events[i].getTimeStamp());

            if (sample >= blockEnd)
                break;

            if (sample > part && travelsAsParameterChange(events[i]))
                return sample;
        }

        return blockEnd;
    }

    // Replaces `buffer` with the events before `partEnd`, at their offsets into the part; events past the
    // most a block takes are passed over.
    void take(juce::MidiBuffer& buffer, int part, int partEnd)
    {
        buffer.clear();

        for (int queued = 0; next < events.size(); ++next)
        {
            const auto& message = events[next];
            const auto sample = static_cast<int>(message.getTimeStamp());

            if (sample >= partEnd)
                break;

            if (queued++ < maxEventsPerBlock)
                buffer.addEvent(message, juce::jmax(0, sample - part));
        }
    }

private:
    const std::vector<juce::MidiMessage>& events;
    std::size_t next = 0;
};

// Timed automation and transport changes in time order (changes at the same time keep their order), each
// applied at the start of the block that contains its time, as a host sends block-rate automation.
class BlockSchedule
{
public:
    BlockSchedule(juce::AudioPluginInstance& instance, const RenderOptions& options, double renderSampleRate)
        : transport(options.transport), sampleRate(renderSampleRate)
    {
        for (const auto& automation : options.automation)
            changes.push_back({ &findParameter(instance, automation.parameter), static_cast<float>(automation.value),
                                sampleAt(automation.seconds, sampleRate) });
        std::stable_sort(changes.begin(), changes.end(),
                         [](const auto& a, const auto& b) { return a.sample < b.sample; });
        std::stable_sort(transport.begin(), transport.end(),
                         [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    }

    // Applies every change due before `blockEnd`; the transport moves at `blockStart`.
    void applyBefore(int blockEnd, int blockStart, TransportPlayHead& playHead)
    {
        for (; nextChange < changes.size() && changes[nextChange].sample < blockEnd; ++nextChange)
            changes[nextChange].parameter->setValue(changes[nextChange].value);
        for (; nextTransport < transport.size() && sampleAt(transport[nextTransport].seconds, sampleRate) < blockEnd;
             ++nextTransport)
            playHead.change(transport[nextTransport], blockStart);
    }

private:
    struct TimedChange
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        juce::int64 sample;
    };

    std::vector<TimedChange> changes;
    std::size_t nextChange = 0;
    std::vector<TransportChange> transport;
    std::size_t nextTransport = 0;
    const double sampleRate;
};

void applySettings(juce::AudioPluginInstance& instance, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto& parameter = findParameter(instance, setting.parameter);

        if (setting.isText)
        {
            parameter.setValue(parameter.getValueForText(setting.value));
            continue;
        }

        const auto value = parseNumber(setting.value, "normalised value for " + setting.parameter);

        if (value < 0.0 || value > 1.0)
            fail("normalised value out of 0..1 for " + setting.parameter + ": " + setting.value);

        parameter.setValue(static_cast<float>(value));
    }
}

void writeWav(OutputFile& output, const juce::String& path, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::FileOutputStream stream(output.temporaryFile());

    if (! stream.openedOk())
        fail("could not create output file: " + path);

    // Sample rates are whole hertz here: --rate takes an integer, an input file's header holds one.
    const auto written = writeFloatWav(stream, audio, static_cast<std::uint32_t>(sampleRate));
    stream.flush();

    if (! written || stream.getStatus().failed())
        fail("could not write WAV data: " + path);
}

// Everything a render reads from its files, read and checked before the plug-in is loaded.
struct RenderInput
{
    double sampleRate = builtInSampleRate;
    int channels = 2;
    int totalFrames = 0;
    juce::AudioBuffer<float> audio; // the input followed by the silent tail
    std::vector<juce::MidiMessage> midi;
    juce::MemoryBlock state; // the --state-in chunk; empty without one (an empty file is refused)
};

// The input followed by the silent tail, in the one buffer the plug-in processes in place.
juce::AudioBuffer<float> inputWithTail(const Input& input, int totalFrames)
{
    juce::AudioBuffer<float> audio(input.channels, totalFrames);
    audio.clear();

    if (input.wav)
        input.wav->read(audio);
    else
        for (int channel = 0; channel < input.channels; ++channel)
            audio.copyFrom(channel, 0, input.builtInSignal, channel, 0, static_cast<int>(input.frames));

    return audio;
}

// The mapping of the input file and the built-in signal go once their frames are in the render's buffer.
RenderInput readRenderInput(const RenderOptions& options)
{
    const auto input = openInput(options);
    const auto tailFrames = sampleAt(options.tailSeconds, input.sampleRate);

    if (input.frames + tailFrames > maxRenderFrames)
        fail("render too long: input plus tail exceeds " + juce::String(maxRenderFrames) + " frames");

    RenderInput render;
    render.sampleRate = input.sampleRate;
    render.channels = input.channels;
    render.totalFrames = static_cast<int>(input.frames) + static_cast<int>(tailFrames);
    render.midi = readMidi(options.midiPath, render.sampleRate, render.totalFrames);
    render.state = options.stateInPath.isEmpty() ? juce::MemoryBlock() : readStateFile(options.stateInPath);
    render.audio = inputWithTail(input, render.totalFrames);
    return render;
}

// Restores `chunk` and tells whether the plug-in took it. The hosted wrapper ignores what setState returns, so
// this is judged from the state the plug-in reports before and after: a chunk was taken when the plug-in now
// reports exactly it, or reports anything other than before (a chunk it brought up to date, say). A chunk that
// repeats the current session is reported back unchanged, so it counts as taken too.
bool restoreState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
{
    const auto before = componentState(instance);
    restoreComponentState(instance, chunk);
    const auto after = componentState(instance);
    return after == chunk || after != before;
}

// What the set-up tells the summary: whether the plug-in took the saved state (empty without one), judged before
// anything else changes what it reports, and how each reference file fared.
struct SetUpReport
{
    std::optional<bool> stateAccepted;
    juce::String references;
};

// The bus layout, then the saved state, then the factory sound, then the reference files, then the --set values, as
// a host restores a session and a user then works in it.
SetUpReport setUpPlugin(juce::AudioPluginInstance& instance, const RenderOptions& options, const RenderInput& input)
{
    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet(input.channels);

    if (! instance.setBusesLayout(mainLayout(instance, channelSet, channelSet)))
        fail("the plug-in refuses the " + channelSet.getDescription() + " layout");

    std::optional<bool> stateAccepted;

    if (! input.state.isEmpty())
        stateAccepted = restoreState(instance, input.state);

    if (options.factoryPreset)
        loadFactoryPreset(instance, *options.factoryPreset);

    const auto references = loadReferences(instance, options.referencePaths);
    applySettings(instance, options.settings);
    return { stateAccepted, references };
}

// Block by block, each block split into process calls at its controller, bend and pressure events.
void processInPlace(juce::AudioPluginInstance& instance, const RenderOptions& options, RenderInput& input,
                    TransportPlayHead& playHead, InstructionCounter& counter)
{
    BlockSchedule schedule(instance, options, input.sampleRate);
    MidiQueue midi(input.midi);
    juce::MidiBuffer partMidi;

    for (int start = 0; start < input.totalFrames; start += options.blockSize)
    {
        const auto end = juce::jmin(start + options.blockSize, input.totalFrames);
        schedule.applyBefore(end, start, playHead);

        for (int part = start; part < end;)
        {
            const auto partEnd = midi.endOfPart(part, end);
            midi.take(partMidi, part, partEnd);

            juce::AudioBuffer<float> block(input.audio.getArrayOfWritePointers(), input.channels, part, partEnd - part);
            playHead.moveTo(part);
            counter.beforeCall(part);
            instance.processBlock(block, partMidi);
            counter.afterCall();
            part = partEnd;
        }
    }
}

// The WAV and the --state-out file; the WAV takes its name only once both are written.
void writeOutputs(juce::AudioPluginInstance& instance, const RenderOptions& options, const RenderInput& input)
{
    OutputFile output(options.outputPath);
    writeWav(output, options.outputPath, input.audio, input.sampleRate);

    if (options.stateOutPath.isNotEmpty())
    {
        const auto chunk = componentState(instance);

        if (chunk.isEmpty())
            fail("the plug-in reported no state to write to " + options.stateOutPath);

        writeStateFile(options.stateOutPath, chunk);
    }

    output.commit();
}
} // namespace

juce::String render(const RenderOptions& options)
{
    auto input = readRenderInput(options);
    InstructionCounter counter(options, input.sampleRate);

    auto plugin = loadPlugin(options.bundlePath);
    auto& instance = *plugin.instance;
    const auto report = setUpPlugin(instance, options, input);

    TransportPlayHead playHead(options, input.sampleRate);
    instance.setPlayHead(&playHead);
    instance.prepareToPlay(input.sampleRate, options.blockSize);
    processInPlace(instance, options, input, playHead, counter);
    instance.releaseResources();
    instance.setPlayHead(nullptr);

    writeOutputs(instance, options, input);

    return "wrote " + resolvePath(options.outputPath).getFullPathName() + ": " + juce::String(input.totalFrames)
           + " frames, " + juce::String(input.sampleRate, 0) + " Hz, " + juce::String(input.channels)
           + (input.channels == 1 ? " channel" : " channels")
           + (report.stateAccepted.has_value() ? (*report.stateAccepted ? ", state accepted" : ", state rejected") : "")
           + report.references;
}
} // namespace vorlen::v5::host
