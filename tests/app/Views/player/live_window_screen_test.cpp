// A live-stream window as a person sees it, over the real live player and the test site server's
// relay (the demo site has no live streams): two cameras split from one ffmpeg source, drawn by
// the client's Vulkan scene graph on the software driver. The window shows its spinner, then the
// title band with its badges turning from loading to good and the timing strip; the player's
// position reaches the site as PATCHes of the live stream once it reports one.

#include "app/Classes/CachedApi.hpp"
#include "app/Views/Colors.hpp"
#include "app/Views/Live/LivePlayerControls.hpp"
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

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/LivePlayer.hpp"

#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/io_context_runner.hpp"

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
    // The second frame after the request: the X server may still show the one before the first.
    int swapped = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        if (++swapped < 2)
            window.update();
    });
    window.update();
    eventually_with_events([&] { return swapped >= 2; }, 5s);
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
        made.user = [this] { return user; };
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
    std::shared_ptr<korvane::test::fake_hot_key_backend_t> keys =
        std::make_shared<korvane::test::fake_hot_key_backend_t>();
    KeyboardShortcuts::ApplicationShortcuts shortcuts{{settings, &center, keys}};
    std::optional<User> user;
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

void click(QQuickWindow& window, QQuickItem* item, QPointF at = QPointF(-1, -1)) {
    ASSERT_TRUE(item);
    if (at.x() < 0)
        at = QPointF(item->width() / 2, item->height() / 2);
    QTest::mouseClick(&window, Qt::LeftButton, {}, item->mapToScene(at).toPoint());
}

// The toolbar's buttons clicked on the real window while another producer holds the stream's
// joystick data at the relay: the conflict dialog names it, and its "Take Over" ends the conflict.
TEST_F(LiveWindowScreen, TheToolbarsButtonsActAndTakeOverEndsTheConflict) {
    korvane::io_context_runner_t runner(1, true);
    auto holder = std::make_unique<korvane::sensor_data_sender_t>(
        runner.io_context().get_executor(), korvane::schemas::uuid_t(korvane::test::fixture_recording_id),
        "joystick", "tracking_data", true, korvane::test::loopback_server(site.port(), false),
        std::string("other:desk"), false, false);
    holder->run();
    ASSERT_TRUE(eventually_with_events([&] { return holder->succeeded(); }, 10s));

    user = User{QUuid::createUuid(), "tester", {}};
    user->preferences.default_tag_names = {QString("Goal_[NUM]"), QString("Save")};
    LivestreamWindowRequest request;
    request.livestream_id = QUuid(QString::fromStdString(stream_id));
    request.livestream_friendly_name = "Centre court";
    request.view_id = QUuid(QString::fromStdString(korvane::test::fixture_view_id));
    request.recording_id = QUuid(QString::fromStdString(korvane::test::fixture_recording_id));
    Source source;
    source.id = QUuid("{5ac00000-0000-4000-8000-0000000000ab}");
    source.color_presets = {"day", "night"};
    source.last_color_preset = "night";
    request.source = source;
    // The store the player views read their sensitivities from.
    auto with_shared = services();
    with_shared.settings = platform::settings_store_t::shared();
    window = make_live_window<LivestreamWindow>(with_shared, request);
    ASSERT_TRUE(eventually_with_events([&] { return window->isExposed(); }, 10s));
    // Room for a panel beside the strip, all of it on the screen.
    window->setGeometry(QRect(0, 0, 960, 540));
    QQuickItem* root = window->contentItem();
    ASSERT_TRUE(eventually_with_events([&] { return find_item(root, "ToolbarView"); }, 30s));
    QQuickItem* toolbar = find_item(root, "ToolbarView");
    ASSERT_TRUE(eventually_with_events([&] { return root->width() == 960; }, 5s));

    // The held stream: the dialog over the picture.
    QQuickItem* conflict = find_item(root, "SensorConflictSlot");
    ASSERT_TRUE(conflict);
    ASSERT_TRUE(eventually_with_events([&] { return conflict->isVisible(); }, 30s));
    EXPECT_EQ(find_item(conflict, "SensorConflictText")->property("text").toString(),
              "desk is currently tracking this stream");
    grab(*window, "live-window-conflict.png");

    // Joystick: background (red), then disabled (struck through), then back.
    QQuickItem* joystick = find_item(toolbar, "JoystickButton");
    click(*window, joystick);
    EXPECT_EQ(window->wrapper().joystick_mode, JoystickMode::background);
    EXPECT_EQ(find_item(joystick, "background")->property("color").value<QColor>(), QColor(Colors::Red()));
    click(*window, joystick);
    EXPECT_TRUE(find_item(joystick, "strike")->isVisible());
    grab(*window, "live-window-toolbar-joystick-disabled.png");
    click(*window, joystick);
    EXPECT_EQ(window->wrapper().joystick_mode, JoystickMode::foreground);

    // Colour presets: the source's, the last one white; a row's click selects it, the panel stays.
    click(*window, find_item(toolbar, "ColorPresetsButton"));
    QQuickItem* presets = find_item(toolbar, "ColorPresetOptions");
    ASSERT_TRUE(presets && presets->isVisible());
    QQuickItem* night = find_item(presets, "ColorPresetRow_night");
    ASSERT_TRUE(night);
    EXPECT_EQ(night->property("color").value<QColor>(), QColor(Colors::White()));
    grab(*window, "live-window-toolbar-presets.png");
    click(*window, find_item(presets, "ColorPresetRow_day"));
    EXPECT_EQ(window->color_presets().selected_color_preset(), "day");
    EXPECT_TRUE(presets->isVisible());

    // Resolution: the panel's rows; "High-Res" switches and closes it.
    click(*window, find_item(toolbar, "ResolutionButton"));
    QQuickItem* resolutions = find_item(toolbar, "ResolutionOptions");
    ASSERT_TRUE(resolutions && resolutions->isVisible());
    grab(*window, "live-window-toolbar-resolution.png");
    click(*window, find_item(resolutions, "ResolutionRow_High-Res"));
    EXPECT_FALSE(resolutions->isVisible());
    EXPECT_TRUE(window->wrapper().is_high_resolution());

    // Sensitivities: the keyboard's zoom slider dragged to its right end stores 1, which the
    // player's view uses from then on.
    const auto shared = platform::settings_store_t::shared();
    shared->remove("livestream_keyboard_zoom_sensitivity");
    click(*window, find_item(toolbar, "SensitivitiesButton"));
    QQuickItem* panel = nullptr;
    ASSERT_TRUE(
        eventually_with_events([&] { return (panel = find_item(toolbar, "SensitivityOptionsView")); }, 5s));
    click(*window, find_item(panel, "SensitivityHidKeyboard"), QPointF(6, 6));
    QQuickItem* zoom = find_item(find_item(panel, "SensitivitySliderZoom"), "slider");
    ASSERT_TRUE(zoom);
    grab(*window, "live-window-toolbar-sensitivities.png");
    const QPoint from = zoom->mapToScene(QPointF(zoom->width() / 2, 5)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(window.get(), from + QPoint(400, 0));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from + QPoint(400, 0));
    EXPECT_EQ(shared->value("livestream_keyboard_zoom_sensitivity").toDouble(), 1.0);
    auto* view = qobject_cast<GLPlayerViewItem*>(window->wrapper().player_view());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sensitivities().keyboard.z, 1.0f);
    shared->remove("livestream_keyboard_zoom_sensitivity");

    // A default tag: a click starts it (red), the window's Ctrl+T stops it; paired posts.
    QQuickItem* goal = find_item(toolbar, "DefaultTagButton0");
    ASSERT_TRUE(goal);
    EXPECT_TRUE(find_item(toolbar, "DefaultTagButton1"));
    click(*window, goal);
    ASSERT_TRUE(eventually_with_events([&] { return window->isActive(); }, 5s));
    keys->type(platform::hot_key_t{0x74, platform::hot_key_t::control});
    const std::string tag_path =
        "/api/v2/views/" + std::string(korvane::test::fixture_view_id) + "/default-tag";
    std::vector<nlohmann::json> posts;
    ASSERT_TRUE(eventually_with_events(
        [&] {
            posts.clear();
            for (const auto& entry : site.requests())
                if (entry.at("method") == "POST" && entry.at("path") == tag_path)
                    posts.push_back(nlohmann::json::parse(entry.at("body").get<std::string>()));
            return posts.size() >= 3;
        },
        10s))
        << posts.size();
    EXPECT_EQ(posts[0]["tag_name"], "Goal_[NUM]");
    EXPECT_EQ(posts[1]["tag_id"], posts[0]["tag_id"]) << "the shortcut stops the clicked tag";
    EXPECT_EQ(posts[2]["tag_name"], "Save") << "and starts the other";

    // Reload: the button is on while the decoder reloads.
    click(*window, find_item(toolbar, "ReloadButton"));
    EXPECT_TRUE(window->wrapper().is_reloading() || !window->wrapper().player()->isVideoReady());

    // Take Over: the player registers again, taking the stream; the dialog goes.
    click(*window, find_item(conflict, "TakeOverButton"));
    EXPECT_TRUE(eventually_with_events([&] { return !conflict->isVisible(); }, 20s));
    grab(*window, "live-window-taken-over.png");

    // Closing stops the running tag.
    window->close();
    EXPECT_TRUE(eventually_with_events(
        [&] {
            int count = 0;
            for (const auto& entry : site.requests())
                count += entry.at("method") == "POST" && entry.at("path") == tag_path;
            return count == 4;
        },
        10s));
    holder.reset();
    runner.stop(true);
}

} // namespace live_window_screen
