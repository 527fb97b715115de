#pragma once

// An X server of its own on a free display, started by a test binary for its windows.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vulkan_test {

// An X server of its own on a free display, for as long as the suite runs.
class xvfb_t {
public:
    // A second screen string adds X screen 1 of that size.
    explicit xvfb_t(const std::string& screen = "640x480x24", const std::string& second_screen = "") {
        int fds[2];
        if (pipe(fds) != 0)
            throw std::runtime_error("no pipe");
        const pid_t parent = getpid();
        _pid = fork();
        if (_pid < 0)
            throw std::runtime_error("cannot start Xvfb");
        if (_pid == 0) {
            // The server goes with the test process, however that ends (a sanitizer's report
            // ends it without destructors), and holds none of its output open: a test runner
            // waits for every writer of a test's output to close.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(127);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            dup2(fds[1], 3);
            close_range(4, ~0U, 0);
            std::vector<const char*> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str()};
            if (!second_screen.empty())
                argv.insert(argv.end(), {"-screen", "1", second_screen.c_str()});
            argv.insert(argv.end(), {"-nolisten", "tcp", nullptr});
            execvp("Xvfb", const_cast<char**>(argv.data()));
            _exit(127);
        }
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
