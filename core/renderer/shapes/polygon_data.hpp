#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <map>
#include <string>
#include <vector>

namespace korvane::shapes {

// A polygon whose corners are tracked players, filled by a triangulation.
class PolygonData {
public:
    explicit PolygonData(const glm::vec4& color) : color(color) {}

    // Adds the player at (0, 0) and answers true, or removes it and answers false.
    bool toggle_player(const std::string& player);
    // Moves a corner that is present; an absent player is ignored. The drawing does this on its
    // own copy before each draw.
    void set_position_for_player_id(const glm::vec2& position, const std::string& player) const;
    std::vector<std::string> get_player_ids() const;
    const std::map<std::string, glm::vec2>& corners() const { return _corners; }
    // Three vertices per triangle.
    std::vector<glm::vec2> triangle_vertices() const;

private:
    // Ordered by id; positions change behind the const interface.
    mutable std::map<std::string, glm::vec2> _corners;

public:
    glm::vec4 color;
    bool finished = false;
};

} // namespace korvane::shapes
