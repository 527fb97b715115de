// Arbitrary sequences of text and binary messages as the segmentation service's answers to a
// pending request: each request ends at most once, with a cut-out of its box or one of the
// client's processing errors, never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <opencv2/core.hpp>

#include "renderer/blob_processor.hpp"

namespace {

constexpr int columns = 64;
constexpr int rows = 48;

korvane::blob_processor_t::search_region_info_t region() {
    korvane::blob_processor_t::search_region_info_t info;
    info.image = cv::Mat_<cv::Vec4b>(rows, columns, cv::Vec4b(10, 20, 30, 255));
    return info;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Never run: the websocket stays unconnected and the messages come from here.
    boost::asio::io_context context;
    korvane::blob_processor_t processor(
        context, korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "", "9"));
    int pending = 0;
    bool bad = false;
    auto reply = [&](korvane::blob_processor_t::outcome_t outcome) {
        --pending;
        if (outcome.has_value()) {
            const auto& image = outcome.value()->image;
            bad |= image.empty() || image.cols > columns || image.rows > rows;
        } else {
            bad |= outcome.error().kind != korvane::blob_processor_t::error_t::processing;
        }
    };
    // Each message: a kind byte (even text, odd binary), a length byte, the bytes.
    std::size_t at = 0;
    while (at + 2 <= size) {
        if (pending == 0) {
            ++pending;
            processor.process(region(), reply);
        }
        const bool binary = data[at] & 1;
        const std::size_t length = std::min<std::size_t>(data[at + 1] * 4u, size - at - 2);
        const auto* begin = data + at + 2;
        at += 2 + length;
        if (binary)
            processor.handle_read(korvane::easy_websocket_t::binary_message_t(begin, begin + length));
        else
            processor.handle_read(korvane::easy_websocket_t::text_message_t(begin, begin + length));
        if (pending < 0 || bad)
            __builtin_trap();
    }
    return 0;
}
