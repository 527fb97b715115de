/*
 * Keeps a set of players as corners and turns their positions into triangles. Players are toggled
 * first, their positions set before each draw, and triangle_vertices then works from whatever
 * positions are stored.
 */
#include "polygon_data.hpp"

#include "renderer/shapes/delaunay.hpp"

namespace korvane::shapes {

bool PolygonData::toggle_player(const std::string& player) {
    // erase reports how many entries went, so one call both tests for the player and removes it.
    if (_corners.erase(player) > 0)
        return false;
    _corners.emplace(player, glm::vec2(0.0f, 0.0f));
    return true;
}

void PolygonData::set_position_for_player_id(const glm::vec2& position, const std::string& player) const {
    const auto found = _corners.find(player);
    // Checked with find because operator[] would add an absent player as a new corner.
    if (found != _corners.end())
        found->second = position;
}

std::vector<std::string> PolygonData::get_player_ids() const {
    std::vector<std::string> ids;
    ids.reserve(_corners.size());
    for (const auto& [id, position] : _corners)
        ids.push_back(id);
    return ids;
}

// Corners go in by id order, not in the order they were picked.
std::vector<glm::vec2> PolygonData::triangle_vertices() const {
    std::vector<Delaunay::Vertex> corners;
    corners.reserve(_corners.size());
    for (const auto& [id, position] : _corners)
        corners.push_back({position.x, position.y});
    std::vector<glm::vec2> vertices;
    for (const Delaunay::Triangle& t : Delaunay::triangulate(corners))
        for (const Delaunay::Vertex& v : {t.a, t.b, t.c})
            vertices.emplace_back(v.x, v.y);
    return vertices;
}

} // namespace korvane::shapes
