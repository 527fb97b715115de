// The consumer's threads: relay clients push from their own threads while the player reads the
// stream heads.
#include "videotools/my_rtsp/rtsp_consumer.hpp"

#include "support/rtp_packets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace my_rtsp {
namespace {

using namespace std::chrono_literals;

// One packet with an H.264 NAL unit of type 5 (0x65 & 0x1F), so each batch is a complete key
// frame. The fixed wall time is the value the stream heads are compared with.
std::shared_ptr<const std::vector<rtp_packet_t>> idr_batch(std::uint16_t sequence, std::uint32_t timestamp) {
    auto packet = korvane::test::make_rtp_packet(sequence, timestamp, {0x65, 0x01});
    packet.wall_time = system_time_t(std::chrono::seconds(1'800'000'000));
    return std::make_shared<const std::vector<rtp_packet_t>>(std::vector<rtp_packet_t>{std::move(packet)});
}

rtsp_packetizer_config_t threads_config() {
    rtsp_packetizer_config_t config;
    config.max_step = pts_t(20, 1);
    return config;
}

TEST(RtspConsumerThreads, StreamHeadsDoNotWaitForASinkInsideAPush) {
    std::promise<void> in_sink;
    std::promise<void> release;
    auto released = release.get_future().share();
    // Only the first frame blocks. A second set_value() on in_sink would throw, and later frames
    // must pass freely.
    bool first = true;
    std::vector<rtsp_consumer_t::sink_t> sinks{{{}, [&](std::optional<raw_media_frame_t> frame) {
                                                    if (frame && first) {
                                                        first = false;
                                                        in_sink.set_value();
                                                        released.wait();
                                                    }
                                                }}};
    rtsp_consumer_t consumer(1, std::move(sinks), threads_config(), {}, {});
    consumer.push(korvane::test::make_medium("H264"), 0);
    std::thread pusher([&] {
        for (std::uint16_t k = 0; k < 4; ++k)
            consumer.push(idr_batch(k, k * 3000u), 0);
    });
    // From here on the pusher is known to be inside the sink, so the read below certainly overlaps
    // the push.
    in_sink.get_future().wait();
    // The push holds the main lock in the sink; the heads come from their own lock.
    auto heads = std::async(std::launch::async, [&] { return consumer.stream_heads(); });
    // The outcome is stored and asserted only after the sink is released and the pusher joined.
    // Returning earlier would destroy a joinable thread and terminate the process.
    const bool answered = heads.wait_for(10s) == std::future_status::ready;
    release.set_value();
    pusher.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(heads.get().at(0), system_time_t(std::chrono::seconds(1'800'000'000)));
}

// Three pushing threads and one reader share the consumer. Each sink writes only the counters of
// its own stream, so a frame sent to the wrong sink shows up in the totals.
TEST(RtspConsumerThreads, StreamsPushedFromTheirOwnThreadsWhileHeadsAreReadAndStopEndsThem) {
    constexpr std::size_t streams = 3;
    std::vector<std::atomic<int>> frames(streams);
    std::vector<std::atomic<int>> ends(streams);
    std::vector<rtsp_consumer_t::sink_t> sinks;
    for (std::size_t s = 0; s < streams; ++s)
        sinks.push_back(
            {{}, [&, s](std::optional<raw_media_frame_t> frame) { ++(frame ? frames[s] : ends[s]); }});
    rtsp_consumer_t consumer(streams, std::move(sinks), threads_config(), {}, {});
    for (std::size_t s = 0; s < streams; ++s)
        consumer.push(korvane::test::make_medium("H264"), s);
    std::atomic<bool> done{false};
    // Reads without pause until after stop(), so the heads are also read while the streams are
    // being ended.
    std::thread reader([&] {
        while (!done)
            (void)consumer.stream_heads();
    });
    std::vector<std::thread> pushers;
    for (std::size_t s = 0; s < streams; ++s) {
        pushers.emplace_back([&, s] {
            for (std::uint16_t k = 0; k < 200; ++k)
                consumer.push(idr_batch(k, k * 3000u), s);
        });
    }
    // All packets are in before stop() is called, which makes the frame counts exact.
    for (auto& t : pushers)
        t.join();
    consumer.stop();
    done = true;
    reader.join();
    for (std::size_t s = 0; s < streams; ++s) {
        // Each stream gets 200 one-packet frames. The last two are not delivered, not even by
        // stop(), which leaves 198 and a single end call.
        EXPECT_EQ(frames[s], 198) << s;
        EXPECT_EQ(ends[s], 1) << s;
    }
    // The heads can still be read after stop() and keep a value for each stream.
    const auto heads = consumer.stream_heads();
    for (const auto& head : heads)
        EXPECT_TRUE(head);
}

} // namespace
} // namespace my_rtsp
