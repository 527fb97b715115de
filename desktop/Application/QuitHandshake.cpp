/*
 * Each way of ending leads into request_quit, where the state decides whether a teardown is
 * queued, awaited or already behind. The work goes through the main queue, so the caller gets its
 * reply before any of it starts.
 */
#include "desktop/Application/QuitHandshake.hpp"

#include <QPointer>

#include <cstdio>

QuitHandshake::QuitHandshake(platform::main_queue_t& main_queue, QObject* parent)
    : QObject(parent), _main_queue(main_queue) {}

QuitHandshake::Reply QuitHandshake::request_quit() {
    switch (_state) {
    case State::complete:
        Q_EMIT quit_confirmed();
        return Reply::terminate_now;
    case State::pending:
        // The first request's queued teardown finishes the quit.
        return Reply::terminate_later;
    case State::idle:
        break;
    }
    // Set before the hiding, so that a request raised by it finds pending and queues no second
    // teardown.
    _state = State::pending;
    Q_EMIT hide_windows();
    // After the request has returned, with every window already out of sight.
    _main_queue.async([self = QPointer<QuitHandshake>(this)] {
        // The queued block can outlive the handshake; the guarded pointer is then null and nothing
        // is emitted.
        if (!self)
            return;
        Q_EMIT self->teardown();
        self->_state = State::complete;
        Q_EMIT self->quit_confirmed();
    });
    return Reply::terminate_later;
}

void QuitHandshake::quit() {
    request_quit();
}

void QuitHandshake::last_window_closed() {
    request_quit();
}

void QuitHandshake::termination_signal(int) {
    request_quit();
}

void QuitHandshake::will_terminate() {
    std::fputs("applicationWillTerminate was called\n", stdout);
    std::fflush(stdout);
    Q_EMIT teardown();
}

#include "moc_QuitHandshake.cpp"
