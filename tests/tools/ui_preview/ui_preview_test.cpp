// The preview window as a person sees it: the short demo site's panorama played by the session
// player in the Qt Quick scene, grabbed from the X server, against the same view drawn by the
// core view into an offscreen target of the item's pixel size.

#include "support/qt_vulkan_main.hpp"

#include "tools/ui_preview/preview_window.hpp"
#include "tools/ui_preview/window_pictures.hpp"

#include "Joystick/JoystickService.hpp"
#include "renderer/offscreen_target.hpp"
#include "renderer/shapes/label.hpp"
#include "renderer/shapes/text_data.hpp"
#include "renderer/view.hpp"
#include "src/Classes/qt_wait.hpp"
#include "support/demo_site.hpp"
#include "support/site_server.hpp"
#include "support/virtual_joystick.hpp"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <opencv2/core.hpp>

#include <cmath>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using korvane::test::demo_recording;
using korvane::test::eventually_with_events;
using korvane::test::grab;
using korvane::test::psnr;
using korvane::test::read_back;
using korvane::test::run_events_for;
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

    // The demo panorama ready, paused and shown at the pause.
    void show_paused() {
        auto& player = window->player();
        ASSERT_TRUE(eventually_with_events([&] { return player.loading_state() == SessionPlayer::ready; },
                                           std::chrono::seconds(60)));
        player.pause();
        player.seekTo(paused_at, false);
        auto* view = window->view();
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(
            shown_after([&] { return std::abs(player.position() - paused_at) < 0.05f && view->hasFrame(); }));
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

    // The view's image holds alpha below 1 where it blended overlays in; the window shows the
    // picture's own colours there too, not the window's colour through it (the scene on the
    // software driver has no depth buffer and so blends every node).
    int translucent = 0, worst_translucent = 0;
    for (int y = 0; y < bar_top; ++y)
        for (int x = 0; x < 1280; ++x) {
            if (expected(y, x)[3] == 255)
                continue;
            ++translucent;
            for (int c = 0; c < 3; ++c)
                worst_translucent =
                    std::max(worst_translucent,
                             std::abs(int(shown.constScanLine(y)[x * 4 + c]) - int(expected(y, x)[c])));
        }
    EXPECT_GT(translucent, 1000);
    EXPECT_LE(worst_translucent, 2);

    // At half opacity the picture blends over the window's colour: against the view's picture
    // read back again, since the scene may have changed since the first grab.
    view->setOpacity(0.5);
    ASSERT_TRUE(shown_after([] { return true; }));
    const QImage faded = grab(window->window());
    const auto now_drawn = read_back(*view->getCppView(), 1280, 720);
    view->setOpacity(1);
    const QColor background = window->window().color();
    const int under[3] = {background.red(), background.green(), background.blue()};
    int worst_faded = 0;
    for (int y = 1; y < bar_top; y += 7)
        for (int x = 0; x < 1280; x += 5) {
            if (now_drawn(y, x)[3] != 255)
                continue;
            for (int c = 0; c < 3; ++c) {
                const double blended = 0.5 * now_drawn(y, x)[c] + 0.5 * under[c];
                const int d = int(std::lround(std::abs(blended - faded.constScanLine(y)[x * 4 + c])));
                worst_faded = std::max(worst_faded, d);
            }
        }
    EXPECT_LE(worst_faded, 2);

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

namespace {

int luminance(QRgb c) {
    return (qRed(c) * 3 + qGreen(c) * 6 + qBlue(c)) / 10;
}

// The shift of the region's content from one picture to the next along one axis: the offset
// whose pixels differ least, searched within the range.
int content_shift(const QImage& before, const QImage& after, QRect region, bool horizontal, int range) {
    // Luminances read once: the search compares every sampled pixel at every shift.
    const auto luminances = [](const QImage& image) {
        std::vector<int> values(std::size_t(image.width()) * std::size_t(image.height()));
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                values[std::size_t(y) * std::size_t(image.width()) + std::size_t(x)] =
                    luminance(image.pixel(x, y));
        return values;
    };
    const auto from = luminances(before), to = luminances(after);
    const auto at = [](const std::vector<int>& values, const QImage& image, int x, int y) {
        return values[std::size_t(y) * std::size_t(image.width()) + std::size_t(x)];
    };
    long best = -1;
    int best_shift = 0;
    for (int shift = -range; shift <= range; ++shift) {
        long sum = 0;
        for (int y = region.top(); y < region.bottom(); y += 3)
            for (int x = region.left(); x < region.right(); x += 3) {
                const int ax = horizontal ? x - shift : x;
                const int ay = horizontal ? y : y - shift;
                if (ax < 0 || ay < 0 || ax >= before.width() || ay >= before.height())
                    continue;
                sum += std::abs(at(from, before, ax, ay) - at(to, after, x, y));
            }
        if (best < 0 || sum < best) {
            best = sum;
            best_shift = shift;
        }
    }
    return best_shift;
}

// Pixels that differ by more than a little between two pictures within the box.
int changed_pixels(const QImage& a, const QImage& b, QRect box) {
    int count = 0;
    for (int y = std::max(0, box.top()); y < std::min(a.height(), box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x < std::min(a.width(), box.right()); ++x)
            if (std::abs(luminance(a.pixel(x, y)) - luminance(b.pixel(x, y))) > 40)
                ++count;
    return count;
}

} // namespace

TEST_F(PreviewWindow, InputMovesThePictureTheWayAPersonExpects) {
    ASSERT_NO_FATAL_FAILURE(show_paused());
    auto* view = window->view();
    auto& w = window->window();
    const auto ptz = [&] {
        const auto p = view->getPTZ();
        return glm::vec3((*p)[0], (*p)[1], (*p)[2]);
    };
    const auto settle = [&] { ASSERT_TRUE(shown_after([] { return true; })); };
    // That long and over a few refreshes, however slowly the window draws.
    const auto held_for = [&](int ms) {
        const int from = frames;
        run_events_for(std::chrono::milliseconds(ms));
        ASSERT_TRUE(eventually_with_events([&] { return frames >= from + 4; }));
    };
    // Above the bar, away from the edges.
    const QRect middle(200, 150, 880, 350);

    // A drag to the right: the picture follows the pointer.
    QImage before = grab(w);
    glm::vec3 was = ptz();
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(500, 330));
    for (int i = 1; i <= 20; ++i) {
        QTest::mouseMove(&w, QPoint(500 + 10 * i, 330));
        run_events_for(std::chrono::milliseconds(10));
    }
    // Held still before the release: no flick carries it on.
    run_events_for(std::chrono::milliseconds(150));
    QTest::mouseMove(&w, QPoint(701, 330));
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(701, 330));
    run_events_for(std::chrono::milliseconds(300));
    settle();
    QImage after = grab(w);
    save(after, "preview_dragged");
    const int dragged = content_shift(before, after, middle, true, 320);
    EXPECT_GT(dragged, 120) << "the picture moved with the pointer";
    EXPECT_LT(dragged, 300);
    EXPECT_NE(ptz().x, was.x);
    std::cout << "drag of 201 px moved the picture by " << dragged << " px\n";

    // The wheel zooms about the pointer: the sides move apart.
    before = after;
    was = ptz();
    {
        const QPointF at(640, 324);
        QWheelEvent wheel(at, w.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&w, &wheel);
    }
    run_events_for(std::chrono::milliseconds(300));
    settle();
    after = grab(w);
    save(after, "preview_zoomed");
    EXPECT_GT(ptz().z, was.z * 1.1f);
    EXPECT_LT(content_shift(before, after, QRect(150, 200, 250, 250), true, 120), -10);
    EXPECT_GT(content_shift(before, after, QRect(880, 200, 250, 250), true, 120), 10);

    // Shift and the wheel: a sideways drag of the picture.
    before = after;
    {
        const QPointF at(640, 324);
        QWheelEvent wheel(at, w.mapToGlobal(at), QPoint(20, 0), QPoint(20, 0), Qt::NoButton,
                          Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&w, &wheel);
    }
    settle();
    after = grab(w);
    const int shifted = content_shift(before, after, middle, true, 320);
    EXPECT_GT(shifted, 40) << "shift-wheel drags the picture the way of the wheel";

    // Keys: left held turns the view left (the picture moves right), right the other way; plus
    // zooms in and minus out.
    view->forceActiveFocus();
    const auto hold = [&](Qt::Key key, const char* text, int ms) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&w, &press);
        held_for(ms);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(&w, &release);
        settle();
    };
    struct key_case_t {
        Qt::Key key;
        const char* text;
        int sign;
        bool horizontal;
    };
    int down_shift = 0;
    for (const key_case_t c : {key_case_t{Qt::Key_Left, "", 1, true}, key_case_t{Qt::Key_Right, "", -1, true},
                               key_case_t{Qt::Key_Down, "", 0, false}}) {
        before = grab(w);
        hold(c.key, c.text, 400);
        after = grab(w);
        const int moved = content_shift(before, after, middle, c.horizontal, 250);
        if (c.sign != 0)
            EXPECT_GT(moved * c.sign, 15) << "key " << c.key << " moved the picture by " << moved;
        else {
            down_shift = moved;
            EXPECT_NE(moved, 0) << "the down key tilts";
        }
    }
    // About the centre, as the wheel does: the sides move apart, then together.
    for (const auto& [key, text, sign] :
         {std::tuple{Qt::Key_Plus, "+", 1}, std::tuple{Qt::Key_Minus, "-", -1}}) {
        before = grab(w);
        was = ptz();
        hold(key, text, 300);
        after = grab(w);
        EXPECT_GT((ptz().z - was.z) * float(sign), 0) << text;
        const int left = content_shift(before, after, QRect(150, 200, 250, 250), true, 120);
        const int right = content_shift(before, after, QRect(880, 200, 250, 250), true, 120);
        EXPECT_LT(left * sign, -3) << text << ": the left side moved by " << left << " px";
        EXPECT_GT(right * sign, 3) << text << ": the right side moved by " << right << " px";
        std::cout << "key " << text << " moved the sides by " << left << " and " << right << " px\n";
    }

    // A joystick pulled back tilts the view as the down key does.
    korvane::test::virtual_joystick_t stick("Preview Test Pad", 2, 4, 0);
    ASSERT_TRUE(eventually_with_events([] { return !JoystickService::shared().snapshot()->empty(); }));
    before = grab(w);
    was = ptz();
    stick.axis(1, 6000);
    held_for(400);
    stick.axis(1, 0);
    run_events_for(std::chrono::milliseconds(50));
    settle();
    after = grab(w);
    save(after, "preview_joystick");
    const int tilted = content_shift(before, after, middle, false, 250);
    EXPECT_NE(ptz().y, was.y);
    EXPECT_GT(tilted * down_shift, 0) << "joystick " << tilted << " px, down key " << down_shift << " px";
}

TEST_F(PreviewWindow, StatusLineAndFieldLabelsAppearWhereTheyBelong) {
    ASSERT_NO_FATAL_FAILURE(show_paused());
    auto* view = window->view();
    auto& w = window->window();
    const auto shown = [&] {
        EXPECT_TRUE(shown_after([] { return true; }));
        return grab(w);
    };
    // Grabs with the overlay on and off, again while anything but the overlay's box changed in
    // between (a late frame of the seek).
    const auto on_and_off = [&](const std::function<void(bool)>& set, QRect box, const std::string& name) {
        std::pair<QImage, QImage> grabs;
        for (int attempt = 0; attempt < 5; ++attempt) {
            set(true);
            grabs.first = shown();
            set(false);
            grabs.second = shown();
            const int elsewhere = changed_pixels(grabs.first, grabs.second, QRect(0, 0, 1280, 720)) -
                                  changed_pixels(grabs.first, grabs.second, box);
            if (elsewhere < 50)
                break;
        }
        save(grabs.first, name);
        return grabs;
    };

    const QRect lower_left(0, 620, 700, 100);
    const auto [status, plain] = on_and_off(
        [&](bool on) {
            view->options().showFPS = on;
            view->options().showPTZ = on;
        },
        lower_left, "preview_status");
    EXPECT_GT(changed_pixels(plain, status, lower_left), 300) << "the text in the lower left";
    EXPECT_LT(changed_pixels(plain, status, QRect(0, 0, 1280, 600)), 50) << "nothing elsewhere";
    view->options().showFPS = true;
    view->options().showPTZ = true;
    ASSERT_TRUE(shown_after([] { return true; }));
    const std::string text = view->getCppView()->shapes().use([](const korvane::player_view_shapes_t& s) {
        const auto& list = s.list<korvane::locked_object_t<korvane::shapes::TextData>>();
        return list.empty() ? std::string() : list.back().value.copy().s;
    });
    EXPECT_EQ(text.rfind("fps: ", 0), 0u) << text;
    EXPECT_NE(text.find(" ptz: "), std::string::npos) << text;
    view->options().showFPS = false;
    view->options().showPTZ = false;

    // The field marks at their projected places, in the simulated camera's display mode.
    const auto centre =
        view->getCppView()->calibrated_view.transform().read([](const Coordinates::PlayerViewTransform& t) {
            return t.to<korvane::coordinates::user_interface>(korvane::coordinates::Field(0.0f, 0.0f));
        });
    std::cout << "the centre spot is at " << centre.x << ", " << centre.y << "\n";
    const QRect around(int(centre.x) - 120, int(centre.y) - 120, 240, 160);
    const auto [marks, unmarked] = on_and_off([&](bool on) { view->options().showWorldRegistration = on; },
                                              QRect(0, 0, 1280, 720), "preview_world_registration");
    EXPECT_GT(changed_pixels(unmarked, marks, around), 100) << "the centre spot's label";
    EXPECT_LT(changed_pixels(unmarked, marks, QRect(0, 0, 1280, 150)), 50) << "nothing above the field";
}
