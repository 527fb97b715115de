/*
 * Composes segmentation answers as JSON, each a text frame with the detection followed by a binary
 * frame with its PNG mask, and posts the list to the shared server's control endpoint. The other
 * helpers supply a matching input image and the server's address.
 */
#pragma once

// Answers of the test site server's segmentation websocket: each finds one detection, the box
// (2, 2, 10, 12) of a 16 x 16 search region, with an opaque mask.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/beast/core/detail/base64.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "renderer/blob_processor.hpp"
#include "support/site_server.hpp"

namespace korvane::test {

inline std::string png_mask_base64(int columns, int rows) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", cv::Mat1b(rows, columns, std::uint8_t(255)), bytes);
    namespace b64 = boost::beast::detail::base64;
    std::string text(b64::encoded_size(bytes.size()), '\0');
    // encoded_size gives the room to reserve; encode returns the length it wrote, and the text is
    // cut to that.
    text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
    return text;
}

// Queues that many answers, one per request in turn.
inline void script_segmentation_answers(int count) {
    // The box spans 10 - 2 = 8 columns and 12 - 2 = 10 rows; the shape lists columns first, and
    // the mask is made in the same size.
    const nlohmann::json image{{"format", "png"}, {"shape", {8, 10, 1}}, {"name", nullptr}};
    const nlohmann::json detection{
        {"xyxy", {2, 2, 10, 12}}, {"category", 0}, {"binary_metas", nlohmann::json::array({image})}};
    const nlohmann::json header{{"meta", nlohmann::json::array({detection})}, {"n_binary_blocks", 1}};
    // The header travels as a string holding JSON, not as a nested object.
    const nlohmann::json text{{"text", header.dump()}};
    const nlohmann::json mask{{"binary_base64", png_mask_base64(8, 10)}};
    nlohmann::json answers = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        answers.push_back({{"frames", nlohmann::json::array({text, mask})}});
    shared_site_server().control("POST", "imgseg/script", answers.dump());
}

inline blob_processor_t::search_region_info_t small_search_region() {
    blob_processor_t::search_region_info_t info;
    info.image = cv::Mat_<cv::Vec4b>(16, 16, cv::Vec4b(1, 2, 3, 255));
    return info;
}

// Asking for the port starts the shared server if nothing has used it yet.
inline server_config_t site_server_config() {
    return server_config_t("127.0.0.1", server_config_t::protocol_t::http, "",
                           std::to_string(shared_site_server().port()));
}

} // namespace korvane::test
