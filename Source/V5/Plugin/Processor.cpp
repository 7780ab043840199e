/*
 * Connects JUCE's processor interface to a BlockPerformer, which does the audio work, and a
 * SessionHost, which holds the session model. Each block asks the performer what it needs from the
 * transport, reads the play head accordingly, and hands samples, MIDI and transport back to it.
 * Preparing and restoring change the model under the session's lock and reach the audio side
 * through shared atomic words and exchanges. A restore decodes and checks its data first, then
 * swaps the model and rewrites the parameters between two steps of a generation counter.
 */
#include "V5/Plugin/Processor.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Plugin/WrapperState.h"
#include "V5/State/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vorlen::v5
{
namespace
{
// setStateInformation holds the VST3 wrapper's size to the heap block that the pointer starts. That is how this JUCE's
// wrapper calls it (it alone does, always with the start of the block it read the host's stream into); a wrapper
// that replaces VST2 hands over a pointer inside that block.
static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5
                  && ! JUCE_VST3_CAN_REPLACE_VST2,
              "check how this JUCE's VST3 wrapper hands a restored state to setStateInformation");
} // namespace

Processor::Processor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      sessionHost(*this, audioWords)
{
    // The performer takes pointers to the parameters' words, so this loop has to finish before it
    // is constructed.
    std::array<ParameterWord*, parameterCount> parameterWords {};
    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        auto* parameter = new HostParameter(index);
        // addParameter takes ownership; hostParameters only keeps plain pointers for access by
        // index. Adding in table order makes the host's parameter index equal to the table's.
        addParameter(parameter);
        hostParameters[index] = parameter;
        parameter->countWritesIn(audioWords.parameterWrites);
        parameterWords[index] = &parameter->word();
    }

    setLatencySamples(latencySamples);

    const auto& current = sessionHost.model().sounds[SessionModel::currentSound];
    performer = std::make_unique<BlockPerformer>(parameterWords, audioWords, current);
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

// Gives JUCE the plug-in's own bypass parameter, so a bypass from the host can arrive as an
// ordinary write to that parameter's word.
juce::AudioProcessorParameter* Processor::getBypassParameter() const
{
    return hostParameters[parameterIndex::bypass];
}

bool Processor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();
    // Mono to mono and stereo to stereo are accepted. Comparing the two sets alone would also let
    // through two disabled buses or equal surround layouts.
    return input == output && (input == juce::AudioChannelSet::mono() || input == juce::AudioChannelSet::stereo());
}

// The host's block size is ignored. The session mutex covers the whole preparation, because the
// model is both read and changed here.
void Processor::prepareToPlay(double sampleRate, int)
{
    {
        const std::lock_guard<std::mutex> lock(sessionHost.mutex());

        const double rate = clampSampleRate(sampleRate);
        // A layout without input channels is still prepared as mono.
        const int channels = std::clamp(getTotalNumInputChannels(), 1, 2);

        auto& model = sessionHost.model();
        model.fixedLatency = 1;
        const auto motionFilterVersion = static_cast<int>(model.motionFilterVersion);
        const auto handoverVersion = static_cast<int>(model.handoverVersion);
        // The performer is prepared before the versions, the rate and the channel count are
        // published, so those words describe an engine that is already set up.
        performer->prepare({ .sampleRate = rate,
                             .channels = channels,
                             .motionFilterVersion = motionFilterVersion,
                             .handoverVersion = handoverVersion });
        audioWords.fromAudio.activeHandoverVersion.store(handoverVersion);
        audioWords.fromAudio.activeMotionFilterVersion.store(motionFilterVersion);
        audioWords.fromPlugin.latencyFlag.store(static_cast<int>(model.fixedLatency));
        audioWords.exchanges.levelMeter.prepare(rate, channels);
        // setStateInformation reads this rate twice, once for its analyses and once under the
        // lock, to notice a prepare that ran in between.
        audioWords.fromPlugin.publishedSampleRate.store(rate);
        // The analyses follow the rate; the performer has let the set in use go.
        if (const auto* published = audioWords.exchanges.analyses.latestPublished())
            audioWords.exchanges.analyses.publish(ImprintAnalysisSet::cloneForSampleRate(*published, rate));
        audioWords.fromPlugin.preparedChannels.store(channels);
    }

    // Called after the mutex is released: JUCE may tell the host about a changed latency, and a
    // call the host makes in return could need the same mutex.
    setLatencySamples(audioWords.fromPlugin.latencyFlag.load() != 0 ? latencySamples : 0);
}

void Processor::releaseResources()
{
    // The host calls this only while no block runs, so the engine is reset without the session mutex.
    performer->release();
}

void Processor::getStateInformation(juce::MemoryBlock& destination)
{
    // Held until the bytes are built, because `saved` may refer to the live model. The stored
    // references come from the newest published analysis set; without one, a null list is written.
    const SessionHost::Lock lock(sessionHost);
    const auto& saved = sessionHost.modelToSave(lock);
    const auto* analyses = audioWords.exchanges.analyses.latestPublished();
    const auto bytes = writeSessionState(saved, analyses != nullptr ? &analyses->getBank().list() : nullptr);
    destination.replaceAll(bytes.data(), bytes.size());
}

// Every early return comes before the first change to the session, so a refused state leaves the
// running sound as it was and only clears stateAccepted.
void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    // The VST3 wrapper's size can be larger than its buffer (a crafted project), so it is held to the heap block the
    // wrapper handed over. Other callers (tests, other hosts' paths) hand over a buffer of their own, which need not
    // start a heap block, and answer for its size themselves.
    const bool beyondWrapperBlock = wrapperType == wrapperType_VST3 && ! fitsHeapBlock(data, sizeInBytes);
    if (data == nullptr || sizeInBytes < 0 || beyondWrapperBlock)
    {
        audioWords.fromPlugin.stateAccepted.store(false);
        return;
    }

    // Everything is read and checked before anything of the running session changes.
    auto restored = SessionModel::create();
    std::vector<ReferenceAudio> references;
    if (! readSessionState(data, sizeInBytes, *restored, &references))
    {
        audioWords.fromPlugin.stateAccepted.store(false);
        return;
    }
    // Done before the values go to the host parameters, so that their words receive the upgraded
    // algorithms. The result is kept aside and published once the model is in place.
    const bool upgraded = restored->upgradeSupersededAlgorithms();
    restored->fixedLatency = 1;
    restored->formatFlag = 1;

    ReferenceBank bank;
    // The references are moved into the bank; `references` must not be used afterwards.
    if (! bank.assign(std::move(references)))
    {
        audioWords.fromPlugin.stateAccepted.store(false);
        return;
    }
    // The expensive part of a restore, before the lock: every stored reference is analysed at the published rate.
    auto analyses =
        std::make_unique<ImprintAnalysisSet>(std::move(bank), audioWords.fromPlugin.publishedSampleRate.load());

    const SessionHost::Lock lock(sessionHost);
    // The session lock can fail to be taken. The decoded model and its analyses are then simply
    // dropped.
    if (! lock)
    {
        audioWords.fromPlugin.stateAccepted.store(false);
        return;
    }
    // A prepare may have changed the rate meanwhile.
    const double rate = audioWords.fromPlugin.publishedSampleRate.load();
    // If the references were analysed at 44100 and the published rate is now 48000, they are
    // analysed again here, under the lock. An empty bank has nothing to redo.
    if (! analyses->getBank().empty() && analyses->getSampleRate() != rate)
        analyses->prepare(rate);
    audioWords.exchanges.analyses.publish(std::move(analyses));

    // An odd generation tells the audio thread to keep its words until the host words are all rewritten.
    audioWords.fromPlugin.stateGeneration.fetch_add(1);
    sessionHost.adoptRestoredModel(*restored);
    audioWords.fromPlugin.enginesUpgraded.store(upgraded);

    const auto& current = sessionHost.model().sounds[SessionModel::currentSound];
    // Reads the values from the session's model after the adoption, not from `restored`. Plain
    // setValue is used so that no listener is called while the generation is odd.
    for (std::size_t index = 0; index < parameterCount; ++index)
        hostParameters[index]->setValue(current.parameters[index]);
    sessionHost.publishRestoredModel();
    // The second step makes the generation even again, for example 6, 7, 8. It must follow both
    // the last parameter write and the publication of the model, or the audio thread could take a
    // half-restored session.
    audioWords.fromPlugin.stateGeneration.fetch_add(1);

    // Listeners hear the value read back from the word, which is the sanitised one, and not the
    // number stored in the session.
    for (std::size_t index = 0; index < parameterCount; ++index)
        hostParameters[index]->sendValueChangedMessageToListeners(
            ParameterWord::valueOf(hostParameters[index]->word().load()));
    audioWords.fromPlugin.stateAccepted.store(true);
}

void Processor::readParameterValues(std::array<float, parameterCount>& values) const noexcept
{
    // Each word is loaded on its own, so writes that arrive during the loop can leave old and new
    // values side by side.
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = ParameterWord::valueOf(hostParameters[index]->word().load());
}

std::uint64_t Processor::parameterWord(std::size_t index) const noexcept
{
    // Returns the whole word with its count and mark, since an adoption compares the complete word
    // and not just the value.
    return hostParameters[index]->word().load();
}

void Processor::writeParameter(std::size_t index, float value, bool raw)
{
    setHostParameter(index, value, raw);
}

// A raw write takes the host's path through setValue and leaves an unmarked word; the other path
// leaves a marked one. Both sit inside a change gesture, so the host sees a single edit.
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
        // The sanitised value is sent, not the requested one: setValue recognises the host's echo
        // only if it equals the stored value exactly.
        parameter.sendValueChangedMessageToListeners(parameter.sanitise(value));
    }
    parameter.endChangeGesture();
}

void Processor::refreshParameterCopy(std::size_t index) noexcept
{
    performer->refreshParameterCopy(index);
}

void Processor::adoptParameterValue(std::size_t index, std::uint64_t expectedWord, float value) noexcept
{
    performer->adoptParameterValue(index, expectedWord, value);
}

void Processor::processBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock(audio, midi, false);
}

void Processor::processBlockBypassed(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    processAudioBlock(audio, midi, true);
}

// Starts from the performer's own tempo and end position and replaces each field only when the
// host supplies a usable value. A host that reports a tempo but no position therefore still gets
// its tempo used, with positionValid left unset.
BlockTransport Processor::readPlayHead(juce::AudioPlayHead* playHead, bool hostSync, double fallbackTempo,
                                       double previousEndPosition) noexcept
{
    BlockTransport transport;
    transport.tempo = fallbackTempo;
    transport.position = previousEndPosition;

    // Without host sync the block simply continues from where the previous one ended, at the
    // fallback tempo.
    if (playHead == nullptr || ! hostSync)
        return transport;

    const auto info = playHead->getPosition();
    if (! info.hasValue())
        return transport;

    // A tempo outside the clock's range is not clamped but ignored; hostTempoUsed then stays
    // unset.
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
        // Beats are quarter notes: 6/8 gives 4 * 6 / 8 = 3 beats per bar. Starting with 4.0 keeps
        // the division out of integers. A bar of 1/32 would be 0.125 and is raised to 0.25.
        transport.beatsPerBar = std::clamp(4.0 * signature->numerator / signature->denominator, 0.25, 64.0);
    }

    return transport;
}

const PreparedImprint* Processor::currentPreparedImprint() const noexcept
{
    return performer->currentPreparedImprint();
}

void Processor::adoptSoundRecord(const SoundRecord& sound) noexcept
{
    performer->adoptSoundRecord(sound);
}

void Processor::applyEvolveChange(const EngineSettings& settings) noexcept
{
    performer->applyEvolveChange(settings);
}

void Processor::setAxisLocks(std::uint32_t mask, std::uint64_t xParameter, std::uint64_t yParameter) noexcept
{
    // The mask is published last, with release: an audio block that sees it also sees the axis numbers it guards.
    audioWords.fromPlugin.lockAxes[0].store(xParameter, std::memory_order_relaxed);
    audioWords.fromPlugin.lockAxes[1].store(yParameter, std::memory_order_relaxed);
    // Bits above the lowest two are dropped, so a mask of 7 is stored as 3.
    audioWords.fromPlugin.axisLockMask.exchange(mask & 3u, std::memory_order_release);
}

EngineSettings Processor::baseEngineSettings() const noexcept
{
    return performer->baseEngineSettings();
}

EngineSettings Processor::buildEngineSettings() const noexcept
{
    return performer->buildEngineSettings();
}

void Processor::applyEngineSettings() noexcept
{
    performer->applyEngineSettings();
}

void Processor::applyPerformanceField(BufferSettings& settings) const noexcept
{
    performer->applyPerformanceField(settings);
}

bool Processor::isSelectedAlgorithmUnavailable() const noexcept
{
    return performer->isSelectedAlgorithmUnavailable();
}

// Runs both normal and bypassed blocks; the bypass is only passed on, since the performer handles
// it. Denormals are switched off for the length of the call.
void Processor::processAudioBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, bool bypassed) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const int numChannels = audio.getNumChannels();
    const int numSamples = audio.getNumSamples();
    // An unprepared performer must not see a block, so the output is silenced and the incoming
    // MIDI removed.
    if (! performer->isPrepared() || numChannels == 0)
    {
        if (! audio.hasBeenCleared())
            audio.clear();
        midi.clear();
        return;
    }

    // Has to come before the play head is read, because its answer decides whether the host's
    // transport is used at all.
    const auto query = performer->beginBlock();
    const auto transport = readPlayHead(getPlayHead(), query.hostSync, query.fallbackTempo, query.previousEndPosition);
    // The pointers refer to the host's buffer itself, which the performer overwrites in place.
    const BlockAudio block { .left = audio.getWritePointer(0),
                             .right = numChannels > 1 ? audio.getWritePointer(1) : nullptr,
                             .numSamples = numSamples };
    performer->performBlock(block, collectMidiEvents(midi), transport, bypassed);

    // Emptied so that the input events do not leave the plug-in as its MIDI output. Channels
    // beyond the second are never processed and would otherwise pass their input through.
    midi.clear();
    for (int channel = 2; channel < numChannels; ++channel)
        audio.clear(channel, 0, numSamples);
}

// Copies the events into a member array, so nothing is allocated on the audio thread. The returned
// span stays valid until the next call overwrites that array.
std::span<const MidiEvent> Processor::collectMidiEvents(const juce::MidiBuffer& midi) noexcept
{
    std::size_t count = 0;
    for (const auto event : midi)
    {
        // Events past the end of the array are left out. The performer recognises an overfull
        // block by a count above its own event limit.
        if (count == midiEvents.size())
            break;
        auto& kept = midiEvents[count++];
        kept.samplePosition = event.samplePosition;
        // A longer message keeps its first three bytes and reports a size of 3.
        kept.size = static_cast<std::uint32_t>(std::clamp(event.numBytes, 0, 3));
        std::copy_n(event.data, kept.size, kept.bytes.begin());
    }
    return { midiEvents.data(), count };
}
} // namespace vorlen::v5

// The entry point through which JUCE's wrappers create the plug-in; the caller owns the returned
// object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::v5::Processor();
}
