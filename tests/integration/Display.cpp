// Only the editor command opens windows: the others never connect to the display that DISPLAY names, so a render on
// a machine whose display goes away meanwhile (a closed remote session, a stopped virtual server) still completes.

#include "Harness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorlen::v5::integration
{
namespace
{
// A display that counts the clients connecting to it and hangs up on each. It listens where a local X server does
// (the abstract socket name that Xlib tries first on Linux), at a display number far above those the tests' virtual
// servers search from.
class CountingDisplay
{
public:
    CountingDisplay()
    {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socketFd < 0)
            throw std::runtime_error("socket failed");

        for (number = 3000 + static_cast<int>(::getpid() % 1000);; ++number)
        {
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // Appended, not added: GCC 12 warns (-Wrestrict, falsely) on "literal" + std::string.
            const auto name = std::string("/tmp/.X11-unix/X").append(std::to_string(number));
            std::memcpy(address.sun_path + 1, name.data(), name.size()); // sun_path[0] == 0: an abstract name
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(socketFd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
                break;
            if (errno != EADDRINUSE || number > 9000)
                throw std::runtime_error("bind failed");
        }

        if (::listen(socketFd, 16) != 0)
            throw std::runtime_error("listen failed");

        watcher = std::thread([this] { watch(); });
    }

    ~CountingDisplay()
    {
        stop = true;
        watcher.join();
        ::close(socketFd);
    }

    CountingDisplay(const CountingDisplay&) = delete;
    CountingDisplay& operator=(const CountingDisplay&) = delete;

    std::string name() const { return std::string(":").append(std::to_string(number)); }
    int connections() const { return connected.load(); }

private:
    void watch()
    {
        while (! stop)
        {
            pollfd ready { socketFd, POLLIN, 0 };
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            if (const auto client = ::accept4(socketFd, nullptr, nullptr, SOCK_CLOEXEC); client >= 0)
            {
                ++connected;
                ::close(client);
            }
        }
    }

    int socketFd = -1;
    int number = 0;
    std::atomic<int> connected { 0 };
    std::atomic<bool> stop { false };
    std::thread watcher;
};
} // namespace

TEST(Display, OnlyTheEditorConnectsToTheNamedDisplay)
{
    const CountingDisplay display;
    const TempDir dir;
    const struct
    {
        const char* command;
        std::vector<std::string> args;
    } cases[] = {
        { "info", { "info", bundlePath() } },
        { "text", { "text", bundlePath(), "FALLBACK BPM", "0.333333333" } },
        { "parse", { "parse", bundlePath(), "FALLBACK BPM", "120 BPM" } },
        { "render", { "render", bundlePath(), "--out", dir.file("out.wav"), "--tail", "0.1" } },
    };

    for (const auto& c : cases)
    {
        const auto result = runHostOnNamedDisplay(display.name(), c.args, 60);
        EXPECT_EQ(result.exitCode, 0) << c.command << ": " << result.err;
        EXPECT_EQ(display.connections(), 0) << c.command << " connected to " << display.name();
    }

    // The editor does connect (and, hung up on, says it found no display): the display can be reached.
    const auto editor = runHostOnNamedDisplay(display.name(), { "editor", bundlePath() }, 60);
    EXPECT_EQ(editor.exitCode, 2) << editor.err;
    EXPECT_GT(display.connections(), 0);
}
} // namespace vorlen::v5::integration
