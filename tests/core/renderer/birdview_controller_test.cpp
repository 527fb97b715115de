/*
 * Steps a bird view controller through its phases and checks what it leaves in a view: shapes in
 * the store, drawing options and the camera's fixed model transform. The phase runs from 0, where
 * only the picture shows, through 1, where the field is opaque and the camera still its own, to 2,
 * where the camera rests at the bird view. The first group of tests uses a stub view and reads
 * that state directly; the second renders it with the Vulkan backend and looks at pixels.
 * Throughout, the controller is stepped and finally destroyed with the view's transform held,
 * while the view still lives.
 */
#include "core/transforms/support.hpp"
#include "my_vulkan/helpers/offscreen_render_target.hpp"
#include "renderer/birdview_controller.hpp"
#include "renderer/view_backend_vulkan.hpp"
#include "support/panorama_view.hpp"
#include "support/texture_readback.hpp"
#include "support/vulkan_fixture.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using Coordinates::PlayerViewTransform;
using korvane::birdview_controller_t;
using korvane::field_type_t;
using korvane::locked_object_t;
using korvane::player_view_shapes_t;
using korvane::view_drawing_options_t;
namespace shapes = korvane::shapes;

namespace {

// A view with a real transform, calibrated view and shape store, and nothing to draw with.
class store_view_t : public korvane::view_interface_t {
public:
    explicit store_view_t(transform_t transform) : view_interface_t(std::move(transform)) {}

    bool has_clut(std::size_t) const override { return false; }
    bool has_cluts() const override { return false; }
    void draw(bool) override {}
    // Hands out the member itself, so whatever is added through the interface can be read back
    // from store.
    korvane::shapes_wrapper_t& shapes() override { return store; }
    void set_tracked_items(tracked_items_t) override {}
    player_view_shapes_t::iterator_t<locked_object_t<shapes::BlobData>>
    start_blob(shapes::BlobData) override {
        // A default iterator refers to no element and must not be dereferenced; no test here
        // starts a blob.
        return {};
    }
    void clear_blobs() override {}
    void set_phase(float) override {}
    void advance_phase(float) override {}
    std::optional<std::pair<std::string, korvane::tracked_item_render_info_t>>
    closest_item_to(korvane::coordinates::user_interface) const override {
        return std::nullopt;
    }
    search_region_info_t get_search_region(korvane::coordinates::Viewport) override { return {}; }

    // Public so that const readers such as counts(), colors() and the read-back draw() can reach
    // it, since shapes() is not const.
    korvane::shapes_wrapper_t store;
};

// Builds the fixture's transform in steps: cameras, then a field calibration, then a 1280 by 720
// viewport, so that calc_birdview_perspective() has a calibrated field to work from.
PlayerViewTransform calibrated_camera() {
    PlayerViewTransform transform = korvane::test::hd_cameras(1);
    transform.set_field_calibration(korvane::test::looking_at_origin());
    transform.set_viewport({0, 0}, {1280, 720}, false);
    return transform;
}

// The total is the size of the whole store, taken apart from the three lists, so a shape of some
// other kind would show up as a total above their sum. Soccer gives 6 + 1 + 1 = 8.
struct shape_counts_t {
    std::size_t sketches = 0;
    std::size_t circles = 0;
    std::size_t rectangles = 0;
    std::size_t total = 0;
};

// Fixture that owns the stub view and at most one controller on it. A test calls open() first,
// because advance() and set_phase() dereference the controller.
class BirdView : public ::testing::Test {
protected:
    BirdView() : view(calibrated_camera()) {}
    // Member destruction would also delete the controller before the view, but without the
    // transform held, so destroy() does it here first.
    ~BirdView() override { destroy(); }

    // Keeps the view state from before the controller exists, which the destruction test compares
    // with later. To open again, call destroy() first: plain assignment would build the new
    // controller while the old one still has its drawing in the store, then delete the old one
    // without the transform held.
    void open(field_type_t type = field_type_t::soccer) {
        before = transform_copy().view_state();
        controller = std::make_unique<birdview_controller_t>(view, type);
    }
    void destroy() {
        // The callable ignores its argument; it is there so that the reset runs while the
        // transform is held. With no controller the reset does nothing, so a test may call
        // destroy() itself and the fixture's destructor may repeat it.
        view.calibrated_view.transform()([&](PlayerViewTransform&) { controller.reset(); });
    }
    // Returns a snapshot, which later steps of the controller leave unchanged.
    PlayerViewTransform transform_copy() const { return view.calibrated_view.transform().copy(); }

    // One step changes both the camera and the drawing options, so do_combined() hands the
    // callable the two together.
    void advance(float dt) {
        korvane::do_combined(
            [&](PlayerViewTransform& t, view_drawing_options_t& o) { controller->advance_time(dt, t, o); },
            view.calibrated_view.transform(), view.drawing_options);
    }
    // Puts the controller straight at a phase, with no begin_animation() and no time passing.
    void set_phase(float phase) {
        korvane::do_combined(
            [&](PlayerViewTransform& t, view_drawing_options_t& o) { controller->set_phase(phase, t, o); },
            view.calibrated_view.transform(), view.drawing_options);
    }

    shape_counts_t counts() const {
        // The four sizes are read in a single use of the store, so they describe the same state.
        return view.store.use([](const player_view_shapes_t& s) {
            return shape_counts_t{s.list<locked_object_t<shapes::sketch_data_t>>().size(),
                                  s.list<locked_object_t<shapes::CircleData>>().size(),
                                  s.list<locked_object_t<shapes::RectangleData>>().size(), s.size()};
        });
    }

    // Every colour of the drawing, sketches first, then circles, then rectangles.
    std::vector<glm::vec4> colors() const {
        // Callers rely on the order: FadingKeepsTheColours takes front() as the colour of a sketch
        // and back() as that of the rectangle.
        return view.store.use([](const player_view_shapes_t& s) {
            std::vector<glm::vec4> out;
            for (const auto& e : s.list<locked_object_t<shapes::sketch_data_t>>())
                out.push_back(e.value.copy().color);
            for (const auto& e : s.list<locked_object_t<shapes::CircleData>>())
                out.push_back(e.value.copy().color);
            for (const auto& e : s.list<locked_object_t<shapes::RectangleData>>())
                out.push_back(e.value.read([](const shapes::RectangleData& r) { return r.color(); }));
            return out;
        });
    }

    void expect_alpha(float alpha) const {
        const std::vector<glm::vec4> all = colors();
        // With no shapes the loop would pass without checking anything. The assertion leaves only
        // this helper; the calling test goes on.
        ASSERT_FALSE(all.empty());
        for (const glm::vec4& c : all)
            EXPECT_NEAR(c.a, alpha, 1e-6f);
    }

    store_view_t view;
    // The view state as open() found it, which destroying the controller has to bring back.
    PlayerViewTransform::view_state_t before;
    std::unique_ptr<birdview_controller_t> controller;
};

} // namespace

// The expected values follow 4x³ up to one half and 1 - 4(1 - x)³ above it: 0.2 gives 4 * 0.008 =
// 0.032, and 0.6 gives 1 - 4 * 0.064 = 0.744.
TEST(BirdViewEase, CubicInAndOut) {
    struct case_t {
        float x;
        float eased;
    };
    for (const case_t& c : std::vector<case_t>{
             {0, 0}, {0.2f, 0.032f}, {0.4f, 0.256f}, {0.5f, 0.5f}, {0.6f, 0.744f}, {0.8f, 0.968f}, {1, 1}})
        EXPECT_NEAR(birdview_controller_t::ease(c.x), c.eased, 1e-6f) << c.x;
}

// Each tenth of a second adds 0.4 to the phase, so the way from 0 to 2 takes half a second.
TEST_F(BirdView, OpensInFiveFramesOfATenthOfASecond) {
    open();
    controller->begin_animation();
    const PlayerViewTransform at_start = transform_copy();
    struct frame_t {
        float phase;
        float alpha;
        float c;
    };
    // Up to phase 1 the alpha is the eased phase and c stays 0. Past 1 the alpha stays 1 and c is
    // the eased remainder: phase 1.2 gives ease(0.2) = 0.032 and phase 1.6 gives ease(0.6) =
    // 0.744.
    const std::vector<frame_t> frames{
        {0.4f, 0.256f, 0}, {0.8f, 0.968f, 0}, {1.2f, 1, 0.032f}, {1.6f, 1, 0.744f}, {2.0f, 1, 1}};
    for (const frame_t& f : frames) {
        SCOPED_TRACE(f.phase);
        advance(0.1f);
        EXPECT_NEAR(controller->phase(), f.phase, 1e-5f);
        expect_alpha(f.alpha);
        const view_drawing_options_t options = view.drawing_options.copy();
        // Field and picture cross-fade: whatever opacity the drawing gains, the scene loses.
        EXPECT_NEAR(options.scene_alpha, 1 - f.alpha, 1e-6f);
        EXPECT_NEAR(options.birdview_phase, f.c, 1e-5f);

        const PlayerViewTransform t = transform_copy();
        // The expected c is a literal 0 in the first two frames, so comparing it exactly is sound.
        if (f.c == 0) {
            // Only the picture fades: the camera stays where it was.
            EXPECT_FALSE(t.view_state().fixed_model_transform.has_value());
            EXPECT_NEAR(t.view_state().scale, at_start.view_state().scale, 1e-5f);
            EXPECT_EQ(t.view_state().pan_tilt, at_start.view_state().pan_tilt);
            continue;
        }
        // Has to be fatal, because the optional is dereferenced below.
        ASSERT_TRUE(t.view_state().fixed_model_transform.has_value());
        const korvane::animatable_perspective_t pose = controller->interpolate_perspective(f.c);
        const glm::mat4 expected = pose.model_to_camera_transform();
        // Indexing a glm matrix yields a column, so the two transforms are compared column by
        // column.
        for (int col = 0; col < 4; ++col)
            korvane::test::expect_near<4>((*t.view_state().fixed_model_transform)[col], expected[col], 1e-4f,
                                          "fixed model transform");
        EXPECT_NEAR(t.view_state().scale, pose.scale, 1e-5f);
    }

    // At rest the camera looks straight at the bird view's target from its eye.
    const float zoom = view.calibrated_view.overview_ptz(before.display_mode).z;
    const Coordinates::birdview_perspective_t bird = transform_copy().calc_birdview_perspective(zoom, {0, 0});
    // Multiplying with w = 1 takes a point into camera space. The eye must land on the origin and
    // the target on the z axis, as far ahead as the two are apart; an x or y other than 0 would
    // mean the camera looks past it.
    const glm::mat4 m = *transform_copy().view_state().fixed_model_transform;
    korvane::test::expect_near<3>(glm::vec3(m * glm::vec4(bird.target, 1)),
                                  {0, 0, glm::length(bird.eye - bird.target)}, 1e-3f, "target ahead");
    korvane::test::expect_near<3>(glm::vec3(m * glm::vec4(bird.eye, 1)), {0, 0, 0}, 1e-3f, "eye at origin");

    // Resting at 2: another frame changes nothing.
    const PlayerViewTransform rested = transform_copy();
    // Five float steps of 0.4 need not add up to exactly 2, which is why the loop allows a
    // tolerance. After one more frame the phase has to be exactly 2.
    advance(0.1f);
    EXPECT_EQ(controller->phase(), 2.0f);
    EXPECT_EQ(transform_copy().view_state(), rested.view_state());
}

TEST_F(BirdView, AtPhaseOneTheFieldIsOpaqueAndTheCameraItsOwn) {
    open();
    // Going to 2 first gives the camera a fixed model transform, so that the check at phase 1
    // shows its removal and not merely that it was never set.
    set_phase(2);
    ASSERT_TRUE(transform_copy().view_state().fixed_model_transform.has_value());
    set_phase(1);
    EXPECT_FALSE(transform_copy().view_state().fixed_model_transform.has_value());
    expect_alpha(1);
    EXPECT_EQ(view.drawing_options.copy().scene_alpha, 0.0f);
    EXPECT_EQ(view.drawing_options.copy().birdview_phase, 0.0f);
}

TEST_F(BirdView, LargeStepsJumpToTheEnds) {
    open();
    controller->begin_animation();
    // At 0.4 per tenth, a whole second is a step of 4, twice the range, so the phase has to stop
    // at 2.
    advance(1);
    EXPECT_EQ(controller->phase(), 2.0f);
    // Standing at the end of the opening does not count as closed; that takes close() and, from
    // here, the way back to 0.
    EXPECT_FALSE(controller->closed());
    controller->close();
    advance(1);
    EXPECT_EQ(controller->phase(), 0.0f);
    EXPECT_TRUE(controller->closed());
    expect_alpha(0);
    EXPECT_EQ(view.drawing_options.copy().scene_alpha, 1.0f);
    EXPECT_FALSE(transform_copy().view_state().fixed_model_transform.has_value());
}

// The constructor already adds the drawing, at alpha 0, but time has no effect on it until
// begin_animation().
TEST_F(BirdView, NothingMovesBeforeTheAnimationBegins) {
    open();
    const PlayerViewTransform opened = transform_copy();
    advance(0.1f);
    EXPECT_EQ(controller->phase(), 0.0f);
    expect_alpha(0);
    EXPECT_EQ(view.drawing_options.copy().scene_alpha, 1.0f);
    EXPECT_EQ(transform_copy().view_state(), opened.view_state());
}

// Phase 0 alone does not mean closed: a controller just opened stands there too. After close() it
// is closed at once, with no frame in between.
TEST_F(BirdView, ClosingAtOnceIsClosed) {
    open();
    EXPECT_FALSE(controller->closed());
    controller->close();
    EXPECT_TRUE(controller->closed());
}

TEST_F(BirdView, WritesTheBirdViewUp) {
    // No frame is advanced, so the up vector has to be in the drawing options as soon as the
    // controller is constructed.
    open();
    const PlayerViewTransform t = transform_copy();
    const float zoom = view.calibrated_view.overview_ptz(t.view_state().display_mode).z;
    const glm::vec3 up = t.calc_birdview_perspective(zoom, {0, 0}).up;
    const std::array<float, 3> written = view.drawing_options.copy().birdview_up;
    EXPECT_EQ(glm::vec3(written[0], written[1], written[2]), up);
    // Keeps the comparison from passing on two zero vectors.
    EXPECT_NE(up, glm::vec3(0.0f));
}

// Runs open, animate and destroy for three field types on the same view, each with a circle in the
// store that does not belong to the controller.
TEST_F(BirdView, DestructionErasesItsDrawingAndRestoresTheViewState) {
    struct case_t {
        field_type_t type;
        shape_counts_t shapes;
    };
    // Each row gives the sketches, circles, rectangles and total that the controller itself adds
    // for that field type.
    for (const case_t& c : std::vector<case_t>{{field_type_t::soccer, {6, 1, 1, 8}},
                                               {field_type_t::rugby, {10, 0, 1, 11}},
                                               {field_type_t::speed_skating_lanes, {10, 4, 1, 15}}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // A shape of the user's stays.
        view.store.push_one(locked_object_t<shapes::CircleData>(
                                glm::vec2(0), glm::vec2(1), glm::vec4(1), shapes::fill_style_t::none,
                                korvane::coordinates::coordinate_system_t::field, 1),
                            3);
        // The user's circle is in the store already, so the counts below expect one circle and one
        // shape more than the table: for soccer, 2 circles and 9 shapes.
        open(c.type);
        const shape_counts_t added = counts();
        EXPECT_EQ(added.sketches, c.shapes.sketches);
        EXPECT_EQ(added.circles, c.shapes.circles + 1);
        EXPECT_EQ(added.rectangles, c.shapes.rectangles);
        EXPECT_EQ(added.total, c.shapes.total + 1);

        controller->begin_animation();
        advance(1);
        // Without this, a controller that never moved the camera would pass the check for
        // restoring it.
        EXPECT_NE(transform_copy().view_state(), before);
        destroy();
        EXPECT_EQ(counts().total, 1u);
        EXPECT_EQ(transform_copy().view_state(), before);
        // Removes the user's circle, so that the next field type starts with an empty store.
        view.store.modify([](player_view_shapes_t& s) { s.drop(korvane::Shape::circle); });
    }
}

TEST_F(BirdView, FieldLinesFollowTheFieldSize) {
    // The size is set before open(), because the drawing is built from it in the controller's
    // constructor.
    view.calibrated_view.transform()([](PlayerViewTransform& t) { t.set_field_size({100, 60}); });
    open();
    view.store.use([](const player_view_shapes_t& s) {
        const auto& sketches = s.list<locked_object_t<shapes::sketch_data_t>>();
        // The assertions in this lambda guard the front() calls after them; on failure they leave
        // the lambda only.
        ASSERT_EQ(sketches.size(), 6u);
        const shapes::sketch_data_t outline = sketches.front().value.copy();
        EXPECT_EQ(sketches.front().order, 0);
        ASSERT_FALSE(outline.line.vertices().empty());
        // The field is centred on the origin, so 100 by 60 puts the first corner at minus half of
        // each side.
        EXPECT_EQ(outline.line.vertices().front().position, glm::vec2(-50, -30));
        EXPECT_EQ(outline.color, glm::vec4(1, 1, 1, 0));
        const auto& rectangles = s.list<locked_object_t<shapes::RectangleData>>();
        ASSERT_EQ(rectangles.size(), 1u);
        // The surround's order is lower than the outline's 0, and the read-back test finds the
        // lines on top of it.
        EXPECT_EQ(rectangles.front().order, -2);
        rectangles.front().value.read([](const shapes::RectangleData& r) {
            // The surround reaches 10 beyond the field on each side: 50 + 10 = 60 and 30 + 10 =
            // 40.
            EXPECT_EQ(r.from(), glm::vec3(-60, -40, 0));
            EXPECT_EQ(r.to(), glm::vec3(60, 40, 0));
            // The alpha is 0 since the phase still is; fading changes only that component.
            EXPECT_EQ(r.color(), glm::vec4(0, 0.4f, 0, 0));
        });
        const shapes::CircleData circle = s.list<locked_object_t<shapes::CircleData>>().front().value.copy();
        // A point on the circle's edge, so the radius is 9.5. The read-back test looks for white
        // at this same point.
        EXPECT_EQ(circle.to, glm::vec2(9.5f, 0));
        EXPECT_EQ(circle.line_width, 0.3f);
    });
}

TEST_F(BirdView, FadingKeepsTheColours) {
    open(field_type_t::speed_skating_lanes);
    // Phase 0.4 eases to 4 * 0.064 = 0.256.
    set_phase(0.4f);
    for (const glm::vec4& c : colors())
        EXPECT_NEAR(c.a, 0.256f, 1e-6f);
    // Black lanes on a white background.
    const std::vector<glm::vec4> all = colors();
    // The first colour belongs to a sketch and the last to the rectangle, the order in which
    // colors() collects them.
    EXPECT_EQ(glm::vec3(all.front()), glm::vec3(0));
    EXPECT_EQ(glm::vec3(all.back()), glm::vec3(1));
}

using BirdViewDeathTest = BirdView;

TEST_F(BirdViewDeathTest, AnotherFieldTypeIsAContractFailure) {
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a fork, which matters once a process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The controller's constructor fails in the child process, so the parent has no controller and
    // the fixture's destructor finds nothing to reset.
    EXPECT_DEATH(open(static_cast<field_type_t>(3)), "invalid field type enum");
}

namespace {

// The target, the panorama's viewport and pixel_of() share this size; if they differed, field
// points would map to the wrong pixels.
constexpr std::uint32_t shot_width = 1600;
constexpr std::uint32_t shot_height = 900;

// The bird view drawn by the view backend on the software driver, read back.
class BirdViewReadBack : public vulkan_test::device_test {
protected:
    vulkan_test::idle_guard_t idle{device()};
    my_vulkan::helpers::offscreen_render_target_t target{
        device(), VK_FORMAT_B8G8R8A8_UNORM, {shot_width, shot_height}, true, 2};

    struct rgb_t {
        // Held as int so that the failure messages print numbers; a std::uint8_t would be streamed
        // as a character.
        int r, g, b;
    };

    vulkan_test::solid_textures_t solids{device()};

    // Both cameras a plain grey, or no picture at all.
    my_vulkan::helpers::bgra_image_t draw(const store_view_t& view, bool with_picture = false) {
        // One copy sets up the backend and draws the frame, so both work with the same camera.
        const PlayerViewTransform transform = view.calibrated_view.transform().copy();
        korvane::view_backend_vulkan_t backend(
            transform, korvane::vulkan::render_context_t{{0, false, device()}, VK_FORMAT_B8G8R8A8_UNORM},
            std::make_shared<korvane::view_backend_vulkan_t::shared_resource_t>(device()));
        backend.add_target(target.render_target());
        korvane::view_backend_vulkan_t::content_t content;
        // The texture list is present but empty when no picture is wanted; otherwise it gets one
        // entry for each of the two cameras.
        content.textures.emplace();
        if (with_picture)
            for (int i = 0; i < 2; ++i) {
                korvane::view_backend_vulkan_t::texture_info_t info;
                info.main_texture = solids(vulkan_test::bgra_t{200, 200, 200, 255});
                info.colorrange = 0;
                content.textures->push_back(info);
            }
        // The store stays in use for the length of the draw call, so the shapes cannot change
        // while the frame is recorded.
        view.store.use([&](const player_view_shapes_t& shapes) {
            backend.draw(view.drawing_options.copy(), transform, content, shapes);
        });
        // The GPU has to finish the frame before its pixels are read.
        device().wait_idle();
        auto image = target.read_bgra(true);
        // Throws because a fatal gtest assertion can only be used in a function that returns void.
        if (!image)
            throw std::runtime_error("no frame read back");
        return std::move(*image);
    }

    static glm::vec2 pixel_of(const PlayerViewTransform& transform, korvane::coordinates::Field f) {
        // Viewport coordinates run from -1 to 1 with y upwards, while pixel rows count downwards,
        // hence 1 - v.y. (0, 0) becomes (800, 450) and (-1, 1) becomes (0, 0).
        const glm::vec2 v(transform.to<korvane::coordinates::Viewport>(f));
        return {(v.x + 1) / 2 * float(shot_width), (1 - v.y) / 2 * float(shot_height)};
    }

    // The brightest pixel within a few pixels of a point: a line may fall between pixel centres.
    static rgb_t brightest_near(const my_vulkan::helpers::bgra_image_t& image, glm::vec2 p) {
        rgb_t best{0, 0, 0};
        // The window is 5 by 5 pixels around the truncated point: (10.7, 4.2) covers columns 8 to
        // 12 and rows 2 to 6. Pixels outside the image are skipped, and if none is left the result
        // is black.
        for (int y = int(p.y) - 2; y <= int(p.y) + 2; ++y)
            for (int x = int(p.x) - 2; x <= int(p.x) + 2; ++x) {
                if (x < 0 || y < 0 || x >= int(shot_width) || y >= int(shot_height))
                    continue;
                const std::uint8_t* px =
                    image.pixels.data() + std::size_t(y) * image.row_bytes + std::size_t(x) * 4;
                // The bytes lie as blue, green, red, alpha, so red is the third.
                const rgb_t c{px[2], px[1], px[0]};
                if (c.r + c.g + c.b > best.r + best.g + best.b)
                    best = c;
            }
        return best;
    }
    // Reads the one pixel the point falls in, with no search around it. The point must lie inside
    // the image, as it is turned into an offset directly.
    static rgb_t at(const my_vulkan::helpers::bgra_image_t& image, glm::vec2 p) {
        const std::uint8_t* px =
            image.pixels.data() + std::size_t(p.y) * image.row_bytes + std::size_t(p.x) * 4;
        return {px[2], px[1], px[0]};
    }
};

} // namespace

TEST_F(BirdViewReadBack, SoccerFieldLinesOverTheGreenSurround) {
    store_view_t view(panorama_test::panorama(2, {shot_width, shot_height}));
    auto controller = std::make_unique<birdview_controller_t>(view, field_type_t::soccer);
    korvane::do_combined(
        [&](PlayerViewTransform& t, view_drawing_options_t& o) {
            // begin_animation() has to come first, or the step would change nothing. The whole
            // second then takes the phase to its end at 2.
            controller->begin_animation();
            controller->advance_time(1, t, o);
        },
        view.calibrated_view.transform(), view.drawing_options);
    ASSERT_EQ(controller->phase(), 2.0f);

    const auto image = draw(view);
    const PlayerViewTransform transform = view.calibrated_view.transform().copy();
    const glm::vec2 h = glm::vec2(transform.field_size()) / 2.0f;
    using korvane::coordinates::Field;
    // The threshold leaves room for a line that only partly covers a pixel, while the surround,
    // with next to no red or blue, stays far below it.
    const auto white = [](rgb_t c) { return c.r > 180 && c.g > 180 && c.b > 180; };
    // The four corners, the centre, a point on the halfway line and two points on the centre
    // circle.
    for (const Field& f : {Field(-h.x, -h.y), Field(h.x, -h.y), Field(h.x, h.y), Field(-h.x, h.y),
                           Field(0, 0), Field(0, h.y / 2), Field(9.5f, 0), Field(0, -9.5f)}) {
        const glm::vec2 p = pixel_of(transform, f);
        // A point out of frame would otherwise come back as black and look like a missing line.
        ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < float(shot_width) && p.y < float(shot_height))
            << f.x << ", " << f.y;
        const rgb_t c = brightest_near(image, p);
        EXPECT_TRUE(white(c)) << "line at " << f.x << ", " << f.y << ": " << c.r << " " << c.g << " " << c.b;
    }
    // Off the lines, inside and around the field: the surround's green, 0.4 of full.
    for (const Field& f :
         {Field(h.x / 2, h.y / 2), Field(-h.x / 2, -h.y / 3), Field(h.x + 5, 0), Field(0, -h.y - 5)}) {
        // Uses the exact pixel, since a search for the brightest could pick up a line nearby. The
        // two outer points lie 5 beyond the field, within the 10 that the surround reaches.
        const rgb_t c = at(image, pixel_of(transform, f));
        EXPECT_LE(c.r, 3) << f.x << ", " << f.y;
        // 0.4 * 255 = 102.
        EXPECT_NEAR(c.g, 102, 3) << f.x << ", " << f.y;
        EXPECT_LE(c.b, 3) << f.x << ", " << f.y;
    }
    // The controller goes while the view still exists and its transform is held, as in the
    // fixture's destroy().
    view.calibrated_view.transform()([&](PlayerViewTransform&) { controller.reset(); });
}

TEST_F(BirdViewReadBack, EarlyInTheOpeningThePictureFadesUnderTheLines) {
    store_view_t view(panorama_test::panorama(2, {shot_width, shot_height}));
    auto controller = std::make_unique<birdview_controller_t>(view, field_type_t::soccer);
    // The controller has already added its drawing, but at alpha 0, so this frame shows the bare
    // picture.
    const auto before = draw(view, true);
    korvane::do_combined(
        [&](PlayerViewTransform& t, view_drawing_options_t& o) {
            controller->begin_animation();
            // A tenth of a second gives phase 0.4 and alpha 0.256, which leaves the picture 1 -
            // 0.256 = 0.744.
            controller->advance_time(0.1f, t, o);
        },
        view.calibrated_view.transform(), view.drawing_options);
    ASSERT_NEAR(view.drawing_options.copy().scene_alpha, 0.744f, 1e-6f);
    const auto fading = draw(view, true);

    const PlayerViewTransform transform = view.calibrated_view.transform().copy();
    const glm::vec2 h = glm::vec2(transform.field_size()) / 2.0f;
    using korvane::coordinates::Field;
    // Beyond the surround only the picture shows, at 0.744 of its brightness.
    const glm::vec2 beyond = pixel_of(transform, Field(0, h.y + 25));
    ASSERT_TRUE(beyond.x >= 0 && beyond.y >= 0 && beyond.x < float(shot_width) &&
                beyond.y < float(shot_height));
    const rgb_t plain = at(before, beyond);
    // Makes sure there is a picture at all: with black in both frames the ratios below would hold
    // trivially.
    ASSERT_GT(plain.g, 100);
    const rgb_t faded = at(fading, beyond);
    EXPECT_NEAR(faded.r, 0.744f * float(plain.r), 3);
    EXPECT_NEAR(faded.g, 0.744f * float(plain.g), 3);
    EXPECT_NEAR(faded.b, 0.744f * float(plain.b), 3);
    // On the field the surround's green starts to show through, and the lines are brighter still.
    const rgb_t grass = at(fading, pixel_of(transform, Field(h.x / 2, h.y / 2)));
    // The surround is pure green at alpha 0.256, so it takes from the red beneath it. With
    // ordinary blending it adds about 0.256 * 102 = 26 to the green, hence a margin of 10.
    EXPECT_GT(grass.g, grass.r + 10);
    EXPECT_LT(grass.r, faded.r);
    // White raises red as well, which the green surround cannot do, so red tells a line from the
    // grass.
    const rgb_t line = brightest_near(fading, pixel_of(transform, Field(0, 0)));
    EXPECT_GT(line.r, grass.r + 10);
    view.calibrated_view.transform()([&](PlayerViewTransform&) { controller.reset(); });
}
