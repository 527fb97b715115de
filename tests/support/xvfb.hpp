#pragma once

// An X server of its own on a free display, started by a test binary for its windows.

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vulkan_test {

// An X server of its own on a free display, for as long as the suite runs.
class xvfb_t {
public:
    explicit xvfb_t(const std::string& screen = "640x480x24") {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                              screen.c_str(), "-nolisten",  "tcp",      nullptr};
        if (posix_spawnp(&_pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            throw std::runtime_error("cannot start Xvfb");
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb named no display");
        display = ":" + number;
    }
    ~xvfb_t() {
        kill(_pid, SIGTERM);
        waitpid(_pid, nullptr, 0);
    }
    // Makes this server the process's display for Qt's xcb platform and for every child. No
    // session bus is reachable: without one, the D-Bus library would fork a launcher from
    // whichever thread asks first (Qt's, SDL's), and a fork of a sanitized multi-threaded
    // process can hang in the child while it holds the test's output open.
    void use() const {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvane-test-bus", 1);
    }

    std::string display;

private:
    pid_t _pid = 0;
};

} // namespace vulkan_test
