/*
 * Checks where labels and pictures are placed, against numbers worked out by hand. A label gets a
 * box moved off its anchor, a pointer back to the anchor and a matrix for its text; a distance
 * label lies along the line between two points of the field; a blob's picture is stood up on the
 * field by its transform. The two layout functions return nothing when there is nothing to place,
 * so the tests assert a result before reading it.
 */
#include "renderer/label_layout.hpp"

#include <cmath>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "renderer/shapes/blob_data.hpp"
#include "support/panorama_view.hpp"

namespace label_layout_tests {

using korvane::DistanceFieldFont;
using korvane::coordinates::Field;
using korvane::coordinates::Model;
using korvane::coordinates::Viewport;

// A text 100 font pixels wide and 40 high with its baseline 10 above the bottom, on lines 50 high.
const DistanceFieldFont::box_t text_box{{0.0f, -10.0f}, {100.0f, 40.0f}};
constexpr float line_height = 50;
// Normalised units per font pixel: a line of 50 is 0.05 high, so one font pixel is 0.001.
constexpr float k = 0.05f / line_height;
const glm::vec2 landscape(1280, 720);
const glm::vec3 colour(0.5f, 1.0f, 0.25f);

// Drops w without dividing by it, so it fits only matrices that keep w at 1.
glm::vec2 through(const glm::mat4& m, glm::vec2 p) {
    return glm::vec2(m * glm::vec4(p, 0.0f, 1.0f));
}

TEST(LabelLayout, BoxMovesOutAlongTheOffsetsMainAxisAndPointsAtTheAnchor) {
    // Divided by its w of 2 the anchor lies at (0.1, -0.15), which is `p`.
    const glm::vec4 clip_anchor(0.2f, -0.3f, 0.5f, 2.0f);
    const glm::vec2 p(0.1f, -0.15f);
    const glm::vec2 s(720.0f / 1280.0f, 1.0f);
    struct case_t {
        const char* name;
        glm::vec2 offset;
        float scale;
        glm::vec2 center;
    };
    // The box clears the anchor by the offset plus half its own extent, along the offset's larger
    // component. Above: half of 40 font pixels is 0.02, so y is -0.15 + 0.05 + 0.02 = -0.08. Left:
    // the half width is shrunk by 0.5625 for the text and again together with the offset, so x is
    // 0.1 - 0.5625 * (0.1 + 0.028125) = 0.0279, while y takes just its offset.
    const case_t cases[] = {
        {"above", {0, 0.05f}, 1, {p.x, p.y + 0.05f + 20 * k}},
        {"above_without_pointer", {0, 0.05f}, 0, {p.x, p.y + 0.05f + 20 * k}},
        {"left", {-0.1f, 0.02f}, 1, {p.x - s.x * (0.1f + 50 * s.x * k), p.y + 0.02f * s.y}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout =
            korvane::layout_label(clip_anchor, landscape, text_box, line_height, c.offset, colour, c.scale);
        ASSERT_TRUE(layout);
        EXPECT_NEAR(layout->anchor.x, p.x, 1e-6);
        EXPECT_NEAR(layout->anchor.y, p.y, 1e-6);
        EXPECT_NEAR(layout->center.x, c.center.x, 1e-6);
        EXPECT_NEAR(layout->center.y, c.center.y, 1e-6);
        // The pointer's tip reaches the anchor at scale 1 and stays at the box centre at 0.
        const glm::vec2 tip = through(layout->box_matrix, layout->box.pointer_tip);
        const glm::vec2 want_tip = c.scale == 1 ? p : c.center;
        EXPECT_NEAR(tip.x, want_tip.x, 1e-6);
        EXPECT_NEAR(tip.y, want_tip.y, 1e-6);
        // The text's box, 0.01 inside the label's box all round, centred on the box centre.
        const glm::vec2 text_lo = through(layout->text_matrix, text_box.min);
        const glm::vec2 box_lo = through(layout->box_matrix, layout->box.min + glm::vec2(0.01f));
        EXPECT_NEAR(text_lo.x, box_lo.x, 1e-6);
        EXPECT_NEAR(text_lo.y, box_lo.y, 1e-6);
        const glm::vec2 middle = through(layout->text_matrix, {50, 20});
        EXPECT_NEAR(middle.x, layout->center.x, 1e-6);
        EXPECT_NEAR(middle.y, layout->center.y, 1e-6);
        // The box's red is 0.7 of the 0.5 passed in; the alpha comes from the layout, as the
        // colour has none.
        EXPECT_NEAR(layout->box.color.r, 0.35f, 1e-6);
        EXPECT_NEAR(layout->box.color.a, 0.8f, 1e-6);
        EXPECT_TRUE(layout->box.has_pointer);
        EXPECT_TRUE(layout->box.narrow_pointer);
    }
}

TEST(LabelLayout, TallViewShrinksTheYAxis) {
    const auto layout =
        korvane::layout_label({0, 0, 0, 1}, {720, 1280}, text_box, line_height, {0, 0.05f}, colour, 1);
    ASSERT_TRUE(layout);
    // Here y is the longer side, so the offset and the half height take the factor: 0.5625 * (0.05
    // + 0.01125) = 0.0345.
    const float sy = 720.0f / 1280.0f;
    EXPECT_NEAR(layout->center.y, sy * (0.05f + 20 * sy * k), 1e-6);
}

TEST(LabelLayout, AnchorBehindTheCameraOrTextWithoutGlyphsIsNotLaidOut) {
    struct case_t {
        const char* name;
        glm::vec4 clip_anchor;
        DistanceFieldFont::box_t box;
    };
    // The anchor needs a w above 0: at 0 the division has no finite result, and below it a point
    // behind the camera would turn up mirrored in view.
    const case_t cases[] = {
        {"behind", {0.1f, 0.1f, 0.5f, -1.0f}, text_box},
        {"at_the_eye", {0.1f, 0.1f, 0.5f, 0.0f}, text_box},
        {"no_glyph", {0.1f, 0.1f, 0.5f, 1.0f}, {}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(
            korvane::layout_label(c.clip_anchor, landscape, c.box, line_height, {0, 0.05f}, colour, 1))
            << c.name;
}

TEST(DistanceLabelLayout, HeightLengthAndSide) {
    // 30 m with a text 100 font pixels wide and an ascender of 36: clamped to 2 m high text.
    const auto long_line =
        korvane::layout_distance_label(Field(0, 0), -0.5f, Field(30, 0), 0.5f, {100, 30}, 36);
    ASSERT_TRUE(long_line);
    // Fitted to the line, the text would be 30 / 100 * 36 = 10.8 m high, so the limit applies.
    EXPECT_NEAR(long_line->metres_per_pixel * 36, 2.0f, 1e-6);
    // Centred along the line, 0.8 m to its left.
    const float covered = 2.0f / 36 * 100;
    EXPECT_NEAR(long_line->origin.x, (30 - covered) / 2, 1e-4);
    EXPECT_NEAR(long_line->origin.y, 0.8f, 1e-6);
    const Field glyph_base = long_line->place(0, 0.8f);
    EXPECT_NEAR(glyph_base.y, 0.8f, 1e-6) << "y 0.8 font pixels lies on the origin's line";

    // Unclamped, the text spans the line: 5 m gives 1.8 m high text from end to end.
    const auto short_text = korvane::layout_distance_label(Field(0, 0), 0, Field(5, 0), 1, {100, 30}, 36);
    ASSERT_TRUE(short_text);
    EXPECT_NEAR(short_text->metres_per_pixel * 36, 1.8f, 1e-5);
    EXPECT_NEAR(short_text->origin.x, 0, 1e-5);
    EXPECT_NEAR(short_text->place(100, 0.8f).x, 5, 1e-5);

    // Shorter than 0.05 of the text's width in font pixels: nothing.
    EXPECT_FALSE(korvane::layout_distance_label(Field(0, 0), 0, Field(4.9f, 0), 1, {100, 30}, 36));
    // Exactly at the limit, 5 / 100 = 0.05, the text is still laid out; 4.9 gives 0.049 and is
    // refused.
    EXPECT_TRUE(korvane::layout_distance_label(Field(0, 0), 0, Field(5.0f, 0), 1, {100, 30}, 36));
    EXPECT_FALSE(korvane::layout_distance_label(Field(3, 3), 0, Field(3, 3), 0, {100, 30}, 36))
        << "no length";
    EXPECT_FALSE(korvane::layout_distance_label(Field(0, 0), 0, Field(30, 0), 1, {0, 0}, 36)) << "no glyph";
}

TEST(DistanceLabelLayout, SwappedEndsGiveTheSameText) {
    const Field a(3, 4), b(20, -7);
    const auto forward = korvane::layout_distance_label(a, 0.3f, b, -0.2f, {80, 30}, 36);
    const auto backward = korvane::layout_distance_label(b, -0.2f, a, 0.3f, {80, 30}, 36);
    ASSERT_TRUE(forward && backward);
    // Compared exactly: swapped ends must lead to the same arithmetic, not just to nearly the same
    // place.
    EXPECT_EQ(forward->origin, backward->origin);
    EXPECT_EQ(forward->along, backward->along);
    EXPECT_EQ(forward->left, backward->left);
    // Reading from the end with the smaller viewport x, b here.
    EXPECT_NEAR(glm::dot(forward->along, glm::normalize(glm::vec2(a) - glm::vec2(b))), 1.0f, 1e-6);
}

TEST(Initials, FirstCharacterOfEveryPiece) {
    struct case_t {
        const char* label;
        const char* initials;
    };
    // Spaces and hyphens both end a piece, and empty pieces add nothing. A character is taken as
    // its whole UTF-8 sequence, here of one to four bytes, and keeps its case.
    const case_t cases[] = {
        {"Anna Lee-Ward", "ALW"},
        {"de la Cruz", "dlC"},
        {"-Ana", "A"},
        {"\xC3\x89lodie \xC3\x9Cnal", "\xC3\x89\xC3\x9C"},
        {"\xE6\x9D\x8E  \xF0\x9F\x98\x80-x", "\xE6\x9D\x8E\xF0\x9F\x98\x80x"},
        {" - -", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::initials(c.label), c.initials) << c.label;
}

TEST(BlobTransform, AnchorStandsOnTheGroundAndUpSpansOneMetre) {
    const auto transform = panorama_test::panorama(2, {1280, 720});
    const korvane::shapes::BlobData blob(korvane::shapes::BlobData::image_t(4, 2), {0.5f, 1.0f}, {0, 100},
                                         {50, 200}, Field(2, 5), Viewport(0, 0, 0), false);
    // The callback hands back an empty `std::any`, which is enough as only the transform is used.
    auto state = blob.update_buffer([](const auto&) { return std::any(); });
    // Moved off the origin (2, 5), so that the flag below chooses between two different points.
    state.position = Field(-3, 12);
    for (const bool at_origin : {true, false}) {
        SCOPED_TRACE(at_origin);
        const Field p = at_origin ? state.origin : state.position;
        const glm::vec3 g = transform.to<Viewport>(p);
        const glm::vec3 r = transform.to<Viewport>(Model(p.x, p.y, 1.0f));
        const glm::mat4 m = state.make_transform(transform, at_origin);
        const glm::vec4 anchor = m * glm::vec4(state.anchor, 0, 1);
        EXPECT_NEAR(anchor.x, g.x, 1e-5);
        EXPECT_NEAR(anchor.y, g.y, 1e-5);
        // The picture's up vector, in unit-square steps (its rows run down), lands on r.
        const glm::vec2 up_in_square(state.up.x / state.size.x, -state.up.y / state.size.y);
        // An up of (0, 100) in a picture 200 high is a step of (0, -0.5), so from the anchor (0.5,
        // 1) this is (0.5, 0.5), halfway up the picture.
        const glm::vec4 top = m * glm::vec4(state.anchor + up_in_square, 0, 1);
        EXPECT_NEAR(top.x, r.x, 1e-5);
        EXPECT_NEAR(top.y, r.y, 1e-5);
        // k: normalised units per unit of up and size, and the picture keeps its aspect ratio.
        const float kk = glm::distance(glm::vec2(r), glm::vec2(g)) / 100;
        // The first two columns are the picture's sides, so their lengths stand as 50 to 200
        // whatever the 4 × 2 pixels of the image.
        EXPECT_NEAR(glm::length(glm::vec2(m[0])), 50 * kk, 1e-6);
        EXPECT_NEAR(glm::length(glm::vec2(m[1])), 200 * kk, 1e-6);
    }
}

TEST(BlobTransform, OneUnitOfHeightSpanningAFifthGivesKOfTwoThousandths) {
    // A picture standing where one metre of height spans 0.2 normalised units: found along the
    // view's vertical through the field.
    auto transform = panorama_test::panorama(1, {1280, 720});
    transform.view_state().scale = 4;
    const auto span = [&](float y) {
        return glm::distance(glm::vec2(transform.to<Viewport>(Model(0, y, 1.0f))),
                             glm::vec2(transform.to<Viewport>(Field(0, y))));
    };
    float near = -8, far = -200;
    // The search needs its two ends on either side of 0.2.
    ASSERT_GT(span(near), 0.2f);
    ASSERT_LT(span(far), 0.2f);
    // Halves the interval, first at y -104, keeping `near` above 0.2 and `far` at or below it.
    // Sixty halvings of 192 go past what a float can tell apart.
    for (int i = 0; i < 60; ++i)
        (span(0.5f * (near + far)) > 0.2f ? near : far) = 0.5f * (near + far);
    const korvane::shapes::BlobData blob(korvane::shapes::BlobData::image_t(4, 2), {0.5f, 1.0f}, {0, 100},
                                         {1, 1}, Field(0, near), Viewport(0, 0, 0), false);
    const auto state = blob.update_buffer([](const auto&) { return std::any(); });
    const glm::mat4 m = state.make_transform(transform, true);
    // With a size of 1 the column's length is k itself: a span of 0.2 for an up vector 100 long
    // gives 0.002.
    EXPECT_NEAR(glm::length(glm::vec2(m[1])), 0.002f, 1e-6);
}

} // namespace label_layout_tests
