#pragma once

#include "Imprint/ImprintAnalysisSet.h"
#include "Imprint/ReferenceAudio.h"
#include "V5/Dsp/FixedLatency.h"
#include "V5/Session/AudioWords.h"
#include "V5/Session/PerformanceStatus.h"
#include "V5/Session/SessionModel.h"
#include "V5/Session/SessionPort.h"
#include "V5/Session/SessionStatus.h"
#include "V5/Session/SoundHistory.h"
#include "V5/Session/SourceLoadGuard.h"
#include "V5/Session/TraceStore.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorlen::v5
{
// What a reference commit came to; the plug-in layer words it for the editor.
enum class ReferenceCommit
{
    adopted,
    cancelled,         // the request is no longer current
    invalid,           // invalid or oversized audio
    collision,         // another reference of the bank has the same fingerprint
    noImprint,         // the audio gives no imprint
    bankFull,          // the bank holds its most references
    overBudget,        // the bank would pass its decoded budget
    analysisCancelled, // the session changed while the analysis ran
};

// The session operations: the model, its undo history, and every edit the editor and the hosts make to it, which they
// reach through the processor's `session()`. Message thread (and the reference loader's worker) only, each operation
// under the session mutex; the audio thread never calls in and never waits for the mutex: it meets the session
// through the exchanges and words of `AudioWords`.
class SessionHost
{
public:
    static constexpr int latencySamples = static_cast<int>(fixedLatencySamples);

    // The re-entry guard of the session mutex.
    //
    // The operations notify parameter listeners while they hold the session mutex, and a listener runs on the
    // thread that notifies. Lock marks the thread that holds the mutex: an operation that a listener starts from
    // inside a notification finds its own thread marked and refuses, instead of locking the non-recursive mutex a
    // second time. Another thread simply waits for the mutex.
    class Lock
    {
    public:
        explicit Lock(const SessionHost& host);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        // False when the calling thread is already inside an operation: the caller must refuse.
        explicit operator bool() const noexcept { return lock.owns_lock(); }

    private:
        std::atomic<std::thread::id>& owner;
        std::unique_lock<std::mutex> lock;
    };

    // The words outlive the session host.
    SessionHost(SessionPort& port, AudioWords& words);
    ~SessionHost();
    SessionHost(const SessionHost&) = delete;
    SessionHost& operator=(const SessionHost&) = delete;

    // The session mutex, for the plug-in layer's own steps that change the model outside an operation (prepare).
    std::mutex& mutex() const noexcept { return sessionMutex; }
    // The model, with the session mutex held.
    SessionModel& model() noexcept { return *sessionModel; }

    // With the session mutex held: brings the model up to date with the audio thread and the host, and hands the
    // model to the audio thread.
    void syncSession();
    void publishSession(bool newEdit, bool forceSourceChange);

    // A copy of the newest performance status from the audio thread, taken under the session mutex, as the reference
    // loader's worker reads the same exchange in syncSession.
    PerformanceStatus readPerformanceStatus();
    // A copy of the session model as the last operation left it; nullptr from inside an operation.
    std::unique_ptr<SessionModel> copySessionModel();

    // Session operations (each takes the session mutex).
    bool stepAlgorithm(int direction, int family);
    bool selectAlgorithm(std::uint32_t code);
    bool stepMotionShape(int direction);
    bool selectMotionShape(std::uint32_t index);
    bool fixSelections();
    bool resetAlgorithmAndMotion();
    bool captureScene();
    std::shared_ptr<const SceneEditGuard> takeSceneEditGuard();
    bool isSceneEditGuardCurrent(const SceneEditGuard& guard) const;
    bool replaceScene(const SceneEditGuard& guard);
    bool selectSceneChecked(std::uint32_t scene, const SceneEditGuard& guard);
    void selectCompareSlot(std::uint32_t slot);
    void copyCompareSlot();
    bool undoRandom();
    bool redoRandom();
    // RANDOMIZE (mutate false) and MUTATE (true); generate also jitters DIVIDE and the buffer length of a Buffer
    // Resonance result. Always true once it ran.
    bool randomize(bool mutate, bool generate);
    // The editor's seed field: the current sound's streams start over from the seed; refused under LOCK SEED.
    bool setRandomSeed(std::uint64_t seed);
    bool armTraceRecording(bool replace);
    // Only the command word and the parameter: takes no lock.
    void stopTrace();
    bool setMotionFilterVersion(std::uint32_t version);
    bool setHandoverVersion(std::uint32_t version);
    // NEW FIELD and VARIATE: a new landscape for the current sound, or a nudge of one to three of its values; both
    // switch PERFORMANCE FIELD on.
    bool newField();
    bool variateField();
    SessionStatus& getSessionStatus(SessionStatus& status);
    bool loadFactoryPreset(std::uint32_t row);
    bool stepFactoryPreset(int direction);

    // Reference operations. A load takes a guard, decodes without the mutex, and commits in two locked phases
    // around the unlocked analysis; a failure leaves the bank, the current reference and the audio thread's analyses
    // as they were.
    SourceLoadGuard makeSourceLoadGuard();
    bool isReferenceRequestCurrent(const SourceLoadGuard& guard);
    ReferenceCommit commitReference(ReferenceAudio&& reference, const SourceLoadGuard& guard);
    bool selectReference(std::uint64_t id);
    void clearReference();
    // The analysed references of the bank, in bank order.
    std::vector<ReferenceListEntry> getReferenceList();

    // The model a save writes, while `lock` is held: brought up to date; or, when `lock` refused because this thread
    // is inside an operation, the model as the last publish handed it to the audio thread.
    const SessionModel& modelToSave(const Lock& lock);
    // With the session mutex held, a restore in two steps around the plug-in layer's parameter writes: the model and
    // its history start over from `restored`, then the restored session goes to the audio thread.
    void adoptRestoredModel(const SessionModel& restored);
    void publishRestoredModel();

private:
    // Takes the session lock, runs syncSession and then the operation; an operation started from inside another
    // one returns `refused` without running.
    template <typename Result, typename Operation>
    Result runSynchronised(Result refused, Operation&& operation);

    // With the session mutex held.
    float hostValue(std::size_t index) const noexcept;
    void setHostParameter(std::size_t index, float value, bool raw) { port.writeParameter(index, value, raw); }
    void hostWrite(std::size_t index, float value) { port.writeParameter(index, value, true); }
    void copyHostValuesIntoSound();
    void takeRecalledScene();
    void takePerformanceStatus();
    void takeEvolveHistory(const PerformanceStatus& status, const std::array<float, parameterCount>& hostValues);
    void pushHistory();
    bool historyMatchesCurrent() const;
    bool stepHistory(bool redo);
    void resetUnsupportedMotionTarget(std::uint32_t algorithm);
    void writeStartingVars(std::uint32_t algorithm);
    void writeSoundParameters(const SoundRecord& sound);
    void advanceSourceRequestCounter() noexcept;
    // The newest published set holds a valid prepared imprint for this reference.
    bool isReferenceAnalysed(std::uint64_t referenceId) const noexcept;
    void applyMotionShape(std::uint32_t index);
    void finishSoundEdit();
    SessionStatus& fillSessionStatus(SessionStatus& status);
    void fillHistoryStatus(SessionStatus& status) const;
    // Stores an engine version (1 or 2) in a mode word of the model and publishes; takes the lock, no sync.
    bool setModeWord(std::uint32_t SessionModel::*word, std::uint32_t version);
    // NEW FIELD (false) or VARIATE (true) on the current sound's field, as one undo step.
    bool regenerateField(bool variate);
    void applyFactoryPreset(std::uint32_t row);
    // The factory row the current sound equals, or -1.
    std::int32_t currentFactoryMatch() const;
    bool isSceneEditGuardCurrentLocked(const SceneEditGuard& guard) const;
    bool isReferenceRequestCurrentLocked(const SourceLoadGuard& guard) const;
    std::array<std::uint64_t, SourceLoadGuard::watchedParameterCount> changeCounters() const noexcept;
    // The end of a commit: adopts `id` as the current sound's reference, publishes `analyses` when a new set was
    // built, and switches to Sample Imprint unless the user touched ALGORITHM or VAR A to D meanwhile.
    ReferenceCommit adoptReference(const SourceLoadGuard& guard, std::uint64_t id,
                                   std::unique_ptr<ImprintAnalysisSet> analyses);

    SessionPort& port;
    // What the session shares with the audio thread; the words that other sides write it only reads.
    AudioWords::Exchanges& exchanges;
    AudioWords::FromSession& fromSession;
    const AudioWords::FromAudio& fromAudio;
    const AudioWords::FromPlugin& fromPlugin;

    mutable std::mutex sessionMutex;
    mutable std::atomic<std::thread::id> sessionOwner {};

    // The model and the history belong to the message thread under the mutex; the audio thread works on snapshots.
    std::unique_ptr<SessionModel> sessionModel;
    std::unique_ptr<SessionSnapshot> snapshotScratch;
    std::unique_ptr<SoundHistory> soundHistory;
    std::int32_t lastFactoryPreset = -1;

    std::uint64_t restoreCount = 0;
    std::uint64_t editGeneration = 0;
    std::uint64_t sourceRequestCounter = 0;
    std::uint32_t lastSeenRecalledScene = 0;

    // What the message thread took over from the audio thread's status.
    std::uint64_t lastAdoptionCount = 0;
    std::uint64_t lastAppliedEvolveSerial = 0;
    struct StatusValues
    {
        double position = 0.0;
        double tempo = 120.0;
        double beatsPerBar = 4.0;
        EnvelopeFollower::Summary envelope;
    };
    StatusValues statusValues;
    bool statusSeen = false; // the audio thread published a performance status
};

// Defined here so that every file of session operations can run its operations through it.
template <typename Result, typename Operation>
Result SessionHost::runSynchronised(Result refused, Operation&& operation)
{
    const Lock lock(*this);
    if (! lock)
        return refused;
    syncSession();
    return operation();
}
} // namespace vorlen::v5
