#pragma once

#include "FloatWav.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vorlen::v5::integration
{
struct HostResult
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the built vorlen-host with DISPLAY unset, as on a headless CI machine.
HostResult runHost(const std::vector<std::string>& args);

// The same, killed after `timeLimitSeconds`: a run that hangs ends with exit code 124.
HostResult runHost(const std::vector<std::string>& args, int timeLimitSeconds);

// The same on a virtual X display of its own (xvfb-run), for the commands that open windows.
HostResult runHostOnDisplay(const std::vector<std::string>& args, int timeLimitSeconds);

// The same with DISPLAY naming `display`, which need not accept the connection.
HostResult runHostOnNamedDisplay(const std::string& display, const std::vector<std::string>& args,
                                 int timeLimitSeconds);

// Runs vorlen-host-sanitized (built with AddressSanitizer and UndefinedBehaviourSanitizer) the same way, and
// kills it after `timeLimitSeconds`: a run that hangs ends with exit code 124, one with a sanitizer report
// with a code other than 0 and 2 and the report on stderr.
HostResult runSanitizedHost(const std::vector<std::string>& args, int timeLimitSeconds);

// Runs vorlen-host under callgrind as bench/instructions.sh does (uninstrumented until --count's window, every part
// appended to `profilePath`), killed after `timeLimitSeconds`.
HostResult runHostUnderCallgrind(const std::string& profilePath, const std::vector<std::string>& args,
                                 int timeLimitSeconds);

std::string bundlePath();

// Runs vorlen-host with `args`, which write the float WAV `outPath`, and reads it back. A failed run or an
// unreadable output fails the calling test and gives an empty FloatWav.
FloatWav renderWav(const std::vector<std::string>& args, const std::string& outPath);

// A fresh directory under the system temp dir, removed when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }

private:
    std::filesystem::path path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// The plug-in's own chunk inside a component state (a --state-out file): the VST3 wrapper appends eight zero bytes,
// its private data, the data's size (8 bytes, little-endian) and the text "JUCEPrivateData". Empty when the size
// does not fit the state; a state without the trailer is returned as it is.
std::string pluginChunk(const std::string& componentState);
} // namespace vorlen::v5::integration
