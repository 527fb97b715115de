// The session player's curves as a user meets them: curves tapped with the drawing tool on a
// calibrated view drawn on the software driver, exported to a file, the view cleared and the file
// imported again; and the failures and mends around that.

#include "Classes/SessionPlayer.hpp"

#include "Classes/CurveCSV.hpp"
#include "Classes/PlayerViewUI.hpp"
#include "renderer/offscreen_target.hpp"
#include "renderer/player_view_ui.hpp"
#include "renderer/view.hpp"
#include "src/Classes/session_fixture.hpp"
#include "support/file_size_limit.hpp"
#include "support/scratch_dir.hpp"
#include "support/scripted_view.hpp"
#include "support/texture_readback.hpp"
#include "support/two_camera_view.hpp"
#include "support/vulkan_fixture.hpp"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session_curves_tests {

using Coordinates::DisplayMode;
using korvane::offscreen_target_vulkan_t;
using korvane::tap_mode_t;
using korvane::time_point_t;
using korvane::view_t;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Model;
using korvane::coordinates::user_interface;

// The size of the offscreen picture and of the calibrated cameras. Tests also take half of each as
// a tap in the middle of the view.
constexpr std::uint32_t width = 320;
constexpr std::uint32_t height = 180;

// A field point and the playhead (seconds) at which it is tapped.
struct tap_t {
    float x, y, seconds;
};

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// What Python's csv module reads from the file: each row's cells, null for an empty one.
nlohmann::json read_with_python(const std::filesystem::path& file) {
    // The header row is kept as text, while every other cell must be a number or empty. The path
    // is put between single quotes for the shell, so it must not contain one itself.
    const std::string command =
        "/usr/bin/python3 -c 'import csv, json, sys\n"
        "rows = list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"), delimiter=\";\"))\n"
        "print(json.dumps([rows[0]] + [[float(c) if c else None for c in r] for r in rows[1:]]))' '" +
        file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run python3");
    std::string out;
    char buffer[4096];
    // Reads to the end of the output before closing, because a writer with more to say than the
    // pipe holds would otherwise be cut off.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // The exit status is not zero if Python fails, for instance on a cell that is no number.
    // Throwing here gives a clearer failure than parsing half an output.
    if (::pclose(pipe) != 0)
        throw std::runtime_error("python3 could not read " + file.string() + ": " + out);
    return nlohmann::json::parse(out);
}

// Sets the C library's numeric locale for a scope.
class numeric_locale_t {
public:
    // A null name only asks for the current locale. The answer is copied, since the C library may
    // overwrite its string on the next setlocale() call.
    explicit numeric_locale_t(const char* name) : _before(std::setlocale(LC_NUMERIC, nullptr)) {
        // For a missing locale setlocale() returns null and changes nothing, so a test has to
        // check `ok` before it relies on the new setting.
        ok = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    // Restores the setting even when a failed assertion leaves the test early. The locale belongs
    // to the whole process, so later tests would feel it otherwise.
    ~numeric_locale_t() { std::setlocale(LC_NUMERIC, _before.c_str()); }
    bool ok = false;

private:
    std::string _before;
};

// Puts a real view and drawing controller behind the fake player view, so that curves go through
// the same projection, tool and renderer as a user's taps. Tests tap through tool(), ask the
// player for curves and compare pictures from draw(). Setting up and taking down must keep their
// order, since the scene, the target and the textures depend on the device.
class SessionCurves : public vulkan_test::device_test {
protected:
    void SetUp() override {
        // The player comes first because making it creates the view that make_scene() then gives
        // its scene to.
        player = std::make_unique<SessionPlayer>(views.config(), QRectF(), korvane::test::fixture_manifest(),
                                                 std::nullopt, SessionPlayer::subscription_factory_t());
        make_scene(DisplayMode::simulated_ptz);
    }

    void TearDown() override {
        // The fake view lets go of the scene first, so the resets below drop references it would
        // otherwise keep.
        views.last().set_scene(nullptr, nullptr);
        controller.reset();
        // The view is null if SetUp failed before making it, and there is then no target to remove
        // either.
        if (view) {
            view->with_scene(
                [&](view_t::backend_t& backend, view_t::content_t&) { target->remove(backend); });
            // Work already submitted may still use the target, so the device must be idle before
            // it is freed.
            device().wait_idle();
        }
        // The target was made on the view's backend and therefore goes before the view.
        target.reset();
        view.reset();
        // The player is shut down explicitly before it is released.
        player->destroy();
        player.reset();
        device_test::TearDown();
    }

    static std::shared_ptr<view_t::backend_t::shared_resource_t> shared() {
        // Made on first use and kept for the following tests, so the suite builds these resources
        // only once.
        if (!resources)
            resources = std::make_shared<view_t::backend_t::shared_resource_t>(device());
        return resources;
    }
    static void TearDownTestSuite() {
        // Released before the base class takes down its part, since the resources were built on
        // the device.
        resources.reset();
        device_test::TearDownTestSuite();
    }
    static inline std::shared_ptr<view_t::backend_t::shared_resource_t> resources;

    // A real view and controller behind the player's view, closer in than the default framing.
    void make_scene(DisplayMode mode) {
        // Two cameras calibrated for a picture of exactly the target's size, in the display mode
        // the test asks for.
        auto transform = korvane::test::calibrated_pair({width, height}, mode);
        // Three times the default scale. Shapes cover more pixels, which the picture comparison
        // needs.
        transform.view_state().scale *= 3;
        view = std::make_shared<view_t>(
            transform, korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM},
            shared());
        // Both camera pictures are plain black, so whatever is bright in a drawn frame comes from
        // the annotations.
        view->set_textures({vulkan_test::solid_texture(solids, {0, 0, 0, 255}),
                            vulkan_test::solid_texture(solids, {0, 0, 0, 255})});
        // The target needs the view's backend, which is reached inside with_scene().
        view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
            target = std::make_unique<offscreen_target_vulkan_t>(backend, width, height);
        });
        controller = std::make_shared<PlayerViewUI>(view, korvane::field_type_t::soccer);
        // From here on the player's curve calls find this view and controller.
        views.last().set_scene(view, controller);
    }

    korvane::player_view_ui_t& tool() { return controller->controller(); }

    // Taps one curve with the curve tool, the playhead at each tap's time, and finishes it.
    void tap_curve(const std::vector<tap_t>& taps) {
        tool().set_tap_mode(tap_mode_t::curve);
        for (const auto& t : taps) {
            // Times are ticks of 1/90000 s. Rounding matters: 10.4f is slightly below 10.4 and
            // gives about 935999.97, which llround() turns into 936000 where a plain cast would
            // give 935999.
            tool().notify_playhead(time_point_t(std::llround(double(t.seconds) * 90000)));
            // Projects the field point to where it appears on screen, since the tool takes taps in
            // user interface coordinates. The transform is read for each tap, so a changed view or
            // display mode is followed.
            const auto seen =
                view->calibrated_view.transform().read([&](const view_t::transform_t& transform) {
                    return transform.to<user_interface>(Model(t.x, t.y, 0.0f));
                });
            tool().tap(seen);
        }
        // Without this the next tap would continue the same curve instead of starting another.
        tool().finish_last_shape();
    }

    cv::Mat_<cv::Vec4b> draw() {
        view->draw(false);
        controller->notify_draw();
        return target->read_bgra();
    }

    korvane::test::player_views_t views;
    // Declared after the views and so destroyed before them, should TearDown not have released it.
    std::unique_ptr<SessionPlayer> player;
    vulkan_test::solid_textures_t solids{device()};
    // Declared after the textures, so it is destroyed before them.
    vulkan_test::idle_guard_t idle{device()};
    std::shared_ptr<view_t> view;
    std::unique_ptr<offscreen_target_vulkan_t> target;
    std::shared_ptr<PlayerViewUI> controller;
    korvane::test::scratch_dir_t dir;
};

// Compares times and positions only; callers check distances and speeds themselves, as those need
// other tolerances. Every curve in `got` must also be finished. A failed size check ends this
// function but not the test that called it.
void expect_same_points(const std::vector<Curve>& got, const std::vector<Curve>& want, float tolerance,
                        const char* what) {
    // Asserted, as the loop uses the same index for both lists.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t j = 0; j < got.size(); ++j) {
        EXPECT_TRUE(got[j].isDone) << what << ", curve " << j;
        ASSERT_EQ(got[j].points.size(), want[j].points.size()) << what << ", curve " << j;
        for (std::size_t i = 0; i < got[j].points.size(); ++i) {
            const PointOnCurve &g = got[j].points[i], &w = want[j].points[i];
            EXPECT_NEAR(g.time, w.time, tolerance) << what << ", curve " << j << " point " << i;
            EXPECT_NEAR(g.x, w.x, tolerance) << what << ", curve " << j << " point " << i;
            EXPECT_NEAR(g.y, w.y, tolerance) << what << ", curve " << j << " point " << i;
        }
    }
}

TEST_F(SessionCurves, TappedCurvesExportedAndImportedIntoTheClearedViewComeBackAsTheyWere) {
    // Four points here and three in the next curve: the unequal lengths make the file's shorter
    // columns end in empty cells.
    tap_curve({{0, 0, 10.0f}, {2, 0, 10.4f}, {4, 1, 11.0f}, {5, 3, 11.6f}});
    // The last tap on a paused picture: no speed.
    tap_curve({{-3, -2, 12.0f}, {-3, 1, 12.5f}, {-1, 1, 12.5f}});
    // Drawn before the export, as the picture to compare with once the curves have been imported
    // again.
    const cv::Mat_<cv::Vec4b> before = draw();
    const std::vector<Curve> drawn = player->getCurves();
    ASSERT_EQ(drawn.size(), 2u);
    // What the curve shape states, as the values carry it: no speed for a first point or a tap
    // on a paused picture, otherwise the distance since the previous point over the time.
    const std::vector<std::vector<bool>> with_speed{{false, true, true, true}, {false, true, false}};
    for (std::size_t j = 0; j < drawn.size(); ++j) {
        EXPECT_EQ(drawn[j].coordinateSystem, coordinate_system_t::field);
        ASSERT_EQ(drawn[j].points.size(), with_speed[j].size());
        for (std::size_t i = 0; i < with_speed[j].size(); ++i) {
            const PointOnCurve& p = drawn[j].points[i];
            if (!with_speed[j][i]) {
                // -1 stands for "no speed". A plain zero would read as a player standing still.
                EXPECT_EQ(p.speed, -1.0f) << "curve " << j << " point " << i;
                continue;
            }
            const PointOnCurve& previous = drawn[j].points[i - 1];
            // Distances are counted from the curve's start, so the difference of two neighbours is
            // the length of the piece between them.
            EXPECT_NEAR(p.speed, (p.distance - previous.distance) / (p.time - previous.time), 1e-3f)
                << "curve " << j << " point " << i;
        }
    }
    // At least the straight 2 m in 0.4 s.
    EXPECT_GT(drawn[0].points[1].speed, 4.99f);

    const auto file = dir / "curves.csv";
    // An empty answer means success; otherwise it would hold the error's text.
    ASSERT_EQ(player->exportCurvesToCSV(qpath(file)), std::nullopt);
    const std::string written = dir.read("curves.csv");
    EXPECT_EQ(written, curvesToCSV(drawn));
    // One header line and four rows, as many as the longer curve has points.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 5);

    // Another reader sees the same numbers, to the three decimals written.
    const auto rows = read_with_python(file);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "CURVE_1_TIME");
    // Each curve takes five columns, so the second one's speed is at 5 * 1 + 4 = 9.
    EXPECT_EQ(rows[0][9], "CURVE_2_SPEED");
    // Row 0 is the header, so row r holds point r - 1 of each curve.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 10u) << "row " << r;
        for (std::size_t j = 0; j < 2; ++j) {
            // The second curve has three points, so in row 4 all five of its cells must be empty.
            if (r - 1 >= drawn[j].points.size()) {
                for (std::size_t c = 0; c < 5; ++c)
                    EXPECT_TRUE(rows[r][5 * j + c].is_null()) << "row " << r << " curve " << j;
                continue;
            }
            const PointOnCurve& p = drawn[j].points[r - 1];
            // In the order of the columns. Speed is the fifth and is checked apart, since its cell
            // may be empty.
            const float cells[] = {p.time, p.x, p.y, p.distance};
            // Rounding to three decimals moves a value by at most half of the last one, which is
            // 5e-4.
            for (std::size_t c = 0; c < 4; ++c)
                EXPECT_NEAR(rows[r][5 * j + c].get<double>(), cells[c], 5e-4)
                    << "row " << r << " curve " << j;
            // The -1 must not reach the file as a number: a missing speed is written as an empty
            // cell.
            if (p.speed < 0)
                EXPECT_TRUE(rows[r][5 * j + 4].is_null()) << "row " << r << " curve " << j;
            else
                EXPECT_NEAR(rows[r][5 * j + 4].get<double>(), p.speed, 5e-4) << "row " << r << " curve " << j;
        }
    }

    // Emptied first, so the curves listed after the import can only come from the file.
    tool().clear_annotations();
    EXPECT_TRUE(player->getCurves().empty());
    ASSERT_EQ(player->importCurvesFromCSV(qpath(file)), std::nullopt);
    const std::vector<Curve> imported = player->getCurves();
    expect_same_points(imported, drawn, 5e-4f, "imported");
    for (std::size_t j = 0; j < imported.size(); ++j)
        for (std::size_t i = 0; i < imported[j].points.size(); ++i) {
            const PointOnCurve &g = imported[j].points[i], &w = drawn[j].points[i];
            // Wider than for a position, since the rounding of several points can add up along the
            // curve.
            EXPECT_NEAR(g.distance, w.distance, 2e-3f) << "curve " << j << " point " << i;
            // No speed must come back as exactly -1. For real speeds the tolerance grows with the
            // value above 1 m/s, so a speed of 5 may be off by 5e-3.
            if (w.speed < 0)
                EXPECT_EQ(g.speed, -1.0f) << "curve " << j << " point " << i;
            else
                EXPECT_NEAR(g.speed, w.speed, 1e-3f * std::max(1.0f, w.speed))
                    << "curve " << j << " point " << i;
        }

    // And the picture shows them as before.
    const cv::Mat_<cv::Vec4b> after = draw();
    // Counts the pixels that were bright in the first picture and those that changed visibly
    // between the two.
    int lit = 0, differing = 0;
    for (int y = 0; y < before.rows; ++y)
        for (int x = 0; x < before.cols; ++x) {
            const cv::Vec4b a = before(y, x), b = after(y, x);
            // The background is black, so a sum above 60 over the three colour channels marks a
            // drawn pixel. The fourth channel is left out.
            lit += a[0] + a[1] + a[2] > 60 ? 1 : 0;
            // The largest change in a single channel; up to 8 steps of 255 are let pass as drawing
            // noise.
            int most = 0;
            for (int c = 0; c < 3; ++c)
                most = std::max(most, std::abs(int(a[c]) - int(b[c])));
            differing += most > 8 ? 1 : 0;
        }
    // Guards the comparison: two empty pictures would match perfectly.
    EXPECT_GT(lit, 300);
    // At most one in a hundred of the drawn pixels may differ, so 450 lit pixels would allow 4.
    EXPECT_LE(differing, lit / 100);
}

TEST_F(SessionCurves, ACommaDecimalLocaleChangesNeitherTheBytesWrittenNorTheNumbersRead) {
    tap_curve({{0.25f, -1.5f, 1.0f}, {2.125f, 0.5f, 1.75f}, {3, 2, 2.5f}});
    ASSERT_EQ(player->exportCurvesToCSV(qpath(dir / "c.csv")), std::nullopt);
    // The bytes written under the locale the test started with, used as the reference.
    const std::string in_c = dir.read("c.csv");
    const auto drawn = player->getCurves();
    {
        numeric_locale_t german("de_DE.UTF-8");
        ASSERT_TRUE(german.ok) << "the locale de_DE.UTF-8 is missing: scripts/install-deps makes it";
        char formatted[16];
        // Proves that the comma is really in effect. Without it the comparison would pass even if
        // the locale had changed nothing.
        std::snprintf(formatted, sizeof formatted, "%.1f", 1.5);
        ASSERT_STREQ(formatted, "1,5");
        ASSERT_EQ(player->exportCurvesToCSV(qpath(dir / "de.csv")), std::nullopt);
        EXPECT_EQ(dir.read("de.csv"), in_c);
        tool().clear_annotations();
        // Still inside the scope, so reading is tried under the comma as well as writing.
        ASSERT_EQ(player->importCurvesFromCSV(qpath(dir / "de.csv")), std::nullopt);
    }
    expect_same_points(player->getCurves(), drawn, 5e-4f, "read under de_DE");
    // The second point's x and y with decimal points and three places, which rules out two files
    // that agree on a wrong format.
    EXPECT_NE(in_c.find("2.125;0.500"), std::string::npos) << in_c;
}

TEST_F(SessionCurves, OnlyCurvesOnTheFieldAreExportedButAllAreListed) {
    // Tapped while the view simulates PTZ, so this curve lies on the field.
    tap_curve({{0, 0, 1}, {2, 0, 2}});
    // A view that does not simulate PTZ puts its curves on the camera plane.
    view->calibrated_view.transform()(
        [](view_t::transform_t& t) { t.set_display_mode(DisplayMode::raw_video); });
    tap_curve({{1, 1, 3}, {3, 1, 4}});
    const auto curves = player->getCurves();
    ASSERT_EQ(curves.size(), 2u);
    EXPECT_EQ(curves[0].coordinateSystem, coordinate_system_t::field);
    EXPECT_EQ(curves[1].coordinateSystem, coordinate_system_t::camera);

    testing::internal::CaptureStderr();
    ASSERT_EQ(player->exportCurvesToCSV(qpath(dir / "both.csv")), std::nullopt);
    const std::string log = testing::internal::GetCapturedStderr();
    // The log counts curves from one, so curves[1] is called curve 2.
    EXPECT_NE(log.find("not exporting curve 2"), std::string::npos) << log;
    // Parsed straight from the text and not through the player, so the curves in the view play no
    // part.
    const auto read = parseCurvesCSV(dir.read("both.csv"));
    expect_same_points(read, {curves[0]}, 5e-4f, "the field curve alone");

    // Only camera-plane curves: nothing to write.
    tool().clear_annotations();
    tap_curve({{1, 1, 3}, {3, 1, 4}});
    // Having nothing to write is no error: the answer is empty, but no file is made.
    ASSERT_EQ(player->exportCurvesToCSV(qpath(dir / "none.csv")), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "none.csv"));
}

// Gives addCurves() points with misleading or unusable values and checks that the curve keeps only
// the good ones and works out its own distances and speeds.
TEST_F(SessionCurves, AddedCurvesAreFinishedWithStatisticsOfTheirOwn) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct case_t {
        const char* name;
        std::vector<PointOnCurve> points;
        // The field points the curve keeps, with their times.
        std::vector<tap_t> kept;
        // Whether a message about points left out is expected. A point dropped for being too close
        // is not reported.
        bool logged = false;
    };
    // A point lists x, y, time, distance and speed, in that order. The 99s are wrong on purpose:
    // they must not survive.
    const std::vector<case_t> cases{
        {"given distances, speeds and an unfinished flag are not used",
         {{0, 0, 0, 99, 99}, {3, 4, 1, 99, 99}},
         {{0, 0, 0}, {3, 4, 1}}},
        {"a point closer than the spacing to the previous one is dropped",
         {{0, 0, 0, 0, 0}, {0.01f, 0, 0.5f, 0, 0}, {1, 0, 1, 0, 0}},
         {{0, 0, 0}, {1, 0, 1}}},
        {"points without a finite time or position, or past the ticks' range, are left out",
         {{0, 0, 0, 0, 0},
          {nan, 1, 1, 0, 0},
          {1, inf, 1, 0, 0},
          {2, 0, nan, 0, 0},
          {3, 0, 1e15f, 0, 0},
          {2, 0, 2, 0, 0}},
         {{0, 0, 0}, {2, 0, 2}},
         true},
    };
    for (const auto& c : cases) {
        tool().clear_annotations();
        // A curve being drawn is finished first, so that the added one is a curve of its own.
        tool().set_tap_mode(tap_mode_t::curve);
        // A single tap in the middle of the picture leaves an open curve of one point, which the
        // added points must not be joined to.
        tool().tap(user_interface(width / 2.0f, height / 2.0f));
        Curve given;
        given.points = c.points;
        testing::internal::CaptureStderr();
        // Called on the class with the view given, so the player itself is not involved in adding.
        SessionPlayer::addCurves({given}, views.made->back());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("left out") != std::string::npos, c.logged) << c.name << ": " << log;
        const auto curves = player->getCurves();
        // The tapped curve, now finished with its one point, and after it the added one.
        ASSERT_EQ(curves.size(), 2u) << c.name;
        EXPECT_TRUE(curves[0].isDone) << c.name;
        EXPECT_EQ(curves[0].points.size(), 1u) << c.name;
        const Curve& added = curves[1];
        EXPECT_TRUE(added.isDone) << c.name;
        ASSERT_EQ(added.points.size(), c.kept.size()) << c.name;
        // The expected distance, summed up over straight pieces between the kept points.
        float distance = 0;
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            const PointOnCurve& p = added.points[i];
            EXPECT_EQ(p.x, c.kept[i].x) << c.name << ", point " << i;
            EXPECT_EQ(p.y, c.kept[i].y) << c.name << ", point " << i;
            EXPECT_FLOAT_EQ(p.time, c.kept[i].seconds) << c.name << ", point " << i;
            if (i == 0) {
                EXPECT_EQ(p.distance, 0.0f) << c.name;
                EXPECT_EQ(p.speed, -1.0f) << c.name;
            } else {
                // From (0, 0) to (3, 4) this adds 5 m, and with 1 s between the points the speed
                // below is 5 m/s. Both replace the 99s that were given.
                distance += std::hypot(c.kept[i].x - c.kept[i - 1].x, c.kept[i].y - c.kept[i - 1].y);
                EXPECT_NEAR(p.distance, distance, 1e-3f) << c.name << ", point " << i;
                EXPECT_NEAR(p.speed,
                            (p.distance - added.points[i - 1].distance) / (p.time - added.points[i - 1].time),
                            1e-3f)
                    << c.name << ", point " << i;
            }
        }
    }
}

// Checks the limits of 300 points and 300 m, each with a curve that exceeds only that one.
TEST_F(SessionCurves, AnAddedCurveIsHeldToWhatATappedOneComesTo) {
    // 305 points half a metre apart make 152 m, so the number of points is the only limit reached.
    std::vector<PointOnCurve> many;
    for (int i = 0; i < 305; ++i)
        many.push_back({0.5f * float(i), 0, 0.1f * float(i), 0, 0});
    struct case_t {
        const char* name;
        std::vector<PointOnCurve> points;
        // Left empty where only the number of kept points is checked.
        std::vector<float> kept_x;
    };
    // In the first case 200 to 320 would make 320 m and is left out. The next piece is then
    // measured from 200 again: 200 + 80 = 280 m fits.
    const std::vector<case_t> cases{
        {"no more than 300 m of chords: a point further along is left out, a nearer one kept",
         {{0, 0, 0, 0, 0}, {200, 0, 1, 0, 0}, {320, 0, 2, 0, 0}, {280, 0, 3, 0, 0}},
         {0, 200, 280}},
        {"no more than 300 points", many, {}},
    };
    for (const auto& c : cases) {
        tool().clear_annotations();
        Curve given;
        given.points = c.points;
        testing::internal::CaptureStderr();
        SessionPlayer::addCurves({given}, views.made->back());
        const std::string log = testing::internal::GetCapturedStderr();
        // One message serves both limits, so the text alone does not tell which was reached.
        EXPECT_NE(log.find("beyond a curve's 300 points or 300 m"), std::string::npos)
            << c.name << ": " << log;
        const auto curves = player->getCurves();
        ASSERT_EQ(curves.size(), 1u) << c.name;
        if (c.kept_x.empty()) {
            EXPECT_EQ(curves[0].points.size(), 300u) << c.name;
            continue;
        }
        ASSERT_EQ(curves[0].points.size(), c.kept_x.size()) << c.name;
        for (std::size_t i = 0; i < c.kept_x.size(); ++i)
            EXPECT_EQ(curves[0].points[i].x, c.kept_x[i]) << c.name << ", point " << i;
    }
}

TEST_F(SessionCurves, TheLastCurveIsTheOneTheToolBuildsOrBuiltLast) {
    // No curve yet gives an empty answer, not an empty curve.
    EXPECT_EQ(player->getLastCurve(), std::nullopt);
    tap_curve({{0, 0, 1}, {2, 0, 2}});
    tool().set_tap_mode(tap_mode_t::curve);
    // Five seconds in ticks, later than both taps of the finished curve.
    tool().notify_playhead(time_point_t(5 * 90000));
    tool().tap(user_interface(width / 2.0f, height / 2.0f));
    auto last = player->getLastCurve();
    ASSERT_TRUE(last);
    // The curve still being drawn is preferred to the finished one before it.
    EXPECT_FALSE(last->isDone);
    EXPECT_EQ(last->points.size(), 1u);
    tool().finish_last_shape();
    last = player->getLastCurve();
    ASSERT_TRUE(last);
    // Finishing does not take the curve away: it is still the last one and only its flag has
    // changed.
    EXPECT_TRUE(last->isDone);
}

TEST_F(SessionCurves, AViewWithoutSceneOrDrawingToolHasNoCurvesAndTakesNone) {
    tap_curve({{0, 0, 1}, {2, 0, 2}});
    // The static forms accept a null view and treat it as one without curves.
    EXPECT_TRUE(SessionPlayer::getCurvesInPlayerView(nullptr).empty());
    EXPECT_EQ(SessionPlayer::getLastCurveInPlayerView(nullptr), std::nullopt);
    dir.write("one.csv", "T;X;Y;D;S\n0;1;2;0;\n");
    // Having no view to import into is not reported as an error.
    EXPECT_EQ(SessionPlayer::importCurvesFromCSV(qpath(dir / "one.csv"), nullptr), std::nullopt);

    // The scene without its controller: its curves are listed, none can be added.
    views.last().set_scene(view, nullptr);
    // Listing needs only the scene, while the last curve and adding need the controller. That is
    // why the curve from above is still listed but the calls below find or change nothing.
    EXPECT_EQ(player->getCurves().size(), 1u);
    EXPECT_EQ(player->getLastCurve(), std::nullopt);
    EXPECT_EQ(player->importCurvesFromCSV(qpath(dir / "one.csv")), std::nullopt);
    SessionPlayer::addCurves(SessionPlayer::unsafeParseCSVToCurves("T;X;Y;D;S\n0;1;2;0;\n"),
                             views.made->back());
    EXPECT_EQ(player->getCurves().size(), 1u);

    views.last().set_scene(nullptr, nullptr);
    EXPECT_TRUE(player->getCurves().empty());
    // No scene means no curves, which is handled like an empty export: no error and no file.
    EXPECT_EQ(player->exportCurvesToCSV(qpath(dir / "nothing.csv")), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "nothing.csv"));
}

TEST_F(SessionCurves, FailedWritesAndReadsAnswerTheSystemsErrorAndChangeNothing) {
    tap_curve({{0, 0, 1}, {2, 0, 2}, {4, 0, 3}});
    const std::string old_text = "an older file\n";
    // The only file in the folder. It is the target of the failing export and the one file the
    // count below expects.
    dir.write("old.csv", old_text);

    const auto missing_folder = player->exportCurvesToCSV(qpath(dir / "missing" / "c.csv"));
    ASSERT_TRUE(missing_folder);
    // The system's own text is passed on to the caller, not a general message.
    EXPECT_TRUE(missing_folder->contains("No such file or directory")) << missing_folder->toStdString();

    {
        // A full disk after a few bytes.
        korvane::test::file_size_limit_t limit(8);
        const auto full = player->exportCurvesToCSV(qpath(dir / "old.csv"));
        ASSERT_TRUE(full);
        EXPECT_TRUE(full->contains("File too large")) << full->toStdString();
    }
    // The old content must outlast a write that failed halfway, so the target may not be truncated
    // before the new text is complete.
    EXPECT_EQ(dir.read("old.csv"), old_text);
    // Counts what is in the folder: only old.csv may be there, as the first export had no folder
    // to write to.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left behind";

    const auto before = player->getCurves();
    const auto absent = player->importCurvesFromCSV(qpath(dir / "absent.csv"));
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->contains("No such file or directory")) << absent->toStdString();
    // The byte e9 opens a three-byte sequence in UTF-8, and here a line feed follows it, so the
    // text is invalid although the numbers before it are fine.
    dir.write("latin1.csv", "T;X;Y;D;S\n0;1;2;0;\xe9\n");
    const auto latin1 = player->importCurvesFromCSV(qpath(dir / "latin1.csv"));
    ASSERT_TRUE(latin1);
    EXPECT_TRUE(latin1->contains("UTF-8")) << latin1->toStdString();
    const auto folder = player->importCurvesFromCSV(qpath(dir.path()));
    // Only that there is an error is checked here, not its wording.
    EXPECT_TRUE(folder) << "a folder read as a curve file";
    // With a tolerance of 0 the values must be identical, so none of the failed imports has added
    // or altered a curve.
    expect_same_points(player->getCurves(), before, 0, "after the failed imports");
}

} // namespace session_curves_tests
