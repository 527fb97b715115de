// The service with the kernel's own virtual devices, where this machine lets a test make them:
// what SDL reads from a real joystick node, checked against evtest's reading of the same node.

#include "Joystick/JoystickController.hpp"
#include "Joystick/JoystickService.hpp"
#include "src/Joystick/attached_names.hpp"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using joystick_test::names;

// The peer script: a uinput joystick driven by commands on its standard input.
class uinput_joystick_t {
public:
    // The peer takes commands from the pipe `in` and answers through `out`, a line at a time. The
    // constructor blocks until the ready line, which also carries the path of the device node.
    explicit uinput_joystick_t(const std::string& name) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            const std::string script =
                std::string(KORVANE_SOURCE_DIR) + "/tests/src/Joystick/uinput_joystick.py";
            execl("/usr/bin/python3", "python3", script.c_str(), name.c_str(), nullptr);
            // Reached only when python3 could not be run. _exit ends the forked copy at once,
            // without running the exit handlers or flushing the buffers it inherited from the test
            // process.
            _exit(127);
        }
        // The parent must give up the child's ends: if it kept out[1] open, line() would never see
        // the end of the stream after the peer died, and would wait for ever.
        close(in[0]);
        close(out[1]);
        _to = fdopen(in[1], "w");
        _from = fdopen(out[0], "r");
        const std::string ready = line();
        if (ready.rfind("ready ", 0) != 0)
            throw std::runtime_error("the uinput peer did not start: " + ready);
        node = ready.substr(6);
    }
    ~uinput_joystick_t() { unplug(); }

    // Waiting for the answer keeps commands in step with the peer. The flush is needed because the
    // stream is buffered: without it the command would stay here while line() waits for a reply.
    void send(const std::string& command) {
        std::fprintf(_to, "%s\n", command.c_str());
        std::fflush(_to);
        if (line() != "done")
            throw std::runtime_error("the uinput peer failed: " + command);
    }
    // Closing _to pushes out the buffered quit, so it must come before waitpid, which would
    // otherwise wait for a peer that was never told to stop. With _pid at -1 a second call, such
    // as the destructor's, does nothing.
    void unplug() {
        if (_pid <= 0)
            return;
        std::fprintf(_to, "quit\n");
        std::fclose(_to);
        std::fclose(_from);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

    std::string node;

private:
    // The end of the stream gives an empty string, which matches neither the ready line nor
    // "done", so both callers treat a dead peer as a failure.
    std::string line() {
        char buffer[512];
        if (!std::fgets(buffer, sizeof buffer, _from))
            return {};
        std::string text(buffer);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }

    pid_t _pid = -1;
    FILE* _to = nullptr;
    FILE* _from = nullptr;
};

// Kernel devices and their events arrive in their own time, so a single pump may come too early.
// The condition is tested after each pump, for about 10 seconds at most.
bool pumped_until(JoystickService& service, const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        service.pump();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(UinputJoysticks, KernelDevicesAreNumberedMappedAndRemoved) {
    if (!std::filesystem::exists("/dev/uinput"))
        GTEST_SKIP() << "/dev/uinput is absent on this machine: no kernel joystick can be made here "
                        "(the same cases run on SDL's virtual devices in JoystickServiceDevices)";
    JoystickService service;
    ASSERT_TRUE(service.available());
    service.pump();
    const std::size_t before = service.snapshot()->size();
    auto first = std::make_unique<uinput_joystick_t>("Uinput Test Pad");
    uinput_joystick_t second("Uinput Test Pad");
    ASSERT_TRUE(pumped_until(service, [&] { return service.snapshot()->size() == before + 2; }))
        << "SDL did not see both devices";
    const auto listed = names(service);
    // The list is oldest first, so these two pads are its last entries even when other joysticks
    // were attached before.
    EXPECT_EQ(std::vector<std::string>(listed.end() - 2, listed.end()),
              (std::vector<std::string>{"Uinput Test Pad #1", "Uinput Test Pad #2"}));
    if (before != 0)
        GTEST_SKIP() << "another joystick is attached first: the mapping cases need ours first";

    JoystickController controller(service);
    EXPECT_FALSE(controller.poll()) << "at rest";
    first->send("abs " + std::to_string(ABS_X) + " 16384");
    ASSERT_TRUE(pumped_until(service, [&] { return controller.poll().has_value(); }));
    EXPECT_NEAR(controller.poll()->x, -0.025f, 1e-4f);

    // The axis goes back to 0 so that the pan expected below comes from the button alone.
    first->send("abs " + std::to_string(ABS_X) + " 0");
    first->send("key " + std::to_string(BTN_TRIGGER) + " 1");
    // evtest reads the button held from the kernel's own state of the node (status 10: held).
    const int held = std::system(("evtest --query " + first->node + " EV_KEY BTN_TRIGGER").c_str());
    EXPECT_EQ(WEXITSTATUS(held), 10);
    ASSERT_TRUE(pumped_until(service, [&] {
        const auto moved = controller.poll();
        return moved && moved->x != 0;
    }));
    EXPECT_FLOAT_EQ(controller.poll()->x, 0.008f) << "button 1 pans by -0.8, reversed";

    // Destroying the object unplugs its device. The pad made afterwards takes the freed #1 and
    // stands last in the list.
    first.reset();
    ASSERT_TRUE(pumped_until(service, [&] { return service.snapshot()->size() == 1; }));
    EXPECT_EQ(names(service), (std::vector<std::string>{"Uinput Test Pad #2"}));
    first = std::make_unique<uinput_joystick_t>("Uinput Test Pad");
    ASSERT_TRUE(pumped_until(service, [&] { return service.snapshot()->size() == 2; }));
    EXPECT_EQ(names(service).back(), "Uinput Test Pad #1");
}

} // namespace
