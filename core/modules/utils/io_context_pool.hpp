#pragma once

// A fixed set of I/O contexts, each run by one thread of its own, handed out round robin. Work on
// one context never runs on two threads at once. A handler's exception is logged and ignored.

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace korvane {

class io_context_pool_t {
public:
    // Throws std::runtime_error for a size of 0.
    explicit io_context_pool_t(std::uint64_t size);
    io_context_pool_t(const io_context_pool_t&) = delete;
    io_context_pool_t& operator=(const io_context_pool_t&) = delete;
    ~io_context_pool_t();

    // Not synchronised: called from the owner's thread only.
    boost::asio::io_context& get_io_context();

    // Abandons queued handlers and joins the threads; later calls do nothing.
    void stop();

private:
    using work_guard_t = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    std::vector<std::shared_ptr<boost::asio::io_context>> contexts;
    std::vector<std::thread> threads;
    std::vector<work_guard_t> work_guards;
    std::size_t next = 0;
    bool stopped = false;
};

} // namespace korvane
