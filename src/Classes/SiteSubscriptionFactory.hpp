#pragma once

// Subscriptions to one site, for the live and preview windows: the core's subscription maker
// for the site (no bearer token required), and the same wrapped for the user interface.

#include "Classes/SiteSubscription.hpp"

#include "networking/sync/sites_monitor.hpp"

#include <QString>

#include <memory>

class SitesMonitor;

class SiteSubscriptionFactory {
public:
    // Throws std::runtime_error for a site id that is no UUID or that the monitor does not know.
    SiteSubscriptionFactory(std::shared_ptr<SitesMonitor> monitor, const QString& site);

    // A copy of the core's maker for the site. Its subscriptions do not keep the monitor: they
    // must end before this factory goes.
    korvane::sites_monitor_t::subscription_factory_t impl() const { return _impl; }

    std::unique_ptr<SiteSubscription>
    subscribeWithConnectionChangedBlock(SiteSubscription::ConnectionChangedBlock block);

private:
    std::shared_ptr<SitesMonitor> _monitor;
    korvane::sites_monitor_t::subscription_factory_t _impl;
};
