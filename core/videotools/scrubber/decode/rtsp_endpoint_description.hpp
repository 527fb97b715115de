#pragma once

#include "schemas/source_base.hpp"
#include "schemas/source_preview.hpp"
#include "schemas/stream_base.hpp"
#include "videotools/my_rtsp/rtsp_address.hpp"
#include "videotools/my_rtsp/sdp.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvane {

// One relay endpoint: the streams of a source that share one RTSP path.
struct rtsp_endpoint_description_t {
    struct stream_t {
        std::string name;
        std::variant<schemas::source_base_t::audio_stream_t, schemas::stream_base_t> source_stream;
        my_rtsp::sdp_t::medium_t::kind_t kind = my_rtsp::sdp_t::medium_t::kind_t::video;
    };

    my_rtsp::rtsp_address_t address;
    std::optional<std::string> exclusive_access_password;
    // Video streams first, then audio streams, each in the source's order.
    std::vector<stream_t> streams;
};

// One description per source and stream path: sources in order, paths in ascending byte order.
// With wanted names, only paths carrying one of them (with all their streams); throws
// std::runtime_error "no endpoint for stream '<name>'" for a wanted name no path carries.
std::vector<rtsp_endpoint_description_t>
find_rtsp_endpoints(const std::vector<schemas::source_preview_t>& sources,
                    const std::optional<std::vector<std::string>>& wanted_names);

} // namespace korvane
