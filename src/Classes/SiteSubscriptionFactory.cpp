#include "Classes/SiteSubscriptionFactory.hpp"

#include "Classes/SitesMonitor.hpp"

SiteSubscriptionFactory::SiteSubscriptionFactory(std::shared_ptr<SitesMonitor> monitor, const QString& site)
    : _monitor(std::move(monitor)) {
    const korvane::schemas::uuid_t id(site.toStdString());
    // Asking for the site's monitor first makes an unknown site fail here, not at the first use.
    _monitor->cppMonitor().site_monitor(id);
    _impl = _monitor->cppMonitor().subscription_factory(id, false);
}

std::unique_ptr<SiteSubscription>
SiteSubscriptionFactory::subscribeWithConnectionChangedBlock(SiteSubscription::ConnectionChangedBlock block) {
    return std::make_unique<SiteSubscription>(_impl(SiteSubscription::subscriberFor(std::move(block))),
                                              _monitor);
}
