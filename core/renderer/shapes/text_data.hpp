#pragma once

#include "transforms/coordinates.hpp"

#include <glm/vec4.hpp>

#include <string>
#include <utility>

namespace korvane::shapes {

// Text on the screen, size in viewport units.
struct TextData {
    TextData(std::string s, const coordinates::Viewport& p, const glm::vec4& color, float size, bool centered)
        : s(std::move(s)), p(p), color(color), size(size), centered(centered) {}

    std::string s;
    coordinates::Viewport p;
    glm::vec4 color;
    float size;
    // Centred on p horizontally, else starting at p.
    bool centered;
};

} // namespace korvane::shapes
