/*
 * Exercises a cache that answers requests from stored entries and has a supplied producer run on
 * another thread to fill it. A matcher decides which key answers an argument, and the producer
 * delivers entries through context.consume(), whose true result tells it to stop. Waiting
 * arguments share one slot, so a newer request can overtake an older one, which then ends with
 * request_superseded_error or an empty try_get(). The concurrent tests order events with latches
 * and read a locked log, while the storage tests compare trace lines.
 */
#include "utils/concurrency/cached_producer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/trace_capture.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

using namespace std::chrono_literals;

namespace {

using korvane::frame_interval_t;
using int_producer_t = korvane::cached_producer_t<int, int>;

bool same_key(int argument, int key) {
    return argument == key;
}

// The cache's own account of where entries went: its "entry ..." and "filtered ..." trace lines
// while `steps` run.
std::vector<std::string> store_traces(const std::function<void()>& steps) {
    const std::string out = korvane::test::traces_while("concurrency/cached_producer.hpp", steps);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        for (const char* marker : {": entry ", ": filtered "}) {
            if (const auto at = line.find(marker); at != std::string::npos)
                lines.push_back(line.substr(at + 2));
        }
    }
    return lines;
}

TEST(CachedProducer, StoresByRingIdentityAndFilter) {
    // What the producer delivers for an argument: optionally a filter first, then its keys (the
    // last answers the argument); arguments without a script deliver just themselves. A request
    // answered from the cache reruns the producer only later, so refreshes are delivered in the
    // run of a new argument.
    struct script_t {
        std::optional<int> keep_from;
        std::vector<int> keys;
    };
    struct case_t {
        const char* name;
        // Empty means no limit. A filter also lifts the limit: with capacity 2, the run for 100
        // keeps entry 2 alone, then appends 3, 4 and 100 at positions 1 to 3, and the later run
        // for 5 still appends at position 4.
        std::optional<std::size_t> capacity;
        std::map<int, script_t> scripts;
        std::vector<int> requests;
        std::vector<std::string> traces;
    };
    // In the first case 6 and 7 overwrite positions 0 and 1 of the five. The run for 8 first
    // delivers 4, which is still stored at position 3 and is updated there without moving the ring
    // on, so 8 goes to position 2.
    const std::vector<case_t> cases = {
        {"a full ring overwrites the position filled longest ago; an update stays in place",
         5,
         {{8, {std::nullopt, {4, 8}}}},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {"entry 1 pushed back to 0", "entry 2 pushed back to 1", "entry 3 pushed back to 2",
          "entry 4 pushed back to 3", "entry 5 pushed back to 4", "entry 6 overwrites position 0",
          "entry 7 overwrites position 1", "entry 4 updates 4", "entry 8 overwrites position 2"}},
        {"a filter drops, refuses and lifts the capacity",
         2,
         {{100, {2, {1, 3, 4, 100}}}, {5, {std::nullopt, {4, 5}}}},
         {1, 2, 100, 5},
         {"entry 1 pushed back to 0", "entry 2 pushed back to 1", "filtered cache to 1/2",
          "entry 1 filtered out", "entry 3 pushed back to 1", "entry 4 pushed back to 2",
          "entry 100 pushed back to 3", "entry 4 updates 4", "entry 5 pushed back to 4"}},
        {"without a capacity the cache grows",
         std::nullopt,
         {{9, {std::nullopt, {7, 9}}}},
         {7, 8, 9},
         {"entry 7 pushed back to 0", "entry 8 pushed back to 1", "entry 7 updates 7",
          "entry 9 pushed back to 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The producer refers to this case's scripts, and being local to the loop body it is gone
        // before the next case begins.
        int_producer_t producer(
            same_key,
            [&](const int& argument, int_producer_t::producer_context_t context) {
                const auto script = c.scripts.find(argument);
                if (script == c.scripts.end()) {
                    context.consume({argument, argument * 10});
                    return;
                }
                // The filter has to be set before the keys are delivered, since it is meant to
                // drop stored entries first and then to refuse key 1 from the same run.
                if (script->second.keep_from)
                    context.set_filter(
                        [from = *script->second.keep_from](const int& key) { return key >= from; });
                // The requester is released by the last key alone, so no newer request can arrive
                // earlier and cut off the deliveries before it.
                for (int key : script->second.keys)
                    if (context.consume({key, key * 10}))
                        return;
            },
            c.capacity);
        const auto traces = store_traces([&] {
            for (int argument : c.requests)
                EXPECT_EQ(producer(argument), argument * 10);
        });
        EXPECT_EQ(traces, c.traces);
    }
}

TEST(CachedProducer, OverlappingIntervalsReplaceTouchingOnesDoNot) {
    using interval_producer_t = korvane::cached_producer_t<time_point_t, long long, frame_interval_t>;
    // Durations by start. The first two intervals touch at 93000, which is no overlap; the third
    // runs from 92999 to 92999 + 3001 = 96000 and so shares one unit with the first and covers all
    // of the second.
    const std::map<long long, long long> durations = {{90000, 3000}, {93000, 3000}, {92999, 3001}};
    // Only an equal start answers a request. 92999 lies inside the stored first interval but still
    // causes a new run.
    interval_producer_t producer(
        [](const time_point_t& t, const frame_interval_t& key) { return key.start == t; },
        [&](const time_point_t& t, interval_producer_t::producer_context_t context) {
            context.consume({frame_interval_t{t, time_point_t(durations.at(t.count()))}, t.count()});
        });
    // Takes an end and converts it, because the interval type is built from a start and a
    // duration.
    const auto interval = [](long long start, long long end) {
        return korvane::to_text(frame_interval_t{time_point_t(start), time_point_t(end - start)});
    };
    const auto traces = store_traces([&] {
        for (const auto& [start, duration] :
             {std::pair{90000LL, 3000LL}, {93000LL, 3000LL}, {92999LL, 3001LL}})
            EXPECT_EQ(producer(time_point_t(start)), start);
    });
    // [92999 - 96000] overlaps both and replaces the first it finds.
    EXPECT_EQ(traces, (std::vector<std::string>{
                          "entry " + interval(90000, 93000) + " pushed back to 0",
                          "entry " + interval(93000, 96000) + " pushed back to 1",
                          "entry " + interval(92999, 96000) + " updates " + interval(90000, 93000),
                      }));
}

TEST(CachedProducer, FailuresReachTheRequester) {
    int_producer_t producer(same_key, [](const int& argument, int_producer_t::producer_context_t context) {
        // The lambda's exception is caught and delivered as the entry's value, so it crosses to
        // the requesting thread and is thrown there instead of ending the producer's thread.
        context.consume({argument, korvane::wrap_exception(
                                       [](int a) {
                                           if (a < 0)
                                               throw std::runtime_error("no value for " + std::to_string(a));
                                           return a * 10;
                                       },
                                       argument)});
    });
    try {
        producer(-1);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no value for -1");
    }
    // try_get() reports the same failure as an empty result, and the next request shows that the
    // producer still serves other arguments.
    EXPECT_EQ(producer.try_get(-1), std::nullopt);
    EXPECT_EQ(producer.try_get(3), 30);
}

TEST(CachedProducer, ZeroCapacityAndMissingFunctionsAreRefused) {
    const auto producer = [](const int&, int_producer_t::producer_context_t) {};
    EXPECT_THROW(int_producer_t(same_key, producer, 0), std::invalid_argument);
    // An empty function is refused at construction, not when a first request would call it.
    EXPECT_THROW(int_producer_t(same_key, {}, 5), std::bad_function_call);
    EXPECT_THROW(int_producer_t(int_producer_t::args_t{{}, producer, 5}), std::bad_function_call);
    EXPECT_NO_THROW(int_producer_t(int_producer_t::args_t{same_key, producer, 1}));
}

// What the producer was run for and what it saw, in order.
struct run_log_t {
    // Guards `runs`, which the producer's thread appends to while the test's thread may read.
    std::mutex mutex;
    std::vector<std::string> runs;

    void add(std::string run) {
        std::lock_guard<std::mutex> lock(mutex);
        runs.push_back(std::move(run));
    }
    // Returns a copy made under the lock, so the caller can compare it while runs go on.
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return runs;
    }
};

TEST(CachedProducer, ACachedAnswerReturnsAtOnceAndTheProducerRunsAgain) {
    run_log_t log;
    std::latch second_run(1);
    int_producer_t producer(same_key, [&](const int& argument, int_producer_t::producer_context_t context) {
        // Asks for a stored entry that matches the argument and whose value passes the test; 10 is
        // what the first run delivered for 1.
        if (context.has_arg(argument, [](int value) { return value == 10; })) {
            log.add(std::to_string(argument) + " cached");
            // Counted down after logging, so the log already has this line when the waiting test
            // wakes up.
            second_run.count_down();
            return;
        }
        log.add(std::to_string(argument) + " produced");
        context.consume({argument, argument * 10});
    });
    EXPECT_EQ(producer(1), 10);
    EXPECT_EQ(producer(1), 10);
    // The second call was answered from the cache without waiting for a run, so the log may lack
    // the rerun until this returns.
    second_run.wait();
    EXPECT_EQ(log.get(), (std::vector<std::string>{"1 produced", "1 cached"}));
}

// Sets the flag once, for latches that several calls may want to count down.
void count_down_once(std::atomic<bool>& done, std::latch& latch) {
    // exchange() returns the old value, so one caller alone sees false. Counting a latch below
    // zero is undefined, and the matcher can run many times.
    if (!done.exchange(true))
        latch.count_down();
}

TEST(CachedProducer, OnlyTheNewestOfTwoWaitingRequestsIsProducedTheOtherIsSuperseded) {
    run_log_t log;
    // These hold run 0 open until request 1 and then request 2 are waiting, which makes the
    // overtaking certain instead of a matter of timing.
    std::latch release_first_run(1), first_waits(1), second_waits(1);
    std::atomic<bool> first_seen{false}, second_seen{false};
    int_producer_t producer(
        [&](const int& argument, const int& key) {
            // The matcher first runs right after the request is sent.
            if (argument == 1)
                count_down_once(first_seen, first_waits);
            if (argument == 2)
                count_down_once(second_seen, second_waits);
            return argument == key;
        },
        [&](const int& argument, int_producer_t::producer_context_t context) {
            log.add("run " + std::to_string(argument));
            // True means that the run should end. In run 0 the first delivery finds nobody waiting
            // and the second, after the latch, finds a newer request, so the log has a single stop
            // line.
            if (context.consume({argument, argument * 10}))
                log.add("stop after " + std::to_string(argument));
            if (argument == 0) {
                release_first_run.wait();
                if (context.consume({argument, 0}))
                    log.add("stop after " + std::to_string(argument));
            }
        });
    // Returns at the first delivery, while run 0 itself stays blocked on the latch.
    EXPECT_EQ(producer(0), 0);
    std::string first_result;
    std::thread first([&] {
        try {
            first_result = std::to_string(producer(1));
        } catch (const korvane::request_superseded_error& e) {
            first_result = e.what();
        }
    });
    // Request 1 must be in the slot before request 2 is sent; otherwise 1 could be the newer one
    // and the expected results would swap.
    first_waits.wait();
    std::thread second([&] { EXPECT_EQ(producer(2), 20); });
    second_waits.wait();
    release_first_run.count_down();
    second.join();
    // The overtaken request ends once the newer one's run has ended without its entry.
    first.join();
    EXPECT_EQ(first_result, "request superseded by a newer one");
    EXPECT_EQ(log.get(), (std::vector<std::string>{"run 0", "stop after 0", "run 2"}));
    // Being overtaken leaves no trace on the key: asking again starts a run for 1 and gets its
    // value.
    EXPECT_EQ(producer.try_get(1), 10);
}

TEST(CachedProducer, TwoThreadsAskingForDifferentKeysAreAlwaysAnswered) {
    // The producer delivers only its argument, so a request the other thread overtook in the
    // pending slot has no entry to wait for.
    int_producer_t producer(
        same_key,
        [](const int& argument, int_producer_t::producer_context_t context) {
            // Gives the other thread a chance to replace the pending argument before this one is
            // delivered.
            std::this_thread::yield();
            context.consume({argument, argument * 10});
        },
        2);
    constexpr int rounds = 2000;
    std::atomic<int> superseded{0};
    // Both ways of asking count an overtaken request: try_get() shows it as an empty result, the
    // call operator as an exception.
    const auto ask = [&](int key, bool try_get) {
        for (int i = 0; i < rounds; ++i) {
            if (try_get) {
                const auto value = producer.try_get(key);
                if (!value)
                    ++superseded;
                else {
                    EXPECT_EQ(*value, key * 10);
                }
                continue;
            }
            try {
                EXPECT_EQ(producer(key), key * 10);
            } catch (const korvane::request_superseded_error&) {
                ++superseded;
            }
        }
    };
    std::thread near([&] { ask(1, false); });
    std::thread far([&] { ask(1000, true); });
    near.join();
    far.join();
    // Of the 4000 requests at least one must have got its value. That both joins returned shows
    // that no request was left waiting forever.
    EXPECT_LT(superseded.load(), 2 * rounds);
    // Quit answers a request instead of leaving it waiting.
    producer.send_quit();
    EXPECT_THROW(producer(7), korvane::request_superseded_error);
    EXPECT_EQ(producer.try_get(8), std::nullopt);
}

TEST(CachedProducer, AStreamingProducerStopsForANewerArgumentAndForQuit) {
    run_log_t log;
    std::latch streaming(1);
    // Held in an optional so that the test can destroy it mid-run, while the log and the latch it
    // refers to still exist.
    std::optional<int_producer_t> producer;
    // Runs like a decoder: delivers its answer, then keeps delivering until told to stop.
    producer.emplace(same_key, [&](const int& argument, int_producer_t::producer_context_t context) {
        log.add("run " + std::to_string(argument));
        bool stop = context.consume({argument, argument});
        for (int round = 0; !stop; ++round) {
            // The extra entries go under the next key, so they never answer the current argument;
            // the loop ends only when consume() asks for it.
            stop = context.consume({argument + 1, round});
            // Holds for one round of one run, so the latch is counted down once. Run 0 may pass
            // round 1 as well and is kept out by the argument.
            if (argument == 1000 && round == 1)
                streaming.count_down();
            std::this_thread::yield();
        }
        log.add("stopped " + std::to_string(argument));
    });
    EXPECT_EQ((*producer)(0), 0);
    // Run 0 is still looping here, so this request is answered only if the newer argument makes
    // that run stop.
    EXPECT_EQ((*producer)(1000), 1000);
    streaming.wait();
    const auto start = std::chrono::steady_clock::now();
    // Destruction has to tell the running producer to quit and wait for it to return; the log read
    // below must already hold its last line.
    producer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(log.get(), (std::vector<std::string>{"run 0", "stopped 0", "run 1000", "stopped 1000"}));
}

} // namespace
