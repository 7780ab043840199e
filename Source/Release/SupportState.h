#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmorquist::release
{
// The support reminder's schedule, shared by every instance of every process of the user. Times are
// `juce::Time::currentTimeMillis` values (ms since 1970, UTC). The zero state stands for "never seen".
struct SupportState
{
    std::int64_t firstShown = 0;
    std::int64_t nextDue = 0;
    std::int64_t lastSeen = 0;
    bool dismissed = false;

    bool operator==(const SupportState&) const = default;
};

inline constexpr const char* supportStateFileName = "support-v1.txt";
inline constexpr const char* supportStateLockName = "support-state.lock";
inline constexpr const char* supportVisibleLockName = "support-visible.lock";

// The file holds five lines, each closed by a line feed: the version 1, firstShown, nextDue, lastSeen and
// dismissed (0 or 1), as plain signed decimals, at most 160 bytes in all.
inline constexpr std::size_t maximumSupportStateBytes = 160;

// The state in `bytes`, or nothing when they break the format or hold impossible times.
std::optional<SupportState> parseSupportState(std::string_view bytes);

// The file's text for `state`.
std::string formatSupportState(const SupportState& state);

// Reads "support-v1.txt" in `folder` into `state`. A missing file gives the zero state; a symbolic link, a
// file that is not a regular file, an unreadable or invalid one gives false.
bool readSupportState(const juce::File& folder, SupportState& state);

// Replaces "support-v1.txt" in `folder` with `state`: a temporary file beside it is written and synced, then
// renamed over the target and the folder synced, so that readers in any process see the old or the new file
// whole. False when the target is read-only or any step fails; no temporary file is left behind. Runs only under
// "support-state.lock": the temporary files of earlier writes that it finds belong to writers that died half-way,
// and it removes them first.
bool writeSupportState(const juce::File& folder, const SupportState& state);
} // namespace pelmorquist::release
