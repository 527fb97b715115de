#pragma once

// Where the dashboard page's sign-in goes: a site's token and the state that renews it.

#include "Classes/Sites.hpp"

#include <QString>
#include <QVariantMap>

class SiteTokens {
public:
    virtual ~SiteTokens() = default;
    virtual void setTokenForSite(const QString& token, const QString& site) = 0;
    virtual void setRefreshState(const QVariantMap& refresh_state, const QVariantMap& oidc_config,
                                 const QString& site) = 0;
};

// The process's sites service behind the interface.
class SharedSiteTokens final : public SiteTokens {
public:
    explicit SharedSiteTokens(Sites& sites) : _sites(sites) {}
    void setTokenForSite(const QString& token, const QString& site) override {
        _sites.setTokenForSite(token, site);
    }
    void setRefreshState(const QVariantMap& refresh_state, const QVariantMap& oidc_config,
                         const QString& site) override {
        _sites.setRefreshState(refresh_state, oidc_config, site);
    }

private:
    Sites& _sites;
};
