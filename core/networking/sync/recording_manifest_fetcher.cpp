/*
 * Fetches one REST object again and again, or once, by moving between idle, fetching and done.
 * use_server stops what runs and starts a request; its reply reaches handle_fetch_outcome, which
 * calls back and then arms the refetch timer or ends in done. _mutex guards this state, and the
 * unsafe_ functions expect their caller to hold it. _state_changed wakes whoever waits for a
 * running request to end.
 */
#include "networking/sync/recording_manifest_fetcher.hpp"

#include "networking/api/api.hpp"
#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/recording.hpp"
#include "utils/log.hpp"
#include "utils/trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <variant>

namespace korvane {

// A runner is created only when no context is passed. _runner must stay declared before
// _io_context and _refetch_timer, since the context may come from it and the timer is built on
// that context.
template <typename T>
api_fetcher_t<T>::api_fetcher_t(std::string path,
                                std::optional<sites_monitor_t::subscription_factory_t> subscription_factory,
                                value_callback_t value_callback, error_callback_t error_callback,
                                boost::asio::io_context* io_context, bool polling, config_t config)
    : _path(std::move(path)), _value_callback(std::move(value_callback)),
      _error_callback(std::move(error_callback)),
      _runner(io_context ? nullptr : std::make_unique<io_context_runner_t>(1, true)),
      _io_context(io_context ? io_context : &_runner->io_context()), _polling(polling), _config(config),
      _refetch_timer(std::make_unique<deadline_timer_t>(_io_context->get_executor())) {
    if (subscription_factory && *subscription_factory) {
        // Called without _mutex, so that a server reported during the call can pass through
        // use_server, which takes it.
        auto subscription = (*subscription_factory)(
            [this](std::optional<server_config_t> server) { use_server(std::move(server)); });
        std::lock_guard lock(_mutex);
        _subscription = std::move(subscription);
    }
}

template <typename T>
api_fetcher_t<T>::api_fetcher_t(const schemas::uuid_t& id,
                                std::optional<sites_monitor_t::subscription_factory_t> subscription_factory,
                                value_callback_t value_callback, error_callback_t error_callback,
                                boost::asio::io_context* io_context, bool polling, config_t config)
    : api_fetcher_t(
          api_adaptor_t::path<T>(static_cast<std::string>(id)), std::move(subscription_factory),
          [id, callback = std::move(value_callback)](T value) {
              value.id = id;
              callback(std::move(value));
          },
          std::move(error_callback), io_context, polling, config) {}

template <typename T> api_fetcher_t<T>::~api_fetcher_t() {
    // The sites monitor calls use_server under a lock of its own that unsubscribing takes.
    std::optional<sites_monitor_t::subscription_t> subscription;
    {
        // The subscription is only moved out under the lock. Destroying it here could deadlock
        // with a monitor that holds its own lock while use_server waits for _mutex.
        std::lock_guard lock(_mutex);
        subscription = std::exchange(_subscription, std::nullopt);
    }
    subscription.reset();
    std::shared_ptr<api_t> client;
    {
        std::unique_lock lock(_mutex);
        unsafe_stop_fetching(lock);
        _state = done;
        client = std::move(_client);
    }
    // A timer run that waits for the lock finds the fetcher done and returns.
    _refetch_timer.reset();
    // The client works on the runner's context, so it goes before the runner.
    client.reset();
    _runner.reset();
}

// An empty server only stops the fetcher. A one-shot fetch that is already done stays done,
// whatever server is reported. _etag survives the change, so the new server can answer that
// nothing was modified.
template <typename T> void api_fetcher_t<T>::use_server(std::optional<server_config_t> server) {
    // Holds the old client until the function returns, so that it is not destroyed under _mutex.
    std::shared_ptr<api_t> client;
    std::unique_lock lock(_mutex);
    unsafe_stop_fetching(lock);
    client = std::move(_client);
    _server = std::move(server);
    _busy_failures = 0;
    if (_server && _state == idle)
        unsafe_fetch();
    lock.unlock();
}

template <typename T> void api_fetcher_t<T>::unsafe_stop_fetching(std::unique_lock<std::mutex>& lock) {
    // Cleared before the wait: the ending request's handler then finds no server, and its
    // unsafe_refetch does nothing.
    _server.reset();
    // Cancelling comes too late for a timer run already waiting for _mutex; the new generation
    // makes that run return.
    ++_refetch_generation;
    _refetch_timer->cancel();
    // A disconnected request ends promptly with a connection error; another caller may have
    // started a new one while this one waited, so each wake disconnects again. The disconnect
    // runs on the I/O context, where the connection's own steps run.
    while (_state == fetching) {
        if (_client)
            boost::asio::post(*_io_context, [client = std::weak_ptr<api_t>(_client)] {
                // The client may be gone by the time this posted step runs, hence the weak
                // pointer.
                if (auto alive = client.lock())
                    alive->disconnect();
            });
        _state_changed.wait(lock);
    }
}

template <typename T> void api_fetcher_t<T>::unsafe_fetch() {
    if (!_server)
        return;
    _state = fetching;
    if (!_client)
        _client = std::make_shared<api_t>(*_server, _io_context, "/api/v2/");
    TRACE2(boost::format("HTTP GET %s") % _server->with_path("api/v2/" + _path));
    _client->template async_get_schema_update<T>(
        _path, _etag,
        [this](api_adaptor_t::update_outcome_t<T> outcome) { handle_fetch_outcome(std::move(outcome)); });
}

// Each call outdates the one before. A run armed as generation 5 returns without fetching once a
// stop or a newer call has raised the count to 6.
template <typename T> void api_fetcher_t<T>::unsafe_refetch(std::chrono::milliseconds delay) {
    if (!_server)
        return;
    std::uint64_t generation = ++_refetch_generation;
    _refetch_timer->execute_after(boost::posix_time::milliseconds(delay.count()), [this, generation] {
        std::lock_guard lock(_mutex);
        if (generation != _refetch_generation || _state != idle)
            return;
        unsafe_fetch();
    });
}

template <typename T>
template <typename outcome_t>
void api_fetcher_t<T>::handle_fetch_outcome(outcome_t outcome) {
    std::lock_guard lock(_mutex);
    _state = idle;
    // A waiter goes on only after this function has released _mutex, so it sees the final state
    // with the callbacks finished.
    _state_changed.notify_all();
    auto finish = [&] {
        if (_polling) {
            unsafe_refetch(_config.refetch_delay);
        } else {
            _state = done;
            _state_changed.notify_all();
        }
    };

    if (auto* error = std::get_if<api_error_t>(&outcome)) {
        TRACE2(boost::format("manifest fetch error %s") % error->what());
        // Connection errors are retried even by a one-shot fetch and never reach the error
        // callback. A deliberate disconnect ends here as well, and without a server no retry is
        // armed.
        if (error->kind == api_error_t::kind_t::connection) {
            unsafe_refetch(_config.refetch_delay);
            return;
        }
        if (_polling && is_transient(*error)) {
            ++_busy_failures;
            auto delay = _config.refetch_delay;
            // With the default config, successive failures wait 1, 2, 4, 8 and 16 s; the sixth
            // reaches 32 s and is cut to 30 s. Stopping at the limit also keeps the doubling from
            // overflowing.
            for (int i = 1; i < _busy_failures && delay < _config.longest_busy_delay; ++i)
                delay *= 2;
            unsafe_refetch(std::min(delay, _config.longest_busy_delay));
            return;
        }
        call_error(std::move(*error));
        // A poller stays idle with no timer armed, so the next use_server is what starts it again.
        if (!_polling) {
            _state = done;
            _state_changed.notify_all();
        }
        return;
    }
    _busy_failures = 0;
    auto& response = std::get<1>(outcome);
    if (!response) {
        TRACE2("manifest: no update");
        if (!_polling) {
            // A one-shot fetch without an object has nothing to show for itself.
            call_error(api_error_t(api_error_t::kind_t::content, request_errc::no_data,
                                   "not modified without an object"));
            _state = done;
            _state_changed.notify_all();
            return;
        }
        finish();
        return;
    }
    T& value = *response;
    // The replace handler matters because dump throws on invalid UTF-8 by default, and a trace
    // must not break the fetch.
    TRACE2(boost::format("manifest retrieved, etag: %s\n%s") % response->etag.value_or("-") %
           nlohmann::json(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    // Stored before the callback, whose failure is only logged: the next request carries this
    // ETag, so an unchanged version is not delivered twice.
    _etag = response->etag;
    call_value(std::move(value));
    finish();
}

// Exceptions stop here so that the caller still reaches finish; otherwise a poller would never arm
// its next fetch.
template <typename T> void api_fetcher_t<T>::call_value(T value) {
    try {
        if (_value_callback)
            _value_callback(std::move(value));
    } catch (const std::exception& e) {
        log_message(boost::format("fetcher value callback failed: %s") % e.what());
    }
}

template <typename T> void api_fetcher_t<T>::call_error(api_error_t error) {
    try {
        if (_error_callback)
            _error_callback(std::move(error));
    } catch (const std::exception& e) {
        log_message(boost::format("fetcher error callback failed: %s") % e.what());
    }
}

// The member definitions are in this source file, so another T needs its own line here and an
// extern declaration in the header.
template class api_fetcher_t<schemas::recording_t>;

} // namespace korvane
