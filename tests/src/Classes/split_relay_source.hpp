#pragma once

// A live source of two cameras for the test site server's stream relay: one ffmpeg process
// encodes the same synthetic pictures twice, one H.264 RTP stream per camera ("cam0", "cam1"),
// as the live screens show them side by side.

#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec3.hpp>

#include <chrono>
#include <cmath>
#include <string>

namespace korvane::test {

inline nlohmann::json h264_description() {
    return {{"control_str", "*"},
            {"media",
             {{{"kind", "video"},
               {"codec_id", 96},
               {"codec_name", "H264"},
               {"timebase", 90000},
               {"num_channels", 1},
               {"control_str", "trackID=0"},
               {"index", 0},
               {"format_parameters", nlohmann::json::object()}}}}};
}

namespace split_view_detail {

// A matrix from its rows.
inline glm::dmat3 rows(glm::dvec3 a, glm::dvec3 b, glm::dvec3 c) {
    return glm::transpose(glm::dmat3(a, b, c));
}

// Flat and column-major, as views store matrices.
inline nlohmann::json flat(const glm::dmat3& m) {
    nlohmann::json j = nlohmann::json::array();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            j.push_back(m[c][r]);
    return j;
}

// Model (metres, z up) to camera axes (x right, y down, z forward); degrees, yaw from +y to +x.
inline glm::dmat3 rotation(double yaw, double tilt) {
    const double psi = yaw * M_PI / 180.0, theta = tilt * M_PI / 180.0;
    const glm::dvec3 forward{std::sin(psi) * std::cos(theta), std::cos(psi) * std::cos(theta),
                             -std::sin(theta)};
    const glm::dvec3 right{std::cos(psi), -std::sin(psi), 0.0};
    return rows(right, glm::cross(forward, right), forward);
}

} // namespace split_view_detail

// The view of that id as the site answers it: the two cameras laid out in one row. Calibrated,
// they look from a mast behind the touchline, 19 degrees either side of the middle, so that the
// view simulates a PTZ camera whose pan the arrow keys move.
inline void script_split_view(site_server_t& site, const std::string& view_id, bool calibrated = false) {
    nlohmann::json view{{"id", view_id},
                        {"name", "Main view"},
                        {"streams", {"cam0", "cam1"}},
                        {"preview_stream", "cam0"},
                        {"cameras",
                         {{{"name", "cam0"}, {"width", 320}, {"height", 180}},
                          {{"name", "cam1"}, {"width", 320}, {"height", 180}}}},
                        {"raw_layout", {{"rows", {{0, 1}}}}}};
    if (calibrated) {
        using namespace split_view_detail;
        const glm::dvec3 mast{0.0, -56.0, 18.0};
        const double focal = 160.0 / std::tan(25.0 * M_PI / 180.0), tilt = 23.0;
        const glm::dmat3 middle = rotation(0.0, tilt);
        const glm::dvec3 translation = -(middle * mast);
        const double fx = focal / (320.0 * 2), fy = focal / 180.0;
        view["perspective"] = {{"rotation", flat(middle)},
                               {"translation", {translation.x, translation.y, translation.z}},
                               {"fx", fx},
                               {"fy", fy}};
        const glm::dmat3 to_texture = rows({fx, 0, 0.5}, {0, fy, 0.5}, {0, 0, 1});
        const double w = 320.0 / focal, h = 180.0 / focal;
        const glm::dmat3 texture_to_ray = rows({w, 0, -0.5 * w}, {0, h, -0.5 * h}, {0, 0, 1});
        const double yaws[] = {-19.0, 19.0};
        for (int i = 0; i < 2; ++i) {
            // Camera texture to its half of the view's texture.
            const glm::dmat3 to_half = rows({2.0, 0, -double(i)}, {0, 1, 0}, {0, 0, 1});
            const glm::dmat3 projection =
                to_half * to_texture * middle * glm::transpose(rotation(yaws[i], tilt)) * texture_to_ray;
            auto& camera = view["cameras"][std::size_t(i)];
            camera["projection"] = flat(projection);
            camera["lens"] = {{"k1", 0.0}, {"k2", 0.0}, {"p1", 0.0},    {"p2", 0.0},
                              {"cx", 0.5}, {"cy", 0.5}, {"scale", 1.0}, {"aspect", 16.0 / 9.0},
                              {"kind", 0}};
        }
    }
    site.script(nlohmann::json{{"path", "/api/v2/views/" + view_id}, {"body", view.dump()}}.dump());
}

inline void start_split_source(site_server_t& site) {
    nlohmann::json sender{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                          "-re",    "-f",       "lavfi",        "-i",        "testsrc2=size=320x180:rate=25"};
    // Each RTP muxer otherwise dates the first frame by the wall clock when it sends it, so on a
    // loaded machine the cameras' sender reports date one source frame up to a few frames apart.
    // One start time dates a frame alike in both, as cameras sharing a clock would.
    const auto start_us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    for (const char* camera : {"cam0", "cam1"}) {
        for (const char* word : {"-map", "0", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                                 "zerolatency", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p"})
            sender.push_back(word);
        sender.push_back("-start_time_realtime");
        sender.push_back(std::to_string(start_us));
        sender.push_back("-f");
        sender.push_back("rtp");
        sender.push_back(std::string("rtp://127.0.0.1:{rtp_port_") + camera + "}");
        site.control(
            "POST", "stream_relay/camera",
            nlohmann::json{{"name", camera}, {"description", h264_description()}, {"source", "field"}}
                .dump());
    }
    site.control("POST", "stream_relay/source",
                 nlohmann::json{{"name", "field"}, {"cameras", {"cam0", "cam1"}}, {"sender", sender}}.dump());
}

} // namespace korvane::test
