#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorlen::v5::host
{
// An input file (audio, MIDI or state) mapped read-only, after its real size has been checked against the
// limit for its kind; every parser reads it through bounds-checked offsets.
class InputFile
{
public:
    // `kind` names the file in messages ("WAV", "MIDI", "state"). Fails for a missing, empty or oversized file.
    InputFile(const juce::String& path, const juce::String& kind, std::uint64_t maxBytes);

    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(mapping->getData()); }
    std::uint64_t size() const { return static_cast<std::uint64_t>(mapping->getSize()); }

    // True when `length` bytes from `offset` lie inside the file; safe against overflow.
    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size() && length <= size() - offset;
    }

    // One line for a malformed file: "not a readable KIND file: PATH (reason)".
    [[noreturn]] void reject(const juce::String& reason) const;

private:
    juce::String path, kind;
    std::unique_ptr<juce::MemoryMappedFile> mapping;
};

// Resolves a command-line path against the working directory.
juce::File resolvePath(const juce::String& path);
} // namespace vorlen::v5::host
