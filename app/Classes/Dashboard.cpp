/*
 * Loads the site's web page and carries messages between it and the application state. load_site
 * sets the delegate and the address; from then until close, notifications with the page's requests
 * go to the delegate, and load progress goes there too. The delegate made here passes progress to
 * DataStore, which calls back into set_load_progress and, at exactly 1.0, set_is_loaded. Failures
 * before that point start the retry timer. Timer steps hold only a weak reference to _self, so
 * they do nothing once the object is gone.
 */
#include "app/Classes/Dashboard.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include "platform/foundation/settings_store.hpp"
#include "utils/log.hpp"

using namespace std::chrono_literals;

namespace {

// Only real text counts: toString alone would also turn a number into text.
std::optional<QString> textOf(const QVariant& value) {
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QVariantMap> objectOf(const QVariant& value) {
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

// The application state behind the dashboard's requests.
class StoreDelegate final : public DashboardDelegate {
public:
    // Keeps a plain reference, so the store has to outlive this delegate.
    explicit StoreDelegate(DataStore& store) : _store(store) {}
    void setup_user(const QString& user_id, bool is_readonly) override {
        _store.setup_user(user_id, is_readonly);
    }
    void load_recording_from_dashboard(const QVariantMap& request) override {
        _store.load_recording_from_dashboard(request);
    }
    void open_livestream_window(const QVariantMap& request) override {
        _store.open_livestream_window(request);
    }
    void open_camera_preview_window(const QVariantMap& request) override {
        _store.open_camera_preview_window(request);
    }
    void open_url_in_default_browser(const QVariantMap& request) override {
        _store.open_url_in_default_browser(request);
    }
    void update_dashboard_loading_progress(float progress) override {
        _store.update_dashboard_loading_progress(progress);
    }

private:
    DataStore& _store;
};

} // namespace

std::function<DashboardModel*(DataStore&)> Dashboard::maker(config_t config) {
    return [config](DataStore& store) -> DashboardModel* {
        // A fresh copy per call, so defaults bound to one store do not stay in the shared
        // configuration for the next.
        config_t made = config;
        if (!made.delegate)
            made.delegate = std::make_shared<StoreDelegate>(store);
        if (!made.customer_code)
            made.customer_code = [&store] { return store.customer_code(); };
        // Returned without a parent; DataStore's constructor then takes it as its child.
        return new Dashboard(std::move(made));
    };
}

Dashboard::Dashboard(config_t config, QObject* parent)
    : DashboardModel(parent), _config(std::move(config)),
      _queue(_config.bridge.queue ? *_config.bridge.queue : platform::qt_main_queue_t::shared()),
      _center(_config.bridge.center ? *_config.bridge.center
                                    : platform::notification_center_t::default_center()),
      _self(std::make_shared<Dashboard*>(this)) {
    if (!_config.sites)
        _config.sites = std::make_shared<SharedSiteTokens>(Sites::sharedInstance());
    if (!_config.global_data)
        _config.global_data = &GlobalData::sharedInstance();
    // Read once, at construction. load_site dereferences this value without a check, so it has to
    // be set here; a missing or empty setting gives the built-in default.
    if (!_config.alternative_login_code) {
        const auto settings = _config.settings ? _config.settings : platform::settings_store_t::shared();
        const QVariant stored = settings->value(alternativeLoginCodeKey);
        _config.alternative_login_code = stored.toString().isEmpty()
                                             ? QString::fromLatin1(defaultAlternativeLoginCode)
                                             : stored.toString();
    }
    _webview_controller = new WebToNativeViewController(this, _config.bridge, this);

    auto observe = [this](const QString& name, void (Dashboard::*handler)(const platform::notification_t&)) {
        _center.add_observer(name, nullptr, this,
                             [this, handler](const platform::notification_t& n) { (this->*handler)(n); });
    };
    // The delegate is looked up when the notification comes, so requests that arrive before
    // load_site or after close are dropped.
    auto forward = [this](const QString& name, void (DashboardDelegate::*operation)(const QVariantMap&)) {
        _center.add_observer(name, nullptr, this, [this, operation](const platform::notification_t& n) {
            if (_delegate)
                (_delegate->*operation)(n.user_info);
        });
    };
    observe(QStringLiteral("setUser"), &Dashboard::set_user);
    forward(QStringLiteral("loadRecording"), &DashboardDelegate::load_recording_from_dashboard);
    forward(QStringLiteral("openLivestreamWindow"), &DashboardDelegate::open_livestream_window);
    forward(QStringLiteral("openCameraPreviewWindow"), &DashboardDelegate::open_camera_preview_window);
    forward(QStringLiteral("openUrlInDefaultBrowser"), &DashboardDelegate::open_url_in_default_browser);
    observe(NotificationNames::bearerToken, &Dashboard::update_bearer_token);
}

Dashboard::~Dashboard() {
    // Goes first, so a timer step that still runs finds nobody to call.
    _self.reset();
    _retry_timer.cancel();
    _first_load.cancel();
    _center.remove_observers(this);
    // The controller is a child and is deleted only in the QObject base destructor, when this
    // class's members are already gone; it must not report here any more.
    _webview_controller->setDelegate(nullptr);
}

// Emits after the field is set, so handlers read the new value, and stays silent when nothing
// changed.
template <typename T> void Dashboard::assign(T& field, T value, void (Dashboard::*changed)()) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

void Dashboard::set_is_loaded(bool loaded) {
    assign(_is_loaded, loaded, &Dashboard::is_loadedChanged);
}

void Dashboard::set_is_loading(bool loading) {
    assign(_is_loading, loading, &Dashboard::is_loadingChanged);
}

void Dashboard::set_load_progress(float progress) {
    assign(_load_progress, progress, &Dashboard::load_progressChanged);
}

void Dashboard::load_site(const QString& site_url, const QString& site_id) {
    _delegate = _config.delegate.get();
    assign(_site_id, site_id, &Dashboard::site_idChanged);
    const QString code = _config.customer_code ? _config.customer_code() : QString();
    const QString path = !code.isEmpty() && code == *_config.alternative_login_code
                             ? QStringLiteral("login-korvane")
                             : QStringLiteral("login");
    const QUrl address(site_url + QStringLiteral("/") + path + QStringLiteral("?base_url=") + site_url +
                           QStringLiteral("/"),
                       QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty()) {
        korvane::log_message("not loading the dashboard of a site address that is no URL");
        return;
    }
    _webview_controller->setUrl(address);
    // Only the latest load gets the check after 2 s; one left from an earlier load would hit the
    // new page too early.
    _first_load.cancel();
    std::weak_ptr<Dashboard*> self = _self;
    _first_load = _queue.after(2000ms, [self] {
        if (auto alive = self.lock())
            (*alive)->_webview_controller->reloadIfNecessary();
    });
}

// Puts the loading state back to its starting values. Clearing is_loaded matters beyond display:
// DataStore loads a site's page only while it is false.
void Dashboard::close() {
    _webview_controller->close();
    _delegate = nullptr;
    _first_load.cancel();
    _retry_timer.cancel();
    _retry.reset();
    set_load_progress(0.0f);
    set_is_loading(true);
    set_is_loaded(false);
    assign(_is_disconnected, false, &Dashboard::is_disconnectedChanged);
}

void Dashboard::send_js_to_webview(WebToNativeViewController* controller, const QString& js) {
    QPointer<WebToNativeViewController> target(controller);
    // The page is checked when the task runs, not when it is queued, and the controller may be
    // gone by then. A script for a page that has not loaded is dropped, not kept; for the token,
    // the next notification makes up for it.
    _queue.async([target, js] {
        if (target && target->hasWebView() && target->hasLoaded())
            target->runJavaScript(js);
    });
}

void Dashboard::webViewDidLoadURL(const std::optional<QUrl>&) {
    // The next failure starts again from the shortest delay.
    _retry.reset();
    assign(_is_disconnected, false, &Dashboard::is_disconnectedChanged);
    // The engine may report the finish before the last progress value.
    if (!_is_loaded && _delegate)
        _delegate->update_dashboard_loading_progress(1.0f);
}

void Dashboard::webViewLoadingURLFailed(const std::optional<QUrl>&) {
    if (!_delegate || _is_loaded)
        return;
    assign(_is_disconnected, true, &Dashboard::is_disconnectedChanged);
    retry_later();
}

// A loaded page's own failed navigations leave it as it is, but a page whose process gave up
// shows nothing: it loads again like a page that never loaded.
void Dashboard::webViewPageLost(const std::optional<QUrl>& url) {
    if (!_delegate)
        return;
    set_load_progress(0.0f);
    // Has to come before the call below, which does nothing while the page counts as loaded.
    set_is_loaded(false);
    webViewLoadingURLFailed(url);
}

void Dashboard::retry_later() {
    // At most one retry waits at a time; a second failure replaces the first one's timer.
    _retry_timer.cancel();
    std::weak_ptr<Dashboard*> self = _self;
    _retry_timer = _queue.after(_retry.next(), [self] {
        auto alive = self.lock();
        if (!alive)
            return;
        Dashboard& dashboard = **alive;
        const auto& url = dashboard._webview_controller->URL();
        // Checked again after the wait, since the site may have been left or the page loaded
        // meanwhile.
        if (dashboard._delegate && url && !dashboard._is_loaded)
            dashboard._webview_controller->loadMyUrl(*url);
    });
}

void Dashboard::webViewUpdateProgress(float progress) {
    // Progress of later navigations inside a loaded page must not move the loading display again.
    if (_webview_controller->hasLoaded() || _is_loaded)
        return;
    if (_delegate)
        _delegate->update_dashboard_loading_progress(progress);
}

void Dashboard::set_user(const platform::notification_t& notification) {
    const QVariantMap& info = notification.user_info;
    // Comes before the user check, so a renewed token is taken even when the user is missing or
    // unchanged.
    set_token_and_oidc(textOf(info.value(QStringLiteral("token"))),
                       objectOf(info.value(QStringLiteral("refresh_state"))),
                       objectOf(info.value(QStringLiteral("oidc_config"))));
    const auto user = objectOf(info.value(QStringLiteral("user")));
    const auto user_id = user ? textOf(user->value(QStringLiteral("id"))) : std::nullopt;
    if (!user_id || user_id->isEmpty()) {
        korvane::log_message("setUser without a user id: only its token is taken");
        return;
    }
    const QVariant readonly = user->value(QStringLiteral("is_readonly"));
    // Only a real boolean true makes the user read-only; a missing value or the text "true" does
    // not.
    const bool is_readonly = readonly.metaType().id() == QMetaType::Bool && readonly.toBool();
    // The same user again changes nothing; another one replaces the first.
    if (_config.global_data->getUserId() == *user_id)
        return;
    _config.global_data->setUser(info);
    if (_delegate)
        _delegate->setup_user(*user_id, is_readonly);
}

void Dashboard::set_token_and_oidc(const std::optional<QString>& token,
                                   const std::optional<QVariantMap>& refresh_state,
                                   const std::optional<QVariantMap>& oidc_config) {
    // Tokens are stored per site, so before the first load_site there is nowhere to put one.
    if (_site_id.isEmpty())
        return;
    if (token)
        _config.sites->setTokenForSite(*token, _site_id);
    // The refresh state is stored only together with its configuration; either one alone is
    // ignored.
    if (refresh_state && oidc_config)
        _config.sites->setRefreshState(*refresh_state, *oidc_config, _site_id);
}

void Dashboard::update_bearer_token(const platform::notification_t& notification) {
    const auto token = textOf(notification.user_info.value(QStringLiteral("token")));
    if (!_webview_controller || !token)
        return;
    // Passed as a JSON string literal, so quotes or backslashes in the token stay part of the text
    // and do not end the script's string.
    send_js_to_webview(_webview_controller,
                       QStringLiteral("\nwindow.Korvane.publicInterface.setBearerToken(") +
                           WebToNativeViewController::jsonStringLiteral(*token) + QStringLiteral(")"));
}

#include "moc_Dashboard.cpp"
