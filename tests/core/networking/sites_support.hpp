#pragma once

// Helpers of the reachability, sign-in and sites tests: bounded waits, a second test site
// server, and values recorded from I/O threads.

#include "support/eventually.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::test {

inline std::string address(const site_server_t& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
}

// Requests of the server's log whose path ends with the text.
inline std::vector<nlohmann::json> requests_to(site_server_t& server, const std::string& path_end) {
    std::vector<nlohmann::json> found;
    for (auto& entry : server.requests()) {
        std::string path = entry.at("path");
        if (path.size() >= path_end.size() &&
            path.compare(path.size() - path_end.size(), path_end.size(), path_end) == 0)
            found.push_back(entry);
    }
    return found;
}

// Values handed over from other threads, in arrival order.
template <class T> class recorder_t {
public:
    void operator()(T value) {
        std::lock_guard lock(mutex);
        values.push_back(std::move(value));
        condition.notify_all();
    }
    std::vector<T> get() const {
        std::lock_guard lock(mutex);
        return values;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex);
        return values.size();
    }
    bool wait_for_size(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        std::unique_lock lock(mutex);
        return condition.wait_for(lock, limit, [&] { return values.size() >= n; });
    }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable condition;
    std::vector<T> values;
};

} // namespace korvane::test
