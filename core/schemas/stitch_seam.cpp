/*
 * Reads, writes and flips a seam; the flipped copy serves the camera on the opposite side.
 */
#include "schemas/stitch_seam.hpp"

#include "schemas/deserialize.hpp"
#include "schemas/glm_json.hpp"

namespace korvane::schemas {

// r, Q and s change sign together, which swaps the sides; margin is a width and stays. Negating
// twice restores the seam.
stitch_seam_t stitch_seam_t::negate() const {
    stitch_seam_t other = *this;
    other.r = -r;
    if (Q)
        other.Q = -*Q;
    other.s = -s;
    return other;
}

void from_json(const nlohmann::json& j, stitch_seam_t& seam) {
    deserialize(j, "r", seam.r);
    deserialize(j, "Q", seam.Q);
    deserialize_handlestr_defaulted(j, "s", seam.s, 0.0f);
    deserialize_handlestr_if_present(j, "margin", seam.margin);
}

void to_json(nlohmann::json& j, const stitch_seam_t& seam) {
    j = nlohmann::json{{"r", seam.r}, {"Q", seam.Q}, {"s", seam.s}, {"margin", seam.margin}};
}

} // namespace korvane::schemas
