/*
 * Checks the small records that describe shapes to be drawn, mainly the values they take when
 * built. Most are plain data, and the arrow also derives its sideways offset from its ends. The
 * image and the blob hold a buffer made by an upload callback: the image repeats the upload after
 * its pixels change, while the blob keeps its first one and passes on its current position. Upload
 * callbacks here return numbers in place of real textures, which shows which upload a record
 * carries.
 */
#include "renderer/shapes/arrow_data.hpp"
#include "renderer/shapes/blob_data.hpp"
#include "renderer/shapes/circle_data.hpp"
#include "renderer/shapes/connected_lines_data.hpp"
#include "renderer/shapes/image_data.hpp"
#include "renderer/shapes/label.hpp"
#include "renderer/shapes/player_marker_data.hpp"
#include "renderer/shapes/rectangle_data.hpp"
#include "renderer/shapes/sketch_data.hpp"
#include "renderer/shapes/text_data.hpp"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <sstream>
#include <string>

using namespace korvane::shapes;
using korvane::coordinates::coordinate_system_t;
using korvane::coordinates::Field;

TEST(ShapeRecords, Defaults) {
    const CircleData circle({1, 2}, {1, 2}, glm::vec4(1), fill_style_t::solid, coordinate_system_t::field,
                            0.2f);
    // Equal ends are kept as they are, and the angles from -180 to 180 cover the full circle.
    EXPECT_EQ(glm::distance(circle.from, circle.to), 0.0f);
    EXPECT_EQ(circle.start_angle, -180.0f);
    EXPECT_EQ(circle.end_angle, 180.0f);
    EXPECT_TRUE(circle.updated);
    EXPECT_EQ(circle.line_width, 0.2f);

    const ArrowData arrow(Field(0, 0), Field(0.5f, 0), glm::vec4(1));
    EXPECT_EQ(arrow.width, 0.5f);
    EXPECT_EQ(arrow.head, 1.0f);

    const Label label(coordinate_system_t::field, Field(3, 4), "7", {0, 0.05f}, {1, 0, 0});
    // A field position has two components, so the anchor gets a z of 0.
    EXPECT_EQ(label.anchor, glm::vec3(3, 4, 0));

    const BlobData blob(BlobData::image_t(2, 2), {0.5f, 1}, {0, 0.1f}, {0.2f, 0.4f}, Field(5, 6),
                        {0.1f, 0.2f, 0.2f}, false);
    // A blob begins where it was cut out; position can then move while origin stays.
    EXPECT_EQ(blob.position, blob.origin);
    EXPECT_EQ(blob.origin, Field(5, 6));
    EXPECT_FALSE(blob.arrow_enabled);
    EXPECT_EQ(blob.arrow_color, glm::vec4(0, 0.5f, 0, 0.5f));
    EXPECT_EQ(blob.color, glm::vec4(100 / 255.0f, 140 / 255.0f, 40 / 255.0f, 0.5f));

    const sketch_data_t sketch(glm::vec4(1), coordinate_system_t::window);
    EXPECT_EQ(sketch.feather, glm::vec2(0.1f, 0.1f));
    EXPECT_TRUE(sketch.line.vertices().empty());
    EXPECT_EQ(std::get<coordinate_system_t>(sketch.transform), coordinate_system_t::window);

    const ConnectedLinesData lines(glm::vec4(1));
    EXPECT_FALSE(lines.finished);
    const PlayerMarkerData marker(Field(1, 1), {glm::vec4(1), glm::vec4(0)});
    // A marker can exist without a player being assigned to it.
    EXPECT_FALSE(marker.player);
    const RectangleData rectangle({0, 0, 0}, {1, 1, 0}, glm::vec4(0.5f), fill_style_t::pattern,
                                  coordinate_system_t::viewport);
    EXPECT_EQ(rectangle.to(), glm::vec3(1, 1, 0));
    const TextData text("score", {0.1f, 0.2f, 0}, glm::vec4(1), 0.05f, true);
    EXPECT_EQ(text.s, "score");
}

// The sideways offset to the arrow's right, as long as its width.
TEST(ShapeRecords, ArrowExtrusion) {
    struct case_t {
        Field from, to;
        float width;
        glm::vec2 extrusion;
    };
    // The offset is the unit direction turned clockwise and scaled by the width. For (3, 4) the
    // direction is (0.6, 0.8), which turns into (0.8, -0.6).
    for (const case_t& c : {case_t{{0, 0}, {2, 0}, 0.5f, {0, -0.5f}}, case_t{{1, 1}, {1, 4}, 0.5f, {0.5f, 0}},
                            case_t{{0, 0}, {3, 4}, 1, {0.8f, -0.6f}}}) {
        ArrowData arrow(c.from, c.to, glm::vec4(1));
        // The width is set after construction and still counts, since extrusion is worked out on
        // the call and not stored beforehand.
        arrow.width = c.width;
        EXPECT_NEAR(arrow.extrusion().x, c.extrusion.x, 1e-6f);
        EXPECT_NEAR(arrow.extrusion().y, c.extrusion.y, 1e-6f);
    }
    // Equal ends have no direction, so the division by their distance gives no finite value. Code
    // that uses the extrusion needs two distinct ends.
    EXPECT_FALSE(std::isfinite(ArrowData(Field(1, 1), Field(1, 1), glm::vec4(1)).extrusion().x));
}

TEST(ShapeRecords, EnumerationsPrintByName) {
    std::ostringstream text;
    text << fill_style_t::none << " " << fill_style_t::pattern << " " << coordinate_system_t::field << " "
         << coordinate_system_t::virtual_camera;
    EXPECT_EQ(text.str(), "none pattern field virtual_camera");
}

TEST(ShapeRecords, ImageUploadsOnlyAfterAChange) {
    // The image has 2 rows and 3 columns; just the rows enter the number the callback returns.
    image_data_t image(image_data_t::image_t(2, 3, cv::Vec4b(1, 2, 3, 4)), glm::mat4(2.0f),
                       coordinate_system_t::window, 0.5f, 0);
    EXPECT_EQ(image.color_order(), 0u);
    int uploads = 0;
    const auto upload = [&](std::optional<std::any> previous, const image_data_t::image_t& pixels) {
        ++uploads;
        EXPECT_EQ(previous.has_value(), uploads > 1);
        return std::any(pixels.rows * 10 + uploads);
    };
    // Reading the buffer state never starts an upload, so there is nothing here yet.
    EXPECT_FALSE(image.get_buffer().buffer);
    image_data_t::buffer_state_t state = image.update_buffer(upload);
    // 2 rows times 10 plus upload number 1 gives 21.
    EXPECT_EQ(std::any_cast<int>(*state.buffer), 21);
    EXPECT_EQ(state.opacity, 0.5f);
    EXPECT_EQ(state.transform, glm::mat4(2.0f));
    EXPECT_EQ(state.coordinate_system, coordinate_system_t::window);
    image.update_buffer(upload);
    EXPECT_EQ(uploads, 1);
    // New pixels alone call for another upload. The callback gets the earlier buffer, which it
    // could reuse, and 4 rows on upload 2 give 42.
    image.set_image(image_data_t::image_t(4, 1));
    state = image.update_buffer(upload);
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(std::any_cast<int>(*state.buffer), 42);
    // get_buffer returns what the latest update stored, so reading doesn't need the callback.
    EXPECT_EQ(std::any_cast<int>(*image.get_buffer().buffer), 42);
}

TEST(ShapeRecords, BlobTexturesAreMadeOnce) {
    BlobData blob(BlobData::image_t(2, 2), {0.5f, 1}, {0, 0.1f}, {0.2f, 0.4f}, Field(5, 6),
                  {0.1f, 0.2f, 0.2f}, true);
    int uploads = 0;
    // There is no earlier buffer among the parameters, unlike for the image, because a blob
    // uploads its texture once.
    const auto upload = [&](const BlobData::image_t&) { return std::any(++uploads); };
    blob.update_buffer(upload);
    // The position is not part of the texture, so moving the blob must show in the next state
    // without an upload.
    blob.position = Field(7, 8);
    const BlobData::buffer_state_t state = blob.update_buffer(upload);
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(std::any_cast<int>(*state.buffer), 1);
    EXPECT_EQ(state.position, Field(7, 8));
    EXPECT_EQ(state.origin, Field(5, 6));
    EXPECT_EQ(state.color, blob.color);
}
