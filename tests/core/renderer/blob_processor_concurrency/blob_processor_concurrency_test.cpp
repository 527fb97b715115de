// Replies on the I/O thread against requests and destruction on the caller's thread.

#include "renderer/blob_processor.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/segmentation_script.hpp"
#include "support/site_server.hpp"

#include <gtest/gtest.h>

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

using korvane::test::script_segmentation_answers;

blob_processor_t::search_region_info_t region() {
    return korvane::test::small_search_region();
}

korvane::server_config_t server() {
    return korvane::test::site_server_config();
}

TEST(BlobProcessorConcurrency, RequestsFromTheCallerRaceRepliesOnTheIoThread) {
    shared_site_server().reset();
    constexpr int requests = 20;
    script_segmentation_answers(requests);
    korvane::test::io_thread_t io;
    blob_processor_t processor(io.context, server());
    std::atomic<int> replies{0};
    int sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keeps trying until 20 requests are accepted. The deadline stops a stuck processor from
    // hanging the test; the check on sent then fails.
    while (sent < requests && std::chrono::steady_clock::now() < end) {
        try {
            // The reply runs on the I/O thread, so the counter is atomic. It is declared before
            // the processor and therefore outlives it.
            processor.process(region(), [&](blob_processor_t::outcome_t outcome) {
                EXPECT_TRUE(outcome.has_value());
                ++replies;
            });
            ++sent;
        } catch (const std::runtime_error& e) {
            // A refusal while the previous reply is outstanding is expected here. As sent does not
            // grow, the same request is tried again.
            EXPECT_STREQ(e.what(), "concurrent blob processor requests");
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(sent, requests);
    // The last accepted request may still be waiting for its answer when the loop ends.
    EXPECT_TRUE(eventually([&] { return replies == requests; }));
}

TEST(BlobProcessorConcurrency, DestructionWhileAnAnswerArrivesCallsNoReplyAfterIt) {
    shared_site_server().reset();
    constexpr int rounds = 20;
    script_segmentation_answers(rounds);
    korvane::test::io_thread_t io;
    for (int i = 0; i < rounds; ++i) {
        // The reply counts into memory that lives past the processor only as long as the round.
        auto replies = std::make_shared<std::atomic<int>>(0);
        auto processor = std::make_unique<blob_processor_t>(io.context, server());
        // Captures the shared pointer by value, so the reply itself keeps the counter alive.
        processor->process(region(), [replies](blob_processor_t::outcome_t) { ++*replies; });
        // Anywhere from before the request is out to after its answer is in.
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
        processor.reset();
        // Taken right after the destructor returns; a reply running later would raise the counter
        // above it during the next sleep.
        const int seen = *replies;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(*replies, seen);
        // Zero or one, depending on whether the answer arrived before the destruction.
        EXPECT_LE(seen, 1);
    }
}

} // namespace
