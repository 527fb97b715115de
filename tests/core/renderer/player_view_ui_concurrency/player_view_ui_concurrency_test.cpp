// The player view controller between its threads: gestures on the main thread against the display
// thread's animation steps and draws, and cut-out replies on the I/O thread against disconnection
// and destruction.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/player_view_ui.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/scripted_view.hpp"
#include "support/segmentation_script.hpp"

namespace player_view_ui_concurrency_tests {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::drag_mode_t;
using korvane::player_view_shapes_t;
using korvane::player_view_ui_t;
using korvane::Shape;
using korvane::tap_mode_t;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::user_interface;

// Ignores the shape and answers opaque white twice, since these tests judge threads and not
// colours.
player_view_ui_t::color_pair_t white(Shape) {
    return {glm::vec4(1.0f), glm::vec4(1.0f)};
}

// The four items get the ids "0" to "3" and stand in a zigzag at (-6, -2), (-2, 3), (2, -2) and
// (6, 3). The tap loop below repeats the same formula, so its taps land on players.
std::shared_ptr<korvane::test::scripted_view_t> make_view() {
    auto view = std::make_shared<korvane::test::scripted_view_t>(
        korvane::test::calibrated_pair({320, 180}, DisplayMode::simulated_ptz));
    korvane::view_interface_t::tracked_items_t items;
    for (int i = 0; i < 4; ++i) {
        korvane::tracked_item_render_info_t item;
        item.position = Field(float(4 * i - 6), float(i % 2 * 5 - 2));
        items[std::to_string(i)] = item;
    }
    view->set_tracked_items(items);
    return view;
}

// What a draw reads: the options and transform copied, every shape under its shared lock.
void draw(korvane::test::scripted_view_t& view) {
    (void)view.drawing_options.copy();
    (void)view.calibrated_view.transform().copy();
    // The walk happens inside the store's use() call, so the lists are read while gestures on the
    // other thread add and remove shapes. The lambda is generic because the lists hold different
    // record types.
    view.store.use([](const player_view_shapes_t& drawn) {
        drawn.apply([](const auto& list) {
            for (const auto& entry : list) {
                using record_t = typename std::remove_cvref_t<decltype(entry.value)>::value_type;
                // A curve is not copied whole: its sketch is copied from within the read of the
                // curve, so two nested reads are exercised here.
                if constexpr (std::is_same_v<record_t, korvane::shapes::CurveData>)
                    entry.value.read([](const korvane::shapes::CurveData& c) { (void)c.sketch().copy(); });
                else
                    (void)entry.value.copy();
            }
        });
    });
}

TEST(ControllerConcurrency, GesturesMeetAnimationStepsAndDraws) {
    auto view = make_view();
    auto ui = std::make_unique<player_view_ui_t>(view, white, korvane::field_type_t::soccer);
    // Projects a point one metre above the field through the transform of this very moment. The
    // display thread keeps moving the view, so a point has to be projected again for each use.
    const auto seen = [&](Field f) {
        return view->calibrated_view.transform().read(
            [&](const PlayerViewTransform& t) { return t.to<user_interface>(Model(f.x, f.y, 1.0f)); });
    };
    std::atomic<bool> done{false};
    std::thread display([&] {
        // Runs without a pause, in the host's order of step, draw and notification, to meet the
        // gestures at as many different moments as possible.
        while (!done) {
            ui->advance_animation(0.016f);
            draw(*view);
            ui->notify_draw();
        }
    });

    for (int round = 0; round < 30; ++round) {
        for (const tap_mode_t mode : {tap_mode_t::player_marker, tap_mode_t::connected_lines,
                                      tap_mode_t::polygon, tap_mode_t::curve}) {
            ui->set_tap_mode(mode);
            for (int i = 0; i < 4; ++i)
                ui->tap(seen(Field(float(4 * i - 6), float(i % 2 * 5 - 2))));
            (void)ui->last_shape_finishable();
        }
        for (const drag_mode_t mode :
             {drag_mode_t::pan, drag_mode_t::sketch, drag_mode_t::arrow, drag_mode_t::ballistic_arrow,
              drag_mode_t::rectangle, drag_mode_t::circle}) {
            ui->set_drag_mode(mode);
            // The second argument is true in rounds 0, 5, 10 and so on, so both ways of starting a
            // drag are run with all six modes.
            ui->begin_drag(seen(Field(0, 0)), round % 5 == 0);
            for (int i = 1; i < 6; ++i)
                ui->continue_drag(seen(Field(float(i), float(i) / 2)), user_interface(0, 0), 0.016f);
            ui->end_drag(0.016f);
        }
        ui->start_pinch();
        ui->continue_pinch(user_interface(160, 90), 1.2f);
        ui->end_pinch();
        ui->double_tap(user_interface(100, 80));
        ui->zoom_center_by(0.9f, true);
        // Three kinds of following replace one another at once and are then stopped, so the
        // display thread may find any of them, or none, when it steps.
        ui->follow_item(Field(float(round % 7), 0));
        ui->follow_ptz(glm::vec3(0.01f * float(round % 3), 0.0f, 1.0f), round % 2 == 0, 1);
        ui->follow_gyro(korvane::coordinates::PanTilt(0.01f, 0.0f));
        ui->stop_following();
        // Toggled in rounds 3, 13 and 23 and again three rounds later, which leaves whole rounds
        // of gestures to run in between.
        if (round % 10 == 3)
            ui->toggle_birdview();
        if (round % 10 == 6)
            ui->toggle_birdview();
        ui->notify_playhead(korvane::time_point_t(round));
        ui->undo_last_annotation();
        // Shapes pile up for eight rounds before they go, so the draws also meet a store that is
        // well filled.
        if (round % 8 == 7)
            ui->clear_annotations();
    }
    // The display thread uses the controller through a reference, so it must be stopped and joined
    // before the controller is destroyed.
    done = true;
    display.join();
    // The bird view goes with the controller, under the transform's lock.
    ui.reset();
    // The view outlives its controller, and its store must still work without it. The test has no
    // expectations: it passes by getting here without a crash or a deadlock.
    view->store.update();
}

TEST(ControllerConcurrency, RepliesMeetDisconnectionAndDestruction) {
    korvane::test::shared_site_server().reset();
    // The delay depends on the round modulo 8 and the ending on the round modulo 3, so 24 rounds
    // pair each delay with each ending once.
    constexpr int rounds = 24;
    korvane::test::script_segmentation_answers(rounds);
    // Declared before the controllers, so the I/O thread outlives them and a late reply can still
    // be delivered while one is going away.
    korvane::test::io_thread_t io;
    auto view = make_view();
    view->region = korvane::test::small_search_region();
    std::size_t arrived = 0;
    for (int round = 0; round < rounds; ++round) {
        auto ui = std::make_unique<player_view_ui_t>(view, white, korvane::field_type_t::soccer);
        ui->set_drag_mode(drag_mode_t::blob);
        ui->connect(io.context, korvane::test::site_server_config());
        ui->begin_drag(user_interface(160, 90), false);
        // Some rounds wait for their reply, the others end at a different moment of its delivery.
        if (round % 4 == 3)
            korvane::test::eventually([&] { return ui->has_annotations(); }, std::chrono::seconds(5));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * (round % 8)));
        ui->continue_drag(user_interface(170, 95), user_interface(0, 0), 0.016f);
        // Connecting again in the second case replaces a connection that may still be waiting for
        // its reply.
        switch (round % 3) {
        case 0:
            ui->disconnect();
            break;
        case 1:
            ui->connect(io.context, korvane::test::site_server_config());
            break;
        default:
            break; // destroyed with the request perhaps in flight
        }
        // Adds one for a round whose cut-out is there, looked at after the disconnection or
        // reconnection.
        arrived += ui->has_annotations();
        ui->end_drag(0.016f);
        // The controller goes first, then the blobs it left in the view, which the next round uses
        // again.
        ui.reset();
        view->clear_blobs();
    }
    // How many replies arrive depends on timing, so only one is demanded. The rounds that wait
    // have up to five seconds for theirs.
    EXPECT_GT(arrived, 0u);
}

} // namespace player_view_ui_concurrency_tests
