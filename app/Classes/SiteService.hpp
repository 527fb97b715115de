#pragma once

// What the application state asks of the sites service: the customer lookup, the sites monitor
// and its subscriptions, and the sites' sign-in tokens.

#include "Classes/Sites.hpp"

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class SiteService {
public:
    // The server text to use, or none when no address of the site answers. Called on the sites
    // monitor's threads.
    using ConnectionBlock = std::function<void(std::optional<QString>)>;

    class Subscription {
    public:
        virtual ~Subscription() = default;
        // Ends the subscription; it hears nothing once this returns. Destroying it does the same.
        virtual void unsubscribe() = 0;
    };

    virtual ~SiteService() = default;

    // Exactly one of the blocks runs later, on the main thread.
    virtual void getSitesForCustomerCode(const QString& code, Sites::SuccessBlock success,
                                         Sites::FailureBlock failure) = 0;
    // Throws when a site dictionary is unusable.
    virtual void startMonitor(const QVariantList& sites) = 0;
    // Throws for a site the monitor does not know, or without a monitor.
    virtual std::unique_ptr<Subscription> subscribeToSite(const QString& site, ConnectionBlock block) = 0;
    virtual std::optional<QString> getTokenForSite(const QString& site) const = 0;
    // The monitor that players and fetches follow the sites through; none before it starts.
    virtual std::shared_ptr<SitesMonitor> getMonitor() const = 0;
};

// The process's sites service behind the interface.
class SharedSites final : public SiteService {
public:
    explicit SharedSites(Sites& sites) : _sites(sites) {}

    void getSitesForCustomerCode(const QString& code, Sites::SuccessBlock success,
                                 Sites::FailureBlock failure) override;
    void startMonitor(const QVariantList& sites) override;
    std::unique_ptr<Subscription> subscribeToSite(const QString& site, ConnectionBlock block) override;
    std::optional<QString> getTokenForSite(const QString& site) const override;
    std::shared_ptr<SitesMonitor> getMonitor() const override { return _sites.getMonitor(); }

private:
    Sites& _sites;
};
