#pragma once

// What a player view draws over its picture by itself, as values: the status line's text (frame
// rate, PTZ readout, a free message), the labels at the field's reference points and the fixed
// field marks that show how well the field is registered.

#include "renderer/view_content.hpp"
#include "utils/emwa.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <optional>
#include <string>
#include <vector>

class PlayerViewOverlays {
public:
    // The view's pan, tilt and zoom with its field of view, for the PTZ readout.
    struct ptz_readout_t {
        glm::vec3 ptz{0.0f};
        glm::vec2 fov{0.0f};
    };

    // The averager of the intervals between draws, in seconds.
    static constexpr float fps_time_constant = 5.0f;

    // "fps: %.1f" with the rate the averaged interval gives; infinite before any interval.
    static std::string fpsText(const korvane::emwa<float>& averager);
    static std::string ptzText(const ptz_readout_t& readout);
    // The parts that are on, joined by blanks; empty when none is.
    static std::string statusText(const korvane::emwa<float>* fps, const std::optional<ptz_readout_t>& ptz,
                                  const std::string& hud_message);

    // Field marks in metres for the field type and size (length, width); none for unknown types.
    static std::vector<glm::vec2> worldRegistrationPoints(korvane::field_type_t field_type,
                                                          glm::vec2 field_size);
    static std::string worldRegistrationText(glm::vec2 point);
    // A reference point and its pan/tilt relative to the view's reference.
    static std::string referencePointText(glm::vec2 point, glm::vec2 relative_pan_tilt);
};
