#pragma once

// One live subscription to a site's reachable server. It keeps the SitesMonitor that issued it
// alive, so it can never outlive that monitor; unsubscribing twice, or unsubscribing and then
// destroying it, ends the subscription once.

#include "networking/sync/sites_monitor.hpp"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SiteSubscription {
public:
    // The text form of the server to use ("https://host", "http://host:8080/base"), or none when
    // no address of the site answers. Runs on the sites monitor's I/O threads.
    using ConnectionChangedBlock = std::function<void(std::optional<QString>)>;

    SiteSubscription(korvane::sites_monitor_t::subscription_t subscription,
                     std::shared_ptr<const void> issuer);
    ~SiteSubscription();
    SiteSubscription(const SiteSubscription&) = delete;
    SiteSubscription& operator=(const SiteSubscription&) = delete;

    void unsubscribe();
    bool isSubscribed() const { return _subscription.has_value(); }

    // The core subscriber that hands the block the server's text form.
    static korvane::sites_monitor_t::subscriber_t subscriberFor(ConnectionChangedBlock block);

private:
    std::optional<korvane::sites_monitor_t::subscription_t> _subscription;
    // Declared after the subscription, so released after it ends.
    std::shared_ptr<const void> _issuer;
};
