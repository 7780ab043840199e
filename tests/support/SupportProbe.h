#pragma once

#include "Release/SupportState.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorlen::test
{
// A fresh home folder for the support reminder's tests: a temporary directory holding ".config", the folder
// that JUCE maps the user's application data to on Linux, so that nothing touches the real one. Removed
// (with everything the reminder wrote) when the object goes.
class TempHome
{
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return home; }
    // <home>/.config/PELMORQUIST/Shared, where the reminder keeps its files.
    std::filesystem::path sharedFolder() const;
    std::filesystem::path stateFile() const;

    // Hands the whole tree to the unprivileged user that `ProbeProcess` drops to when the tests run as root.
    void giveToProbeUser() const;

private:
    std::filesystem::path home;
};

// Points HOME at `home` for this process while the object lives, so JUCE resolves the application-data folder
// inside it.
class ScopedHome
{
public:
    explicit ScopedHome(const std::filesystem::path& home);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::string previous;
    bool hadPrevious = false;
};

// The state file's text for `state`, built here line by line.
std::string supportStateText(const pelmorquist::release::SupportState& state);

std::string readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

// vorlen-support-probe running in its own process with HOME set to a test home. It reads one command per
// line on stdin and answers each with one line on stdout.
class ProbeProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments; // after the program name: "store" or "editor"
        std::filesystem::path home;
        // Run as an unprivileged user: as "nobody" when the tests run as root, else as the current user.
        // File permissions bind root not at all, so a read-only folder needs this.
        bool unprivileged = false;
    };

    explicit ProbeProcess(const Options& options);
    ~ProbeProcess();
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // Sends `command` and returns the answer line without its line feed; "" when the probe sent none within
    // ten seconds or ended.
    std::string request(const std::string& command);

    // The two halves of `request`, for commands that several probes must receive before any answers.
    bool send(const std::string& command);
    std::string receive();

    // Ends the probe at once (SIGKILL) and reaps it.
    void kill();

private:
    pid_t pid = -1;
    int toProbe = -1;
    int fromProbe = -1;
    std::string received;
};

std::string supportProbePath();
} // namespace vorlen::test
