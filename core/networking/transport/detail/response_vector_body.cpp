#include "networking/transport/detail/response_vector_body.hpp"

#include "utils/global_task_queue.hpp"

#include <boost/asio/post.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace korvane {

void advise_huge_pages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    // Only a hint: where huge pages are off or the range is not a mapping of its own, nothing
    // changes.
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void populate_for_writing(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + size;
    // Kernels before 5.14 refuse the advice; the pages then fault in as they are written.
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

struct back_populate_t::state_t {
    // One huge page a step: stop() waits for one step at most.
    static constexpr std::size_t step = std::size_t(2) << 20;

    state_t(char* data, std::size_t front, std::size_t back) : data(data), front(front), back(back) {}

    char* const data;
    // The reader's pages end at `front`, the pool thread's begin at `back`.
    std::atomic<std::size_t> front;
    std::atomic<std::size_t> back;
    // Held while the pool thread takes a step.
    std::mutex mutex;
    bool stopped = false;

    // False once the pages meet the reader's or the body has been stopped.
    bool take_step() {
        std::lock_guard lock(mutex);
        const auto end = back.load(std::memory_order_relaxed);
        const auto reader = front.load(std::memory_order_acquire);
        if (stopped || end <= reader)
            return false;
        // Down to the huge page boundary below: one fault each.
        const auto base = reinterpret_cast<std::uintptr_t>(data);
        const auto boundary = (base + end - 1) & ~(std::uintptr_t(step) - 1);
        const auto begin = std::max<std::size_t>(boundary > base ? boundary - base : 0, reader);
        back.store(begin, std::memory_order_release);
        populate_for_writing(data + begin, end - begin);
        return true;
    }
};

void back_populate_t::start(char* data, std::size_t front, std::size_t end) {
    stop();
    if (end <= front)
        return;
    _state = std::make_shared<state_t>(data, front, end);
    // A task that starts after stop() takes nothing.
    boost::asio::post(global_task_queue(), [state = _state] {
        while (state->take_step()) {
        }
    });
}

std::size_t back_populate_t::claim_front(std::size_t until) noexcept {
    if (!_state)
        return until;
    _state->front.store(until, std::memory_order_release);
    return std::min(until, _state->back.load(std::memory_order_acquire));
}

void back_populate_t::stop() noexcept {
    if (!_state)
        return;
    {
        std::lock_guard lock(_state->mutex);
        _state->stopped = true;
    }
    _state.reset();
}

} // namespace korvane
