#include "OutputFile.h"

#include "Arguments.h"
#include "InputFile.h"

#include <filesystem>
#include <system_error>

namespace vorlen::v5::host
{
OutputFile::OutputFile(const juce::String& outputPath)
    : path(outputPath),
      target(resolvePath(outputPath)),
      temporary(target.getParentDirectory().getNonexistentChildFile("." + target.getFileName() + ".partial", {}, false))
{
}

OutputFile::~OutputFile()
{
    temporary.deleteFile();
}

void OutputFile::commit()
{
    // rename(2) replaces the target in one step, and refuses to replace a directory with a file.
    std::error_code error;
    std::filesystem::rename(temporary.getFullPathName().toStdString(), target.getFullPathName().toStdString(), error);

    if (error)
        fail("could not replace output file: " + path + " (" + juce::String(error.message()) + ")");
}
} // namespace vorlen::v5::host
