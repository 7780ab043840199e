// The processor's session operations, each a forward to its `SessionHost`: the editor, the tests and the hosts call
// them here. Message thread (the reference loader's worker for the reference checks); the audio thread never enters
// this file.
#include "V5/Plugin/Processor.h"

namespace vorlen::v5
{
void Processor::syncSession()
{
    session.syncSession();
}

void Processor::publishSession(bool newEdit, bool forceSourceChange)
{
    session.publishSession(newEdit, forceSourceChange);
}

PerformanceStatus Processor::readPerformanceStatus()
{
    return session.readPerformanceStatus();
}

// Ownership passes to the caller: the model lives until the returned pointer is destroyed, and
// nothing here keeps a second handle to it.
std::unique_ptr<SessionModel> Processor::copySessionModel()
{
    return session.copySessionModel();
}

// `family` goes on unchanged. In `nextSelectableAlgorithm` a negative family means no family
// filter, and a direction of 0 counts as backward.
bool Processor::stepAlgorithm(int direction, int family)
{
    return session.stepAlgorithm(direction, family);
}

bool Processor::selectAlgorithm(std::uint32_t code)
{
    return session.selectAlgorithm(code);
}

bool Processor::stepMotionShape(int direction)
{
    return session.stepMotionShape(direction);
}

bool Processor::selectMotionShape(std::uint32_t index)
{
    return session.selectMotionShape(index);
}

bool Processor::fixSelections()
{
    return session.fixSelections();
}

bool Processor::resetAlgorithmAndMotion()
{
    return session.resetAlgorithmAndMotion();
}

bool Processor::captureScene()
{
    return session.captureScene();
}

// The guard is the token for a later scene edit: `isSceneEditGuardCurrent`, `replaceScene` and
// `selectSceneChecked` take it back by reference, so the caller must hold the shared pointer until
// such a call has returned.
std::shared_ptr<const SceneEditGuard> Processor::takeSceneEditGuard()
{
    return session.takeSceneEditGuard();
}

bool Processor::isSceneEditGuardCurrent(const SceneEditGuard& guard) const
{
    return session.isSceneEditGuardCurrent(guard);
}

bool Processor::replaceScene(const SceneEditGuard& guard)
{
    return session.replaceScene(guard);
}

bool Processor::selectSceneChecked(std::uint32_t scene, const SceneEditGuard& guard)
{
    return session.selectSceneChecked(scene, guard);
}

// There is no result to check, unlike `selectSceneChecked`: a caller that needs the outcome has to
// read it from the session afterwards.
void Processor::selectCompareSlot(std::uint32_t slot)
{
    session.selectCompareSlot(slot);
}

void Processor::copyCompareSlot()
{
    session.copyCompareSlot();
}

bool Processor::undoRandom()
{
    return session.undoRandom();
}

bool Processor::redoRandom()
{
    return session.redoRandom();
}

bool Processor::randomize(bool mutate, bool generate)
{
    return session.randomize(mutate, generate);
}

bool Processor::setRandomSeed(std::uint64_t seed)
{
    return session.setRandomSeed(seed);
}

bool Processor::armTraceRecording(bool replace)
{
    return session.armTraceRecording(replace);
}

// The audio thread takes trace commands from a word in `AudioWords` and hands finished traces back
// through an exchange, so the return of this call does not mean that the trace has arrived.
void Processor::stopTrace()
{
    session.stopTrace();
}

// The result is the session host's answer only. The version that the audio thread runs is
// published separately, in `activeMotionFilterVersion`.
bool Processor::setMotionFilterVersion(std::uint32_t version)
{
    return session.setMotionFilterVersion(version);
}

bool Processor::setHandoverVersion(std::uint32_t version)
{
    return session.setHandoverVersion(version);
}

bool Processor::newField()
{
    return session.newField();
}

bool Processor::variateField()
{
    return session.variateField();
}

// The result is a reference, not a copy, so the caller must keep its `status` object alive for as
// long as it uses either.
SessionStatus& Processor::getSessionStatus(SessionStatus& status)
{
    return session.getSessionStatus(status);
}

bool Processor::loadFactoryPreset(std::uint32_t row)
{
    return session.loadFactoryPreset(row);
}

bool Processor::stepFactoryPreset(int direction)
{
    return session.stepFactoryPreset(direction);
}
} // namespace vorlen::v5
