/*
 * Builds the runner, the monitor and the sync engine, each resting on the one before, and takes
 * them down in reverse. Site ids arrive as text and become UUIDs before the monitor sees them;
 * what is handed out carries a shared pointer to this object, which keeps all three alive.
 */
#include "Classes/SitesMonitor.hpp"

#include "Classes/SiteDictionary.hpp"

#include <filesystem>

// The initialisers run in the order the members are declared, and the later ones dereference the
// earlier, so that order must stay.
SitesMonitor::SitesMonitor(const QVariantList& sites, const QString& documentsDir)
    : _runner(std::make_unique<korvane::io_context_runner_t>(2, true)),
      _sites_monitor(
          std::make_unique<korvane::sites_monitor_t>(SiteDictionary::toSites(sites), _runner->io_context())),
      _sync_engine(std::make_unique<korvane::sync_engine_t>(
          std::filesystem::path(documentsDir.toStdString()) / "sync_objects", *_sites_monitor)) {}

// The constructor is private, so std::make_shared cannot reach it; shared_from_this needs this
// owning pointer.
std::shared_ptr<SitesMonitor> SitesMonitor::withSites(const QVariantList& sites,
                                                      const QString& documentsDir) {
    return std::shared_ptr<SitesMonitor>(new SitesMonitor(sites, documentsDir));
}

SitesMonitor::~SitesMonitor() {
    // The engine's subscriptions end before the monitor goes, and the monitor's probes finish
    // their shutdown handshake on the runner's threads, so the runner stops last.
    _sync_engine.reset();
    _sites_monitor.reset();
    _runner.reset();
}

std::unique_ptr<SiteSubscription>
SitesMonitor::subscribeToSite(const QString& site, SiteSubscription::ConnectionChangedBlock block) {
    const korvane::schemas::uuid_t id(site.toStdString());
    return std::make_unique<SiteSubscription>(
        _sites_monitor->subscribe(id, SiteSubscription::subscriberFor(std::move(block)), false),
        shared_from_this());
}

std::unique_ptr<SiteSubscriptionFactory> SitesMonitor::subscriptionFactoryForSite(const QString& site) {
    return std::make_unique<SiteSubscriptionFactory>(shared_from_this(), site);
}
