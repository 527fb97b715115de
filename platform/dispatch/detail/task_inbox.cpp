/*
 * Holds posted tasks in a locked deque and runs them from the event loop of the application's
 * thread. post stores a task before queueing one run_one call, and run_one takes the oldest task,
 * so there is a call for each.
 */
#include "platform/dispatch/detail/task_inbox.hpp"

#include <QCoreApplication>

#include <stdexcept>

namespace platform::detail {

task_inbox_t& task_inbox_t::shared() {
    static task_inbox_t* inbox = [] {
        auto* application = QCoreApplication::instance();
        if (!application)
            throw std::logic_error("the main queue needs a QCoreApplication");
        auto* made = new task_inbox_t;
        made->moveToThread(application->thread());
        return made;
    }();
    return *inbox;
}

void task_inbox_t::post(main_queue_t::task_t task) {
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
    }
    QMetaObject::invokeMethod(this, "run_one", Qt::QueuedConnection);
}

void task_inbox_t::run_one() {
    main_queue_t::task_t task;
    {
        std::lock_guard lock(_mutex);
        if (_tasks.empty())
            return;
        task = std::move(_tasks.front());
        _tasks.pop_front();
    }
    // Runs without the lock, because the task may post again and the mutex is not recursive.
    task();
}

} // namespace platform::detail

#include "moc_task_inbox.cpp"
