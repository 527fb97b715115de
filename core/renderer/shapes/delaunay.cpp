/*
 * Builds a triangulation by adding one vertex at a time to a single large bounding triangle. For
 * each vertex, addVertex removes the triangles whose circumcircle holds it, uniqueEdges finds the
 * outline of the hole, and new triangles join that outline to the vertex. triangulate finally
 * drops what still hangs on the bounding corners.
 */
#include "delaunay.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Delaunay {

Triangle::Triangle(const Vertex& a, const Vertex& b, const Vertex& c) : a(a), b(b), c(c) {
    calcCircumcircle();
}

void Triangle::calcCircumcircle() {
    // Four times the signed area, so it nears zero when the corners lie on one line and the
    // divisions below would blow up.
    const float d = 2.0f * ((b.x - a.x) * (c.y - b.y) - (c.x - b.x) * (b.y - a.y));
    if (std::abs(d) < 1e-6f) {
        circumcentre = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y})};
        // With radius 0, addVertex replaces this triangle only for a vertex exactly at that
        // corner.
        squared_radius = 0;
        radius = 0;
        return;
    }
    const float a2 = a.x * a.x + a.y * a.y;
    const float b2 = b.x * b.x + b.y * b.y;
    const float c2 = c.x * c.x + c.y * c.y;
    // Corners (0,0), (2,0), (0,2) give d = 8, centre (1,1) and squared radius 2.
    circumcentre.x = ((c.y - a.y) * (b2 - a2) - (b.y - a.y) * (c2 - a2)) / d;
    circumcentre.y = ((b.x - a.x) * (c2 - a2) - (c.x - a.x) * (b2 - a2)) / d;
    const float dx = circumcentre.x - a.x;
    const float dy = circumcentre.y - a.y;
    squared_radius = dx * dx + dy * dy;
    radius = std::sqrt(squared_radius);
}

Triangle createBoundingTriangle(const std::vector<Vertex>& vertices) {
    float min_x = std::numeric_limits<float>::max();
    float min_y = std::numeric_limits<float>::max();
    // Starts at the negated maximum because min() of a float is the smallest positive value, not
    // the lowest.
    float max_x = -std::numeric_limits<float>::max();
    float max_y = -std::numeric_limits<float>::max();
    for (const Vertex& v : vertices) {
        min_x = std::min(min_x, v.x);
        min_y = std::min(min_y, v.y);
        max_x = std::max(max_x, v.x);
        max_y = std::max(max_y, v.y);
    }
    const float dx = max_x - min_x;
    const float dy = max_y - min_y;
    // A right-angled triangle with its long side well off the box: a box from (0,0) to (1,1) gets
    // (-10,-30), (-10,11) and (31,11).
    return Triangle({min_x - 10 * dx, min_y - 30 * dy}, {min_x - 10 * dx, max_y + 10 * dy},
                    {max_x + 30 * dx, max_y + 10 * dy});
}

std::vector<Edge> uniqueEdges(const std::vector<Edge>& edges) {
    std::vector<Edge> unique;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        // An edge found twice lies between two removed triangles, inside the hole, so both copies
        // go. Comparing every pair is quadratic, which suits a handful of points.
        bool shared = false;
        for (std::size_t j = 0; j < edges.size() && !shared; ++j) {
            if (i == j)
                continue;
            const Edge& e = edges[i];
            const Edge& o = edges[j];
            shared = (e.from == o.from && e.to == o.to) || (e.from == o.to && e.to == o.from);
        }
        if (!shared)
            unique.push_back(edges[i]);
    }
    return unique;
}

void addVertex(std::vector<Triangle>& triangles, const Vertex& vertex) {
    std::vector<Edge> edges;
    std::vector<Triangle> kept;
    kept.reserve(triangles.size());
    for (const Triangle& t : triangles) {
        const float dx = vertex.x - t.circumcentre.x;
        const float dy = vertex.y - t.circumcentre.y;
        // On the circle counts as inside.
        if (dx * dx + dy * dy <= t.squared_radius) {
            edges.push_back({t.a, t.b});
            edges.push_back({t.b, t.c});
            edges.push_back({t.c, t.a});
        } else {
            kept.push_back(t);
        }
    }
    // Builds the new triangles from the outline only; an inner edge would produce triangles
    // overlapping the others.
    for (const Edge& e : uniqueEdges(edges))
        kept.emplace_back(e.from, e.to, vertex);
    triangles = std::move(kept);
}

std::vector<Triangle> triangulate(const std::vector<Vertex>& vertices) {
    if (vertices.empty())
        return {};
    const Triangle bounding = createBoundingTriangle(vertices);
    std::vector<Triangle> triangles{bounding};
    for (const Vertex& v : vertices)
        addVertex(triangles, v);
    // Exact comparison: the triangles that touch the bounding corners are the outside ones.
    const auto touches_bounds = [&](const Triangle& t) {
        for (const Vertex& corner : {t.a, t.b, t.c})
            if (corner == bounding.a || corner == bounding.b || corner == bounding.c)
                return true;
        return false;
    };
    // Has to wait until all vertices are in, since these triangles still cover the area where
    // later ones may fall.
    std::erase_if(triangles, touches_bounds);
    return triangles;
}

} // namespace Delaunay
