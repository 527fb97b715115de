// Replies on the I/O thread against requests and destruction on the caller's thread.

#include "renderer/blob_processor.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/site_server.hpp"

#include <boost/beast/core/detail/base64.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvane::blob_processor_t;
using korvane::test::eventually;
using korvane::test::shared_site_server;

std::string png_mask_base64(int columns, int rows) {
    std::vector<std::uint8_t> bytes;
    cv::imencode(".png", cv::Mat1b(rows, columns, std::uint8_t(255)), bytes);
    namespace b64 = boost::beast::detail::base64;
    std::string text(b64::encoded_size(bytes.size()), '\0');
    text.resize(b64::encode(text.data(), bytes.data(), bytes.size()));
    return text;
}

void script_answers(int count) {
    const nlohmann::json image{{"format", "png"}, {"shape", {8, 10, 1}}, {"name", nullptr}};
    const nlohmann::json detection{
        {"xyxy", {2, 2, 10, 12}}, {"category", 0}, {"binary_metas", nlohmann::json::array({image})}};
    const nlohmann::json header{{"meta", nlohmann::json::array({detection})}, {"n_binary_blocks", 1}};
    const nlohmann::json text{{"text", header.dump()}};
    const nlohmann::json mask{{"binary_base64", png_mask_base64(8, 10)}};
    nlohmann::json answers = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        answers.push_back({{"frames", nlohmann::json::array({text, mask})}});
    shared_site_server().control("POST", "imgseg/script", answers.dump());
}

blob_processor_t::search_region_info_t region() {
    blob_processor_t::search_region_info_t info;
    info.image = cv::Mat_<cv::Vec4b>(16, 16, cv::Vec4b(1, 2, 3, 255));
    return info;
}

korvane::server_config_t server() {
    return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                    std::to_string(shared_site_server().port()));
}

TEST(BlobProcessorConcurrency, RequestsFromTheCallerRaceRepliesOnTheIoThread) {
    shared_site_server().reset();
    constexpr int requests = 20;
    script_answers(requests);
    korvane::test::io_thread_t io;
    blob_processor_t processor(io.context, server());
    std::atomic<int> replies{0};
    int sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent < requests && std::chrono::steady_clock::now() < end) {
        try {
            processor.process(region(), [&](blob_processor_t::outcome_t outcome) {
                EXPECT_TRUE(outcome.has_value());
                ++replies;
            });
            ++sent;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "concurrent blob processor requests");
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(sent, requests);
    EXPECT_TRUE(eventually([&] { return replies == requests; }));
}

TEST(BlobProcessorConcurrency, DestructionWhileAnAnswerArrivesCallsNoReplyAfterIt) {
    shared_site_server().reset();
    constexpr int rounds = 20;
    script_answers(rounds);
    korvane::test::io_thread_t io;
    for (int i = 0; i < rounds; ++i) {
        // The reply counts into memory that lives past the processor only as long as the round.
        auto replies = std::make_shared<std::atomic<int>>(0);
        auto processor = std::make_unique<blob_processor_t>(io.context, server());
        processor->process(region(), [replies](blob_processor_t::outcome_t) { ++*replies; });
        // Anywhere from before the request is out to after its answer is in.
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
        processor.reset();
        const int seen = *replies;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(*replies, seen);
        EXPECT_LE(seen, 1);
    }
}

} // namespace
