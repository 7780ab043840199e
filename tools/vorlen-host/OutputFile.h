#pragma once

#include <juce_core/juce_core.h>

namespace vorlen::v5::host
{
// An output written to a hidden temporary file beside its target and renamed over the target by commit(),
// so a failed or interrupted run never leaves a partial file under the target's name, and keeps an older one.
class OutputFile
{
public:
    explicit OutputFile(const juce::String& path);
    ~OutputFile(); // removes the temporary file if it was not committed

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const juce::File& temporaryFile() const { return temporary; }

    // Everything written to the temporary file must be closed first.
    void commit();

private:
    juce::String path;
    juce::File target, temporary;
};
} // namespace vorlen::v5::host
