#pragma once

// A calibrated panorama of n overlapping HD cameras side by side, each turned about the vertical by
// its share of the fan, with barrel distortion and derived seams, seen through a virtual camera
// looking at its middle; and a colour calibration per correction mode for it.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>

#include "schemas/color_calibration.hpp"
#include "transforms/field_calibration.hpp"
#include "transforms/player_view_transform.hpp"
#include "utils/size2d.hpp"

namespace panorama_test {

// Horizontal field of a camera; neighbours are turned apart by less, so that they overlap.
inline constexpr float camera_field_degrees = 90.0f;

// A camera 30 m behind and 10 m above the field origin, looking at it.
inline korvane::field_calibration_t field_calibration() {
    const glm::mat3 rotation = glm::transpose(glm::mat3(
        glm::vec3(1, 0, 0), glm::vec3(0, -0.3162278f, -0.9486833f), glm::vec3(0, 0.9486833f, -0.3162278f)));
    return korvane::field_calibration_t(rotation, glm::vec3(0, 0, 31.622776f), {1, 1});
}

inline LensParameters barrel_lens(float scale = 1) {
    LensParameters lens;
    lens.k1 = -0.06f;
    lens.k2 = 0.008f;
    lens.aspect = 16.0f / 9.0f;
    lens.scale = scale;
    return lens;
}

// Rays of the rectified picture of a centred square-pixel 16:9 pinhole turned by the angle.
inline glm::mat3 turned_pinhole(float radians) {
    const float half = std::tan(0.5f * camera_field_degrees * 0.017453292f);
    const glm::mat3 pinhole(glm::vec3(2 * half, 0, 0), glm::vec3(0, 2 * half * 9.0f / 16.0f, 0),
                            glm::vec3(-half, -half * 9.0f / 16.0f, 1));
    return glm::mat3(glm::rotate(glm::mat4(1.0f), radians, glm::vec3(0, 1, 0))) * pinhole;
}

// The perspective transforms come out as the turned pinholes: the stored projections undo how the
// calibrated panorama is cut into cameras.
inline Coordinates::PlayerViewTransform panorama(std::size_t n, korvane::Size2D viewport,
                                                 const LensParameters& lens = barrel_lens(),
                                                 float step_degrees = 80.0f) {
    Coordinates::PlayerViewTransform transform(n);
    transform.set_field_calibration(field_calibration());
    transform.set_display_mode(Coordinates::DisplayMode::simulated_ptz);
    const glm::mat3 unproject(glm::vec3(1, 0, 0), glm::vec3(0, 1, 0), glm::vec3(-0.5f, -0.5f, 1));
    for (std::size_t i = 0; i < n; ++i) {
        transform.set_camera_size(i, {1920, 1080});
        transform.set_lens_parameters(i, lens);
        const glm::mat3 stripe(glm::vec3(1.0f / float(n), 0, 0), glm::vec3(0, 1, 0),
                               glm::vec3(float(i) / float(n), 0, 1));
        const float angle = (float(i) - 0.5f * float(n - 1)) * step_degrees * 0.017453292f;
        transform.set_perspective_transform(i, glm::inverse(unproject * stripe) * turned_pinhole(angle));
    }
    transform.prepare_fragments(n, {}, {});
    transform.set_viewport({0, 0}, viewport, false);
    return transform;
}

// A calibration of n cameras in the given mode with values that move every channel.
inline korvane::schemas::color_calibration_t calibration(int32_t mode, std::size_t n) {
    static const char* const algorithms[] = {"none",
                                             "Xiong2010_log_y_lin_uv",
                                             "Xiong2010_log_rgb",
                                             "Xiong2010_lin_rgb",
                                             "rgb_lookup",
                                             "lin_lab",
                                             "lin_oklab"};
    korvane::schemas::color_calibration_t c;
    c.algorithm = algorithms[mode];
    c.alphas.emplace();
    c.betas.emplace();
    c.rgb_lookups.emplace();
    for (std::size_t i = 0; i < n; ++i) {
        const float k = float(i) * 0.02f;
        if (mode == 5) {
            // Lab spans L 0..100 and a, b about +-100.
            c.alphas->push_back({1.02f - k, 0.95f + k, 1.05f});
            c.betas->push_back({1.5f, -2.0f + 10 * k, 1.0f});
        } else if (mode == 6) {
            c.alphas->push_back({0.97f + k, 1.05f, 0.96f});
            c.betas->push_back({0.01f, -0.005f, 0.004f + k * 0.1f});
        } else {
            c.alphas->push_back({1.08f - k, 0.93f + k, 1.04f});
            c.betas->push_back({0.02f, -0.01f + k, 0.015f});
        }
        korvane::schemas::color_calibration_t::rgb_lookup_t table;
        for (int v = 0; v < 256; ++v) {
            const float x = float(v) / 255.0f;
            table.red[v] = uint8_t(std::lround(255.0f * std::pow(x, 0.9f - k)));
            table.green[v] = uint8_t(std::lround(255.0f * std::pow(x, 1.1f)));
            table.blue[v] = uint8_t(std::min(255, v + 6));
        }
        c.rgb_lookups->push_back(table);
    }
    return c;
}

} // namespace panorama_test
