#pragma once

#include "Release/LockFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace pelmorquist::release
{
// The reminder's schedule in the shared folder, and the "support-visible.lock" that the one instance whose
// card is showing holds. Each read-modify-write of the state file runs under "support-state.lock"; a lock
// that another instance or process holds makes the store give up at once instead of waiting.
// Message thread only; other processes are the only concurrency.
class SupportStateStore
{
public:
    // The reminder snoozes for seven days.
    static constexpr std::int64_t snoozeMilliseconds = 604800000;
    // The latest time at which a snooze still fits inside int64.
    static constexpr std::int64_t latestTime = 0x7fffffffffffffff - snoozeMilliseconds;

    explicit SupportStateStore(juce::File sharedFolder);

    // One scheduling step at `now` (ms since 1970): records the visit and answers whether the card is due.
    // When it answers true this store holds the visible lock, so no other card shows meanwhile. A first
    // visit only starts the schedule; a corrupt or foreign state file is never rewritten.
    bool shouldShow(std::int64_t now);

    // Records the user's answer to a showing card: a snooze from `now`, or "don't show again" for good.
    // True when it was recorded (or the schedule had already ended); false without the visible lock or
    // when the state could not be read or written.
    bool recordChoice(std::int64_t now, bool dontShowAgain);

    bool holdsVisibleLock() const noexcept { return visibleLock.isHeld(); }
    void releaseVisibleLock() noexcept { visibleLock.close(); }

    const juce::File& getFolder() const noexcept { return folder; }

private:
    juce::File folder;
    LockFile visibleLock;
};

// <application data>/PELMORQUIST/Shared, with the application-data folder as JUCE maps it for this user
// (on Linux the XDG configuration folder, ~/.config unless the user's folders say otherwise). None when that
// folder is not known or does not exist.
juce::File sharedSupportFolder();
} // namespace pelmorquist::release
