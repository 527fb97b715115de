#pragma once

// Bowyer-Watson triangulation of a handful of points.

#include <vector>

namespace Delaunay {

struct Vertex {
    float x = 0;
    float y = 0;

    friend bool operator==(const Vertex&, const Vertex&) = default;
};

struct Edge {
    Vertex from;
    Vertex to;
};

struct Triangle {
    Vertex a;
    Vertex b;
    Vertex c;
    Vertex circumcentre;
    float squared_radius = 0;
    float radius = 0;

    Triangle() = default;
    Triangle(const Vertex& a, const Vertex& b, const Vertex& c);

    // A flat triangle gets the corner of its smallest x and y and radius 0.
    void calcCircumcircle();
};

// A triangle far around every vertex.
Triangle createBoundingTriangle(const std::vector<Vertex>& vertices);
// Replaces the triangles whose circumcircle holds the vertex by a fan around it.
void addVertex(std::vector<Triangle>& triangles, const Vertex& vertex);
// The edges that occur once, either way round, in their order.
std::vector<Edge> uniqueEdges(const std::vector<Edge>& edges);
std::vector<Triangle> triangulate(const std::vector<Vertex>& vertices);

} // namespace Delaunay
