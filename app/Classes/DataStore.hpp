#pragma once

// The application's state: which screen the main window shows, the registered customer and its
// sites, the site being entered and the site in use with its server, what the one-second poll
// brings in, and the small services the pages call. Main thread only; every delay and the
// one-second timer run on the main queue it is given. A null text stands for none.

#include "app/Classes/CachedApi.hpp"
#include "app/Classes/CompactView.hpp"
#include "app/Classes/DashboardModel.hpp"
#include "app/Classes/MenuSynchronization.hpp"
#include "app/Classes/PlayerModel.hpp"
#include "app/Classes/Session.hpp"
#include "app/Classes/SiteService.hpp"
#include "app/Classes/Source.hpp"
#include "app/Classes/User.hpp"
#include "app/Classes/WindowRegistry.hpp"

#include "Classes/ExternalMonitorTargets.hpp"
#include "Classes/Recording.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

class DataStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool has_new_version READ has_new_version NOTIFY has_new_versionChanged)
    Q_PROPERTY(QString last_version READ last_version NOTIFY last_versionChanged)
    Q_PROPERTY(DashboardModel* dashboard READ dashboard NOTIFY dashboardChanged)
    Q_PROPERTY(CachedApi* cached_api READ cached_api NOTIFY cached_apiChanged)
    Q_PROPERTY(QObject* tagging READ tagging NOTIFY taggingChanged)
    Q_PROPERTY(QObject* playlists READ playlists NOTIFY playlistsChanged)
    Q_PROPERTY(PlayerModel* player READ player NOTIFY playerChanged)
    Q_PROPERTY(QString user_id READ user_id NOTIFY user_idChanged)
    Q_PROPERTY(QString customer_code READ customer_code NOTIFY customer_codeChanged)
    Q_PROPERTY(QString recording_id READ recording_id NOTIFY recording_idChanged)
    Q_PROPERTY(Recording recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(QString recording_load_error READ recording_load_error NOTIFY recording_load_errorChanged)
    Q_PROPERTY(SelectedView selected_view READ selected_view NOTIFY selected_viewChanged)
    // Invalid before the first list arrives, else the list of site dictionaries.
    Q_PROPERTY(QVariant sites READ sites NOTIFY sitesChanged)
    Q_PROPERTY(QString connecting_to_site_id READ connecting_to_site_id NOTIFY connecting_to_site_idChanged)
    Q_PROPERTY(
        QString site_connection_error_id READ site_connection_error_id NOTIFY site_connection_error_idChanged)
    // Empty when no site is in use.
    Q_PROPERTY(QVariantMap selected_site READ selected_site NOTIFY selected_siteChanged)
    Q_PROPERTY(QString selected_site_url READ selected_site_url NOTIFY selected_site_urlChanged)
    Q_PROPERTY(std::optional<KorvaneApiError> last_error READ last_error NOTIFY last_errorChanged)
    Q_PROPERTY(
        bool is_splash_screen_visible READ is_splash_screen_visible NOTIFY is_splash_screen_visibleChanged)
    Q_PROPERTY(bool is_new_version_dismissed READ is_new_version_dismissed WRITE set_is_new_version_dismissed
                   NOTIFY is_new_version_dismissedChanged)
    Q_PROPERTY(bool is_user_readonly READ is_user_readonly NOTIFY is_user_readonlyChanged)
    Q_PROPERTY(QList<Source> sources READ sources NOTIFY sourcesChanged)
    Q_PROPERTY(QList<CompactView> views READ views NOTIFY viewsChanged)
    Q_PROPERTY(QList<Session> active_sessions READ active_sessions NOTIFY active_sessionsChanged)
    Q_PROPERTY(std::optional<User> user READ user NOTIFY userChanged)
    Q_PROPERTY(
        UserInterfaceMode user_interface_mode READ user_interface_mode NOTIFY user_interface_modeChanged)

public:
    enum class SelectedView {
        Root,
        Splash,
        RegisterCustomerCode,
        SelectSite,
        ConnectionError,
        Dashboard,
        Player
    };
    Q_ENUM(SelectedView)
    enum class UserInterfaceMode { Mode0 = 0, Mode1 = 1, Mode2 = 2 };
    Q_ENUM(UserInterfaceMode)

    struct config_t {
        // Defaults: the Qt main queue, the default centre, the shared settings, the process's
        // sites service.
        platform::main_queue_t* queue = nullptr;
        platform::notification_center_t* center = nullptr;
        std::shared_ptr<platform::settings_store_t> settings;
        std::shared_ptr<SiteService> sites;
        // Made during construction, with this object.
        std::function<DashboardModel*(DataStore&)> make_dashboard;
        std::shared_ptr<WindowRegistry> windows;
        std::shared_ptr<MenuSynchronization> menu;
        // The external-monitor registry, obtained at the first start.
        std::function<ExternalMonitorTargets*()> external_monitor;
        // Opens a link with the desktop's handler for its scheme; default QDesktopServices.
        std::function<bool(const QUrl&)> open_url;
        platform::url_session_t::config_t session;
        // Where the progress lines go; default standard output.
        std::ostream* out = nullptr;
        // Fetches a recording of a site; default the recordings service over the sites
        // service's monitor. Answers the fetch's cancel.
        std::function<std::function<void()>(const std::optional<QUuid>& recording,
                                            const std::optional<QUuid>& site, Recording::completion_t)>
            fetch_recording;
        // Makes the open session's model (owned by the state from then on); none: no session
        // can be opened here.
        std::function<PlayerModel*(DataStore&, const Recording&, float seconds)> make_player;
        // Make the session's tagging and playlists pages at their addresses on the site's server,
        // with the session's id as "session_id" (owned by the state from then on); none: the
        // session shows no such page.
        std::function<QObject*(DataStore&, const QUrl&)> make_tagging;
        std::function<QObject*(DataStore&, const QUrl&)> make_playlists;
    };

    // How long a recording's fetch may take before the request fails.
    static constexpr std::chrono::seconds recording_fetch_limit{30};

    explicit DataStore(config_t config, QObject* parent = nullptr);
    ~DataStore() override;

    void start();
    void set_customer_code(const QString& code);
    void get_sites_for_customer_code(const QString& code, Sites::SuccessBlock success,
                                     Sites::FailureBlock failure);
    void on_sites_received(const QVariantList& sites);
    void enter_site(const QVariantMap& site);
    void cancel_enter_site();
    void close_site();
    void enter_customer_code();
    void poll_api();

    std::optional<QString> get_bearer_token() const;
    std::optional<QUuid> siteID() const;
    std::optional<Source> get_source_for_name(const QString& name) const;
    std::optional<Source> get_source_for_id(const QUuid& id) const;

    // Key and close changes of the main window reach the handlers below.
    void set_window(QWindow* window);
    void mainWindowDidBecomeKey();
    void mainWindowDidResignKey();
    void mainWindowWillClose();

    void setup_user(const QString& user_id, bool is_readonly);
    void update_dashboard_loading_progress(float progress);
    UserInterfaceMode user_interface_mode() const;
    void open_url_in_default_browser(const QVariantMap& arguments);
    // The page's live-stream and camera-preview requests, for the window registry.
    void open_livestream_window(const QVariantMap& request);
    void open_camera_preview_window(const QVariantMap& request);
    // Opens an http or https address with the desktop's handler; false for any other text or
    // when the handler fails.
    bool open_link(const QString& text) const;
    void visit_app_store();

    // The recorded session: requests from the dashboard page (its arguments), the top bar and
    // URL events; closing, switching and termination.
    void load_recording_from_dashboard(const QVariantMap& arguments);
    void create_player(const Recording& recording, float seconds);
    void close_recording();
    void close_recording_and_show_dashboard();
    void switch_to_other_session(const QUuid& session_id);
    void load_session_from_url_scheme(const QString& site_id, const QString& session_id);
    void terminate_app();
    // Per recording, under the requested recording's id; an invalid value removes the key.
    void set_user_preference_for_current_session(const QString& key, const QVariant& value);
    QVariant get_user_preference_for_current_session(const QString& key) const;
    // The views that draw the session's player count themselves in and out; the last one out
    // destroys a player whose recording was closed meanwhile.
    void player_view_appeared();
    void player_view_disappeared();
    // The session player's newer description of the open recording.
    void set_recording(const Recording& recording);

    // The session's model, from the recorded-session lifecycle.
    void set_player(PlayerModel* player);
    // What the session's model shares with the state.
    platform::main_queue_t& queue() const { return _queue; }
    platform::notification_center_t& center() const { return _center; }
    platform::settings_store_t& settings() const { return *_config.settings; }
    const platform::url_session_t::config_t& session_config() const { return _config.session; }
    std::shared_ptr<SitesMonitor> sites_monitor() const { return _config.sites->getMonitor(); }
    QWindow* window() const { return _window; }
    void sync_main_menu();
    void print(const QString& line) const;
    // Set once the application terminates: ticks then do nothing.
    bool terminating = false;
    // From the start of a session switch until the old recording is closed.
    bool is_closing_recording = false;
    int playerUsageCount = 0;
    bool playerCleanupPending = false;

    bool has_new_version() const { return _has_new_version; }
    QString last_version() const { return _last_version; }
    DashboardModel* dashboard() const { return _dashboard; }
    CachedApi* cached_api() const { return _cached_api; }
    QObject* tagging() const { return _tagging; }
    QObject* playlists() const { return _playlists; }
    PlayerModel* player() const { return _player; }
    QString user_id() const { return _user_id; }
    QString customer_code() const { return _customer_code; }
    QString recording_id() const { return _recording_id; }
    Recording recording() const { return _recording; }
    QString recording_load_error() const { return _recording_load_error; }
    SelectedView selected_view() const { return _selected_view; }
    QVariant sites() const { return _sites; }
    QString connecting_to_site_id() const { return _connecting_to_site_id; }
    QString site_connection_error_id() const { return _site_connection_error_id; }
    QVariantMap selected_site() const { return _selected_site; }
    QString selected_site_url() const { return _selected_site_url; }
    std::optional<KorvaneApiError> last_error() const { return _last_error; }
    bool is_splash_screen_visible() const { return _is_splash_screen_visible; }
    bool is_new_version_dismissed() const { return _is_new_version_dismissed; }
    void set_is_new_version_dismissed(bool dismissed);
    bool is_user_readonly() const { return _is_user_readonly; }
    QList<Source> sources() const { return _sources; }
    QList<CompactView> views() const { return _views; }
    QList<Session> active_sessions() const { return _active_sessions; }
    std::optional<User> user() const { return _user; }

    static constexpr const char* customerCodeKey = "customer_code";
    static constexpr const char* siteIdKey = "site_id";
    static constexpr const char* userInterfaceModeKey = "user_interface_mode";
    static constexpr const char* appStoreUrlKey = "app_store_url";
    // The pages' paths on the site's server; defaults "/tagging" and "/playlists".
    static constexpr const char* taggingPagePathKey = "tagging_page_path";
    static constexpr const char* playlistsPagePathKey = "playlists_page_path";

Q_SIGNALS:
    void has_new_versionChanged();
    void last_versionChanged();
    void dashboardChanged();
    void cached_apiChanged();
    void taggingChanged();
    void playlistsChanged();
    void playerChanged();
    void user_idChanged();
    void customer_codeChanged();
    void recording_idChanged();
    void recordingChanged();
    void recording_load_errorChanged();
    void selected_viewChanged();
    void sitesChanged();
    void connecting_to_site_idChanged();
    void site_connection_error_idChanged();
    void selected_siteChanged();
    void selected_site_urlChanged();
    void last_errorChanged();
    void is_splash_screen_visibleChanged();
    void is_new_version_dismissedChanged();
    void is_user_readonlyChanged();
    void sourcesChanged();
    void viewsChanged();
    void active_sessionsChanged();
    void userChanged();
    void user_interface_modeChanged();

private:
    template <typename T> void assign(T& field, T value, void (DataStore::*changed)());
    // Later on the main queue, unless this object is gone by then.
    void later(platform::main_queue_t::duration_t delay, std::function<void()> step);

    void tick();
    void register_observers();
    void start_monitor_for(const QVariantList& sites);
    void handle_connection_answer(const QUuid& attempt, const QVariantMap& site,
                                  const std::optional<QString>& server);
    void end_site_attempt();
    // A change of the site in use drops what was polled from the one before.
    void set_selected_site(const QVariantMap& site);
    void set_selected_view(SelectedView view) {
        assign(_selected_view, view, &DataStore::selected_viewChanged);
    }
    void set_splash_visible(bool visible) {
        assign(_is_splash_screen_visible, visible, &DataStore::is_splash_screen_visibleChanged);
    }
    void handle_recording_outcome(quint64 request, std::optional<Recording> recording,
                                  std::optional<QString> error);
    // Drops the pending fetch: its answer, should one come, is not applied.
    void end_recording_request();
    void destroy_player();
    void create_session_pages(const Recording& recording);
    void replace_page(QObject*& slot, QObject* page, void (DataStore::*changed)());
    void run_url_request();

    config_t _config;
    platform::main_queue_t& _queue;
    platform::notification_center_t& _center;
    // Held by every delayed step and answer, which run only while it lives.
    std::shared_ptr<DataStore*> _self;

    bool _has_new_version = false;
    QString _last_version;
    DashboardModel* _dashboard = nullptr;
    CachedApi* _cached_api = nullptr;
    QObject* _tagging = nullptr;
    QObject* _playlists = nullptr;
    QPointer<PlayerModel> _player;
    QString _user_id;
    QString _customer_code;
    QString _recording_id;
    Recording _recording;
    // Counts load requests: only the current one's answer is applied.
    quint64 _recording_request = 0;
    std::function<void()> _cancel_recording_fetch;
    float _pending_seconds = -1.0f;
    platform::main_queue_t::scheduled_t _recording_fetch_timeout;
    // A URL event's session, waiting for the sites (none yet) or for the entered site's server.
    struct url_request_t {
        QString site_id;
        QString session_id;
    };
    std::optional<url_request_t> _url_request;
    QString _recording_load_error;
    SelectedView _selected_view = SelectedView::Splash;
    QVariant _sites;
    QString _connecting_to_site_id;
    QString _site_connection_error_id;
    QVariantMap _selected_site;
    QString _selected_site_url;
    std::optional<KorvaneApiError> _last_error;
    bool _is_splash_screen_visible = true;
    bool _is_new_version_dismissed = false;
    bool _is_user_readonly = false;
    QList<Source> _sources;
    QList<CompactView> _views;
    QList<Session> _active_sessions;
    std::optional<User> _user;

    QPointer<QWindow> _window;
    ExternalMonitorTargets* _external_monitor = nullptr;
    std::unique_ptr<SiteService::Subscription> _site_subscription;
    std::optional<QUuid> _site_connection_attempt_id;
    platform::main_queue_t::scheduled_t _timer_1sec;
    bool _started = false;
    // The ids the sites monitor was started with; none before it runs.
    std::optional<QStringList> _monitor_site_ids;
    // Counts changes of the site in use: answers of a poll of another site are dropped.
    quint64 _site_generation = 0;
};
