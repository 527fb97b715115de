#pragma once

// Turns a view description of the service, with facts about its decoded streams, into the
// view's geometry.

#include "schemas/stream_base.hpp"
#include "schemas/view.hpp"
#include "transforms/player_view_transform.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace korvane {

// Without a stream count the view's own stream list gives it. Throws std::out_of_range for
// stitch data or a raw layout naming cameras the view does not have.
Coordinates::PlayerViewTransform
load_perspective(const schemas::view_t& view, std::optional<std::size_t> stream_count,
                 const std::vector<std::optional<schemas::stream_base_t::rot90_t>>& rot90,
                 const std::vector<bool>& hflip);

} // namespace korvane
