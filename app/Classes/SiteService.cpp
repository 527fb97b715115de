/*
 * Puts the process's sites object behind the service interface. Calls are forwarded unchanged,
 * except that subscribing first checks for a monitor and wraps the result in the interface's own
 * subscription type.
 */
#include "app/Classes/SiteService.hpp"

#include <stdexcept>

namespace {

// Sole owner of the wrapped subscription, so destroying this object destroys that one too.
class MonitorSubscription final : public SiteService::Subscription {
public:
    explicit MonitorSubscription(std::unique_ptr<SiteSubscription> subscription)
        : _subscription(std::move(subscription)) {}
    void unsubscribe() override { _subscription->unsubscribe(); }

private:
    std::unique_ptr<SiteSubscription> _subscription;
};

} // namespace

void SharedSites::getSitesForCustomerCode(const QString& code, Sites::SuccessBlock success,
                                          Sites::FailureBlock failure) {
    _sites.getSitesForCustomerCode(code, std::move(success), std::move(failure));
}

void SharedSites::startMonitor(const QVariantList& sites) {
    _sites.startMonitor(sites);
}

std::unique_ptr<SiteService::Subscription> SharedSites::subscribeToSite(const QString& site,
                                                                        ConnectionBlock block) {
    // The local shared pointer keeps the monitor alive while the subscription is made.
    auto monitor = _sites.getMonitor();
    if (!monitor)
        throw std::runtime_error("no sites monitor");
    // Whatever the monitor throws for an unknown site passes through to the caller.
    return std::make_unique<MonitorSubscription>(monitor->subscribeToSite(site, std::move(block)));
}

std::optional<QString> SharedSites::getTokenForSite(const QString& site) const {
    return _sites.getTokenForSite(site);
}
