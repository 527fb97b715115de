/*
 * Holds the application state and moves it from the customer code to a site, its dashboard and a
 * recording's player. start looks up the sites, enter_site subscribes to one, and
 * handle_connection_answer selects it and loads its page; from then on a one-second tick polls the
 * site's API. State changes on the main queue, and answers from other threads are queued there
 * first. Late answers are told apart by a marker taken at the start: an attempt id for sites, a
 * generation for polls, a number for recording requests. Change signals go out through assign,
 * replace_page and set_recording.
 */
#include "app/Classes/DataStore.hpp"

#include "app/Classes/JsonValue.hpp"
#include "app/Extensions/NotificationNames.hpp"

#include <QDesktopServices>
#include <QEvent>
#include <QUrlQuery>

#include <iostream>

using namespace std::chrono_literals;

namespace {

const QString sourcesEndpoint = QStringLiteral("/api/v2/sources");
const QString viewsEndpoint = QStringLiteral("/api/v2/views");
const QString aliveEndpoint = QStringLiteral("/api/v2/livestreams/alive");
const QString activeEndpoint = QStringLiteral("/api/v2/recordings/active");
const QString usersEndpoint = QStringLiteral("/api/v2/users/");

// Only a null text means "none"; an empty one is passed on as a value.
std::optional<QString> present(const QString& text) {
    if (text.isNull())
        return std::nullopt;
    return text;
}

// Lower case, so ids that differ only in letter case count as the same site.
QString site_id_of(const QVariantMap& site) {
    return site.value("id").toString().toLower();
}

bool is_web_link(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

// Sees the main window's close before it goes.
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QObject* parent, std::function<void()> closing)
        : QObject(parent), _closing(std::move(closing)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close)
            _closing();
        // False lets the event go on, so the window still closes.
        return false;
    }

private:
    std::function<void()> _closing;
};

} // namespace

DataStore::DataStore(config_t config, QObject* parent)
    : QObject(parent), _config(std::move(config)),
      _queue(_config.queue ? *_config.queue : platform::qt_main_queue_t::shared()),
      _center(_config.center ? *_config.center : platform::notification_center_t::default_center()),
      _self(std::make_shared<DataStore*>(this)) {
    if (!_config.settings)
        _config.settings = platform::settings_store_t::shared();
    if (!_config.sites)
        _config.sites = std::make_shared<SharedSites>(Sites::sharedInstance());
    if (!_config.open_url)
        _config.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!_config.fetch_recording)
        _config.fetch_recording = [this](const std::optional<QUuid>& recording,
                                         const std::optional<QUuid>& site,
                                         Recording::completion_t completion) -> std::function<void()> {
            // Without a monitor the fetch fails at once. The caller still gets a cancel function,
            // one that does nothing, so it need not tell the cases apart.
            auto monitor = _config.sites->getMonitor();
            if (!monitor) {
                completion(std::nullopt, QStringLiteral("The sites are not monitored yet."));
                return [] {};
            }
            platform::main_queue_t* queue = &_queue;
            return Recording::fetchRecording(
                recording, *monitor, site, std::move(completion),
                [queue](std::function<void()> task) { queue->async(std::move(task)); });
        };
    // The maker receives this object while its constructor is still running: the API client does
    // not exist yet, so the maker should only keep the reference.
    if (_config.make_dashboard)
        _dashboard = _config.make_dashboard(*this);
    if (_dashboard && !_dashboard->parent())
        _dashboard->setParent(this);

    CachedApi::config_t api;
    // The client calls these for each request, so a new site or user applies from the next request
    // without telling the client.
    api.context = {[this] { return get_bearer_token(); }, [this] { return present(_selected_site_url); },
                   [this] { return present(_user_id); }};
    api.session = _config.session;
    _cached_api = new CachedApi(std::move(api), this);

    _config.settings->observe(userInterfaceModeKey, this,
                              [this](const QVariant&) { Q_EMIT user_interface_modeChanged(); });

    // The splash shows for these 2 s, and nothing is requested.
    later(2000ms, [this] { start(); });
}

DataStore::~DataStore() {
    // Goes first: steps queued through later and answers still on their way check _self and then
    // do nothing.
    _self.reset();
    end_recording_request();
    // The model goes while the state it holds is whole.
    if (PlayerModel* player = _player) {
        // destroy_player only schedules the deletion, but the player may still use this object's
        // state, so it is deleted right here. Qt discards the scheduled deletion together with the
        // player.
        destroy_player();
        if (player->parent() == this)
            delete player;
    }
    _timer_1sec.cancel();
    _center.remove_observers(this);
    if (_site_subscription)
        _site_subscription->unsubscribe();
}

// Equal values pass silently, so the polls can assign each answer without signalling every time.
// Qt treats a null and an empty QString as equal, so assigning one over the other leaves the field
// as it was; code that tests isNull depends on which one is there.
template <typename T> void DataStore::assign(T& field, T value, void (DataStore::*changed)()) {
    if (field == value)
        return;
    field = std::move(value);
    Q_EMIT(this->*changed)();
}

// Runs a step on the main queue after the delay, or on its next turn for zero. Steps may capture a
// bare this, because the guard skips them once the destructor has reset _self.
void DataStore::later(platform::main_queue_t::duration_t delay, std::function<void()> step) {
    std::weak_ptr<DataStore*> self = _self;
    auto guarded = [self, step = std::move(step)] {
        if (self.lock())
            step();
    };
    if (delay == delay.zero())
        _queue.async(std::move(guarded));
    else
        _queue.after(delay, std::move(guarded));
}

void DataStore::print(const QString& line) const {
    (_config.out ? *_config.out : std::cout) << line.toStdString() << std::endl;
}

void DataStore::start() {
    // Only the first call registers the observers and starts the timer; a repeated call does just
    // the lookup again. Registering twice would handle each notification twice.
    if (!_started) {
        _started = true;
        register_observers();
        std::weak_ptr<DataStore*> self = _self;
        _timer_1sec = _queue.every(1000ms, [self] {
            if (auto alive = self.lock())
                (*alive)->tick();
        });
        if (_config.external_monitor)
            _external_monitor = _config.external_monitor();
    }
    const QVariant stored = _config.settings->value(customerCodeKey);
    // A missing, empty or non-text setting all become the null text that means no customer code.
    const QString code = stored.metaType().id() == QMetaType::QString ? stored.toString() : QString();
    assign(_customer_code, code.isEmpty() ? QString() : code, &DataStore::customer_codeChanged);
    if (_customer_code.isNull()) {
        set_selected_view(SelectedView::RegisterCustomerCode);
        set_splash_visible(false);
        return;
    }
    get_sites_for_customer_code(
        _customer_code,
        [this](QVariantList sites) {
            assign(_last_error, std::optional<KorvaneApiError>(), &DataStore::last_errorChanged);
            on_sites_received(sites);
        },
        [this](KorvaneApiError error) {
            assign(_last_error, std::optional(error), &DataStore::last_errorChanged);
            set_selected_view(SelectedView::ConnectionError);
            set_splash_visible(false);
        });
}

// The handlers test the menu and window objects each time they run, since either may be absent.
// All are registered under this object, which is how the destructor removes them together.
void DataStore::register_observers() {
    auto observe = [this](const QString& name, std::function<void(const platform::notification_t&)> handler) {
        _center.add_observer(name, nullptr, this, std::move(handler));
    };
    observe(NotificationNames::playTag, [this](const platform::notification_t& notification) {
        if (_config.menu)
            _config.menu->play_tag(notification.user_info);
    });
    observe(NotificationNames::saveWindowState, [this](const platform::notification_t&) {
        if (_config.windows)
            _config.windows->save_current_window_state();
    });
    observe(NotificationNames::restoreLastWindowState, [this](const platform::notification_t&) {
        if (_config.windows)
            _config.windows->restore_last_window_state();
    });
    observe(NotificationNames::visitWebDashboard, [this](const platform::notification_t&) {
        if (_config.menu)
            _config.menu->visit_web_dashboard();
    });
    observe(NotificationNames::changeSite, [this](const platform::notification_t&) { close_site(); });
    observe(NotificationNames::enterCustomerCode,
            [this](const platform::notification_t&) { enter_customer_code(); });
}

void DataStore::sync_main_menu() {
    if (_config.menu)
        _config.menu->sync_main_menu();
}

void DataStore::tick() {
    // Once the application is ending, polling would only start requests that nobody waits for.
    if (terminating)
        return;
    poll_api();
    sync_main_menu();
    if (_config.windows)
        _config.windows->cleanup_windows();
}

// Stores the code for the next start; it does not look up the sites itself.
void DataStore::set_customer_code(const QString& code) {
    assign(_customer_code, code, &DataStore::customer_codeChanged);
    _config.settings->set_value(customerCodeKey, code);
}

// Wraps both callbacks so that neither runs after this object is gone; either may be empty.
void DataStore::get_sites_for_customer_code(const QString& code, Sites::SuccessBlock success,
                                            Sites::FailureBlock failure) {
    std::weak_ptr<DataStore*> self = _self;
    _config.sites->getSitesForCustomerCode(
        code,
        [self, success = std::move(success)](QVariantList sites) {
            if (self.lock() && success)
                success(std::move(sites));
        },
        [self, failure = std::move(failure)](KorvaneApiError error) {
            if (self.lock() && failure)
                failure(error);
        });
}

void DataStore::on_sites_received(const QVariantList& sites) {
    if (sites.isEmpty()) {
        // A code without sites is forgotten, so the next start asks for one instead of repeating
        // the empty lookup.
        _config.settings->remove(customerCodeKey);
        set_selected_view(SelectedView::RegisterCustomerCode);
        set_splash_visible(false);
        return;
    }
    // Has to come before any site is entered, because enter_site subscribes through the monitor.
    start_monitor_for(sites);
    // Read before the assignment below, which makes _sites valid.
    const bool first_list = !_sites.isValid();
    assign(_sites, QVariant(sites), &DataStore::sitesChanged);
    // A launch URL that came before any list names its site now.
    if (first_list && _url_request) {
        const auto request = *std::exchange(_url_request, std::nullopt);
        load_session_from_url_scheme(request.site_id, request.session_id);
        // The launch URL has already chosen a site; going on would enter another one or clear the
        // selection.
        if (!_connecting_to_site_id.isNull() || !_selected_site.isEmpty())
            return;
    }
    // A single site is entered without asking. The splash stays until its page has loaded or the
    // connection fails.
    if (sites.size() == 1) {
        enter_site(sites.front().toMap());
        return;
    }
    set_selected_site({});
    set_selected_view(SelectedView::SelectSite);
    set_splash_visible(false);
}

// Keeps the running monitor when it already covers all the given sites. With a, b and c monitored,
// a list of a and b changes nothing, while a and d starts a new monitor.
void DataStore::start_monitor_for(const QVariantList& sites) {
    QStringList ids;
    for (const auto& site : sites)
        ids.push_back(site_id_of(site.toMap()));
    if (_monitor_site_ids) {
        bool known = true;
        for (const auto& id : ids)
            known = known && _monitor_site_ids->contains(id);
        if (known)
            return;
        // Another customer's sites: the old monitor goes once nothing of ours subscribes to it.
        end_site_attempt();
    }
    try {
        _config.sites->startMonitor(sites);
        // Stored only after startMonitor has returned, so after a failure the same list is tried
        // again next time.
        _monitor_site_ids = ids;
    } catch (const std::exception& error) {
        print(QStringLiteral("could not start the sites monitor: ") + QString::fromUtf8(error.what()));
    }
}

void DataStore::enter_site(const QVariantMap& site) {
    const QString id = site.value("id").toString();
    const QString name = site.value("name").toString();
    // Each call gets its own id, so answers to an earlier attempt, even for the same site, no
    // longer match.
    const QUuid attempt = QUuid::createUuid();
    _site_connection_attempt_id = attempt;
    assign(_connecting_to_site_id, id, &DataStore::connecting_to_site_idChanged);
    assign(_site_connection_error_id, QString(), &DataStore::site_connection_error_idChanged);
    print(QStringLiteral("Entering site ") + name);

    // Answers come on the monitor's threads; everything they touch is read on the main queue.
    std::weak_ptr<DataStore*> self = _self;
    platform::main_queue_t* queue = &_queue;
    // May be called more than once, as the site's server changes or is lost, so it copies what it
    // needs and reaches this object only through the weak reference.
    auto block = [self, queue, attempt, site](std::optional<QString> server) {
        queue->async([self, attempt, site, server = std::move(server)] {
            if (auto alive = self.lock())
                (*alive)->handle_connection_answer(attempt, site, server);
        });
    };
    _site_subscription.reset();
    try {
        _site_subscription = _config.sites->subscribeToSite(id, block);
    } catch (const std::exception& error) {
        // A site the monitor cannot reach at all shows as failed, like one that does not answer.
        print(QStringLiteral("could not subscribe to site ") + name + QStringLiteral(": ") +
              QString::fromUtf8(error.what()));
        // Takes the same queued path as a real answer, so the failure is handled after enter_site
        // has returned.
        block(std::nullopt);
    }
}

void DataStore::handle_connection_answer(const QUuid& attempt, const QVariantMap& site,
                                         const std::optional<QString>& server) {
    // Unsubscribing does not take back answers already in the queue; this test drops them.
    if (_site_connection_attempt_id != attempt)
        return;
    const QString id = site.value("id").toString();
    if (server) {
        assign(_site_connection_error_id, QString(), &DataStore::site_connection_error_idChanged);
        print(QStringLiteral("Connected to ") + *server);
        // The loaded page keeps its own address; requests follow the live server.
        assign(_selected_site_url, *server, &DataStore::selected_site_urlChanged);
        // The page is loaded for the first answer only. When a later answer names another server,
        // the address for requests changes, but the page is not loaded again. The site is selected
        // before loading because the token is looked up by the selected site.
        if (_dashboard && !_dashboard->is_loaded()) {
            set_selected_site(site);
            set_selected_view(SelectedView::Dashboard);
            print(QStringLiteral("Loading dashboard"));
            _dashboard->load_site(*server, id);
        }
        if (_url_request && JsonValue::uuid(_url_request->site_id) == JsonValue::uuid(id)) {
            // With a page already loaded, the branch above has selected nothing, and fetching the
            // recording needs the selected site.
            if (_selected_site.isEmpty())
                set_selected_site(site);
            run_url_request();
        }
    } else {
        print(QStringLiteral("Connection lost to ") + site.value("name").toString());
        // A loss matters on the screen only while the user is still choosing or waiting. With the
        // dashboard or a player open, it is printed and the view stays.
        if (_selected_view == SelectedView::SelectSite || _selected_view == SelectedView::Splash) {
            set_selected_site({});
            assign(_selected_site_url, QString(), &DataStore::selected_site_urlChanged);
            assign(_site_connection_error_id, id, &DataStore::site_connection_error_idChanged);
            set_selected_view(SelectedView::SelectSite);
            set_splash_visible(false);
        }
    }
    assign(_connecting_to_site_id, QString(), &DataStore::connecting_to_site_idChanged);
}

void DataStore::end_site_attempt() {
    // Clearing the id is what makes answers already queued count as old; unsubscribing only ends
    // the supply of new ones.
    _site_connection_attempt_id.reset();
    if (_site_subscription)
        _site_subscription->unsubscribe();
    _site_subscription.reset();
}

// Besides ending the attempt, removes its marks from the site list: neither connecting nor failed.
void DataStore::cancel_enter_site() {
    end_site_attempt();
    assign(_connecting_to_site_id, QString(), &DataStore::connecting_to_site_idChanged);
    assign(_site_connection_error_id, QString(), &DataStore::site_connection_error_idChanged);
}

// Leaves the site but keeps the customer code, so the user can pick another one. Clearing the
// selection also empties the site's lists and ETags and takes away the token, which stops the
// polls.
void DataStore::close_site() {
    set_selected_view(SelectedView::SelectSite);
    assign(_site_connection_error_id, QString(), &DataStore::site_connection_error_idChanged);
    if (_dashboard)
        _dashboard->close();
    set_selected_site({});
    _site_connection_attempt_id.reset();
    if (_site_subscription)
        _site_subscription->unsubscribe();
    // The view has switched before the popup windows are closed.
    later(100ms, [this] {
        if (_config.windows)
            _config.windows->close_popup_windows();
    });
}

void DataStore::enter_customer_code() {
    if (_dashboard)
        _dashboard->set_is_loaded(false);
    _config.settings->remove(customerCodeKey);
    _config.settings->remove(siteIdKey);
    set_selected_view(SelectedView::RegisterCustomerCode);
    // A late answer of the old site must not bring its dashboard back over the registration.
    end_site_attempt();
    assign(_connecting_to_site_id, QString(), &DataStore::connecting_to_site_idChanged);
    set_selected_site({});
}

void DataStore::set_selected_site(const QVariantMap& site) {
    // Compared by id: new details of the same site replace the map and keep the lists, while
    // another id, or an empty map after a real site, clears everything that belonged to the old
    // one.
    const bool other_site = site_id_of(site) != site_id_of(_selected_site);
    assign(_selected_site, site, &DataStore::selected_siteChanged);
    if (!other_site)
        return;
    // Makes answers to polls already sent count as old, so they cannot fill the emptied lists
    // again.
    ++_site_generation;
    // The lists below are emptied, so a 304 to an old ETag would leave them empty.
    _cached_api->clear_etags();
    assign(_sources, QList<Source>(), &DataStore::sourcesChanged);
    assign(_views, QList<CompactView>(), &DataStore::viewsChanged);
    assign(_active_sessions, QList<Session>(), &DataStore::active_sessionsChanged);
    assign(_user, std::optional<User>(), &DataStore::userChanged);
}

// Asks the site for its sources, views, sessions and user, once per tick and once when a recording
// opens. Without a token or server address nothing is sent.
void DataStore::poll_api() {
    const auto token = get_bearer_token();
    if (!token || _selected_site_url.isNull())
        return;
    // The dashboard listens to this and hands the token to its page, so a renewed token gets there
    // within a tick.
    _center.post(NotificationNames::bearerToken, nullptr, QVariantMap{{"token", *token}});

    std::weak_ptr<DataStore*> self = _self;
    const quint64 generation = _site_generation;
    // An answer of a poll of the site before is of no use here.
    auto current = [self, generation]() -> DataStore* {
        auto alive = self.lock();
        return alive && (*alive)->_site_generation == generation ? *alive : nullptr;
    };
    _cached_api->_do_get(
        sourcesEndpoint, true, Envelope::Payload::Array,
        [current](std::optional<QVariant> sources, CachedApi::CommitEtag commit_sources) {
            DataStore* store = current();
            if (!store)
                return;
            // Nested in the sources' answer because Source::listFromJson needs the raw views as
            // well. The views are asked for without an ETag, so the answer holds the whole list
            // and not a 304.
            store->_cached_api->_do_get(viewsEndpoint, false, Envelope::Payload::Array,
                                        [current, sources = std::move(sources), commit_sources](
                                            std::optional<QVariant> views, const CachedApi::CommitEtag&) {
                                            DataStore* store = current();
                                            if (!store || !views)
                                                return;
                                            // Revalidating the sources is only right once the views of the
                                            // same tick were stored with them.
                                            commit_sources();
                                            if (!sources)
                                                return;
                                            const QVariantList raw_views = views->toList();
                                            store->assign(store->_views, CompactView::listFromJson(raw_views),
                                                          &DataStore::viewsChanged);
                                            store->assign(store->_sources,
                                                          Source::listFromJson(sources->toList(), raw_views),
                                                          &DataStore::sourcesChanged);
                                            // Posted after both lists are set, so listeners see
                                            // sources and views that belong together.
                                            store->_center.post(NotificationNames::sourcesUpdated);
                                        });
        },
        CachedApi::EtagCommit::ByCaller);
    _cached_api->do_get_many(aliveEndpoint, true, nullptr);
    // None means failure or no change, and the list then stays as it is.
    _cached_api->do_get_many(activeEndpoint, true, [current](std::optional<QVariantList> sessions) {
        if (DataStore* store = current(); store && sessions)
            store->assign(store->_active_sessions, Session::listFromJson(*sessions),
                          &DataStore::active_sessionsChanged);
    });
    // The id is null until setup_user has accepted one; from then on it is UUID text and fits into
    // a path.
    if (!_user_id.isNull())
        _cached_api->do_get_one(usersEndpoint + _user_id, [current](std::optional<QVariantMap> object) {
            DataStore* store = current();
            if (!store || !object)
                return;
            if (auto user = User::fromJson(*object))
                store->assign(store->_user, std::move(user), &DataStore::userChanged);
        });
}

// None without a selected site, which makes CachedApi refuse the request.
std::optional<QString> DataStore::get_bearer_token() const {
    if (_selected_site.isEmpty())
        return std::nullopt;
    return _config.sites->getTokenForSite(_selected_site.value("id").toString());
}

std::optional<QUuid> DataStore::siteID() const {
    return JsonValue::uuid(_selected_site.value("id"));
}

// Returns a copy of the first match; names need not be unique, so a later source of the same name
// is not found.
std::optional<Source> DataStore::get_source_for_name(const QString& name) const {
    for (const auto& source : _sources)
        if (source.name == name)
            return source;
    return std::nullopt;
}

std::optional<Source> DataStore::get_source_for_id(const QUuid& id) const {
    for (const auto& source : _sources)
        if (source.id == id)
            return source;
    return std::nullopt;
}

void DataStore::set_window(QWindow* window) {
    // Otherwise the activity of the old window would go on switching the joystick.
    if (_window)
        _window->disconnect(this);
    _window = window;
    if (!window)
        return;
    connect(window, &QWindow::activeChanged, this, [this] {
        if (_window && _window->isActive())
            mainWindowDidBecomeKey();
        else
            mainWindowDidResignKey();
    });
    // The window owns the watcher, so both go together.
    window->installEventFilter(new CloseWatcher(window, [this] { mainWindowWillClose(); }));
}

// The joystick follows the main window: it steers the player only while that window is active.
void DataStore::mainWindowDidBecomeKey() {
    if (_player)
        _player->set_joystick_enabled(true);
}

void DataStore::mainWindowDidResignKey() {
    if (_player)
        _player->set_joystick_enabled(false);
}

void DataStore::mainWindowWillClose() {
    if (_config.windows)
        _config.windows->close_popup_windows();
}

void DataStore::setup_user(const QString& user_id, bool is_readonly) {
    // The id goes into a request path and a header: UUID text only.
    const auto id = JsonValue::uuid(user_id);
    if (!id)
        print(QStringLiteral("not setting up a user whose id is no UUID"));
    // A refused id also clears the user set before, which ends the user request in poll_api, and
    // the read-only flag becomes false with it.
    assign(_user_id, id ? JsonValue::text(*id) : QString(), &DataStore::user_idChanged);
    assign(_is_user_readonly, id && is_readonly, &DataStore::is_user_readonlyChanged);
}

void DataStore::update_dashboard_loading_progress(float progress) {
    if (!_dashboard)
        return;
    _dashboard->set_load_progress(progress);
    // Only exactly 1.0 completes the load. The splash goes 500 ms later and the loading state
    // another 500 ms after that, so is_loading ends 1 s after completion.
    if (progress != 1.0f)
        return;
    _dashboard->set_is_loaded(true);
    later(500ms, [this] {
        set_splash_visible(false);
        later(500ms, [this] {
            if (_dashboard)
                _dashboard->set_is_loading(false);
        });
    });
}

DataStore::UserInterfaceMode DataStore::user_interface_mode() const {
    // A missing or non-numeric setting reads as 0, so it gives Mode0, as does any number other
    // than 1 and 2.
    switch (_config.settings->value(userInterfaceModeKey).toInt()) {
    case 1:
        return UserInterfaceMode::Mode1;
    case 2:
        return UserInterfaceMode::Mode2;
    default:
        return UserInterfaceMode::Mode0;
    }
}

bool DataStore::open_link(const QString& text) const {
    // Only web links: another scheme would start whatever handler the desktop has for it.
    const QUrl url(text, QUrl::StrictMode);
    return is_web_link(url) && _config.open_url(url);
}

void DataStore::open_livestream_window(const QVariantMap& request) {
    if (_config.windows)
        _config.windows->open_livestream_window(request);
}

void DataStore::open_camera_preview_window(const QVariantMap& request) {
    if (_config.windows)
        _config.windows->open_camera_preview_window(request, std::nullopt);
}

void DataStore::open_url_in_default_browser(const QVariantMap& arguments) {
    const QVariant value = arguments.value("url");
    // A value that is no text becomes empty, which open_link refuses.
    const QString text = value.metaType().id() == QMetaType::QString ? value.toString() : QString();
    if (open_link(text))
        print(QStringLiteral("url ") + text + QStringLiteral(" default browser was successfully opened"));
    else
        print(QStringLiteral("could not open url ") + text + QStringLiteral(" in default browser"));
}

void DataStore::visit_app_store() {
    if (open_link(_config.settings->value(appStoreUrlKey).toString()))
        print(QStringLiteral("app store successfully opened"));
}

void DataStore::set_player(PlayerModel* player) {
    // Held in a QPointer, so the field turns null by itself if the player is deleted elsewhere.
    assign(_player, QPointer<PlayerModel>(player), &DataStore::playerChanged);
}

void DataStore::set_is_new_version_dismissed(bool dismissed) {
    assign(_is_new_version_dismissed, dismissed, &DataStore::is_new_version_dismissedChanged);
}

void DataStore::load_recording_from_dashboard(const QVariantMap& arguments) {
    if (is_closing_recording) {
        print(QStringLiteral("ignoring a recording request while a session is being closed"));
        return;
    }
    // The open session keeps its recording, its player and the key of its preferences.
    if (!_recording.isNull()) {
        print(QStringLiteral("ignoring a recording request while a recording is open"));
        return;
    }
    // The newest request wins: one still being fetched is cancelled before the new one starts.
    end_recording_request();
    const QVariant id_value = arguments.value("recordingId");
    const auto id = id_value.metaType().id() == QMetaType::QString ? JsonValue::uuid(id_value) : std::nullopt;
    // Switched before the id is checked, so that an error also appears on the player's screen.
    set_selected_view(SelectedView::Player);
    if (!id) {
        print(QStringLiteral("Could not get recording. Error: the request names no recording id"));
        assign(_recording_load_error, QStringLiteral("The page did not name a valid recording."),
               &DataStore::recording_load_errorChanged);
        return;
    }
    assign(_recording_id, JsonValue::text(*id), &DataStore::recording_idChanged);
    const QVariant seconds_value = arguments.value("seconds");
    bool is_number = false;
    float seconds = -1.0f;
    // Only numeric types count. A missing value or the text "12" leaves -1, although QVariant
    // could convert that text.
    switch (seconds_value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        seconds = seconds_value.toFloat(&is_number);
        if (!is_number)
            seconds = -1.0f;
        break;
    default:
        break;
    }
    assign(_recording_load_error, QString(), &DataStore::recording_load_errorChanged);

    const quint64 request = ++_recording_request;
    std::weak_ptr<DataStore*> self = _self;
    platform::main_queue_t* queue = &_queue;
    auto completion = [self, queue, request](std::optional<Recording> recording,
                                             std::optional<QString> error) {
        // Any thread: everything happens on the main queue.
        queue->async([self, request, recording = std::move(recording), error = std::move(error)] {
            if (auto alive = self.lock())
                (*alive)->handle_recording_outcome(request, recording, error);
        });
    };
    _recording_fetch_timeout = _queue.after(recording_fetch_limit, [self, request] {
        if (auto alive = self.lock())
            (*alive)->handle_recording_outcome(
                request, std::nullopt, QStringLiteral("The site did not send the recording in time."));
    });
    // The seconds travel with the request, not with the fetch.
    _pending_seconds = seconds;
    _cancel_recording_fetch = _config.fetch_recording(id, siteID(), std::move(completion));
}

void DataStore::handle_recording_outcome(quint64 request, std::optional<Recording> recording,
                                         std::optional<QString> error) {
    if (request != _recording_request)
        return;
    const float seconds = _pending_seconds;
    // Stops the timeout after an answer and cancels the fetch after a timeout, whichever came
    // first.
    end_recording_request();
    if (_selected_view != SelectedView::Player) {
        print(QStringLiteral("dropping a recording that came after its screen was left"));
        return;
    }
    if (!recording) {
        print(QStringLiteral("Could not get recording. Error: ") + error.value_or(QString()));
        assign(_recording_load_error,
               error ? *error : QStringLiteral("The server did not return a valid recording."),
               &DataStore::recording_load_errorChanged);
        return;
    }
    if (!_recording.isNull())
        return;
    print(QStringLiteral("creating player"));
    // The player comes before set_recording, so recordingChanged is emitted only for a session
    // that has one.
    create_player(*recording, seconds);
    // A session opens only with its player.
    if (!_player) {
        assign(_recording_load_error, QStringLiteral("The session could not be opened."),
               &DataStore::recording_load_errorChanged);
        return;
    }
    set_recording(*recording);
    // Refreshes the site's data now instead of at the next tick.
    poll_api();
}

void DataStore::end_recording_request() {
    ++_recording_request;
    _recording_fetch_timeout.cancel();
    // The member is emptied before the call, so a cancel function that leads back here is not
    // called twice.
    if (auto cancel = std::exchange(_cancel_recording_fetch, nullptr))
        cancel();
}

void DataStore::create_player(const Recording& recording, float seconds) {
    if (!_config.make_player) {
        print(QStringLiteral("no session player can be made here"));
        return;
    }
    // The pages exist before the player is made, so the maker can already find them on this
    // object.
    create_session_pages(recording);
    PlayerModel* player = nullptr;
    try {
        player = _config.make_player(*this, recording, seconds);
    } catch (const std::exception& error) {
        // An exception leaves the player null and is then treated like a maker that returned none.
        print(QStringLiteral("could not create the player: ") + QString::fromUtf8(error.what()));
    }
    if (player && !player->parent())
        player->setParent(this);
    // A session that did not open keeps no pages.
    if (!player) {
        replace_page(_tagging, nullptr, &DataStore::taggingChanged);
        replace_page(_playlists, nullptr, &DataStore::playlistsChanged);
    }
    set_player(player);
}

// Swaps the page and announces it before the old one goes, so listeners can let go of it first.
// Only a page that is this object's child is deleted; another owner's page is just released.
void DataStore::replace_page(QObject*& slot, QObject* page, void (DataStore::*changed)()) {
    if (page == slot)
        return;
    QObject* old = std::exchange(slot, page);
    if (page && !page->parent())
        page->setParent(this);
    Q_EMIT(this->*changed)();
    if (old && old->parent() == this)
        old->deleteLater();
}

void DataStore::create_session_pages(const Recording& recording) {
    const QString server = _selected_site_url;
    const QString session =
        recording.isNull() ? QString() : QString::fromStdString(std::string(recording.schema().id));
    auto address = [this, &server, &session](const char* key, const char* fallback) {
        QString path = settings().value(key).toString();
        if (path.isEmpty())
            path = QString::fromLatin1(fallback);
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        QUrl url(server + path, QUrl::StrictMode);
        if (!session.isEmpty())
            url.setQuery(QUrlQuery{{QStringLiteral("session_id"), session}});
        return url;
    };
    // Pages are only made for a site in use; otherwise the slots stay empty.
    QObject* tagging = nullptr;
    QObject* playlists = nullptr;
    if (!server.isEmpty()) {
        if (_config.make_tagging)
            tagging = _config.make_tagging(*this, address(taggingPagePathKey, "/tagging"));
        if (_config.make_playlists)
            playlists = _config.make_playlists(*this, address(playlistsPagePathKey, "/playlists"));
    }
    replace_page(_tagging, tagging, &DataStore::taggingChanged);
    replace_page(_playlists, playlists, &DataStore::playlistsChanged);
}

void DataStore::destroy_player() {
    if (PlayerModel* player = _player) {
        // The player shuts down while it is still announced, is then withdrawn, and is deleted
        // later, so code still running in it can return first.
        player->destroy();
        set_player(nullptr);
        if (player->parent() == this)
            player->deleteLater();
    }
    playerCleanupPending = false;
}

// Tells the pages to close, then destroys the player at once only if no view shows it. Otherwise
// playerCleanupPending leaves that to player_view_disappeared.
void DataStore::close_recording() {
    if (!_recording.isNull()) {
        for (QObject* page : {_tagging, _playlists})
            if (page)
                QMetaObject::invokeMethod(page, "close");
        playerCleanupPending = true;
        if (playerUsageCount < 1)
            destroy_player();
        set_recording(Recording());
    }
    // Reset even when no recording was open; left set, it would block recording requests from then
    // on.
    is_closing_recording = false;
}

// The view changes first, which gives the player's view 100 ms to disappear before the recording
// is closed.
void DataStore::close_recording_and_show_dashboard() {
    set_selected_view(SelectedView::Dashboard);
    later(100ms, [this] { close_recording(); });
}

void DataStore::switch_to_other_session(const QUuid& session_id) {
    const QString text = session_id.toString(QUuid::WithoutBraces).toLower();
    print(QStringLiteral("switching to ") + text);
    set_selected_view(SelectedView::Root);
    // Refuses other recording requests during the wait. close_recording clears the flag, which is
    // why it has to run before the new request below.
    is_closing_recording = true;
    later(100ms, [this, text] {
        close_recording();
        load_recording_from_dashboard({{"recordingId", text}});
    });
}

void DataStore::load_session_from_url_scheme(const QString& site_id, const QString& session_id) {
    if (!_sites.isValid()) {
        // Before the first lookup: the latest event waits for the sites.
        _url_request = url_request_t{site_id, session_id};
        return;
    }
    const QVariantList sites = _sites.toList();
    if (sites.isEmpty())
        return;
    // An open recording would make load_recording_from_dashboard ignore the new request.
    if (!_recording.isNull())
        close_recording();
    const auto wanted = JsonValue::uuid(site_id);
    if (!_selected_site.isEmpty() && siteID() != wanted)
        close_site();
    _url_request = url_request_t{site_id, session_id};
    // A different site was closed above, so a site still selected here is the wanted one and the
    // recording can be fetched now.
    if (!_selected_site.isEmpty()) {
        run_url_request();
        return;
    }
    for (const auto& entry : sites) {
        const QVariantMap site = entry.toMap();
        if (wanted && JsonValue::uuid(site.value("id")) == wanted) {
            // The request waits for the site's first answer with a server.
            enter_site(site);
            return;
        }
    }
    // The site is not in the list; kept, the request would wait for a connection that does not
    // come.
    _url_request.reset();
}

void DataStore::run_url_request() {
    if (!_url_request)
        return;
    // Taken out before it runs, so later answers from the same site do not open the session again.
    const QString session = std::exchange(_url_request, std::nullopt)->session_id;
    load_recording_from_dashboard({{"recordingId", session}});
}

void DataStore::terminate_app() {
    if (terminating)
        return;
    // Set first: it makes a second call return and stops the tick from polling while everything is
    // taken down.
    terminating = true;
    if (_config.windows)
        _config.windows->close_popup_windows();
    _timer_1sec.cancel();
    if (_site_subscription)
        _site_subscription->unsubscribe();
    end_recording_request();
    if (_selected_view == SelectedView::Player)
        close_recording();
    // Does not wait for views still using the player, unlike close_recording, because no later
    // event may come to do it.
    destroy_player();
}

void DataStore::set_user_preference_for_current_session(const QString& key, const QVariant& value) {
    if (_recording_id.isNull())
        return;
    const QVariant stored = _config.settings->value(_recording_id);
    // All preferences of a recording lie in one map stored under its id; a stored value of another
    // type is replaced by a new map. An invalid value removes the key instead of storing it.
    QVariantMap preferences =
        stored.metaType().id() == QMetaType::QVariantMap ? stored.toMap() : QVariantMap();
    if (value.isValid())
        preferences.insert(key, value);
    else
        preferences.remove(key);
    _config.settings->set_value(_recording_id, preferences);
}

QVariant DataStore::get_user_preference_for_current_session(const QString& key) const {
    if (_recording_id.isNull())
        return {};
    const QVariant stored = _config.settings->value(_recording_id);
    if (stored.metaType().id() != QMetaType::QVariantMap)
        return {};
    return stored.toMap().value(key);
}

void DataStore::player_view_appeared() {
    ++playerUsageCount;
}

void DataStore::player_view_disappeared() {
    --playerUsageCount;
    // The last view to go destroys the player, but only if close_recording asked for it; hiding
    // the view of an open session keeps its player.
    if (playerUsageCount <= 0 && playerCleanupPending)
        destroy_player();
}

void DataStore::set_recording(const Recording& recording) {
    // Two recordings are the same when both are null or both share one schema object. The
    // comparison is by address, so equal contents in separate objects count as a change. The
    // schemas are read only when neither recording is null.
    const bool same = recording.isNull() == _recording.isNull() &&
                      (recording.isNull() || &recording.schema() == &_recording.schema());
    _recording = recording;
    if (!same)
        Q_EMIT recordingChanged();
}

#include "moc_DataStore.cpp"
