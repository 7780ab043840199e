#include "Render.h"

#include "PluginLoader.h"
#include "TestSignal.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
        TransportPlayHead (const RenderOptions& renderOptions, double renderSampleRate)
            : options (renderOptions),
              sampleRate (renderSampleRate),
              startSamples (std::llround (renderOptions.ppqStart * 60.0 / renderOptions.bpm * renderSampleRate))
        {
        }

        void moveTo (juce::int64 renderedSamples)
        {
            const auto elapsed = options.playing ? renderedSamples : juce::int64 { 0 };
            const auto ppq = options.ppqStart + static_cast<double> (elapsed) / sampleRate * options.bpm / 60.0;
            const auto barQuarters = 4.0 * options.timeSigNumerator / options.timeSigDenominator;
            const auto bar = std::floor (ppq / barQuarters);

            position = {};
            position.setBpm (options.bpm);
            position.setTimeSignature (juce::AudioPlayHead::TimeSignature { options.timeSigNumerator, options.timeSigDenominator });
            position.setTimeInSamples (startSamples + elapsed);
            position.setTimeInSeconds (static_cast<double> (startSamples + elapsed) / sampleRate);
            position.setPpqPosition (ppq);
            position.setPpqPositionOfLastBarStart (bar * barQuarters);
            position.setBarCount (static_cast<juce::int64> (bar));
            position.setIsPlaying (options.playing);
        }

        juce::Optional<PositionInfo> getPosition() const override { return position; }

    private:
        const RenderOptions& options;
        const double sampleRate;
        const juce::int64 startSamples;
        PositionInfo position;
    };

    juce::File resolve (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    struct Input
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = builtInSampleRate;
    };

    // Processing channel c reads file channel min (c, fileChannels - 1): a mono file feeds both
    // sides of a stereo render, and a wider file gives its first channels.
    Input readInput (const RenderOptions& options)
    {
        if (options.inputPath.isEmpty())
        {
            Input input;
            input.sampleRate = options.sampleRate.value_or (builtInSampleRate);
            input.audio = makeTestSignal (input.sampleRate, options.channels.value_or (2));
            return input;
        }

        const auto file = resolve (options.inputPath);

        if (! file.existsAsFile())
            fail ("no such input file: " + options.inputPath);

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr || reader->numChannels < 1 || reader->sampleRate <= 0.0)
            fail ("not a readable WAV file: " + options.inputPath);

        if (options.sampleRate && *options.sampleRate != reader->sampleRate)
            fail ("--rate " + juce::String (*options.sampleRate) + " differs from the input's rate "
                  + juce::String (reader->sampleRate));

        if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
            fail ("input file too long: " + options.inputPath);

        const auto fileChannels = static_cast<int> (reader->numChannels);
        const auto frames = static_cast<int> (reader->lengthInSamples);
        juce::AudioBuffer<float> fileAudio (fileChannels, frames);

        if (! reader->read (&fileAudio, 0, frames, 0, true, true))
            fail ("could not read WAV data: " + options.inputPath);

        Input input;
        input.sampleRate = reader->sampleRate;
        const auto channels = options.channels.value_or (juce::jlimit (1, 2, fileChannels));
        input.audio.setSize (channels, frames);

        for (int channel = 0; channel < channels; ++channel)
            input.audio.copyFrom (channel, 0, fileAudio, juce::jmin (channel, fileChannels - 1), 0, frames);

        return input;
    }

    // Every channel-voice event of a standard MIDI file, stamped with its sample position.
    juce::MidiMessageSequence readMidi (const juce::String& path, double sampleRate)
    {
        juce::MidiMessageSequence events;

        if (path.isEmpty())
            return events;

        const auto file = resolve (path);
        juce::FileInputStream stream (file);
        juce::MidiFile midiFile;

        if (! file.existsAsFile() || ! stream.openedOk() || ! midiFile.readFrom (stream))
            fail ("not a readable MIDI file: " + path);

        midiFile.convertTimestampTicksToSeconds();

        for (int track = 0; track < midiFile.getNumTracks(); ++track)
            for (const auto* holder : *midiFile.getTrack (track))
                if (! holder->message.isMetaEvent())
                    events.addEvent (holder->message);

        for (auto* holder : events)
            holder->message.setTimeStamp (std::round (holder->message.getTimeStamp() * sampleRate));

        events.sort();
        return events;
    }

    // What JUCE's VST3 hosting sends as a parameter change through the plug-in's MIDI mapping rather than as an event.
    bool travelsAsParameterChange (const juce::MidiMessage& message)
    {
        return message.isController() || message.isPitchWheel() || message.isChannelPressure();
    }

    // Where the process call that starts at `part` ends: before the next controller, bend or pressure event
    // of the block, else at the block's end. JUCE's VST3 hosting sends those as parameter changes at the
    // start of a process call, so each one then reaches the plug-in at its own sample, as a DAW's
    // sample-accurate parameter change does, and none is lost to a later value of the same controller.
    int endOfPart (const juce::MidiMessageSequence& midi, int nextEvent, int part, int blockEnd)
    {
        for (int i = nextEvent; i < midi.getNumEvents(); ++i)
        {
            const auto& message = midi.getEventPointer (i)->message;
            const auto sample = static_cast<juce::int64> (message.getTimeStamp());

            if (sample >= blockEnd)
                break;

            if (sample > part && travelsAsParameterChange (message))
                return static_cast<int> (sample);
        }

        return blockEnd;
    }

    juce::MemoryBlock readState (const juce::String& path)
    {
        juce::MemoryBlock state;

        if (! resolve (path).loadFileAsData (state))
            fail ("could not read state file: " + path);

        return state;
    }

    void applySettings (juce::AudioPluginInstance& instance, const std::vector<ParameterSetting>& settings)
    {
        for (const auto& setting : settings)
        {
            auto& parameter = findParameter (instance, setting.parameter);

            if (setting.isText)
            {
                parameter.setValue (parameter.getValueForText (setting.value));
                continue;
            }

            const auto value = parseNumber (setting.value, "normalised value for " + setting.parameter);

            if (value < 0.0 || value > 1.0)
                fail ("normalised value out of 0..1 for " + setting.parameter + ": " + setting.value);

            parameter.setValue (static_cast<float> (value));
        }
    }

    void writeWav (const juce::String& path, const juce::AudioBuffer<float>& audio, double sampleRate)
    {
        const auto file = resolve (path);

        if (! file.deleteFile())
            fail ("could not replace output file: " + path);

        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
            fail ("could not create output file: " + path);

        juce::WavAudioFormat wav;
        constexpr int floatBits = 32; // 32 bits per sample makes JUCE write IEEE float data
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (audio.getNumChannels()), floatBits, {}, 0));

        if (writer == nullptr)
            fail ("could not write WAV file: " + path);

        stream.release(); // now owned by the writer

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
            fail ("could not write WAV data: " + path);
    }
}

juce::String render (const RenderOptions& options)
{
    auto input = readInput (options);
    const auto sampleRate = input.sampleRate;
    const auto channels = input.audio.getNumChannels();
    const auto inputFrames = input.audio.getNumSamples();
    const auto tailFrames = std::llround (options.tailSeconds * sampleRate);

    // One buffer holds the whole render; keep its frame count well inside an int.
    if (inputFrames + tailFrames > std::numeric_limits<int>::max() / 2)
        fail ("render too long: input plus tail exceeds " + juce::String (std::numeric_limits<int>::max() / 2) + " frames");

    const auto totalFrames = inputFrames + static_cast<int> (tailFrames);

    const auto midi = readMidi (options.midiPath, sampleRate);
    const auto state = options.stateInPath.isEmpty() ? juce::MemoryBlock() : readState (options.stateInPath);

    auto plugin = loadPlugin (options.bundlePath);
    auto& instance = *plugin.instance;

    const auto channelSet = juce::AudioChannelSet::canonicalChannelSet (channels);

    if (! instance.setBusesLayout (mainLayout (instance, channelSet, channelSet)))
        fail ("the plug-in refuses the " + channelSet.getDescription() + " layout");

    if (! state.isEmpty())
        instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    applySettings (instance, options.settings);

    TransportPlayHead playHead (options, sampleRate);
    instance.setPlayHead (&playHead);
    instance.prepareToPlay (sampleRate, options.blockSize);

    // The plug-in processes in place on one buffer of input followed by the silent tail.
    juce::AudioBuffer<float> audio (channels, totalFrames);
    audio.clear();

    for (int channel = 0; channel < channels; ++channel)
        audio.copyFrom (channel, 0, input.audio, channel, 0, inputFrames);

    juce::MidiBuffer blockMidi;
    int nextEvent = 0;

    // Timed automation in time order (changes at the same time keep their order), each at its sample.
    struct TimedChange
    {
        juce::AudioProcessorParameter* parameter;
        float value;
        juce::int64 sample;
    };
    std::vector<TimedChange> changes;
    for (const auto& automation : options.automation)
        changes.push_back ({ &findParameter (instance, automation.parameter), static_cast<float> (automation.value),
                             std::llround (automation.seconds * sampleRate) });
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    std::size_t nextChange = 0;

    for (int start = 0; start < totalFrames; start += options.blockSize)
    {
        const auto end = juce::jmin (start + options.blockSize, totalFrames);

        // A change lands at the start of the block that contains its time, as a host sends block-rate automation.
        for (; nextChange < changes.size() && changes[nextChange].sample < end; ++nextChange)
            changes[nextChange].parameter->setValue (changes[nextChange].value);

        for (int part = start; part < end;)
        {
            const auto partEnd = endOfPart (midi, nextEvent, part, end);
            blockMidi.clear();

            for (; nextEvent < midi.getNumEvents(); ++nextEvent)
            {
                const auto& message = midi.getEventPointer (nextEvent)->message;
                const auto sample = static_cast<juce::int64> (message.getTimeStamp());

                if (sample >= partEnd)
                    break;

                blockMidi.addEvent (message, static_cast<int> (juce::jmax (juce::int64 { 0 }, sample - part)));
            }

            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), channels, part, partEnd - part);
            playHead.moveTo (part);
            instance.processBlock (block, blockMidi);
            part = partEnd;
        }
    }

    instance.releaseResources();

    if (options.stateOutPath.isNotEmpty())
    {
        juce::MemoryBlock stateOut;
        instance.getStateInformation (stateOut);

        if (! resolve (options.stateOutPath).replaceWithData (stateOut.getData(), stateOut.getSize()))
            fail ("could not write state file: " + options.stateOutPath);
    }

    instance.setPlayHead (nullptr);
    writeWav (options.outputPath, audio, sampleRate);

    return "wrote " + resolve (options.outputPath).getFullPathName() + ": " + juce::String (totalFrames) + " frames, "
           + juce::String (sampleRate, 0) + " Hz, " + juce::String (channels) + (channels == 1 ? " channel" : " channels");
}
}
