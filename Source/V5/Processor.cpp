/*
 * Runs the stereo signal through `dryDelay` while following the host's parameters and transport.
 * Each block first adopts the parameter words, then reads the play head, compares it with the
 * position the previous block predicted, advances the clock and processes the samples one by one.
 * At its end it stores where the next block should start and publishes position and tempo for
 * other threads. `lastAdoptedWords` and `audioValues` are the audio side's copies of the
 * parameters and change together. `prepareToPlay` sets the sample rate on which all beat
 * arithmetic rests.
 */
#include "V5/Processor.h"

#include <algorithm>
#include <cmath>

namespace vorlen::v5
{
namespace
{
constexpr double minimumSampleRate = 8000.0;
constexpr double maximumSampleRate = 384000.0;

// Replaces NaN and infinities before they enter the delay, from which they would come out again
// later.
float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

Processor::Processor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // `addParameter` hands ownership to the JUCE base class, so `hostParameters` holds plain
    // pointers that must not be deleted here. The order of the calls makes the host's parameter
    // index equal to the array index.
    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        auto* parameter = new HostParameter (index);
        addParameter (parameter);
        hostParameters[index] = parameter;
        lastAdoptedWords[index] = parameter->word().load();
        audioValues[index] = ParameterWord::valueOf (lastAdoptedWords[index]);
    }

    setLatencySamples (latencySamples);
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

const juce::String Processor::getProgramName (int)
{
    return "Buffer Resonance";
}

juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return hostParameters[parameterIndex::bypass];
}

bool Processor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    // Input and output must match, so mono in with stereo out is refused, and so is a disabled
    // main bus.
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();
    return input == output
           && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

void Processor::prepareToPlay (double sampleRate, int)
{
    {
        // The lock ends with this scope, before `setLatencySamples` notifies its listeners: a
        // callback that took the non-recursive mutex on this thread would deadlock.
        const std::lock_guard<std::mutex> lock (sessionMutex);

        // The finite check comes first because `std::clamp` lets NaN through. A rate of 4000
        // becomes 8000, and an infinite one becomes 48000.
        const double rate = std::isfinite (sampleRate) ? std::clamp (sampleRate, minimumSampleRate, maximumSampleRate)
                                                       : 48000.0;
        const int channels = std::clamp (getTotalNumInputChannels(), 1, 2);

        dryDelay.reset();
        engineSampleRate = rate;
        latencyFlag.store (1);
        publishedSampleRate.store (rate);
        preparedChannels.store (channels);
        hostClock.prepare (rate);
        resetPerformanceState();
    }

    setLatencySamples (latencyFlag.load() != 0 ? latencySamples : 0);
}

void Processor::releaseResources()
{
    dryDelay.reset();
}

void Processor::resetPerformanceState() noexcept
{
    controlSampleCounter = 0;
    transportMemory.reset();
    blockEndPosition = 0.0;
}

void Processor::getStateInformation (juce::MemoryBlock&)
{
    // The session chunk is not written yet: the host stores nothing.
}

void Processor::setStateInformation (const void*, int)
{
    // No chunk format is understood yet, so every chunk is refused and the session stays as it is.
    stateAccepted.store (false);
}

// Reads the parameters' current words, not the audio thread's copies. Each word is loaded on its
// own, so a write made meanwhile can show in some values and not in others.
void Processor::readParameterValues (std::array<float, parameterCount>& values) const noexcept
{
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = ParameterWord::valueOf (hostParameters[index]->word().load());
}

// The gesture calls bracket the change so that a host records it as one edit. `index` is not
// checked.
void Processor::setHostParameter (std::size_t index, float value, bool raw)
{
    auto& parameter = *hostParameters[index];
    parameter.beginChangeGesture();
    if (raw)
    {
        parameter.setValueNotifyingHost (value);
    }
    else
    {
        // Does by hand the two steps that `setValueNotifyingHost` combines, so that the write goes
        // through `writePluginValue`. Listeners receive the sanitised value, not the one passed
        // in.
        parameter.writePluginValue (value);
        parameter.sendValueChangedMessageToListeners (parameter.sanitise (value));
    }
    parameter.endChangeGesture();
}

void Processor::refreshParameterCopy (std::size_t index) noexcept
{
    lastAdoptedWords[index] = ParameterWord::refreshed (hostParameters[index]->word().load(), lastAdoptedWords[index]);
    audioValues[index] = ParameterWord::valueOf (lastAdoptedWords[index]);
}

// Both copies come from the outcome that `adopt` reports, not from `value`, so they stay in step
// with the parameter.
void Processor::adoptParameterValue (std::size_t index, std::uint64_t expectedWord, float value) noexcept
{
    const auto adoption = hostParameters[index]->adopt (expectedWord, value, lastAdoptedWords[index]);
    lastAdoptedWords[index] = adoption.lastAdopted;
    audioValues[index] = adoption.audioValue;
}

void Processor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock (audio, midi, false);
}

void Processor::processBlockBypassed (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock (audio, midi, true);
}

BlockTransport Processor::readPlayHead (juce::AudioPlayHead* playHead,
                                        bool hostSync,
                                        double fallbackTempo,
                                        double previousEndPosition) noexcept
{
    // These defaults stand wherever the host reports nothing usable: the block then carries on
    // from where the last one ended, at the fallback tempo.
    BlockTransport transport;
    transport.tempo = fallbackTempo;
    transport.position = previousEndPosition;

    if (playHead == nullptr || ! hostSync)
        return transport;

    const auto info = playHead->getPosition();
    if (! info.hasValue())
        return transport;

    // A tempo outside the clock's range is ignored, not clamped, so the fallback tempo stays.
    if (const auto bpm = info->getBpm(); bpm.hasValue() && std::isfinite (*bpm)
                                         && *bpm >= Clock::minimumTempo && *bpm <= Clock::maximumTempo)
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

    if (const auto ppq = info->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        transport.position = *ppq;
        transport.positionValid = true;
    }

    // Converts the signature to quarter notes per bar: 7/8 gives 4.0 * 7 / 8 = 3.5. Starting from
    // 4.0 keeps the division from truncating.
    if (const auto signature = info->getTimeSignature();
        signature.hasValue() && signature->numerator > 0 && signature->denominator > 0)
    {
        transport.beatsPerBar = std::clamp (4.0 * signature->numerator / signature->denominator, 0.25, 64.0);
    }

    return transport;
}

void Processor::synchroniseWithSession() noexcept
{
    // A sequence lock against setStateInformation: the words are only taken when no restore ran meanwhile.
    const auto generation = stateGeneration.load();
    // An odd generation means a restore is rewriting the words, so this block keeps the values it
    // already has.
    if ((generation & 1u) != 0)
        return;

    // Works on a local copy, so that giving up below leaves the adopted words untouched.
    std::array<std::uint64_t, parameterCount> words = lastAdoptedWords;
    for (std::size_t index = 0; index < parameterCount; ++index)
        words[index] = ParameterWord::refreshed (hostParameters[index]->word().load(), words[index]);

    // A restore began during the loop and the words may mix old and new. The last seen generation
    // stays as it was, so a later block still performs the reset below.
    if (stateGeneration.load() != generation)
        return;

    lastAdoptedWords = words;
    for (std::size_t index = 0; index < parameterCount; ++index)
        audioValues[index] = ParameterWord::valueOf (words[index]);

    if (generation != lastStateGenerationSeen)
    {
        dryDelay.reset();
        hostClock.reset();
        controlSampleCounter = 0;
        lastStateGenerationSeen = generation;
    }
}

void Processor::processAudioBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, [[maybe_unused]] bool bypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();

    // The negated comparison also catches a NaN rate. The buffer still holds the input here, so it
    // is cleared.
    if (! (engineSampleRate > 0.0) || numChannels == 0)
    {
        if (! audio.hasBeenCleared())
            audio.clear();
        midi.clear();
        return;
    }

    synchroniseWithSession();

    // Maps the 0 to 1 parameter to 30 to 300 BPM: 0.5 gives 165.
    const double fallbackTempo = 30.0 + 270.0 * static_cast<double> (audioValue (parameterIndex::tempo));
    const bool hostSync = audioValue (parameterIndex::hostSync) >= 0.5f;

    const auto transport = readPlayHead (getPlayHead(), hostSync, fallbackTempo, blockEndPosition);

    // Must run before `setExpectedPosition`, as it still needs the position predicted by the
    // previous block.
    if (transportMemory.update (transport, numSamples, engineSampleRate))
        controlSampleCounter = 0;

    // At 120 BPM and 48 kHz a block of 512 samples covers 512 * 120 / (60 * 48000), about 0.0213
    // beats.
    const double beatsPerSample = transport.tempo / (60.0 * engineSampleRate);
    transportMemory.setExpectedPosition (transport.position
                                         + (transport.playing ? numSamples * beatsPerSample : 0.0));

    ClockInput clockInput;
    clockInput.tempo = transport.tempo;
    clockInput.position = transport.position;
    clockInput.beatsPerBar = transport.beatsPerBar;
    clockInput.sampleTime = 0;
    // Without a valid host position the clock runs on, even when the transport is not playing.
    clockInput.running = transport.playing || ! transport.positionValid;
    clockInput.tempoValid = true;
    clockInput.positionValid = transport.positionValid;
    clockInput.sampleTimeValid = false;
    hostClock.advance (clockInput, transport.tempo);

    const bool holdsPosition = transport.positionValid && ! transport.playing;
    const float* inputLeft = audio.getReadPointer (0);
    const float* inputRight = numChannels > 1 ? audio.getReadPointer (1) : inputLeft;
    float* outputLeft = audio.getWritePointer (0);
    float* outputRight = numChannels > 1 ? audio.getWritePointer (1) : nullptr;

    for (int s = 0; s < numSamples; ++s)
    {
        const double samplePosition = holdsPosition ? transport.position : transport.position + s * beatsPerSample;

        // Both inputs are read before either output is written, because the read and write
        // pointers address the same buffer.
        const StereoSample input { finiteOrZero (inputLeft[s]), finiteOrZero (inputRight[s]) };
        const StereoSample output = dryDelay.process (input);

        outputLeft[s] = output.left;
        if (outputRight != nullptr)
            outputRight[s] = output.right;

        lastSamplePosition = samplePosition;
        ++controlSampleCounter;
        hostClock.tick();
    }

    // Channels beyond the second would otherwise pass their input through.
    for (int channel = 2; channel < numChannels; ++channel)
        audio.clear (channel, 0, numSamples);

    midi.clear();

    // Becomes the start of the next block if the host then gives no position.
    blockEndPosition = holdsPosition ? transport.position : transport.position + numSamples * beatsPerSample;

    // Publishes the position of the last sample, not the block's end. A block without samples
    // repeats the earlier position.
    performanceStaging.position = lastSamplePosition;
    performanceStaging.tempo = transport.tempo;
    performanceStaging.beatsPerBar = transport.beatsPerBar;
    performanceStatusExchange.write (performanceStaging);
}
} // namespace vorlen::v5

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::v5::Processor();
}
