#pragma once

#include <boost/asio/thread_pool.hpp>

namespace korvane {

// The process-wide pool that runs detached background tasks; it lives until the process ends.
boost::asio::thread_pool& global_task_queue();
// How many threads it has.
unsigned global_task_queue_threads();

} // namespace korvane
