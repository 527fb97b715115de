// Small text messages against the python websocket echo peer: round-trip p99 of one message at a
// time, and messages per second of a burst sent without waiting. A python websocket client does
// the same exchange against the same peer in the same run; the ratios compare the two (rate
// above 1 and p99 below 1 mean the client is faster than the reference).
//
//   bench_websocket [round trips] [burst]

#include "networking/transport/easy_websocket.hpp"
#include "support/websocket_peer.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using korvane::easy_websocket_t;
using clock_type = std::chrono::steady_clock;

namespace {

// The client's callbacks change these fields under the mutex and then notify; main sleeps in
// wait() until the counts it needs are reached or failed is set.
struct counter_t {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t received = 0;
    bool connected = false;
    bool failed = false;

    // Returns the predicate's last value, so false means 60 seconds went by without it holding.
    // The predicate runs with the mutex held and must not lock it again.
    template <class Pred> bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), pred);
    }
};

// Runs the python client through a shell and collects the key=value words it prints. If the pipe
// can't be opened or nothing matches, the map comes back empty, which main reports as a reference
// that did not run.
std::map<std::string, double> reference(const std::string& url, int round_trips, int burst) {
    const std::string line = "/usr/bin/python3 " + std::string(KORVANE_SOURCE_DIR) +
                             "/bench/websocket_reference.py " + url + " " + std::to_string(round_trips) +
                             " " + std::to_string(burst);
    std::map<std::string, double> values;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char buffer[256];
        // The width of 255 leaves room for the terminating zero in the 256-byte buffer. Words end
        // at white space, so several pairs may share a line.
        while (std::fscanf(pipe, "%255s", buffer) == 1) {
            std::string word(buffer);
            // A word such as "rate=5000" is stored as 5000 under "rate"; words without an equals
            // sign are skipped.
            if (auto eq = word.find('='); eq != std::string::npos)
                values[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
        }
        ::pclose(pipe);
    }
    return values;
}

} // namespace

int main(int argc, char** argv) {
    const int round_trips = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int burst = argc > 2 ? std::atoi(argv[2]) : 20000;
    korvane::test::websocket_peer_t peer;
    const std::string url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/echo";

    boost::asio::io_context io;
    // Without the guard, io.run() could return before the client has queued any work, and nothing
    // would drive the connection.
    auto guard = boost::asio::make_work_guard(io);
    std::thread thread([&] { io.run(); });

    counter_t counter;
    korvane::server_config_t config("127.0.0.1", korvane::server_config_t::protocol_t::http, "echo",
                                    std::to_string(peer.port()));
    config.bearer_token_getter = [] { return std::optional<std::string>(); };
    auto client = easy_websocket_t::create(io, config, false);
    client->run(
        [&](easy_websocket_t::result_t result) {
            std::lock_guard lock(counter.mutex);
            if (result.has_value())
                ++counter.received;
            else
                counter.failed = true;
            counter.changed.notify_all();
        },
        [&](bool) {
            std::lock_guard lock(counter.mutex);
            counter.connected = true;
            counter.changed.notify_all();
            return std::vector<easy_websocket_t::message_t>{};
        });
    // A failure also satisfies the wait, so a refused connection ends the run at once instead of
    // after the full minute.
    if (!counter.wait([&] { return counter.connected || counter.failed; }) || counter.failed) {
        std::fprintf(stderr, "could not connect to the echo peer\n");
        return 1;
    }

    std::vector<double> times;
    // Received counts from zero over the whole loop, so waiting for i + 1 keeps one message in
    // flight at a time.
    for (int i = 0; i < round_trips; ++i) {
        const auto start = clock_type::now();
        client->send(easy_websocket_t::message_t("m" + std::to_string(i)), std::nullopt, false);
        if (!counter.wait(
                [&] { return counter.received >= static_cast<std::size_t>(i + 1) || counter.failed; }))
            return 1;
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 2000 sorted samples this picks index 1979. The lower limit of 1 keeps a single sample
    // from giving index -1.
    const double p99 = times[std::max<std::size_t>(times.size() * 99 / 100, 1) - 1];

    // The round trips are already in the count: after 2000 of them, a burst of 20000 is complete
    // at 22000.
    const std::size_t before = counter.received;
    const auto start = clock_type::now();
    for (int i = 0; i < burst; ++i)
        client->send(easy_websocket_t::message_t("b" + std::to_string(i)), std::nullopt, false);
    if (!counter.wait([&] { return counter.received >= before + burst || counter.failed; }) || counter.failed)
        return 1;
    // The time runs from the first send to the last echo, so it covers the whole exchange and not
    // just the queueing.
    const double rate = burst / std::chrono::duration<double>(clock_type::now() - start).count();

    client->close(false);
    client.reset();
    const auto ref = reference(url, round_trips, burst);
    // Dropping the guard lets io.run() return once the remaining handlers are done; joining before
    // that would block forever.
    guard.reset();
    thread.join();

    std::printf("client:    %.0f messages/s, round-trip p99 %.0f us\n", rate, p99);
    if (ref.count("rate") && ref.count("p99_us")) {
        std::printf("reference: %.0f messages/s, round-trip p99 %.0f us\n", ref.at("rate"), ref.at("p99_us"));
        std::printf("ratio: rate %.2f, p99 %.2f\n", rate / ref.at("rate"), p99 / ref.at("p99_us"));
    } else {
        std::printf("reference: did not run\n");
    }
    return 0;
}
