#include "utils/global_task_queue.hpp"

#include <algorithm>
#include <thread>

namespace korvane {

boost::asio::thread_pool& global_task_queue() {
    // Seek tasks block on a stream's decoding: ten of them, plus one playback job for each of ten
    // streams, never wait for a thread.
    constexpr unsigned blocking_tasks = 10 + 10;
    static boost::asio::thread_pool pool(std::max(blocking_tasks, std::thread::hardware_concurrency()));
    return pool;
}

} // namespace korvane
