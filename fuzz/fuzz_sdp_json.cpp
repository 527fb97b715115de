// Arbitrary text as the session description a relay sends: a description or a standard
// exception.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "videotools/my_rtsp/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto sdp = nlohmann::json::parse(text).get<my_rtsp::sdp_t>();
        for (const auto& medium : sdp.media()) {
            const nlohmann::json written = medium;
            (void)written.get<my_rtsp::sdp_t::medium_t>();
            (void)medium.get_h264_extradata();
        }
    } catch (const std::exception&) {
    }
    return 0;
}
