#include "utils/global_task_queue.hpp"

#include <algorithm>
#include <thread>

namespace korvane {

boost::asio::thread_pool& global_task_queue() {
    static boost::asio::thread_pool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

} // namespace korvane
