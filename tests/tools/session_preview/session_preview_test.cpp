// The first recorded session as a person sees it: the application state enters the demo site, its
// dashboard page asks for the demo's recording, and the session's model plays it as one panorama
// in the preview scene; paused, the X grab of the player area matches the same view drawn
// offscreen at the same position. Back to the dashboard, and an id the site does not know. The
// demo's tagging and playlists pages beside the player, what the session pushed into them, and the
// tagging page's keys as X hot keys, typed by xdotool while the window has the focus and while
// another X client has it.

// The application state links the web engine, whose set-up comes before the application object.
#include "support/qt_web_main.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/Playlists.hpp"
#include "app/Classes/Tagging.hpp"
#include "app/Classes/real_sites.hpp"
#include "app/Classes/web/web_page.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/site_server.hpp"
#include "tools/ui_preview/preview_window.hpp"
#include "tools/ui_preview/window_pictures.hpp"

#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"

#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::fake_dashboard_t;
using ui_preview::preview_window_t;

class SessionPreview : public qt_vulkan_test::graphics_test {
protected:
    void TearDown() override {
        store.reset();
        shortcuts.reset();
        window.reset();
        server.reset();
        graphics_test::TearDown();
    }
    void save(const QImage& image, const std::string& name) {
        image.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".png"));
    }
    // Two frames shown after the condition held: the newest image is on the screen.
    bool shown_after(const std::function<bool()>& condition) {
        if (!eventually_with_events(condition, 60s))
            return false;
        const int from = frames;
        return eventually_with_events([&] { return frames >= from + 2; });
    }

    // The demo site and its cloud, the preview scene, and a state started over them whose session
    // models draw into the scene.
    void start() {
        const auto& demo = korvane::test::short_demo_site();
        server = std::make_unique<korvane::test::site_server_t>(
            korvane::test::site_server_t::config_t{demo.string(), false, true});
        const auto& cloud = server->cloud();
        profile.settings->set_value(Sites::cloudBaseUrlKey, QString("https://127.0.0.1:%1").arg(cloud.port));
        profile.settings->set_value(Sites::extraCaFileKey, QString::fromStdString(cloud.ca_file));
        profile.settings->set_value(DataStore::customerCodeKey, QString::fromStdString(cloud.customer_code));

        korvane::server_config_t site("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                      std::to_string(server->port()));
        preview_window_t::config_t scene{site, {}};
        scene.own_player = false;
        window = std::make_unique<preview_window_t>(std::move(scene));
        QObject::connect(
            &window->window(), &QQuickWindow::frameSwapped, &window->window(), [this] { ++frames; },
            Qt::DirectConnection);

        auto config = profile.config([&](fake_dashboard_t& made) {
            dashboard = &made;
            made.on_load = [&](const QString&, const QString& site_id) {
                profile.sites.setTokenForSite("demo-token", site_id);
            };
        });
        config.make_player = [&](DataStore& state, const Recording& recording,
                                 float seconds) -> PlayerModel* {
            Player::config_t player_config;
            player_config.player.view_factory = window->view_factory();
            return player = new Player(state, recording, seconds, std::move(player_config));
        };
        if (shortcuts) {
            // The pages in a column right of the player, above it.
            auto place = [this](SessionPage* page, int row) {
                QQuickItem* view = page->webview_controller()->webView();
                view->setParentItem(window->window().contentItem());
                view->setZ(2);
                view->setPosition(QPointF(880, row * 324));
                view->setSize(QSizeF(400, 324));
                return page;
            };
            config.make_tagging = [this, place](DataStore& state, const QUrl& url) -> QObject* {
                Tagging::config_t made;
                made.registry = &shortcuts->registry();
                made.hot_keys = &shortcuts->hotKeys();
                return place(tagging = new Tagging(state, url, std::move(made)), 0);
            };
            config.make_playlists = [this, place](DataStore& state, const QUrl& url) -> QObject* {
                return place(playlists = new Playlists(state, url, WebToNativeViewController::config_t{}), 1);
            };
        }
        store = std::make_unique<DataStore>(config);
        store->set_window(&window->window());
        // What the dashboard page model does with the page's request.
        profile.center.add_observer(NotificationNames::loadRecording, nullptr, store.get(),
                                    [this](const platform::notification_t& notification) {
                                        store->load_recording_from_dashboard(notification.user_info);
                                    });
    }
    QString demo_site_id() const {
        const auto& demo = korvane::test::short_demo_site();
        nlohmann::json customer;
        std::ifstream(demo / "cloud/api/v2/customers" / (server->cloud().customer_code + ".json")) >>
            customer;
        return QString::fromStdString(customer.at("json").at("sites").at(0).at("id"));
    }

    std::unique_ptr<korvane::test::site_server_t> server;
    korvane::test::real_sites_t profile;
    fake_dashboard_t* dashboard = nullptr;
    std::unique_ptr<preview_window_t> window;
    std::unique_ptr<DataStore> store;
    Player* player = nullptr;
    std::unique_ptr<KeyboardShortcuts::ApplicationShortcuts> shortcuts;
    Tagging* tagging = nullptr;
    Playlists* playlists = nullptr;
    std::atomic<int> frames{0};
};

TEST_F(SessionPreview, TheDashboardsRecordingPlaysAsOnePanoramaAndCloses) {
    start();
    ASSERT_TRUE(eventually_with_events(
        [&] { return store->selected_view() == DataStore::SelectedView::Dashboard; }, 30s))
        << profile.out.str();
    const QString id = QString::fromStdString(std::string(korvane::test::demo_recording().id));
    profile.center.post(NotificationNames::loadRecording, nullptr, {{"recordingId", id}, {"seconds", 0}});
    ASSERT_TRUE(eventually_with_events(
        [&] { return player && player->loading_state() == SessionPlayer::ready && player->is_playing(); },
        60s))
        << profile.out.str();
    EXPECT_EQ(store->selected_view(), DataStore::SelectedView::Player);
    // The clock runs while the first draw builds its pipelines, which on a loaded software driver
    // may outlast the short recording: drawn once, it starts again from the beginning.
    ASSERT_TRUE(shown_after([] { return true; }));
    player->session_player()->seekTo(0, false);
    const QString first_label = PlayerTiming::time_label(player->timing().position);
    ASSERT_TRUE(eventually_with_events(
        [&] { return PlayerTiming::time_label(player->timing().position) != first_label; }, 30s))
        << "the time label advances from " << first_label.toStdString();
    EXPECT_TRUE(player->playlists_loaded());
    EXPECT_EQ(player->current_view_id(), player->get_views().at(0).id);
    EXPECT_TRUE(player->get_views().at(0).is_pano);

    auto* view = dynamic_cast<GLPlayerViewItem*>(player->getPlayerView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(eventually_with_events([&] { return view->hasActiveFocus(); })) << "the view takes the keys";
    // Keys on the window: space is ignored while a dialog is open, and plays or pauses otherwise.
    player->set_is_camera_dialog_shown(true);
    QTest::keyClick(&window->window(), Qt::Key_Space);
    EXPECT_TRUE(player->is_playing());
    QTest::keyClick(&window->window(), Qt::Key_Escape);
    EXPECT_TRUE(player->is_camera_dialog_shown()) << "escape too waits for the dialog";
    player->try_close_active_dialog();
    QTest::keyClick(&window->window(), Qt::Key_Space);
    EXPECT_FALSE(player->is_playing());
    float paused = -1;
    ASSERT_TRUE(shown_after([&] {
        const bool still = !player->is_playing() && player->session_player()->position() == paused;
        paused = player->session_player()->position();
        return still && view->hasFrame();
    }));
    const QImage shown = korvane::test::grab(window->window());
    save(shown, "session_preview_paused");
    const auto expected =
        korvane::test::read_back(*view->getCppView(), std::uint32_t(view->imageExtent().width),
                                 std::uint32_t(view->imageExtent().height));
    ASSERT_EQ(shown.width(), expected.cols);
    const double shown_psnr =
        korvane::test::psnr(shown, expected, shown.height() - preview_window_t::bar_height);
    std::cout << "paused at " << paused << " s (" << PlayerTiming::time_label(paused).toStdString()
              << "), PSNR of the shown picture " << shown_psnr << " dB\n";
    EXPECT_GE(shown_psnr, 40.0);

    // "close_session": the same dashboard page, not reloaded; the session goes 0.1 s later.
    store->close_recording_and_show_dashboard();
    EXPECT_EQ(store->selected_view(), DataStore::SelectedView::Dashboard);
    ASSERT_TRUE(eventually_with_events([&] { return !store->player(); }, 5s));
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(dashboard->loads.size(), 1u);

    profile.center.post(NotificationNames::loadRecording, nullptr,
                        {{"recordingId", "6f1c2a3e-0000-4000-8000-0000000000ff"}});
    ASSERT_TRUE(eventually_with_events([&] { return !store->recording_load_error().isEmpty(); }, 30s));
    EXPECT_EQ(store->selected_view(), DataStore::SelectedView::Player);
    EXPECT_FALSE(store->player());
    std::cout << "error card: " << store->recording_load_error().toStdString() << "\n";
}

TEST_F(SessionPreview, AUrlEventAtLaunchReachesThePlayingPanorama) {
    start();
    // Before any site list: the event waits for the lookup, then for the site's server.
    const QString id = QString::fromStdString(std::string(korvane::test::demo_recording().id));
    store->load_session_from_url_scheme(demo_site_id().toUpper(), id);
    ASSERT_TRUE(eventually_with_events(
        [&] { return player && player->loading_state() == SessionPlayer::ready && player->is_playing(); },
        60s))
        << profile.out.str();
    EXPECT_EQ(store->selected_view(), DataStore::SelectedView::Player);
    EXPECT_EQ(store->recording_id(), id);
    EXPECT_EQ(player->current_view_id(), player->get_views().at(0).id);

    // The digit key i + 1 on the window picks view i; a digit past the last view picks none.
    auto* view = dynamic_cast<GLPlayerViewItem*>(player->getPlayerView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(eventually_with_events([&] { return view->hasActiveFocus(); })) << "the view takes the keys";
    const auto views = player->get_views();
    ASSERT_GE(views.size(), 2u);
    ASSERT_LT(views.size(), 9u);
    QTest::keyClick(&window->window(), Qt::Key_2);
    // Keys count once the new view is shown.
    EXPECT_TRUE(eventually_with_events(
        [&] { return player->current_view_id() == views.at(1).id && player->getPlayerView()->hasView(); },
        30s));
    QTest::keyClick(&window->window(), Qt::Key_9);
    QTest::keyClick(&window->window(), Qt::Key_1);
    EXPECT_TRUE(eventually_with_events([&] { return player->current_view_id() == views.at(0).id; }, 10s));
}

TEST_F(SessionPreview, TheSessionPagesLoadBesideThePlayerAndTheTagKeysReachThemWhileTheWindowHasTheFocus) {
    shortcuts = KeyboardShortcuts::ApplicationShortcuts::forThisPlatform(profile.settings, profile.center);
    ASSERT_TRUE(shortcuts->hasHotKeys());
    start();
    ASSERT_TRUE(eventually_with_events(
        [&] { return store->selected_view() == DataStore::SelectedView::Dashboard; }, 30s));
    const QString id = QString::fromStdString(std::string(korvane::test::demo_recording().id));
    profile.center.post(NotificationNames::loadRecording, nullptr, {{"recordingId", id}, {"seconds", 0}});
    ASSERT_TRUE(eventually_with_events(
        [&] { return player && player->loading_state() == SessionPlayer::ready && player->is_playing(); },
        60s));
    ASSERT_TRUE(tagging && playlists);
    ASSERT_TRUE(eventually_with_events([&] { return tagging->is_loaded() && playlists->is_loaded(); }, 30s));
    EXPECT_EQ(tagging->load_progress(), 1.0f);
    EXPECT_EQ(playlists->load_progress(), 1.0f);

    // The tagging page shows the view and a playhead that moves while the session plays.
    auto state = [&](const char* field) {
        return web_test::page_value(*tagging->webview_controller(),
                                    QStringLiteral("window.Korvane.state.") + QLatin1String(field));
    };
    ASSERT_TRUE(eventually_with_events(
        [&] { return state("viewId") == "\"" + player->current_view_id().toStdString() + "\""; }, 30s));
    // Both pages set up and the view given the keys: the set-up timer stops.
    EXPECT_TRUE(eventually_with_events([&] { return !player->timer_running(); }, 10s));
    EXPECT_TRUE(player->made_first_responder());
    const std::string first = state("playhead");
    EXPECT_TRUE(eventually_with_events([&] { return state("playhead") != first; }, 30s)) << first;
    // Their pixels in the X grab, over the picture (the pages draw no background): the tagging
    // page's light grey buttons above the pitch, the playlists page's dark context line on it.
    // A page's script draws its buttons after the navigation finishes: wait for them to be shown.
    QImage shown;
    auto count = [&](QRect box, auto&& test) {
        int n = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x)
                n += test(shown.pixelColor(x, y));
        return n;
    };
    const auto tag_buttons = [&] {
        return count(QRect(890, 60, 300, 50), [](QColor c) {
            return c.red() > 200 && std::abs(c.red() - c.green()) < 12 && std::abs(c.green() - c.blue()) < 12;
        });
    };
    const auto playlists_text = [&] {
        return count(QRect(890, 338, 290, 30), [](QColor c) {
            return std::max({c.red(), c.green(), c.blue()}) < 70;
        });
    };
    ASSERT_TRUE(shown_after([] { return true; }));
    eventually_with_events(
        [&] {
            shown = korvane::test::grab(window->window());
            return tag_buttons() > 1000 && playlists_text() > 50;
        },
        30s);
    save(shown, "session_preview_pages");
    EXPECT_GT(tag_buttons(), 1000) << "the tag buttons";
    EXPECT_GT(playlists_text(), 50) << "the playlists page's text";

    // A tool press switches the player view's drag mode.
    auto* view = dynamic_cast<GLPlayerViewItem*>(player->getPlayerView());
    ASSERT_NE(view, nullptr);
    player->drawing_buttons_menu()->press("sketch");
    EXPECT_EQ(view->dragMode(), 1);
    player->drawing_buttons_menu()->press("sketch");
    EXPECT_EQ(view->dragMode(), 0);
    // The demo's view is calibrated and tracks its players: all nine tools, the line tools last.
    ASSERT_TRUE(eventually_with_events(
        [&] { return player->drawing_buttons_menu()->drawing_buttons().size() == 9; }));
    EXPECT_EQ(player->drawing_buttons_menu()->drawing_buttons().back()->name, "polygon");
    player->drawing_buttons_menu()->press("polygon");
    EXPECT_EQ(view->tapMode(), 4);
    EXPECT_EQ(player->tap_mode(), 4);
    player->drawing_buttons_menu()->press("arrow");
    EXPECT_EQ(view->tapMode(), 0) << "one tool at a time";
    EXPECT_EQ(player->pan_mode(), 2);

    // The demo page declares control and shift with the first letters of its tag names.
    ASSERT_TRUE(eventually_with_events([&] { return tagging->registered().size() == 4; }, 30s));
    auto log = [&] {
        return web_test::page_value(*tagging->webview_controller(),
                                    QStringLiteral("document.getElementById('log').textContent"));
    };
    window->window().requestActivate();
    ASSERT_TRUE(eventually_with_events([&] { return window->window().isActive(); }));
    QTest::qWait(300);
    ASSERT_EQ(std::system("xdotool key ctrl+shift+g"), 0);
    EXPECT_TRUE(eventually_with_events([&] { return log().find("tagged Goal") != std::string::npos; }, 10s))
        << log();

    // Another X client with the focus: the key is its own, and the page learns nothing.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    const xcb_window_t focus = xcb_generate_id(other);
    xcb_create_window(other, XCB_COPY_FROM_PARENT, focus, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(other, focus);
    xcb_flush(other);
    QTest::qWait(200);
    xcb_set_input_focus(other, XCB_INPUT_FOCUS_POINTER_ROOT, focus, XCB_CURRENT_TIME);
    xcb_flush(other);
    EXPECT_TRUE(eventually_with_events([&] { return !window->window().isActive(); }));
    QTest::qWait(300);
    ASSERT_EQ(std::system("xdotool key ctrl+shift+s"), 0);
    QTest::qWait(1000);
    EXPECT_EQ(log().find("tagged Shot"), std::string::npos) << log();
    xcb_disconnect(other);
}

} // namespace
