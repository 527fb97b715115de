#pragma once

#include "transforms/coordinates.hpp"

#include <glm/vec4.hpp>

#include <optional>
#include <string>
#include <utility>

namespace korvane::shapes {

struct PlayerMarkerData {
    PlayerMarkerData(const coordinates::Field& position, const std::pair<glm::vec4, glm::vec4>& colors,
                     std::optional<std::string> player = std::nullopt)
        : position(position), player(std::move(player)), primary_color(colors.first),
          secondary_color(colors.second) {}

    coordinates::Field position;
    // The tracked item the marker follows; it is drawn only while that item is tracked.
    std::optional<std::string> player;
    glm::vec4 primary_color;
    glm::vec4 secondary_color;
};

} // namespace korvane::shapes
