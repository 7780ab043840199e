/*
 * Resolves command-line paths and opens an input file by checking existence, then size, then
 * mapping it, so a constructed object holds a mapping of exactly the size that was checked.
 */
#include "InputFile.h"

#include "Arguments.h"

namespace vorlen::v5::host
{
juce::File resolvePath(const juce::String& path)
{
    // An absolute path comes back as it is; only a relative one is joined to the working
    // directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

InputFile::InputFile(const juce::String& filePath, const juce::String& fileKind, std::uint64_t maxBytes)
    : path(filePath), kind(fileKind)
{
    const auto file = resolvePath(path);

    if (! file.existsAsFile())
        fail("no such " + kind + " file: " + path);

    // The size as the file system reports it, before anything is mapped or allocated.
    const auto bytes = file.getSize();

    if (bytes <= 0)
        reject("the file is empty");

    // The cast cannot wrap, since zero and negative sizes were rejected above.
    if (static_cast<std::uint64_t>(bytes) > maxBytes)
        reject("the file has " + juce::String(bytes) + " bytes, more than the "
               + juce::String(static_cast<juce::int64>(maxBytes)) + " this tool reads");

    mapping = std::make_unique<juce::MemoryMappedFile>(file, juce::MemoryMappedFile::readOnly);

    // A failed mapping has null data; a different size means the file changed after the check.
    if (mapping->getData() == nullptr || mapping->getSize() != static_cast<std::size_t>(bytes))
        fail("could not read " + kind + " file: " + path);
}

void InputFile::reject(const juce::String& reason) const
{
    fail("not a readable " + kind + " file: " + path + " (" + reason + ")");
}
} // namespace vorlen::v5::host
