// The external-monitor registry on the binary's X server, whose screen 1 stands for an extra
// monitor: which screens it lists, the placeholder and the mirror in X grabs of that screen, the
// player's target handed over and back (from another thread too), a vanished screen, Esc,
// covering the main window's screen, a session player over the demo site mirroring its picture,
// and a player view drawing into the mirror meanwhile.

#include "Classes/ExternalMonitor.hpp"
#include "Classes/GLPlayerViewItem.hpp"
#include "Classes/SessionPlayer.hpp"
#include "Classes/VulkanView.hpp"

#include "networking/transport/server_config.hpp"
#include "renderer/offscreen_target.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/qt_vulkan_test.hpp"
#include "support/site_server.hpp"
#include "support/vulkan_frames.hpp"
#include "tests/src/Classes/view_host/view_host_fakes.hpp"
#include "tools/ui_preview/window_pictures.hpp"

#include <QGuiApplication>
#include <QPixmap>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using korvane::test::eventually_with_events;
using target_t = my_vulkan::helpers::render_target_t;

const QColor logo_colour(200, 30, 40);
const QColor grey(204, 204, 204);

bool near(QColor a, QColor b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor pixel_of(QScreen* screen, QPoint at) {
    return screen->grabWindow(0).toImage().pixelColor(at);
}

TEST(ExternalMonitorNames, BuiltInPanelsAndStableTags) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"eDP-1", true},   {"LVDS1", true}, {"DSI-0", true},
        {"HDMI-1", false}, {"DP-2", false}, {"screen", false},
    };
    for (const auto& [name, built_in] : cases)
        EXPECT_EQ(ExternalMonitor::isBuiltIn(name), built_in) << name.toStdString();
    // FNV-1a's offset basis for no text: the hash is the same on every run.
    EXPECT_EQ(quint64(ExternalMonitor::tagForName("")), 0xcbf29ce484222325ull);
    EXPECT_EQ(ExternalMonitor::tagForName("HDMI-1"), ExternalMonitor::tagForName("HDMI-1"));
    EXPECT_NE(ExternalMonitor::tagForName("HDMI-1"), ExternalMonitor::tagForName("HDMI-2"));
}

class ExternalMonitorScreensTest : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the X server has two screens";
    }
    void TearDown() override {
        monitor.reset();
        qt_vulkan_test::graphics_test::TearDown();
    }

    QScreen* extra() const { return QGuiApplication::screens().at(1); }

    // Over the screens the list holds, which the test may change.
    void make(ExternalMonitor::config_t config = {}) {
        screens = QGuiApplication::screens();
        config.screens = [this] { return screens; };
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(logo_colour);
        config.placeholder = logo;
        config.follow_screens = false;
        monitor = std::make_unique<ExternalMonitor>(std::move(config));
    }

    ConnectedScreen* entry_on_extra() const {
        for (const auto& entry : monitor->connectedScreens())
            if (entry->screen() == extra())
                return entry.get();
        return nullptr;
    }

    // What a player does with the mirror's target: records it and draws into it on request.
    struct player_t {
        std::optional<target_t> target;
        int added = 0;
        std::vector<bool> removed_was_same;
        ExternalMonitorTargets::target_callback_t add() {
            return [this](const target_t& t) {
                target = t;
                ++added;
            };
        }
        ExternalMonitorTargets::target_callback_t destroyed() {
            return [this](const target_t& t) {
                removed_was_same.push_back(target && target->same_target(t));
                target.reset();
            };
        }
    };

    bool shows(QColor colour, QPoint at) const {
        return eventually_with_events([&] { return near(pixel_of(extra(), at), colour); });
    }

    QList<QScreen*> screens;
    std::unique_ptr<ExternalMonitor> monitor;
};

TEST_F(ExternalMonitorScreensTest, ListsEveryScreenOfSeveralAndNoneOfOne) {
    make();
    const auto infos = monitor->getMonitorInfos();
    ASSERT_EQ(infos.size(), 2);
    // Both X screens are called alike: the second is numbered, so that the tags differ.
    EXPECT_EQ(infos[0].name, QGuiApplication::screens()[0]->name());
    EXPECT_EQ(infos[1].name, QGuiApplication::screens()[1]->name() + " (2)");
    EXPECT_EQ(infos[1].tag, ExternalMonitor::tagForName(infos[1].name));
    EXPECT_NE(infos[0].tag, infos[1].tag);
    EXPECT_FALSE(infos[0].enabled || infos[1].enabled);

    QSignalSpy changed(monitor.get(), &ExternalMonitor::screensChanged);
    screens = {QGuiApplication::screens()[0]};
    monitor->syncScreens();
    EXPECT_TRUE(monitor->getMonitorInfos().isEmpty());
    EXPECT_EQ(changed.count(), 1);
    monitor->setScreenEnabled(true, infos[1].tag);
    EXPECT_TRUE(monitor->getMonitorInfos().isEmpty());
}

TEST_F(ExternalMonitorScreensTest, SwitchedOnScreenShowsThePlaceholderUntilEscSwitchesItOff) {
    make();
    ConnectedScreen* entry = entry_on_extra();
    ASSERT_NE(entry, nullptr);
    EXPECT_FALSE(entry->window()->isVisible());
    monitor->setScreenEnabled(true, entry->tag());
    EXPECT_TRUE(monitor->getMonitorInfos()[1].enabled);
    const QSize size = extra()->geometry().size();
    EXPECT_EQ(entry->window()->geometry(), extra()->geometry());
    EXPECT_TRUE(entry->window()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(entry->window()->flags().testFlag(Qt::FramelessWindowHint));
    // The logo at the origin, the grey everywhere else.
    EXPECT_TRUE(shows(logo_colour, {5, 5}));
    EXPECT_TRUE(near(pixel_of(extra(), {35, 15}), logo_colour));
    EXPECT_TRUE(near(pixel_of(extra(), {45, 5}), grey));
    EXPECT_TRUE(near(pixel_of(extra(), {size.width() - 3, size.height() - 3}), grey));

    QTest::keyClick(entry->window(), Qt::Key_Escape);
    EXPECT_FALSE(entry->enabled());
    EXPECT_FALSE(entry->window()->isVisible());
    EXPECT_FALSE(monitor->getMonitorInfos()[1].enabled);
}

TEST_F(ExternalMonitorScreensTest, MirrorShowsThePlayersPictureAndHandsTheTargetBack) {
    make();
    ConnectedScreen* entry = entry_on_extra();
    ASSERT_NE(entry, nullptr);
    player_t player;
    // The player registers from its render thread.
    std::thread([&] { monitor->addRenderTarget(player.add(), player.destroyed()); }).join();
    EXPECT_EQ(player.added, 0) << "nothing is switched on";
    monitor->setScreenEnabled(true, entry->tag());
    ASSERT_TRUE(eventually_with_events([&] { return player.added == 1; }));
    ASSERT_TRUE(player.target);
    EXPECT_TRUE(entry->mirroring());

    ASSERT_TRUE(player.target->color_format);
    vulkan_test::frame_drawer_t drawer(device().get(), *player.target->color_format, *player.target);
    const QPoint centre(extra()->geometry().width() / 2, extra()->geometry().height() / 2);
    EXPECT_TRUE(eventually_with_events([&] {
        drawer.frame({0.1f, 0.2f, 0.9f, 1.0f});
        return near(pixel_of(extra(), centre), QColor(26, 51, 230), 4) &&
               near(pixel_of(extra(), {5, 5}), QColor(26, 51, 230), 4);
    })) << "the mirror covers the placeholder";
    {
        // The drawer's pass and framebuffers go with the test: its frames end first.
        std::lock_guard lock(device().graphics_queue());
        device().wait_idle();
    }

    // Mirroring ends: the placeholder again, the same target handed back.
    monitor->removeRenderTarget();
    ASSERT_EQ(player.removed_was_same, std::vector<bool>{true});
    EXPECT_TRUE(shows(logo_colour, {5, 5}));
    EXPECT_FALSE(entry->mirroring());

    // A later registration reaches the entry switched on, and switching off hands it back.
    monitor->addRenderTarget(player.add(), player.destroyed());
    ASSERT_TRUE(eventually_with_events([&] { return player.added == 2; }));
    monitor->setScreenEnabled(false, entry->tag());
    EXPECT_EQ(player.removed_was_same, (std::vector<bool>{true, true}));
    // The held pair reaches it again when it is switched on once more.
    monitor->setScreenEnabled(true, entry->tag());
    EXPECT_TRUE(eventually_with_events([&] { return player.added == 3; }));
    monitor->removeRenderTarget();
}

TEST_F(ExternalMonitorScreensTest, VanishedScreenHandsBackItsTargetBeforeItsEntryGoes) {
    make();
    const qint64 tag = entry_on_extra()->tag();
    player_t player;
    bool listed_at_removal = false;
    auto destroyed = player.destroyed();
    monitor->addRenderTarget(player.add(), [&](const target_t& t) {
        listed_at_removal = monitor->getConnectedScreenWithTag(tag) != nullptr;
        destroyed(t);
    });
    monitor->setScreenEnabled(true, tag);
    ASSERT_TRUE(eventually_with_events([&] { return player.added == 1; }));
    screens.removeAll(extra());
    monitor->syncScreens();
    EXPECT_EQ(player.removed_was_same, std::vector<bool>{true});
    EXPECT_TRUE(listed_at_removal);
    EXPECT_TRUE(monitor->connectedScreens().empty());

    // The screen back: a new entry, off, which the held pair reaches once it is switched on.
    screens = QGuiApplication::screens();
    monitor->syncScreens();
    ASSERT_EQ(monitor->getMonitorInfos().size(), 2);
    EXPECT_FALSE(monitor->getMonitorInfos()[1].enabled);
    monitor->setScreenEnabled(true, tag);
    EXPECT_TRUE(eventually_with_events([&] { return player.added == 2; }));
    monitor->removeRenderTarget();
}

TEST_F(ExternalMonitorScreensTest, CoveringTheMainWindowsScreenAsksFirst) {
    QWindow main;
    main.setScreen(extra());
    std::vector<std::function<void(bool)>> questions;
    ExternalMonitor::config_t config;
    config.main_window = [&] { return &main; };
    config.confirm_cover_main_window = [&](const ExternalMonitorInfo& info,
                                           std::function<void(bool)> answer) {
        EXPECT_EQ(info.name, QGuiApplication::screens()[1]->name() + " (2)");
        questions.push_back(std::move(answer));
    };
    make(std::move(config));
    const auto infos = monitor->getMonitorInfos();
    monitor->setScreenEnabled(true, infos[0].tag);
    EXPECT_TRUE(questions.empty()) << "another screen";
    EXPECT_TRUE(monitor->getMonitorInfos()[0].enabled);

    monitor->setScreenEnabled(true, infos[1].tag);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_FALSE(monitor->getMonitorInfos()[1].enabled) << "not before the answer";
    questions[0](false);
    EXPECT_FALSE(monitor->getMonitorInfos()[1].enabled);
    monitor->setScreenEnabled(true, infos[1].tag);
    ASSERT_EQ(questions.size(), 2u);
    questions[1](true);
    EXPECT_TRUE(monitor->getMonitorInfos()[1].enabled);

    // Answered after the screen went: nothing happens.
    monitor->setScreenEnabled(false, infos[1].tag);
    monitor->setScreenEnabled(true, infos[1].tag);
    ASSERT_EQ(questions.size(), 3u);
    screens = {QGuiApplication::screens()[0]};
    monitor->syncScreens();
    questions[2](true);
    EXPECT_TRUE(monitor->getMonitorInfos().isEmpty());
    // And after the registry's end.
    monitor->setScreenEnabled(true, infos[1].tag);
    screens = QGuiApplication::screens();
    monitor->syncScreens();
    monitor->setScreenEnabled(true, infos[1].tag);
    ASSERT_EQ(questions.size(), 4u);
    monitor.reset();
    questions[3](true);
}

TEST_F(ExternalMonitorScreensTest, MirroredViewMatchesAnOffscreenRenderOfTheSameFrame) {
    make();
    ConnectedScreen* entry = entry_on_extra();
    player_t player;
    monitor->addRenderTarget(player.add(), player.destroyed());
    monitor->setScreenEnabled(true, entry->tag());
    ASSERT_TRUE(eventually_with_events([&] { return bool(player.target); }));

    // The player's renderer draws into the mirror and, for the reference, offscreen at its size.
    const QSize size = extra()->geometry().size();
    const auto width = std::uint32_t(size.width()), height = std::uint32_t(size.height());
    auto view = view_host_test::markers_view(device(), width, height);
    const auto reference = view->add_target(*player.target);
    std::unique_ptr<korvane::offscreen_target_vulkan_t> offscreen;
    view->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
        offscreen = std::make_unique<korvane::offscreen_target_vulkan_t>(backend, width, height);
        offscreen->set_enabled(true);
    });
    view->draw(false);
    const auto expected = view->with_scene(
        [&](korvane::view_backend_vulkan_t&, korvane::view_t::content_t&) { return offscreen->read_bgra(); });
    ASSERT_EQ(expected.cols, int(width));
    ASSERT_EQ(expected.rows, int(height));

    auto psnr_of = [&](const QImage& shot) {
        double sum = 0;
        for (int y = 0; y < int(height); ++y)
            for (int x = 0; x < int(width); ++x) {
                const QRgb p = shot.pixel(x, y);
                // The read-back holds the view's own channel order, red first.
                const int got[3] = {qRed(p), qGreen(p), qBlue(p)};
                for (int c = 0; c < 3; ++c) {
                    const double d = double(got[c]) - double(expected(y, x)[c]);
                    sum += d * d;
                }
            }
        const double mse = sum / double(width * height * 3);
        return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    };
    // The mirror window shows the frame once its next frame samples it: wait for the draw.
    double psnr = 0;
    eventually_with_events([&] {
        view->draw(false);
        psnr = psnr_of(extra()->grabWindow(0).toImage());
        return psnr >= 35;
    });
    EXPECT_GE(psnr, 35.0);
    std::cout << "mirror against offscreen: " << psnr << " dB" << std::endl;

    view->with_scene([&](korvane::view_backend_vulkan_t& backend, korvane::view_t::content_t&) {
        offscreen->remove(backend);
    });
    monitor->removeRenderTarget();
    view->remove_target(reference);
    {
        std::lock_guard lock(device().graphics_queue());
        device().wait_idle();
    }
}

// A session player over the demo site's recording, paused, mirrored through its own switch onto
// the screen switched on: the mirror shows the picture an offscreen render of the same frame at
// the mirror's size shows, from a player view of another size; mirroring off hands the target
// back and the placeholder returns.
TEST_F(ExternalMonitorScreensTest, MirroredSessionMatchesAnOffscreenRenderOfItsFrame) {
    make();
    ConnectedScreen* entry = entry_on_extra();
    ASSERT_NE(entry, nullptr);
    monitor->setScreenEnabled(true, entry->tag());
    ASSERT_TRUE(shows(logo_colour, {5, 5}));

    korvane::test::site_server_t site({korvane::test::short_demo_site().string(), false, true});
    GLPlayerViewItem* item = nullptr;
    SessionPlayer::config_t config;
    config.view_factory = view_host_test::noting_factory(item);
    // The registry outlives the player, which only refers to it.
    config.external_monitor = std::shared_ptr<ExternalMonitorTargets>(std::shared_ptr<void>(), monitor.get());
    auto player =
        std::make_unique<SessionPlayer>(config, QRectF(0, 0, 480, 270), korvane::test::demo_recording(),
                                        std::nullopt, SessionPlayer::subscription_factory_t{});
    ASSERT_NE(item, nullptr);
    std::unique_ptr<QQuickWindow> window;
    ASSERT_NO_THROW(window = view_host_test::shown_window_for(*item, {480, 270}));
    const auto release = [&] {
        player->destroy();
        player.reset();
        window.reset();
        std::lock_guard lock(device().graphics_queue());
        device().wait_idle();
    };
    korvane::server_config_t server("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(site.port()));
    server.is_remote_connection = true;
    player->connect(server);
    // The single camera's view: one stream to decode.
    const auto views = player->getDataSource()->manifest().views;
    const auto single =
        std::find_if(views.begin(), views.end(), [](const auto& view) { return !view.is_pano(); });
    ASSERT_NE(single, views.end());
    player->setViewIndex(std::size_t(single - views.begin()), false, false);
    ASSERT_TRUE(eventually_with_events(
        [&] { return player->loading_state() == SessionPlayer::ready && item->hasFrame(); }, 60s));
    player->pause();
    player->seekTo(2, false);
    ASSERT_TRUE(eventually_with_events([&] { return std::abs(player->position() - 2) < 0.1f; }, 30s));

    // Switched on while paused, the mirror is registered by the next refresh.
    player->setMirroringEnabled(true);
    ASSERT_TRUE(eventually_with_events(
        [&] { return entry->mirroring() && player->getCaptureTargets().size() == 1; }, 30s));
    EXPECT_FALSE(player->is_playing());

    const QSize size = extra()->geometry().size();
    double psnr = 0;
    QImage shown;
    const bool matched = eventually_with_events(
        [&] {
            if (std::abs(player->position() - 2) > 0.1f)
                return false;
            const auto expected = korvane::test::read_back(*item->getCppView(), std::uint32_t(size.width()),
                                                           std::uint32_t(size.height()));
            shown = extra()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGBA8888);
            psnr = korvane::test::psnr(shown, expected, shown.height());
            return psnr >= 35;
        },
        30s);
    std::cout << "mirrored session at " << player->position() << " s against offscreen: " << psnr << " dB"
              << std::endl;
    EXPECT_TRUE(matched);
    EXPECT_GE(psnr, 35.0);
    // The camera's picture, not a blank screen matching a blank render.
    const cv::Mat grabbed(shown.height(), shown.width(), CV_8UC4, shown.bits(),
                          std::size_t(shown.bytesPerLine()));
    cv::Scalar mean, deviation;
    cv::meanStdDev(grabbed, mean, deviation);
    EXPECT_GT(deviation[0] + deviation[1] + deviation[2], 30.0);
    EXPECT_GT(mean[1], mean[0]) << "more green than red: the pitch";
    shown.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/mirrored_session.png"));

    // Off: the player has its target back, the switched-on screen its placeholder.
    player->setMirroringEnabled(false);
    EXPECT_TRUE(player->getCaptureTargets().empty());
    EXPECT_FALSE(entry->mirroring());
    EXPECT_TRUE(entry->enabled());
    EXPECT_FALSE(entry->hasCallbacks());
    EXPECT_TRUE(shows(logo_colour, {5, 5}));
    release();
}

// Shows one grey picture at every refresh, on the player view's render thread.
struct grey_picture_t : RendererDelegate {
    GLPlayerViewItem* view = nullptr;
    korvane::frame_ptr_t<VkDescriptorImageInfo> picture;
    std::atomic<int> shown{0};
    bool prepareRendering(double, double) override {
        if (view->consumeVideo({picture}, korvane::time_point_t::from_seconds(1.0), std::nullopt))
            ++shown;
        return true;
    }
};

// A player view drawing into the mirror on a render thread of its own, as a mirroring session's
// does, while the main thread switches the screen off, takes the screen away and ends the
// registry with its entries: each time the target goes back to the player before its images go,
// while the mirror window's own frames sample them; validation names any image or view destroyed
// while a frame still uses it.
TEST_F(ExternalMonitorScreensTest, MirrorDrawnWhileItsScreenIsSwitchedOffRemovedAndDestroyed) {
    grey_picture_t delegate;
    GLPlayerView::config_t config;
    config.renderer_delegate = &delegate;
    GLPlayerViewItem view(config);
    delegate.view = &view;
    view.suspend();
    view.prepareWithView(view_host_test::demo_view(false), std::nullopt, korvane::field_type_t::soccer, false,
                         std::nullopt);
    {
        my_vulkan::command_pool_t pool(device().get(), device().transfer_queue());
        delegate.picture = std::make_shared<view_host_test::grey_frame_t>(device(), pool, 128);
    }
    std::atomic<int> added{0}, removed{0};
    const auto add = [&](const target_t& target) {
        view.addTarget(target);
        ++added;
    };
    const auto destroyed = [&](const target_t& target) {
        view.removeTarget(target);
        ++removed;
    };
    const auto remake = [&] {
        make();
        monitor->addRenderTarget(add, destroyed);
    };
    remake();

    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (double t = 0; !stop; t += 1 / 60.0) {
            view.renderWithTimestamp(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        monitor->setScreenEnabled(true, entry_on_extra()->tag());
        ASSERT_TRUE(eventually_with_events([&] { return added == round + 1; }));
        const int shown = delegate.shown;
        ASSERT_TRUE(eventually_with_events([&] { return delegate.shown > shown + 5; }));
        korvane::test::run_events_for(std::chrono::milliseconds(50));
        switch (round % 3) {
        case 0:
            monitor->setScreenEnabled(false, entry_on_extra()->tag());
            break;
        case 1:
            screens.removeAll(extra());
            monitor->syncScreens();
            screens = QGuiApplication::screens();
            monitor->syncScreens();
            break;
        default:
            monitor.reset();
            remake();
            break;
        }
        EXPECT_EQ(removed, round + 1);
    }
    stop = true;
    render.join();
    monitor->removeRenderTarget();
    monitor.reset();
    view.destroy();
    EXPECT_EQ(added, removed);
}

} // namespace
