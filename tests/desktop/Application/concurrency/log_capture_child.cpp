/*
 * Runs the programs whose output the log capture tests examine. A mode string picks one of four
 * runs; each calls LogCapture::intercept_log first and then writes to standard output, standard
 * error or both, three of them in numbered lines of fixed width. The run's result becomes the exit
 * status, except where the process aborts or leaves early through _exit.
 */
#include "log_capture_child.hpp"

#include "desktop/Application/LogCapture.hpp"

#include "utils/contracts.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// For 'A' and 42 the prefix "A 00000042 " takes 11 characters, 52 letters fill it to 63, and the
// newline makes 64.
std::string line(char writer, int index) {
    char text[child_line_size + 1];
    std::snprintf(text, sizeof text, "%c %08d ", writer, index);
    std::string result(text);
    result.append(child_line_size - 1 - result.size(), writer);
    result += '\n';
    return result;
}

// One writer through stdio's stdout, the other with plain writes on descriptor 2.
void write_lines(char writer, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string text = line(writer, i);
        if (writer == 'A') {
            std::fputs(text.c_str(), stdout);
        } else {
            [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
        }
    }
}

int two_writers() {
    LogCapture::intercept_log();
    std::atomic<int> done{0};
    std::thread a([&] {
        write_lines('A', child_lines_per_writer);
        ++done;
    });
    std::thread b([&] {
        write_lines('B', child_lines_per_writer);
        ++done;
    });
    // Nothing here reads the pipe: the writers must get through on their own.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // A writer counts itself only after its last line, so 2 means neither is stuck in a write.
    const bool finished = done.load() == 2;
    if (!finished) {
        // Blocked writers would keep the joins below from ever returning.
        std::fputs("writers still blocked\n", stdout);
        // _exit does not flush stdio, so the message would be lost without this.
        std::fflush(stdout);
        ::_exit(3);
    }
    a.join();
    b.join();
    return 0;
}

int short_run() {
    LogCapture::intercept_log();
    write_lines('A', 100);
    write_lines('B', 100);
    return 0;
}

[[noreturn]] void fatal() {
    LogCapture::intercept_log();
    write_lines('A', 1000);
    // Should this call return, the abort below still keeps the noreturn promise.
    korvane::require_hard(false, "the last words");
    std::abort();
}

int carry_on() {
    const bool capturing = LogCapture::intercept_log();
    std::printf("start-up goes on, capturing: %d\n", capturing ? 1 : 0);
    return 0;
}

} // namespace

int run_log_capture_child(const char* mode) {
    if (std::strcmp(mode, "two_writers") == 0)
        return two_writers();
    if (std::strcmp(mode, "short") == 0)
        return short_run();
    if (std::strcmp(mode, "fatal") == 0)
        fatal();
    if (std::strcmp(mode, "carry_on") == 0)
        return carry_on();
    // An unknown mode gets a status distinct from success (0) and blocked writers (3).
    return 2;
}
