// Arbitrary text as the SDP text of one medium, then its parameter sets and its JSON form read
// back: values or standard exceptions.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "videotools/my_rtsp/sdp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const my_rtsp::sdp_t::medium_t medium(0, text);
        if (medium.attributes.control_attribute_index &&
            *medium.attributes.control_attribute_index >= medium.attributes.lines.size())
            __builtin_trap();
        const nlohmann::json written = medium;
        (void)written.get<my_rtsp::sdp_t::medium_t>();
        (void)medium.get_h264_extradata();
        (void)medium.get_h265_extradata();
    } catch (const std::exception&) {
    }
    return 0;
}
