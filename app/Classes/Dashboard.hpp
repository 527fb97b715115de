#pragma once

// The site's web dashboard as the main screen shows it: its bridge, the page's address for the
// entered site, its loading state, and the page's requests handed to the application state.
// The page gets the current sign-in token on every "korvane_bearer_token" post once it has
// loaded. A failed load marks the page disconnected and is retried after 2 s, doubling up to
// 30 s, until it loads or the site is left. Main thread only.

#include "app/Classes/DashboardDelegate.hpp"
#include "app/Classes/DashboardModel.hpp"
#include "app/Classes/SiteTokens.hpp"
#include "app/Classes/WebToNativeViewController.hpp"

#include "Classes/GlobalData.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"
#include "utils/exponential_backoff.hpp"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class DataStore;

class Dashboard final : public DashboardModel, public WebToNativeViewControllerDelegate {
    Q_OBJECT
    Q_PROPERTY(WebToNativeViewController* webview_controller READ webview_controller CONSTANT)
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
    Q_PROPERTY(bool is_loading READ is_loading NOTIFY is_loadingChanged)
    Q_PROPERTY(bool is_loaded READ is_loaded NOTIFY is_loadedChanged)
    Q_PROPERTY(bool is_disconnected READ is_disconnected NOTIFY is_disconnectedChanged)
    Q_PROPERTY(QString site_id READ site_id NOTIFY site_idChanged)

public:
    struct config_t {
        // Reads the stored customer code; default none.
        std::function<QString()> customer_code;
        // Set as the delegate by load_site.
        std::shared_ptr<DashboardDelegate> delegate;
        std::shared_ptr<SiteTokens> sites;
        GlobalData* global_data = nullptr;
        // The customer code whose sign-in page is "login-korvane"; default the settings'
        // "alternative_login_customer_code", else "5d17ea90".
        std::optional<QString> alternative_login_code;
        // Default the shared settings.
        std::shared_ptr<platform::settings_store_t> settings;
        WebToNativeViewController::config_t bridge;
    };

    static constexpr const char* alternativeLoginCodeKey = "alternative_login_customer_code";
    static constexpr const char* defaultAlternativeLoginCode = "5d17ea90";

    explicit Dashboard(config_t config, QObject* parent = nullptr);
    ~Dashboard() override;

    // DashboardModel
    bool is_loaded() const override { return _is_loaded; }
    float load_progress() const override { return _load_progress; }
    void set_is_loaded(bool loaded) override;
    void set_is_loading(bool loading) override;
    void set_load_progress(float progress) override;
    void load_site(const QString& site_url, const QString& site_id) override;
    void close() override;

    WebToNativeViewController* webview_controller() const { return _webview_controller; }
    QString url() const { return _url; }
    bool is_loading() const { return _is_loading; }
    bool is_disconnected() const { return _is_disconnected; }
    QString site_id() const { return _site_id; }
    DashboardDelegate* delegate() const { return _delegate; }

    // The application state's maker of its dashboard: the state object is its delegate.
    static std::function<DashboardModel*(DataStore&)> maker(config_t config);

    // On the next turn of the main queue, when the page has loaded.
    void send_js_to_webview(WebToNativeViewController* controller, const QString& js);

    // WebToNativeViewControllerDelegate
    void webViewDidLoadURL(const std::optional<QUrl>& url) override;
    void webViewLoadingURLFailed(const std::optional<QUrl>& url) override;
    void webViewPageLost(const std::optional<QUrl>& url) override;
    void webViewUpdateProgress(float progress) override;

Q_SIGNALS:
    void urlChanged();
    void is_loadingChanged();
    void is_loadedChanged();
    void is_disconnectedChanged();
    void site_idChanged();

private:
    template <typename T> void assign(T& field, T value, void (Dashboard::*changed)());
    void set_user(const platform::notification_t& notification);
    void update_bearer_token(const platform::notification_t& notification);
    void set_token_and_oidc(const std::optional<QString>& token,
                            const std::optional<QVariantMap>& refresh_state,
                            const std::optional<QVariantMap>& oidc_config);
    void retry_later();

    config_t _config;
    platform::main_queue_t& _queue;
    platform::notification_center_t& _center;
    std::shared_ptr<Dashboard*> _self;
    DashboardDelegate* _delegate = nullptr;
    WebToNativeViewController* _webview_controller = nullptr;
    QString _url;
    bool _is_loading = true;
    bool _is_loaded = false;
    float _load_progress = 0.0f;
    bool _is_disconnected = false;
    QString _site_id;
    korvane::exponential_backoff_t _retry{std::chrono::seconds(2), std::chrono::seconds(30)};
    platform::main_queue_t::scheduled_t _retry_timer;
    platform::main_queue_t::scheduled_t _first_load;
};
