/*
 * Delivers stored tasks to their sites, one request at a time and in order within each site. A
 * task becomes a callable action, is written to disk and joins its site's queue; a task that finds
 * the queue empty makes the site engine subscribe, and a reported server lets the front action go
 * out through an api_t. Success or a lasting error removes the front task and its file and sends
 * the next, while a transient error leaves it in place and starts a timer. On construction, tasks
 * left in the folder are loaded and queued again.
 */
#include "networking/sync/sync_engine.hpp"

#include "networking/api/api.hpp"
#include "networking/sync/sites_monitor.hpp"
#include "networking/transport/deadline_timer.hpp"
#include "networking/transport/io_context_runner.hpp"
#include "schemas/new_tag.hpp"
#include "schemas/recording_update.hpp"
#include "utils/exponential_backoff.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// What a step decided to let go of; destroyed by the caller once the site engine's lock is
// released, because ending a subscription or a client may wait for a thread that needs it.
struct released_t {
    std::optional<sites_monitor_t::subscription_t> subscription;
    std::unique_ptr<api_t> api;
};

// Leaves action untouched and returns false when the task is of another type. The data is parsed
// here and not at sending, so data that does not fit throws before the task enters a queue. The
// lambda keeps its object and passes it on unmoved, because a retry calls the same action again.
template <typename T>
bool try_make_post_action(const sync_task_info_t& task, sync_engine_t::action_t& action) {
    if (task.type != sync_type_identity_t<T>::value)
        return false;
    T object = task.data.get<T>();
    action = [object = std::move(object)](api_t& api, sync_engine_t::simple_callback_t done) {
        api.async_post<T>(object, std::move(done));
    };
    return true;
}

template <typename T>
bool try_make_update_action(const sync_task_info_t& task, sync_engine_t::action_t& action) {
    if (task.type != sync_type_identity_t<T>::value)
        return false;
    T object = task.data.get<T>();
    action = [object = std::move(object)](api_t& api, sync_engine_t::simple_callback_t done) {
        api.async_update<T>(object, std::move(done));
    };
    return true;
}

} // namespace

// The front of the queue is the task being sent or waiting to be sent, and it stays there until
// its outcome is known. The unsafe_ methods expect _mutex to be held by the caller.
class sync_engine_t::site_engine_t {
public:
    site_engine_t(boost::asio::io_context& io_context,
                  sites_monitor_t::subscription_factory_t subscription_factory, sync_task_store_t& store,
                  config_t config)
        : _io_context(io_context), _subscription_factory(std::move(subscription_factory)), _store(store),
          _config(config), _backoff(config.retry_delay, config.longest_retry_delay),
          _retry_timer(io_context.get_executor()) {
        TRACE2("construct");
    }

    ~site_engine_t() { TRACE2("desctruct"); }

    void add(sync_task_t task) {
        TRACE2("add");
        std::unique_lock lock(_mutex);
        bool was_empty = _queue.empty();
        _queue.push_back(std::move(task));
        // Only a task that finds the queue empty sets things going; a later one is reached by
        // unsafe_pop_task once those before it are gone.
        if (!was_empty)
            return;
        if (_subscription) {
            released_t released;
            unsafe_dispatch_task(released);
            lock.unlock();
            return;
        }
        // Another add is inside the factory with the lock released. It looks at the queue again
        // afterwards and keeps its subscription for this task too.
        if (_subscribing)
            return;
        _subscribing = true;
        lock.unlock();

        // The sites monitor calls its subscribers under a lock that subscribing takes too.
        std::optional<sites_monitor_t::subscription_t> subscription;
        try {
            subscription = _subscription_factory([this](std::optional<server_config_t> server) {
                site_availability_changed(std::move(server));
            });
        } catch (const std::exception& e) {
            log_message(boost::format("sync: cannot follow the site: %s") % printable(e.what()));
        }

        released_t released;
        lock.lock();
        _subscribing = false;
        // Reports may have arrived while the lock was free, and the queue may have been worked off
        // already. The subscription is then no longer needed and ends after the unlock.
        if (_queue.empty())
            released.subscription = std::move(subscription);
        else
            _subscription = std::move(subscription);
        lock.unlock();
    }

    void site_availability_changed(std::optional<server_config_t> server) {
        // Declared before the lock, so it is destroyed after the lock is released on every way
        // out.
        released_t released;
        std::unique_lock lock(_mutex);
        // Kept even when nothing is sent now, because the next dispatch reads it.
        _server = std::move(server);
        if (_queue.empty() || _in_flight)
            return;
        // A waiting retry is called off: with a server the task goes out at once, and without one
        // the next report starts it.
        unsafe_cancel_retry();
        unsafe_dispatch_task(released);
        lock.unlock();
    }

    // Engine shutdown: no report reaches the site engine afterwards.
    std::vector<sites_monitor_t::subscription_t> take_subscriptions() {
        std::lock_guard lock(_mutex);
        std::vector<sites_monitor_t::subscription_t> taken;
        if (_subscription)
            taken.push_back(std::move(*_subscription));
        // An optional whose content was moved out still counts as filled, so it is emptied
        // explicitly.
        _subscription.reset();
        for (auto& retired : _retired)
            taken.push_back(std::move(retired));
        _retired.clear();
        return taken;
    }

private:
    // Needs a non-empty queue and no request in flight. Without a server it lets the client go and
    // leaves the task at the front for a later report.
    void unsafe_dispatch_task(released_t& released) {
        if (!_server) {
            released.api = std::move(_api);
            return;
        }
        std::string server_text = _server->to_string();
        if (_api && _api_server != server_text)
            released.api = std::move(_api);
        // Moving from a unique_ptr leaves it null, so this covers both a first client and one just
        // released because the server's text differs. A report that repeats the same text keeps
        // the client.
        if (!_api) {
            _api = std::make_unique<api_t>(*_server, &_io_context, "/api/v2/");
            _api_server = server_text;
            TRACE2(boost::format("new api: %x") % static_cast<const void*>(_api.get()));
        }
        _in_flight = true;
        try {
            // The completion takes _mutex, which is held here, so it must run after this call and
            // not from within it.
            _queue.front().action(*_api, [this](std::optional<api_error_t> error) {
                if (error)
                    handle_task_failure(std::move(*error));
                else
                    handle_task_success();
            });
        } catch (const std::exception& e) {
            // Nothing went out: the request could not be made from this task.
            _in_flight = false;
            log_message(boost::format("sync: task dropped, its request cannot be made: %s") %
                        printable(e.what()));
            // This sends the next task through the same function, so a run of tasks that cannot be
            // sent is worked off by recursion.
            unsafe_pop_task(released);
        }
    }

    void handle_task_success() {
        released_t released;
        std::unique_lock lock(_mutex);
        _in_flight = false;
        // The next failure, of whichever task, starts again from the beginning of the backoff.
        _backoff.reset();
        TRACE2("task succeeded");
        unsafe_pop_task(released);
        lock.unlock();
    }

    void handle_task_failure(api_error_t error) {
        released_t released;
        std::unique_lock lock(_mutex);
        TRACE2(boost::format("task failed: %s") % error.what());
        _in_flight = false;
        // A transient error keeps the task at the front, so those behind it wait and the order
        // holds. Otherwise the task is given up, its file included.
        if (is_transient(error)) {
            unsafe_schedule_retry();
        } else {
            _backoff.reset();
            unsafe_pop_task(released);
        }
        lock.unlock();
    }

    void unsafe_pop_task(released_t& released) {
        // The path is empty for a task whose file could not be written. Removal waits until the
        // outcome is known, so a task interrupted by shutdown is loaded and sent again by the next
        // engine.
        if (!_queue.front().file.empty())
            _store.remove(_queue.front().file);
        _queue.pop_front();
        if (!_queue.empty()) {
            unsafe_dispatch_task(released);
            return;
        }
        if (_api)
            _api->disconnect();
        // Ended from a handler of its own: here a request's completion may hold the connection's
        // lock, which a subscriber call of the sites monitor waits for while holding the site's.
        if (_subscription) {
            _retired.push_back(std::move(*_subscription));
            _subscription.reset();
            boost::asio::post(_io_context, [this] {
                // Swapped out under the lock and destroyed after the inner block has released it.
                // If several such handlers are queued, the first takes all and the rest find
                // nothing; at shutdown take_subscriptions collects what is left.
                std::vector<sites_monitor_t::subscription_t> retired;
                {
                    std::lock_guard lock(_mutex);
                    retired.swap(_retired);
                }
            });
        }
    }

    // One timer for the site engine's life: destroying a timer waits for its running function,
    // which takes this lock. A generation tells a stale run from the current one.
    void unsafe_schedule_retry() {
        const auto delay = _backoff.next();
        std::uint64_t generation = ++_retry_generation;
        _retry_timer.execute_after(boost::posix_time::milliseconds(delay.count()), [this, generation] {
            released_t released;
            std::unique_lock lock(_mutex);
            // A run scheduled with number 1 may already be waiting for the lock when a cancel
            // raises the counter to 2; it then sees the difference and leaves the task alone.
            if (generation != _retry_generation || _in_flight || _queue.empty())
                return;
            unsafe_dispatch_task(released);
            lock.unlock();
        });
    }

    void unsafe_cancel_retry() {
        ++_retry_generation;
        _retry_timer.cancel();
    }

    std::mutex _mutex;
    boost::asio::io_context& _io_context;
    sites_monitor_t::subscription_factory_t _subscription_factory;
    std::optional<sites_monitor_t::subscription_t> _subscription;
    // Ended subscriptions waiting to be destroyed outside any lock.
    std::vector<sites_monitor_t::subscription_t> _retired;
    bool _subscribing = false;
    std::optional<server_config_t> _server;
    std::deque<sync_task_t> _queue;
    sync_task_store_t& _store;
    config_t _config;
    exponential_backoff_t _backoff;
    // Declared after the mutex and the queue, so it is destroyed before them, while its function
    // may still be using both.
    deadline_timer_t _retry_timer;
    std::uint64_t _retry_generation = 0;
    std::unique_ptr<api_t> _api;
    // The server text _api was made for; it has meaning only while _api is set.
    std::string _api_server;
    // Set from the call of the front action until its completion is handled. It keeps a site
    // report or the timer from sending the same task twice.
    bool _in_flight = false;
};

sync_engine_t::sync_engine_t(std::filesystem::path folder, sites_monitor_t& sites_monitor)
    : sync_engine_t(std::move(folder), sites_monitor, config_t{}) {}

// _mutex is not taken, since no other caller can have the engine yet and the runner's handlers
// work on site engines, which have locks of their own. A file that yields no action is set aside
// and the loop goes on, so one bad file does not hold up the rest.
sync_engine_t::sync_engine_t(std::filesystem::path folder, sites_monitor_t& sites_monitor, config_t config)
    : _store(std::move(folder)), _sites_monitor(sites_monitor), _config(config),
      _runner(std::make_unique<io_context_runner_t>(1, true)) {
    for (auto& stored : _store.load_all()) {
        TRACE2(boost::format("loaded task: %s") % stored.task.to_string());
        action_t action;
        try {
            action = make_action(stored.task);
        } catch (const std::exception& e) {
            _store.set_aside(stored.file, e.what());
            continue;
        }
        if (!action) {
            _store.set_aside(stored.file, "no kind of task has this action and type");
            continue;
        }
        if (auto* site = unsafe_get_site_engine(stored.task.site))
            site->add({std::move(action), stored.file});
    }
}

// The order matters. Subscriptions end first, outside _mutex, so that no more reports come in;
// then the runner is stopped; the site engines go last, because completions, timers and posted
// handlers hold bare pointers to them. The runner object still exists at that point, as their
// timers refer to its I/O context.
sync_engine_t::~sync_engine_t() {
    std::vector<sites_monitor_t::subscription_t> subscriptions;
    {
        std::lock_guard lock(_mutex);
        for (auto& [id, site] : _site_engines)
            for (auto& subscription : site->take_subscriptions())
                subscriptions.push_back(std::move(subscription));
    }
    subscriptions.clear();
    _runner->stop(false);
    _site_engines.clear();
}

void sync_engine_t::add_task(task_info_t task) {
    // Held to the end, so tasks added from several threads are stored and queued in the same
    // order.
    std::lock_guard lock(_mutex);
    TRACE2(boost::format("adding task: %s") % task.to_string());
    action_t action;
    try {
        action = make_action(task);
    } catch (const std::exception& e) {
        log_message(boost::format("sync: task refused, its data does not fit its type: %s") %
                    printable(e.what()));
        return;
    }
    if (!action) {
        log_message(boost::format("sync: task refused, no kind of task has action %d and type '%s'") %
                    task.action % task.type);
        return;
    }
    std::filesystem::path file;
    // A JSON error means the data itself cannot be written, and the task is refused. Any other
    // standard exception leaves file empty and the task is still queued. The JSON handler must
    // come first because its type derives from std::exception.
    try {
        file = store_task(task);
    } catch (const nlohmann::json::exception& e) {
        log_message(boost::format("sync: task refused, its data cannot be written: %s") % e.what());
        return;
    } catch (const std::exception& e) {
        log_message(boost::format("sync: task kept in memory only, its file cannot be written: %s") %
                    e.what());
    }
    // A task of an unknown site stays on disk for a later engine.
    if (auto* site = unsafe_get_site_engine(task.site))
        site->add({std::move(action), std::move(file)});
}

std::filesystem::path sync_engine_t::store_task(const task_info_t& task) {
    return _store.store(task);
}

sync_task_info_t sync_engine_t::load_task(const std::filesystem::path& file) {
    return sync_task_store_t::load(file);
}

// Knows two pairs: update with recording_update_t and post with new_tag_t. Another pair gives an
// empty action, while data that does not fit a known type throws, and callers treat the two cases
// separately.
sync_engine_t::action_t sync_engine_t::make_action(const task_info_t& task) {
    action_t action;
    if (task.action == task_info_t::update)
        try_make_update_action<schemas::recording_update_t>(task, action);
    else if (task.action == task_info_t::post)
        try_make_post_action<schemas::new_tag_t>(task, action);
    return action;
}

sync_engine_t::site_engine_t* sync_engine_t::unsafe_get_site_engine(const schemas::uuid_t& site) {
    if (auto found = _site_engines.find(site); found != _site_engines.end())
        return found->second.get();
    // Remembered so that the message below is logged once per site and not for each task.
    if (_unknown_sites.count(site))
        return nullptr;
    try {
        // Called only for its exception on an unknown id; the factory made below would not throw
        // until its first use.
        _sites_monitor.site_monitor(site);
    } catch (const std::exception& e) {
        _unknown_sites.insert(site);
        log_message(boost::format("sync: tasks of site %s stay on disk: %s") % site % e.what());
        return nullptr;
    }
    // The factory asks for a bearer token, so while the site has none its reachability changes are
    // not passed on and the tasks wait.
    auto engine = std::make_unique<site_engine_t>(
        _runner->io_context(), _sites_monitor.subscription_factory(site, true), _store, _config);
    return _site_engines.emplace(site, std::move(engine)).first->second.get();
}

} // namespace korvane
