#include "utils/global_task_queue.hpp"

#include <algorithm>
#include <thread>

namespace korvane {

unsigned global_task_queue_threads() {
    // Room for the detached tasks that wait a while (playlist passes, populating bodies) beside
    // the short ones; the players' seeks and playback jobs have threads of their own.
    constexpr unsigned blocking_tasks = 10 + 10;
    return std::max(blocking_tasks, std::thread::hardware_concurrency());
}

boost::asio::thread_pool& global_task_queue() {
    static boost::asio::thread_pool pool(global_task_queue_threads());
    return pool;
}

} // namespace korvane
