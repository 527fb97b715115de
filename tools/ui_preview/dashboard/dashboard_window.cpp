/*
 * Runs the application state over settings of its own in one window and switches that window
 * between the site's page and an open session. The constructor fills the settings, makes the
 * services that use them, gives the state factories for the session's pages and player, and lays
 * out the items. After that signals drive it: a changed view selection swaps the page for the two
 * session areas, and a changed player rebuilds the tool row. The factories place views under items
 * the window owns, so the state has to go before the window.
 */
#include "tools/ui_preview/dashboard/dashboard_window.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/VulkanGraphics.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <stdexcept>

namespace ui_preview {

namespace {

// The tools in a row, the one in use highlighted; the list follows the session's modes and is
// read again every second, as the view learns its calibration and tracking.
const char* const tools_source = R"(
import QtQuick

Row {
    id: row
    required property QtObject player
    property var tools: []
    spacing: 4
    function refresh() { tools = row.player && row.player.drawing_buttons_menu ? row.player.drawing_buttons_menu.buttons() : [] }
    Component.onCompleted: refresh()
    Connections {
        target: row.player
        function onPan_modeChanged() { row.refresh() }
        function onTap_modeChanged() { row.refresh() }
    }
    Timer { interval: 1000; repeat: true; running: true; onTriggered: row.refresh() }
    Repeater {
        model: row.tools
        Rectangle {
            required property var modelData
            objectName: "tool_" + modelData.name
            width: label.implicitWidth + 16
            height: 28
            radius: 4
            color: modelData.is_active ? "#df1228" : "#cc333333"
            Text { id: label; anchors.centerIn: parent; text: modelData.name; color: "white"; font.pixelSize: 12 }
            MouseArea { anchors.fill: parent; onClicked: row.player.drawing_buttons_menu.press(modelData.name) }
        }
    }
}
)";

} // namespace

const QColor dashboard_window_t::background = QColor(250, 250, 250);

dashboard_window_t::dashboard_window_t(config_t config)
    : _engine(std::make_unique<QQmlEngine>()), _settings(std::make_shared<platform::settings_store_t>(
                                                   QDir(config.data_dir).filePath("settings.conf"))) {
    // Stored before Sites and GlobalData are made over the same settings object, so whatever they
    // read at construction is already in place.
    _settings->set_value(Sites::cloudBaseUrlKey, config.cloud_base_url);
    _settings->set_value(Sites::extraCaFileKey, config.ca_file);
    _settings->set_value(DataStore::customerCodeKey, config.customer_code);
    _sites = std::make_unique<Sites>(Sites::config_t{_settings, config.data_dir});
    _global = std::make_unique<GlobalData>(_settings);

    _window = std::make_unique<QQuickWindow>();
    auto* graphics = VulkanGraphics::shared();
    // Throwing here skips the destructor's body; the members made so far are released in reverse
    // order of declaration.
    if (!graphics)
        throw std::runtime_error("the dashboard preview needs the process's graphics started");
    graphics->adopt(*_window);
    _window->setColor(background);
    _window->resize(config.size);

    Dashboard::config_t dashboard;
    dashboard.sites = std::make_shared<SharedSiteTokens>(*_sites);
    // A plain pointer: _global stays owned by this window and has to outlive the state.
    dashboard.global_data = _global.get();
    dashboard.settings = _settings;
    DataStore::config_t store;
    store.settings = _settings;
    store.sites = std::make_shared<SharedSites>(*_sites);
    store.make_dashboard = Dashboard::maker(dashboard);
    // The window's content item owns both areas, so they are never deleted here. Z 1 keeps them
    // above the page, which joins the same parent later and would otherwise be drawn over them.
    _player_area = new QQuickItem(_window->contentItem());
    _player_area->setZ(1);
    _player_area->setVisible(false);
    // The tool row stays out of the pages' column.
    _player_area->setClip(true);
    _pages_area = new QQuickItem(_window->contentItem());
    _pages_area->setZ(1);
    _pages_area->setVisible(false);
    _shortcuts = KeyboardShortcuts::ApplicationShortcuts::forThisPlatform(
        _settings, platform::notification_center_t::default_center());
    // Puts a session page's view into one half of the pages column. With a column 720 high, row 0
    // covers 0 to 360 and row 1 starts at 360. The view is the context of both connections, so
    // they end with it and fit never runs on a deleted view.
    auto place = [this](SessionPage* page, int row) -> QObject* {
        QQuickItem* view = page->webview_controller()->webView();
        view->setParentItem(_pages_area);
        auto fit = [this, view, row] {
            view->setSize(QSizeF(_pages_area->width(), _pages_area->height() / 2));
            view->setY(row * _pages_area->height() / 2);
        };
        QObject::connect(_pages_area, &QQuickItem::heightChanged, view, fit);
        QObject::connect(_pages_area, &QQuickItem::widthChanged, view, fit);
        fit();
        return page;
    };
    // The factory runs after the constructor's locals are gone, so it keeps its own copy of place.
    // It also dereferences _shortcuts, which therefore has to exist before the state can open a
    // session.
    store.make_tagging = [this, place](DataStore& state, const QUrl& url) {
        Tagging::config_t tagging;
        tagging.registry = &_shortcuts->registry();
        tagging.hot_keys = &_shortcuts->hotKeys();
        return place(new Tagging(state, url, std::move(tagging)), 0);
    };
    store.make_playlists = [place](DataStore& state, const QUrl& url) {
        return place(new Playlists(state, url, WebToNativeViewController::config_t{}), 1);
    };
    store.make_player = [this](DataStore& state, const Recording& recording, float seconds) -> PlayerModel* {
        Player::config_t player;
        player.player.view_factory = GLPlayerViewItem::factory(_player_area);
        return new Player(state, recording, seconds, std::move(player));
    };
    // The page is fetched from the state right after this, so its dashboard must exist by then.
    // The local config named dashboard hides the method, hence the this-> in that call.
    _store = std::make_unique<DataStore>(std::move(store));
    _store->set_window(_window.get());

    // The page fills the window.
    QQuickItem* page = this->dashboard().webview_controller()->webView();
    QQuickItem* content = _window->contentItem();
    page->setParentItem(content);
    // At 1280 × 720 the player area gets 880 × 720 and the pages column starts at x = 880, 400
    // wide. Resizing the column in turn triggers the fit of each page placed in it.
    auto fit = [this, page, content] {
        page->setSize(content->size());
        _player_area->setSize(QSizeF(content->width() - pages_width, content->height()));
        _pages_area->setPosition(QPointF(content->width() - pages_width, 0));
        _pages_area->setSize(QSizeF(pages_width, content->height()));
    };
    QObject::connect(content, &QQuickItem::widthChanged, page, fit);
    QObject::connect(content, &QQuickItem::heightChanged, page, fit);
    fit();
    // The player screen covers the page, which stays loaded beneath it.
    QObject::connect(_store.get(), &DataStore::selected_viewChanged, _player_area, [this, page] {
        const bool player = _store->selected_view() == DataStore::SelectedView::Player;
        _player_area->setVisible(player);
        _pages_area->setVisible(player);
        page->setVisible(!player);
    });
    QObject::connect(_store.get(), &DataStore::playerChanged, _player_area, [this] { show_tools(); });
    _window->show();
}

// Rebuilds the row from nothing for the current player. _tools is a QPointer, so it turns null on
// the delete and an early return leaves no stale row behind.
void dashboard_window_t::show_tools() {
    delete _tools.data();
    // The state announces its player's end also while it goes.
    Player* player = _store ? this->player() : nullptr;
    // unique_ptr::reset() clears its pointer before destroying the object, so a playerChanged sent
    // while the state is torn down finds _store null and stops here.
    if (!player)
        return;
    QQmlComponent component(_engine.get());
    component.setData(tools_source, QUrl());
    // The player is a required property, so it must be given at creation; onCompleted then already
    // reads its tools.
    QObject* made =
        component.createWithInitialProperties({{"player", QVariant::fromValue<QObject*>(player)}});
    _tools = qobject_cast<QQuickItem*>(made);
    // Null means either that creation failed or that the root is no item; deleting made covers
    // both, as it may be null.
    if (!_tools) {
        delete made;
        qWarning("the tool row did not load: %s", qPrintable(component.errorString()));
        return;
    }
    // The QObject parent takes ownership, while the parent item is what gets the row drawn;
    // neither implies the other.
    _tools->setParent(_player_area);
    _tools->setParentItem(_player_area);
    _tools->setPosition(QPointF(8, 8));
    _tools->setZ(2);
}

// The row goes first, since it refers to the player the state is about to end.
dashboard_window_t::~dashboard_window_t() {
    delete _tools.data();
    _store.reset();
    _window.reset();
    _shortcuts.reset();
}

} // namespace ui_preview
