#pragma once

// The one way the application ends, whoever asks (the Quit command, the last window closing,
// a termination signal, the session's logout): idle → pending on the first request, which hides
// every window and queues the teardown once on the main queue; the teardown then runs and the
// quit is confirmed (complete). A request while pending changes nothing; one after completion is
// confirmed at once. The window side only connects to it:
//
//   connect(&app, &QGuiApplication::lastWindowClosed, &handshake, &QuitHandshake::last_window_closed);
//   connect(&handshake, &QuitHandshake::hide_windows, ...);          // every window hidden, not closed
//   connect(&handshake, &QuitHandshake::teardown, ...);              // DataStore::terminate_app
//   connect(&handshake, &QuitHandshake::quit_confirmed, &app, &QCoreApplication::quit);

#include "platform/dispatch/main_queue.hpp"

#include <QObject>

class QuitHandshake : public QObject {
    Q_OBJECT
public:
    enum class State { idle, pending, complete };
    enum class Reply { terminate_now, terminate_later };

    explicit QuitHandshake(platform::main_queue_t& main_queue, QObject* parent = nullptr);

    State state() const { return _state; }

    // The platform's question "may the application end?".
    Reply request_quit();

public Q_SLOTS:
    void quit();
    void last_window_closed();
    void termination_signal(int signal);
    // The event loop is about to end: prints "applicationWillTerminate was called" and asks for
    // the teardown again (which runs once only), for an end that came without the handshake.
    void will_terminate();

Q_SIGNALS:
    void hide_windows();
    void teardown();
    void quit_confirmed();

private:
    platform::main_queue_t& _main_queue;
    State _state = State::idle;
};
