#include "V5/Plugin/Processor.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Parameters/AlgorithmRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
// The session model that will choose these is not there yet; its defaults are the smooth motion filter and the
// keep-outgoing handover.
constexpr int sessionMotionFilterVersion = MotionFilter::smoothVersion;
constexpr int sessionHandoverVersion = Engine::keepOutgoingHandover;
} // namespace

Processor::Processor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
{
    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        auto* parameter = new HostParameter(index);
        addParameter(parameter);
        hostParameters[index] = parameter;
        parameter->countWritesIn(parameterWrites);
        lastAdoptedWords[index] = parameter->word().load();
        audioValues[index] = ParameterWord::valueOf(lastAdoptedWords[index]);
    }

    setLatencySamples(latencySamples);
}

Processor::~Processor() = default;

const juce::String Processor::getName() const
{
    return "Vorlen";
}

double Processor::getTailLengthSeconds() const
{
    return tailSeconds;
}

const juce::String Processor::getProgramName(int)
{
    return "Buffer Resonance";
}

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return hostParameters[parameterIndex::bypass];
}

bool Processor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();
    return input == output && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

void Processor::prepareToPlay(double sampleRate, int)
{
    {
        const std::lock_guard<std::mutex> lock(sessionMutex);

        const double rate = clampSampleRate(sampleRate);
        const int channels = std::clamp(getTotalNumInputChannels(), 1, 2);

        engine.prepare({ .sampleRate = rate,
                         .channels = channels,
                         .motionFilterVersion = sessionMotionFilterVersion,
                         .handoverVersion = sessionHandoverVersion });
        activeHandoverVersion.store(sessionHandoverVersion);
        activeMotionFilterVersion.store(sessionMotionFilterVersion);
        latencyFlag.store(1);
        publishedSampleRate.store(rate);
        preparedChannels.store(channels);
        hostClock.prepare(rate);
        resetPerformanceState();
    }

    setLatencySamples(latencyFlag.load() != 0 ? latencySamples : 0);
}

void Processor::releaseResources()
{
    // The host calls this only while no block runs, so the engine is reset without the session mutex.
    engine.reset();
    settingsStale = true;
}

void Processor::resetPerformanceState() noexcept
{
    settingsStale = true;
    transportMemory.reset();
    blockEndPosition = 0.0;
}

void Processor::getStateInformation(juce::MemoryBlock&)
{
    // The session chunk is not written yet: the host stores nothing.
}

void Processor::setStateInformation(const void*, int)
{
    // No chunk format is understood yet, so every chunk is refused and the session stays as it is.
    stateAccepted.store(false);
}

void Processor::readParameterValues(std::array<float, parameterCount>& values) const noexcept
{
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = ParameterWord::valueOf(hostParameters[index]->word().load());
}

void Processor::setHostParameter(std::size_t index, float value, bool raw)
{
    auto& parameter = *hostParameters[index];
    parameter.beginChangeGesture();
    if (raw)
    {
        parameter.setValueNotifyingHost(value);
    }
    else
    {
        parameter.writePluginValue(value);
        parameter.sendValueChangedMessageToListeners(parameter.sanitise(value));
    }
    parameter.endChangeGesture();
}

void Processor::refreshParameterCopy(std::size_t index) noexcept
{
    lastAdoptedWords[index] = ParameterWord::refreshed(hostParameters[index]->word().load(), lastAdoptedWords[index]);
    audioValues[index] = ParameterWord::valueOf(lastAdoptedWords[index]);
}

void Processor::adoptParameterValue(std::size_t index, std::uint64_t expectedWord, float value) noexcept
{
    const auto adoption = hostParameters[index]->adopt(expectedWord, value, lastAdoptedWords[index]);
    lastAdoptedWords[index] = adoption.lastAdopted;
    audioValues[index] = adoption.audioValue;
}

void Processor::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock(audio, midi, false);
}

void Processor::processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock(audio, midi, true);
}

BlockTransport Processor::readPlayHead(juce::AudioPlayHead* playHead, bool hostSync, double fallbackTempo,
                                       double previousEndPosition) noexcept
{
    BlockTransport transport;
    transport.tempo = fallbackTempo;
    transport.position = previousEndPosition;

    if (playHead == nullptr || ! hostSync)
        return transport;

    const auto info = playHead->getPosition();
    if (! info.hasValue())
        return transport;

    if (const auto bpm = info->getBpm();
        bpm.hasValue() && std::isfinite(*bpm) && *bpm >= Clock::minimumTempo && *bpm <= Clock::maximumTempo)
    {
        transport.tempo = *bpm;
        transport.hostTempoUsed = true;
    }

    if (const auto samples = info->getTimeInSamples(); samples.hasValue())
    {
        transport.sampleTime = *samples;
        transport.sampleTimeValid = true;
    }

    transport.playing = info->getIsPlaying();

    if (const auto ppq = info->getPpqPosition(); ppq.hasValue() && std::isfinite(*ppq))
    {
        transport.position = *ppq;
        transport.positionValid = true;
    }

    if (const auto signature = info->getTimeSignature();
        signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
    {
        transport.beatsPerBar = std::clamp(4.0 * signature->numerator / signature->denominator, 0.25, 64.0);
    }

    return transport;
}

bool Processor::synchroniseWithSession() noexcept
{
    // A sequence lock against setStateInformation: the words are only taken when no restore ran meanwhile.
    const auto generation = stateGeneration.load();
    if ((generation & 1u) != 0)
        return false;

    // In most blocks no word moved, and the count of writes tells so: the merge runs only when it moved. The count
    // is read before the words and each write counts after its word, so a write that the count misses is seen by
    // the next block.
    const auto writes = parameterWrites.load();
    std::array<std::uint64_t, parameterCount> words;
    bool changed = false;
    if (writes != parameterWritesSeen)
    {
        words = lastAdoptedWords;
        for (std::size_t index = 0; index < parameterCount; ++index)
        {
            words[index] = ParameterWord::refreshed(hostParameters[index]->word().load(), words[index]);
            changed = changed || words[index] != lastAdoptedWords[index];
        }
    }

    if (stateGeneration.load() != generation)
        return false;

    parameterWritesSeen = writes;
    if (changed)
    {
        lastAdoptedWords = words;
        for (std::size_t index = 0; index < parameterCount; ++index)
            audioValues[index] = ParameterWord::valueOf(words[index]);
    }

    if (generation != lastStateGenerationSeen)
    {
        engine.reset();
        hostClock.reset();
        lastStateGenerationSeen = generation;
        settingsStale = true;
    }
    return changed;
}

EngineSettings Processor::baseEngineSettings() const noexcept
{
    // The seed word of EVOLVE's random state takes the place of the default seed once that state exists.
    return EngineSettings::fromSound(audioValues);
}

EngineSettings Processor::buildEngineSettings() const noexcept
{
    // The performance-field position and mapping and the reference's prepared imprint join the record once
    // the field and the reference analysis exist; until then the field sits at its centre and no imprint is set.
    auto settings = baseEngineSettings();
    const double motionMacro = audioValue(parameterIndex::macroMotion);
    settings.motionDepth *= motionMacro;
    settings.motionMacro = motionMacro;
    settings.amount = audioValue(parameterIndex::macroAmount);
    settings.fieldEnabled = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    return settings;
}

bool Processor::isSelectedAlgorithmUnavailable() const noexcept
{
    const auto code = static_cast<std::size_t>(choiceCode(audioValue(parameterIndex::algorithm)));
    if (code >= algorithmCount)
        return true;
    const auto& info = algorithmRegistry[code];
    // No reference analysis is published yet, so a slot that needs a prepared imprint never has one.
    return info.fixedLatency > latencySamples || info.needsReference;
}

void Processor::dispatchMidiUntil(MidiCursor& midi, int until) noexcept
{
    while (midi.cursor != midi.end)
    {
        const auto event = *midi.cursor;
        if (event.samplePosition > until)
            return;
        if (midi.dispatched >= midiEventLimit)
        {
            midi.overflow = true;
            return;
        }
        ++midi.cursor;
        ++midi.dispatched;

        if (event.numBytes < 3)
            continue;

        // The data bytes are tested as they came; only the note number and the bend take their low seven bits.
        const int status = event.data[0];
        const int channel = status & 0x0F;
        const int type = status & 0xF0;
        const int data1 = event.data[1];
        const int data2 = event.data[2];

        if (type == 0x90 && data2 > 0)
            engine.noteOn(channel, data1 & 0x7F);
        else if (type == 0x90 || type == 0x80)
            engine.noteOff(channel, data1 & 0x7F);
        else if (type == 0xE0)
            engine.pitchBend(channel, ((data2 & 0x7F) << 7) | (data1 & 0x7F));
        else if (type == 0xB0 && (data1 == 120 || data1 == 123))
            engine.allNotesOff(channel);
    }
}

void Processor::publishStatus(bool hostTempoUsed) noexcept
{
    auto& buffer = bufferStatusExchange.writerSlot();
    const bool bufferSounds = engine.getActiveSlot() == 0;
    engine.getBufferEngine().getStatus(buffer, bufferSounds);
    if (! bufferSounds)
    {
        // Another slot sounds: the buffer view shows the engine's input instead of a loop that does not play.
        buffer.activeLength = 0;
        buffer.activeFragment = 0;
        buffer.lengthMs = 0.0;
        buffer.fragmentMs = 0.0;
        buffer.activeRatio = 0.0;
        buffer.fragmentRate = 0.0;
        buffer.writeCount = engine.getHistoryWriteCount();
        buffer.divideDisplay = engine.getBufferSettings().divide;
        buffer.bufferDisplay = engine.getBufferSettings().buffer;
        buffer.inputPeak = std::max(engine.getInputPeak(0), engine.getInputPeak(1));
        buffer.outputPeak = std::max(engine.getOutputPeak(0), engine.getOutputPeak(1));
        buffer.lastNote = engine.getNoteState().lastNote;
        buffer.lastChannel = engine.getNoteState().lastChannel;
    }
    buffer.hostTempoUsed = hostTempoUsed;
    buffer.axisHoldActive = false; // no axis holds exist yet
    bufferStatusExchange.publishWriterSlot();

    engine.getStatus(engineStatusExchange.writerSlot());
    engineStatusExchange.publishWriterSlot();
}

void Processor::processAudioBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, bool bypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    if (! engine.isPrepared() || audio.getNumChannels() == 0)
    {
        if (! audio.hasBeenCleared())
            audio.clear();
        midi.clear();
        return;
    }

    refreshSettings(synchroniseWithSession());
    const BlockTransport transport = followHost(audio.getNumSamples(), bypassed);
    const bool overflow = runSamples(audio, midi);
    finishBlock(audio, midi, transport, overflow);
}

// The records built from the audio values: only when a value changed, or the engine lost its settings.
void Processor::refreshSettings(bool valuesChanged) noexcept
{
    if (! valuesChanged && ! settingsStale)
        return;

    parameterBufferSettings = BufferEngine::Settings::fromParameters(audioValues);
    baseSettings = baseEngineSettings();
    engineSettings = buildEngineSettings();
    selectedUnavailable = isSelectedAlgorithmUnavailable();
    engineSettingsPending = true;
}

// The settings of the block, the host's transport, the clocks and the engine's records, before the samples run.
BlockTransport Processor::followHost(int numSamples, bool bypassed) noexcept
{
    const double sampleRate = engine.getSampleRate();

    auto settings = parameterBufferSettings;
    if (bypassed || selectedUnavailable)
        settings.bypass = true;

    const bool hostSync = audioValue(parameterIndex::hostSync) >= 0.5f;
    const auto transport = readPlayHead(getPlayHead(), hostSync, settings.tempo, blockEndPosition);
    if (transport.hostTempoUsed)
        settings.tempo = transport.tempo;

    if (transportMemory.update(transport, numSamples, sampleRate))
        engine.resyncToTransport();

    const double beatsPerSample = transport.tempo / (60.0 * sampleRate);
    transportMemory.setExpectedPosition(transport.position + (transport.playing ? numSamples * beatsPerSample : 0.0));

    // Applying the same record again changes nothing in the engine, so an unchanged one is not applied.
    if (settingsStale || ! (settings == appliedBufferSettings))
    {
        engine.applyBufferSettings(settings);
        appliedBufferSettings = settings;
    }
    engine.getBufferEngine().setHostPosition(transport.position, transport.playing, transport.beatsPerBar,
                                             transport.positionValid);

    ClockInput clockInput;
    clockInput.tempo = engine.getBufferSettings().tempo;
    clockInput.position = transport.position;
    clockInput.beatsPerBar = transport.beatsPerBar;
    clockInput.sampleTime = 0;
    clockInput.running = transport.playing || ! transport.positionValid;
    clockInput.tempoValid = true;
    clockInput.positionValid = transport.positionValid;
    clockInput.sampleTimeValid = false;
    engine.getClock().advance(clockInput, clockInput.tempo);
    engine.clearMeterAccumulators();

    clockInput.tempo = transport.tempo;
    hostClock.advance(clockInput, transport.tempo);

    if (engineSettingsPending || ! engine.hasSettings())
    {
        auto record = engineSettings;
        engine.applySettings(record);
        engineSettingsPending = false;
    }
    settingsStale = false;
    return transport;
}

// The engine runs from one MIDI event to the next; each event reaches it at its own sample. Returns whether the
// block held more events than are played.
bool Processor::runSamples(juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi) noexcept
{
    const int numSamples = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();
    const float* inputLeft = audio.getReadPointer(0);
    const float* inputRight = numChannels > 1 ? audio.getReadPointer(1) : inputLeft;
    float* outputLeft = audio.getWritePointer(0);
    float* outputRight = numChannels > 1 ? audio.getWritePointer(1) : nullptr;

    MidiCursor midiCursor { midi.cbegin(), midi.cend() };
    for (int start = 0; start < numSamples;)
    {
        dispatchMidiUntil(midiCursor, start);
        const int end = std::min(nextEventPosition(midiCursor, start), numSamples);
        const auto count = static_cast<std::uint32_t>(end - start);
        engine.processBlock(inputLeft + start, inputRight + start, outputLeft + start,
                            outputRight != nullptr ? outputRight + start : nullptr, count);
        start = end;
    }

    dispatchMidiUntil(midiCursor, std::numeric_limits<int>::max());
    return midiCursor.overflow;
}

// Where the run from `start` ends: at the next event still to be played, or nowhere (past every sample) when none
// is left or the block's events overflowed.
int Processor::nextEventPosition(const MidiCursor& midi, int start) noexcept
{
    if (midi.cursor == midi.end || midi.overflow)
        return std::numeric_limits<int>::max();
    return std::max((*midi.cursor).samplePosition, start + 1);
}

void Processor::finishBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const BlockTransport& transport,
                            bool midiOverflow) noexcept
{
    const int numSamples = audio.getNumSamples();

    if (midiOverflow)
        for (int channel = 0; channel < 16; ++channel)
            engine.allNotesOff(channel);
    midi.clear();

    for (int channel = 2; channel < audio.getNumChannels(); ++channel)
        audio.clear(channel, 0, numSamples);

    // With the performance field on, musical time is the host clock's running position, which goes on from its
    // own anchor where the host gives no position.
    const bool fieldOn = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    const bool holdsPosition = transport.positionValid && ! transport.playing;
    const double beatsPerSample = transport.tempo / (60.0 * engine.getSampleRate());
    if (numSamples > 0)
    {
        hostClock.tick(static_cast<std::uint64_t>(numSamples - 1));
        lastSamplePosition = fieldOn         ? hostClock.getPosition()
                             : holdsPosition ? transport.position
                                             : transport.position + (numSamples - 1) * beatsPerSample;
        hostClock.tick();
    }
    blockEndPosition = fieldOn         ? hostClock.getPosition()
                       : holdsPosition ? transport.position
                                       : transport.position + numSamples * beatsPerSample;

    publishStatus(transport.hostTempoUsed);

    performanceStaging.settings = baseSettings;
    performanceStaging.position = lastSamplePosition;
    performanceStaging.tempo = transport.tempo;
    performanceStaging.beatsPerBar = transport.beatsPerBar;
    performanceStatusExchange.write(performanceStaging);
}
} // namespace vorlen::v5

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::v5::Processor();
}
