#include "V5/Perform/BlockPerformer.h"

#include "V5/Dsp/FixedLatency.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Session/PerformanceField.h"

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

constexpr auto latencySamples = static_cast<int>(fixedLatencySamples);
} // namespace

BlockPerformer::BlockPerformer(const std::array<ParameterWord*, parameterCount>& hostWords, AudioWords& words,
                               const SoundRecord& initialSound)
    : parameterWords(hostWords),
      parameterWrites(words.parameterWrites),
      exchanges(words.exchanges),
      fromAudio(words.fromAudio),
      fromSession(words.fromSession),
      fromPlugin(words.fromPlugin),
      defaultModel(SessionModel::create()),
      traceStaging(std::make_unique<StampedTrace>()),
      traceRecorder(std::make_unique<TraceRecorder>())
{
    audioModel = defaultModel.get();
    currentTrace = &defaultModel->sounds[SessionModel::currentSound].trace;
    currentField = &defaultModel->sounds[SessionModel::currentSound].fieldGenerator;

    for (std::size_t index = 0; index < parameterCount; ++index)
    {
        lastAdoptedWords[index] = parameterWords[index]->load();
        audioValues[index] = ParameterWord::valueOf(lastAdoptedWords[index]);
        changeMemory[index] = ParameterWord::upperHalf(lastAdoptedWords[index]);
    }
    for (std::size_t k = 0; k < evolveWordCount; ++k)
        evolveControlledWords[k] = lastAdoptedWords[firstEvolveParameter + k];

    evolveState.restart(initialSound.randomState, EngineSettings::fromSound(initialSound.parameters));
}

BlockPerformer::~BlockPerformer() = default;

void BlockPerformer::prepare(const Engine::Preparation& preparation)
{
    engine.prepare(preparation);
    // The analyses follow the rate and are published again; the set in use is simply let go.
    analysisInUse = nullptr;
    hostClock.prepare(preparation.sampleRate);
    envelope.prepare(preparation.sampleRate);
    resetPerformanceState();
}

void BlockPerformer::release() noexcept
{
    engine.reset();
    settingsStale = true;
}

BlockPerformer::PlayHeadQuery BlockPerformer::beginBlock() noexcept
{
    exchanges.levelMeter.beginBlock();
    refreshSettings(synchroniseWithSession());
    return { .hostSync = audioValue(parameterIndex::hostSync) >= 0.5f,
             .fallbackTempo = parameterBufferSettings.tempo,
             .previousEndPosition = blockEndPosition };
}

void BlockPerformer::performBlock(const BlockAudio& audio, std::span<const MidiEvent> midi,
                                  const BlockTransport& transport, bool bypassed) noexcept
{
    auto timing = followHost(transport, audio.numSamples, bypassed);
    updateAxisHolds();
    scheduleSceneRecall(timing);
    takeTraceCommand(timing.transport);
    applyTraceAxesAtBlockStart();
    configureEngine(timing);
    const bool overflow = runSamples(audio, midi, timing);
    finishBlock(audio.numSamples, timing, overflow);
}

// The audio side's performance state starts afresh (prepare; no block runs meanwhile).
void BlockPerformer::resetPerformanceState() noexcept
{
    settingsStale = true;
    evolveState.running = false;
    evolveHolds.fill(0);
    controlSampleCounter = 0;
    fieldPosition = { ParameterWord::valueOf(parameterWords[parameterIndex::fieldOrder]->load()),
                      ParameterWord::valueOf(parameterWords[parameterIndex::fieldForm]->load()) };
    transportMemory.reset();
    axisHolds.fill(0);
    blockEndPosition = 0.0;
    traceRecorder->reset();
    tracePlaying = false;
}

// The transport started, stopped or jumped: the performance layer follows the engine's resync.
void BlockPerformer::resetAfterResync() noexcept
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

void BlockPerformer::refreshParameterCopy(std::size_t index) noexcept
{
    lastAdoptedWords[index] = ParameterWord::refreshed(parameterWords[index]->load(), lastAdoptedWords[index]);
    audioValues[index] = ParameterWord::valueOf(lastAdoptedWords[index]);
}

void BlockPerformer::adoptParameterValue(std::size_t index, std::uint64_t expectedWord, float value) noexcept
{
    const auto adoption =
        parameterWords[index]->adopt(expectedWord, sanitiseParameterValue(index, value), lastAdoptedWords[index]);
    if (adoption.written)
        parameterWrites.fetch_add(1);
    lastAdoptedWords[index] = adoption.lastAdopted;
    audioValues[index] = adoption.audioValue;
}

bool BlockPerformer::synchroniseWithSession() noexcept
{
    // A sequence lock against setStateInformation: the words are only taken when no restore ran meanwhile.
    const auto generation = fromPlugin.stateGeneration.load();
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
            words[index] = ParameterWord::refreshed(parameterWords[index]->load(), words[index]);
            changed = changed || words[index] != lastAdoptedWords[index];
        }
    }

    if (fromPlugin.stateGeneration.load() != generation)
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

bool BlockPerformer::takeReferenceAnalyses() noexcept
{
    const bool hadImprint = currentPreparedImprint() != nullptr;
    const auto generation = imprintGeneration;
    analysisInUse = exchanges.analyses.take();
    if (analysisInUse != nullptr)
        refreshCachedImprint();
    return imprintGeneration != generation || hadImprint != (currentPreparedImprint() != nullptr);
}

// The copy of the current reference's prepared imprint that outlives the set in use (audio thread, with a set in
// use). Its generation advances only when its content changes, so the engine sees a new imprint only then.
void BlockPerformer::refreshCachedImprint() noexcept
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

const PreparedImprint* BlockPerformer::currentPreparedImprint() const noexcept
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
bool BlockPerformer::adoptSnapshot() noexcept
{
    if (! exchanges.snapshots->takeFresh())
        return false;

    const auto& snapshot = exchanges.snapshots->current();
    audioModel = &snapshot.model;
    const auto& sound = snapshot.model.sounds[SessionModel::currentSound];
    bool changed = false;

    if (snapshot.newEdit
        && snapshot.editGeneration != fromAudio.lastAdoptedEditGeneration.load(std::memory_order_relaxed))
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
        fromAudio.recalledScene.exchange(0);
        lastSceneRecallCode =
            static_cast<std::uint32_t>(std::lround(sceneRecallSteps * sound.parameters[parameterIndex::scene]));
        lastSceneRecallCounter = ParameterWord::upperHalf(snapshot.parameterWords[parameterIndex::scene]);
        pendingScene = 0;
        tracePlaying = false;
        adoptSoundRecord(sound);
        fromAudio.lastAdoptedEditGeneration.store(snapshot.editGeneration, std::memory_order_relaxed);
    }
    else
    {
        // A scene that this thread recalled and the message thread has not taken over yet stays in use.
        const auto recalled = fromAudio.recalledScene.load();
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
        if (motionFilterVersion != fromAudio.activeMotionFilterVersion.load()
            || handoverVersion != fromAudio.activeHandoverVersion.load())
        {
            engine.setVersions(motionFilterVersion, handoverVersion);
            fromAudio.activeMotionFilterVersion.exchange(motionFilterVersion);
            fromAudio.activeHandoverVersion.exchange(handoverVersion);
        }
        engine.reset();
        settingsStale = true;
        traceRecorder->reset();
        currentSourceGeneration = snapshot.restoreCount;
        fromAudio.lastAdoptedRestoreCount.store(snapshot.restoreCount, std::memory_order_relaxed);
    }
    return changed;
}

void BlockPerformer::adoptSoundRecord(const SoundRecord& sound) noexcept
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

void BlockPerformer::applyEvolveChange(const EngineSettings& settings) noexcept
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
        const auto value = sanitiseParameterValue(index, values[index]);
        const auto desired = (controlled & ~std::uint64_t { 0xffff'ffffu }) | ParameterWord::compose(0, value, false);
        auto expected = controlled;
        if (parameterWords[index]->compareExchange(expected, desired))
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

EngineSettings BlockPerformer::baseEngineSettings() const noexcept
{
    auto settings = EngineSettings::fromSound(audioValues);
    settings.seed = evolveState.randomState.engineSeed;
    return settings;
}

EngineSettings BlockPerformer::buildEngineSettings() const noexcept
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
void BlockPerformer::applyEngineSettings() noexcept
{
    if (engineSettings.imprint.valid)
        if (const auto* imprint = currentPreparedImprint())
            engine.setImprint(engineSettings.imprint.generation, *imprint);
    auto record = engineSettings;
    engine.applySettings(record);
}

void BlockPerformer::applyPerformanceField(BufferSettings& settings) const noexcept
{
    applyPerformanceFieldToBufferSettings(settings, audioValues, *currentField, fieldPosition[0], fieldPosition[1]);
}

bool BlockPerformer::isSelectedAlgorithmUnavailable() const noexcept
{
    const auto code = static_cast<std::size_t>(choiceCode(audioValue(parameterIndex::algorithm)));
    if (! fitsLatency(static_cast<std::uint32_t>(code), latencySamples))
        return true;
    return algorithmTable[code].needsReference && currentPreparedImprint() == nullptr;
}

void BlockPerformer::dispatchMidiUntil(MidiCursor& midi, int until) noexcept
{
    while (midi.cursor != midi.end)
    {
        const auto& event = *midi.cursor;
        if (event.samplePosition > until)
            return;
        if (midi.dispatched >= midiEventLimit)
        {
            midi.overflow = true;
            return;
        }
        ++midi.cursor;
        ++midi.dispatched;

        if (event.size < 3)
            continue;

        // The data bytes are tested as they came; only the note number and the bend take their low seven bits.
        const int status = event.bytes[0];
        const int channel = status & 0x0F;
        const int type = status & 0xF0;
        const int data1 = event.bytes[1];
        const int data2 = event.bytes[2];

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

void BlockPerformer::publishStatus(bool hostTempoUsed) noexcept
{
    auto& buffer = exchanges.bufferStatus.writerSlot();
    engine.getBufferStatus(buffer);
    buffer.hostTempoUsed = hostTempoUsed;
    buffer.axisHoldActive = axisHolds[0] > 0 || axisHolds[1] > 0;
    exchanges.bufferStatus.publishWriterSlot();

    engine.getStatus(exchanges.engineStatus.writerSlot());
    exchanges.engineStatus.publishWriterSlot();
}

// The records built from the audio values: only when a value changed, or the engine lost its settings.
void BlockPerformer::refreshSettings(bool valuesChanged) noexcept
{
    if (! valuesChanged && ! settingsStale)
        return;

    parameterBufferSettings = BufferSettings::fromParameters(audioValues);
    baseSettings = baseEngineSettings();
    randomSettings = RandomSettings::fromSound(audioValues);
    engineSettings = buildEngineSettings();
    selectedUnavailable = isSelectedAlgorithmUnavailable();
    engineSettingsPending = true;
}

// The block's buffer-engine settings and the host's transport; a start, stop or jump resynchronises.
BlockPerformer::BlockTiming BlockPerformer::followHost(const BlockTransport& transport, int numSamples,
                                                       bool bypassed) noexcept
{
    const double sampleRate = engine.getSampleRate();

    blockSettings = parameterBufferSettings;
    if (bypassed || selectedUnavailable)
        blockSettings.bypass = true;

    BlockTiming timing;
    timing.bypassed = bypassed;
    timing.transport = transport;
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
void BlockPerformer::applyBlockBufferSettings() noexcept
{
    applyPerformanceField(blockSettings);
    if (settingsStale || ! (blockSettings == appliedBufferSettings))
    {
        engine.applyBufferSettings(blockSettings);
        appliedBufferSettings = blockSettings;
    }
}

// The engine's records and clocks for the block, before the samples run.
void BlockPerformer::configureEngine(const BlockTiming& timing) noexcept
{
    const auto& transport = timing.transport;
    applyBlockBufferSettings();
    engine.setHostPosition(transport.position, transport.playing, transport.beatsPerBar, transport.positionValid);

    ClockInput clockInput;
    clockInput.tempo = engine.getEngineWideSettings().tempo;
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
double BlockPerformer::samplePosition(const BlockTiming& timing, int sample) const noexcept
{
    const auto& transport = timing.transport;
    if (timing.fieldOn)
        return hostClock.positionAfter(static_cast<std::uint64_t>(sample));
    if (transport.positionValid && ! transport.playing)
        return transport.position;
    return transport.position + sample * timing.beatsPerSample;
}

// The parameters the XY axes drive: ORDER and FORM with the field on, else DIVIDE and BUFFER or BUFFER BEATS.
std::array<std::size_t, 2> BlockPerformer::axisParameters() const noexcept
{
    namespace id = parameterIndex;
    if (audioValue(id::fieldEnabled) >= 0.5f)
        return { id::fieldOrder, id::fieldForm };
    return { id::divide, audioValue(id::bufferSync) >= 0.5f ? id::bufferBeats : id::buffer };
}

bool BlockPerformer::isAxisHeldOrLocked(int axis) const noexcept
{
    const auto k = static_cast<std::size_t>(axis);
    if (axisHolds[k] > 0)
        return true;
    return (fromPlugin.axisLockMask.load(std::memory_order_acquire) & (1u << k)) != 0
           && fromPlugin.lockAxes[k].load(std::memory_order_relaxed) == axisParameters()[k];
}

// A hold belongs to the parameter its axis drives: an axis that moved to another parameter loses its hold.
void BlockPerformer::rebindAxisHolds(const std::array<std::size_t, 2>& axes) noexcept
{
    for (std::size_t k = 0; k < 2; ++k)
        if (axes[k] != axisHoldParameters[k])
        {
            axisHolds[k] = 0;
            axisHoldParameters[k] = axes[k];
        }
}

// A parameter of an axis that changed from outside holds that axis for a quarter of a second.
void BlockPerformer::updateAxisHolds() noexcept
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
void BlockPerformer::scheduleSceneRecall(const BlockTiming& timing) noexcept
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
bool BlockPerformer::applyDueSceneRecall(double position, BlockTiming& timing) noexcept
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
    fromAudio.recalledScene.store(scene);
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
void BlockPerformer::takeTraceCommand(const BlockTransport& transport) noexcept
{
    const auto command = fromSession.traceCommand.exchange(0);
    if (command == traceCommand::arm)
    {
        const auto space =
            audioValue(parameterIndex::fieldEnabled) >= 0.5f ? TraceStore::fieldSpace : TraceStore::axisSpace;
        traceRecorder->arm(space,
                           TraceRecorder::lengthFor(transport.beatsPerBar, audioValue(parameterIndex::traceLength)));
        tracePlaying = false;
        traceStamp = currentSourceGeneration;
    }
    else if (command == traceCommand::stop)
    {
        traceRecorder->stop();
    }
}

// While an axis-space trace plays, the block starts from the trace's last axis values.
void BlockPerformer::applyTraceAxesAtBlockStart() noexcept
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
bool BlockPerformer::traceApplies(bool fieldOn) const noexcept
{
    return audioValue(parameterIndex::tracePlay) >= 0.5f && currentTrace->isPlayable()
           && currentTrace->space == (fieldOn ? TraceStore::fieldSpace : TraceStore::axisSpace);
}

// With no trace playing and the field off, the control update would apply the block's own settings again, which
// changes nothing: it then runs only where it has work.
bool BlockPerformer::controlUpdateDoesWork() const noexcept
{
    const bool fieldOn = audioValue(parameterIndex::fieldEnabled) >= 0.5f;
    return tracePlaying || fieldOn || traceApplies(fieldOn);
}

// Every 16th sample: trace playback, the field's slew and the buffer settings that follow from them.
void BlockPerformer::controlUpdate(double position) noexcept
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
void BlockPerformer::updateEvolveHolds() noexcept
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
void BlockPerformer::recordTrace(const BlockTiming& timing, int start, int count) noexcept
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

void BlockPerformer::countDown(std::uint32_t samples) noexcept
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
bool BlockPerformer::runSamples(const BlockAudio& audio, std::span<const MidiEvent> midi, BlockTiming& timing) noexcept
{
    const int numSamples = audio.numSamples;
    const float* inputLeft = audio.left;
    const float* inputRight = audio.right != nullptr ? audio.right : inputLeft;
    float* outputLeft = audio.left;
    float* outputRight = audio.right;
    const bool evolveOn = audioValue(parameterIndex::randomEvolve) >= 0.5f;
    const bool running = ! (timing.transport.positionValid && ! timing.transport.playing);

    MidiCursor midiCursor { midi.data(), midi.data() + midi.size() };
    if (numSamples == 0)
        applyDueSceneRecall(samplePosition(timing, 0), timing);

    // A stereo level meter follows the engine's own frames inside its meter pass; otherwise it takes the input, held
    // before the engine writes its output over it, and the output afterwards.
    LevelMeter* engineLevels =
        exchanges.levelMeter.isStereo() && outputRight != nullptr ? &exchanges.levelMeter : nullptr;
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
            exchanges.levelMeter.accumulate(heldLeft.data(), heldRight.data(), left, right != nullptr ? right : left,
                                            count);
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
bool BlockPerformer::stepEvolve(const BlockTiming& timing, float left, float right, int sample, bool running) noexcept
{
    envelope.update(left, right);
    evolvedSettings = baseSettings;
    return evolveState.advance(evolvedSettings, randomSettings, samplePosition(timing, sample), timing.transport.tempo,
                               timing.transport.beatsPerBar, running, envelope.summary());
}

// The sound EVOLVE produced goes into the parameters and, through them, into the engine.
void BlockPerformer::applyEvolveStep() noexcept
{
    applyEvolveChange(evolvedSettings);
    applyEngineSettings();
    engineSettingsPending = false;
}

// Where the run from `start` ends: at the next event still to be played, or nowhere (past every sample) when none
// is left or the block's events overflowed.
int BlockPerformer::nextEventPosition(const MidiCursor& midi, int start) noexcept
{
    if (midi.cursor == midi.end || midi.overflow)
        return std::numeric_limits<int>::max();
    return std::max(midi.cursor->samplePosition, start + 1);
}

// A finished recording becomes the trace in use and goes to the message thread with its source generation.
void BlockPerformer::finishTrace() noexcept
{
    if (traceRecorder->takeFinished())
    {
        traceStaging->trace = traceRecorder->getStore();
        traceStaging->sourceGeneration = traceStamp;
        exchanges.finishedTraces->write(*traceStaging);
        currentTrace = &traceStaging->trace;
    }
    fromAudio.traceState.store(traceRecorder->stateWord());
}

void BlockPerformer::finishBlock(int numSamples, const BlockTiming& timing, bool midiOverflow) noexcept
{
    const auto& transport = timing.transport;

    if (midiOverflow)
        for (int channel = 0; channel < 16; ++channel)
            engine.allNotesOff(channel);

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
    exchanges.levelMeter.publish();

    // Filled in the exchange's own slot.
    auto& status = exchanges.performance.writerSlot();
    evolveState.copyInto(status.evolve);
    status.settings = baseSettings;
    status.envelope = envelope.summary();
    status.sourceGeneration = currentSourceGeneration;
    status.adoptedEditGeneration = fromAudio.lastAdoptedEditGeneration.load(std::memory_order_relaxed);
    status.adoptionCount = adoptionCounter;
    status.evolveWords = evolveControlledWords;
    status.position = lastSamplePosition;
    status.tempo = transport.tempo;
    status.beatsPerBar = transport.beatsPerBar;
    exchanges.performance.publishWriterSlot();
}

} // namespace vorlen::v5
