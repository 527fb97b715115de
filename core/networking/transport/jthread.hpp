#pragma once

#include <thread>
#include <utility>

namespace korvane {

// An owned thread that is joined when its owner goes away.
class jthread {
public:
    jthread() = default;

    template <typename Callable, typename... Args>
    explicit jthread(Callable&& callable, Args&&... args)
        : thread_(std::forward<Callable>(callable), std::forward<Args>(args)...) {}

    jthread(jthread&&) noexcept = default;
    jthread& operator=(jthread&& other) noexcept {
        if (this != &other) {
            join();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    jthread(const jthread&) = delete;
    jthread& operator=(const jthread&) = delete;

    ~jthread() { join(); }

    std::thread::id get_id() const noexcept { return thread_.get_id(); }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::thread thread_;
};

}  // namespace korvane
