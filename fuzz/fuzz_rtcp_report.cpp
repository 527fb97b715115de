// Arbitrary bytes as an RTCP packet: a report or a standard exception.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "videotools/my_rtsp/rtcp_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto report = my_rtsp::rtcp_report_t::from_binary({data, size});
        if (report.reports.size() != report.report_count ||
            report.sender_info.has_value() != (report.packet_type == 200))
            __builtin_trap();
    } catch (const std::exception&) {
    }
    return 0;
}
