#pragma once

// A live source of two cameras for the test site server's stream relay: one ffmpeg process
// encodes the same synthetic pictures twice, one H.264 RTP stream per camera ("cam0", "cam1"),
// as the live screens show them side by side.

#include "support/site_server.hpp"

#include <nlohmann/json.hpp>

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

// The view of that id as the site answers it: the two cameras laid out in one row.
inline void script_split_view(site_server_t& site, const std::string& view_id) {
    const nlohmann::json view{{"id", view_id},
                              {"name", "Main view"},
                              {"streams", {"cam0", "cam1"}},
                              {"preview_stream", "cam0"},
                              {"cameras",
                               {{{"name", "cam0"}, {"width", 320}, {"height", 180}},
                                {{"name", "cam1"}, {"width", 320}, {"height", 180}}}},
                              {"raw_layout", {{"rows", {{0, 1}}}}}};
    site.script(nlohmann::json{{"path", "/api/v2/views/" + view_id}, {"body", view.dump()}}.dump());
}

inline void start_split_source(site_server_t& site) {
    nlohmann::json sender{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                          "-re",    "-f",       "lavfi",        "-i",        "testsrc2=size=320x180:rate=25"};
    for (const char* camera : {"cam0", "cam1"}) {
        for (const char* word : {"-map", "0", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                                 "zerolatency", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "rtp"})
            sender.push_back(word);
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
