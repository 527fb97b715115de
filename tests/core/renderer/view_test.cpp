/*
 * Checks on a Vulkan device how a view draws its cameras into offscreen targets and what state it
 * carries from one draw to the next. The first fixture builds a small two-camera view, and the one
 * derived from it builds a larger panorama for picking items and cropping search regions. Tests
 * change the view through its setters or the calibrated transform, call draw, then read back
 * pixels or bookkeeping. Targets are created and removed inside with_scene, which hands out the
 * backend they need. Solid red and green textures let a pixel's colour tell which camera it came
 * from.
 */
#include "renderer/view.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "renderer/offscreen_target.hpp"
#include "support/panorama_view.hpp"
#include "support/texture_readback.hpp"
#include "support/two_camera_view.hpp"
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

// Members are destroyed in reverse order, so idle goes before solids. Views and targets are locals
// of the test bodies and are gone before either.
class view_test : public vulkan_test::device_test {
protected:
    vulkan_test::solid_textures_t solids{device()};
    vulkan_test::idle_guard_t idle{device()};

    std::unique_ptr<view_t> make_view() {
        return std::make_unique<view_t>(
            vulkan_test::two_cameras(target_width, target_height),
            korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM}, nullptr);
    }

    view_t::texture_reference_t solid(vulkan_test::bgra_t target_bgra) {
        return vulkan_test::solid_texture(solids, target_bgra);
    }
};

TEST_F(view_test, DrawsTwoCamerasIntoAnOffscreenTargetRedFirst) {
    auto view = make_view();
    // Colours go in as blue, green, red, alpha, so the first camera is red and the second green.
    view->set_textures({solid({0, 0, 255, 255}), solid({0, 255, 0, 255})});
    std::unique_ptr<offscreen_target_vulkan_t> target;
    // The pointer lives outside the callback so the target stays available across draws. Declared
    // after the view, it is also destroyed before it.
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        target = std::make_unique<offscreen_target_vulkan_t>(backend, target_width, target_height);
    });
    EXPECT_TRUE(target->read_bgra().empty()) << "nothing drawn yet";
    view->draw(false);
    cv::Mat_<cv::Vec4b> image;
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        // The target is removed from the backend before it is read, so the picture has to survive
        // the removal.
        target->remove(backend);
        image = target->read_bgra();
    });
    ASSERT_EQ(image.cols, int(target_width));
    ASSERT_EQ(image.rows, int(target_height));
    // Red went in as {0, 0, 255, 255} and is expected back as (255, 0, 0, 255), matching the
    // R8G8B8A8 format of the render context.
    EXPECT_EQ(image(1, 1), cv::Vec4b(255, 0, 0, 255)) << "the red first camera, red channel first";
    // cv::Mat_ is indexed by row, then column, so this is row 34, column 62, one pixel in from the
    // far corner.
    EXPECT_EQ(image(int(target_height) - 2, int(target_width) - 2), cv::Vec4b(0, 255, 0, 255));
}

TEST_F(view_test, LookupSlotsStartEmpty) {
    auto view = make_view();
    EXPECT_FALSE(view->has_clut(0));
    EXPECT_FALSE(view->has_clut(1));
    EXPECT_FALSE(view->has_cluts());
    // Slots 0 and 1 are valid, and 2 is the first index past them.
    EXPECT_THROW(view->has_clut(2), std::out_of_range);
}

TEST_F(view_test, PerspectiveChangeAcrossDraws) {
    auto view = make_view();
    // Compares the transform's present view state with what the content remembers from drawing,
    // without drawing itself.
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
    // Ordered comparisons with NaN are false, so a check for a difference above some limit would
    // miss it. It has to count as a change.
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
    // Passing true draws without shapes, which must leave the remembered view state, the trails
    // and the pending arrow as they were.
    view->draw(true);
    EXPECT_FALSE(view->last_view_state());
    EXPECT_FALSE(view->read_content([](const auto& c) { return c.previous_view_state.has_value(); }));
    EXPECT_EQ(view->motion_trail_count(), 0u);
    // The pending arrow was not merged by the draw.
    EXPECT_NE(view->shapes().last<arrow_t>(), nullptr);
    view->draw(false);
    EXPECT_TRUE(view->last_view_state());
    // The runner was set before both draws, but its trail appears with the draw that includes
    // shapes.
    EXPECT_EQ(view->motion_trail_count(), 1u);
}

TEST_F(view_test, ReleaseShapesCarriesAnnotationsButNotTrails) {
    auto view = make_view();
    korvane::tracked_item_render_info_t runner;
    runner.history = {korvane::coordinates::Field(0.0f, 0.0f), korvane::coordinates::Field(1.0f, 1.0f)};
    runner.is_pass_option = true;
    view->set_tracked_items({{"7", runner}});
    view->draw(false);
    // Without a trail here, the count of zero after the release would prove nothing.
    ASSERT_EQ(view->motion_trail_count(), 1u);
    // Pushed after the draw, so the arrow is still pending when the shapes are released and must
    // be handed over all the same.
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
    // 1 + 0.5 + 0.5 gives 2, so the phase is not wrapped at 1. These values are exact in binary,
    // which makes the strict float comparison sound.
    EXPECT_EQ(view->read_content([](const auto& c) { return c.phase; }), 2.0f);
}

} // namespace

namespace {

class view_region_test : public view_test {
protected:
    // Each call builds the same 256 by 144 transform, so a test can work out expected values on
    // its own copy without touching the view's.
    static PlayerViewTransform panorama() {
        auto transform = panorama_test::panorama(2, {target_width * 4, target_height * 4});
        transform.set_display_mode(DisplayMode::simulated_ptz);
        return transform;
    }

    std::unique_ptr<view_t> make_panorama_view() {
        auto view = std::make_unique<view_t>(
            panorama(), korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_R8G8B8A8_UNORM},
            nullptr);
        view->set_textures({solid({0, 0, 255, 255}), solid({0, 255, 0, 255})});
        return view;
    }
};

TEST_F(view_region_test, ClosestItemReachesBelowSixtyUnits) {
    auto view = make_panorama_view();
    EXPECT_FALSE(view->closest_item_to(korvane::coordinates::user_interface(0.0f, 0.0f))) << "no items";
    korvane::tracked_item_render_info_t runner;
    runner.position = korvane::coordinates::Field(3, 12);
    runner.label = "near";
    // Both items share one position and "b" is listed first, so listing order cannot explain "a"
    // winning.
    view->set_tracked_items({{"b", runner}, {"a", runner}});
    const auto transform = panorama();
    const glm::vec2 seen =
        transform.to<korvane::coordinates::user_interface>(korvane::coordinates::Model(3, 12, 1.0f));
    // The point whose float distance is 60 exactly, or the first beyond it.
    glm::vec2 sixty = seen + glm::vec2(60, 0);
    // Adding 60 to a float coordinate can round to slightly less than 60 away. Stepping to the
    // next representable value ensures the point is not inside the limit.
    while (glm::distance(sixty, seen) < 60)
        sixty.x = std::nextafter(sixty.x, 1e9f);
    // The limit is exclusive: a distance of 60 finds nothing, while 59.9 below does.
    EXPECT_FALSE(view->closest_item_to(korvane::coordinates::user_interface(sixty)));
    const auto found =
        view->closest_item_to(korvane::coordinates::user_interface(seen + glm::vec2(0, 59.9f)));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, "a") << "the first of equally near items";
    EXPECT_EQ(found->second.label, "near");
}

TEST_F(view_region_test, SearchRegionIsTheCropsPictureAndTheWindowDrawsAgain) {
    auto view = make_panorama_view();
    std::unique_ptr<offscreen_target_vulkan_t> window;
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        window = std::make_unique<offscreen_target_vulkan_t>(backend, target_width * 4, target_height * 4);
    });
    const korvane::coordinates::Viewport tap(0.1f, -0.2f, 0.2f);
    auto cropped = panorama();
    // The factor and size given here must match what get_search_region uses, since its image size,
    // position and matrix are compared with this crop.
    const auto crop = cropped.crop_upright_object(tap, 2.0f, {2.0f, 3.0f});
    // An empty crop would let the size checks pass without a picture.
    ASSERT_GT(crop.size.width, 0u);

    auto region = view->get_search_region(tap);
    ASSERT_EQ(region.image.cols, int(crop.size.width));
    ASSERT_EQ(region.image.rows, int(crop.size.height));
    EXPECT_EQ(region.field_position, crop.position);
    const glm::mat4 to_ndc = korvane::view_interface_t::texture_to_ndc();
    // The texture origin lands at x -1, y 1, so the vertical axis is flipped.
    EXPECT_EQ(to_ndc * glm::vec4(0, 0, 0, 1), glm::vec4(-1, 1, 0, 1));
    // With column vectors the right-hand matrix applies first: texture to device coordinates, then
    // the crop's transform.
    EXPECT_EQ(region.image_to_viewport, crop.transform * to_ndc);
    // The object's foot goes to the image and from there back to the field.
    const glm::vec4 foot = region.model_to_image * glm::vec4(crop.position.x, crop.position.y, 0, 1);
    // The foot is passed on without dividing by w, because a common scale passes through the
    // matrix unchanged. One division at the end is enough.
    const glm::vec4 back = region.image_to_field * foot;
    EXPECT_NEAR(back.x / back.w, crop.position.x, 1e-2);
    EXPECT_NEAR(back.y / back.w, crop.position.y, 1e-2);
    std::size_t coloured = 0;
    for (int y = 0; y < region.image.rows; ++y)
        for (int x = 0; x < region.image.cols; ++x)
            coloured += region.image(y, x)[0] > 128 || region.image(y, x)[1] > 128;
    EXPECT_GT(coloured, std::size_t(region.image.total() / 2)) << "the cameras' picture, red first";

    // The window target was left out of that frame and draws again afterwards, also after a
    // search region whose draw failed.
    EXPECT_TRUE(window->read_bgra().empty());
    view->draw(false);
    EXPECT_FALSE(window->read_bgra().empty());
    // Index 7 names a camera that a two-camera panorama lacks, which makes the search region's
    // draw throw.
    view->calibrated_view.transform()([](PlayerViewTransform& t) {
        t.set_raw_layout(std::vector<std::vector<std::size_t>>{{0, 7}});
    });
    EXPECT_THROW(view->get_search_region(tap), std::out_of_range);
    // Clearing the layout takes the bad index away again, so the next draw can succeed.
    view->calibrated_view.transform()([](PlayerViewTransform& t) { t.set_raw_layout(std::nullopt); });
    view->draw(false);
    EXPECT_FALSE(window->read_bgra().empty());
    view->with_scene([&](view_t::backend_t& backend, view_t::content_t&) {
        // The window's own slot is given up first, so a count above zero would point to a target
        // left behind by a search region, including the one that threw.
        window->remove(backend);
        EXPECT_EQ(backend.slot_count(), 0u) << "the search regions' targets are gone";
    });
}

} // namespace
