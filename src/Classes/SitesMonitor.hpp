#pragma once

// The core objects of one customer's sites: the I/O runner (2 threads, running on after a
// handler's error), the sites monitor on it and the offline sync engine on
// "<documents>/sync_objects". Held by shared_ptr: every subscription and factory it hands out
// keeps it, and so may a player that holds cppMonitor by reference.

#include "Classes/SiteSubscription.hpp"
#include "Classes/SiteSubscriptionFactory.hpp"

#include "networking/sync/sites_monitor.hpp"
#include "networking/sync/sync_engine.hpp"
#include "networking/transport/io_context_runner.hpp"

#include <QString>
#include <QVariantList>

#include <memory>

class SitesMonitor : public std::enable_shared_from_this<SitesMonitor> {
public:
    // Throws on a site dictionary the core's reader refuses, or a sync folder that cannot be made.
    static std::shared_ptr<SitesMonitor> withSites(const QVariantList& sites, const QString& documentsDir);

    ~SitesMonitor();
    SitesMonitor(const SitesMonitor&) = delete;
    SitesMonitor& operator=(const SitesMonitor&) = delete;

    // Throws std::runtime_error for a site id that is no UUID or that the monitor does not know.
    std::unique_ptr<SiteSubscription> subscribeToSite(const QString& site,
                                                      SiteSubscription::ConnectionChangedBlock block);
    std::unique_ptr<SiteSubscriptionFactory> subscriptionFactoryForSite(const QString& site);

    korvane::sites_monitor_t& cppMonitor() { return *_sites_monitor; }
    korvane::sync_engine_t& cppSyncEngine() { return *_sync_engine; }

private:
    SitesMonitor(const QVariantList& sites, const QString& documentsDir);

    std::unique_ptr<korvane::io_context_runner_t> _runner;
    std::unique_ptr<korvane::sites_monitor_t> _sites_monitor;
    std::unique_ptr<korvane::sync_engine_t> _sync_engine;
};
