/*
 * Watches the two addresses of each site and turns the two verdicts into one optional server
 * configuration for that site's callbacks. The first subscriber starts the pair of monitors and
 * the last one to leave stops it. Monitor reports arrive in update_reachability, while a
 * subscriber that joins after both verdicts are in is served by a handler posted to the I/O
 * context. Callbacks run under _mutex, tokens live under _token_mutex, and monitors are destroyed
 * once _mutex is free. The outer class finds a site by its id and forwards to it; a subscription_t
 * goes straight to its site.
 */
#include "networking/sync/sites_monitor.hpp"

#include "networking/sync/reachability_monitor.hpp"
#include "utils/contracts.hpp"
#include "utils/log.hpp"
#include "utils/to_text.hpp"
#include "utils/trace.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace korvane {

// Monitors' reporters, posted handlers, token getters and subscriptions hold the address of this
// object, so it is not copied, and its owner keeps it behind a unique_ptr so that a growing vector
// does not move it.
class sites_monitor_t::site_monitor_t {
public:
    site_monitor_t(schemas::site_t site, boost::asio::io_context& io_context)
        : _site(std::move(site)), _io_context(io_context) {}
    site_monitor_t(const site_monitor_t&) = delete;
    site_monitor_t& operator=(const site_monitor_t&) = delete;

    ~site_monitor_t() {
        // The monitors leave under the lock and the generation rises with them, so a report that
        // gets the lock next finds its number stale and returns without calling anyone.
        std::unique_ptr<reachability_monitor_t> local, remote;
        {
            std::lock_guard lock(_mutex);
            local = std::move(_local_monitor);
            remote = std::move(_remote_monitor);
            ++_generation;
        }
        // Outside the site lock: a report in flight may be waiting for it.
        local.reset();
        remote.reset();
        std::unique_ptr<id_token_refresher_t> refresher;
        {
            std::lock_guard lock(_token_mutex);
            refresher = std::move(_refresher);
        }
        refresher.reset();
        // A feed still queued on the I/O context finds the site gone.
        std::lock_guard lock(_lifeline->mutex);
        _lifeline->alive = false;
    }

    const schemas::uuid_t& id() const { return _site.id; }

    // The callback does not run on this call's stack. A first subscriber waits for the new
    // monitors to complete their verdicts; a later one that finds both verdicts known gets the
    // present state from a posted feed.
    void subscribe(subscriber_t callback, std::uint64_t id, bool requires_bearer_token) {
        std::unique_ptr<reachability_monitor_t> local, remote;
        std::unique_lock lock(_mutex);
        TRACE2(boost::format("%s new scubsriber with id %s local %s remote %s requires bearer token: %s") %
               _site.name % id % _site.local_address % _site.remote_address %
               bool_text(requires_bearer_token));
        _subscriptions.emplace(id, subscription_entry_t{std::move(callback), requires_bearer_token});
        // A size of one right after the insertion means the site was idle until now.
        if (_subscriptions.size() == 1) {
            try {
                unsafe_start();
            } catch (...) {
                // Back to idle; a monitor already made goes after the site lock is released.
                _subscriptions.erase(id);
                unsafe_stop(local, remote);
                lock.unlock();
                local.reset();
                remote.reset();
                throw;
            }
        }
        // This asks whether both verdicts have arrived, not whether they are good: an optional
        // that holds false counts as true here.
        if (_local_reachable && _remote_reachable) {
            TRACE2(boost::format("%s dispatching call to new scubsribers") % _site.name);
            _new_subscribers.push_back(id);
            boost::asio::post(_io_context, [this, lifeline = _lifeline] {
                std::lock_guard alive(lifeline->mutex);
                if (lifeline->alive)
                    feed_new_subscribers();
            });
        }
    }

    void unsubscribe(std::uint64_t id) {
        std::unique_ptr<reachability_monitor_t> local, remote;
        {
            TRACE2(boost::format("%s unsubscribe id %s") % _site.name % id);
            std::lock_guard lock(_mutex);
            // Callbacks run under this same lock, so after the erase the subscriber's callback is
            // neither running nor called again.
            _subscriptions.erase(id);
            _new_subscribers.erase(std::remove(_new_subscribers.begin(), _new_subscribers.end(), id),
                                   _new_subscribers.end());
            if (_subscriptions.empty())
                unsafe_stop(local, remote);
        }
        // Each waits for its step in flight, which may be a report waiting for the site lock.
        local.reset();
        remote.reset();
    }

    void set_bearer_token(const std::string& token) {
        {
            // This lock is released before _mutex is taken below. Elsewhere _token_mutex is taken
            // while _mutex is held, as in update_reachability through has_bearer_token, so holding
            // it while waiting for _mutex could deadlock.
            std::lock_guard token_lock(_token_mutex);
            _bearer_token = token;
        }
        TRACE2(boost::format("bearer token set for site %s") % _site.name);
        std::lock_guard lock(_mutex);
        auto client_state = unsafe_get_client_state();
        if (!client_state)
            return;
        // Subscribers that require a token may have been passed over while there was none. The
        // others have nothing new to hear.
        for (auto& [id, entry] : _subscriptions)
            if (entry.requires_bearer_token)
                unsafe_call(id, entry, client_state, "%s calling subscriber %s");
    }

    std::optional<std::string> get_bearer_token() const {
        std::lock_guard lock(_token_mutex);
        // Once a refresher is installed its answer wins, even over a token set later.
        if (_refresher)
            return _refresher->get();
        return _bearer_token;
    }

    void initiate_refresh(const id_token_refresher_t::config_t& config,
                          const id_token_refresher_t::state_t& state) {
        // Built before anything changes: a configuration that fails leaves the old refresher.
        auto refresher = std::make_unique<id_token_refresher_t>(config, state, _io_context);
        {
            std::lock_guard lock(_token_mutex);
            std::swap(_refresher, refresher);
        }
        // The old one, destroyed without the token lock so that getters do not wait for it.
        refresher.reset();
    }

private:
    struct subscription_entry_t {
        subscriber_t callback;
        bool requires_bearer_token;
    };

    // Shared by the site and its posted handlers, so it is still there when a handler runs after
    // the site is gone. A handler holds the mutex for the whole feed, which makes the site's
    // destructor wait for a feed in progress.
    struct lifeline_t {
        std::mutex mutex;
        bool alive = true;
    };

    bool has_bearer_token() const {
        std::lock_guard lock(_token_mutex);
        return _bearer_token.has_value();
    }

    // Records one verdict and decides whether subscribers hear of it. Starting from nothing,
    // local=false is only recorded; remote=true then completes the pair and hands out the remote
    // configuration. A later local=true moves the state to the local address and is reported, but
    // remote=false after that leaves the state as it was and is not.
    void update_reachability(std::uint64_t generation, bool local, bool is_reachable) {
        std::lock_guard lock(_mutex);
        // A report of a monitor already taken out must not overwrite its successor's verdict.
        if (generation != _generation)
            return;
        const bool both_before = _local_reachable && _remote_reachable;
        const auto state_before = unsafe_get_state();
        (local ? _local_reachable : _remote_reachable) = is_reachable;
        const auto state = unsafe_get_state();
        TRACE2(boost::format("%s new state %s") % _site.name % optional_text(state));
        // The first complete pair is reported even when the state did not move: local=true
        // followed by remote=true gives the local address both times, yet nobody has been told by
        // this method until the second report.
        if (!(_local_reachable && _remote_reachable) || (both_before && state == state_before))
            return;

        auto client_state = unsafe_get_client_state();
        if (state)
            log_message(boost::format("reachability of '%s' changed: %s") % printable(_site.name) % *state);
        else
            log_message(boost::format("reachability of '%s' changed: no connection") % printable(_site.name));
        // Read once for the whole round. If a token arrives meanwhile, set_bearer_token stores it,
        // waits for _mutex and then calls those passed over here.
        const bool token_set = has_bearer_token();
        for (auto& [id, entry] : _subscriptions) {
            if (token_set || !entry.requires_bearer_token)
                unsafe_call(id, entry, client_state, "%s calling subscriber %s");
            else
                log_message("bearer token is missing");
        }
    }

    // Runs some time after subscribe posted it, so the verdicts are checked again; they are empty
    // if the monitors were stopped since. One run serves all waiting ids and later runs find the
    // list empty. A subscriber can hear the same state twice when a change was reported between
    // the post and the feed.
    void feed_new_subscribers() {
        TRACE2(boost::format("%s feeding new subscribers") % _site.name);
        std::lock_guard lock(_mutex);
        if (_local_reachable && _remote_reachable) {
            auto client_state = unsafe_get_client_state();
            const bool token_set = has_bearer_token();
            for (auto id : _new_subscribers) {
                auto entry = _subscriptions.find(id);
                if (entry == _subscriptions.end())
                    continue;
                if (token_set || !entry->second.requires_bearer_token)
                    unsafe_call(id, entry->second, client_state, "%s calling new subscriber %s");
                else
                    log_message("bearer token is missing");
            }
        }
        _new_subscribers.clear();
    }

    // Like the other unsafe_ methods of this class, this expects the caller to hold _mutex.
    void unsafe_call(std::uint64_t id, subscription_entry_t& entry,
                     const std::optional<server_config_t>& client_state, const char* trace_format) {
        TRACE2(boost::format(trace_format) % _site.name % id);
        // One failing subscriber must not keep the others from hearing the change.
        do_try("calling a site subscriber", [&] { entry.callback(client_state); });
    }

    void unsafe_start() {
        // Both addresses are parsed before any monitor exists, so a bad one leaves nothing behind.
        auto remote = server_config_t::from_string(_site.remote_address, false);
        auto local = server_config_t::from_string(_site.local_address, false);
        const auto generation = ++_generation;
        // Each reporter keeps its generation by value. The first start makes it 1, a stop raises
        // the counter to 2 and the next start to 3, so a late report carrying 1 is dropped.
        auto reporter = [this, generation](bool is_local) {
            return [this, generation, is_local](bool is_reachable) {
                update_reachability(generation, is_local, is_reachable);
            };
        };
        _remote_monitor = std::make_unique<reachability_monitor_t>(
            std::move(remote), reporter(false), _io_context, boost::posix_time::seconds(5));
        _local_monitor = std::make_unique<reachability_monitor_t>(std::move(local), reporter(true),
                                                                  _io_context, boost::posix_time::seconds(1));
    }

    // Passes the monitors to the caller, who must release _mutex before destroying them. With the
    // verdicts cleared, the next first subscriber waits for a fresh pair and does not hear an old
    // answer.
    void unsafe_stop(std::unique_ptr<reachability_monitor_t>& local,
                     std::unique_ptr<reachability_monitor_t>& remote) {
        local = std::move(_local_monitor);
        remote = std::move(_remote_monitor);
        ++_generation;
        _local_reachable.reset();
        _remote_reachable.reset();
        _new_subscribers.clear();
    }

    // The local address wins whenever it answers, and a verdict not yet in counts as unreachable:
    // local unknown with remote true gives the remote address.
    std::optional<std::string> unsafe_get_state() const {
        if (_local_reachable.value_or(false))
            return _site.local_address;
        if (_remote_reachable.value_or(false))
            return _site.remote_address;
        return std::nullopt;
    }

    std::optional<server_config_t> unsafe_get_client_state() const {
        auto state = unsafe_get_state();
        if (!state)
            return std::nullopt;
        // unsafe_start parsed both addresses before any monitor could report, so this repeats a
        // parse that has already succeeded.
        auto config = server_config_t::from_string(*state, false);
        config.bearer_token_getter = [this] { return get_bearer_token(); };
        // Decided by comparing text, so a site whose two addresses are equal counts as remote.
        config.is_remote_connection = *state == _site.remote_address;
        return config;
    }

    std::mutex _mutex;
    schemas::site_t _site;
    std::unique_ptr<reachability_monitor_t> _local_monitor, _remote_monitor;
    std::map<std::uint64_t, subscription_entry_t> _subscriptions;
    boost::asio::io_context& _io_context;
    // Empty from a start or stop until the monitor in question reports, then its latest verdict.
    std::optional<bool> _local_reachable, _remote_reachable;
    // Ids waiting for a posted feed to make their first call.
    std::vector<std::uint64_t> _new_subscribers;
    // Which pair of monitors is installed; reports carry the number of the pair that made them.
    std::uint64_t _generation = 0;

    // The token side has a lock of its own: request getters never wait for the site lock, which
    // is held while subscribers run.
    mutable std::mutex _token_mutex;
    std::optional<std::string> _bearer_token;
    std::unique_ptr<id_token_refresher_t> _refresher;

    std::shared_ptr<lifeline_t> _lifeline = std::make_shared<lifeline_t>();
};

sites_monitor_t::subscription_t::subscription_t(sites_monitor_t* monitor, site_monitor_t* site,
                                                std::uint64_t subscription_id)
    : _monitor(monitor), _site(site), _subscription_id(subscription_id) {}

// A null _monitor marks a subscription that is empty, ended or moved from, and end does nothing on
// one. The other two members may keep old values.
sites_monitor_t::subscription_t::subscription_t(subscription_t&& other) noexcept
    : _monitor(std::exchange(other._monitor, nullptr)), _site(other._site),
      _subscription_id(other._subscription_id) {}

sites_monitor_t::subscription_t& sites_monitor_t::subscription_t::operator=(subscription_t&& other) noexcept {
    // Without this check a self-move would end the subscription it is meant to keep.
    if (this != &other) {
        end();
        _monitor = std::exchange(other._monitor, nullptr);
        _site = other._site;
        _subscription_id = other._subscription_id;
    }
    return *this;
}

sites_monitor_t::subscription_t::~subscription_t() {
    end();
}

void sites_monitor_t::subscription_t::end() noexcept {
    // The mark is cleared before unsubscribe is called, so a second end does nothing whatever the
    // first one met.
    if (!std::exchange(_monitor, nullptr))
        return;
    // Only the site that took the subscription holds its id; the others are left alone.
    do_try("ending a site subscription", [&] { _site->unsubscribe(_subscription_id); });
}

// No address is parsed and no monitor is made here; a malformed address shows when the site gets
// its first subscriber.
sites_monitor_t::sites_monitor_t(std::vector<schemas::site_t> sites, boost::asio::io_context& io_context) {
    for (auto& site : sites)
        _site_monitors.push_back(std::make_unique<site_monitor_t>(std::move(site), io_context));
}

sites_monitor_t::~sites_monitor_t() = default;

sites_monitor_t::subscription_t sites_monitor_t::subscribe(const schemas::uuid_t& site_id,
                                                           subscriber_t subscriber,
                                                           bool requires_bearer_token) {
    // One counter serves all sites, so an id is unique across them. The first is 1, and a number
    // is used up even when the site turns out to be unknown.
    const auto id = ++_last_subscription_id;
    auto& site = site_monitor(site_id);
    site.subscribe(std::move(subscriber), id, requires_bearer_token);
    return subscription_t(this, &site, id);
}

sites_monitor_t::subscription_factory_t sites_monitor_t::subscription_factory(const schemas::uuid_t& site_id,
                                                                              bool requires_bearer_token) {
    // The site is looked up at each call of the factory, so an unknown id throws then and not
    // while the factory is made.
    return [this, site_id, requires_bearer_token](subscriber_t subscriber) {
        return subscribe(site_id, std::move(subscriber), requires_bearer_token);
    };
}

// An id that matches no site is ignored here and in initiate_refresh, and yields nullopt from
// get_bearer_token; subscribe throws instead.
void sites_monitor_t::set_bearer_token(const schemas::uuid_t& site_id, const std::string& token) {
    for (auto& site : _site_monitors)
        if (site->id() == site_id)
            site->set_bearer_token(token);
}

std::optional<std::string> sites_monitor_t::get_bearer_token(const schemas::uuid_t& site_id) {
    for (auto& site : _site_monitors)
        if (site->id() == site_id)
            return site->get_bearer_token();
    return std::nullopt;
}

void sites_monitor_t::initiate_refresh(const schemas::uuid_t& site_id,
                                       const id_token_refresher_t::config_t& config,
                                       const id_token_refresher_t::state_t& state) {
    for (auto& site : _site_monitors)
        if (site->id() == site_id)
            site->initiate_refresh(config, state);
}

// The list is filled in the constructor and not changed afterwards, so lookups need no lock and
// the reference stays valid as long as the monitor does.
sites_monitor_t::site_monitor_t& sites_monitor_t::site_monitor(const schemas::uuid_t& site_id) {
    for (auto& site : _site_monitors)
        if (site->id() == site_id)
            return *site;
    throw std::runtime_error("unknown site id");
}

} // namespace korvane
