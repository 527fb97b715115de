// Arbitrary text as a relay reply to a producer, and as a consumer's message: each gives a value
// or throws a standard exception, never anything else.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "networking/sync/sensor_data_relay.hpp"
#include "schemas/color_calibration.hpp"
#include "schemas/sensor_frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace relay = korvane::sensor_data_relay;
    try {
        auto reply = relay::read_reply(text);
        if (reply.rejecting_producer_id && !reply.answered)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    try {
        (void)relay::read_value<korvane::schemas::sensor_frame_t>(text);
    } catch (const std::exception&) {
    }
    try {
        (void)relay::read_value<korvane::schemas::color_calibration_t>(text);
    } catch (const std::exception&) {
    }
    return 0;
}
