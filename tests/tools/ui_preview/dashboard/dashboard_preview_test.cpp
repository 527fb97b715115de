// The preview's dashboard as a person sees it: the short demo site's dashboard page filling the
// window once the application state entered the site, signed in with the demo user, with the
// sign-in handed over to the application state; checked in the page and in an X grab. The
// session it opens plays with the tagging and playlists pages loaded on its right.

#include "tools/ui_preview/dashboard/dashboard_window.hpp"

#include "Classes/SessionPlayer.hpp"
#include "app/Classes/web/web_page.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QQuickItem>
#include <QScreen>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

using korvane::test::eventually_with_events;
using namespace std::chrono_literals;

using web_test::page_value;

QRect box_of(WebToNativeViewController& bridge, const QString& selector) {
    return web_test::element_box(bridge, selector).toAlignedRect();
}

QImage grab(QQuickWindow& window) {
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The first item of that name below the item, by the items' own tree.
QQuickItem* item_named(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = item_named(child, name))
            return found;
    return nullptr;
}

int dark_pixels(const QImage& image, const QRect& box) {
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++count;
    return count;
}

TEST(DashboardPreview, ShowsTheDemoSitesDashboardSignedInFillingTheWindow) {
    const auto& demo = korvane::test::short_demo_site();
    korvane::test::site_server_t server({demo.string(), false, true});
    const auto& cloud = server.cloud();
    nlohmann::json user;
    std::ifstream(demo / "sign_in/user.json") >> user;
    korvane::test::scratch_dir_t data;

    ui_preview::dashboard_window_t preview({QStringLiteral("https://127.0.0.1:%1").arg(cloud.port),
                                            QString::fromStdString(cloud.ca_file),
                                            QString::fromStdString(cloud.customer_code),
                                            QString::fromStdString(data.path().string()),
                                            {1024, 640}});
    Dashboard& dashboard = preview.dashboard();
    auto& bridge = *dashboard.webview_controller();
    // 2 s to the start, the lookup and the site, then 2 s to the first load.
    ASSERT_TRUE(eventually_with_events([&] { return dashboard.is_loaded(); }, 30s));
    EXPECT_EQ(dashboard.load_progress(), 1.0f);
    EXPECT_EQ(preview.store().selected_view(), DataStore::SelectedView::Dashboard);
    EXPECT_EQ(bridge.webView()->size(), QSizeF(1024, 640));
    EXPECT_EQ(page_value(bridge, "window.location.pathname"), "\"/login\"");
    ASSERT_EQ(page_value(bridge, "document.getElementById('sign-in').hidden"), "false");

    // The person signs in on the page.
    const QString email = QString::fromStdString(user.at("email").get<std::string>());
    const QString password = QString::fromStdString(user.at("password").get<std::string>());
    page_value(bridge, QStringLiteral("(() => { document.getElementById('email').value = %1;"
                                      " document.getElementById('password').value = %2;"
                                      " document.getElementById('sign-in').requestSubmit(); return 1; })()")
                           .arg(WebToNativeViewController::jsonStringLiteral(email),
                                WebToNativeViewController::jsonStringLiteral(password)));
    ASSERT_TRUE(eventually_with_events([&] { return !preview.store().user_id().isEmpty(); }, 20s));
    EXPECT_TRUE(preview.store().get_bearer_token().has_value())
        << "the page's token went to the sites service";
    ASSERT_TRUE(eventually_with_events(
        [&] {
            return page_value(bridge, "document.querySelectorAll('#recording-list li').length > 0") == "true";
        },
        20s));
    EXPECT_EQ(page_value(bridge, "document.getElementById('signed-in').textContent"),
              "\"Signed in as Demo User\"");

    // The grab: the heading's text drawn dark, the window's background where the page draws
    // nothing, the first recording's button in its own face colour.
    korvane::test::run_events_for(500ms);
    const QImage image = grab(preview.window());
    ASSERT_EQ(image.size(), QSize(1024, 640));
    image.save(QString::fromStdString((data.path() / "dashboard.png").string()));
    const QRect heading = box_of(bridge, "h1");
    ASSERT_FALSE(heading.isEmpty());
    EXPECT_GT(dark_pixels(image, heading), 100) << "the heading's text";
    const QColor blank = image.pixelColor(1000, 620);
    EXPECT_EQ(blank, ui_preview::dashboard_window_t::background);
    const QRect button = box_of(bridge, "#recording-list button");
    ASSERT_FALSE(button.isEmpty());
    EXPECT_GT(dark_pixels(image, button), 10) << "the button's label";
    EXPECT_NE(image.pixelColor(button.left() + 3, button.center().y()),
              ui_preview::dashboard_window_t::background);
    if (const char* keep = std::getenv("KORVANE_KEEP_GRAB"))
        image.save(QString::fromLocal8Bit(keep));

    // The person opens the first recording: the player screen covers the page and plays it.
    page_value(bridge, "(() => { document.querySelector('#recording-list button').click(); return 1; })()");
    ASSERT_TRUE(eventually_with_events(
        [&] {
            Player* player = preview.player();
            return player && player->loading_state() == SessionPlayer::ready && player->is_playing();
        },
        60s));
    EXPECT_EQ(preview.store().selected_view(), DataStore::SelectedView::Player);
    EXPECT_TRUE(preview.player_area().isVisible());
    EXPECT_FALSE(bridge.webView()->isVisible());
    const QString first_label = PlayerTiming::time_label(preview.player()->timing().position);
    ASSERT_TRUE(eventually_with_events(
        [&] { return PlayerTiming::time_label(preview.player()->timing().position) != first_label; }, 30s));
    // The session's pages load in the column right of the player.
    ASSERT_TRUE(eventually_with_events(
        [&] {
            return preview.tagging() && preview.tagging()->is_loaded() && preview.playlists() &&
                   preview.playlists()->is_loaded();
        },
        30s));
    EXPECT_EQ(preview.tagging()->load_progress(), 1.0f);
    EXPECT_EQ(preview.playlists()->load_progress(), 1.0f);
    korvane::test::run_events_for(300ms);
    const QImage playing = grab(preview.window());
    playing.save(QString::fromStdString((data.path() / "session.png").string()));
    if (const char* keep = std::getenv("KORVANE_KEEP_SESSION_GRAB"))
        playing.save(QString::fromLocal8Bit(keep));
    const QColor grass = playing.pixelColor(300, 450);
    EXPECT_GT(grass.green(), grass.red() + 40) << "the pitch, where the page was";
    for (const int top : {14, 334})
        EXPECT_GT(dark_pixels(playing, QRect(638, top, 360, 45)), 100)
            << "a session page's context at " << top;

    // A click on the sketch tool of the row over the player switches the view's drag mode.
    QQuickItem* sketch = nullptr;
    ASSERT_TRUE(eventually_with_events([&] {
        sketch = item_named(preview.window().contentItem(), "tool_sketch");
        return sketch != nullptr;
    }));
    const QPoint at = sketch->mapToScene(QPointF(sketch->width() / 2, sketch->height() / 2)).toPoint();
    QTest::mouseClick(&preview.window(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(preview.player()->getPlayerView()->dragMode(), 1);
    EXPECT_EQ(preview.player()->pan_mode(), 1);
    // Pressed again, past a double click's interval: off.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    QTest::mouseClick(&preview.window(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(preview.player()->getPlayerView()->dragMode(), 0);

    // Back to the dashboard: the same page, not loaded again; the session goes 0.1 s later.
    preview.store().close_recording_and_show_dashboard();
    EXPECT_TRUE(bridge.webView()->isVisible());
    ASSERT_TRUE(eventually_with_events([&] { return !preview.player(); }, 5s));
    EXPECT_EQ(page_value(bridge, "document.querySelectorAll('#recording-list li').length > 0"), "true")
        << "still signed in and listed";
}

} // namespace
