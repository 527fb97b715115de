/*
 * Ties a core subscription's life to this object and adapts the core's server value to the text
 * the interface's block expects.
 */
#include "Classes/SiteSubscription.hpp"

SiteSubscription::SiteSubscription(korvane::sites_monitor_t::subscription_t subscription,
                                   std::shared_ptr<const void> issuer)
    : _subscription(std::move(subscription)), _issuer(std::move(issuer)) {}

// Runs before the members are destroyed, so the subscription ends while _issuer still holds the
// monitor.
SiteSubscription::~SiteSubscription() {
    unsubscribe();
}

void SiteSubscription::unsubscribe() {
    // Resetting the optional destroys the core subscription, which ends it at the monitor.
    _subscription.reset();
}

korvane::sites_monitor_t::subscriber_t SiteSubscription::subscriberFor(ConnectionChangedBlock block) {
    // The subscriber owns the block, and an empty block makes it do nothing.
    return [block = std::move(block)](std::optional<korvane::server_config_t> server) {
        if (!block)
            return;
        if (server)
            block(QString::fromStdString(server->to_string()));
        else
            block(std::nullopt);
    };
}
