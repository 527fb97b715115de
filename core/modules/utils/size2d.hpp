#pragma once

#include <cstddef>

namespace korvane {

// A size in whole pixels.
struct Size2D {
    std::size_t width = 0;
    std::size_t height = 0;

    friend bool operator==(const Size2D&, const Size2D&) = default;
};

} // namespace korvane
