#pragma once

// Tasks for the application's thread wait here under a lock of our own and are called for by
// name, so that nothing of the hand-over is made on the posting thread but under that lock: Qt's
// own event queue hands them over safely, but Qt is not built for ThreadSanitizer, which would
// not see it do so.

#include "platform/dispatch/main_queue.hpp"

#include <QObject>

#include <deque>
#include <mutex>

namespace platform::detail {

class task_inbox_t final : public QObject {
    Q_OBJECT
public:
    // The first use makes it for the application's thread; it is never destroyed.
    static task_inbox_t& shared();

    void post(main_queue_t::task_t task);

    // One task per post, so they keep their order among the loop's other events.
    Q_INVOKABLE void run_one();

private:
    std::mutex _mutex;
    std::deque<main_queue_t::task_t> _tasks;
};

} // namespace platform::detail
