#include "renderer/view.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/offscreen_target.hpp"
#include "support/texture_readback.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

using Coordinates::DisplayMode;
using Coordinates::PlayerViewTransform;
using korvane::locked_object_t;
using korvane::offscreen_target_vulkan_t;
using korvane::player_view_shapes_t;
using korvane::view_t;
using arrow_t = locked_object_t<korvane::shapes::ArrowData>;

constexpr uint32_t target_width = 64;
constexpr uint32_t target_height = 36;

class view_test : public vulkan_test::device_test {
protected:
    vulkan_test::solid_textures_t solids{device()};
    vulkan_test::idle_guard_t idle{device()};

    static PlayerViewTransform two_cameras() {
        PlayerViewTransform transform(2);
        transform.prepare_fragments(2, {}, {});
        transform.set_display_mode(DisplayMode::raw_video);
        transform.set_viewport(korvane::coordinates::Window(glm::vec2(0.0f)), {target_width, target_height},
                               false);
        return transform;
    }

    std::unique_ptr<view_t> make_view() {
        return std::make_unique<view_t>(
            two_cameras(), korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM},
            nullptr);
    }

    // A solid 8×8 texture, given as blue, green, red, alpha.
    view_t::texture_reference_t solid(vulkan_test::bgra_t target_bgra) {
        view_t::texture_reference_t info;
        info.main_texture = solids(target_bgra);
        info.colorrange = 0;
        return info;
    }
};

TEST_F(view_test, DrawsTwoCamerasIntoAnOffscreenTargetRedFirst) {
    auto view = make_view();
    view->set_textures({solid({0, 0, 255, 255}), solid({0, 255, 0, 255})});
    std::unique_ptr<offscreen_target_vulkan_t> target;
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        target = std::make_unique<offscreen_target_vulkan_t>(backend, target_width, target_height);
    });
    EXPECT_TRUE(target->read_bgra().empty()) << "nothing drawn yet";
    view->draw(false);
    cv::Mat_<cv::Vec4b> image;
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        target->remove(backend);
        image = target->read_bgra();
    });
    ASSERT_EQ(image.cols, int(target_width));
    ASSERT_EQ(image.rows, int(target_height));
    EXPECT_EQ(image(1, 1), cv::Vec4b(255, 0, 0, 255)) << "the red first camera, red channel first";
    EXPECT_EQ(image(int(target_height) - 2, int(target_width) - 2), cv::Vec4b(0, 255, 0, 255));
}

TEST_F(view_test, LookupSlotsStartEmpty) {
    auto view = make_view();
    EXPECT_FALSE(view->has_clut(0));
    EXPECT_FALSE(view->has_clut(1));
    EXPECT_FALSE(view->has_cluts());
    EXPECT_THROW(view->has_clut(2), std::out_of_range);
}

TEST_F(view_test, PerspectiveChangeAcrossDraws) {
    auto view = make_view();
    const auto changed = [&] {
        const auto state =
            view->calibrated_view.transform().read([](const auto& t) { return t.view_state(); });
        return view->read_content([&](const view_t::content_t& c) { return c.perspective_changed(state); });
    };
    view->draw(false);
    EXPECT_FALSE(changed()) << "no previous state after the first draw";
    view->draw(false);
    EXPECT_FALSE(changed()) << "unchanged transform";
    view->calibrated_view.transform()([](PlayerViewTransform& t) { t.view_state().pan_tilt.x += 0.1f; });
    EXPECT_TRUE(changed()) << "a pan";
    view->draw(false);
    view->calibrated_view.transform()(
        [](PlayerViewTransform& t) { t.view_state().scale = std::numeric_limits<float>::quiet_NaN(); });
    EXPECT_TRUE(changed()) << "a NaN";
}

TEST_F(view_test, DrawWithoutShapesKeepsBookkeeping) {
    auto view = make_view();
    korvane::view_interface_t::tracked_items_t items;
    korvane::tracked_item_render_info_t runner;
    runner.history = {korvane::coordinates::Field(0.0f, 0.0f), korvane::coordinates::Field(1.0f, 1.0f)};
    runner.is_pass_option = true;
    items["7"] = runner;
    view->set_tracked_items(items);
    view->shapes().push_one(arrow_t(korvane::coordinates::Field(0.0f, 0.0f),
                                    korvane::coordinates::Field(1.0f, 0.0f), glm::vec4(1.0f)),
                            0);
    view->draw(true);
    EXPECT_FALSE(view->last_view_state());
    EXPECT_FALSE(view->read_content([](const auto& c) { return c.previous_view_state.has_value(); }));
    EXPECT_EQ(view->motion_trail_count(), 0u);
    // The pending arrow was not merged by the draw.
    EXPECT_NE(view->shapes().last<arrow_t>(), nullptr);
    view->draw(false);
    EXPECT_TRUE(view->last_view_state());
    EXPECT_EQ(view->motion_trail_count(), 1u);
}

TEST_F(view_test, ReleaseShapesCarriesAnnotationsButNotTrails) {
    auto view = make_view();
    korvane::tracked_item_render_info_t runner;
    runner.history = {korvane::coordinates::Field(0.0f, 0.0f), korvane::coordinates::Field(1.0f, 1.0f)};
    runner.is_pass_option = true;
    view->set_tracked_items({{"7", runner}});
    view->draw(false);
    ASSERT_EQ(view->motion_trail_count(), 1u);
    view->shapes().push_one(arrow_t(korvane::coordinates::Field(0.0f, 0.0f),
                                    korvane::coordinates::Field(1.0f, 0.0f), glm::vec4(1.0f)),
                            0);
    auto released = view->release_shapes();
    EXPECT_EQ(released.list<arrow_t>().size(), 1u);
    EXPECT_TRUE(released.list<locked_object_t<korvane::shapes::sketch_data_t>>().empty());
    EXPECT_EQ(view->motion_trail_count(), 0u);
    view->shapes().use([](const player_view_shapes_t& s) { EXPECT_EQ(s.size(), 0u); });

    auto next = make_view();
    next->use_shapes(std::move(released));
    next->shapes().use([](const player_view_shapes_t& s) { EXPECT_EQ(s.list<arrow_t>().size(), 1u); });
}

TEST_F(view_test, PhaseAddsUp) {
    auto view = make_view();
    view->set_phase(1);
    view->advance_phase(0.5f);
    view->advance_phase(0.5f);
    EXPECT_EQ(view->read_content([](const auto& c) { return c.phase; }), 2.0f);
}

} // namespace
