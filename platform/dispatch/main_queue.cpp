/*
 * Implements the main queue twice: over Qt's event loop, and over a clock that moves only by hand.
 * The Qt queue passes work from other threads through the shared task_inbox_t and leaves delays
 * and repeats to Qt timers. The manual queue keeps entries in a map sorted by due time, and
 * advance runs them on its caller's thread. Handles from after and every share a bool with the
 * pending work, which is read before the task would run.
 */
#include "platform/dispatch/main_queue.hpp"

#include "platform/dispatch/detail/task_inbox.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <stdexcept>

namespace platform {

namespace {

QObject& application_object() {
    auto* application = QCoreApplication::instance();
    if (!application)
        throw std::logic_error("the main queue needs a QCoreApplication");
    return *application;
}

// Runs the step on the application's thread: at once when already there, else queued.
void on_main_thread(std::function<void()> step) {
    QObject& application = application_object();
    if (QThread::currentThread() == application.thread())
        step();
    else
        detail::task_inbox_t::shared().post(std::move(step));
}

} // namespace

qt_main_queue_t& qt_main_queue_t::shared() {
    static qt_main_queue_t queue;
    // Made here, on the main thread as a rule, so that the inbox is the main thread's own object.
    detail::task_inbox_t::shared();
    return queue;
}

void qt_main_queue_t::async(task_t task) {
    // Called for its check alone: without an application object this throws in the caller, even if
    // the inbox already exists.
    application_object();
    detail::task_inbox_t::shared().post(std::move(task));
}

main_queue_t::scheduled_t qt_main_queue_t::after(duration_t delay, task_t task) {
    auto cancelled = std::make_shared<bool>(false);
    // From another thread, the delay starts when this step runs on the application's thread, not
    // at the call to after.
    on_main_thread([delay, cancelled, task = std::move(task)]() mutable {
        // Qt makes delays of 2 s and more coarse, which may fire up to 5 % early; a delayed task
        // must never run before its time.
        QTimer::singleShot(delay, Qt::PreciseTimer, &application_object(),
                           [cancelled, task = std::move(task)] {
                               if (!*cancelled)
                                   task();
                           });
    });
    return scheduled_t(cancelled);
}

main_queue_t::scheduled_t qt_main_queue_t::every(duration_t interval, task_t task) {
    auto cancelled = std::make_shared<bool>(false);
    on_main_thread([interval, cancelled, task = std::move(task)]() mutable {
        // Made inside the step because a timer fires on the thread it belongs to and must share
        // its parent's thread.
        auto* timer = new QTimer(&application_object());
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, cancelled, task = std::move(task)] {
            // Cancelling only sets the flag, so the timer lives on until its next timeout. It is
            // deleted later because its own signal is still being delivered here.
            if (*cancelled) {
                timer->stop();
                timer->deleteLater();
                return;
            }
            task();
        });
        timer->start();
    });
    return scheduled_t(cancelled);
}

manual_main_queue_t::manual_main_queue_t(clock_t::time_point start) : _now(start) {}

main_queue_t::scheduled_t manual_main_queue_t::schedule(clock_t::time_point at, task_t task,
                                                        duration_t interval) {
    auto cancelled = std::make_shared<bool>(false);
    std::lock_guard lock(_mutex);
    // The sequence number keeps keys unique and puts entries with equal times in the order they
    // were scheduled.
    _entries.emplace(key_t{at, ++_sequence}, entry_t{std::move(task), cancelled, interval});
    return scheduled_t(cancelled);
}

void manual_main_queue_t::async(task_t task) {
    schedule(now(), std::move(task), duration_t::zero());
}

main_queue_t::scheduled_t manual_main_queue_t::after(duration_t delay, task_t task) {
    return schedule(now() + std::max(delay, duration_t::zero()), std::move(task), duration_t::zero());
}

main_queue_t::scheduled_t manual_main_queue_t::every(duration_t interval, task_t task) {
    // With a zero interval, advance would find the timer due again at the same time without end;
    // schedule also takes zero to mean a single run.
    if (interval <= duration_t::zero())
        throw std::invalid_argument("a timer needs a positive interval");
    return schedule(now() + interval, std::move(task), interval);
}

main_queue_t::clock_t::time_point manual_main_queue_t::now() const {
    std::lock_guard lock(_mutex);
    return _now;
}

std::size_t manual_main_queue_t::pending() const {
    std::lock_guard lock(_mutex);
    std::size_t count = 0;
    // Cancelled entries stay in the map until advance reaches them, so they are left out of the
    // count.
    for (const auto& [key, entry] : _entries)
        count += *entry.cancelled ? 0 : 1;
    return count;
}

void manual_main_queue_t::advance(duration_t by) {
    clock_t::time_point end;
    {
        std::lock_guard lock(_mutex);
        end = _now + std::max(by, duration_t::zero());
    }
    // Looks at the map afresh each round, as a task may have added entries. From time 0, a 10 ms
    // timer advanced by 25 ms runs at 10 and 20; its entry for 30 stays and the clock ends at 25.
    for (;;) {
        entry_t entry;
        {
            std::lock_guard lock(_mutex);
            auto first = _entries.begin();
            if (first == _entries.end() || first->first.first > end) {
                _now = end;
                return;
            }
            _now = first->first.first;
            entry = std::move(first->second);
            _entries.erase(first);
            if (*entry.cancelled)
                continue;
            // Queued again before the task runs, with the same flag, so a task that cancels its
            // own timer also stops this next entry.
            if (entry.interval > duration_t::zero())
                _entries.emplace(key_t{_now + entry.interval, ++_sequence}, entry);
        }
        // Called without the lock, so the task can use the queue itself.
        entry.task();
    }
}

} // namespace platform
