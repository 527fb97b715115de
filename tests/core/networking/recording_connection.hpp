/*
 * Stands in for a server connection so that a test decides when and how each request ends. Both
 * request methods go through push, which stores what was asked and, in a second queue, a closure
 * that knows the callback's type. complete takes the oldest closure and runs it with a reply,
 * which deliver turns into an error, an unchanged result or data. The record of calls only grows,
 * while the pending queue shrinks with each completion; one mutex guards both.
 */
#pragma once

// A connection_interface_t that records every request and completes it only when the test
// says so, from the test's thread (never inside the call that started it).

#include "networking/transport/connection_interface.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace korvane::test {

class recording_connection_t : public connection_interface_t {
public:
    // What was asked, kept after completion. wants_text tells a string request from a byte
    // request, which otherwise look alike here.
    struct call_t {
        request_t request;
        std::optional<std::string> etag;
        bool wants_text = false;
    };

    // What a completion hands back: data (with an ETag), "not modified", or an error.
    struct reply_t {
        // The outer variant separates an error from an answer. In an answer, an empty optional
        // means not modified, and otherwise the pair holds the body and its optional ETag.
        std::variant<api_error_t, std::optional<std::pair<std::string, std::optional<std::string>>>> value;
        static reply_t data(std::string body, std::optional<std::string> etag = std::nullopt) {
            return {std::optional(std::pair(std::move(body), std::move(etag)))};
        }
        static reply_t not_modified() { return {std::nullopt}; }
        static reply_t error(api_error_t e) { return {std::move(e)}; }
    };

    void async_request_string_update(request_t request, std::optional<std::string> etag,
                                     update_callback_t<std::string> callback) override {
        // Wrapping the callback hides its type, so requests for text and for bytes share one queue
        // and complete in the order they were made.
        push({std::move(request), std::move(etag), true},
             [callback](const reply_t& r) { deliver<std::string>(r, callback); });
    }

    void async_request_vector_update(request_t request, std::optional<std::string> etag,
                                     update_callback_t<std::vector<char>> callback) override {
        push({std::move(request), std::move(etag), false},
             [callback](const reply_t& r) { deliver<std::vector<char>>(r, callback); });
    }

    // Only counts the call. Pending requests stay pending until the test completes them.
    void disconnect() override {
        std::lock_guard lock(_mutex);
        ++_disconnects;
    }

    void set_timeout(boost::posix_time::time_duration timeout) override {
        std::lock_guard lock(_mutex);
        _timeouts.push_back(timeout);
    }

    // Completes the oldest pending request.
    void complete(const reply_t& reply) {
        std::function<void(const reply_t&)> completion;
        {
            std::lock_guard lock(_mutex);
            if (_pending.empty())
                throw std::logic_error("no pending request");
            completion = std::move(_pending.front());
            _pending.pop_front();
        }
        // Runs after the lock is released: the callback may start its next request at once, which
        // enters push and needs the same mutex.
        completion(reply);
    }

    // Blocks until `n` requests were made.
    void wait_for_calls(std::size_t n) {
        std::unique_lock lock(_mutex);
        // Waits without a time limit. Since push stores the closure together with the call,
        // complete has something to take once this returns, unless it was completed already.
        _changed.wait(lock, [&] { return _calls.size() >= n; });
    }

    std::vector<call_t> calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    // At least one request must have been recorded, as back() needs a vector that is not empty.
    call_t last() const {
        std::lock_guard lock(_mutex);
        return _calls.back();
    }
    std::size_t pending() const {
        std::lock_guard lock(_mutex);
        return _pending.size();
    }
    int disconnects() const {
        std::lock_guard lock(_mutex);
        return _disconnects;
    }

private:
    template <typename T> static void deliver(const reply_t& reply, const update_callback_t<T>& callback) {
        if (auto* error = std::get_if<api_error_t>(&reply.value))
            return callback(*error);
        const auto& data = std::get<1>(reply.value);
        if (!data)
            return callback(std::optional<maybe_etagged_t<T>>());
        // The body is copied character by character, so one reply_t serves both result types,
        // std::string and std::vector<char>.
        callback(std::optional(maybe_etagged_t<T>(T(data->first.begin(), data->first.end()), data->second)));
    }

    void push(call_t call, std::function<void(const reply_t&)> completion) {
        // Both containers change under one lock, so no other thread sees a call whose closure is
        // not queued yet.
        std::lock_guard lock(_mutex);
        _calls.push_back(std::move(call));
        _pending.push_back(std::move(completion));
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<call_t> _calls;
    std::deque<std::function<void(const reply_t&)>> _pending;
    std::vector<boost::posix_time::time_duration> _timeouts;
    int _disconnects = 0;
};

} // namespace korvane::test
