#include "V5/Plugin/Processor.h"

#include "V5/Dsp/Numeric.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Plugin/WrapperState.h"
#include "V5/Session/PerformanceField.h"
#include "V5/Session/Randomiser.h"
#include "V5/State/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
// An axis or evolve hold protects a parameter for a quarter of a second after it changed from outside.
std::uint32_t holdSamples(double sampleRate) noexcept
{
    return static_cast<std::uint32_t>(0.25 * sampleRate);
}

std::uint32_t saturatingDown(std::uint32_t value, std::uint32_t by) noexcept
{
    return value > by ? value - by : 0;
}

// SCENE RECALL stores scene n as n / sceneCount.
constexpr double sceneRecallSteps = static_cast<double>(SessionModel::sceneCount);

// What the cache holds when the set in use has no analysis for the current reference.
const PreparedImprint noImprint {};

bool isImprintSlot(std::uint32_t algorithm) noexcept
{
    return algorithm >= slotIndex(Slot::imprintLegacy) && algorithm <= slotIndex(Slot::sampleImprint);
}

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
      snapshotExchange(std::make_unique<TripleBuffer<SessionSnapshot>>()),
      defaultModel(SessionModel::create()),
      traceExchange(std::make_unique<TripleBuffer<StampedTrace>>()),
      traceStaging(std::make_unique<StampedTrace>()),
      traceRecorder(std::make_unique<TraceRecorder>()),
      session(*this, { .snapshots = *snapshotExchange,
                       .performance = performanceStatusExchange,
                       .finishedTraces = *traceExchange,
                       .analyses = analysisExchange,
                       .recalledScene = recalledScene,
                       .traceCommand = traceCommand,
                       .traceState = traceState,
                       .latencyFlag = latencyFlag,
                       .activeMotionFilterVersion = activeMotionFilterVersion,
                       .activeHandoverVersion = activeHandoverVersion,
                       .stateAccepted = stateAccepted,
                       .enginesUpgraded = enginesUpgraded,
                       .lastAdoptedEditGeneration = lastAdoptedEditGeneration,
                       .lastAdoptedRestoreCount = lastAdoptedRestoreCount,
                       .publishedSampleRate = publishedSampleRate })
{
    audioModel = defaultModel.get();
    currentTrace = &defaultModel->sounds[SessionModel::currentSound].trace;
    currentField = &defaultModel->sounds[SessionModel::currentSound].fieldGenerator;

    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        auto* parameter = new HostParameter(index);
        addParameter(parameter);
        hostParameters[index] = parameter;
        parameter->countWritesIn(parameterWrites);
        lastAdoptedWords[index] = parameter->word().load();
        audioValues[index] = ParameterWord::valueOf(lastAdoptedWords[index]);
        changeMemory[index] = ParameterWord::upperHalf(lastAdoptedWords[index]);
    }
    for (std::size_t k = 0; k < evolveWordCount; ++k)
        evolveControlledWords[k] = lastAdoptedWords[firstEvolveParameter + k];

    setLatencySamples(latencySamples);

    const auto& current = session.model().sounds[SessionModel::currentSound];
    evolveState.restart(current.randomState, EngineSettings::fromSound(current.parameters));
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
        const std::lock_guard<std::mutex> lock(session.mutex());

        const double rate = clampSampleRate(sampleRate);
        const int channels = std::clamp(getTotalNumInputChannels(), 1, 2);

        auto& model = session.model();
        model.fixedLatency = 1;
        const auto motionFilterVersion = static_cast<int>(model.motionFilterVersion);
        const auto handoverVersion = static_cast<int>(model.handoverVersion);
        engine.prepare({ .sampleRate = rate,
                         .channels = channels,
                         .motionFilterVersion = motionFilterVersion,
                         .handoverVersion = handoverVersion });
        activeHandoverVersion.store(handoverVersion);
        activeMotionFilterVersion.store(motionFilterVersion);
        latencyFlag.store(static_cast<int>(model.fixedLatency));
        levelMeter.prepare(rate, channels);
        publishedSampleRate.store(rate);
        // The analyses follow the rate. No block runs during a prepare, so the set in use is simply let go.
        if (const auto* published = analysisExchange.latestPublished())
            analysisExchange.publish(ImprintAnalysisSet::cloneForSampleRate(*published, rate));
        analysisInUse = nullptr;
        preparedChannels.store(channels);
        hostClock.prepare(rate);
        envelope.prepare(rate);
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

// The audio side's performance state starts afresh (prepare; no block runs meanwhile).
void Processor::resetPerformanceState() noexcept
{
    settingsStale = true;
    evolveState.running = false;
    evolveHolds.fill(0);
    controlSampleCounter = 0;
    fieldPosition = { ParameterWord::valueOf(hostParameters[parameterIndex::fieldOrder]->word().load()),
                      ParameterWord::valueOf(hostParameters[parameterIndex::fieldForm]->word().load()) };
    transportMemory.reset();
    axisHolds.fill(0);
    blockEndPosition = 0.0;
    traceRecorder->reset();
    tracePlaying = false;
}

// The transport started, stopped or jumped: the performance layer follows the engine's resync.
void Processor::resetAfterResync() noexcept
{
    evolveState.running = false;
    envelope.clear();
    fieldPosition = { audioValue(parameterIndex::fieldOrder), audioValue(parameterIndex::fieldForm) };
    controlSampleCounter = 0;
    // A recording armed while the host was stopped waits for the start, which is itself a resync: only a
    // recording that runs is cancelled.
    if (! traceRecorder->isArmed())
        traceRecorder->reset();
    tracePlaying = false;
    pendingScene = 0;
}

void Processor::getStateInformation(juce::MemoryBlock& destination)
{
    const SessionHost::Lock lock(session);
    const auto& saved = session.modelToSave(lock);
    const auto* analyses = analysisExchange.latestPublished();
    const auto bytes = writeSessionState(saved, analyses != nullptr ? &analyses->getBank().list() : nullptr);
    destination.replaceAll(bytes.data(), bytes.size());
}

void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    // The VST3 wrapper's size can be larger than its buffer (a crafted project), so it is held to the heap block the
    // wrapper handed over. Other callers (tests, other hosts' paths) hand over a buffer of their own, which need not
    // start a heap block, and answer for its size themselves.
    const bool beyondWrapperBlock = wrapperType == wrapperType_VST3 && ! fitsHeapBlock(data, sizeInBytes);
    if (data == nullptr || sizeInBytes < 0 || beyondWrapperBlock)
    {
        stateAccepted.store(false);
        return;
    }

    // Everything is read and checked before anything of the running session changes.
    auto restored = SessionModel::create();
    std::vector<ReferenceAudio> references;
    if (! readSessionState(data, sizeInBytes, *restored, &references))
    {
        stateAccepted.store(false);
        return;
    }
    const bool upgraded = restored->upgradeSupersededAlgorithms();
    restored->fixedLatency = 1;
    restored->formatFlag = 1;

    ReferenceBank bank;
    if (! bank.assign(std::move(references)))
    {
        stateAccepted.store(false);
        return;
    }
    // The expensive part of a restore, before the lock: every stored reference is analysed at the published rate.
    auto analyses = std::make_unique<ImprintAnalysisSet>(std::move(bank), publishedSampleRate.load());

    const SessionHost::Lock lock(session);
    if (! lock)
    {
        stateAccepted.store(false);
        return;
    }
    // A prepare may have changed the rate meanwhile.
    const double rate = publishedSampleRate.load();
    if (! analyses->getBank().empty() && analyses->getSampleRate() != rate)
        analyses->prepare(rate);
    analysisExchange.publish(std::move(analyses));

    // An odd generation tells the audio thread to keep its words until the host words are all rewritten.
    stateGeneration.fetch_add(1);
    session.adoptRestoredModel(*restored);
    enginesUpgraded.store(upgraded);

    const auto& current = session.model().sounds[SessionModel::currentSound];
    for (std::size_t index = 0; index < parameterCount; ++index)
        hostParameters[index]->setValue(current.parameters[index]);
    session.publishRestoredModel();
    stateGeneration.fetch_add(1);

    for (std::size_t index = 0; index < parameterCount; ++index)
        hostParameters[index]->sendValueChangedMessageToListeners(
            ParameterWord::valueOf(hostParameters[index]->word().load()));
    stateAccepted.store(true);
}

void Processor::readParameterValues(std::array<float, parameterCount>& values) const noexcept
{
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = ParameterWord::valueOf(hostParameters[index]->word().load());
}

std::uint64_t Processor::parameterWord(std::size_t index) const noexcept
{
    return hostParameters[index]->word().load();
}

void Processor::writeParameter(std::size_t index, float value, bool raw)
{
    setHostParameter(index, value, raw);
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
        envelope.clear();
        fieldPosition = { audioValue(parameterIndex::fieldOrder), audioValue(parameterIndex::fieldForm) };
        controlSampleCounter = 0;
        lastStateGenerationSeen = generation;
        settingsStale = true;
    }

    const bool adopted = adoptSnapshot();
    const bool imprintChanged = takeReferenceAnalyses();
    return adopted || changed || imprintChanged;
}

bool Processor::takeReferenceAnalyses() noexcept
{
    const bool hadImprint = currentPreparedImprint() != nullptr;
    const auto generation = imprintGeneration;
    analysisInUse = analysisExchange.take();
    if (analysisInUse != nullptr)
        refreshCachedImprint();
    return imprintGeneration != generation || hadImprint != (currentPreparedImprint() != nullptr);
}

// The copy of the current reference's prepared imprint that outlives the set in use (audio thread, with a set in
// use). Its generation advances only when its content changes, so the engine sees a new imprint only then.
void Processor::refreshCachedImprint() noexcept
{
    const auto* found = analysisInUse->findAnalysed(currentReferenceId);
    const auto& next = found != nullptr ? *found : noImprint;
    if (! (next == cachedImprint))
    {
        cachedImprint = next;
        ++imprintGeneration;
    }
    cachedImprintSourceGeneration = currentSourceGeneration;
}

const PreparedImprint* Processor::currentPreparedImprint() const noexcept
{
    if (analysisInUse != nullptr)
        return analysisInUse->findAnalysed(currentReferenceId);
    const bool fits = cachedImprint.valid && cachedImprint.referenceId == currentReferenceId
                      && cachedImprint.sampleRate == engine.getSampleRate()
                      && cachedImprintSourceGeneration == currentSourceGeneration;
    return fits ? &cachedImprint : nullptr;
}

// The newest session snapshot, when one arrived: its edit, the trace and field in use, and an audio reset. True when
// a parameter value changed.
bool Processor::adoptSnapshot() noexcept
{
    if (! snapshotExchange->takeFresh())
        return false;

    const auto& snapshot = snapshotExchange->current();
    audioModel = &snapshot.model;
    const auto& sound = snapshot.model.sounds[SessionModel::currentSound];
    bool changed = false;

    if (snapshot.newEdit && snapshot.editGeneration != lastAdoptedEditGeneration.load(std::memory_order_relaxed))
    {
        for (std::size_t index = 0; index < parameterCount; ++index)
        {
            const auto word = snapshot.parameterWords[index];
            if (sound.parameters[index] == ParameterWord::valueOf(word))
                adoptParameterValue(index, word, sound.parameters[index]);
            else
                refreshParameterCopy(index);
        }
        changed = true;
        currentTrace = &sound.trace;
        recalledScene.exchange(0);
        lastSceneRecallCode =
            static_cast<std::uint32_t>(std::lround(sceneRecallSteps * sound.parameters[parameterIndex::scene]));
        lastSceneRecallCounter = ParameterWord::upperHalf(snapshot.parameterWords[parameterIndex::scene]);
        pendingScene = 0;
        tracePlaying = false;
        adoptSoundRecord(sound);
        lastAdoptedEditGeneration.store(snapshot.editGeneration, std::memory_order_relaxed);
    }
    else
    {
        // A scene that this thread recalled and the message thread has not taken over yet stays in use.
        const auto recalled = recalledScene.load();
        const auto& inUse =
            recalled != 0 && recalled != snapshot.lastSeenRecalledScene && recalled <= SessionModel::sceneCount
                ? snapshot.model.sounds[recalled]
                : sound;
        currentTrace = &inUse.trace;
        currentField = &inUse.fieldGenerator;
    }

    if (snapshot.audioReset)
    {
        const auto motionFilterVersion = static_cast<int>(snapshot.model.motionFilterVersion);
        const auto handoverVersion = static_cast<int>(snapshot.model.handoverVersion);
        if (motionFilterVersion != activeMotionFilterVersion.load() || handoverVersion != activeHandoverVersion.load())
        {
            engine.setVersions(motionFilterVersion, handoverVersion);
            activeMotionFilterVersion.exchange(motionFilterVersion);
            activeHandoverVersion.exchange(handoverVersion);
        }
        engine.reset();
        settingsStale = true;
        traceRecorder->reset();
        currentSourceGeneration = snapshot.restoreCount;
        lastAdoptedRestoreCount.store(snapshot.restoreCount, std::memory_order_relaxed);
    }
    return changed;
}

void Processor::adoptSoundRecord(const SoundRecord& sound) noexcept
{
    currentField = &sound.fieldGenerator;
    currentReferenceId = sound.referenceId;
    if (analysisInUse != nullptr)
        refreshCachedImprint();
    evolveState.restart(sound.randomState, EngineSettings::fromSound(audioValues));
    ++adoptionCounter;
    for (std::size_t k = 0; k < evolveWordCount; ++k)
        evolveControlledWords[k] = lastAdoptedWords[firstEvolveParameter + k];
}

void Processor::applyEvolveChange(const EngineSettings& settings) noexcept
{
    namespace id = parameterIndex;
    SoundRecord::Parameters values = audioValues;
    SoundRecord::applyEngineSettingsTo(values, settings);
    values[id::algorithm] = static_cast<float>(supersedingAlgorithm(std::min(settings.algorithm, 255u))) / 255.0f;

    const auto hold = holdSamples(engine.getSampleRate());
    for (std::size_t k = 0; k < evolveWordCount; ++k)
    {
        const auto index = firstEvolveParameter + k;
        if (evolveHolds[k] != 0)
            continue;

        const auto controlled = evolveControlledWords[k];
        const auto value = HostParameter::sanitise(index, values[index]);
        const auto desired = (controlled & ~std::uint64_t { 0xffff'ffffu }) | ParameterWord::compose(0, value, false);
        auto expected = controlled;
        if (hostParameters[index]->word().compareExchange(expected, desired))
        {
            audioValues[index] = value;
            evolveControlledWords[k] = desired;
            lastAdoptedWords[index] = desired;
        }
        else
        {
            refreshParameterCopy(index);
            evolveControlledWords[k] = lastAdoptedWords[index];
            evolveHolds[k] = hold;
        }
    }

    const auto extended = values[id::motionExtendedCycle];
    if (evolveHolds[id::motionBeats - firstEvolveParameter] == 0 && extended != audioValues[id::motionExtendedCycle])
        adoptParameterValue(id::motionExtendedCycle, lastAdoptedWords[id::motionExtendedCycle], extended);

    const auto algorithm = std::min(settings.algorithm, 255u);
    evolveState.randomState.algorithm = algorithm;
    evolveState.randomState.family = algorithm < algorithmCount ? algorithmRegistry[algorithm].family : 0u;
    if (evolveState.history.count > 0)
    {
        auto& entry = evolveState.history.at(evolveState.history.cursor);
        entry.settings = settings;
        entry.randomState = evolveState.randomState;
        ++evolveState.history.revision;
    }

    refreshSettings(true);
}

void Processor::setAxisLocks(std::uint32_t mask, std::uint64_t xParameter, std::uint64_t yParameter) noexcept
{
    // The mask is published last, with release: an audio block that sees it also sees the axis numbers it guards.
    lockAxes[0].store(xParameter, std::memory_order_relaxed);
    lockAxes[1].store(yParameter, std::memory_order_relaxed);
    axisLockMask.exchange(mask & 3u, std::memory_order_release);
}

EngineSettings Processor::baseEngineSettings() const noexcept
{
    auto settings = EngineSettings::fromSound(audioValues);
    settings.seed = evolveState.randomState.engineSeed;
    return settings;
}

EngineSettings Processor::buildEngineSettings() const noexcept
{
    auto settings = baseEngineSettings();
    const double motionMacro = audioValue(parameterIndex::macroMotion);
    settings.motionDepth *= motionMacro;
    settings.motionMacro = motionMacro;
    settings.amount = audioValue(parameterIndex::macroAmount);
    settings.fieldX = fieldPosition[0];
    settings.fieldY = fieldPosition[1];
    settings.fieldEnabled = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    if (isImprintSlot(settings.algorithm))
        if (const auto* imprint = currentPreparedImprint())
            settings.imprint = { imprintGeneration, true, imprint->features.atlas.valid != 0 };
    if (settings.fieldEnabled)
        settings =
            applyPerformanceFieldToSettings(settings, *currentField, settings.fieldX, settings.fieldY, settings.amount);
    return settings;
}

// The engine settings of this block or tick, and first the prepared imprint they name: the engine copies it only
// when its generation is new to it.
void Processor::applyEngineSettings() noexcept
{
    if (engineSettings.imprint.valid)
        if (const auto* imprint = currentPreparedImprint())
            engine.setImprint(engineSettings.imprint.generation, *imprint);
    auto record = engineSettings;
    engine.applySettings(record);
}

void Processor::applyPerformanceField(BufferEngine::Settings& settings) const noexcept
{
    applyPerformanceFieldToBufferSettings(settings, audioValues, *currentField, fieldPosition[0], fieldPosition[1]);
}

bool Processor::isSelectedAlgorithmUnavailable() const noexcept
{
    const auto code = static_cast<std::size_t>(choiceCode(audioValue(parameterIndex::algorithm)));
    if (! fitsLatency(static_cast<std::uint32_t>(code), latencySamples))
        return true;
    return algorithmTable[code].needsReference && currentPreparedImprint() == nullptr;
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
    buffer.axisHoldActive = axisHolds[0] > 0 || axisHolds[1] > 0;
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

    levelMeter.beginBlock();
    refreshSettings(synchroniseWithSession());
    auto timing = followHost(audio.getNumSamples(), bypassed);
    updateAxisHolds();
    scheduleSceneRecall(timing);
    takeTraceCommand(timing.transport);
    applyTraceAxesAtBlockStart();
    configureEngine(timing);
    const bool overflow = runSamples(audio, midi, timing);
    finishBlock(audio, midi, timing, overflow);
}

// The records built from the audio values: only when a value changed, or the engine lost its settings.
void Processor::refreshSettings(bool valuesChanged) noexcept
{
    if (! valuesChanged && ! settingsStale)
        return;

    parameterBufferSettings = BufferEngine::Settings::fromParameters(audioValues);
    baseSettings = baseEngineSettings();
    randomSettings = RandomSettings::fromSound(audioValues);
    engineSettings = buildEngineSettings();
    selectedUnavailable = isSelectedAlgorithmUnavailable();
    engineSettingsPending = true;
}

// The block's buffer-engine settings and the host's transport; a start, stop or jump resynchronises.
Processor::BlockTiming Processor::followHost(int numSamples, bool bypassed) noexcept
{
    const double sampleRate = engine.getSampleRate();

    blockSettings = parameterBufferSettings;
    if (bypassed || selectedUnavailable)
        blockSettings.bypass = true;

    const bool hostSync = audioValue(parameterIndex::hostSync) >= 0.5f;
    BlockTiming timing;
    timing.bypassed = bypassed;
    timing.transport = readPlayHead(getPlayHead(), hostSync, blockSettings.tempo, blockEndPosition);
    if (timing.transport.hostTempoUsed)
        blockSettings.tempo = timing.transport.tempo;

    if (transportMemory.update(timing.transport, numSamples, sampleRate))
    {
        engine.resyncToTransport();
        resetAfterResync();
    }

    timing.beatsPerSample = timing.transport.tempo / (60.0 * sampleRate);
    timing.fieldOn = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    transportMemory.setExpectedPosition(timing.transport.position
                                        + (timing.transport.playing ? numSamples * timing.beatsPerSample : 0.0));
    return timing;
}

// The field completes the record before every hand-over. Applying the same record again changes nothing in the
// engine, so an unchanged one is not applied.
void Processor::applyBlockBufferSettings() noexcept
{
    applyPerformanceField(blockSettings);
    if (settingsStale || ! (blockSettings == appliedBufferSettings))
    {
        engine.applyBufferSettings(blockSettings);
        appliedBufferSettings = blockSettings;
    }
}

// The engine's records and clocks for the block, before the samples run.
void Processor::configureEngine(const BlockTiming& timing) noexcept
{
    const auto& transport = timing.transport;
    applyBlockBufferSettings();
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
        applyEngineSettings();
        engineSettingsPending = false;
    }
    settingsStale = false;
    updateEvolveHolds();
}

// Musical time at one sample of the block: the host clock's running position with the field on, else the host's
// position, held while the host is stopped.
double Processor::samplePosition(const BlockTiming& timing, int sample) const noexcept
{
    const auto& transport = timing.transport;
    if (timing.fieldOn)
        return hostClock.positionAfter(static_cast<std::uint64_t>(sample));
    if (transport.positionValid && ! transport.playing)
        return transport.position;
    return transport.position + sample * timing.beatsPerSample;
}

// The parameters the XY axes drive: ORDER and FORM with the field on, else DIVIDE and BUFFER or BUFFER BEATS.
std::array<std::size_t, 2> Processor::axisParameters() const noexcept
{
    namespace id = parameterIndex;
    if (audioValue(id::fieldEnabled) >= 0.5f)
        return { id::fieldOrder, id::fieldForm };
    return { id::divide, audioValue(id::bufferSync) >= 0.5f ? id::bufferBeats : id::buffer };
}

bool Processor::isAxisHeldOrLocked(int axis) const noexcept
{
    const auto k = static_cast<std::size_t>(axis);
    if (axisHolds[k] > 0)
        return true;
    return (axisLockMask.load(std::memory_order_acquire) & (1u << k)) != 0
           && lockAxes[k].load(std::memory_order_relaxed) == axisParameters()[k];
}

// A hold belongs to the parameter its axis drives: an axis that moved to another parameter loses its hold.
void Processor::rebindAxisHolds(const std::array<std::size_t, 2>& axes) noexcept
{
    for (std::size_t k = 0; k < 2; ++k)
        if (axes[k] != axisHoldParameters[k])
        {
            axisHolds[k] = 0;
            axisHoldParameters[k] = axes[k];
        }
}

// A parameter of an axis that changed from outside holds that axis for a quarter of a second.
void Processor::updateAxisHolds() noexcept
{
    namespace id = parameterIndex;
    const auto axes = axisParameters();
    rebindAxisHolds(axes);

    const auto hold = holdSamples(engine.getSampleRate());
    for (const auto index : { id::divide, id::buffer, id::bufferBeats, id::fieldOrder, id::fieldForm })
    {
        const auto upper = ParameterWord::upperHalf(lastAdoptedWords[index]);
        if (upper == changeMemory[index])
            continue;
        for (std::size_t k = 0; k < 2; ++k)
            if (index == axes[k])
                axisHolds[k] = hold;
        changeMemory[index] = upper;
    }
}

// A new SCENE RECALL value, or the same one written again, schedules a stored scene at SCENE BOUNDARY.
void Processor::scheduleSceneRecall(const BlockTiming& timing) noexcept
{
    namespace id = parameterIndex;
    const auto scene = static_cast<std::uint32_t>(std::lround(sceneRecallSteps * audioValue(id::scene)));
    const auto counter = ParameterWord::upperHalf(lastAdoptedWords[id::scene]);
    if (scene == lastSceneRecallCode && counter == lastSceneRecallCounter)
        return;

    lastSceneRecallCode = scene;
    lastSceneRecallCounter = counter;
    if (scene < 1 || scene > SessionModel::sceneCount || ! audioModel->isSceneOccupied(scene))
        return;

    const auto& transport = timing.transport;
    const auto boundary = std::lround(2.0 * audioValue(id::sceneBoundary));
    pendingScene = scene;
    if (boundary == 0 || ! transport.positionValid || ! transport.playing)
        pendingScenePosition = transport.position;
    else if (boundary == 1)
        pendingScenePosition = std::floor(transport.position + 1e-8) + 1.0;
    else
        pendingScenePosition =
            (std::floor(transport.position / transport.beatsPerBar + 1e-8) + 1.0) * transport.beatsPerBar;
}

// Recalls the pending scene once the position reaches it; true when it did.
bool Processor::applyDueSceneRecall(double position, BlockTiming& timing) noexcept
{
    if (pendingScene == 0 || position + 1e-8 < pendingScenePosition)
        return false;

    const auto scene = pendingScene;
    const auto& sound = audioModel->sounds[scene];
    const auto axes = axisParameters();
    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        if (index == parameterIndex::scene)
            continue;
        if ((index == axes[0] && isAxisHeldOrLocked(0)) || (index == axes[1] && isAxisHeldOrLocked(1)))
            continue;
        adoptParameterValue(index, lastAdoptedWords[index], sound.parameters[index]);
    }

    currentTrace = &sound.trace;
    tracePlaying = false;
    rebindAxisHolds(axisParameters());
    adoptSoundRecord(sound);
    recalledScene.store(scene);
    pendingScene = 0;

    refreshSettings(true);
    blockSettings = parameterBufferSettings;
    const bool hostTempoUsed = audioValue(parameterIndex::hostSync) >= 0.5f && timing.transport.hostTempoUsed;
    if (hostTempoUsed)
        blockSettings.tempo = timing.transport.tempo;
    timing.beatsPerSample = blockSettings.tempo / (60.0 * engine.getSampleRate());
    if (selectedUnavailable || timing.bypassed)
        blockSettings.bypass = true;
    applyBlockBufferSettings();
    applyEngineSettings();
    engineSettingsPending = false;
    return true;
}

// Arm or stop a recording, once per block.
void Processor::takeTraceCommand(const BlockTransport& transport) noexcept
{
    const auto command = traceCommand.exchange(0);
    if (command == traceArm)
    {
        const auto space =
            audioValue(parameterIndex::fieldEnabled) >= 0.5f ? TraceStore::fieldSpace : TraceStore::axisSpace;
        traceRecorder->arm(space,
                           TraceRecorder::lengthFor(transport.beatsPerBar, audioValue(parameterIndex::traceLength)));
        tracePlaying = false;
        traceStamp = currentSourceGeneration;
    }
    else if (command == traceStop)
    {
        traceRecorder->stop();
    }
}

// While an axis-space trace plays, the block starts from the trace's last axis values.
void Processor::applyTraceAxesAtBlockStart() noexcept
{
    namespace id = parameterIndex;
    if (audioValue(id::fieldEnabled) >= 0.5f || ! tracePlaying || currentTrace->space != TraceStore::axisSpace
        || ! currentTrace->isPlayable())
        return;

    if (! isAxisHeldOrLocked(0))
        blockSettings.divide = traceDivide;
    if (! isAxisHeldOrLocked(1))
    {
        blockSettings.buffer = traceBuffer;
        blockSettings.bufferBeats = static_cast<std::int32_t>(traceBufferBeats);
    }
}

// TRACE PLAY is on and the trace in use can play in the pad's current space.
bool Processor::traceApplies(bool fieldOn) const noexcept
{
    return audioValue(parameterIndex::tracePlay) >= 0.5f && currentTrace->isPlayable()
           && currentTrace->space == (fieldOn ? TraceStore::fieldSpace : TraceStore::axisSpace);
}

// With no trace playing and the field off, the control update would apply the block's own settings again, which
// changes nothing: it then runs only where it has work.
bool Processor::controlUpdateDoesWork() const noexcept
{
    const bool fieldOn = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    return tracePlaying || fieldOn || traceApplies(fieldOn);
}

// Every 16th sample: trace playback, the field's slew and the buffer settings that follow from them.
void Processor::controlUpdate(double position) noexcept
{
    namespace id = parameterIndex;
    const bool fieldOn = audioValue(id::fieldEnabled) >= 0.5f;
    const auto& trace = *currentTrace;
    std::array<double, 2> target { audioValue(id::fieldOrder), audioValue(id::fieldForm) };
    const bool heldX = isAxisHeldOrLocked(0);
    const bool heldY = isAxisHeldOrLocked(1);

    if (traceApplies(fieldOn))
    {
        if (! tracePlaying)
        {
            traceStartPosition = position;
            tracePlaying = true;
        }
        const double elapsed = std::max(position - traceStartPosition, 0.0);
        const double length = trace.lengthBeats;
        const bool loop = audioValue(id::traceMode) < 0.5f;
        const double t = loop ? std::fmod(elapsed, length) : std::min(length, elapsed);
        const auto point = trace.positionAt(t);

        if (fieldOn)
        {
            if (! heldX)
                target[0] = point[0];
            if (! heldY)
                target[1] = point[1];
        }
        else
        {
            traceValues = { point[0], point[1] };
            traceDivide = heldX ? audioValue(id::divide) : point[0];
            traceBuffer = heldY ? audioValue(id::buffer) : point[1];
            traceBufferBeats = static_cast<double>(std::lround(9.0 * (heldY ? audioValue(id::bufferBeats) : point[1])));
            blockSettings.divide = traceDivide;
            blockSettings.buffer = traceBuffer;
            blockSettings.bufferBeats = static_cast<std::int32_t>(traceBufferBeats);
        }

        if (! loop && elapsed >= length)
            adoptParameterValue(id::tracePlay, lastAdoptedWords[id::tracePlay], 0.0f);
    }
    else
    {
        tracePlaying = false;
        blockSettings.divide = audioValue(id::divide);
        blockSettings.buffer = audioValue(id::buffer);
        blockSettings.bufferBeats = static_cast<std::int32_t>(std::lround(9.0 * audioValue(id::bufferBeats)));
    }

    if (fieldOn)
    {
        const double step = static_cast<double>(controlInterval) / (0.01 * engine.getSampleRate());
        for (std::size_t k = 0; k < 2; ++k)
            fieldPosition[k] += std::clamp(target[k] - fieldPosition[k], -step, step);
    }

    applyBlockBufferSettings();
    if (fieldOn)
    {
        engineSettings = buildEngineSettings();
        applyEngineSettings();
    }
}

// A user change of ALGORITHM to MOTION PRESET DEFAULTS suspends EVOLVE for that parameter for a quarter second.
void Processor::updateEvolveHolds() noexcept
{
    const auto hold = holdSamples(engine.getSampleRate());
    for (std::size_t k = 0; k < evolveWordCount; ++k)
    {
        const auto word = lastAdoptedWords[firstEvolveParameter + k];
        if (ParameterWord::upperHalf(word) != ParameterWord::upperHalf(evolveControlledWords[k]))
            evolveHolds[k] = hold;
        evolveControlledWords[k] = word;
    }
}

// The recording step for each sample of a run, with the values the axes have in it.
void Processor::recordTrace(const BlockTiming& timing, int start, int count) noexcept
{
    namespace id = parameterIndex;
    const bool fieldOn = timing.fieldOn;
    const auto space = fieldOn ? TraceStore::fieldSpace : TraceStore::axisSpace;
    const float x = fieldOn ? static_cast<float>(fieldPosition[0]) : static_cast<float>(blockSettings.divide);
    const float y = fieldOn                    ? static_cast<float>(fieldPosition[1])
                    : blockSettings.bufferSync ? static_cast<float>(blockSettings.bufferBeats / 9.0)
                                               : static_cast<float>(blockSettings.buffer);
    TraceRecorder::Transport transport;
    transport.positionValid = timing.transport.positionValid;
    transport.playing = timing.transport.playing;
    for (int s = start; s < start + count && traceRecorder->isActive(); ++s)
    {
        transport.position = samplePosition(timing, s);
        traceRecorder->step(transport, space, x, y);
    }
}

void Processor::countDown(std::uint32_t samples) noexcept
{
    for (auto& hold : axisHolds)
        hold = saturatingDown(hold, samples);
    for (auto& hold : evolveHolds)
        hold = saturatingDown(hold, samples);
    controlSampleCounter += samples;
}

// The engine runs from one look at the performance layer to the next: at each MIDI event, each control update that
// has work, a scene recall that falls due and at least every 64 samples. Returns whether the block held more events
// than are played.
bool Processor::runSamples(juce::AudioBuffer<float>& audio, const juce::MidiBuffer& midi, BlockTiming& timing) noexcept
{
    const int numSamples = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();
    const float* inputLeft = audio.getReadPointer(0);
    const float* inputRight = numChannels > 1 ? audio.getReadPointer(1) : inputLeft;
    float* outputLeft = audio.getWritePointer(0);
    float* outputRight = numChannels > 1 ? audio.getWritePointer(1) : nullptr;
    const bool evolveOn = audioValue(parameterIndex::randomEvolve) >= 0.5f;
    const bool running = ! (timing.transport.positionValid && ! timing.transport.playing);

    MidiCursor midiCursor { midi.cbegin(), midi.cend() };
    if (numSamples == 0)
        applyDueSceneRecall(samplePosition(timing, 0), timing);

    // A stereo level meter follows the engine's own frames inside its meter pass; otherwise it takes the input, held
    // before the engine writes its output over it, and the output afterwards.
    LevelMeter* engineLevels = levelMeter.isStereo() && outputRight != nullptr ? &levelMeter : nullptr;
    std::array<float, longestRun> heldLeft;
    std::array<float, longestRun> heldRight;
    // With EVOLVE on, the envelope follows the input one sample ahead of the engine, so that each EVOLVE step sees
    // the envelope up to its own sample: the first sample not stepped yet.
    int evolveNext = 0;
    for (int start = 0; start < numSamples;)
    {
        applyDueSceneRecall(samplePosition(timing, start), timing);
        evolveState.running = evolveOn && running;
        if (evolveOn && evolveNext == start)
        {
            if (stepEvolve(timing, inputLeft[start], inputRight[start], start, running))
                applyEvolveStep();
            evolveNext = start + 1;
        }

        const bool controlWork = controlUpdateDoesWork();
        const auto phase = static_cast<int>(controlSampleCounter % controlInterval);
        if (controlWork && phase == 0)
            controlUpdate(samplePosition(timing, start));

        dispatchMidiUntil(midiCursor, start);
        int end = std::min({ nextEventPosition(midiCursor, start), numSamples, start + longestRun });
        if (controlWork)
            end = std::min(end, start + static_cast<int>(controlInterval) - phase);
        if (pendingScene != 0)
            for (int s = start + 1; s < end; ++s)
                if (samplePosition(timing, s) + 1e-8 >= pendingScenePosition)
                {
                    end = s;
                    break;
                }

        // A change at a later sample of the run ends the run there: the engine runs the samples before it first.
        bool evolveChanged = false;
        if (evolveOn)
        {
            for (int s = evolveNext; s < end && ! evolveChanged; ++s)
                if (stepEvolve(timing, inputLeft[s], inputRight[s], s, running))
                {
                    evolveChanged = true;
                    end = s;
                }
            evolveNext = evolveChanged ? end + 1 : end;
        }

        const auto count = static_cast<std::uint32_t>(end - start);
        if (engineLevels == nullptr)
        {
            std::copy_n(inputLeft + start, count, heldLeft.data());
            std::copy_n(inputRight + start, count, heldRight.data());
        }
        if (traceRecorder->isActive())
            recordTrace(timing, start, end - start);

        // Without EVOLVE the envelope follows the input inside the engine's pass over it.
        float* left = outputLeft + start;
        float* right = outputRight != nullptr ? outputRight + start : nullptr;
        engine.processBlock(inputLeft + start, inputRight + start, left, right, count, evolveOn ? nullptr : &envelope,
                            engineLevels);
        if (engineLevels == nullptr)
            levelMeter.accumulate(heldLeft.data(), heldRight.data(), left, right != nullptr ? right : left, count);
        countDown(count);
        if (evolveChanged)
            applyEvolveStep();
        start = end;
    }

    dispatchMidiUntil(midiCursor, std::numeric_limits<int>::max());
    return midiCursor.overflow;
}

// EVOLVE at one sample: the envelope takes the sample's input, then EVOLVE steps from the current base settings.
// True when it changed them; the change waits in `evolvedSettings` for applyEvolveStep.
bool Processor::stepEvolve(const BlockTiming& timing, float left, float right, int sample, bool running) noexcept
{
    envelope.update(left, right);
    evolvedSettings = baseSettings;
    return evolveState.advance(evolvedSettings, randomSettings, samplePosition(timing, sample), timing.transport.tempo,
                               timing.transport.beatsPerBar, running, envelope.summary());
}

// The sound EVOLVE produced goes into the parameters and, through them, into the engine.
void Processor::applyEvolveStep() noexcept
{
    applyEvolveChange(evolvedSettings);
    applyEngineSettings();
    engineSettingsPending = false;
}

// Where the run from `start` ends: at the next event still to be played, or nowhere (past every sample) when none
// is left or the block's events overflowed.
int Processor::nextEventPosition(const MidiCursor& midi, int start) noexcept
{
    if (midi.cursor == midi.end || midi.overflow)
        return std::numeric_limits<int>::max();
    return std::max((*midi.cursor).samplePosition, start + 1);
}

// A finished recording becomes the trace in use and goes to the message thread with its source generation.
void Processor::finishTrace() noexcept
{
    if (traceRecorder->takeFinished())
    {
        traceStaging->trace = traceRecorder->getStore();
        traceStaging->sourceGeneration = traceStamp;
        traceExchange->write(*traceStaging);
        currentTrace = &traceStaging->trace;
    }
    traceState.store(traceRecorder->stateWord());
}

void Processor::finishBlock(juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi, const BlockTiming& timing,
                            bool midiOverflow) noexcept
{
    const int numSamples = audio.getNumSamples();
    const auto& transport = timing.transport;

    if (midiOverflow)
        for (int channel = 0; channel < 16; ++channel)
            engine.allNotesOff(channel);
    midi.clear();

    for (int channel = 2; channel < audio.getNumChannels(); ++channel)
        audio.clear(channel, 0, numSamples);

    if (numSamples > 0)
    {
        lastSamplePosition = samplePosition(timing, numSamples - 1);
        blockEndPosition = samplePosition(timing, numSamples);
        hostClock.tick(static_cast<std::uint64_t>(numSamples));
    }
    else
    {
        blockEndPosition = samplePosition(timing, 0);
    }
    finishTrace();

    publishStatus(transport.hostTempoUsed);
    levelMeter.publish();

    // Filled in the exchange's own slot.
    auto& status = performanceStatusExchange.writerSlot();
    evolveState.copyInto(status.evolve);
    status.settings = baseSettings;
    status.envelope = envelope.summary();
    status.sourceGeneration = currentSourceGeneration;
    status.adoptedEditGeneration = lastAdoptedEditGeneration.load(std::memory_order_relaxed);
    status.adoptionCount = adoptionCounter;
    status.evolveWords = evolveControlledWords;
    status.position = lastSamplePosition;
    status.tempo = transport.tempo;
    status.beatsPerBar = transport.beatsPerBar;
    performanceStatusExchange.publishWriterSlot();
}
} // namespace vorlen::v5

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::v5::Processor();
}
