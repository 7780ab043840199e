// The session host's reference operations: load requests and their guards, the two-phase commit around the
// unlocked analysis, and selecting, clearing and listing references. The session mutex guards the model, the request
// counter, the restore count and the choice of the published analysis set; the commit runs on the loader's worker
// thread, the rest on the message thread. The audio thread never takes the mutex and sees a new reference only
// through the published set and the next session snapshot.
#include "V5/Session/SessionHost.h"

#include "V5/Parameters/AlgorithmRegistry.h"
#include "V5/Parameters/ParameterWord.h"
#include "V5/Parameters/SlotTable.h"

#include <array>
#include <span>

namespace vorlen::v5
{
namespace
{
namespace pi = parameterIndex;

// The parameters whose change counters a guard keeps, in its order.
constexpr std::array<std::size_t, SourceLoadGuard::watchedParameterCount> watchedParameters {
    pi::algorithm, pi::varA, pi::varA + 1, pi::varA + 2, pi::varA + 3
};

// A new reference switches the sound to this one (Sample Imprint), unless a Sample Imprint algorithm already runs.
constexpr std::uint32_t imprintStartAlgorithm = slotIndex(Slot::sampleImprint);

// The Sample Imprint family: the algorithms that play a reference.
bool isImprintAlgorithm(std::uint32_t code) noexcept
{
    return code < algorithmCount && algorithmRegistry[code].needsReference;
}

// The same audio, sample for sample (a NaN never matches; valid references hold none).
bool sameAudio(const ReferenceAudio& stored, const ReferenceAudio& loaded) noexcept
{
    if (stored.sampleRate != loaded.sampleRate || stored.channels != loaded.channels
        || stored.frames.size() != loaded.frames.size())
        return false;
    for (std::size_t i = 0; i < stored.frames.size(); ++i)
        if (stored.frames[i].left != loaded.frames[i].left || stored.frames[i].right != loaded.frames[i].right)
            return false;
    return true;
}
} // namespace

std::array<std::uint64_t, SourceLoadGuard::watchedParameterCount> SessionHost::changeCounters() const noexcept
{
    std::array<std::uint64_t, SourceLoadGuard::watchedParameterCount> counters {};
    for (std::size_t k = 0; k < watchedParameters.size(); ++k)
        counters[k] = ParameterWord::counterOf(port.parameterWord(watchedParameters[k]));
    return counters;
}

SourceLoadGuard SessionHost::makeSourceLoadGuard()
{
    const auto operation = [&]
    {
        advanceSourceRequestCounter();
        const auto& model = *sessionModel;
        SourceLoadGuard guard;
        guard.request = sourceRequestCounter;
        guard.restoreCount = restoreCount;
        guard.referenceId = model.sounds[SessionModel::currentSound].referenceId;
        guard.sceneValue = hostValue(pi::scene);
        guard.currentScene = static_cast<std::int32_t>(model.currentScene);
        guard.compareSlot = static_cast<std::int32_t>(model.compareSlot);
        guard.changeCounters = changeCounters();
        return guard;
    };
    // A request made from inside another operation gets request 0, which is never current.
    return runSynchronised(SourceLoadGuard {}, operation);
}

bool SessionHost::isReferenceRequestCurrent(const SourceLoadGuard& guard)
{
    return runSynchronised(false, [&] { return isReferenceRequestCurrentLocked(guard); });
}

bool SessionHost::isReferenceRequestCurrentLocked(const SourceLoadGuard& guard) const
{
    // The change counters take no part: touching ALGORITHM or a VAR only keeps the load from switching the sound.
    const auto& model = *sessionModel;
    return guard.request != 0 && guard.request == sourceRequestCounter && guard.restoreCount == restoreCount
           && guard.referenceId == model.sounds[SessionModel::currentSound].referenceId
           && guard.currentScene == static_cast<std::int32_t>(model.currentScene)
           && guard.compareSlot == static_cast<std::int32_t>(model.compareSlot)
           && guard.sceneValue == hostValue(pi::scene);
}

ReferenceCommit SessionHost::commitReference(ReferenceAudio&& reference, const SourceLoadGuard& guard)
{
    if (! reference.isValid(false))
        return ReferenceCommit::invalid;
    reference.id = reference.fingerprint();
    const auto id = reference.id;

    ReferenceBank bank;
    std::array<ImprintProfile, ImprintAnalysisSet::capacity> profiles {};
    std::size_t analysedCount = 0;
    double rate = 0.0;
    std::uint64_t notedRequest = 0;
    std::uint64_t notedRestore = 0;
    std::uint64_t notedReference = 0;
    {
        const Lock lock(*this);
        if (! lock)
            return ReferenceCommit::cancelled;
        syncSession();
        notedRequest = sourceRequestCounter;
        notedRestore = restoreCount;
        notedReference = sessionModel->sounds[SessionModel::currentSound].referenceId;

        if (! isReferenceRequestCurrentLocked(guard))
            return ReferenceCommit::cancelled;

        const auto* published = exchanges.analyses.latestPublished();
        if (const auto* entry = published != nullptr ? published->find(id) : nullptr)
        {
            // The same audio again (perhaps under another name): the stored record is adopted as it is.
            if (! sameAudio(*entry->reference, reference))
                return ReferenceCommit::collision;
            if (published->findAnalysed(id) == nullptr)
                return ReferenceCommit::noImprint;
            return adoptReference(guard, id, nullptr);
        }

        if (published != nullptr)
        {
            bank = published->getBank();
            profiles = published->getProfiles();
        }
        if (bank.size() >= ReferenceBank::maximumRecords)
            return ReferenceCommit::bankFull;
        if (bank.decodedBytes() + reference.decodedBytes() > ReferenceBank::maximumBytes)
            return ReferenceCommit::overBudget;

        analysedCount = bank.size();
        if (bank.append(std::move(reference)) != ReferenceBank::Admission::admitted)
            return ReferenceCommit::invalid;
        rate = fromPlugin.publishedSampleRate.load();
    }

    // Only the new reference is analysed; the others keep their profiles.
    auto analyses =
        std::make_unique<ImprintAnalysisSet>(std::move(bank), rate,
                                             std::span<const ImprintProfile>(profiles.data(), analysedCount));
    if (analyses->findAnalysed(id) == nullptr)
        return ReferenceCommit::noImprint;

    const Lock lock(*this);
    if (! lock)
        return ReferenceCommit::analysisCancelled;
    syncSession();
    if (sourceRequestCounter != notedRequest || restoreCount != notedRestore
        || sessionModel->sounds[SessionModel::currentSound].referenceId != notedReference)
        return ReferenceCommit::analysisCancelled;

    // A prepare may have published the bank for another rate while the analysis ran.
    if (const double present = fromPlugin.publishedSampleRate.load(); present != rate)
        analyses->prepare(present);
    return adoptReference(guard, id, std::move(analyses));
}

ReferenceCommit SessionHost::adoptReference(const SourceLoadGuard& guard, std::uint64_t id,
                                            std::unique_ptr<ImprintAnalysisSet> analyses)
{
    if (! isReferenceRequestCurrentLocked(guard))
        return ReferenceCommit::cancelled;

    pushHistory();
    advanceSourceRequestCounter();
    if (analyses != nullptr)
        exchanges.analyses.publish(std::move(analyses));
    sessionModel->sounds[SessionModel::currentSound].referenceId = id;

    // The reference is adopted either way; the sound changes only when nobody touched ALGORITHM or a VAR since the
    // request and no Sample Imprint algorithm runs yet.
    const auto code = static_cast<std::uint32_t>(choiceCode(hostValue(pi::algorithm)));
    if (guard.changeCounters == changeCounters() && ! isImprintAlgorithm(code))
    {
        setHostParameter(pi::algorithm, static_cast<float>(imprintStartAlgorithm) / 255.0f, false);
        resetUnsupportedMotionTarget(imprintStartAlgorithm);
        writeStartingVars(imprintStartAlgorithm);
    }

    finishSoundEdit();
    return ReferenceCommit::adopted;
}

bool SessionHost::selectReference(std::uint64_t id)
{
    const Lock lock(*this);
    if (! lock)
        return false;

    // Analysed or not: a reference without an imprint can be chosen and leaves Sample Imprint unavailable.
    const auto* published = exchanges.analyses.latestPublished();
    if (published == nullptr || published->find(id) == nullptr)
        return false;

    syncSession();
    pushHistory();
    advanceSourceRequestCounter();
    sessionModel->sounds[SessionModel::currentSound].referenceId = id;
    finishSoundEdit();
    return true;
}

void SessionHost::clearReference()
{
    const auto operation = [&]
    {
        // A running load ends even when there is nothing to clear.
        advanceSourceRequestCounter();
        auto& current = sessionModel->sounds[SessionModel::currentSound];
        if (current.referenceId == 0)
            return false;

        // The reference stays in the bank, to be chosen again.
        pushHistory();
        current.referenceId = 0;
        finishSoundEdit();
        return true;
    };
    runSynchronised(false, operation);
}

std::vector<ReferenceListEntry> SessionHost::getReferenceList()
{
    std::vector<ReferenceListEntry> list;
    const Lock lock(*this);
    if (! lock)
        return list;

    if (const auto* published = exchanges.analyses.latestPublished())
        for (const auto& reference : published->getBank())
            if (published->findAnalysed(reference.id) != nullptr)
                list.push_back({ reference.id, reference.name });
    return list;
}
} // namespace vorlen::v5
