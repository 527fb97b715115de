/*
 * Starts the peers that connection tests talk to and gathers what their requests deliver. The
 * first call to get() launches the services, then points certificate lookup and the resolver at
 * them; later calls reuse that instance. A test passes an outcomes_t callback with its request,
 * waits until enough results are in, then reads them or turns them into text. The callback and the
 * readers share one mutex, so results may arrive on another thread.
 */
#pragma once

// The peers of the HTTP connection tests, started once per test process, and a small helper
// that collects request outcomes.

#include "networking/transport/connection.hpp"
#include "networking/transport/detail/connection_impl.hpp"
#include "networking/transport/resolver.hpp"
#include "support/rig.hpp"
#include "utils/trace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::test {

using namespace std::chrono_literals;

struct http_rig_t {
    // Built before any peer starts, so if a later start throws, its destructor still stops those
    // already running.
    rig_t rig;
    std::map<std::string, std::string> certs, nginx, s_server, silent, peer;
    int dns_port = 0;

    http_rig_t() {
        certs = rig.start("certs");
        nginx = rig.start("nginx");
        s_server = rig.start("s_server");
        silent = rig.start("silent");
        peer = rig.start("peer");
        dns_port = std::stoi(
            rig.start("dnsmasq", {"--record", "two.test=127.0.0.2,127.0.0.1", "--record",
                                  "refuse.test=127.0.0.2,127.0.0.3", "--record", "localhost.test=127.0.0.1",
                                  "--record", "v6first.test=::1,127.0.0.1"})
                .at("port"));
        // Trust only the private CA, and only in this process.
        ::setenv("SSL_CERT_FILE", certs.at("ca").c_str(), 1);
        ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
        // The DNS peer reports its port only once it has started, so this has to come after it.
        resolver_t::set_servers_for_testing("127.0.0.1:" + std::to_string(dns_port));
    }

    static http_rig_t& get() {
        static http_rig_t instance;
        return instance;
    }

    // Throws std::out_of_range when the service printed no such key.
    int port(const std::map<std::string, std::string>& service, const char* key) const {
        return std::stoi(service.at(key));
    }
    std::string url(const char* scheme, const std::string& host, int port) const {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port);
    }
    std::string peer_url() const { return url("http", "127.0.0.1", port(peer, "port")); }
    std::string nginx_url() const { return url("http", "127.0.0.1", port(nginx, "http_port")); }

    // A file that cannot be opened reads as an empty string.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// Outcomes delivered to callbacks, waited for with a bound.
template <typename T> struct outcomes_t {
    using result_t = connection_interface_t::update_result_t<T>;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<result_t> results;

    connection_interface_t::update_callback_t<T> callback() {
        // Captures this, so the object must outlive every request that still holds the callback.
        return [this](result_t result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            changed.notify_all();
        };
    }
    // Counts all results since construction, not new ones: after two requests, waiting for a third
    // takes wait(3). Returns false when the limit passes first.
    bool wait(std::size_t count, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return results.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    // Returns a copy, so the caller can use it after the lock is released.
    result_t at(std::size_t i) {
        std::lock_guard lock(mutex);
        return results.at(i);
    }
};

inline std::string text_of(const connection_interface_t::update_result_t<std::string>& result) {
    if (result.index() == 0)
        return "error " + std::string(std::get<0>(result).what());
    // A null pointer in the success alternative means there was no new content.
    if (!std::get<1>(result))
        return "not modified";
    return static_cast<const std::string&>(*std::get<1>(result));
}

inline connection_interface_t::request_t get(std::string path) {
    connection_interface_t::request_t request;
    request.path = std::move(path);
    return request;
}

inline void set_trace(const char* function, bool on, uint32_t level = 1) {
    trace2::set_flags({nullptr, function, level, 0, 0xffffffffu}, on);
}

inline std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace korvane::test
