// The preview window as a person sees it: the short demo site's panorama played by the session
// player in the Qt Quick scene, grabbed from the X server, against the same view drawn by the
// core view into an offscreen target of the item's pixel size.

#include "support/qt_vulkan_main.hpp"

#include "tools/ui_preview/preview_window.hpp"
#include "tools/ui_preview/window_pictures.hpp"

#include "renderer/offscreen_target.hpp"
#include "renderer/view.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <opencv2/core.hpp>

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

namespace {

using korvane::test::demo_recording;
using korvane::test::eventually_with_events;
using korvane::test::grab;
using korvane::test::psnr;
using korvane::test::read_back;
using ui_preview::preview_window_t;

constexpr float paused_at = 3.0f;

class PreviewWindow : public qt_vulkan_test::graphics_test {
protected:
    void SetUp() override {
        server = std::make_unique<korvane::test::site_server_t>(
            korvane::test::site_server_t::config_t{korvane::test::short_demo_site().string(), false, true});
        korvane::server_config_t site("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                      std::to_string(server->port()));
        site.is_remote_connection = true;
        preview_window_t::config_t config{site, demo_recording()};
        window = std::make_unique<preview_window_t>(std::move(config));
        QObject::connect(
            &window->window(), &QQuickWindow::frameSwapped, &window->window(), [this] { ++frames; },
            Qt::DirectConnection);
    }
    void TearDown() override {
        window.reset();
        server.reset();
        graphics_test::TearDown();
    }

    // Two frames shown after the condition held: the newest image is on the screen.
    bool shown_after(const std::function<bool()>& condition) {
        if (!eventually_with_events(condition, std::chrono::seconds(60)))
            return false;
        const int from = frames;
        return eventually_with_events([&] { return frames >= from + 2; });
    }

    void save(const QImage& image, const std::string& name) {
        image.save(QString::fromStdString(std::string(KORVANE_TEST_BINARY_DIR) + "/" + name + ".png"));
    }

    std::unique_ptr<korvane::test::site_server_t> server;
    std::unique_ptr<preview_window_t> window;
    std::atomic<int> frames{0};
};

TEST_F(PreviewWindow, ShowsThePausedPanoramaAsTheOffscreenViewDrawsIt) {
    auto& player = window->player();
    ASSERT_TRUE(eventually_with_events([&] { return player.loading_state() == SessionPlayer::ready; },
                                       std::chrono::seconds(60)))
        << "loading state " << player.loading_state();
    player.pause();
    player.seekTo(paused_at, false);
    auto* view = window->view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(shown_after([&] {
        return std::abs(player.position() - paused_at) < 0.05f && view->hasFrame();
    })) << "position "
        << player.position();

    EXPECT_EQ(view->width(), 1280);
    EXPECT_EQ(view->height(), 720);
    // The fixed 16:9 ratio is single precision: a hair over 1280 wide, images of 1280.
    EXPECT_NEAR(view->renderingSize().width(), 1280, 1e-3);
    EXPECT_EQ(view->renderingSize().height(), 720);
    EXPECT_EQ(view->imageExtent().width, 1280u);
    EXPECT_EQ(view->imageExtent().height, 720u);
    EXPECT_EQ(player.loading_state(), SessionPlayer::ready);

    const QImage shown = grab(window->window());
    save(shown, "preview_1280x720");
    ASSERT_EQ(shown.width(), 1280);
    ASSERT_EQ(shown.height(), 720);
    const auto expected = read_back(*view->getCppView(), 1280, 720);
    ASSERT_EQ(expected.cols, 1280);
    const int bar_top = 720 - preview_window_t::bar_height;
    const double shown_psnr = psnr(shown, expected, bar_top);
    EXPECT_GE(shown_psnr, 40.0);
    std::cout << "PSNR of the shown picture " << shown_psnr << " dB\n";

    // Under the bar: the bar's colour blended over the picture.
    const QColor bar = preview_window_t::bar_color;
    const double alpha = bar.alphaF();
    const double colour[3] = {bar.redF() * 255, bar.greenF() * 255, bar.blueF() * 255};
    int worst = 0;
    for (int y = bar_top + 1; y < 720; y += 7)
        for (int x = 0; x < 1280; x += 5)
            for (int c = 0; c < 3; ++c) {
                const double blended = alpha * colour[c] + (1 - alpha) * expected(y, x)[c];
                worst =
                    std::max(worst, int(std::lround(std::abs(blended - shown.constScanLine(y)[x * 4 + c]))));
            }
    EXPECT_LE(worst, 3);

    // Square: the images cover the item at 16:9 and the node shows their middle.
    window->window().resize(800, 800);
    ASSERT_TRUE(shown_after([&] { return view->imageExtent().width == 1422 && view->height() == 800; }));
    EXPECT_EQ(view->width(), 800);
    EXPECT_EQ(view->imageExtent().height, 800u);
    const QImage square = grab(window->window());
    save(square, "preview_800x800");
    ASSERT_EQ(square.width(), 800);
    ASSERT_EQ(square.height(), 800);
    const auto covering = read_back(*view->getCppView(), 1422, 800);
    const double square_psnr = psnr(square, covering, 800 - preview_window_t::bar_height, (1422 - 800) / 2);
    EXPECT_GE(square_psnr, 40.0);
    std::cout << "PSNR of the square picture " << square_psnr << " dB\n";
    // Above the pitch the background; on it, grass.
    const auto pixel = [&](int x, int y) { return square.pixelColor(x, y); };
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{790, 10}, std::pair{400, 40}})
        EXPECT_EQ(pixel(x, y), QColor(0, 0, 0)) << x << "," << y;
    const QColor grass = pixel(300, 500);
    EXPECT_GT(grass.green(), grass.red() + 40);
    EXPECT_GT(grass.green(), grass.blue() + 40);
}

} // namespace
