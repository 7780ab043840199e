#include "Release/SupportState.h"

#include <dirent.h>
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

bool isHexDigit(char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isDecimalDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool allOf(std::string_view text, bool (*test)(char) noexcept) noexcept
{
    for (const char c : text)
        if (! test(c))
            return false;
    return true;
}

// The names that juce::TemporaryFile gives the writer's file beside "support-v1.txt": "support-v1_temp", then the
// random int in lower-case hex (one to eight digits), then, when that name was taken, a number (after a "_" when
// the hex ends in a digit), then ".txt".
bool isWriterTemporaryName(std::string_view name) noexcept
{
    const std::string_view target = supportStateFileName;
    const auto stem = target.substr(0, target.rfind('.'));
    const auto extension = target.substr(stem.size());
    constexpr std::string_view marker = "_temp";
    if (name.size() <= stem.size() + marker.size() + extension.size() || ! name.starts_with(stem)
        || ! name.ends_with(extension))
        return false;
    name.remove_prefix(stem.size());
    name.remove_suffix(extension.size());
    if (! name.starts_with(marker))
        return false;
    name.remove_prefix(marker.size());

    constexpr std::size_t hexDigits = 8;
    if (const auto underscore = name.find('_'); underscore != std::string_view::npos)
    {
        const auto hex = name.substr(0, underscore);
        const auto number = name.substr(underscore + 1);
        return ! hex.empty() && hex.size() <= hexDigits && allOf(hex, isHexDigit) && isDecimalDigit(hex.back())
               && ! number.empty() && allOf(number, isDecimalDigit);
    }
    if (! allOf(name, isHexDigit))
        return false;
    // Past eight digits only a number after hex that ends in a letter.
    const auto lastLetter = name.find_last_of("abcdef");
    return name.size() <= hexDigits || (lastLetter != std::string_view::npos && lastLetter < hexDigits);
}

// A writer killed between making its temporary file and renaming it leaves the file behind for good. Writes run
// under the state lock, so a temporary file of this store that a write finds is no live writer's: it is removed.
// Only regular files of exactly the writer's names go; nothing is followed, and a link of such a name stays.
void removeStaleTemporaries(const juce::File& folder)
{
    const int descriptor = openRetrying(folder, O_RDONLY | O_DIRECTORY);
    if (descriptor < 0)
        return;
    DIR* entries = ::fdopendir(descriptor);
    if (entries == nullptr)
    {
        ::close(descriptor);
        return;
    }
    while (const auto* entry = ::readdir(entries))
    {
        struct stat info
        {
        };
        if (isWriterTemporaryName(entry->d_name)
            && ::fstatat(descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(descriptor, entry->d_name, 0);
    }
    ::closedir(entries);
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

    removeStaleTemporaries(folder);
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
