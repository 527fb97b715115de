#pragma once

// Which server of each site to talk to, and with which token. While a site has subscribers its
// local and remote address are watched; subscribers hear the local configuration while it
// answers, else the remote one, else nothing, at the first complete verdict and at every change.
// Every configuration handed out asks the site for its current bearer token at request time.
//
// Subscribers run on an I/O thread (or, for set_bearer_token, on its caller's thread) with the
// site's lock held: they must not subscribe to, unsubscribe from or set the token of the same
// site on that thread. Reading the token never takes the site's lock, so requests of the site
// may run and be cancelled from a subscriber.
//
// Every subscription, factory and configuration handed out must be gone before the monitor is.

#include "networking/api/id_token_refresher.hpp"
#include "networking/transport/server_config.hpp"
#include "schemas/site.hpp"
#include "schemas/uuid.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace korvane {

class sites_monitor_t {
public:
    using subscriber_t = std::function<void(std::optional<server_config_t>)>;

    class site_monitor_t;

    // Ends its subscription when destroyed; move-only. It remembers its site, so ending it
    // takes no other site's lock (a subscriber of one site may end subscriptions of another).
    class subscription_t {
    public:
        subscription_t() = default;
        subscription_t(sites_monitor_t* monitor, site_monitor_t* site, std::uint64_t subscription_id);
        subscription_t(subscription_t&& other) noexcept;
        subscription_t& operator=(subscription_t&& other) noexcept;
        subscription_t(const subscription_t&) = delete;
        subscription_t& operator=(const subscription_t&) = delete;
        ~subscription_t();

        std::uint64_t id() const { return _subscription_id; }

    private:
        void end() noexcept;

        sites_monitor_t* _monitor = nullptr;
        site_monitor_t* _site = nullptr;
        std::uint64_t _subscription_id = 0;
    };

    using subscription_factory_t = std::function<subscription_t(subscriber_t)>;

    sites_monitor_t(std::vector<schemas::site_t> sites, boost::asio::io_context& io_context);
    sites_monitor_t(const sites_monitor_t&) = delete;
    sites_monitor_t& operator=(const sites_monitor_t&) = delete;
    ~sites_monitor_t();

    // Throws std::runtime_error "unknown site id", or the parse error of a site address.
    subscription_t subscribe(const schemas::uuid_t& site_id, subscriber_t subscriber,
                             bool requires_bearer_token);
    subscription_factory_t subscription_factory(const schemas::uuid_t& site_id, bool requires_bearer_token);

    void set_bearer_token(const schemas::uuid_t& site_id, const std::string& token);
    std::optional<std::string> get_bearer_token(const schemas::uuid_t& site_id);
    // Throws when the refresher cannot be built (the previous one stays).
    void initiate_refresh(const schemas::uuid_t& site_id, const id_token_refresher_t::config_t& config,
                          const id_token_refresher_t::state_t& state);

    site_monitor_t& site_monitor(const schemas::uuid_t& site_id);

private:
    std::vector<std::unique_ptr<site_monitor_t>> _site_monitors;
    std::atomic<std::uint64_t> _last_subscription_id{0};
};

} // namespace korvane
