#pragma once

// The sites service: the customer lookup (customer code to site list, the last list kept in the
// settings as the fallback for that customer), the one SitesMonitor of the process, and the
// sign-in token of each site. Called on the main thread; callbacks run there too.

#include "Classes/SitesMonitor.hpp"

#include "platform/foundation/settings_store.hpp"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One lookup's answer, as the handler reads it.
struct lookup_answer_t;

// Why a customer lookup failed.
enum class KorvaneApiError : int {
    // The cloud could not be asked or answered badly, and no site list of the customer is stored.
    NoSites = 0,
    // The customer code does not exist.
    CustomerNotFound = 1,
};

class Sites : public QObject {
    Q_OBJECT
public:
    using SuccessBlock = std::function<void(QVariantList)>;
    using FailureBlock = std::function<void(KorvaneApiError)>;

    struct config_t {
        std::shared_ptr<platform::settings_store_t> settings;
        // Where the sync engine keeps "sync_objects".
        QString documents_dir;
        // The cloud may hang; a lookup then takes the fallback after this long.
        std::chrono::milliseconds lookup_timeout{30000};
    };

    // Made on first use with the shared settings and the user's documents folder.
    static Sites& sharedInstance();

    explicit Sites(config_t config, QObject* parent = nullptr);
    ~Sites() override;

    // Exactly one of the blocks runs later, on the main thread (an absent one runs nothing).
    void getSitesForCustomerCode(const QString& code, SuccessBlock success, FailureBlock failure);

    // Replaces the monitor; the old one lives on while its subscriptions and holders do.
    // Throws when a site dictionary is unusable (the old monitor stays).
    void startMonitor(const QVariantList& sites);
    std::shared_ptr<SitesMonitor> getMonitor() const { return _monitor; }

    std::optional<QString> getTokenForSite(const QString& site) const;
    void setTokenForSite(const QString& token, const QString& site);
    // Starts renewing the site's token from the sign-in state; nothing when a key is missing.
    void setRefreshState(const QVariantMap& refreshState, const QVariantMap& oidcConfig, const QString& site);

    static constexpr const char* cloudBaseUrlKey = "cloud_base_url";
    static constexpr const char* extraCaFileKey = "extra_ca_file";
    static constexpr const char* sitesKey = "sites";
    // The customer code whose lookup stored "sites": the fallback serves no other customer.
    static constexpr const char* sitesCustomerCodeKey = "sites_customer_code";

private:
    void handleAnswer(const QString& code, const lookup_answer_t& answer, SuccessBlock success,
                      FailureBlock failure);
    void fallBack(const QString& code, SuccessBlock success, FailureBlock failure);

    config_t _config;
    std::shared_ptr<SitesMonitor> _monitor;
};
