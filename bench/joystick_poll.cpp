// Time per joystick poll of a player view with one device attached (an SDL virtual game pad
// with a deflected axis, a held button and a pressed hat), against taking the service's snapshot
// alone and against copying the device's state out of it, in the same run.
//
//   bench_joystick_poll [polls=2000000] [rounds=5]

#include "Joystick/JoystickController.hpp"
#include "Joystick/JoystickService.hpp"

#include <QCoreApplication>

#include "support/virtual_joystick.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using clock_type = std::chrono::steady_clock;

template <class F> double ns_per_call(long calls, F&& f) {
    const auto start = clock_type::now();
    for (long i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double, std::nano>(clock_type::now() - start).count() / double(calls);
}

} // namespace

int main(int argc, char** argv) {
    const long polls = argc > 1 ? std::max(1000L, std::atol(argv[1])) : 2000000L;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    QCoreApplication application(argc, argv);
    JoystickService service;
    if (!service.available()) {
        std::fprintf(stderr, "no joystick subsystem\n");
        return 1;
    }
    korvane::test::virtual_joystick_t stick("Bench Pad", 4, 8, 1);
    stick.axis(0, 12000);
    stick.button(5, true);
    stick.hat(0, SDL_HAT_UP);
    service.pump();
    service.pump();
    JoystickController controller(service);
    if (!controller.poll()) {
        std::fprintf(stderr, "the device reads as at rest\n");
        return 1;
    }

    volatile float sink = 0;
    std::printf("%ld polls a round, one device of %zu axes and %zu buttons\n", polls,
                service.snapshot()->front().axes.size(), service.snapshot()->front().buttons.size());
    for (int round = 1; round <= rounds; ++round) {
        const double poll = ns_per_call(polls, [&] { sink = sink + controller.poll()->x; });
        const double snapshot = ns_per_call(polls, [&] { sink = sink + float(service.snapshot()->size()); });
        const double copy = ns_per_call(polls, [&] {
            const JoystickState state = service.snapshot()->front();
            sink = sink + state.axes[0];
        });
        std::printf("round %d: poll %.1f ns, snapshot %.1f ns, snapshot and state copy %.1f ns; "
                    "poll over snapshot %.2f, over state copy %.2f\n",
                    round, poll, snapshot, copy, poll / snapshot, poll / copy);
    }
    return 0;
}
