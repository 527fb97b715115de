#include "utils/concurrency/prefetcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/trace_capture.hpp"
#include "utils/trace.hpp"

using namespace std::chrono_literals;

namespace {

using int_prefetcher_t = korvane::prefetcher_t<int>;

// The prefetcher's named trace lines (those with a text) while `steps` run.
std::vector<std::string> prefetcher_traces(const std::function<void()>& steps) {
    const std::string out = korvane::test::traces_while("concurrency/prefetcher.hpp", steps);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* text :
             {"got job", "not continuing", "continuing", "producer leaving", "producer notifying"}) {
            const std::string marker = std::string(": ") + text;
            if (line.size() >= marker.size() &&
                line.compare(line.size() - marker.size(), marker.size(), marker) == 0) {
                lines.emplace_back(text);
                break;
            }
        }
    }
    return lines;
}

// Jobs that wait until the test releases them, each delivering the next number on its own thread.
class gated_jobs_t {
public:
    ~gated_jobs_t() {
        for (auto& thread : _threads)
            thread.join();
    }

    int_prefetcher_t::job_t job() {
        return [this](int_prefetcher_t::consumer_t consume) {
            std::lock_guard<std::mutex> lock(_mutex);
            _pending.push_back(std::move(consume));
            _started.notify_all();
        };
    }

    // Waits until `count` jobs have started in all.
    void wait_started(std::size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _started.wait(lock, [&] { return _pending.size() >= count; });
    }

    std::size_t started() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _pending.size();
    }

    // Delivers job `index` (in start order) from a thread of its own.
    void release(std::size_t index) {
        int_prefetcher_t::consumer_t consume;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            consume = _pending.at(index);
        }
        _threads.emplace_back([consume, index] { consume(static_cast<int>(index)); });
    }

    void join_released() {
        for (auto& thread : _threads)
            thread.join();
        _threads.clear();
    }

private:
    std::mutex _mutex;
    std::condition_variable _started;
    std::vector<int_prefetcher_t::consumer_t> _pending;
    std::vector<std::thread> _threads;
};

TEST(Prefetcher, FillsTheRingAndStopsTheChainWhenFull) {
    int calls = 0;
    std::vector<std::string> traces;
    traces = prefetcher_traces([&] {
        int_prefetcher_t prefetcher([&](int_prefetcher_t::consumer_t consume) { consume(calls++); }, 2);
        prefetcher.start();
        // Synchronous jobs filled the ring inside start.
        EXPECT_EQ(prefetcher.ready_count(), 2u);
        EXPECT_EQ(calls, 2);
    });
    const std::vector<std::string> expected = {"got job", "continuing", "producer leaving", "not continuing"};
    EXPECT_EQ(traces, expected);
}

TEST(Prefetcher, AsynchronousJobsRunOneAtATimeAndPopRestartsOne) {
    gated_jobs_t jobs;
    int_prefetcher_t prefetcher(jobs.job(), 2);
    std::vector<std::string> traces = prefetcher_traces([&] {
        prefetcher.start();
        jobs.wait_started(1);
        EXPECT_EQ(jobs.started(), 1u);
        jobs.release(0);
        jobs.wait_started(2);
        jobs.join_released();
        jobs.release(1);
        jobs.join_released();
    });
    // The second delivery fills the ring and ends the chain; no third job.
    const std::vector<std::string> expected = {"got job", "continuing", "producer leaving", "not continuing"};
    EXPECT_EQ(traces, expected);
    EXPECT_EQ(jobs.started(), 2u);
    EXPECT_EQ(prefetcher.ready_count(), 2u);

    // A pop on the full ring starts exactly one job; values leave in start order.
    EXPECT_EQ(prefetcher.pop_front(), 0);
    EXPECT_EQ(jobs.started(), 3u);
    EXPECT_EQ(prefetcher.pop_front(), 1);
    EXPECT_EQ(jobs.started(), 3u);

    // A pop on the empty ring waits for the job in flight.
    auto popped = std::async(std::launch::async, [&] { return prefetcher.pop_front(); });
    EXPECT_EQ(popped.wait_for(50ms), std::future_status::timeout);
    jobs.release(2);
    EXPECT_EQ(popped.get(), 2);
    jobs.join_released();
    jobs.wait_started(4);
    jobs.release(3);
    jobs.join_released();
    jobs.wait_started(5);
    // The fifth job is in flight: stop returns only after it delivered.
    const std::vector<std::string> stop_traces = prefetcher_traces([&] {
        auto stopped = std::async(std::launch::async, [&] { prefetcher.stop(); });
        EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
        jobs.release(4);
        stopped.get();
        jobs.join_released();
    });
    const std::vector<std::string> expected_stop = {"producer leaving", "producer notifying",
                                                    "not continuing"};
    EXPECT_EQ(stop_traces, expected_stop);
    EXPECT_EQ(jobs.started(), 5u);
}

TEST(Prefetcher, ACapacityOfZeroStartsNoJob) {
    int calls = 0;
    int_prefetcher_t prefetcher([&](int_prefetcher_t::consumer_t consume) { consume(calls++); }, 0);
    prefetcher.start();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(prefetcher.ready_count(), 0u);
}

} // namespace
