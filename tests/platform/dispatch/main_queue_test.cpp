// The main queue: the manual clock's order and timers, and the Qt queue's thread and delays.

#include "platform/dispatch/main_queue.hpp"

#include "src/Classes/qt_application_main.hpp"
#include "src/Classes/qt_wait.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using platform::manual_main_queue_t;
using platform::qt_main_queue_t;

// Time moves only by the two advances made here, 99 ms and then 1401 ms, so the second ends
// exactly at 1500 ms and shows that a task due at the very end of an advance still runs.
TEST(ManualMainQueue, RunsDueTasksInTimeOrderWithTheClockAtTheirTime) {
    manual_main_queue_t queue;
    const auto start = queue.now();
    std::vector<std::string> ran;
    std::vector<long> at;
    // The inner lambda copies the name because the parameter is gone by the time the task runs;
    // the lists and the queue outlive the tasks and are held by reference.
    auto record = [&](std::string name) {
        return [&, name] {
            ran.push_back(name);
            at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(queue.now() - start).count());
        };
    };
    queue.after(1500ms, record("handover"));
    queue.after(100ms, record("close"));
    queue.async(record("now"));
    auto cancelled = queue.after(200ms, record("cancelled"));
    // Shares its 100 ms with "close" and must follow it, as equal times keep the order of
    // queueing. It records no time, hence four entries in `at` for five names.
    queue.after(100ms, [&] {
        ran.push_back("tie");
        // Queued for now from inside a task: runs in the same advance.
        queue.async(record("nested"));
    });
    cancelled.cancel();

    queue.advance(99ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
    queue.advance(1401ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "close", "tie", "nested", "handover"}));
    EXPECT_EQ(at, (std::vector<long>{0, 100, 100, 1500}));
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(ManualMainQueue, TimersRepeatUntilCancelled) {
    manual_main_queue_t queue;
    int ticks = 0;
    auto timer = queue.every(1000ms, [&] { ++ticks; });
    // Due times 1000, 2000 and 3000 ms fall inside the advance and 4000 ms does not: three ticks.
    queue.advance(3500ms);
    EXPECT_EQ(ticks, 3);
    timer.cancel();
    queue.advance(5000ms);
    EXPECT_EQ(ticks, 3);
    EXPECT_THROW(queue.every(0ms, [] {}), std::invalid_argument);
}

TEST(QtMainQueue, TasksFromOtherThreadsRunOnTheMainThreadAfterTheirDelay) {
    auto& queue = qt_main_queue_t::shared();
    QThread* main = QThread::currentThread();
    QThread* async_thread = nullptr;
    QThread* delayed_thread = nullptr;
    std::chrono::steady_clock::time_point delayed_at;
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        queue.async([&] { async_thread = QThread::currentThread(); });
        queue.after(200ms, [&] {
            delayed_thread = QThread::currentThread();
            delayed_at = std::chrono::steady_clock::now();
        });
    });
    // Joining only proves that both tasks are queued. They run later, in the events turned on this
    // thread, so the captured locals need no lock.
    other.join();
    bool cancelled_ran = false;
    // Its 50 ms end well before the 200 ms task that the wait below needs, so a failed cancel
    // would show.
    queue.after(50ms, [&] { cancelled_ran = true; }).cancel();
    int ticks = 0;
    auto timer = queue.every(20ms, [&] { ++ticks; });
    ASSERT_TRUE(eventually_with_events([&] { return delayed_thread && ticks >= 3; }));
    timer.cancel();
    EXPECT_EQ(async_thread, main);
    EXPECT_EQ(delayed_thread, main);
    EXPECT_GE(delayed_at - start, 200ms);
    EXPECT_FALSE(cancelled_ran);
    // One more tick is tolerated after the cancel; a timer still running would add about five in
    // 100 ms.
    const int stopped_at = ticks;
    korvane::test::run_events_for(100ms);
    EXPECT_LE(ticks, stopped_at + 1);
}

} // namespace
