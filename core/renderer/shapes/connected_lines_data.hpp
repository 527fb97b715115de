#pragma once

#include <glm/vec4.hpp>

#include <string>
#include <vector>

namespace korvane::shapes {

// Lines between tracked items, drawn at their current positions.
struct ConnectedLinesData {
    explicit ConnectedLinesData(const glm::vec4& color) : color(color) {}

    // A finished shape takes no more players.
    bool finished = false;
    glm::vec4 color;
    // In the order they were picked.
    std::vector<std::string> players;
};

} // namespace korvane::shapes
