// A live-stream window as a person sees it, over the real live player and the test site server's
// relay (the demo site has no live streams): two cameras split from one ffmpeg source, drawn by
// the client's Vulkan scene graph on the software driver. The window shows its spinner, then the
// title band with its badges turning from loading to good and the timing strip; the player's
// position reaches the site as PATCHes of the live stream once it reports one.

#include "app/Classes/CachedApi.hpp"
#include "app/Views/Views.hpp"
#include "desktop/Application/KeyboardShortcuts/ApplicationShortcuts.hpp"
#include "desktop/Application/KeyboardShortcuts/fake_hot_key_backend.hpp"
#include "desktop/Classes/LivestreamWindow.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/relay_live_player.hpp"
#include "src/Classes/session_fixture.hpp"
#include "src/Classes/split_relay_source.hpp"
#include "support/qt_vulkan_test.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"

#include "platform/dispatch/main_queue.hpp"
#include "platform/foundation/notification_center.hpp"
#include "platform/foundation/settings_store.hpp"

#include <QQuickItem>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace live_window_screen {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::run_events_for;

const std::string stream_id = "6f1c2a3e-0000-4000-8000-0000000000f0";

QQuickItem* find_item(QQuickItem* item, const QString& name) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = find_item(child, name))
            return found;
    }
    return nullptr;
}

QImage grab(QQuickWindow& window, const char* file) {
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
    window.update();
    eventually_with_events([&] { return swapped; }, 5s);
    QObject::disconnect(connection);
    QImage image = window.screen()->grabWindow(window.winId()).toImage();
    if (const char* dir = std::getenv("KORVANE_SCREENS_DIR"))
        image.save(QString::fromUtf8(dir) + "/" + file);
    return image;
}

class LiveWindowScreen : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override {
        site.reset();
        site.settings(R"({"any_encoding": true})");
        site.control("POST", "stream_relay/reset", "{}");
        korvane::test::script_split_view(site, korvane::test::fixture_view_id, true);
        korvane::test::start_split_source(site);

        CachedApi::config_t config;
        const QString base = QString("http://127.0.0.1:%1").arg(site.port());
        config.context = {[] { return std::optional<QString>("token"); },
                          [base] { return std::optional(base); }, [] { return std::optional<QString>(); }};
        api = std::make_unique<CachedApi>(config);
    }
    void TearDown() override {
        if (window && !window->closed())
            window->close();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        site.control("POST", "stream_relay/reset", "{}");
        graphics_test::TearDown();
    }

    live_window_services_t services() {
        live_window_services_t made;
        made.queue = &platform::qt_main_queue_t::shared();
        made.settings = settings;
        made.registry = &shortcuts.registry();
        made.center = &center;
        made.is_user_readonly = [] { return false; };
        made.cached_api = [this] { return api.get(); };
        made.make_player = [this](const live_player_request_t& request) {
            return korvane::test::relay_live_player(request, subscription, site.port(), stream_id);
        };
        return made;
    }

    korvane::test::site_server_t& site = korvane::test::shared_site_server();
    korvane::test::scratch_dir_t dir;
    std::shared_ptr<platform::settings_store_t> settings = std::make_shared<platform::settings_store_t>(
        QString::fromStdString((dir.path() / "settings.ini").string()));
    platform::notification_center_t center;
    KeyboardShortcuts::ApplicationShortcuts shortcuts{
        {settings, &center, std::make_shared<korvane::test::fake_hot_key_backend_t>()}};
    korvane::test::scripted_site_t subscription;
    std::unique_ptr<CachedApi> api;
    std::shared_ptr<LivestreamWindow> window;
};

TEST_F(LiveWindowScreen, AStreamOpensTitledWithItsSpinnerThenItsHealthAndTimingAndWritesItsPosition) {
    LivestreamWindowRequest request;
    request.livestream_id = QUuid(QString::fromStdString(stream_id));
    request.livestream_friendly_name = "Centre court";
    request.view_id = QUuid(QString::fromStdString(korvane::test::fixture_view_id));
    request.recording_id = QUuid(QString::fromStdString(korvane::test::fixture_recording_id));
    window = make_live_window<LivestreamWindow>(services(), request);
    ASSERT_TRUE(eventually_with_events([&] { return window->isExposed(); }, 10s));
    EXPECT_EQ(window->size(), QSize(480, 270));
    EXPECT_EQ(window->title(), "Centre court");
    QQuickItem* root = window->contentItem();
    QQuickItem* band = find_item(root, "LivePlayerTitleBar");
    ASSERT_TRUE(band);
    EXPECT_EQ(band->height(), 30);
    QQuickItem* title = find_item(band, "LivePlayerTitle");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), "Centre court");
    QQuickItem* network = find_item(band, "StreamHealthIndicatorNetwork");
    QQuickItem* system = find_item(band, "StreamHealthIndicatorSystem");
    ASSERT_TRUE(network && system);
    EXPECT_EQ(network->property("accessibleValue").toString(), "Loading");
    QQuickItem* spinner = find_item(root, "LivePlayerSpinner");
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isVisible());
    grab(*window, "live-window-loading.png");

    // The player, then the health figures five seconds after its first frame.
    ASSERT_TRUE(
        eventually_with_events([&] { return window->has_player() && window->wrapper().player_view(); }, 30s));
    ASSERT_TRUE(eventually_with_events(
        [&] {
            return network->property("accessibleValue").toString() == "Good" &&
                   find_item(root, "LiveTimingOverlay");
        },
        60s))
        << network->property("accessibleValue").toString().toStdString();
    EXPECT_EQ(network->property("stateColour").value<QColor>(), QColor(52, 199, 89));
    QQuickItem* strip = find_item(root, "LiveTimingOverlay");
    ASSERT_TRUE(strip);
    EXPECT_NEAR(strip->mapToScene(QPointF(0, strip->height())).y(), 265, 1) << "bottom left, 5 points in";
    EXPECT_TRUE(find_item(strip, "LiveTimingLag")->property("text").toString().endsWith(" s"));
    EXPECT_TRUE(find_item(strip, "LiveTimingOffset")->property("text").toString().endsWith(" s"));
    grab(*window, "live-window-playing.png");

    // The player reports its position from its first frame on: it reaches the site once a second.
    ASSERT_TRUE(eventually_with_events(
        [&] {
            for (const auto& entry : site.requests())
                if (entry.at("method") == "PATCH" && entry.at("path") == "/api/v2/livestreams/" + stream_id) {
                    const auto body = nlohmann::json::parse(entry.at("body").get<std::string>());
                    EXPECT_TRUE(body.contains("pan") && body.contains("tilt") && body.contains("zoom"))
                        << body.dump();
                    return true;
                }
            return false;
        },
        10s));

    window->close();
    EXPECT_FALSE(window->has_player());
}

// The picture drawn and the arrow keys moving the camera: the relay's view is calibrated here, so
// that it simulates a PTZ camera whose pan the keys move.
TEST_F(LiveWindowScreen, ThePictureShowsAndTheArrowKeysMoveTheCamera) {
    LivestreamWindowRequest request;
    request.livestream_id = QUuid(QString::fromStdString(stream_id));
    request.livestream_friendly_name = "Centre court";
    request.view_id = QUuid(QString::fromStdString(korvane::test::fixture_view_id));
    request.recording_id = QUuid(QString::fromStdString(korvane::test::fixture_recording_id));
    window = make_live_window<LivestreamWindow>(services(), request);
    QQuickItem* root = window->contentItem();
    ASSERT_TRUE(eventually_with_events([&] { return find_item(root, "LiveTimingOverlay"); }, 60s));
    // The picture fills the window once its first frame is drawn; the cameras' seam down the
    // middle may blend to black.
    const auto lit = [](const QImage& image) {
        int bright = 0, counted = 0;
        for (int y = 40; y < 230 && y < image.height(); y += 10)
            for (int x = 10; x < 470 && x < image.width(); x += 10, ++counted)
                bright += qGray(image.pixel(x, y)) > 24;
        return counted > 0 && bright > counted * 3 / 4;
    };
    EXPECT_TRUE(eventually_with_events([&] { return lit(grab(*window, "live-window-picture.png")); }, 30s))
        << "the picture, not the black background";

    // The player reports its position from its first frame on, so PATCHes may already go out.
    const auto last_pan = [&]() -> std::optional<double> {
        std::optional<double> pan;
        for (const auto& entry : site.requests())
            if (entry.at("method") == "PATCH" && entry.at("path") == "/api/v2/livestreams/" + stream_id)
                pan = nlohmann::json::parse(entry.at("body").get<std::string>()).value("pan", 0.0);
        return pan;
    };
    ASSERT_TRUE(eventually_with_events([&] { return window->isActive() && window->is_key(); }, 10s));
    const auto before = last_pan();
    QTest::keyPress(window.get(), Qt::Key_Right);
    run_events_for(400ms);
    QTest::keyRelease(window.get(), Qt::Key_Right);
    const auto pressed = std::chrono::steady_clock::now();
    // The window opened at pan 0: a first PATCH after the press counts only with the new pan.
    ASSERT_TRUE(
        eventually_with_events([&] { return last_pan() && *last_pan() != before.value_or(0.0); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 2s);
    window->close();
    EXPECT_FALSE(window->has_player());
}

} // namespace live_window_screen
