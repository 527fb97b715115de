/*
 * Formats readouts and labels as text and lists the landmarks of a field, all from values passed
 * in. The status text is assembled from the frame rate and PTZ formatters plus a message; the
 * landmark positions and their labels come from separate functions.
 */
#include "Classes/PlayerViewOverlays.hpp"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/io.hpp>

#include <boost/format.hpp>

#include <limits>
#include <sstream>

// The quotient is inverted, so 0.02 gives "fps: 50.0". Without a positive divisor the division is
// skipped and the rate is infinity.
std::string PlayerViewOverlays::fpsText(const korvane::emwa<float>& averager) {
    const float rate =
        averager._Z > 0 ? 1.0f / (averager._N / averager._Z) : std::numeric_limits<float>::infinity();
    return (boost::format("fps: %.1f") % rate).str();
}

// The corners lie half the field of view either side of the centre: x = 10 with a width of 4 spans
// 8 to 12.
std::string PlayerViewOverlays::ptzText(const ptz_readout_t& r) {
    const glm::vec3& p = r.ptz;
    const glm::vec2 half = r.fov / 2.0f;
    return (boost::format("ptz: %.2f,%.2f.%.2f tl: %.2f,%.2f br: %.2f,%.2f") % p.x % p.y % p.z %
            (p.x - half.x) % (p.y - half.y) % (p.x + half.x) % (p.y + half.y))
        .str();
}

// A null pointer, an empty optional or an empty message drops its part. The blank goes in only
// between parts, so nothing present gives an empty string.
std::string PlayerViewOverlays::statusText(const korvane::emwa<float>* fps,
                                           const std::optional<ptz_readout_t>& ptz,
                                           const std::string& hud_message) {
    std::string text;
    const auto add = [&](const std::string& part) {
        if (!text.empty())
            text += ' ';
        text += part;
    };
    if (fps)
        add(fpsText(*fps));
    if (ptz)
        add(ptzText(*ptz));
    if (!hud_message.empty())
        add(hud_message);
    return text;
}

// The origin is the field's centre, hence the half extents. Corners and line ends follow the given
// size while the markings keep fixed dimensions: at length 105, l - 16.5 is 36.
std::vector<glm::vec2> PlayerViewOverlays::worldRegistrationPoints(korvane::field_type_t field_type,
                                                                   glm::vec2 field_size) {
    const float l = field_size.x / 2;
    const float w = field_size.y / 2;
    switch (field_type) {
    case korvane::field_type_t::soccer:
    case korvane::field_type_t::rugby:
        // Centre spot and circle, halfway line ends, corners, penalty areas.
        return {{0, 0},
                {0, 9.15f},
                {0, -9.15f},
                {0, w},
                {0, -w},
                {-l, -w},
                {-l, w},
                {l, -w},
                {l, w},
                {l, 20.16f},
                {l, -20.16f},
                {-l, 20.16f},
                {-l, -20.16f},
                {l - 16.5f, 20.16f},
                {l - 16.5f, -20.16f},
                {-l + 16.5f, 20.16f},
                {-l + 16.5f, -20.16f}};
    // These points are absolute and ignore the field size.
    case korvane::field_type_t::speed_skating_lanes:
        return {{0, 0},  {-34, 0}, {-30, 0}, {-26, 0}, {-22, 0}, {34, 0}, {30, 0},
                {26, 0}, {22, 0},  {0, 22},  {0, 26},  {0, 30},  {0, 34}, {17, -34}};
    }
    // A field type without a case gets no points.
    return {};
}

std::string PlayerViewOverlays::worldRegistrationText(glm::vec2 point) {
    return (boost::format("%.1f, %.1f") % point.x % point.y).str();
}

// Streaming a glm vector needs glm/gtx/io.hpp, and GLM_ENABLE_EXPERIMENTAL has to be defined
// before that include.
std::string PlayerViewOverlays::referencePointText(glm::vec2 point, glm::vec2 relative_pan_tilt) {
    std::ostringstream text;
    text << point << "/" << relative_pan_tilt;
    return text.str();
}
