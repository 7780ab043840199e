// The processor's session side: bringing the model up to date, handing it to the audio thread, and the operations
// that the editor calls. Everything here runs on the message thread with the session mutex held (stopTrace alone
// runs without it); the audio thread never enters this file and never waits for the mutex.
#include "V5/Plugin/Processor.h"

#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Session/AlgorithmSelection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

// ALGORITHM and MOTION SHAPE store code / 255.
constexpr float codeScale = 255.0f;
constexpr std::uint32_t motionShapeCodes = static_cast<std::uint32_t>(motionShapeCount);
// SCENE RECALL stores scene n as n / sceneCount.
constexpr float sceneRecallScale = static_cast<float>(SessionModel::sceneCount);

// The randomiser and EVOLVE settings: undo keeps them, and the history does not look at them.
constexpr std::size_t firstRandomiserParameter = pi::randomMode;
constexpr std::size_t lastRandomiserParameter = pi::randomLockSeed;

constexpr bool isRandomiserParameter(std::size_t index) noexcept
{
    return index >= firstRandomiserParameter && index <= lastRandomiserParameter;
}

float hostValue(const Processor& processor, std::size_t index) noexcept
{
    return ParameterWord::valueOf(processor.getHostParameter(index).word().load());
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

// A code the table holds whose latency fits the plug-in's fixed latency.
bool isRunnableCode(std::uint32_t code) noexcept
{
    return fitsLatency(code, Processor::latencySamples);
}

// The guide's shapes are identifiers of the table; an identifier the table lacks falls back to its first shape.
std::uint32_t motionShapeIndex(std::string_view identifier) noexcept
{
    for (std::uint32_t index = 0; index < motionShapeCodes; ++index)
        if (motionShapes[index].identifier == identifier)
            return index;
    return 0;
}
// The first free scene after `scene`, going round from H to A (A first when `scene` is 0); 0 when all are occupied.
std::uint32_t firstFreeSceneAfter(const SessionModel& model, std::uint32_t scene) noexcept
{
    for (std::uint32_t i = 0; i < SessionModel::sceneCount; ++i)
    {
        const auto candidate = (scene + i) % SessionModel::sceneCount + 1;
        if (! model.isSceneOccupied(candidate))
            return candidate;
    }
    return 0;
}

// The algorithm guide's starting point for a runnable code: VAR A to D, the first suggested motion shape and the
// motion settings, and Buffer Resonance's own buffer.
void writeGuideStart(std::array<float, parameterCount>& values, std::uint32_t code) noexcept
{
    const auto& guide = algorithmGuide[code];

    // The row's kept VARs stay as they are: the ones the slot does not read.
    for (std::size_t k = 0; k < guide.startVar.size(); ++k)
        if (! vars::has(algorithmTable[code].keptOnChoice, k))
            values[pi::varA + k] = guide.startVar[k];

    values[pi::motionShape] = static_cast<float>(motionShapeIndex(guide.motionShapes[0])) / codeScale;
    values[pi::motionEnabled] = 1.0f;
    values[pi::motionAutoMap] = 1.0f;
    values[pi::motionTarget] = 0.0f;
    values[pi::motionDepth] = guide.startMotionDepth;

    if (isSlot(code, Slot::bufferResonance))
    {
        // A divide of 8 over a 128 ms buffer.
        values[pi::divide] = static_cast<float>(BufferEngine::normalisedFromDivide(8.0));
        values[pi::buffer] = static_cast<float>(BufferEngine::normalisedFromBufferMs(128.0));
        values[pi::bufferSync] = 0.0f;
        values[pi::transition] = 0.5f;
        values[pi::smooth] = 0.65f;
    }
}
} // namespace

Processor::SessionLock::SessionLock(const Processor& processor) : owner(processor.sessionOwner)
{
    if (owner.load() == std::this_thread::get_id())
        return;

    lock = std::unique_lock<std::mutex>(processor.sessionMutex);
    owner.store(std::this_thread::get_id());
}

Processor::SessionLock::~SessionLock()
{
    // The mark goes before the mutex is released, so that no other thread finds it set for itself.
    if (lock.owns_lock())
        owner.store(std::thread::id {});
}

void Processor::syncSession()
{
    auto& model = *sessionModel;
    auto& current = model.sounds[SessionModel::currentSound];

    // The audio thread wrote a recalled scene's parameter values into the host words already; the rest of the
    // scene is taken over here, once per recall.
    const auto recalled = recalledScene.load();
    if (recalled != lastSeenRecalledScene)
    {
        if (model.isSceneOccupied(recalled))
        {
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

    copyHostValuesIntoSound();

    if (performanceStatusExchange.takeFresh())
        statusSeen = true;

    // A status counts only when it was produced from the sound that the model published last.
    if (statusSeen)
    {
        const auto& status = performanceStatusExchange.current();
        if (status.sourceGeneration == restoreCount && status.adoptedEditGeneration == editGeneration)
        {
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

            // Each EVOLVE change becomes one undo step, in the order of its serial.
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

            current.parameters = hostValues;
            current.applyEngineSettings(status.settings);
            current.upgradeSupersededAlgorithm();
            const auto evolvedValues = current.parameters;
            current.parameters = hostValues;

            // A word whose counter and mark are still those EVOLVE saw was not written since: the evolved value
            // stands. Otherwise the host's newer value wins.
            for (std::size_t k = 0; k < evolveWordCount; ++k)
            {
                const auto index = firstEvolveParameter + k;
                const auto word = hostParameters[index]->word().load();
                if (ParameterWord::upperHalf(word) == ParameterWord::upperHalf(status.evolveWords[k]))
                    current.parameters[index] = evolvedValues[index];
            }

            current.randomState = status.evolve.randomState;

            if (adopted)
                pushHistory();
        }
    }

    // A trace recorded under an earlier restore belongs to a session that is gone.
    if (traceExchange->takeFresh())
    {
        const auto& finished = traceExchange->current();
        if (finished.sourceGeneration == restoreCount)
        {
            current.trace = finished.trace;
            publishSession(false, false);
        }
    }
}

PerformanceStatus Processor::readPerformanceStatus()
{
    // Inside an operation this thread holds the mutex already, and the lock refuses only then.
    const SessionLock lock(*this);
    statusSeen = performanceStatusExchange.takeFresh() || statusSeen;
    return performanceStatusExchange.current();
}

void Processor::publishSession(bool newEdit, bool forceSourceChange)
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
    snapshot.newEdit = editGeneration != lastAdoptedEditGeneration.load();
    snapshot.audioReset = forceSourceChange || restoreCount != lastAdoptedRestoreCount.load();
    snapshot.restoreCount = restoreCount;
    for (std::size_t index = 0; index < parameterCount; ++index)
        snapshot.parameterWords[index] = hostParameters[index]->word().load();

    snapshotExchange->write(snapshot);
}

bool Processor::stepAlgorithm(int direction, int family)
{
    if (direction == 0)
        return false;

    const auto operation = [&]
    {
        const auto& current = sessionModel->sounds[SessionModel::currentSound];
        const auto code = codeOf(current.parameters[pi::algorithm]);
        const auto next =
            nextSelectableAlgorithm(code, direction, latencySamples, family, isReferenceAnalysed(current.referenceId));
        if (! next.found || next.code == code)
            return false;

        pushHistory();
        setHostParameter(pi::algorithm, static_cast<float>(next.code) / codeScale, false);
        // A slot that reads none of VAR A to D leaves them for the next one.
        if (varsRead(next.code) != vars::none)
            writeStartingVars(next.code);
        resetUnsupportedMotionTarget(next.code);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::selectAlgorithm(std::uint32_t code)
{
    if (code >= algorithmCount)
        return false;

    const auto operation = [&]
    {
        pushHistory();
        // The sanitiser maps a retained code to its successor, so the code that counts is the one the word holds.
        const auto before = codeOf(hostValue(*this, pi::algorithm));
        setHostParameter(pi::algorithm, static_cast<float>(code) / codeScale, false);
        const auto selected = codeOf(hostValue(*this, pi::algorithm));
        if (selected != before && varsRead(selected) != vars::none)
            writeStartingVars(selected);
        resetUnsupportedMotionTarget(selected);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::stepMotionShape(int direction)
{
    if (direction == 0)
        return false;

    const auto operation = [&]
    {
        pushHistory();
        const auto code = codeOf(sessionModel->sounds[SessionModel::currentSound].parameters[pi::motionShape]);
        std::uint32_t index = 0;
        if (code < motionShapeCodes)
            index = direction > 0 ? (code + 1) % motionShapeCodes : (code + motionShapeCodes - 1) % motionShapeCodes;
        applyMotionShape(index);
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::selectMotionShape(std::uint32_t index)
{
    if (index >= motionShapeCodes)
        return false;

    const auto operation = [&]
    {
        pushHistory();
        applyMotionShape(index);
        return true;
    };
    return runSynchronised(false, operation);
}

void Processor::applyMotionShape(std::uint32_t index)
{
    setHostParameter(pi::motionShape, static_cast<float>(index) / codeScale, false);
    setHostParameter(pi::motionEnabled, 1.0f, false);
    resetUnsupportedMotionTarget(codeOf(hostValue(*this, pi::algorithm)));
    finishSoundEdit();
}

bool Processor::fixSelections()
{
    const auto operation = [&]
    {
        const auto& current = sessionModel->sounds[SessionModel::currentSound].parameters;
        auto fixed = current;

        if (! isRunnableCode(codeOf(fixed[pi::algorithm])))
        {
            // The repair never picks an algorithm that waits for a reference.
            const auto next = nextSelectableAlgorithm(codeOf(fixed[pi::algorithm]), 1, latencySamples, -1, false);
            if (! next.found)
                return false;
            fixed[pi::algorithm] = static_cast<float>(next.code) / codeScale;
        }

        if (codeOf(fixed[pi::motionShape]) >= motionShapeCodes)
            fixed[pi::motionShape] = 0.0f;

        const auto target = motionTargetOf(fixed[pi::motionTarget]);
        if (! keepsMotionTarget(codeOf(fixed[pi::algorithm]), target))
            fixed[pi::motionTarget] = 0.0f;

        if (fixed == current)
            return false;

        pushHistory();
        for (const auto index : { pi::algorithm, pi::motionShape, pi::motionTarget })
            if (fixed[index] != current[index])
                setHostParameter(index, fixed[index], false);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::resetAlgorithmAndMotion()
{
    const auto operation = [&]
    {
        const auto& current = sessionModel->sounds[SessionModel::currentSound].parameters;
        const auto code = codeOf(current[pi::algorithm]);
        if (! isRunnableCode(code))
            return false;

        auto reset = current;
        writeGuideStart(reset, code);
        if (reset == current)
            return false;

        pushHistory();
        for (std::size_t index = 0; index < parameterCount; ++index)
            if (reset[index] != current[index])
                setHostParameter(index, reset[index], false);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::captureScene()
{
    const auto operation = [&]
    {
        auto& model = *sessionModel;
        auto scene = model.currentScene;
        if (scene == 0 || model.isSceneOccupied(scene))
        {
            scene = firstFreeSceneAfter(model, scene);
            if (scene == 0)
                return false;
        }

        model.sounds[scene] = model.sounds[SessionModel::currentSound];
        model.sceneMask |= 1u << (scene - 1);
        model.currentScene = scene;
        publishSession(false, false);
        return true;
    };
    return runSynchronised(false, operation);
}

std::shared_ptr<const SceneEditGuard> Processor::takeSceneEditGuard()
{
    const auto operation = [&]
    {
        const auto& model = *sessionModel;
        auto guard = std::make_shared<SceneEditGuard>();
        guard->currentSound = model.sounds[SessionModel::currentSound];
        guard->hasScene = model.isSceneOccupied(model.currentScene);
        if (guard->hasScene)
            guard->sceneSound = model.sounds[model.currentScene];
        guard->restoreCount = restoreCount;
        guard->scene = model.currentScene;
        guard->compareSlot = model.compareSlot;
        return std::shared_ptr<const SceneEditGuard> { std::move(guard) };
    };
    return runSynchronised(std::shared_ptr<const SceneEditGuard> {}, operation);
}

bool Processor::isSceneEditGuardCurrent(const SceneEditGuard& guard) const
{
    // Compares with the model as the last operation left it: the operations that act on a guard bring the model
    // up to date before they ask.
    const SessionLock lock(*this);
    return lock && isSceneEditGuardCurrentLocked(guard);
}

bool Processor::isSceneEditGuardCurrentLocked(const SceneEditGuard& guard) const
{
    const auto& model = *sessionModel;
    if (guard.restoreCount != restoreCount || guard.scene != model.currentScene
        || guard.compareSlot != model.compareSlot)
        return false;

    if (! model.sounds[SessionModel::currentSound].equals(guard.currentSound, true))
        return false;

    const bool hasScene = model.isSceneOccupied(model.currentScene);
    if (hasScene != guard.hasScene)
        return false;

    return ! hasScene || model.sounds[model.currentScene].equals(guard.sceneSound, true);
}

bool Processor::replaceScene(const SceneEditGuard& guard)
{
    const auto operation = [&]
    {
        if (! isSceneEditGuardCurrentLocked(guard) || ! guard.hasScene)
            return false;

        sessionModel->sounds[guard.scene] = sessionModel->sounds[SessionModel::currentSound];
        publishSession(false, false);
        return true;
    };
    return runSynchronised(false, operation);
}

bool Processor::selectSceneChecked(std::uint32_t scene, const SceneEditGuard& guard)
{
    if (scene < 1 || scene > SessionModel::sceneCount)
        return false;

    const auto operation = [&]
    {
        if (! isSceneEditGuardCurrentLocked(guard))
            return false;

        advanceSourceRequestCounter();
        sessionModel->currentScene = scene;
        pushHistory();
        // An occupied scene is recalled by the audio thread at the scene boundary, and the model takes it over
        // from there; an empty one only becomes the target of the next capture.
        if (sessionModel->isSceneOccupied(scene))
            hostWrite(pi::scene, static_cast<float>(scene) / sceneRecallScale);
        else
            publishSession(false, false);
        return true;
    };
    return runSynchronised(false, operation);
}

void Processor::selectCompareSlot(std::uint32_t compare)
{
    if (compare > 1)
        return;

    const auto operation = [&]
    {
        advanceSourceRequestCounter();
        auto& model = *sessionModel;
        auto& current = model.sounds[SessionModel::currentSound];
        model.sounds[SessionModel::firstCompareSlot + model.compareSlot] = current;
        pushHistory();
        current = model.sounds[SessionModel::firstCompareSlot + compare];
        model.compareSlot = compare;
        writeSoundParameters(current);
        // The copy back gives the sound the SCENE RECALL that the audio thread already followed; the slot's own
        // value would make it recall that scene once more.
        finishSoundEdit();
        return true;
    };
    runSynchronised(false, operation);
}

void Processor::copyCompareSlot()
{
    const auto operation = [&]
    {
        auto& model = *sessionModel;
        const std::uint32_t other = model.compareSlot == 0 ? 1 : 0;
        model.sounds[SessionModel::firstCompareSlot + other] = model.sounds[SessionModel::currentSound];
        publishSession(false, false);
        return true;
    };
    runSynchronised(false, operation);
}

bool Processor::undoRandom()
{
    return runSynchronised(false, [&] { return stepHistory(false); });
}

bool Processor::redoRandom()
{
    return runSynchronised(false, [&] { return stepHistory(true); });
}

bool Processor::armTraceRecording(bool replace)
{
    const auto operation = [&]
    {
        // A trace is never replaced unasked: the editor confirms and calls again with replace.
        if (sessionModel->sounds[SessionModel::currentSound].trace.count != 0 && ! replace)
            return false;

        hostWrite(pi::tracePlay, 0.0f);
        traceCommand.store(traceArm);
        return true;
    };
    return runSynchronised(false, operation);
}

void Processor::stopTrace()
{
    // Only the command word and the host parameter: neither needs the model, so the mutex is not taken.
    traceCommand.store(traceStop);
    hostWrite(pi::tracePlay, 0.0f);
}

bool Processor::setMotionFilterVersion(std::uint32_t version)
{
    return setModeWord(&SessionModel::motionFilterVersion, version);
}

bool Processor::setHandoverVersion(std::uint32_t version)
{
    return setModeWord(&SessionModel::handoverVersion, version);
}

bool Processor::setModeWord(std::uint32_t SessionModel::*word, std::uint32_t version)
{
    if (version != 1 && version != 2)
        return false;

    // No sync and a plain publish: the engine takes the version at its next preparation or source change.
    const SessionLock lock(*this);
    if (! lock)
        return false;
    (*sessionModel).*word = version;
    publishSession(false, false);
    return true;
}

SessionStatus& Processor::getSessionStatus(SessionStatus& status)
{
    return runSynchronised<SessionStatus&>(status, [&]() -> SessionStatus& { return fillSessionStatus(status); });
}

SessionStatus& Processor::fillSessionStatus(SessionStatus& status)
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
    status.activeLatency = static_cast<std::uint32_t>(latencyFlag.load());
    status.motionFilterVersion = model.motionFilterVersion;
    status.activeMotionFilterVersion = static_cast<std::uint32_t>(activeMotionFilterVersion.load());
    status.handoverVersion = model.handoverVersion;
    status.activeHandoverVersion = static_cast<std::uint32_t>(activeHandoverVersion.load());
    status.tracePoints = current.trace.count;
    status.traceState = traceState.load();
    status.recalledScene = recalledScene.load();

    status.factoryMatch = currentFactoryMatch();
    if (status.factoryMatch != -1)
        lastFactoryPreset = status.factoryMatch;
    status.lastFactorySound = lastFactoryPreset;

    status.sceneDirty =
        model.isSceneOccupied(model.currentScene) && ! model.sounds[model.currentScene].equals(current, false);

    // An edit that the history has not recorded yet can always be undone: the undo records it first.
    const auto& history = *soundHistory;
    const bool matches = historyMatchesCurrent();
    status.canUndo = ! matches || (history.count > 0 && history.cursor > 0);
    status.canRedo = matches && history.count > 0 && history.cursor + 1 < history.count;

    status.stateRejected = ! stateAccepted.load();
    status.enginesUpgraded = enginesUpgraded.load();
    status.algorithmUnavailable = ! isRunnableCode(code) || (needsReference && ! analysed);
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
    const auto* analyses = analysisExchange.latestPublished();
    const auto* entry = analyses != nullptr ? analyses->find(current.referenceId) : nullptr;
    if (entry != nullptr)
        status.referenceName = entry->reference->name;
    else
        status.referenceName.clear();
    return status;
}

bool Processor::isReferenceAnalysed(std::uint64_t referenceId) const noexcept
{
    const auto* analyses = analysisExchange.latestPublished();
    return analyses != nullptr && analyses->findAnalysed(referenceId) != nullptr;
}

void Processor::pushHistory()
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

bool Processor::historyMatchesCurrent() const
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

bool Processor::stepHistory(bool redo)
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

void Processor::resetUnsupportedMotionTarget(std::uint32_t algorithm)
{
    const auto target = motionTargetOf(hostValue(*this, pi::motionTarget));
    if (! keepsMotionTarget(algorithm, target))
        setHostParameter(pi::motionTarget, 0.0f, false);
}

void Processor::writeStartingVars(std::uint32_t algorithm)
{
    const auto& startVar = algorithmGuide[algorithm].startVar;
    for (std::size_t k = 0; k < startVar.size(); ++k)
        setHostParameter(pi::varA + k, startVar[k], false);
}

void Processor::writeSoundParameters(const SoundRecord& sound)
{
    // SCENE RECALL is a command to the audio thread, not part of the sound: writing it would recall a scene.
    for (std::size_t index = 0; index < parameterCount; ++index)
        if (index != pi::scene)
            setHostParameter(index, sound.parameters[index], false);
}

void Processor::copyHostValuesIntoSound()
{
    readParameterValues(sessionModel->sounds[SessionModel::currentSound].parameters);
}

void Processor::advanceSourceRequestCounter() noexcept
{
    // 0 never names a request.
    sourceRequestCounter =
        sourceRequestCounter == std::numeric_limits<std::uint64_t>::max() ? 1 : sourceRequestCounter + 1;
}

void Processor::hostWrite(std::size_t index, float value)
{
    setHostParameter(index, value, true);
}

void Processor::finishSoundEdit()
{
    copyHostValuesIntoSound();
    pushHistory();
    publishSession(true, false);
}
} // namespace vorlen::v5
