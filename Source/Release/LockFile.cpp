/*
 * Opens a lock file and keeps its lock alive through a descriptor owned by one movable handle.
 * openLockFile wraps the descriptor right after opening, so later early returns close it through
 * the destructor. Moves leave -1 behind, and closing does not delete the file.
 */
#include "Release/LockFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pelmorquist::release
{
LockFile::~LockFile()
{
    close();
}

LockFile::LockFile(LockFile&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other)
    {
        // Gives up the lock this handle already holds; overwriting the descriptor would leak it.
        close();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

void LockFile::close() noexcept
{
    // Closing the only descriptor of the open file description releases its lock.
    if (descriptor >= 0)
        ::close(std::exchange(descriptor, -1));
}

LockFile openLockFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return {};

    int descriptor = -1;
    do
        descriptor = ::open(path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return {};

    LockFile handle(descriptor);
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0 || ! S_ISREG(info.st_mode))
        return {};

    // An open-file-description lock on byte 0: per handle rather than per process, never waiting.
    struct flock range
    {
    };
    // The braces zero the struct, and l_pid must be 0 or F_OFD_SETLK fails with EINVAL.
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    if (::fcntl(descriptor, F_OFD_SETLK, &range) != 0)
        return {};
    return handle;
}
} // namespace pelmorquist::release
