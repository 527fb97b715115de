#pragma once

#include "schemas/clipping.hpp"
#include "schemas/lens.hpp"
#include "schemas/perspective.hpp"
#include "schemas/raw_layout.hpp"
#include "schemas/short_court.hpp"
#include "schemas/stitch_seam.hpp"
#include "schemas/uuid.hpp"

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::schemas {

// The calibrated description of one picture composed from cameras of a site.
struct view_t {
    // A camera of the view; its position in `cameras` is its index everywhere.
    struct camera_t {
        std::optional<uuid_t> id;
        std::string name;
        std::optional<glm::mat3> projection;
        std::optional<bool> is_ptz;
        std::optional<lens_t> lens;
        std::optional<std::uint64_t> width;
        std::optional<std::uint64_t> height;
        std::optional<bool> has_clut;
    };

    // The view's icon on the court diagram.
    struct icon_t {
        float x = 0;
        float y = 0;
        float angle = 0;
    };

    uuid_t id;
    std::string name;
    std::vector<std::string> streams;
    std::vector<camera_t> cameras;
    std::optional<perspective_t> perspective;
    std::optional<raw_layout_t> raw_layout;
    std::optional<std::string> preview_stream;
    // Entry k is seam k as a plane (r, margin); a seam of stitch_seams takes its place.
    std::optional<std::vector<glm::vec4>> stitch_planes;
    std::optional<std::vector<stitch_seam_t>> stitch_seams;
    std::optional<clipping_t> clipping;
    std::optional<short_court_t> court;
    icon_t icon;

    bool is_pano() const;
    bool is_ptz() const;
    std::optional<glm::vec2> get_field_size() const;
};

void from_json(const nlohmann::json& j, view_t::camera_t& camera);
void to_json(nlohmann::json& j, const view_t::camera_t& camera);
void from_json(const nlohmann::json& j, view_t::icon_t& icon);
void to_json(nlohmann::json& j, const view_t::icon_t& icon);
void from_json(const nlohmann::json& j, view_t& view);
void to_json(nlohmann::json& j, const view_t& view);

} // namespace korvane::schemas
