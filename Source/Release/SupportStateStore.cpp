#include "Release/SupportStateStore.h"

#include "Release/SupportSettings.h"
#include "Release/SupportState.h"

#include <algorithm>
#include <utility>

namespace pelmorquist::release
{
SupportStateStore::SupportStateStore(juce::File sharedFolder) : folder(std::move(sharedFolder)) {}

bool SupportStateStore::shouldShow(std::int64_t now)
{
    if (holdsVisibleLock() || folder.getFullPathName().isEmpty() || now < 1 || now > latestTime
        || folder.createDirectory().failed())
        return false;

    const auto stateLock = openLockFile(folder.getChildFile(supportStateLockName));
    if (! stateLock.isHeld())
        return false;

    // An unreadable state, an ended schedule or a clock that went back leave the file as it is.
    SupportState state;
    if (! readSupportState(folder, state) || state.dismissed || now < state.lastSeen)
        return false;

    state.lastSeen = now;
    if (state.firstShown == 0)
    {
        // The card never shows on first use; the first reminder comes a week later.
        state.firstShown = now;
        state.nextDue = now + snoozeMilliseconds;
        state.dismissed = false;
        writeSupportState(folder, state);
        return false;
    }
    if (now < state.nextDue)
    {
        writeSupportState(folder, state);
        return false;
    }

    // Due: only the instance that takes the visible lock shows its card; the others leave the file alone.
    auto visible = openLockFile(folder.getChildFile(supportVisibleLockName));
    if (! visible.isHeld() || ! writeSupportState(folder, state))
        return false;
    visibleLock = std::move(visible);
    return true;
}

bool SupportStateStore::recordChoice(std::int64_t now, bool dontShowAgain)
{
    if (! holdsVisibleLock())
        return false;

    const auto stateLock = openLockFile(folder.getChildFile(supportStateLockName));
    SupportState state;
    if (! stateLock.isHeld() || ! readSupportState(folder, state) || state.firstShown == 0)
        return false;
    if (state.dismissed)
        return true;
    if (! dontShowAgain)
    {
        // A snooze that cannot be computed keeps the schedule as it stands.
        if (now < state.lastSeen || now > latestTime)
            return true;
        state.nextDue = now + snoozeMilliseconds;
    }
    state.lastSeen = std::max(now, state.lastSeen);
    state.dismissed = dontShowAgain;
    return writeSupportState(folder, state);
}

juce::File sharedSupportFolder()
{
    const auto applicationData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    if (applicationData.getFullPathName().isEmpty() || ! applicationData.isDirectory())
        return {};
    return applicationData.getChildFile(makerFolderName).getChildFile("Shared");
}
} // namespace pelmorquist::release
