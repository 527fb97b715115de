// The Vulkan view's size rules and the camera view options' defaults.

#include "Classes/CameraViewOptions.hpp"
#include "Classes/TrackingDataFrame.hpp"
#include "Classes/VulkanView.hpp"

#include "src/Classes/tracking_samples.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The ratio is width over height, and the drawable only grows to reach it. A 1000 by 400 view has
// 2.5, above 2, so the height becomes 1000 / 2 = 500; an 800 by 800 view has 1, so the width
// becomes 800 * 2 = 1600. A view with a zero side has no usable ratio and comes back unchanged.
TEST(VulkanViewSizes, DrawableCoversTheViewAtTheFixedRatio) {
    struct case_t {
        std::string name;
        QSizeF backing;
        std::optional<float> ratio;
        QSizeF expected;
    };
    const std::vector<case_t> cases = {
        {"no ratio", {800, 800}, std::nullopt, {800, 800}},
        {"wider than the ratio: taller", {1000, 400}, 2.0f, {1000, 500}},
        {"narrower than the ratio: wider", {800, 800}, 2.0f, {1600, 800}},
        {"at the ratio", {1280, 640}, 2.0f, {1280, 640}},
        {"zero width ignores the ratio", {0, 720}, 2.0f, {0, 720}},
        {"zero height ignores the ratio", {1280, 0}, 2.0f, {1280, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QSizeF compares with a small tolerance, so rounding in the float ratio does not matter
        // here.
        EXPECT_EQ(VulkanView::covering_size(c.backing, c.ratio), c.expected);
    }
}

// Margins are fractions of the width, and the height is left alone. With 0.1 and 0.25 of 1000
// pixels, the rectangle starts at 100 and keeps 650.
TEST(VulkanViewSizes, MarginsCutTheViewportFromTheSides) {
    struct case_t {
        std::string name;
        VkExtent2D extent;
        float left, right;
        VkRect2D expected;
    };
    // Half of 333 is 166.5, cut to an offset of 166, and the remaining 167 pixels still reach the
    // right edge. Margins of 0.6 each add up to more than the image; the width must then stop at
    // 0, since a Vulkan extent is unsigned and a negative width would wrap to a huge one.
    const std::vector<case_t> cases = {
        {"no margins", {1280, 720}, 0, 0, {{0, 0}, {1280, 720}}},
        {"both margins", {1000, 500}, 0.1f, 0.25f, {{100, 0}, {650, 500}}},
        {"truncated", {333, 100}, 0.5f, 0, {{166, 0}, {167, 100}}},
        {"nothing left", {100, 100}, 0.6f, 0.6f, {{60, 0}, {0, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VkRect2D r = VulkanView::viewport_rect(c.extent, c.left, c.right);
        // Compared field by field because VkRect2D is a plain C struct without an equality
        // operator.
        EXPECT_EQ(r.offset.x, c.expected.offset.x);
        EXPECT_EQ(r.offset.y, c.expected.offset.y);
        EXPECT_EQ(r.extent.width, c.expected.extent.width);
        EXPECT_EQ(r.extent.height, c.expected.extent.height);
    }
}

// Each axis has its own factor: 1600 / 800 = 2 across and 600 / 400 = 1.5 down, so x 100 becomes
// 200 and y 10 becomes 15.
TEST(VulkanViewSizes, RequestedRectangleScalesWithTheNewImages) {
    const VkRect2D r = VulkanView::scaled_rect({{100, 10}, {600, 300}}, {800, 400}, {1600, 600});
    EXPECT_EQ(r.offset.x, 200);
    EXPECT_EQ(r.offset.y, 15);
    EXPECT_EQ(r.extent.width, 1200u);
    EXPECT_EQ(r.extent.height, 450u);
    // With no earlier images there is no size to divide by, and the result is the whole new image.
    const VkRect2D first = VulkanView::scaled_rect({{0, 0}, {0, 0}}, {0, 0}, {640, 360});
    EXPECT_EQ(first.extent.width, 640u);
    EXPECT_EQ(first.extent.height, 360u);
}

// Both rectangles are in pixels. One-to-one sampling needs equal sizes, whole-pixel sizes and
// whole-pixel positions; at half a pixel, linear filtering would blend neighbouring pixels.
TEST(VulkanViewSizes, OnlyWholePixelsAtTheSameSizeSampleOneToOne) {
    struct case_t {
        std::string name;
        QRectF source, shown;
        bool expected;
    };
    // The overhang rows centre a taller image on a 720-pixel view: 800 rows leave 40 above, while
    // 801 leave 40.5 and miss the pixel grid. The half-turned row has the same absolute size, but
    // its negative width and height reverse the direction of sampling.
    const std::vector<case_t> cases = {
        {"the whole image at the window's corner", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true},
        {"an item inside the window", {0, 0, 640, 360}, {100, 50, 640, 360}, true},
        {"an even overhang cut off", {0, 40, 1280, 720}, {0, 0, 1280, 720}, true},
        {"an odd overhang cut off at half a pixel", {0, 40.5, 1280, 720}, {0, 0, 1280, 720}, false},
        {"an item at half a pixel", {0, 0, 640, 360}, {10.5, 0, 640, 360}, false},
        {"a fractional backing size", {0, 0, 640.5, 360}, {0, 0, 640.5, 360}, false},
        {"scaled down", {0, 0, 1280, 720}, {0, 0, 640, 360}, false},
        {"turned half round", {0, 0, 640, 360}, {640, 360, -640, -360}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VulkanView::samples_one_to_one(c.source, c.shown), c.expected);
    }
}

TEST(CameraViewOptionsDefaults, OnlySmoothingConstraintCorrectionAndCrossfadeStartOn) {
    CameraViewOptions options;
    // Values are copied right after construction, each with its name for the failure message. The
    // list is kept by hand, so a new option is checked only once it has a row here.
    const std::vector<std::pair<std::string, bool>> flags = {
        {"autoFollowOverruled", options.autoFollowOverruled},
        {"autoFollowPanTilt", options.autoFollowPanTilt},
        {"autoFollowZoom", options.autoFollowZoom},
        {"smooth", options.smooth},
        {"motionBlur", options.motionBlur},
        {"constrainView", options.constrainView},
        {"showRawVideo", options.showRawVideo},
        {"showFPS", options.showFPS},
        {"showPTZ", options.showPTZ},
        {"showReferencePoints", options.showReferencePoints},
        {"showAllPlayerMarkers", options.showAllPlayerMarkers},
        {"showAllPlayerLabels", options.showAllPlayerLabels},
        {"showMotionTrails", options.showMotionTrails},
        {"showWorldRegistration", options.showWorldRegistration},
        {"showInitialsInLabels", options.showInitialsInLabels},
        {"showSoccerLines", options.showSoccerLines},
        {"showFatigue", options.showFatigue},
        {"panDisabled", options.panDisabled},
        {"enableColorCorrection", options.enableColorCorrection},
        {"enableCrossfade", options.enableCrossfade},
        {"gyro", options.gyro},
        {"syncScreenUpdate", options.syncScreenUpdate},
        {"noClip", options.noClip},
    };
    // Guards the length of this list, so a dropped row fails instead of passing unnoticed.
    ASSERT_EQ(flags.size(), 23u);
    for (const auto& [name, value] : flags) {
        // Any flag not named here is expected to be off.
        const bool on = name == "smooth" || name == "constrainView" || name == "enableColorCorrection" ||
                        name == "enableCrossfade";
        EXPECT_EQ(value, on) << name;
    }
    EXPECT_TRUE(options.followItems().empty());
}

// Two frames carry the same item "p1" at x 1 and later at x 5, and both are fed to one options
// object.
TEST(CameraViewOptionsDefaults, FollowingAnItemTwiceKeepsOneEntry) {
    using items_t = std::vector<korvane::schemas::sensor_item_with_history_t>;
    TrackingDataFrame::tracking_t tracking;
    tracking.first = {items_t{bridge_test::item("p1", "One", {1, 2, 0}), bridge_test::item("p2", "Two")}};
    tracking.second = {bridge_test::stream("home", "Home")};
    TrackingDataFrame first(tracking);
    first.setSelectedTracksForFollow(std::nullopt, {"home"});
    // Only the items are replaced; the stream "home" stays, so the same selection works on the
    // later frame.
    tracking.first = {items_t{bridge_test::item("p1", "One", {5, 6, 0})}};
    TrackingDataFrame later(tracking);
    later.setSelectedTracksForFollow(std::nullopt, {"home"});

    CameraViewOptions options;
    for (const auto& item : first.itemsInSelectedTracksForPlayers())
        options.addItemToFollow(item);
    // at() throws if the selection came out empty, rather than reading past the end.
    options.addItemToFollow(later.itemsInSelectedTracksForPlayers().at(0));
    const auto followed = options.followItems();
    // The order matters as well as the count: removing and appending the repeated item would give
    // p2, p1.
    EXPECT_EQ(bridge_test::ids(followed), (std::vector<std::string>{"p1", "p2"}));
    // The newer record of the item replaced the older in its place.
    EXPECT_EQ(followed.at(0).position().x, 5);
}

} // namespace
