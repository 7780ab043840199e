// The session host's edits: the algorithm and motion-shape choices and their repair, scenes, compare slots and
// traces. Message thread, with the session mutex held (stopTrace alone runs without it); the audio thread never
// enters this file and never waits for the mutex.
#include "V5/Session/SessionHost.h"

#include "V5/Engine/BufferEngine.h"
#include "V5/Motion/MotionShapes.h"
#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Session/AlgorithmSelection.h"

#include <array>
#include <cmath>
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
    return fitsLatency(code, SessionHost::latencySamples);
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

    // The VARs the slot does not read stay as they are.
    for (std::size_t k = 0; k < guide.startVar.size(); ++k)
        if (! vars::has(algorithmTable[code].keptOnChoice(), k))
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

bool SessionHost::stepAlgorithm(int direction, int family)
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

bool SessionHost::selectAlgorithm(std::uint32_t code)
{
    if (code >= algorithmCount)
        return false;

    const auto operation = [&]
    {
        pushHistory();
        // The sanitiser maps a retained code to its successor, so the code that counts is the one the word holds.
        const auto before = codeOf(hostValue(pi::algorithm));
        setHostParameter(pi::algorithm, static_cast<float>(code) / codeScale, false);
        const auto selected = codeOf(hostValue(pi::algorithm));
        if (selected != before && varsRead(selected) != vars::none)
            writeStartingVars(selected);
        resetUnsupportedMotionTarget(selected);
        finishSoundEdit();
        return true;
    };
    return runSynchronised(false, operation);
}

bool SessionHost::stepMotionShape(int direction)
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

bool SessionHost::selectMotionShape(std::uint32_t index)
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

void SessionHost::applyMotionShape(std::uint32_t index)
{
    setHostParameter(pi::motionShape, static_cast<float>(index) / codeScale, false);
    setHostParameter(pi::motionEnabled, 1.0f, false);
    resetUnsupportedMotionTarget(codeOf(hostValue(pi::algorithm)));
    finishSoundEdit();
}

bool SessionHost::fixSelections()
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

bool SessionHost::resetAlgorithmAndMotion()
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

bool SessionHost::captureScene()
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

std::shared_ptr<const SceneEditGuard> SessionHost::takeSceneEditGuard()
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

bool SessionHost::isSceneEditGuardCurrent(const SceneEditGuard& guard) const
{
    // Compares with the model as the last operation left it: the operations that act on a guard bring the model
    // up to date before they ask.
    const Lock lock(*this);
    return lock && isSceneEditGuardCurrentLocked(guard);
}

bool SessionHost::isSceneEditGuardCurrentLocked(const SceneEditGuard& guard) const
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

bool SessionHost::replaceScene(const SceneEditGuard& guard)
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

bool SessionHost::selectSceneChecked(std::uint32_t scene, const SceneEditGuard& guard)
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

void SessionHost::selectCompareSlot(std::uint32_t compare)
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

void SessionHost::copyCompareSlot()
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

bool SessionHost::armTraceRecording(bool replace)
{
    const auto operation = [&]
    {
        // A trace is never replaced unasked: the editor confirms and calls again with replace.
        if (sessionModel->sounds[SessionModel::currentSound].trace.count != 0 && ! replace)
            return false;

        hostWrite(pi::tracePlay, 0.0f);
        fromSession.traceCommand.store(traceCommand::arm);
        return true;
    };
    return runSynchronised(false, operation);
}

void SessionHost::stopTrace()
{
    // Only the command word and the host parameter: neither needs the model, so the mutex is not taken.
    fromSession.traceCommand.store(traceCommand::stop);
    hostWrite(pi::tracePlay, 0.0f);
}
} // namespace vorlen::v5
