/*
 * Moves a signal out of its handler and into the event loop through a pipe. The constructor has
 * the pipe and its notifier ready before it installs on_signal; each byte written there wakes
 * on_readable, which empties the pipe and emits received. The handler reaches the pipe through the
 * file-scope write_fd, so installed lets one object live at a time.
 */
#include "desktop/Application/TerminationSignals.hpp"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int handled_signals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t handled_count = sizeof handled_signals / sizeof handled_signals[0];

std::atomic<int> write_fd{-1};
std::atomic<bool> installed{false};
struct sigaction termination_previous_actions[handled_count];

void on_signal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved_errno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request; the number only tells which signal came.
    [[maybe_unused]] const ssize_t ignored = ::write(write_fd.load(), &number, 1);
    errno = saved_errno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // exchange tests and claims in one step. A throwing constructor runs no destructor, so the
    // failure below gives the claim back itself.
    if (installed.exchange(true))
        throw std::logic_error("termination signals are already watched");
    int ends[2];
    // Non-blocking at both ends: the handler cannot hang on a full pipe, and on_readable's last
    // read fails instead of waiting.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        installed.store(false);
        throw std::runtime_error("termination signals: cannot make a pipe");
    }
    _read_fd = ends[0];
    write_fd.store(ends[1]);
    _notifier = std::make_unique<QSocketNotifier>(_read_fd, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, [this] { on_readable(); });

    struct sigaction action {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < handled_count; ++i)
        ::sigaction(handled_signals[i], &action, &termination_previous_actions[i]);
}

TerminationSignals::~TerminationSignals() {
    // The handlers go first, so that a later signal does not write to a closed descriptor; the
    // notifier goes before the descriptor it watches.
    for (std::size_t i = 0; i < handled_count; ++i)
        ::sigaction(handled_signals[i], &termination_previous_actions[i], nullptr);
    _notifier.reset();
    ::close(write_fd.exchange(-1));
    ::close(_read_fd);
    installed.store(false);
}

void TerminationSignals::on_readable() {
    unsigned char numbers[64];
    for (;;) {
        const ssize_t got = ::read(_read_fd, numbers, sizeof numbers);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(numbers[i]);
    }
}

#include "moc_TerminationSignals.cpp"
