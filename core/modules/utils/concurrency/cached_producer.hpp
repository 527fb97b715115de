#pragma once

// A slow, blocking production step as a background service with a small cache. Requesters ask for
// the value of an argument; one worker thread runs the producer on the newest argument; the
// producer delivers entries (a key with a value or a captured exception) and stops when a delivery
// answers that it has been superseded. A requester waits until an entry answering its argument is
// in the cache and takes a copy.
//
// Only the newest argument is sure to be produced: a request overwritten in the pending slot
// before the worker took it is answered by whatever the runs until then deliver, or, once a run
// taken after it has ended without an entry for it, told that it was superseded.

#include <algorithm>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/format.hpp>

#include "utils/frame_interval.hpp"
#include "utils/trace.hpp"

namespace korvane {

// Whether two keys stand for the same entry, so that the newer replaces the older.
template <class Key> struct cache_key_identity;

template <std::integral Key> struct cache_key_identity<Key> {
    static bool same(const Key& a, const Key& b) { return a == b; }
};

// Frames of one time span: overlapping intervals replace each other, touching ones do not.
template <> struct cache_key_identity<frame_interval_t> {
    static bool same(const frame_interval_t& a, const frame_interval_t& b) { return a.overlaps(b); }
};

// The function's result, or the exception it threw.
template <class F, class... Args>
auto wrap_exception(F&& function, Args&&... args)
    -> std::variant<std::invoke_result_t<F, Args...>, std::exception_ptr> {
    try {
        return std::variant<std::invoke_result_t<F, Args...>, std::exception_ptr>(
            std::in_place_index<0>, std::invoke(std::forward<F>(function), std::forward<Args>(args)...));
    } catch (...) {
        return std::current_exception();
    }
}

// A request that newer ones overtook: no run delivered an entry for its argument. The caller may ask
// again.
class request_superseded_error : public std::runtime_error {
public:
    request_superseded_error() : std::runtime_error("request superseded by a newer one") {}
};

template <class argument_t, class value_t, class key_t = argument_t> class cached_producer_t {
public:
    using result_t = std::variant<value_t, std::exception_ptr>;
    using cache_entry_t = std::pair<key_t, result_t>;
    using filter_t = std::function<bool(const key_t&)>;
    using matcher_t = std::function<bool(const argument_t&, const key_t&)>;

    // What the producer may do during its run, on the worker thread.
    class producer_context_t {
    public:
        explicit producer_context_t(cached_producer_t& owner) : _owner(&owner) {}

        // Stores the entry; true tells the producer to stop (quit, or a newer argument waits).
        bool consume(cache_entry_t entry) const { return _owner->consume(std::move(entry)); }

        // Whether a cached value answers the argument and the predicate accepts it.
        template <class Predicate> bool has_arg(const argument_t& argument, Predicate&& accept) const {
            return _owner->has_arg(argument, std::forward<Predicate>(accept));
        }

        // Drops the entries the filter rejects and stores only those it keeps from now on.
        void set_filter(filter_t filter) const { _owner->set_filter(std::move(filter)); }

    private:
        cached_producer_t* _owner;
    };

    using producer_t = std::function<void(const argument_t&, producer_context_t)>;

    struct args_t {
        matcher_t matcher;
        producer_t producer;
        std::optional<std::size_t> capacity;
    };

    // An empty capacity leaves the cache unbounded; 0 has no ring to evict from and is refused.
    cached_producer_t(matcher_t matcher, producer_t producer,
                      std::optional<std::size_t> capacity = std::nullopt)
        : _matcher(std::move(matcher)), _producer(std::move(producer)), _capacity(capacity) {
        if (!_matcher || !_producer)
            throw std::bad_function_call();
        if (_capacity && *_capacity == 0)
            throw std::invalid_argument("cached_producer_t: a capacity of 0 holds no entry");
        _worker = std::thread([this] { work(); });
    }
    explicit cached_producer_t(args_t args)
        : cached_producer_t(std::move(args.matcher), std::move(args.producer), args.capacity) {}

    cached_producer_t(const cached_producer_t&) = delete;
    cached_producer_t& operator=(const cached_producer_t&) = delete;

    // Waits for the run in progress. No request may be waiting when it begins.
    ~cached_producer_t() {
        send_quit();
        _worker.join();
    }

    // Waits for an entry answering the argument; rethrows a captured producer failure, and
    // throws request_superseded_error when newer requests left it unanswered or quit came first.
    value_t operator()(const argument_t& argument) {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto ticket = unsafe_send_argument(argument);
        return get_value(lock, argument, ticket);
    }

    // Waits like operator(); empty when the entry holds a failure or the request was superseded.
    std::optional<value_t> try_get(const argument_t& argument) {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto ticket = unsafe_send_argument(argument);
        return try_get_value(lock, argument, ticket);
    }

    // Waiting requesters are told they were superseded.
    void send_quit() {
        TRACE2("quitting");
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _quit = true;
        }
        _work.notify_all();
        _entry_stored.notify_all();
    }

    // Whether quit was asked: a requester told it was superseded then stops asking again.
    bool quitting() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _quit;
    }

private:
    using identity_t = cache_key_identity<key_t>;

    // Requests are numbered in the order sent; runs take them in that order.
    using ticket_t = std::uint64_t;

    // Every request restarts the producer, also when the cache already answers it.
    ticket_t unsafe_send_argument(const argument_t& argument) {
        TRACE2(boost::format("sending %s") % argument);
        _pending = argument;
        _pending_ticket = ++_sent;
        _work.notify_all();
        return _pending_ticket;
    }

    value_t get_value(std::unique_lock<std::mutex>& lock, const argument_t& argument, ticket_t ticket) {
        TRACE2(boost::format("waiting for %s") % argument);
        const cache_entry_t* entry = wait_for_entry(lock, argument, ticket);
        if (entry == nullptr) {
            TRACE2(boost::format("%s superseded") % argument);
            throw request_superseded_error();
        }
        result_t result = entry->second;
        TRACE2(boost::format("got %s") % entry->first);
        if (auto* failure = std::get_if<std::exception_ptr>(&result))
            std::rethrow_exception(*failure);
        return std::get<value_t>(std::move(result));
    }

    std::optional<value_t> try_get_value(std::unique_lock<std::mutex>& lock, const argument_t& argument,
                                         ticket_t ticket) {
        const cache_entry_t* entry = wait_for_entry(lock, argument, ticket);
        if (entry == nullptr)
            return std::nullopt;
        if (const auto* value = std::get_if<value_t>(&entry->second))
            return *value;
        return std::nullopt;
    }

    // The entry answering the argument; none once a run taken at or after the ticket has ended
    // without one, or quit was asked.
    const cache_entry_t* wait_for_entry(std::unique_lock<std::mutex>& lock, const argument_t& argument,
                                        ticket_t ticket) {
        const cache_entry_t* found = nullptr;
        _entry_stored.wait(lock, [&] {
            found = unsafe_find_by_argument(argument);
            return found != nullptr || _finished >= ticket || _quit;
        });
        return found;
    }

    const cache_entry_t* unsafe_find_by_argument(const argument_t& argument) const {
        for (const auto& entry : _cache)
            if (_matcher(argument, entry.first))
                return &entry;
        return nullptr;
    }

    void work() {
        while (auto work = wait_for_work()) {
            TRACE2("dispatching work");
            _producer(work->first, producer_context_t(*this));
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _finished = work->second;
            }
            _entry_stored.notify_all();
        }
    }

    // The newest pending argument and its ticket, or nothing once quit is asked (a pending one
    // is abandoned).
    std::optional<std::pair<argument_t, ticket_t>> wait_for_work() {
        std::unique_lock<std::mutex> lock(_mutex);
        _work.wait(lock, [&] { return _pending.has_value() || _quit; });
        if (_quit)
            return std::nullopt;
        return std::pair{*std::exchange(_pending, std::nullopt), _pending_ticket};
    }

    bool consume(cache_entry_t entry) {
        std::unique_lock<std::mutex> lock(_mutex);
        if (_filter && !(*_filter)(entry.first)) {
            TRACE2(boost::format("entry %s filtered out") % entry.first);
        } else {
            unsafe_store(std::move(entry));
            _entry_stored.notify_all();
        }
        return _quit || _pending.has_value();
    }

    // A full cache overwrites its positions in turn, the one filled longest ago first; an update
    // in place does not move the ring.
    void unsafe_store(cache_entry_t entry) {
        const auto same = std::find_if(_cache.begin(), _cache.end(), [&](const cache_entry_t& cached) {
            return identity_t::same(cached.first, entry.first);
        });
        if (same != _cache.end()) {
            TRACE2(boost::format("entry %s updates %s") % entry.first % same->first);
            *same = std::move(entry);
            return;
        }
        const std::size_t n = _cache.size();
        if (_capacity && n == *_capacity) {
            const std::size_t position = (_last_index.value_or(0) + 1) % n;
            TRACE2(boost::format("entry %s overwrites position %s") % entry.first % position);
            _cache[position] = std::move(entry);
            _last_index = position;
            return;
        }
        TRACE2(boost::format("entry %s pushed back to %s") % entry.first % n);
        _last_index = n;
        _cache.push_back(std::move(entry));
    }

    // Unlocked: only the worker changes _cache, and only the worker (the producer) calls this.
    template <class Predicate> bool has_arg(const argument_t& argument, Predicate&& accept) const {
        const cache_entry_t* entry = unsafe_find_by_argument(argument);
        if (entry == nullptr)
            return false;
        const auto* value = std::get_if<value_t>(&entry->second);
        return value != nullptr && accept(*value);
    }

    // A filtered cache is bounded by its filter alone.
    void set_filter(filter_t filter) {
        if (!filter)
            throw std::bad_function_call();
        std::lock_guard<std::mutex> lock(_mutex);
        _filter = std::move(filter);
        _capacity.reset();
        _last_index.reset();
        const std::size_t before = _cache.size();
        const auto kept_end = std::remove_if(_cache.begin(), _cache.end(), [&](const cache_entry_t& entry) {
            return !(*_filter)(entry.first);
        });
        TRACE2(boost::format("filtered cache to %s/%s") % (kept_end - _cache.begin()) % before);
        _cache.erase(kept_end, _cache.end());
    }

    std::mutex _mutex;
    std::condition_variable _work;
    std::condition_variable _entry_stored;
    std::optional<argument_t> _pending;
    ticket_t _pending_ticket = 0;
    ticket_t _sent = 0;
    // The ticket of the last run that ended.
    ticket_t _finished = 0;
    bool _quit = false;
    const matcher_t _matcher;
    const producer_t _producer;
    std::optional<std::size_t> _capacity;
    std::optional<std::size_t> _last_index;
    std::optional<filter_t> _filter;
    std::vector<cache_entry_t> _cache;
    std::thread _worker;
};

} // namespace korvane
