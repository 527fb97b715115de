#pragma once

// An I/O context run by one thread of its own until the object goes.
//
//   korvane::test::io_thread_t io;
//   some_reader_t reader(..., io.context.get_executor(), ...);

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace korvane::test {

struct io_thread_t {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::thread thread{[this] { context.run(); }};

    ~io_thread_t() {
        guard.reset();
        thread.join();
    }
};

} // namespace korvane::test
