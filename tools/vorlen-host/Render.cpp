#include "Render.h"

#include "InputFile.h"
#include "OutputFile.h"
#include "PluginLoader.h"
#include "StandardMidiFile.h"
#include "StateFile.h"
#include "TestSignal.h"
#include "WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace vorlen::v5::host
{
namespace
{
constexpr double builtInSampleRate = 48000.0;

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
          anchorTime(std::llround(renderOptions.ppqStart * 60.0 / renderOptions.bpm * renderSampleRate))
    {
    }

    // The transport starts, stops or moves at `renderedSamples`.
    void change(const TransportChange& change, juce::int64 renderedSamples)
    {
        anchorPpq = change.kind == TransportChange::Kind::locate ? change.ppq : ppqAt(renderedSamples);
        anchorTime = change.kind == TransportChange::Kind::locate
                         ? std::llround(change.ppq * 60.0 / options.bpm * sampleRate)
                         : timeAt(renderedSamples);
        anchorRendered = renderedSamples;
        if (change.kind != TransportChange::Kind::locate)
            playing = change.kind == TransportChange::Kind::start;
    }

    void moveTo(juce::int64 renderedSamples)
    {
        const auto ppq = ppqAt(renderedSamples);
        const auto time = timeAt(renderedSamples);
        const auto barQuarters = 4.0 * options.timeSigNumerator / options.timeSigDenominator;
        const auto bar = std::floor(ppq / barQuarters);

        position = {};
        position.setBpm(options.bpm);
        position.setTimeSignature(
            juce::AudioPlayHead::TimeSignature { options.timeSigNumerator, options.timeSigDenominator });
        position.setTimeInSamples(time);
        position.setTimeInSeconds(static_cast<double>(time) / sampleRate);
        position.setPpqPosition(ppq);
        position.setPpqPositionOfLastBarStart(bar * barQuarters);
        position.setBarCount(static_cast<juce::int64>(bar));
        position.setIsPlaying(playing);
    }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    juce::int64 elapsed(juce::int64 renderedSamples) const
    {
        return playing ? renderedSamples - anchorRendered : juce::int64 { 0 };
    }

    double ppqAt(juce::int64 renderedSamples) const
    {
        return anchorPpq + static_cast<double>(elapsed(renderedSamples)) / sampleRate * options.bpm / 60.0;
    }

    juce::int64 timeAt(juce::int64 renderedSamples) const { return anchorTime + elapsed(renderedSamples); }

    const RenderOptions& options;
    const double sampleRate;
    bool playing;
    double anchorPpq;
    juce::int64 anchorTime;
    juce::int64 anchorRendered = 0;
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

// Where the process call that starts at `part` ends: before the next controller, bend or pressure event
// of the block, else at the block's end. JUCE's VST3 hosting sends those as parameter changes at the
// start of a process call, so each one then reaches the plug-in at its own sample, as a DAW's
// sample-accurate parameter change does, and none is lost to a later value of the same controller.
int endOfPart(const std::vector<juce::MidiMessage>& midi, std::size_t nextEvent, int part, int blockEnd)
{
    for (auto i = nextEvent; i < midi.size(); ++i)
    {
        const auto sample = static_cast<int>(midi[i].getTimeStamp());

        if (sample >= blockEnd)
            break;

        if (sample > part && travelsAsParameterChange(midi[i]))
            return sample;
    }

    return blockEnd;
}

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
    auto stream = std::make_unique<juce::FileOutputStream>(output.temporaryFile());

    if (! stream->openedOk())
        fail("could not create output file: " + path);

    juce::WavAudioFormat wav;
    constexpr int floatBits = 32; // 32 bits per sample makes JUCE write IEEE float data
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(audio.getNumChannels()), floatBits, {},
                            0));

    if (writer == nullptr)
        fail("could not write WAV file: " + path);

    stream.release(); // now owned by the writer

    // The writer completes the header when it is destroyed.
    const auto written = writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()) && writer->flush();
    writer.reset();

    if (! written)
        fail("could not write WAV data: " + path);
}
} // namespace

juce::String render(const RenderOptions& options)
{
    // Every input file is read and checked before the plug-in is loaded.
    auto input = openInput(options);
    const auto sampleRate = input.sampleRate;
    const auto channels = input.channels;
    const auto tailFrames = std::llround(options.tailSeconds * sampleRate);

    if (input.frames + tailFrames > maxRenderFrames)
        fail("render too long: input plus tail exceeds " + juce::String(maxRenderFrames) + " frames");

    const auto inputFrames = static_cast<int>(input.frames);
    const auto totalFrames = inputFrames + static_cast<int>(tailFrames);

    const auto midi = readMidi(options.midiPath, sampleRate, totalFrames);
    const auto state = options.stateInPath.isEmpty() ? juce::MemoryBlock() : readStateFile(options.stateInPath);

    // The plug-in processes in place on one buffer of input followed by the silent tail.
    juce::AudioBuffer<float> audio(channels, totalFrames);
    audio.clear();

    if (input.wav)
        input.wav->read(audio);
    else
        for (int channel = 0; channel < channels; ++channel)
            audio.copyFrom(channel, 0, input.builtInSignal, channel, 0, inputFrames);

    input = {}; // the mapping and the built-in signal are no longer needed

    auto plugin = loadPlugin(options.bundlePath);
    auto& instance = *plugin.instance;

    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet(channels);

    if (! instance.setBusesLayout(mainLayout(instance, channelSet, channelSet)))
        fail("the plug-in refuses the " + channelSet.getDescription() + " layout");

    if (! state.isEmpty())
        instance.setStateInformation(state.getData(), static_cast<int>(state.getSize()));

    applySettings(instance, options.settings);

    TransportPlayHead playHead(options, sampleRate);
    instance.setPlayHead(&playHead);
    instance.prepareToPlay(sampleRate, options.blockSize);

    juce::MidiBuffer blockMidi;
    std::size_t nextEvent = 0;

    // Timed automation in time order (changes at the same time keep their order), each at its sample.
    struct TimedChange
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        juce::int64 sample;
    };
    std::vector<TimedChange> changes;
    for (const auto& automation : options.automation)
        changes.push_back({ &findParameter(instance, automation.parameter), static_cast<float>(automation.value),
                            std::llround(automation.seconds * sampleRate) });
    std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });
    std::size_t nextChange = 0;

    // Transport changes in time order, each at the start of the block that contains it.
    auto transport = options.transport;
    std::stable_sort(transport.begin(), transport.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    std::size_t nextTransport = 0;

    for (int start = 0; start < totalFrames; start += options.blockSize)
    {
        const auto end = juce::jmin(start + options.blockSize, totalFrames);

        // A change lands at the start of the block that contains its time, as a host sends block-rate automation.
        for (; nextChange < changes.size() && changes[nextChange].sample < end; ++nextChange)
            changes[nextChange].parameter->setValue(changes[nextChange].value);
        for (; nextTransport < transport.size() && std::llround(transport[nextTransport].seconds * sampleRate) < end;
             ++nextTransport)
            playHead.change(transport[nextTransport], start);

        for (int part = start; part < end;)
        {
            const auto partEnd = endOfPart(midi, nextEvent, part, end);
            blockMidi.clear();

            for (int queued = 0; nextEvent < midi.size(); ++nextEvent)
            {
                const auto& message = midi[nextEvent];
                const auto sample = static_cast<int>(message.getTimeStamp());

                if (sample >= partEnd)
                    break;

                if (queued++ < maxEventsPerBlock)
                    blockMidi.addEvent(message, juce::jmax(0, sample - part));
            }

            juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), channels, part, partEnd - part);
            playHead.moveTo(part);
            instance.processBlock(block, blockMidi);
            part = partEnd;
        }
    }

    instance.releaseResources();

    instance.setPlayHead(nullptr);

    OutputFile output(options.outputPath);
    writeWav(output, options.outputPath, audio, sampleRate);

    if (options.stateOutPath.isNotEmpty())
    {
        juce::MemoryBlock stateOut;
        instance.getStateInformation(stateOut);
        writeStateFile(options.stateOutPath, stateOut);
    }

    output.commit();

    return "wrote " + resolvePath(options.outputPath).getFullPathName() + ": " + juce::String(totalFrames) + " frames, "
           + juce::String(sampleRate, 0) + " Hz, " + juce::String(channels)
           + (channels == 1 ? " channel" : " channels");
}
} // namespace vorlen::v5::host
