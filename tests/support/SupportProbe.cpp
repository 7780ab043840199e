/*
 * Gives tests a throwaway home folder and a probe program in a process of its own, reached through
 * two pipes. TempHome makes the folder, ScopedHome points this process's HOME at it, and
 * ProbeProcess passes a home to the child through its environment. When the tests run as root and
 * ask for an unprivileged probe, the child runs from a reachable copy under another uid, and
 * giveToProbeUser has to come first for it to get into a TempHome. Commands and answers are single
 * lines; a probe that has ended or stays silent shows as an empty answer.
 */
#include "SupportProbe.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace vorlen::test
{
namespace
{
// The account an unprivileged probe runs as when the tests run as root.
constexpr uid_t probeUser = 65534;
constexpr gid_t probeGroup = 65534;

bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// A copy of the probe that the probe user can run wherever the build tree lies: a checkout under /root (mode 0700)
// is out of that user's reach. Made once per test process in a temporary folder of its own, removed at exit.
class ReachableProbe
{
public:
    ReachableProbe()
    {
        // mkdtemp replaces the six X's in place, so the string must be writable and afterwards
        // holds the real name.
        auto pattern = (std::filesystem::temp_directory_path() / "vorlen-probe-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        folder = pattern;
        const auto readAndRun = std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                | std::filesystem::perms::others_exec;
        // mkdtemp creates the folder with mode 0700, which would shut the probe user out; this
        // makes it 0755.
        std::filesystem::permissions(folder, readAndRun);
        program = folder / "vorlen-support-probe";
        std::filesystem::copy_file(supportProbePath(), program);
        std::filesystem::permissions(program, readAndRun);
    }
    ~ReachableProbe()
    {
        // The overload with an error code keeps the destructor from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // A second object with the same folder would delete it while the first still relied on it.
    ReachableProbe(const ReachableProbe&) = delete;
    ReachableProbe& operator=(const ReachableProbe&) = delete;

    const std::filesystem::path& path() const { return program; }

private:
    std::filesystem::path folder, program;
};

std::string probeProgram(bool dropToProbeUser)
{
    if (! dropToProbeUser)
        return supportProbePath();
    // Built by the first call that needs it and shared by the later ones. If the constructor
    // throws, the next call tries again.
    static const ReachableProbe copy;
    return copy.path().string();
}
} // namespace

TempHome::TempHome()
{
    auto pattern = (std::filesystem::temp_directory_path() / "vorlen-support-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    home = pattern;
    // The folders below .config are not made here; writeBytes creates them when a test puts a file
    // there.
    std::filesystem::create_directory(home / ".config");
}

TempHome::~TempHome()
{
    // Folders a test made read-only must be writable again before they can be removed.
    std::error_code ignored;
    // A folder is made accessible when the iterator reaches it, before the increment that descends
    // into it, so nested locked folders open in turn. Symbolic links are skipped because the
    // permission change would hit their target, perhaps outside this tree.
    for (auto it = std::filesystem::recursive_directory_iterator(home, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && ! it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(home, ignored);
}

std::filesystem::path TempHome::sharedFolder() const
{
    return home / ".config" / "PELMORQUIST" / "Shared";
}

std::filesystem::path TempHome::stateFile() const
{
    return sharedFolder() / "support-v1.txt";
}

// Call it after the test has set up its files: entries that root creates later still belong to
// root. The home gets mode 0711, and lchown changes a link itself, not what it points to.
void TempHome::giveToProbeUser() const
{
    if (! runningAsRoot())
        return;
    // The folder itself must be reachable for the probe user.
    std::filesystem::permissions(home, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec
                                           | std::filesystem::perms::others_exec);
    if (::lchown(home.c_str(), probeUser, probeGroup) != 0)
        throw std::runtime_error("chown failed");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (::lchown(entry.path().c_str(), probeUser, probeGroup) != 0)
            throw std::runtime_error("chown failed");
}

ScopedHome::ScopedHome(const std::filesystem::path& home)
{
    // The value is copied because setenv may invalidate the pointer from getenv. The flag tells an
    // unset HOME from an empty one, so the destructor can restore either.
    if (const char* value = std::getenv("HOME"))
    {
        previous = value;
        hadPrevious = true;
    }
    ::setenv("HOME", home.c_str(), 1);
}

ScopedHome::~ScopedHome()
{
    if (hadPrevious)
        ::setenv("HOME", previous.c_str(), 1);
    else
        ::unsetenv("HOME");
}

// Five lines, each ended by a line feed: with the integers 100, 200 and 150 and dismissed false
// they read 1, 100, 200, 150, 0.
std::string supportStateText(const pelmorquist::release::SupportState& state)
{
    return "1\n" + std::to_string(state.firstShown) + "\n" + std::to_string(state.nextDue) + "\n"
           + std::to_string(state.lastSeen) + "\n" + (state.dismissed ? "1" : "0") + "\n";
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readBytes(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << bytes;
}

std::string supportProbePath()
{
    return VORLEN_SUPPORT_PROBE_PATH;
}

ProbeProcess::ProbeProcess(const Options& options)
{
    const bool dropToProbeUser = options.unprivileged && runningAsRoot();
    // A probe that ended must fail the request, not end the tests with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);

    // Everything the child needs is built before fork: after it only system calls run.
    std::vector<std::string> argumentStrings { probeProgram(dropToProbeUser) };
    argumentStrings.insert(argumentStrings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentStrings;
    // The old HOME is left out, not merely followed by a new one, since a lookup usually takes the
    // first match.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "HOME=", 5) != 0
            && ! (dropToProbeUser && std::strncmp(*entry, "XAUTHORITY=", 11) == 0))
            environmentStrings.emplace_back(*entry);
    environmentStrings.push_back("HOME=" + options.home.string());
    if (const char* authority = std::getenv("XAUTHORITY"); authority != nullptr && dropToProbeUser)
    {
        // The X server's cookie, readable by the probe user, so an unprivileged editor can open its window.
        const auto copy = options.home / ".Xauthority";
        // Copied before the fork, while this process still has the rights to read the original.
        // The copy gets its own chown because it may be newer than a giveToProbeUser call.
        writeBytes(copy, readBytes(authority));
        if (::chown(copy.c_str(), probeUser, probeGroup) != 0)
            throw std::runtime_error("chown failed");
        environmentStrings.push_back("XAUTHORITY=" + copy.string());
    }
    // These pointers lead into the strings above, which must not change or go away before execve.
    std::vector<char*> argv;
    for (auto& argument : argumentStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environmentStrings)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    int input[2] {};
    int output[2] {};
    // The close-on-exec flag matters for the probe's end: a child that inherited the write end of
    // its own input, or a later probe that inherited this one's, would keep that input open after
    // the destructor closes it. The copies made by dup2 do not carry the flag.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        // The groups go before the user, because after setuid the process may no longer change
        // them.
        if (dropToProbeUser && (::setgroups(0, nullptr) != 0 || ::setgid(probeGroup) != 0 || ::setuid(probeUser) != 0))
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The child's ends were closed just above; while this process held output[1], reading could
    // not report the end of the probe's output.
    toProbe = input[1];
    fromProbe = output[0];
}

ProbeProcess::~ProbeProcess()
{
    if (pid <= 0)
        return;
    // Closing its input ends the probe; one that does not end within five seconds is killed.
    ::close(toProbe);
    for (int waited = 0; waited < 500; ++waited)
    {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
        {
            ::close(fromProbe);
            return;
        }
        ::usleep(10000);
    }
    // The descriptor is already closed, and its number may by now belong to another file, so kill
    // must not close it again.
    toProbe = -1;
    kill();
}

std::string ProbeProcess::request(const std::string& command)
{
    return send(command) ? receive() : std::string();
}

bool ProbeProcess::send(const std::string& command)
{
    const auto line = command + "\n";
    // With SIGPIPE ignored, writing to an ended probe returns -1, and a partial write counts as
    // failure too. The command must hold no line feed, or the probe would see two commands.
    return pid > 0 && ::write(toProbe, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::string ProbeProcess::receive()
{
    if (pid <= 0)
        return {};
    // Set once for the whole call, so an answer that trickles in does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;)
    {
        // Looks in the buffer before waiting, since one read can bring several lines: "a\nb\n"
        // returns "a" now and leaves "b\n" for the next call.
        if (const auto end = received.find('\n'); end != std::string::npos)
        {
            auto answer = received.substr(0, end);
            received.erase(0, end + 1);
            return answer;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd ready { fromProbe, POLLIN, 0 };
        // A timeout and an interrupted poll both go back to the deadline check, which decides
        // whether to go on.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[256];
        const auto got = ::read(fromProbe, buffer, sizeof buffer);
        // Zero means the probe closed its output. An unfinished line is not returned.
        if (got <= 0)
            return {};
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

void ProbeProcess::kill()
{
    // Also keeps a pid of -1 from reaching the system call, where it would signal every process
    // this user may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // From here on send, receive, a second kill and the destructor return early.
    pid = -1;
    if (toProbe >= 0)
        ::close(toProbe);
    ::close(fromProbe);
    toProbe = fromProbe = -1;
}
} // namespace vorlen::test
