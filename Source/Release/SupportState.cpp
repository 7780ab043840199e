#include "Release/SupportState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

namespace pelmorquist::release
{
namespace
{
constexpr std::int64_t formatVersion = 1;

// An optional "-" and at least one decimal digit, nothing else, inside the int64 range.
bool parseNumber(std::string_view text, std::int64_t& value)
{
    if (text.empty() || ! (text.front() == '-' || (text.front() >= '0' && text.front() <= '9')))
        return false;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    return error == std::errc() && stop == end;
}

int openRetrying(const juce::File& file, int flags)
{
    int descriptor = -1;
    do
        descriptor = ::open(file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int openWithoutFollowing(const juce::File& file, int flags)
{
    return openRetrying(file, flags | O_NOFOLLOW);
}

bool syncAndClose(int descriptor, bool syncingFolder)
{
    // A file system that cannot sync a folder says EINVAL; the rename is as durable as it can make it.
    const bool synced = ::fsync(descriptor) == 0 || (syncingFolder && errno == EINVAL);
    ::close(descriptor);
    return synced;
}

// The data of `temporary` reaches the disk before it takes the place of `target`, and the folder entry
// after, so a crash leaves either file whole.
bool replaceDurably(const juce::File& temporary, const juce::File& target)
{
    const int file = openWithoutFollowing(temporary, O_RDONLY);
    if (file < 0 || ! syncAndClose(file, false))
        return false;
    if (::rename(temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        return false;
    // The folder itself may be a link to the real one; only the files inside it are refused as links.
    const int folder = openRetrying(target.getParentDirectory(), O_RDONLY | O_DIRECTORY);
    return folder >= 0 && syncAndClose(folder, true);
}
} // namespace

std::optional<SupportState> parseSupportState(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > maximumSupportStateBytes)
        return std::nullopt;

    std::array<std::int64_t, 5> values {};
    std::size_t position = 0;
    for (auto& value : values)
    {
        const auto lineEnd = bytes.find('\n', position);
        if (lineEnd == std::string_view::npos || ! parseNumber(bytes.substr(position, lineEnd - position), value))
            return std::nullopt;
        position = lineEnd + 1;
    }

    const auto [version, firstShown, nextDue, lastSeen, dismissed] = values;
    if (position != bytes.size() || version != formatVersion || (dismissed != 0 && dismissed != 1) || firstShown <= 0
        || nextDue < firstShown || lastSeen < firstShown)
        return std::nullopt;
    return SupportState { firstShown, nextDue, lastSeen, dismissed == 1 };
}

std::string formatSupportState(const SupportState& state)
{
    return std::to_string(formatVersion) + "\n" + std::to_string(state.firstShown) + "\n"
           + std::to_string(state.nextDue) + "\n" + std::to_string(state.lastSeen) + "\n"
           + (state.dismissed ? "1" : "0") + "\n";
}

bool readSupportState(const juce::File& folder, SupportState& state)
{
    if (folder.getFullPathName().isEmpty())
        return false;

    // Opened without following a link and without waiting on a pipe: only a regular file is read.
    const int descriptor = openWithoutFollowing(folder.getChildFile(supportStateFileName), O_RDONLY | O_NONBLOCK);
    if (descriptor < 0)
    {
        if (errno != ENOENT)
            return false;
        state = {};
        return true;
    }

    // One byte more than the format allows, to tell a full file from an oversized one.
    std::array<char, maximumSupportStateBytes + 1> buffer {};
    std::size_t size = 0;
    bool readFailed = false;
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0 || ! S_ISREG(info.st_mode))
        readFailed = true;
    while (! readFailed && size < buffer.size())
    {
        const auto got = ::read(descriptor, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            readFailed = true;
        if (got <= 0)
            break;
        size += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
    if (readFailed)
        return false;

    const auto parsed = parseSupportState(std::string_view(buffer.data(), size));
    if (! parsed)
        return false;
    state = *parsed;
    return true;
}

bool writeSupportState(const juce::File& folder, const SupportState& state)
{
    if (folder.getFullPathName().isEmpty())
        return false;
    const auto target = folder.getChildFile(supportStateFileName);
    if (target.existsAsFile() && ! target.hasWriteAccess())
        return false;

    // Deletes the temporary file on every way out unless the rename consumed it.
    juce::TemporaryFile temporary(target);
    {
        juce::FileOutputStream stream(temporary.getFile(), 16384);
        if (stream.failedToOpen())
            return false;
        const auto text = formatSupportState(state);
        if (! stream.write(text.data(), text.size()))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    return replaceDurably(temporary.getFile(), target);
}
} // namespace pelmorquist::release
