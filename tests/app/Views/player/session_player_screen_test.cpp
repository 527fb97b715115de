// The session player screen over the demo site: the dashboard's request opens the recording, the
// main window's root view shows the screen, which places the session's own player view under its bars, and
// clicks on the real window's bottom bar and scrub slider drive the real session player.

// The application state links the web engine, whose set-up comes before the application object.
#include "support/qt_web_main.hpp"

#include "app/Classes/DataStore.hpp"
#include "app/Classes/Player.hpp"
#include "app/Classes/app_fakes.hpp"
#include "app/Classes/real_sites.hpp"
#include "app/Extensions/NotificationNames.hpp"
#include "app/Views/Views.hpp"
#include "src/Classes/qt_wait.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/site_server.hpp"
#include "tools/ui_preview/window_pictures.hpp"

#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/VulkanGraphics.hpp"

#include "renderer/player_view_shapes.hpp"
#include "renderer/view.hpp"

#include "networking/sync/sensor_data_sender.hpp"
#include "networking/transport/io_context_runner.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using korvane::test::fake_dashboard_t;
using korvane::test::run_events_for;

const char* const scene = R"(
import QtQuick
import QtQuick.Window
import Korvane.Models
import Korvane.Views

Window {
    id: window
    property DataStore dataStore
    width: 1280
    height: 720
    color: "black"
    RootView {
        anchors.fill: parent
        dataStore: window.dataStore
    }
}
)";

class SessionPlayerScreen : public qt_vulkan_test::graphics_test {
protected:
    void TearDown() override {
        store.reset();
        window.reset();
        engine.reset();
        server.reset();
        graphics_test::TearDown();
    }

    // The demo site and its cloud, the screen's window, and a state started over them whose
    // session models make their player views for the screen to place.
    void start() {
        const auto& demo = korvane::test::short_demo_site();
        server = std::make_unique<korvane::test::site_server_t>(
            korvane::test::site_server_t::config_t{demo.string(), false, true});
        const auto& cloud = server->cloud();
        profile.settings->set_value(Sites::cloudBaseUrlKey, QString("https://127.0.0.1:%1").arg(cloud.port));
        profile.settings->set_value(Sites::extraCaFileKey, QString::fromStdString(cloud.ca_file));
        profile.settings->set_value(DataStore::customerCodeKey, QString::fromStdString(cloud.customer_code));

        auto config = profile.config([&](fake_dashboard_t& made) {
            made.on_load = [&](const QString&, const QString& site_id) {
                profile.sites.setTokenForSite("demo-token", site_id);
            };
        });
        config.make_player = [&](DataStore& state, const Recording& recording,
                                 float seconds) -> PlayerModel* {
            Player::config_t player_config;
            player_config.player.view_factory = GLPlayerViewItem::factory(nullptr);
            return player = new Player(state, recording, seconds, std::move(player_config));
        };
        config.windows = windows;
        store = std::make_unique<DataStore>(config);
        profile.center.add_observer(NotificationNames::loadRecording, nullptr, store.get(),
                                    [this](const platform::notification_t& notification) {
                                        store->load_recording_from_dashboard(notification.user_info);
                                    });

        engine = std::make_unique<QQmlEngine>();
        views::install(*engine);
        QQmlComponent component(engine.get());
        component.setData(scene, QUrl());
        std::unique_ptr<QObject> made(
            component.createWithInitialProperties({{"dataStore", QVariant::fromValue(store.get())}}));
        window.reset(qobject_cast<QQuickWindow*>(made.get()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        made.release();
        VulkanGraphics::shared()->adopt(*window);
        QObject::connect(
            window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++frames; },
            Qt::DirectConnection);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        store->set_window(window.get());
    }
    void open_demo_recording() {
        ASSERT_TRUE(eventually_with_events(
            [&] { return store->selected_view() == DataStore::SelectedView::Dashboard; }, 30s))
            << profile.out.str();
        // What the loaded page reports: the splash goes.
        store->update_dashboard_loading_progress(1.0f);
        ASSERT_TRUE(eventually_with_events([&] { return !store->is_splash_screen_visible(); }, 5s));
        const QString id = QString::fromStdString(std::string(korvane::test::demo_recording().id));
        profile.center.post(NotificationNames::loadRecording, nullptr, {{"recordingId", id}, {"seconds", 0}});
        ASSERT_TRUE(eventually_with_events(
            [&] {
                return player && player->loading_state() == SessionPlayer::ready && player->has_valid_view();
            },
            60s))
            << profile.out.str();
    }
    // By object name through the visual tree, which also holds the items of repeaters and loaders.
    static QQuickItem* find(QQuickItem* under, const QString& name) {
        for (QQuickItem* child : under->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem* found = find(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem* item(const char* name) const { return find(window->contentItem(), name); }
    // Two frames shown after the condition held.
    bool shown_after(const std::function<bool()>& condition) {
        if (!eventually_with_events(condition, 30s))
            return false;
        const int from = frames;
        return eventually_with_events([&] { return frames >= from + 2; });
    }
    void click(QQuickItem* target, QPointF at = {-1, -1}) {
        ASSERT_NE(target, nullptr);
        if (at.x() < 0)
            at = QPointF(target->width() / 2, target->height() / 2);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, target->mapToScene(at).toPoint());
    }
    SessionPlayer& session() { return *player->session_player(); }
    // Until the loading card has gone, which stays a second after both steps are done.
    bool card_gone() {
        QObject* card = item("RecordingLoadingOverlay")->property("model").value<QObject*>();
        return card && eventually_with_events([&] { return !card->property("card_visible").toBool(); }, 10s);
    }

    std::unique_ptr<korvane::test::site_server_t> server;
    korvane::test::real_sites_t profile;
    std::unique_ptr<DataStore> store;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    Player* player = nullptr;
    // Keeps the window requests: the registry's windows are made elsewhere.
    std::shared_ptr<korvane::test::fake_windows_t> windows =
        std::make_shared<korvane::test::fake_windows_t>();
    std::atomic<int> frames{0};
};

TEST_F(SessionPlayerScreen, TheBottomBarAndTheSliderDriveTheSessionPlayerUnderBarsThatBlendOverItsPicture) {
    start();
    open_demo_recording();

    // The session's own view item is the picture, and stays the one item through published changes.
    auto* wrapper = item("SessionPlayerWrapper");
    auto* center = item("MainCenterView");
    ASSERT_NE(wrapper, nullptr);
    auto* view = qobject_cast<QQuickItem*>(player->playerview());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentItem(), wrapper);
    EXPECT_EQ(view->size(), QSizeF(1280, 720)) << "mode 0 without the tagging page: the whole window";
    for (int i = 0; i < 100; ++i) {
        Q_EMIT player->playerviewChanged();
        Q_EMIT player->timingChanged();
        Q_EMIT player->loading_stateChanged();
    }
    run_events_for(50ms);
    EXPECT_EQ(item("SessionPlayerWrapper"), wrapper);
    EXPECT_EQ(item("MainCenterView"), center);
    ASSERT_EQ(wrapper->childItems().size(), 1);
    EXPECT_EQ(wrapper->childItems().at(0), view);
    EXPECT_TRUE(item("LoadingOverlaySlot")->isVisible());
    ASSERT_NE(item("RecordingLoadingOverlay"), nullptr);
    EXPECT_EQ(item("RecordingLoadingOverlay")->width(), center->width()) << "over the whole centre";
    EXPECT_FALSE(item("PlayerControlsSlot")->isVisible()) << "mode 0";

    // Play and pause flip the session player and the glyph.
    auto* play = item("play_pause");
    auto* glyph = play->findChild<QQuickItem*>("glyph");
    ASSERT_NE(glyph, nullptr);
    if (!session().is_playing())
        click(play);
    ASSERT_TRUE(session().is_playing());
    EXPECT_EQ(glyph->property("text").toString(), QString(QChar(0xf04c)));
    click(play);
    EXPECT_FALSE(session().is_playing());
    EXPECT_EQ(glyph->property("text").toString(), QString(QChar(0xf04b)));

    // Slow motion halves the rate and restores it.
    click(item("slow_motion"));
    EXPECT_FLOAT_EQ(session().get_rate(), 0.5f);
    click(item("slow_motion"));
    EXPECT_FLOAT_EQ(session().get_rate(), 1.0f);

    // The jumps move the position from the session player's own.
    session().seekTo(2, false);
    click(item("forward5"));
    EXPECT_FLOAT_EQ(session().position(), 7);
    click(item("rewind5"));
    EXPECT_FLOAT_EQ(session().position(), 2);
    EXPECT_FALSE(session().is_playing()) << "a jump keeps the transport as it was";

    // The picker lists "Off" first and sends the chosen stream.
    click(item("audio_picker"));
    ASSERT_TRUE(item("audio_menu")->isVisible());
    auto* off = item("audio_item_0");
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(off->findChild<QQuickItem*>()->property("text").toString().endsWith("Off"));
    ASSERT_NE(item("audio_item_1"), nullptr) << "the demo recording has an audio stream";
    click(item("audio_item_1"));
    EXPECT_TRUE(session().playingAudioStream().has_value());
    click(item("audio_picker"));
    click(item("audio_item_0"));
    EXPECT_FALSE(session().playingAudioStream().has_value()) << "\"Off\" stops the audio";

    // Paused, the bottom bar darkens the picture under it to a quarter (the panorama leaves the
    // top bar's rows black).
    ASSERT_TRUE(shown_after([&] { return player->timing().position == session().position(); }));
    auto* gl_view = dynamic_cast<GLPlayerViewItem*>(player->getPlayerView());
    ASSERT_NE(gl_view, nullptr);
    ASSERT_TRUE(shown_after([&] { return gl_view->hasFrame(); }));
    const QImage shown = korvane::test::grab(*window);
    const auto expected =
        korvane::test::read_back(*gl_view->getCppView(), std::uint32_t(gl_view->imageExtent().width),
                                 std::uint32_t(gl_view->imageExtent().height));
    ASSERT_EQ(shown.width(), expected.cols);
    // The root view lays its screens out a point lower than the window's top.
    const int shift = int(wrapper->mapToScene(QPointF(0, 0)).y());
    auto mean = [&](int top, int bottom, bool of_shown) {
        double sum = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y + shift);
                sum += of_shown ? qRed(pixel) + qGreen(pixel) + qBlue(pixel)
                                : double(expected(y, x)[0]) + expected(y, x)[1] + expected(y, x)[2];
            }
        return sum / (3.0 * (bottom - top) * shown.width());
    };
    // Rows of the bar above its controls.
    const double bar_shown = mean(678, 684, true), bar_picture = mean(678, 684, false);
    const double middle_shown = mean(300, 330, true), middle_picture = mean(300, 330, false);
    std::cout << "bottom bar " << bar_shown << " over " << bar_picture << ", middle " << middle_shown
              << " of " << middle_picture << "\n";
    ASSERT_GT(bar_picture, 40);
    EXPECT_NEAR(bar_shown, 0.25 * bar_picture, 3.0);
    EXPECT_NEAR(middle_shown, middle_picture, 3.0);

    // A click at three quarters of the slider seeks there and plays.
    auto* slider = item("SliderView");
    ASSERT_GT(slider->width(), 100);
    const double knob = slider->height();
    const double duration = player->timing().duration;
    ASSERT_GT(duration, 0);
    click(slider, QPointF(knob / 2 + 0.75 * (slider->width() - knob), slider->height() / 2));
    EXPECT_NEAR(session().position(), 0.75 * duration, duration / slider->width());
    EXPECT_TRUE(session().is_playing());
    // The knob follows the published position again once the click is over.
    auto* knob_item = slider->findChild<QQuickItem*>("knob");
    ASSERT_NE(knob_item, nullptr);
    EXPECT_TRUE(eventually_with_events(
        [&] {
            return std::abs(knob_item->x() + 10 - slider->width() * player->timing().position / duration) < 1;
        },
        5s));

    // A drag from a quarter to past the right end ends at the duration, paused or not.
    click(play);
    ASSERT_FALSE(session().is_playing());
    const QPoint from = slider->mapToScene(QPointF(slider->width() / 4, slider->height() / 2)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
    const int past_end = int(slider->width() * 3 / 4) + 15;
    for (int step = 1; step <= 3; ++step)
        QTest::mouseMove(window.get(), from + QPoint(past_end * step / 3, 0));
    // The seek publishes the duration at once; a refresh in between publishes where the player
    // holds it, a tenth of a second before the end.
    EXPECT_GE(session().position(), float(duration) - 0.1f - 1e-4f);
    EXPECT_LE(session().position(), float(duration));
    EXPECT_TRUE(session().is_playing());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from + QPoint(past_end, 0));
    EXPECT_FALSE(slider->property("model").value<QObject*>()->property("is_sliding").toBool());

    // "close_session": the dashboard at once.
    profile.center.post(NotificationNames::closeSession);
    EXPECT_TRUE(eventually_with_events(
        [&] { return store->selected_view() == DataStore::SelectedView::Dashboard; }, 1s));
}

TEST_F(SessionPlayerScreen, ModeTwoPutsTheSideBarWithTheTransportPanelOnTheLeft) {
    profile.settings->set_value(DataStore::userInterfaceModeKey, 2);
    start();
    open_demo_recording();
    auto* side = item("SideBarView");
    auto* center = item("MainCenterView");
    ASSERT_TRUE(side && center);
    EXPECT_TRUE(eventually_with_events([&] { return side->width() == 470; }, 2s));
    EXPECT_EQ(side->x(), 0);
    EXPECT_EQ(center->x(), 470);
    EXPECT_TRUE(item("PlayerControlsSlot")->isVisible());
    // The panel in the side bar drives the same session player, its slider in its first row.
    ASSERT_NE(item("PlayerControlsView"), nullptr);
    EXPECT_TRUE(eventually_with_events([&] { return item("SliderSlot")->childItems().size() > 0; }, 2s));
    const bool before = session().is_playing();
    click(item("play_button"));
    EXPECT_TRUE(eventually_with_events([&] { return session().is_playing() != before; }, 2s));
    click(item("play_button"));
    EXPECT_TRUE(eventually_with_events([&] { return session().is_playing() == before; }, 2s));
    auto* strip = item("BottomViewStrip");
    EXPECT_EQ(strip->opacity(), 0) << "hidden, keeping its strip";
    EXPECT_FALSE(strip->isEnabled());
    // A click in the hidden strip reaches nothing of the bar.
    const bool playing = session().is_playing();
    click(item("play_pause"));
    EXPECT_EQ(session().is_playing(), playing);

    // The panel's tracking button opens the dialog in the side bar; "Cancel" closes it.
    click(find(item("PlayerControlsView"), "tracking_button"));
    ASSERT_TRUE(
        eventually_with_events([&] { return find(item("SideTrackingDialogSlot"), "TrackingDialog"); }, 2s));
    EXPECT_EQ(item("TrackingDialogSlot")->isVisible(), false) << "not in the centre in mode 2";
    click(find(item("SideTrackingDialogSlot"), "cancel_button"));
    EXPECT_TRUE(
        eventually_with_events([&] { return !find(item("SideTrackingDialogSlot"), "TrackingDialog"); }, 2s));
    EXPECT_FALSE(player->is_tracking_dialog_shown());

    // The menu switches to mode 1: the side bar moves right, without the panel.
    profile.settings->set_value(DataStore::userInterfaceModeKey, 1);
    profile.center.post(NotificationNames::toggleUserInterfaceMode);
    EXPECT_TRUE(eventually_with_events([&] { return center->x() == 0 && side->x() == 1280 - 470; }, 2s));
    EXPECT_FALSE(item("PlayerControlsSlot")->isVisible());
}

TEST_F(SessionPlayerScreen, TheDrawingToolsDrawInTheStoredColoursAndThePickerChangesThem) {
    start();
    open_demo_recording();
    auto* gl_view = dynamic_cast<GLPlayerViewItem*>(player->getPlayerView());
    ASSERT_NE(gl_view, nullptr);
    if (session().is_playing())
        click(item("play_pause"));
    // Player tracking comes with the first tracking frame.
    ASSERT_TRUE(eventually_with_events([&] { return item("polygon") != nullptr; }, 30s));
    auto* toolbar = item("DrawingButtonsView");
    ASSERT_NE(toolbar, nullptr);
    const char* const names[] = {"clear", "undo",          "sketch",          "rectangle", "circle",
                                 "arrow", "player_marker", "connected_lines", "polygon"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto* tool = find(toolbar, name);
        auto* row = find(toolbar, QString("submenu_") + name);
        ASSERT_TRUE(tool && row);
        EXPECT_EQ(row->mapToScene(QPointF(0, 0)).y(), tool->mapToScene(QPointF(0, 0)).y()) << "level";
        EXPECT_EQ(row->height(), tool->height());
        EXPECT_EQ(row->opacity(), 0) << "no tool active";
    }
    auto glyph_color = [&](const char* tool, const char* row_item = nullptr) {
        QQuickItem* at =
            row_item ? find(find(toolbar, QString("submenu_") + tool), row_item) : find(toolbar, tool);
        return at ? find(at, "glyph")->property("color").value<QColor>() : QColor();
    };
    const QColor grey = glyph_color("sketch");

    // Sketch on: white, its row with one red swatch.
    click(find(find(toolbar, "sketch"), "glyph")->parentItem());
    EXPECT_EQ(gl_view->dragMode(), 1);
    ASSERT_TRUE(eventually_with_events([&] { return glyph_color("sketch") == QColor(Qt::white); }, 2s));
    EXPECT_NE(grey, QColor(Qt::white));
    EXPECT_EQ(find(toolbar, "submenu_sketch")->opacity(), 1);
    EXPECT_EQ(glyph_color("sketch", "item_2"), QColor(255, 0, 0));

    auto sketches = [&] {
        return gl_view->getCppView()->shapes().use([](const korvane::player_view_shapes_t& s) {
            return s.list<korvane::locked_object_t<korvane::shapes::sketch_data_t>>().size();
        });
    };
    // A drag across the picture at a height, and how many pixels near that line pass the test.
    auto drag = [&](int y) {
        const QPoint from(400, y);
        QTest::mouseMove(window.get(), from);
        QTest::mousePress(window.get(), Qt::LeftButton, {}, from);
        for (int step = 1; step <= 20; ++step)
            QTest::mouseMove(window.get(), from + QPoint(step * 20, 0), 5);
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, from + QPoint(400, 0));
    };
    auto count_near = [&](const QImage& shown, int y, const std::function<bool(QColor)>& test) {
        int n = 0;
        for (int row = y - 6; row <= y + 6; ++row)
            for (int x = 420; x < 780; ++x)
                n += test(shown.pixelColor(x, row));
        return n;
    };
    const auto red = [](QColor c) { return c.red() > 150 && c.green() < 90 && c.blue() < 90; };
    const auto blue = [](QColor c) { return c.blue() > 150 && c.red() < 90 && c.green() < 110; };
    platform::settings_store_t::shared()->remove("subMenu");
    ASSERT_TRUE(card_gone());
    const std::size_t before = sketches();
    drag(430);
    EXPECT_EQ(sketches(), before + 1);
    ASSERT_TRUE(shown_after([] { return true; }));
    QImage shown = korvane::test::grab(*window);
    shown.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/drawing_red.png"));
    EXPECT_GT(count_near(shown, 430, red), 100) << "red along the sketch";

    // The swatch opens the palette; blue is stored, closes it and colours the swatch and the next sketch.
    click(find(find(toolbar, "submenu_sketch"), "item_2"));
    ASSERT_TRUE(eventually_with_events([&] { return item("ColorPickerDialog") != nullptr; }, 2s));
    auto* picker = item("ColorPickerDialog");
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(find(picker, QString("palette_row_%1").arg(r))->childItems().size(), 5u)
            << "four and a repeater";
    ASSERT_TRUE(shown_after([] { return true; }));
    korvane::test::grab(*window).save(
        QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/drawing_picker.png"));
    click(find(picker, "#0000FF"));
    // The player view takes its colours from the process's settings, which the application's
    // state also uses; this state has a store of its own.
    platform::settings_store_t::shared()->set_value("subMenu", profile.settings->value("subMenu"));
    EXPECT_EQ(profile.settings->value("subMenu").toMap().value("sketch").toMap().value("primary_color"),
              "#0000FF");
    EXPECT_FALSE(player->is_color_picker_dialog_shown());
    EXPECT_TRUE(eventually_with_events([&] { return item("ColorPickerDialog") == nullptr; }, 2s));
    EXPECT_TRUE(
        eventually_with_events([&] { return glyph_color("sketch", "item_2") == QColor(0, 0, 255); }, 2s));
    drag(530);
    EXPECT_EQ(sketches(), before + 2);
    ASSERT_TRUE(shown_after([] { return true; }));
    shown = korvane::test::grab(*window);
    shown.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/drawing_blue.png"));
    EXPECT_GT(count_near(shown, 530, blue), 100) << "blue along the second sketch";
    EXPECT_GT(count_near(shown, 430, red), 100) << "the first stays red";
    const QPoint swatch =
        find(find(find(toolbar, "submenu_sketch"), "item_2"), "glyph")->mapToScene(QPointF(8, 8)).toPoint();
    EXPECT_TRUE(blue(shown.pixelColor(swatch)))
        << "the swatch's pixel " << shown.pixelColor(swatch).name().toStdString();

    // Sketch again: back to panning.
    click(find(find(toolbar, "sketch"), "glyph")->parentItem());
    EXPECT_EQ(gl_view->dragMode(), 0);
    EXPECT_TRUE(eventually_with_events([&] { return glyph_color("sketch") == grey; }, 2s));

    // Polygon: finish turns on once the shape has corners enough, and finishes it.
    click(find(find(toolbar, "polygon"), "glyph")->parentItem());
    ASSERT_EQ(gl_view->tapMode(), 4);
    auto finish_enabled = [&] {
        QQuickItem* finish = find(find(toolbar, "submenu_polygon"), "item_1");
        return finish && finish->isEnabled();
    };
    EXPECT_FALSE(finish_enabled());
    // Corners are players, each tapped on its disc; each tap waits out the double-click interval.
    for (const QPoint corner : {QPoint(387, 406), QPoint(843, 387), QPoint(233, 470)}) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, corner);
        run_events_for(
            std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100));
    }
    EXPECT_TRUE(eventually_with_events([&] { return gl_view->lastShapeFinishable(); }, 2s));
    EXPECT_TRUE(eventually_with_events(finish_enabled, 2s));
    click(find(find(toolbar, "submenu_polygon"), "item_1"));
    EXPECT_FALSE(gl_view->lastShapeFinishable());
    EXPECT_TRUE(eventually_with_events([&] { return !finish_enabled(); }, 2s));

    // Mode 1: the toolbar on the right, its sub-menu column first, the marker's swatches reversed
    // once the mode's toggle arrives.
    click(find(find(toolbar, "player_marker"), "glyph")->parentItem());
    profile.settings->set_value(DataStore::userInterfaceModeKey, 1);
    profile.center.post(NotificationNames::toggleUserInterfaceMode);
    QQuickItem* right = nullptr;
    ASSERT_TRUE(eventually_with_events(
        [&] {
            right = find(item("RightDrawingButtonsSlot"), "DrawingButtonsView");
            return right && right->isVisible() && find(right, "submenu_player_marker");
        },
        5s));
    const auto scene_x = [&](const char* name) { return find(right, name)->mapToScene(QPointF(0, 0)).x(); };
    EXPECT_LT(scene_x("sub_menu_view"), scene_x("main_menu_view"));
    auto* marker_row = find(right, "submenu_player_marker");
    EXPECT_LT(find(marker_row, "item_3")->mapToScene(QPointF(0, 0)).x(),
              find(marker_row, "item_2")->mapToScene(QPointF(0, 0)).x())
        << "the secondary swatch first";
    EXPECT_NEAR(
        marker_row->mapToScene(QPointF(marker_row->width(), 0)).x(),
        find(right, "sub_menu_view")->mapToScene(QPointF(find(right, "sub_menu_view")->width() - 5, 0)).x(),
        0.5)
        << "rows align to the tool column's side";
    ASSERT_TRUE(shown_after([] { return true; }));
    korvane::test::grab(*window).save(
        QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/drawing_mode1.png"));
    platform::settings_store_t::shared()->remove("subMenu");
}

TEST_F(SessionPlayerScreen, TheTrackingDialogShowsTheTracksOffsetAndPostsItThroughTheSyncEngine) {
    start();
    open_demo_recording();
    const auto tracks = store->recording().trackingStreams();
    ASSERT_EQ(tracks.size(), 1u);
    const Track& track = tracks[0];
    session().changeOffset(1.5f, track);
    session().selectTrackForFollow(track, false, false);

    auto* button = find(item("BottomView"), "tracking_button");
    ASSERT_TRUE(eventually_with_events([&] { return button->isVisible() && button->isEnabled(); }, 30s));
    ASSERT_TRUE(card_gone());
    click(button);
    ASSERT_TRUE(eventually_with_events([&] { return item("TrackingDialog") != nullptr; }, 2s));
    auto* dialog = item("TrackingDialog");
    auto* picker = find(dialog, "track_picker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 1);
    EXPECT_EQ(picker->property("displayText").toString(), "Tracking");
    auto* input = find(dialog, "number_input");
    EXPECT_EQ(input->property("text").toString().toDouble(), 1.5)
        << input->property("text").toString().toStdString();
    ASSERT_TRUE(shown_after([] { return true; }));
    korvane::test::grab(*window).save(
        QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/tracking_dialog.png"));

    // One stepper click: playback at once, from the track's own offset.
    click(find(dialog, "step_up"));
    EXPECT_NEAR(session().offsetForTrack(track), 1.54f, 1e-4f);
    EXPECT_NEAR(input->property("text").toString().toDouble(), 1.54, 1e-4);

    // "Pan / tilt", then "OK": followed, closed, and the update with that offset on the site.
    click(find(dialog, "pan_tilt_switch"));
    click(find(dialog, "ok_button"));
    EXPECT_TRUE(eventually_with_events([&] { return item("TrackingDialog") == nullptr; }, 2s));
    EXPECT_FALSE(player->is_tracking_dialog_shown());
    EXPECT_EQ(session().selectedTrackForFollow().toStdString(), track.name());
    EXPECT_TRUE(player->getPlayerView()->options().autoFollowPanTilt);
    nlohmann::json sent;
    ASSERT_TRUE(eventually_with_events(
        [&] {
            sent = nlohmann::json::parse(server->control("GET", "sync", "")).at("recordings");
            return !sent.empty();
        },
        30s))
        << profile.out.str();
    const std::string body = sent.dump();
    ASSERT_EQ(sent.size(), 1u) << body;
    const auto& offsets = sent[0].at("tracking_stream_offsets");
    ASSERT_EQ(offsets.size(), 1u) << "one offset, for the track: " << body;
    EXPECT_EQ(offsets[0].at("stream_id").get<std::string>(), track.ID());
    EXPECT_NEAR(offsets[0].at("offset_seconds").get<double>(), 1.54, 1e-5) << "the track's offset, stepped";
}

// The demo recording served as still recording, with a second active session of the site and
// its two cameras placed on the court.
void serve_as_live(korvane::test::site_server_t& server) {
    const std::string id = std::string(korvane::test::demo_recording().id);
    const auto file = korvane::test::short_demo_site() / "api/v2/recordings" / (id + ".json");
    std::ifstream in(file);
    auto document = nlohmann::json::parse(in);
    auto& recording = document.at("json");
    recording["is_live"] = true;
    // The panorama in the middle turned a quarter clockwise, the PTZ camera low on the left.
    recording["views"][0]["icon"] = {{"x", 0.5}, {"y", 0.5}, {"angle", 90.0}};
    recording["views"][1]["icon"] = {{"x", 0.25}, {"y", 0.75}, {"angle", 0.0}};
    const nlohmann::json sessions = {{"_meta", {{"status", "SUCCESS"}}},
                                     {"json",
                                      {{{"id", id}, {"name", "Demo match"}, {"court", {{"name", "Pitch"}}}},
                                       {{"id", "4ec00000-0000-4000-8000-00000000000b"},
                                        {"name", "Training"},
                                        {"court", {{"name", "Pitch 2"}}}}}}};
    server.script(
        nlohmann::json({{"path", "/api/v2/recordings/" + id}, {"method", "GET"}, {"body", document.dump()}})
            .dump());
    server.script(nlohmann::json({{"path", "/api/v2/recordings/active"}, {"body", sessions.dump()}}).dump());
    // The demo's sources are named apart from its streams: the PTZ camera's takes its stream's
    // name, as a site names them.
    std::ifstream sources_in(korvane::test::short_demo_site() / "api/v2/sources.json");
    auto sources = nlohmann::json::parse(sources_in);
    for (auto& entry : sources.at("json"))
        if (entry.at("friendly_name") == "PTZ camera")
            entry["name"] = recording["views"][1]["streams"][0];
    server.script(nlohmann::json({{"path", "/api/v2/sources"}, {"body", sources.dump()}}).dump());
    server.script(nlohmann::json({{"path", "/api/v2/recordings/" + id + "/tracking-streams"},
                                  {"method", "POST"},
                                  {"body", R"({"_meta": {"status": "SUCCESS"}, "json": {"created": true}})"}})
                      .dump());
}

TEST_F(SessionPlayerScreen, TheTopBarItsCamerasAndTheDialogsOfAStillRecordingSession) {
    start();
    serve_as_live(*server);
    open_demo_recording();
    ASSERT_TRUE(eventually_with_events(
        [&] { return store->active_sessions().size() == 2 && !store->sources().isEmpty(); }, 10s))
        << profile.out.str();

    // The bar: close, the title, the switcher, the one PTZ camera inline, the spinner's place
    // and the buffer bar at its right end.
    auto* top = item("TopView");
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(eventually_with_events([&] { return item("live_session_switcher")->isVisible(); }, 5s));
    EXPECT_TRUE(item("close_button")->isVisible());
    EXPECT_EQ(item("title")->property("text").toString(), player->get_title());
    ASSERT_TRUE(eventually_with_events([&] { return item("ptz_camera_0") != nullptr; }, 5s));
    EXPECT_EQ(item("ptz_camera_0")->findChild<QQuickItem*>("caption")->property("text").toString(),
              "PTZ camera");
    EXPECT_FALSE(item("ptz_selector")->isVisible()) << "one PTZ view sits in the bar";
    auto* buffer = item("BufferProgressBar");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size(), QSizeF(100, 8));
    EXPECT_NEAR(buffer->mapToScene(QPointF(100, 0)).x(), 1280 - 7.5, 1.0);
    auto* spinner = item("buffering_spinner");
    EXPECT_TRUE(spinner->isVisible()) << "it keeps its place";
    EXPECT_EQ(spinner->opacity(), player->is_buffering() ? 1.0 : 0.0);

    // The switcher's list holds the other session.
    click(item("live_session_switcher"));
    ASSERT_TRUE(item("live_session_list")->isVisible());
    auto* row = item("live_session_0");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QQuickItem*>("caption")->property("text").toString(), "Training (Pitch 2)");
    EXPECT_EQ(item("live_session_1"), nullptr);
    click(item("live_session_switcher"));
    EXPECT_FALSE(item("live_session_list")->isVisible());

    // The camera asks the window registry for its preview.
    click(item("ptz_camera_0"));
    ASSERT_EQ(windows->previews.size(), 1u);
    EXPECT_EQ(windows->previews[0].value("source_friendly_name").toString(), "PTZ camera");
    EXPECT_EQ(windows->previews[0].value("view_id").toString(), player->get_views()[1].id);
    EXPECT_TRUE(windows->previews[0].value("is_ptz").toBool());
    // The buffer bar in the grab, at 75 % over the bar's black: the black mark at its middle and,
    // right of it, the forward fill in the connection's colour.
    const QColor fill_before = buffer->property("fill_color").value<QColor>();
    ASSERT_TRUE(shown_after([&] { return true; }));
    const QImage bar_shot = korvane::test::grab(*window);
    bar_shot.save(QString::fromStdString((std::filesystem::temp_directory_path() / "top_bar.png").string()));
    const QPointF bar_origin = buffer->mapToScene(QPointF(0, 4));
    const QColor mark = bar_shot.pixelColor((bar_origin + QPointF(51, 0)).toPoint());
    EXPECT_LT(std::max({mark.red(), mark.green(), mark.blue()}), 30) << mark.name().toStdString();
    const QColor ahead = bar_shot.pixelColor((bar_origin + QPointF(80, 0)).toPoint());
    std::cout << "buffer bar ahead " << ahead.name().toStdString() << " for "
              << fill_before.name().toStdString() << " at forward " << player->forward_buffer_fill_fraction()
              << "\n";
    if (player->forward_buffer_fill_fraction() >= 0.7f &&
        buffer->property("fill_color").value<QColor>() == fill_before) {
        EXPECT_NEAR(ahead.red(), 0.75 * fill_before.red(), 25);
        EXPECT_NEAR(ahead.green(), 0.75 * fill_before.green(), 25);
        EXPECT_NEAR(ahead.blue(), 0.75 * fill_before.blue(), 25);
    }

    // The camera dialog: the court with the two icons, the view on screen ringed red (once the
    // loading card has gone from over the middle).
    ASSERT_TRUE(eventually_with_events([&] { return !item("loading_card")->isVisible(); }, 5s));
    const QString first_view = player->current_view_id();
    click(find(item("BottomView"), "camera_button"));
    ASSERT_TRUE(eventually_with_events([&] { return item("CameraDialog")->isVisible(); }, 2s));
    auto* dialog = item("CameraDialog");
    auto* icons = find(dialog, "CameraDialogIcons");
    ASSERT_NE(icons, nullptr);
    auto* pano = find(dialog, "camera_icon_0");
    auto* ptz = find(dialog, "camera_icon_1");
    ASSERT_TRUE(pano && ptz);
    EXPECT_EQ(pano->size(), QSizeF(50, 50));
    const QPointF centre = pano->mapToScene(QPointF(25, 25));
    EXPECT_NEAR(centre.x(), icons->mapToScene(QPointF(icons->width() / 2, 0)).x(), 0.5);
    EXPECT_NEAR(centre.y(), icons->mapToScene(QPointF(0, icons->height() / 2)).y(), 0.5);
    ASSERT_TRUE(shown_after([&] { return true; }));
    const QImage shot = korvane::test::grab(*window);
    shot.save(
        QString::fromStdString((std::filesystem::temp_directory_path() / "camera_dialog.png").string()));
    const auto at = [&](QPointF p) { return shot.pixelColor(p.toPoint()); };
    const bool pano_ringed = player->get_views()[0].id == first_view;
    QQuickItem* ringed = pano_ringed ? pano : ptz;
    // The ring: red on the circle's edge, at its top.
    const QColor ring = at(ringed->mapToScene(QPointF(25, 1)));
    std::cout << "ring " << ring.name().toStdString() << "\n";
    EXPECT_GT(ring.red(), 180);
    EXPECT_LT(ring.green(), 80);
    // The panorama at half height has the "down" image, its lens at the bottom: turned a
    // quarter clockwise it points left (a turn the other way would point right).
    EXPECT_EQ(find(pano, "image")->property("source").toUrl().fileName(), "camera-icon-pano-down.png");
    const QColor lens_left = at(centre - QPointF(15, 0));
    const QColor lens_right = at(centre + QPointF(15, 0));
    std::cout << "lens left " << lens_left.name().toStdString() << ", right "
              << lens_right.name().toStdString() << "\n";
    EXPECT_GT(lens_left.lightness(), 200);
    EXPECT_LT(lens_right.lightness(), 160);

    // A click on the other icon switches the picture and the dialog goes.
    click(pano_ringed ? ptz : pano);
    EXPECT_TRUE(eventually_with_events([&] { return player->current_view_id() != first_view; }, 5s));
    EXPECT_TRUE(eventually_with_events([&] { return !item("CameraDialog")->isVisible(); }, 2s));

    // The joystick track: a typed name and "Create" post it, recording starts and the bar shows
    // the red glyph; clicking it stops.
    player->set_is_joystick_track_dialog_shown(true);
    ASSERT_TRUE(eventually_with_events([&] { return item("JoystickTrackDialog")->isVisible(); }, 2s));
    ASSERT_TRUE(shown_after([&] { return true; }));
    korvane::test::grab(*window).save(QString::fromStdString(
        (std::filesystem::temp_directory_path() / "joystick_track_dialog.png").string()));
    click(item("joystick_track_name"));
    for (char c : std::string("  Coach view "))
        QTest::keyClick(window.get(), c);
    click(item("joystick_track_create"));
    ASSERT_TRUE(eventually_with_events([&] { return session().is_tracking(); }, 10s)) << profile.out.str();
    EXPECT_TRUE(eventually_with_events([&] { return !item("JoystickTrackDialog")->isVisible(); }, 2s));
    ASSERT_TRUE(eventually_with_events([&] { return item("track_stop")->isVisible(); }, 3s));
    ASSERT_TRUE(shown_after([&] { return true; }));
    korvane::test::grab(*window).save(
        QString::fromStdString((std::filesystem::temp_directory_path() / "track_stop.png").string()));
    click(item("track_stop_button"));
    EXPECT_FALSE(session().is_tracking());
    EXPECT_TRUE(eventually_with_events([&] { return !item("track_stop")->isVisible(); }, 3s));
    bool posted = false;
    for (const auto& entry : server->requests())
        if (entry.at("method") == "POST" &&
            entry.at("path").get<std::string>().find("/tracking-streams") != std::string::npos)
            posted = nlohmann::json::parse(entry.at("body").get<std::string>()).at("friendly_name") ==
                     "Coach view";
    EXPECT_TRUE(posted);

    // A track whose stream another producer holds at the relay: the centre names it, and "Take
    // Over" makes the session's player take the stream; the dialog goes once it has.
    korvane::io_context_runner_t runner(1, true);
    auto holder = std::make_unique<korvane::sensor_data_sender_t>(
        runner.io_context().get_executor(),
        korvane::schemas::uuid_t(std::string(korvane::test::demo_recording().id)), "joy-held",
        "tracking_data", false, korvane::test::loopback_server(server->port(), false),
        std::string("other-run:holder"), false, false);
    holder->run();
    ASSERT_TRUE(eventually_with_events([&] { return holder->succeeded(); }, 10s));
    player->start_recording_track(QUuid::createUuid(), "joy-held");
    ASSERT_TRUE(eventually_with_events([&] { return item("ConflictDialogSlot")->isVisible(); }, 20s));
    EXPECT_EQ(item("SensorConflictText")->property("text").toString(),
              "holder is currently tracking this stream");
    ASSERT_TRUE(shown_after([&] { return true; }));
    korvane::test::grab(*window).save(
        QString::fromStdString((std::filesystem::temp_directory_path() / "session_conflict.png").string()));
    click(item("TakeOverButton"));
    EXPECT_TRUE(eventually_with_events([&] { return !item("ConflictDialogSlot")->isVisible(); }, 20s));
    session().stopTracking();
    // Its socket would keep the runner's thread busy.
    holder.reset();
    runner.stop(true);

    // The close glyph goes back to the dashboard.
    click(item("close_button"));
    EXPECT_TRUE(eventually_with_events(
        [&] { return store->selected_view() == DataStore::SelectedView::Dashboard; }, 2s));
}

} // namespace
