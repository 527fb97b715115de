/*
 * Builds the application's objects, wires them together and takes them down in a fixed order. The
 * constructor connects the quit handshake, the key bindings and the menu; launch then makes the
 * window, gathers the state's collaborators into one config, makes the state from it and shows the
 * window over it. Most collaborators are closures that look up the window or the state when
 * called, since they are built before the state exists and may be asked while one of the two is
 * missing. launch has to come before the accessors of the state and the window are used.
 */
#include "desktop/Application/Shell/AppDelegate.hpp"

#include "app/Classes/Dashboard.hpp"
#include "app/Classes/LiveWindows.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/Playlists.hpp"
#include "app/Classes/SiteService.hpp"
#include "app/Classes/SiteTokens.hpp"
#include "app/Classes/Tagging.hpp"
#include "desktop/Application/LogCapture.hpp"
#include "desktop/Application/MenuShortcuts.hpp"
#include "desktop/Application/MenuSync/MainMenuSync.hpp"
#include "desktop/Application/UrlEvent.hpp"
#include "desktop/Classes/CameraPreviewWindow.hpp"

#include "Classes/ExternalMonitor.hpp"
#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/GlobalData.hpp"
#include "Classes/LivePlayer.hpp"
#include "Classes/SiteSubscriptionFactory.hpp"
#include "Classes/Sites.hpp"
#include "app/Classes/CachedApi.hpp"
#include "app/Classes/JsonValue.hpp"
#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "utils/log.hpp"

AppDelegate::AppDelegate(QGuiApplication& application, QObject* parent)
    : QObject(parent), _application(application), _settings(platform::settings_store_t::shared()),
      _handshake(platform::qt_main_queue_t::shared()) {
    // Closing the last window quits through the handshake, not behind its back.
    _application.setQuitOnLastWindowClosed(false);
    connect(&_application, &QGuiApplication::lastWindowClosed, &_handshake,
            &QuitHandshake::last_window_closed);
    connect(&_signals, &TerminationSignals::received, &_handshake, &QuitHandshake::termination_signal);
    connect(&_handshake, &QuitHandshake::hide_windows, this, [this] {
        // The frame is saved before the hiding, because save_frame skips a window that is not
        // visible.
        if (_window)
            _window->save_frame();
        for (QWindow* window : _application.topLevelWindows())
            window->hide();
    });
    connect(&_handshake, &QuitHandshake::teardown, this, [this] {
        if (_store)
            _store->terminate_app();
    });
    // Queued, so that the call that emits the confirmation returns before the application is told
    // to quit; request_quit emits it from inside itself once the state is complete.
    connect(&_handshake, &QuitHandshake::quit_confirmed, &_application, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // This fires after a confirmed quit as well, so terminate_app is then called a second time and
    // has to bear it.
    connect(&_application, &QCoreApplication::aboutToQuit, &_handshake, &QuitHandshake::will_terminate);

    _keyboard_shortcuts = KeyboardShortcuts::ApplicationShortcuts::forThisPlatform(
        _settings, platform::notification_center_t::default_center());

    MainMenuModel::config_t menu;
    menu.settings = _settings;
    // The player offers only a toggle, so the wanted value is compared with the current one first:
    // asking for visible while the view already shows changes nothing, where a bare toggle would
    // hide it. Without a state, or with a player of another type, the request is dropped.
    menu.set_tagging_view_visible = [this](bool visible) {
        auto* player = _store ? qobject_cast<Player*>(_store->player()) : nullptr;
        if (player && player->is_tagging_view_visible() != visible)
            player->toggle_tagging_view();
    };
    _menu = std::make_unique<MainMenuModel>(std::move(menu));
    connect(_menu.get(), &MainMenuModel::quit_requested, &_handshake, &QuitHandshake::quit);
    connect(_menu.get(), &MainMenuModel::show_log_files_requested, this,
            [] { LogCapture::show_log_files(LogCapture::user_home()); });
}

// The order is spelled out because the members' own order would not do: they are destroyed in
// reverse of their declaration, which would take the window away before the state whose views live
// in it.
AppDelegate::~AppDelegate() {
    // Made from both the menu and the window, the shortcuts go before either.
    _shortcuts.clear();
    // The state ends first: its session's views live in the window's scene.
    _store.reset();
    // Its windows go before the graphics; no session draws into its mirrors any more.
    _external_monitor.reset();
    _window.reset();
    // The menu's bindings go before the registry they read.
    _menu.reset();
    _keyboard_shortcuts.reset();
}

// The steps depend on each other: the window comes first, the state needs its finished config, the
// menu sync needs the state, and the shortcuts need both the menu and the window.
void AppDelegate::launch() {
    _window = std::make_unique<MainWindow>(_settings);

    Sites& sites = Sites::sharedInstance();
    Dashboard::config_t dashboard;
    dashboard.sites = std::make_shared<SharedSiteTokens>(sites);
    dashboard.global_data = &GlobalData::sharedInstance();
    dashboard.settings = _settings;
    DataStore::config_t store;
    store.settings = _settings;
    store.sites = std::make_shared<SharedSites>(sites);
    store.make_dashboard = Dashboard::maker(std::move(dashboard));
    ExternalMonitor::config_t monitors;
    monitors.placeholder = QImage(QStringLiteral(":/korvane/images/korvane-logo.png"));
    monitors.main_window = [this]() -> QWindow* { return _window.get(); };
    monitors.confirm_cover_main_window = [this](const ExternalMonitorInfo& info,
                                                std::function<void(bool)> answer) {
        // With no window there is nowhere to ask, so the answer is no at once; otherwise it comes
        // later, through the window's question.
        if (!_window)
            return answer(false);
        _window->ask(QStringLiteral("Mirror onto %1?").arg(info.name),
                     QStringLiteral("The session will cover the screen that shows this window. Esc on that "
                                    "screen switches it off again."),
                     std::move(answer));
    };
    _external_monitor = std::make_shared<ExternalMonitor>(std::move(monitors));
    // The closures below each hold a share of the monitor registry, so the plain pointer that
    // external_monitor hands out stays valid for as long as its closure exists.
    std::shared_ptr<ExternalMonitorTargets> mirrors = _external_monitor;
    store.external_monitor = [mirrors] { return mirrors.get(); };
    store.make_player = [mirrors](DataStore& state, const Recording& recording,
                                  float seconds) -> PlayerModel* {
        Player::config_t player;
        // Made without a parent: the session player screen places the picture.
        player.player.view_factory = GLPlayerViewItem::factory(nullptr);
        player.player.external_monitor = mirrors;
        return new Player(state, recording, seconds, std::move(player));
    };
    // A plain pointer goes into the closure, so the shortcut layer has to outlive the state; the
    // destructor resets it last for that reason.
    KeyboardShortcuts::ApplicationShortcuts* shortcuts = _keyboard_shortcuts.get();
    store.make_tagging = [shortcuts](DataStore& state, const QUrl& url) -> QObject* {
        Tagging::config_t tagging;
        tagging.registry = &shortcuts->registry();
        tagging.hot_keys = &shortcuts->hotKeys();
        return new Tagging(state, url, std::move(tagging));
    };
    store.make_playlists = [](DataStore& state, const QUrl& url) -> QObject* {
        return new Playlists(state, url, WebToNativeViewController::config_t{});
    };
    LiveWindows::config_t windows;
    windows.settings = _settings;
    // The state is still null while its own constructor runs. A call during that time gets an
    // empty list, false or no site instead of reaching into a half-made object.
    windows.sources = [this] { return _store ? _store->sources() : QList<Source>(); };
    windows.views = [this] { return _store ? _store->views() : QList<CompactView>(); };
    windows.is_user_readonly = [this] { return _store && _store->is_user_readonly(); };
    windows.site_id = [this] { return _store ? _store->siteID() : std::nullopt; };
    windows.main_window_frame = [this]() -> std::optional<QString> {
        if (!_window)
            return std::nullopt;
        return FrameDescriptor::of_window(*_window);
    };
    windows.focus_main_window = [this] {
        if (_window) {
            _window->raise();
            _window->requestActivate();
        }
    };
    windows.factory = std::make_shared<LiveWindowMaker>(live_window_services());
    auto registry = std::make_shared<LiveWindows>(std::move(windows));
    // Only a weak reference is kept here, because the state holds the registry; a strong one would
    // keep the live windows going after the destructor has reset the state.
    _live_windows = registry;
    store.windows = std::move(registry);
    auto menu_sync = std::make_shared<MainMenuSync>(MainMenuSync::config_t{_menu.get(), _external_monitor});
    store.menu = menu_sync;
    _store = std::make_unique<DataStore>(std::move(store));
    // The state's config needs the sync and the sync needs the state, so the sync is made first
    // and gets the state only here.
    menu_sync->attach(_store.get());
    // A screen coming or going shows in the menu at once, not at the next second's sync.
    connect(_external_monitor.get(), &ExternalMonitor::screensChanged, menu_sync.get(),
            [sync = menu_sync.get()] { sync->sync_main_menu(); });

    // Hosting comes before showing: when the content does not load, this throws and no empty
    // window appears.
    _window->host(*_store, *_menu);
    _window->show();
    _window->requestActivate();
    _store->set_window(_window.get());
    _menu->sync_user_interface_mode();
    add_shortcuts();
}

// The services are copied into the live windows' maker and called long after this returns. The
// registry is a plain pointer into the shortcut layer, which must therefore outlive the windows;
// the closures check the state at each call.
live_window_services_t AppDelegate::live_window_services() {
    live_window_services_t services;
    services.queue = &platform::qt_main_queue_t::shared();
    services.settings = _settings;
    services.registry = &_keyboard_shortcuts->registry();
    services.center = &platform::notification_center_t::default_center();
    services.is_user_readonly = [this] { return _store && _store->is_user_readonly(); };
    services.cached_api = [this]() -> CachedApi* { return _store ? _store->cached_api() : nullptr; };
    services.user = [this]() -> std::optional<User> { return _store ? _store->user() : std::nullopt; };
    services.cleanup_windows = [this] {
        // Once the state and its registry are gone the lock fails, and a window that closes late
        // asks for nothing.
        if (auto windows = _live_windows.lock())
            windows->cleanup_windows();
    };
    // Turns a request into a live player with its own subscriptions for the request's site. The
    // result is null when the request names no site or the subscriptions cannot be made, so
    // callers must expect no player.
    services.make_player = [](const live_player_request_t& request) -> std::shared_ptr<LivePlayerControls> {
        using korvane::schemas::uuid_t;
        const auto id = [](const QUuid& value) { return uuid_t(JsonValue::text(value).toStdString()); };
        const auto maybe = [&](const std::optional<QUuid>& value) -> std::optional<uuid_t> {
            return value ? std::optional(id(*value)) : std::nullopt;
        };
        if (!request.site_id)
            return nullptr;
        std::shared_ptr<SiteSubscriptionFactory> subscriptions;
        // A failure here is logged and costs one live window its player; the exception does not
        // reach the window code that asked.
        try {
            subscriptions = std::make_shared<SiteSubscriptionFactory>(Sites::sharedInstance().getMonitor(),
                                                                      JsonValue::text(*request.site_id));
        } catch (const std::exception& e) {
            korvane::log_message(std::string("no live player: ") + e.what());
            return nullptr;
        }
        LivePlayer::config_t config;
        config.view_factory = GLPlayerViewItem::factory(nullptr);
        config.run_id = [] {
            // Read at each call, not once when the player is made, so the player sees the run id
            // of that moment.
            return QString::fromStdString(std::string(GlobalData::sharedInstance().runId()));
        };
        std::unique_ptr<LivePlayer> player;
        // A livestream wins over a source: a request that carries both ids plays the livestream
        // and its source id goes unused. The two constructors also take different parts of the
        // request, the first the initial position and the distortion, the second the is_ptz flag.
        // A missing view id becomes a default uuid_t in both.
        if (request.livestream_id)
            player = std::make_unique<LivePlayer>(
                config, request.frame, subscriptions->impl(),
                request.view_id ? id(*request.view_id) : uuid_t(), maybe(request.livestream_id),
                maybe(request.recording_id), request.use_preview, request.initial_ptz, request.distortion);
        else if (request.source_id)
            player =
                std::make_unique<LivePlayer>(config, request.frame, subscriptions->impl(),
                                             request.view_id ? id(*request.view_id) : uuid_t(),
                                             id(*request.source_id), request.is_ptz, request.use_preview);
        // The shared factory goes along with the player, which itself was given only impl().
        return LivePlayerControls::of(std::move(player), subscriptions);
    };
    return services;
}

void AppDelegate::handle_url(const QString& text) {
    // A URL that comes before launch has made the state is dropped, not kept for later.
    if (!_store)
        return;
    if (const auto event = UrlEvent::parse(text))
        _store->load_session_from_url_scheme(event->site_id, event->session_id);
}

void AppDelegate::add_shortcuts() {
    _shortcuts = make_menu_shortcuts(*_menu, _window.get());
}

#include "moc_AppDelegate.cpp"
