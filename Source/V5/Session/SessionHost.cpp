// The session host's core: the lock, bringing the model up to date, handing it to the audio thread, the undo
// history, the status the editor shows, and saving and restoring. Everything here runs on the message thread (or the
// reference loader's worker) with the session mutex held; the audio thread never enters this file.
#include "V5/Session/SessionHost.h"

#include "V5/Engine/Engine.h"
#include "V5/Motion/MotionFilter.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterWord.h"
#include "V5/Session/FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

constexpr std::size_t firstEvolveParameter = PerformanceStatus::firstEvolveParameter;
constexpr std::size_t evolveWordCount = PerformanceStatus::evolveWordCount;

// The randomiser and EVOLVE settings: undo keeps them, and the history does not look at them.
constexpr std::size_t firstRandomiserParameter = pi::randomMode;
constexpr std::size_t lastRandomiserParameter = pi::randomLockSeed;

constexpr bool isRandomiserParameter(std::size_t index) noexcept
{
    return index >= firstRandomiserParameter && index <= lastRandomiserParameter;
}

std::uint32_t codeOf(float value) noexcept
{
    return static_cast<std::uint32_t>(choiceCode(value));
}

std::uint32_t motionTargetOf(float value) noexcept
{
    return static_cast<std::uint32_t>(
        std::lround(static_cast<double>(lastChoiceIndex(pi::motionTarget)) * static_cast<double>(value)));
}
} // namespace

SessionHost::Lock::Lock(const SessionHost& host) : owner(host.sessionOwner)
{
    if (owner.load() == std::this_thread::get_id())
        return;

    lock = std::unique_lock<std::mutex>(host.sessionMutex);
    owner.store(std::this_thread::get_id());
}

SessionHost::Lock::~Lock()
{
    // The mark goes before the mutex is released, so that no other thread finds it set for itself.
    if (lock.owns_lock())
        owner.store(std::thread::id {});
}

SessionHost::SessionHost(SessionPort& sessionPort, AudioWords& words)
    : port(sessionPort),
      exchanges(words.exchanges),
      fromSession(words.fromSession),
      fromAudio(words.fromAudio),
      fromPlugin(words.fromPlugin),
      sessionModel(SessionModel::create()),
      snapshotScratch(std::make_unique<SessionSnapshot>()),
      soundHistory(std::make_unique<SoundHistory>())
{
    sessionModel->motionFilterVersion = MotionFilter::smoothVersion;
    sessionModel->handoverVersion = Engine::keepOutgoingHandover;
    sessionModel->fixedLatency = 1;
    sessionModel->formatFlag = 1;
    // A save from inside an operation writes the staged model (modelToSave); before the first publish it is the
    // session as constructed.
    snapshotScratch->model = *sessionModel;
    soundHistory->push(sessionModel->sounds[SessionModel::currentSound]);
}

SessionHost::~SessionHost() = default;

void SessionHost::syncSession()
{
    takeRecalledScene();
    copyHostValuesIntoSound();
    takePerformanceStatus();

    // A trace recorded under an earlier restore belongs to a session that is gone.
    if (exchanges.finishedTraces->takeFresh())
    {
        const auto& finished = exchanges.finishedTraces->current();
        if (finished.sourceGeneration == restoreCount)
        {
            sessionModel->sounds[SessionModel::currentSound].trace = finished.trace;
            publishSession(false, false);
        }
    }
}

// The audio thread wrote a recalled scene's parameter values into the host words already; the rest of the scene is
// taken over here, once per recall.
void SessionHost::takeRecalledScene()
{
    auto& model = *sessionModel;
    const auto recalled = fromAudio.recalledScene.load();
    if (recalled == lastSeenRecalledScene)
        return;

    if (model.isSceneOccupied(recalled))
    {
        auto& current = model.sounds[SessionModel::currentSound];
        const auto& scene = model.sounds[recalled];
        current.trace = scene.trace;
        current.identity = scene.identity;
        current.randomState = scene.randomState;
        current.fieldGenerator = scene.fieldGenerator;
        current.referenceId = scene.referenceId;
        model.currentScene = recalled;
    }
    lastSeenRecalledScene = recalled;
}

void SessionHost::takePerformanceStatus()
{
    if (exchanges.performance.takeFresh())
        statusSeen = true;

    // A status counts only when it was produced from the sound that the model published last.
    if (! statusSeen)
        return;
    const auto& status = exchanges.performance.current();
    if (status.sourceGeneration != restoreCount || status.adoptedEditGeneration != editGeneration)
        return;

    auto& current = sessionModel->sounds[SessionModel::currentSound];
    statusValues = { .position = status.position,
                     .tempo = status.tempo,
                     .beatsPerBar = status.beatsPerBar,
                     .envelope = status.envelope };

    const bool adopted = status.adoptionCount != lastAdoptionCount;
    if (adopted)
    {
        // The audio thread adopted a sound and restarted EVOLVE: its serials count from the start again.
        lastAdoptionCount = status.adoptionCount;
        lastAppliedEvolveSerial = 0;
    }

    const auto hostValues = current.parameters;
    takeEvolveHistory(status, hostValues);

    current.parameters = hostValues;
    current.applyEngineSettings(status.settings);
    current.upgradeSupersededAlgorithm();
    const auto evolvedValues = current.parameters;
    current.parameters = hostValues;

    // A word whose counter and mark are still those EVOLVE saw was not written since: the evolved value stands.
    // Otherwise the host's newer value wins.
    for (std::size_t k = 0; k < evolveWordCount; ++k)
    {
        const auto index = firstEvolveParameter + k;
        if (ParameterWord::upperHalf(port.parameterWord(index)) == ParameterWord::upperHalf(status.evolveWords[k]))
            current.parameters[index] = evolvedValues[index];
    }

    current.randomState = status.evolve.randomState;

    if (adopted)
        pushHistory();
}

// Each EVOLVE change becomes one undo step, in the order of its serial.
void SessionHost::takeEvolveHistory(const PerformanceStatus& status,
                                    const std::array<float, parameterCount>& hostValues)
{
    auto& current = sessionModel->sounds[SessionModel::currentSound];
    const auto& history = status.evolve.history;
    for (std::uint32_t k = 0; k < history.count; ++k)
    {
        const auto& entry = history.at(k);
        if (entry.serial <= lastAppliedEvolveSerial)
            continue;
        current.parameters = hostValues;
        current.applyEngineSettings(entry.settings);
        current.upgradeSupersededAlgorithm();
        current.randomState = entry.randomState;
        pushHistory();
        lastAppliedEvolveSerial = entry.serial;
    }
}

PerformanceStatus SessionHost::readPerformanceStatus()
{
    // Inside an operation this thread holds the mutex already, and the lock refuses only then.
    const Lock lock(*this);
    statusSeen = exchanges.performance.takeFresh() || statusSeen;
    return exchanges.performance.current();
}

std::unique_ptr<SessionModel> SessionHost::copySessionModel()
{
    auto copy = SessionModel::create();
    const Lock lock(*this);
    if (! lock)
        return nullptr;
    *copy = *sessionModel;
    return copy;
}

void SessionHost::publishSession(bool newEdit, bool forceSourceChange)
{
    if (newEdit)
    {
        ++editGeneration;
        lastAppliedEvolveSerial = 0;
    }

    // Both flags compare with what the audio thread adopted, not with the previous snapshot, so a snapshot that
    // overwrites one the audio thread never read still carries them.
    auto& snapshot = *snapshotScratch;
    snapshot.model = *sessionModel;
    snapshot.lastSeenRecalledScene = lastSeenRecalledScene;
    snapshot.editGeneration = editGeneration;
    snapshot.newEdit = editGeneration != fromAudio.lastAdoptedEditGeneration.load();
    snapshot.audioReset = forceSourceChange || restoreCount != fromAudio.lastAdoptedRestoreCount.load();
    snapshot.restoreCount = restoreCount;
    for (std::size_t index = 0; index < parameterCount; ++index)
        snapshot.parameterWords[index] = port.parameterWord(index);

    exchanges.snapshots->write(snapshot);
}

bool SessionHost::setMotionFilterVersion(std::uint32_t version)
{
    return setModeWord(&SessionModel::motionFilterVersion, version);
}

bool SessionHost::setHandoverVersion(std::uint32_t version)
{
    return setModeWord(&SessionModel::handoverVersion, version);
}

bool SessionHost::setModeWord(std::uint32_t SessionModel::*word, std::uint32_t version)
{
    if (version != 1 && version != 2)
        return false;

    // No sync and a plain publish: the engine takes the version at its next preparation or source change.
    const Lock lock(*this);
    if (! lock)
        return false;
    (*sessionModel).*word = version;
    publishSession(false, false);
    return true;
}

SessionStatus& SessionHost::getSessionStatus(SessionStatus& status)
{
    return runSynchronised<SessionStatus&>(status, [&]() -> SessionStatus& { return fillSessionStatus(status); });
}

SessionStatus& SessionHost::fillSessionStatus(SessionStatus& status)
{
    const auto& model = *sessionModel;
    const auto& current = model.sounds[SessionModel::currentSound];
    const auto code = codeOf(current.parameters[pi::algorithm]);
    const bool analysed = isReferenceAnalysed(current.referenceId);
    const bool needsReference = code < algorithmCount && algorithmRegistry[code].needsReference;

    status.sceneMask = model.sceneMask;
    status.currentScene = model.currentScene;
    status.compareSlot = model.compareSlot;
    status.fixedLatency = model.fixedLatency;
    status.activeLatency = static_cast<std::uint32_t>(fromPlugin.latencyFlag.load());
    status.motionFilterVersion = model.motionFilterVersion;
    status.activeMotionFilterVersion = static_cast<std::uint32_t>(fromAudio.activeMotionFilterVersion.load());
    status.handoverVersion = model.handoverVersion;
    status.activeHandoverVersion = static_cast<std::uint32_t>(fromAudio.activeHandoverVersion.load());
    status.tracePoints = current.trace.count;
    status.traceState = fromAudio.traceState.load();
    status.recalledScene = fromAudio.recalledScene.load();

    status.factoryMatch = currentFactoryMatch();
    if (status.factoryMatch != -1)
        lastFactoryPreset = status.factoryMatch;
    status.lastFactorySound = lastFactoryPreset;

    status.sceneDirty =
        model.isSceneOccupied(model.currentScene) && ! model.sounds[model.currentScene].equals(current, false);
    fillHistoryStatus(status);

    status.stateRejected = ! fromPlugin.stateAccepted.load();
    status.enginesUpgraded = fromPlugin.enginesUpgraded.load();
    status.algorithmUnavailable = ! fitsLatency(code, latencySamples) || (needsReference && ! analysed);
    const auto fieldSpace =
        current.parameters[pi::fieldEnabled] >= 0.5f ? TraceStore::fieldSpace : TraceStore::axisSpace;
    status.traceSpaceMatches = current.trace.space == fieldSpace;
    status.referenceMissing = needsReference && ! analysed;
    status.referenceAnalysed = analysed;
    status.randomSeed = current.randomState.seed;
    status.randomGeneration = current.randomState.generationCount;
    status.fieldSeed = current.fieldGenerator.seed;
    status.fieldEpoch = current.fieldGenerator.epoch;
    status.referenceId = current.referenceId;
    status.restoreCount = restoreCount;
    status.nextEvolveBoundary = current.randomState.nextEvolveBoundary;
    status.position = statusValues.position;
    const auto* analyses = exchanges.analyses.latestPublished();
    const auto* entry = analyses != nullptr ? analyses->find(current.referenceId) : nullptr;
    if (entry != nullptr)
        status.referenceName = entry->reference->name;
    else
        status.referenceName.clear();
    return status;
}

// An edit that the history has not recorded yet can always be undone: the undo records it first.
void SessionHost::fillHistoryStatus(SessionStatus& status) const
{
    const auto& history = *soundHistory;
    const bool matches = historyMatchesCurrent();
    status.canUndo = ! matches || (history.count > 0 && history.cursor > 0);
    status.canRedo = matches && history.count > 0 && history.cursor + 1 < history.count;
}

bool SessionHost::isReferenceAnalysed(std::uint64_t referenceId) const noexcept
{
    const auto* analyses = exchanges.analyses.latestPublished();
    return analyses != nullptr && analyses->findAnalysed(referenceId) != nullptr;
}

bool SessionHost::undoRandom()
{
    return runSynchronised(false, [&] { return stepHistory(false); });
}

bool SessionHost::redoRandom()
{
    return runSynchronised(false, [&] { return stepHistory(true); });
}

void SessionHost::pushHistory()
{
    // A cursor entry that already stands for the current sound is refreshed in place (a new trace or random
    // state that the match ignores), so that such changes alone never make an undo step.
    if (historyMatchesCurrent())
    {
        soundHistory->cursorEntry() = sessionModel->sounds[SessionModel::currentSound];
        return;
    }
    soundHistory->push(sessionModel->sounds[SessionModel::currentSound]);
}

bool SessionHost::historyMatchesCurrent() const
{
    const auto& history = *soundHistory;
    if (history.count == 0)
        return false;

    const auto& entry = history.cursorEntry();
    const auto& current = sessionModel->sounds[SessionModel::currentSound];
    if (entry.identity != current.identity || ! entry.trace.sameTrace(current.trace)
        || entry.fieldGenerator != current.fieldGenerator || entry.referenceId != current.referenceId
        || entry.randomState.seed != current.randomState.seed
        || entry.randomState.generationCount != current.randomState.generationCount)
        return false;

    // SCENE RECALL and the randomiser settings are not part of what an undo step restores.
    for (std::size_t index = 0; index < parameterCount; ++index)
        if (index != pi::scene && ! isRandomiserParameter(index)
            && entry.parameters[index] != current.parameters[index])
            return false;
    return true;
}

bool SessionHost::stepHistory(bool redo)
{
    // A redo only continues from the entry that stands for the current sound; an unrecorded edit has no future.
    if (redo && ! historyMatchesCurrent())
        return false;
    pushHistory();

    auto& history = *soundHistory;
    if (redo && history.count > 0 && history.cursor + 1 < history.count)
        ++history.cursor;
    else if (! redo && history.count > 0 && history.cursor > 0)
        --history.cursor;
    else
        return false;

    // A reference load still running belongs to the sound being left.
    advanceSourceRequestCounter();

    auto& current = sessionModel->sounds[SessionModel::currentSound];
    const auto sceneRecall = current.parameters[pi::scene];
    std::array<float, lastRandomiserParameter - firstRandomiserParameter + 1> randomiser {};
    std::copy(current.parameters.begin() + firstRandomiserParameter,
              current.parameters.begin() + lastRandomiserParameter + 1, randomiser.begin());

    current = history.cursorEntry();
    current.parameters[pi::scene] = sceneRecall;
    std::copy(randomiser.begin(), randomiser.end(), current.parameters.begin() + firstRandomiserParameter);

    writeSoundParameters(current);
    publishSession(true, false);
    return true;
}

float SessionHost::hostValue(std::size_t index) const noexcept
{
    return ParameterWord::valueOf(port.parameterWord(index));
}

void SessionHost::resetUnsupportedMotionTarget(std::uint32_t algorithm)
{
    const auto target = motionTargetOf(hostValue(pi::motionTarget));
    if (! keepsMotionTarget(algorithm, target))
        setHostParameter(pi::motionTarget, 0.0f, false);
}

void SessionHost::writeStartingVars(std::uint32_t algorithm)
{
    const auto& startVar = algorithmGuide[algorithm].startVar;
    for (std::size_t k = 0; k < startVar.size(); ++k)
        setHostParameter(pi::varA + k, startVar[k], false);
}

void SessionHost::writeSoundParameters(const SoundRecord& sound)
{
    // SCENE RECALL is a command to the audio thread, not part of the sound: writing it would recall a scene.
    for (std::size_t index = 0; index < parameterCount; ++index)
        if (index != pi::scene)
            setHostParameter(index, sound.parameters[index], false);
}

void SessionHost::copyHostValuesIntoSound()
{
    auto& values = sessionModel->sounds[SessionModel::currentSound].parameters;
    for (std::size_t index = 0; index < parameterCount; ++index)
        values[index] = hostValue(index);
}

void SessionHost::advanceSourceRequestCounter() noexcept
{
    // 0 never names a request.
    sourceRequestCounter =
        sourceRequestCounter == std::numeric_limits<std::uint64_t>::max() ? 1 : sourceRequestCounter + 1;
}

void SessionHost::finishSoundEdit()
{
    copyHostValuesIntoSound();
    pushHistory();
    publishSession(true, false);
}

const SessionModel& SessionHost::modelToSave(const Lock& lock)
{
    if (! lock)
    {
        // Asked from inside an operation on this thread (a host that saves from a value notification): this thread
        // holds the mutex and the model is half-way through the edit. The session is saved as the last publish
        // handed it to the audio thread: whole, without the edit under way.
        return snapshotScratch->model;
    }
    // The host words, not only what the audio thread adopted: a host may change a parameter in a process call of no
    // samples and save at once.
    syncSession();
    return *sessionModel;
}

void SessionHost::adoptRestoredModel(const SessionModel& restored)
{
    ++restoreCount;
    *sessionModel = restored;

    soundHistory->clear();
    soundHistory->push(sessionModel->sounds[SessionModel::currentSound]);
    lastFactoryPreset = currentFactoryMatch();
    lastAppliedEvolveSerial = 0;
    statusValues = {};
}

void SessionHost::publishRestoredModel()
{
    publishSession(true, true);
    lastSeenRecalledScene = fromAudio.recalledScene.load();
}

std::int32_t SessionHost::currentFactoryMatch() const
{
    return findFactoryPreset(sessionModel->sounds[SessionModel::currentSound], true);
}
} // namespace vorlen::v5
