/*
 * Checks how the positions of chosen players become filled triangles. PolygonData keeps one corner
 * per player id and triangulates the corners on request. The Delaunay tests cover two pieces of
 * such a triangulation: the circle through a triangle's corners and the filter that removes edges
 * shared by two triangles.
 */
#include "renderer/shapes/delaunay.hpp"
#include "renderer/shapes/polygon_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using korvane::shapes::PolygonData;

namespace {

// Each player has to be toggled in before being placed, since a position for an unknown id is
// ignored.
PolygonData polygon_of(const std::vector<glm::vec2>& positions) {
    PolygonData polygon(glm::vec4(1));
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::string id = "player" + std::to_string(i);
        polygon.toggle_player(id);
        polygon.set_position_for_player_id(positions[i], id);
    }
    return polygon;
}

} // namespace

TEST(PolygonData, Triangulation) {
    struct case_t {
        std::string name;
        std::vector<glm::vec2> corners;
        std::size_t triangles;
    };
    // Corners on one line enclose no area and give no triangles, whichever way the line runs. The
    // square's corners share one circle, so either diagonal is a valid split and just the count is
    // tested. In the last case (1, 1) lies on the long side of a large triangle and splits it in
    // two.
    const std::vector<case_t> cases = {
        {"triangle", {{0, 0}, {1, 0}, {0, 1}}, 1},
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 2},
        {"horizontal line", {{0, 0}, {1, 0}, {2, 0}}, 0},
        {"vertical line", {{0, 0}, {0, 1}, {0, 2}}, 0},
        {"diagonal line", {{0, 0}, {1, 1}, {2, 2}}, 0},
        {"two players", {{0, 0}, {1, 1}}, 0},
        {"one player", {{3, 4}}, 0},
        {"no players", {}, 0},
        {"three of four on a line", {{0, 0}, {1, 1}, {2, 2}, {0, 2}}, 2},
    };
    for (const case_t& c : cases) {
        const std::vector<glm::vec2> vertices = polygon_of(c.corners).triangle_vertices();
        EXPECT_EQ(vertices.size(), 3 * c.triangles) << c.name;
        // Only the players' own positions are corners.
        for (const glm::vec2& v : vertices)
            EXPECT_NE(std::find(c.corners.begin(), c.corners.end(), v), c.corners.end()) << c.name;
    }
}

TEST(PolygonData, TogglingPlayers) {
    PolygonData polygon(glm::vec4(0.5f));
    EXPECT_TRUE(polygon.toggle_player("7"));
    // A new player starts at the origin until a position is set.
    EXPECT_EQ(polygon.corners().at("7"), glm::vec2(0, 0));
    EXPECT_FALSE(polygon.toggle_player("7"));
    EXPECT_TRUE(polygon.corners().empty());

    polygon.toggle_player("b");
    polygon.toggle_player("a");
    polygon.set_position_for_player_id({1, 2}, "a");
    polygon.set_position_for_player_id({3, 4}, "absent");
    // The ids come back sorted, not in the order they were toggled, and placing an absent player
    // has added nobody.
    EXPECT_EQ(polygon.get_player_ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(polygon.corners().at("a"), glm::vec2(1, 2));
    EXPECT_FALSE(polygon.finished);
}

TEST(Delaunay, Circumcircle) {
    // In a right triangle the centre is the midpoint of the longest side, here (1, 1), at squared
    // distance 1 + 1 from each corner.
    const Delaunay::Triangle right({0, 0}, {2, 0}, {0, 2});
    EXPECT_FLOAT_EQ(right.circumcentre.x, 1);
    EXPECT_FLOAT_EQ(right.circumcentre.y, 1);
    EXPECT_FLOAT_EQ(right.squared_radius, 2);
    EXPECT_FLOAT_EQ(right.radius, std::sqrt(2.0f));
    // Flat: the smallest x and y of the corners, radius 0.
    const Delaunay::Triangle flat({2, 5}, {1, 3}, {3, 7});
    EXPECT_EQ(flat.circumcentre, (Delaunay::Vertex{1, 3}));
    EXPECT_EQ(flat.squared_radius, 0);
    EXPECT_EQ(flat.radius, 0);
}

TEST(Delaunay, SharedEdgesGoEitherWay) {
    const std::vector<Delaunay::Edge> edges = {
        {{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 0}, {0, 0}}, {{2, 2}, {3, 3}}};
    // An edge that occurs twice loses both copies, not just the second. The first and third are
    // the same edge in opposite directions, so the second and fourth remain, in input order.
    const std::vector<Delaunay::Edge> unique = Delaunay::uniqueEdges(edges);
    ASSERT_EQ(unique.size(), 2u);
    EXPECT_EQ(unique[0].to, (Delaunay::Vertex{1, 1}));
    EXPECT_EQ(unique[1].from, (Delaunay::Vertex{2, 2}));
}
