#pragma once

// The main queue: work that touches application state runs on one thread, in order. A task may
// be handed over from any thread; delays and repeating timers are measured on the queue's clock.
// qt_main_queue_t runs on the application object's event loop; manual_main_queue_t runs only
// when a test advances its clock, so timing tests neither sleep nor race.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

class main_queue_t {
public:
    using clock_t = std::chrono::steady_clock;
    using duration_t = std::chrono::milliseconds;
    using task_t = std::function<void()>;

    // A scheduled delay or timer. Cancelling (or the queue's end) drops what has not run yet;
    // dropping the handle does not cancel.
    class scheduled_t {
    public:
        scheduled_t() = default;
        explicit scheduled_t(std::shared_ptr<bool> cancelled) : _cancelled(std::move(cancelled)) {}
        // Call on the queue's thread.
        void cancel() const {
            if (_cancelled)
                *_cancelled = true;
        }

    private:
        std::shared_ptr<bool> _cancelled;
    };

    virtual ~main_queue_t() = default;

    virtual void async(task_t task) = 0;
    virtual scheduled_t after(duration_t delay, task_t task) = 0;
    // Every interval from now on, until cancelled.
    virtual scheduled_t every(duration_t interval, task_t task) = 0;
    virtual clock_t::time_point now() const = 0;
};

class qt_main_queue_t final : public main_queue_t {
public:
    // The queue of the application object's thread; there must be one.
    static qt_main_queue_t& shared();

    void async(task_t task) override;
    scheduled_t after(duration_t delay, task_t task) override;
    scheduled_t every(duration_t interval, task_t task) override;
    clock_t::time_point now() const override { return clock_t::now(); }
};

class manual_main_queue_t final : public main_queue_t {
public:
    explicit manual_main_queue_t(clock_t::time_point start = clock_t::time_point{});

    void async(task_t task) override;
    scheduled_t after(duration_t delay, task_t task) override;
    scheduled_t every(duration_t interval, task_t task) override;
    clock_t::time_point now() const override;

    // Moves the clock forward by that much, running every task that falls due on the way in the
    // order of its time (ties: in the order they were scheduled), with the clock at its time.
    void advance(duration_t by);
    // Runs what is due now, including tasks those tasks queue for now.
    void run_due() { advance(duration_t::zero()); }
    std::size_t pending() const;

private:
    struct entry_t {
        task_t task;
        std::shared_ptr<bool> cancelled;
        duration_t interval{0};
    };
    using key_t = std::pair<clock_t::time_point, std::uint64_t>;

    scheduled_t schedule(clock_t::time_point at, task_t task, duration_t interval);

    mutable std::mutex _mutex;
    clock_t::time_point _now;
    std::uint64_t _sequence = 0;
    std::map<key_t, entry_t> _entries;
};

} // namespace platform
