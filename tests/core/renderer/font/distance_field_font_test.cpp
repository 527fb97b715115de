/*
 * Checks the font from text to picture: which characters and colours come out as quads, where the
 * pen puts them, how a line is scaled into a view, how the glyphs are packed into the atlas and
 * what the distance map holds. The tests that need a working font share one, built on first use,
 * and read its vertex lists through helpers that check their layout on the way. The last two tests
 * run the distance map alone on small pictures whose values can be worked out by hand.
 */
#include "renderer/font/distance_field_font.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include "generated/resources/resources.hpp"

namespace {

using korvane::DistanceFieldFont;

// Built once: the distance transform runs over the whole atlas.
const DistanceFieldFont& font() {
    static const DistanceFieldFont built(resources::get_nanum_gothic_regular_font_data(false));
    return built;
}

// Four vertices and six indices make a quad, so 8 vertices go with 12 indices. The count is
// returned even when these checks fail.
std::size_t quads(const DistanceFieldFont::vertices_t& v) {
    EXPECT_EQ(v.vertices.size() % 4, 0u);
    EXPECT_EQ(v.indices.size(), v.vertices.size() / 4 * 6);
    return v.vertices.size() / 4;
}

// The colour is stored per vertex, so the other three corners must repeat the first one's. `quad`
// must be below `quads(v)`, as it goes straight into the vertex index.
glm::vec4 colour_of_quad(const DistanceFieldFont::vertices_t& v, std::size_t quad) {
    for (std::size_t k = 1; k < 4; ++k)
        EXPECT_EQ(v.vertices[4 * quad + k].color, v.vertices[4 * quad].color);
    return v.vertices[4 * quad].color;
}

TEST(DistanceFieldFont, ColourCodesAndWhatIsDrawnAsText) {
    const glm::vec4 white(1), red(1, 0, 0, 128.0f / 255);
    struct case_t {
        const char* name;
        std::string text;
        std::vector<glm::vec4> colours; // one per quad
        std::vector<char32_t> glyphs;   // the glyph each quad shows
    };
    const std::vector<char32_t> fallback(1, DistanceFieldFont::fallback);
    // A code is '#' and eight hexadecimal digits of either case for red, green, blue and alpha; it
    // draws nothing and colours what follows. Anything short of that stays text: "#FF00" gives
    // five white quads. An empty glyph list leaves only count and colour to check. The invalid
    // literal is split before "B" because B would be read as one more digit of the escape.
    const case_t cases[] = {
        {"code between letters", "A#FF000080B", {white, red}, {U'A', U'B'}},
        {"too few digits", "#FF00", std::vector(5, white), {U'#', U'F', U'F', U'0', U'0'}},
        {"lower-case digits", "#ff000080B", {red}, {U'B'}},
        {"code at the end", "A#FF000080", {white}, {U'A'}},
        {"not hexadecimal",
         "#FF0000G0B",
         std::vector(10, white),
         {U'#', U'F', U'F', U'0', U'0', U'0', U'0', U'G', U'0', U'B'}},
        {"sign is no digit", "#+F000080A", std::vector(10, white), {}},
        {"invalid UTF-8",
         "A\xff"
         "B",
         std::vector(3, white),
         {U'A', DistanceFieldFont::fallback, U'B'}},
        {"truncated sequence", "\xc3", {white}, fallback},
        {"not preloaded", "\xe2\x82\xac", {white}, fallback},
        {"preloaded accent", "\xc3\xa9", {white}, {U'\u00e9'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DistanceFieldFont::vertices_t> results;
        ASSERT_NO_THROW(results.push_back(font().calc_vertices(c.text)));
        const auto& v = results.front();
        // Stops on a wrong count, as the loops below index the vertices by the expected number of
        // quads.
        ASSERT_EQ(quads(v), c.colours.size());
        for (std::size_t q = 0; q < c.colours.size(); ++q)
            EXPECT_EQ(colour_of_quad(v, q), c.colours[q]) << q;
        for (std::size_t q = 0; q < c.glyphs.size(); ++q) {
            const auto& glyph = font().glyph(c.glyphs[q]);
            EXPECT_EQ(v.vertices[4 * q].texcoord, glm::vec2(glyph.s0, glyph.t0)) << q;
            EXPECT_EQ(v.vertices[4 * q + 2].texcoord, glm::vec2(glyph.s1, glyph.t1)) << q;
        }
    }
    // Comparing addresses shows that missing characters share the one fallback entry, which equal
    // contents alone wouldn't prove.
    EXPECT_EQ(&font().glyph(U'\u20ac'), &font().glyph(DistanceFieldFont::fallback));
    EXPECT_EQ(&font().glyph(0xFFFD), &font().glyph(DistanceFieldFont::fallback));
    EXPECT_NE(&font().glyph(U'\u0178'), &font().glyph(DistanceFieldFont::fallback));
}

TEST(DistanceFieldFont, QuadsFollowThePen) {
    const auto& f = font();
    const auto v = f.calc_vertices("AB\nC");
    ASSERT_EQ(quads(v), 4u) << "the newline has a quad of its own";
    const auto& a = f.glyph(U'A');
    const auto& b = f.glyph(U'B');
    const auto& c = f.glyph(U'C');
    // Corners in order (x0, y0), (x0, y1), (x1, y1), (x1, y0), y1 below y0.
    EXPECT_EQ(v.vertices[0].position, glm::vec2(std::trunc(a.offset_x), std::trunc(a.offset_y)));
    EXPECT_EQ(v.vertices[2].position, v.vertices[0].position + glm::vec2(a.width, -a.height));
    // B's offset is added to the pen before the fraction is cut: a pen at 20.5 and an offset of
    // 1.75 give 22, where cutting each first would give 21.
    EXPECT_EQ(v.vertices[4].position.x, std::trunc(a.advance_x + a.kerning + b.offset_x));
    EXPECT_EQ(v.vertices[12].position,
              glm::vec2(std::trunc(c.offset_x), std::trunc(-f.metrics().line_height + c.offset_y)))
        << "C starts at pen x 0, one line lower";
    const std::vector<uint32_t> first{0, 1, 2, 0, 2, 3};
    EXPECT_EQ(std::vector<uint32_t>(v.indices.begin(), v.indices.begin() + 6), first);
    // The newline's quad is the third, so C's is the fourth: its indices begin at 3 * 6 = 18 and
    // its vertices at 3 * 4 = 12.
    EXPECT_EQ(v.indices[18], 12u);

    // The position function maps every corner.
    const auto moved = f.calc_vertices("AB\nC", [](float x, float y) { return glm::vec2(2 * x, y + 1); });
    for (std::size_t i = 0; i < v.vertices.size(); ++i)
        EXPECT_EQ(moved.vertices[i].position, glm::vec2(2, 1) * v.vertices[i].position + glm::vec2(0, 1));

    // "AB" starts the longer text too, so the corners can be taken from `v`: 1 and 5 are the lower
    // left corners of A and B, 6 is the lower right one of B.
    const auto box = f.text_box("AB");
    EXPECT_EQ(box.min, glm::vec2(v.vertices[0].position.x,
                                 std::min(v.vertices[1].position.y, v.vertices[5].position.y)));
    EXPECT_EQ(box.min.x + box.size.x, v.vertices[6].position.x);
    EXPECT_GT(f.metrics().line_height, 40);
    EXPECT_GT(f.metrics().ascender, 0);
    EXPECT_LT(f.metrics().descender, 0);
}

TEST(DistanceFieldFont, TextWithoutGlyphsHasNoFiniteBox) {
    for (const std::string text : {"", "#FF000080"}) {
        const auto box = font().text_box(text);
        EXPECT_EQ(box.min, glm::vec2(std::numeric_limits<float>::lowest())) << text;
        EXPECT_TRUE(std::isinf(box.size.x) && std::isinf(box.size.y)) << text;
        EXPECT_TRUE(font().calc_vertices(text).vertices.empty());
        // Centring goes by the text's width, which is infinite here; it must not reach the matrix
        // as an infinity or NaN.
        const glm::mat4 m = font().calc_transform(text, {0.5f, 0.5f}, 0.1f, 2, true);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                EXPECT_TRUE(std::isfinite(m[c][r])) << text;
    }
}

TEST(DistanceFieldFont, TransformScalesALineToTheSizeAndCentres) {
    const auto& f = font();
    const float h = f.metrics().line_height;
    const glm::vec2 position(0.25f, -0.5f);
    const glm::mat4 plain = f.calc_transform("Ag", position, 0.2f, 2.0f, false);
    // At the pen's origin the scale drops out and only the translation is left, so the comparison
    // can be exact.
    EXPECT_EQ(glm::vec2(plain * glm::vec4(0, 0, 0, 1)), position);
    const glm::vec4 corner = plain * glm::vec4(h, h, 0, 1);
    EXPECT_NEAR(corner.x, position.x + 0.1f, 1e-6) << "x divided by the aspect";
    EXPECT_NEAR(corner.y, position.y + 0.2f, 1e-6) << "one line height is `size` high";
    // Centred: a text w font pixels wide moves w / 2 font pixels left before scaling, so 200
    // wide moves 100.
    const float w = f.text_box("Ag").size.x;
    const glm::mat4 centred = f.calc_transform("Ag", position, 0.2f, 2.0f, true);
    // Points this far apart tell a shift from a change of scale, and y 5 must pass through both
    // matrices alike.
    for (const float x : {0.0f, 37.0f, 200.0f}) {
        const glm::vec4 got = centred * glm::vec4(x, 5, 0, 1);
        const glm::vec4 want = plain * glm::vec4(x - w / 2, 5, 0, 1);
        EXPECT_NEAR(got.x, want.x, 1e-6);
        EXPECT_NEAR(got.y, want.y, 1e-6);
    }
}

TEST(DistanceFieldFont, AtlasHoldsEveryPreloadedGlyphApart) {
    const auto& f = font();
    const auto& codes = DistanceFieldFont::preloaded();
    EXPECT_EQ(std::set<char32_t>(codes.begin(), codes.end()).size(), 158u);
    EXPECT_EQ(codes.front(), U' ');
    EXPECT_EQ(codes[94], U'~');
    EXPECT_EQ(codes[95], U'\u00e0');
    EXPECT_EQ(codes.back(), U'\u00df');
    EXPECT_EQ(f.texture_size(), std::pair(1024u, 1024u));
    EXPECT_EQ(f.depth(), 1u);
    ASSERT_EQ(f.texture_data().size(), 1024u * 1024u);
    struct rect_t {
        int x0, y0, x1, y1;
    };
    std::vector<rect_t> rects;
    for (const char32_t code : codes) {
        const auto& g = f.glyph(code);
        // A code without a glyph of its own would give the fallback entry, which carries another
        // code.
        ASSERT_EQ(g.code, code);
        if (g.width == 0)
            continue;
        // Texture coordinates times the atlas side give texels. They are rounded because a product
        // just under a whole number would otherwise be cut to the texel before.
        const rect_t r{int(std::lround(g.s0 * 1024)), int(std::lround(g.t0 * 1024)),
                       int(std::lround(g.s1 * 1024)), int(std::lround(g.t1 * 1024))};
        EXPECT_EQ(r.x1 - r.x0, int(g.width));
        EXPECT_EQ(r.y1 - r.y0, int(g.height));
        // The far edges are exclusive: a glyph ending at x 64 and one starting there touch without
        // overlapping. Comparing with the earlier glyphs is enough to cover every pair.
        for (const auto& other : rects)
            ASSERT_FALSE(r.x0 < other.x1 && other.x0 < r.x1 && r.y0 < other.y1 && other.y0 < r.y1)
                << "glyph " << uint32_t(code) << " overlaps another";
        rects.push_back(r);
        // The distance map is inside the outline somewhere in every glyph's quad.
        uint8_t deepest = 0;
        for (int y = r.y0; y < r.y1; ++y)
            for (int x = r.x0; x < r.x1; ++x)
                deepest = std::max(deepest, f.texture_data()[std::size_t(y) * 1024 + x]);
        EXPECT_GT(deepest, 127) << uint32_t(code);
    }
    // Keeps the skip above from hiding lost glyphs: of the 158 codes at most 7 may lack a width.
    EXPECT_GT(rects.size(), 150u);
}

TEST(DistanceFieldFont, ThrowsOnBytesThatAreNoFont) {
    EXPECT_THROW(DistanceFieldFont(std::vector<std::byte>{}), std::runtime_error);
    EXPECT_THROW(DistanceFieldFont(std::vector<std::byte>(100, std::byte{7})), std::runtime_error);
}

TEST(DistanceMap, SquareGlyphHasItsDistancesInSteps) {
    // A 20 × 20 square whose outline runs through the centres of its edge texels (coverage 127)
    // in a 64 × 64 picture.
    constexpr uint32_t side = 64, lo = 22, hi = 41;
    std::vector<uint8_t> bytes(side * side, 0);
    for (uint32_t y = lo; y <= hi; ++y)
        for (uint32_t x = lo; x <= hi; ++x)
            bytes[y * side + x] = (x == lo || x == hi || y == lo || y == hi) ? 127 : 255;
    korvane::generate_distance_map(bytes, side, side);
    const auto at = [&](uint32_t x, uint32_t y) { return int(bytes[y * side + x]); };
    // (22 + 41) / 2 = 31, which is nine texels or more from every side, so on this row the left
    // side stays the nearest for the eight steps inwards.
    const uint32_t mid = (lo + hi) / 2;
    EXPECT_EQ(at(lo, mid), 127) << "on the outline";
    EXPECT_EQ(at(hi, mid), 127);
    EXPECT_EQ(at(mid, lo), 127);
    EXPECT_EQ(at(lo + 8, mid), 255) << "eight texels inside";
    EXPECT_EQ(at(mid, hi - 9), 255);
    EXPECT_EQ(at(lo - 8, mid), 0) << "eight texels outside";
    EXPECT_EQ(at(mid, hi + 10), 0);
    // In between 16 per texel: inside it grows, outside it falls.
    for (int k = 1; k < 8; ++k) {
        // Three texels in gives 127 + 48 = 175 and three out 127 - 48 = 79; from eight on the
        // value is held at 255 or 0.
        EXPECT_NEAR(at(lo + k, mid), 127 + 16 * k, 1) << k;
        EXPECT_NEAR(at(lo - k, mid), 127 - 16 * k, 1) << k;
    }
    // Diagonally off a corner the distance is Euclidean: (3, 4) texels from the corner is 5.
    EXPECT_NEAR(at(lo - 3, lo - 4), 127 - 16 * 5, 2);
}

TEST(DistanceMap, FromTheNextOutlineThatIsNearest) {
    // Two thin bars 12 texels apart: between them each texel takes the nearer one. The full
    // texel in the far corner makes 255 the largest value, as in an atlas.
    constexpr uint32_t w = 40, h = 8;
    std::vector<uint8_t> bytes(w * h, 0);
    bytes[w - 1] = 255;
    for (uint32_t y = 0; y < h; ++y)
        bytes[y * w + 10] = bytes[y * w + 22] = 127;
    korvane::generate_distance_map(bytes, w, h);
    // Midway, at x 16, the distance is 6 and the value 127 - 96 = 31. At x 20 the right bar is
    // nearer, and its distance of 2 gives 95.
    for (int x = 11; x < 22; ++x) {
        const int d = std::min(x - 10, 22 - x);
        EXPECT_NEAR(int(bytes[4 * w + x]), std::max(127 - 16 * d, 0), 1) << x;
    }
}

} // namespace
