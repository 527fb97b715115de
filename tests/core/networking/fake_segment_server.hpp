/*
 * Plays the server side of segment downloads for the tests. Each API object from make_api() owns a
 * fake connection that passes vector requests to serve(), which records the request, picks a rule
 * for its path and either posts an answer to the lane's I/O context or parks the callback in the
 * held list. A parked callback leaves that list through release_all() or through a disconnect,
 * whichever takes it first. One mutex guards rules, records and held requests, and a condition
 * variable wakes wait_for() when a request arrives or a connection disconnects.
 */
#pragma once

// Segment replies for the downloader's lanes without a network: each lane's API client runs over
// a fake connection that answers on the lane's I/O context (never inside the call). Replies are
// chosen per path: bytes (the default), an error, or held until the test releases them. A held
// request ends with a connection error when its lane disconnects, as a real connection does.

#include "networking/api/api_adaptor.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::test {

class fake_segment_server_t : public std::enable_shared_from_this<fake_segment_server_t> {
public:
    using clock_t = std::chrono::steady_clock;
    using result_t = connection_interface_t::update_result_t<std::vector<char>>;

    struct request_record_t {
        std::string path;
        bool accept_deflate = false;
        clock_t::time_point time;
    };

    // Answers for one path; `times` < 0: every request.
    struct rule_t {
        // Takes effect only while `hold` is false, because serve() looks at `hold` first.
        std::optional<api_error_t> error;
        bool hold = false;
        int times = -1;
    };

    // Rules for one path queue up in call order and serve() uses the front one, so a rule with
    // `times` < 0 hides those added after it.
    void set_rule(const std::string& path, rule_t rule) {
        std::lock_guard lock(_mutex);
        _rules[path].push_back(rule);
    }

    // Bytes for a path that has no rule: its own text.
    static std::vector<char> body_for(const std::string& path) {
        return std::vector<char>(path.begin(), path.end());
    }

    // The server must already be owned by a shared_ptr, or shared_from_this() throws. The returned
    // API keeps the server alive but refers to io_context only by reference, so the context must
    // outlive it.
    std::unique_ptr<api_adaptor_t> make_api(boost::asio::io_context& io_context) {
        return std::make_unique<lane_api_t>(shared_from_this(), io_context);
    }

    std::vector<request_record_t> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }

    std::size_t held() const {
        std::lock_guard lock(_mutex);
        return _held.size();
    }

    // Waits (bounded) until `pred(requests, held count)` holds.
    template <typename P> bool wait_for(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // `pred` runs with the mutex held, so it must work from its arguments; calling requests()
        // or held() inside it would lock the same mutex twice. A false result means the limit
        // passed first.
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, limit, [&] { return pred(_requests, _held.size()); });
    }

    // Answers every held request with its bytes.
    void release_all() {
        std::vector<held_t> held;
        {
            std::lock_guard lock(_mutex);
            // Emptying the list under the lock keeps a later abort() from finding these requests
            // and answering them a second time.
            held.swap(_held);
        }
        for (auto& h : held) {
            auto body = body_for(h.path);
            boost::asio::post(*h.io_context, [cb = h.callback, body] {
                cb(result_t(std::optional(maybe_etagged_t<std::vector<char>>(body))));
            });
        }
    }

private:
    // `connection` is an identity for abort() to compare and is never dereferenced. `io_context`
    // is dereferenced when the request ends, so it must still exist then.
    struct held_t {
        const void* connection;
        std::string path;
        boost::asio::io_context* io_context;
        connection_interface_t::update_callback_t<std::vector<char>> callback;
    };

    class fake_connection_t : public connection_interface_t {
    public:
        fake_connection_t(std::shared_ptr<fake_segment_server_t> server, boost::asio::io_context& io)
            : _server(std::move(server)), _io(io) {}
        void async_request_string_update(request_t, std::optional<std::string>,
                                         update_callback_t<std::string> callback) override {
            boost::asio::post(_io, [callback] {
                callback(api_error_t(api_error_t::kind_t::content, "strings not served"));
            });
        }
        void async_request_vector_update(request_t request, std::optional<std::string>,
                                         update_callback_t<std::vector<char>> callback) override {
            _server->serve(this, _io, request, std::move(callback));
        }
        void disconnect() override { _server->abort(this); }
        // Timeouts are ignored, so a held request ends only by release or disconnect.
        void set_timeout(boost::posix_time::time_duration) override {}

    private:
        std::shared_ptr<fake_segment_server_t> _server;
        boost::asio::io_context& _io;
    };

    struct lane_api_t : api_adaptor_t {
        lane_api_t(std::shared_ptr<fake_segment_server_t> server, boost::asio::io_context& io)
            : connection(std::move(server), io) {
            // Done in the body because the base class is constructed before the `connection`
            // member exists.
            set_connection(connection);
        }
        fake_connection_t connection;
    };

    void serve(const void* connection, boost::asio::io_context& io,
               const connection_interface_t::request_t& request,
               connection_interface_t::update_callback_t<std::vector<char>> callback) {
        std::unique_lock lock(_mutex);
        _requests.push_back({request.path, request.accept_deflate, clock_t::now()});
        // A copy, since the erase below can destroy the stored rule and the reply is built after
        // the lock is released.
        std::optional<rule_t> rule;
        auto it = _rules.find(request.path);
        if (it != _rules.end() && !it->second.empty()) {
            rule = it->second.front();
            // With `times` = 2 the first request lowers it to 1, the second to 0 and removes the
            // rule; the third request gets the next rule in the queue, or plain bytes if there is
            // none.
            if (it->second.front().times > 0 && --it->second.front().times == 0)
                it->second.erase(it->second.begin());
        }
        _changed.notify_all();
        if (rule && rule->hold) {
            _held.push_back({connection, request.path, &io, std::move(callback)});
            _changed.notify_all();
            return;
        }
        lock.unlock();
        result_t result =
            rule && rule->error
                ? result_t(*rule->error)
                : result_t(std::optional(maybe_etagged_t<std::vector<char>>(body_for(request.path))));
        boost::asio::post(io, [callback = std::move(callback), result] { callback(result); });
    }

    void abort(const void* connection) {
        std::vector<held_t> aborted;
        {
            std::lock_guard lock(_mutex);
            // Only this connection's requests are taken out; those held for other lanes stay
            // parked.
            for (auto it = _held.begin(); it != _held.end();) {
                if (it->connection == connection) {
                    aborted.push_back(std::move(*it));
                    it = _held.erase(it);
                } else {
                    ++it;
                }
            }
            _changed.notify_all();
        }
        for (auto& h : aborted)
            boost::asio::post(*h.io_context, [cb = h.callback] {
                cb(api_error_t(api_error_t::kind_t::connection, "Operation canceled"));
            });
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::map<std::string, std::vector<rule_t>> _rules;
    std::vector<request_record_t> _requests;
    std::vector<held_t> _held;
};

} // namespace korvane::test
