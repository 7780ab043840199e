#pragma once

#include <juce_core/juce_core.h>

namespace pelmorquist::release
{
// An exclusive lock on the first byte of a lock file, held until the handle is closed or destroyed. The lock
// belongs to the open file description, so two handles in one process exclude each other exactly as two
// processes do, and a process that dies releases its locks. Message thread only.
class LockFile
{
public:
    LockFile() noexcept = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool isHeld() const noexcept { return descriptor >= 0; }
    void close() noexcept;

private:
    friend LockFile openLockFile(const juce::File& file);
    explicit LockFile(int openDescriptor) noexcept : descriptor(openDescriptor) {}

    int descriptor = -1;
};

// Opens `file` for reading and writing (created when missing) and takes its lock without waiting. The handle
// is invalid when the file cannot be opened, when it is a symbolic link (a link planted in place of a lock
// file must not redirect it), when it is not a regular file, or when another holder has the lock.
LockFile openLockFile(const juce::File& file);
} // namespace pelmorquist::release
