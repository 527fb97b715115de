/*
 * Fills a playlist with the segments the server lists and, for a live stream, keeps asking until
 * it is stopped or nothing new has come for too long. start() sends the first request; its
 * completion merges the reply, tells the callback and arms the timer, which fetches again, so
 * requests follow one another. The mutex guards the flags, the request count and the callback.
 * Shutting down sets stopped, cancels the timer and disconnects; the destructor then waits until
 * no completion is running.
 */
#include "networking/recording/playlist_fetcher.hpp"

#include "networking/api/api.hpp"
#include "networking/recording/playlist_merge.hpp"
#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/segment_playlist.hpp"
#include "utils/exponential_backoff.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace korvane {

namespace {

using clock_t_ = std::chrono::system_clock;

constexpr std::chrono::milliseconds first_retry{1000};
constexpr std::chrono::milliseconds longest_retry{30000};

} // namespace

struct playlist_fetcher_t::impl_t {
    impl_t(server_config_t server, source_t source, schemas::segment_playlist_t& playlist,
           boost::asio::io_context* given, std::optional<float> give_up_after)
        : runner(given ? nullptr : std::make_unique<io_context_runner_t>(1, true)),
          context(given ? given : &runner->io_context()), give_up_after(give_up_after),
          poll_timer(std::make_unique<deadline_timer_t>(context->get_executor())),
          api(std::make_unique<api_t>(std::move(server), context, "/api/v2/")), _source(std::move(source)),
          _playlist(playlist) {}

    void fetch();
    void handle_playlist_response(api_t::json_outcome_t outcome);
    void handle_updated(std::size_t old_size, std::size_t updated);
    void poll_after(long milliseconds);
    void notify(std::size_t old_size, std::size_t updated, bool complete);
    void give_up();
    void stop();

    // Touched only by the handlers, which never run at the same time.
    bool had_response = false;
    exponential_backoff_t retry{first_retry, longest_retry};
    std::optional<clock_t_::time_point> last_update;

    // Empty when the caller gave an io_context. It stands before the timer and the api because
    // they use its context: members are built in this order and destroyed in reverse.
    std::unique_ptr<io_context_runner_t> runner;
    boost::asio::io_context* context;
    std::optional<float> give_up_after;
    std::unique_ptr<deadline_timer_t> poll_timer;
    std::unique_ptr<api_t> api;
    source_t _source;
    schemas::segment_playlist_t& _playlist;

    std::mutex mutex;
    std::condition_variable idle;
    bool started = false;
    bool stopped = false;
    int in_flight = 0; // requests whose completion has not finished
    callback_t callback;
};

void playlist_fetcher_t::impl_t::fetch() {
    // Started under the lock: a stop either comes first, or disconnects this request.
    std::lock_guard lock(mutex);
    if (stopped)
        return;
    // Counted before the request goes out, as its completion may run on another thread at once.
    ++in_flight;
    // Captures a bare pointer; the destructor's wait for in_flight keeps the object alive until
    // the completion has counted itself out.
    auto completion = [this](api_t::json_outcome_t outcome) {
        handle_playlist_response(std::move(outcome));
        std::lock_guard done(mutex);
        --in_flight;
        // Notified with the lock held, so the waiting destructor cannot go on and free the
        // condition variable during this call.
        idle.notify_all();
    };
    // Without tag ids the request starts at the end of what is already known: a playlist of 12 s
    // asks from 12. With tag ids no start is sent, and after one full answer there is no further
    // poll.
    if (_source.tag_ids.empty()) {
        const float from = _playlist.duration().seconds();
        TRACE2(boost::format("%s fetching from %s") % _source.stream_name % from);
        api->async_get_playlist(std::move(completion), _source.recording_id, _source.stream_name, from,
                                _source.av_format);
    } else {
        api->async_get_playlist(std::move(completion), _source.recording_id, _source.stream_name,
                                _source.tag_ids);
    }
}

void playlist_fetcher_t::impl_t::handle_playlist_response(api_t::json_outcome_t outcome) {
    long next_ms = retry.first().count();
    if (auto* error = std::get_if<api_error_t>(&outcome)) {
        TRACE2(boost::format("%s error %s") % _source.stream_name % error->what());
        // A transient error only lengthens the wait. It is no answer, so it does not complete the
        // playlist, and the give-up limit is not tested.
        if (is_transient(*error)) {
            next_ms = retry.next().count();
        } else if (error->kind == api_error_t::kind_t::server) {
            // A lasting server error such as 404 is treated as an answer with no new segments: it
            // completes a playlist that is not live and can lead a live one to give up.
            retry.reset();
            handle_updated(_playlist.size(), 0);
        }
    } else {
        retry.reset();
        const auto& json = static_cast<const nlohmann::json&>(std::get<1>(outcome));
        // The replace handler puts a substitute for invalid UTF-8; by default dump() would throw
        // on it.
        TRACE2(boost::format("%s response %s") % _source.stream_name %
               json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        auto merged = merge_playlist_reply(json, _playlist, _source.stream_name);
        if (!merged.error) {
            handle_updated(merged.old_size, merged.appended);
        } else {
            // A content error: what came before the bad element is kept and reported.
            TRACE2(boost::format("%s error %s") % _source.stream_name % *merged.error);
            if (merged.appended > 0) {
                // had_response stays as it was, so a stream that has had no full answer yet is
                // asked again, even one that is not live. For the same reason complete is false.
                last_update = clock_t_::now();
                notify(merged.old_size, merged.appended, false);
            }
        }
    }
    // Asks until the first answer; after that, just live streams without tag ids go on.
    const bool again = !had_response || (_source.is_live && _source.tag_ids.empty());
    if (!again)
        return;
    // Armed under the lock that stop cancels it under: the timer is no object for two threads.
    std::lock_guard lock(mutex);
    // The callback or give_up may have stopped the fetcher during handle_updated, and then no
    // timer must be armed.
    if (stopped)
        return;
    TRACE2(boost::format("%s continue") % _source.stream_name);
    poll_after(next_ms);
}

// The caller holds the mutex.
void playlist_fetcher_t::impl_t::poll_after(long milliseconds) {
    poll_timer->execute_after(boost::posix_time::milliseconds(milliseconds), [this] {
        {
            // The lock ends with this block because fetch() takes the same mutex, which is not
            // recursive. fetch() tests stopped again, so a stop in between still counts.
            std::lock_guard lock(mutex);
            if (stopped)
                return;
        }
        fetch();
    });
}

void playlist_fetcher_t::impl_t::handle_updated(std::size_t old_size, std::size_t updated) {
    const auto now = clock_t_::now();
    TRACE2(boost::format("updated %s->%s") % old_size % updated);
    // Completed before notify, so the callback finds the playlist already complete.
    if (!_source.is_live) {
        _playlist.set_complete();
        TRACE2("playlist complete");
    }
    // The first answer is reported even when it brings no segments; later ones are reported only
    // when they do.
    if (!had_response || updated > 0)
        notify(old_size, updated, !_source.is_live);
    if (updated > 0) {
        last_update = now;
    } else if (!last_update) {
        // A first answer without segments starts the give-up clock.
        last_update = now;
    } else if (give_up_after) {
        // With give_up_after 10, an empty answer 9 s after the last new segment changes nothing,
        // while one at 11 s gives up. The limit is tested when an answer arrives, not by a timer
        // of its own.
        const auto limit = std::chrono::milliseconds(static_cast<long long>(*give_up_after * 1000));
        if (now - *last_update > limit)
            give_up();
    }
    // Set last, because the notify test above needs the old value.
    had_response = true;
}

void playlist_fetcher_t::impl_t::notify(std::size_t old_size, std::size_t updated, bool complete) {
    callback_t copy;
    {
        std::lock_guard lock(mutex);
        if (stopped)
            return;
        // Copied so that it can run without the lock: a callback may then call stop(), which takes
        // the mutex. A stop that comes after the copy does not hold this call back.
        copy = callback;
    }
    if (copy)
        copy(old_size, updated, complete);
}

void playlist_fetcher_t::impl_t::give_up() {
    TRACE2("giving up");
    _playlist.set_complete();
    stop();
}

void playlist_fetcher_t::impl_t::stop() {
    TRACE2("stopping");
    {
        std::lock_guard lock(mutex);
        // Makes a second stop, or one before start, do nothing.
        if (!started || stopped)
            return;
        stopped = true;
        poll_timer->cancel();
    }
    // Made outside the lock, since a completion needs the mutex to finish.
    api->disconnect();
    TRACE2("stopped");
}

playlist_fetcher_t::playlist_fetcher_t(server_config_t server, source_t source,
                                       schemas::segment_playlist_t& playlist,
                                       boost::asio::io_context* context, std::optional<float> give_up_after)
    : _impl(
          std::make_shared<impl_t>(std::move(server), std::move(source), playlist, context, give_up_after)) {
    TRACE2(boost::format("constructed %s(%s)") % to_text(_impl->_source.recording_id) %
           _impl->_source.stream_name);
}

playlist_fetcher_t::~playlist_fetcher_t() {
    _impl->stop();
    {
        // A stopped fetcher starts no request; the disconnect ends the one in flight.
        std::unique_lock lock(_impl->mutex);
        // stop() returns early for a fetcher that was never started, so the flag is set here for
        // that case as well.
        _impl->stopped = true;
        // Do not destroy the fetcher from its own callback: the request being handled is still
        // counted there, and this wait would not end.
        _impl->idle.wait(lock, [this] { return _impl->in_flight == 0; });
    }
    // Waits for a timer function still running; none runs afterwards.
    _impl->poll_timer.reset();
    _impl.reset();
}

void playlist_fetcher_t::start(callback_t callback) {
    {
        std::lock_guard lock(_impl->mutex);
        // started is never cleared, so a fetcher runs once: a start after stop has no effect.
        if (_impl->started)
            return;
        if (_impl->_playlist.is_complete())
            return;
        _impl->stopped = false;
        _impl->callback = std::move(callback);
        _impl->started = true;
    }
    // Called after the lock is released, as fetch() locks the same mutex.
    _impl->fetch();
}

void playlist_fetcher_t::stop() {
    _impl->stop();
}

} // namespace korvane
