#include "utils/global_task_queue.hpp"

#include <algorithm>
#include <thread>

namespace korvane {

unsigned global_task_queue_threads() {
    // Seek tasks block on a stream's decoding: ten of them, plus one playback job for each of ten
    // streams, never wait for a thread.
    constexpr unsigned blocking_tasks = 10 + 10;
    return std::max(blocking_tasks, std::thread::hardware_concurrency());
}

boost::asio::thread_pool& global_task_queue() {
    static boost::asio::thread_pool pool(global_task_queue_threads());
    return pool;
}

} // namespace korvane
