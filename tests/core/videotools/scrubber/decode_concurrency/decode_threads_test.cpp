// The live decoder's receiving, decoding and stopping threads, and texture uploads from several
// decoders at once with frames released on another thread, as the renderer does.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "../decode/live_units.hpp"
#include "../decode_fixtures.hpp"
#include "videotools/scrubber/decode/video_stream_decoder.hpp"

namespace {

using namespace korvane;
using decode_test::codec_t;

// Runs GPU-backed frames through three races: a decoder fed, drained and shut down from separate
// threads, two producers uploading through caches of their own, and one cache uploading while the
// main thread holds the graphics queue. In the last two, producers put finished frames in a
// mutex-guarded deque and the main thread takes ownership through take_first, so frames die on a
// different thread from the one that made them. A deadlock shows up as a hang, not as a failed
// expectation.
class decode_threads_test : public decode_test::device_test {};

using frame_queue_t = std::deque<std::unique_ptr<core_video_scrubber_frame_t>>;

// Ownership leaves with the return value, so the frame is destroyed by the caller after this mutex
// is released. Null means only that nothing is queued at the moment.
std::unique_ptr<core_video_scrubber_frame_t> take_first(std::mutex& mutex, frame_queue_t& made) {
    std::lock_guard lock(mutex);
    if (made.empty())
        return nullptr;
    auto frame = std::move(made.front());
    made.pop_front();
    return frame;
}

TEST_F(decode_threads_test, PushDecodeAndShutdownOnTheirOwnThreads) {
    const auto units = decode_test::access_units(decode_test::read_fixture("h264.annexb"), codec_t::h264);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        core_video_stream_decoder_t decoder(texture_cache(), {}, 10);
        std::atomic<bool> stop{false};
        std::vector<long long> starts;
        std::thread consumer([&] {
            // The loop ends at the first empty result, so joining the consumer depends on shutdown
            // making decode() return one.
            while (auto frame = decoder.decode())
                starts.push_back((*frame)->mapped_interval().start.count());
        });
        // Unpaced: the queue overflows and drops to key frames while the consumer decodes.
        std::thread producer([&] {
            for (int pass = 0; pass < 4 && !stop; ++pass)
                for (auto unit : units) {
                    // Each pass moves its copies on by one second of 90 kHz ticks, 180000 for pass
                    // 2. Without this the times would repeat and the sorted check could fail.
                    unit.timing.pts = pts_t(unit.timing.pts->value + pass * 90000LL, 90000);
                    decoder.push(std::move(unit), false);
                }
        });
        // Sleeps of 0, 10 and 20 ms let shutdown arrive at different depths of the work.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * round));
        std::thread stopper([&] {
            stop = true;
            decoder.shutdown();
        });
        producer.join();
        stopper.join();
        consumer.join();
        // An empty list counts as sorted, so a round stopped before its first frame passes too.
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    }
}

TEST_F(decode_threads_test, UploadsFromSeveralCachesWhileFramesDieElsewhere) {
    constexpr int frames_per_cache = 20;
    std::mutex mutex;
    frame_queue_t made;
    std::atomic<int> producers_left{2};
    const auto produce = [&](int seed) {
        // This pointer goes when the producer returns, which can be before its last frames are
        // destroyed.
        auto cache = core_video_texture_cache_t::make(context(), true);
        for (int i = 0; i < frames_per_cache; ++i) {
            auto image = decode_test::make_pixel_buffer(
                32, 16, i % 2 ? platform::video::pixel_format_420v : platform::video::pixel_format_bgra,
                [&](std::size_t, std::size_t x, std::uint32_t y) { return std::uint8_t(x + y + i + seed); });
            auto frame = std::make_unique<core_video_scrubber_frame_t>(pts_interval_t{i, 1, 30}, image, cache,
                                                                       my_rtsp::timing_t{});
            std::lock_guard lock(mutex);
            made.push_back(std::move(frame));
        }
        // Counted down after the last push, so a reader that sees zero finds all the frames
        // already queued.
        --producers_left;
    };
    std::thread first(produce, 1), second(produce, 2);
    int released = 0;
    // The unlocked empty() is evaluated only once both producers have finished pushing, thanks to
    // the short circuit.
    while (producers_left > 0 || !made.empty()) {
        std::unique_ptr<core_video_scrubber_frame_t> frame = take_first(mutex, made);
        if (frame) {
            EXPECT_TRUE(frame->has_texture());
            frame.reset();
            ++released;
        } else {
            std::this_thread::yield();
        }
    }
    first.join();
    second.join();
    EXPECT_EQ(released, 2 * frames_per_cache);
}

// A toolkit's renderer holds the queue for its whole frame and drops the pictures it drew there,
// while the decoder's thread uploads through the same cache: the upload waits for the queue, so
// the images going back to the cache must not wait for the upload.
TEST_F(decode_threads_test, FramesDroppedWhileTheQueueIsHeldAsTheSameCacheUploads) {
    constexpr int frames = 40;
    auto cache = texture_cache();
    std::mutex mutex;
    frame_queue_t made;
    std::thread producer([&] {
        for (int i = 0; i < frames; ++i) {
            auto image = decode_test::make_pixel_buffer(
                32, 16, i % 2 ? platform::video::pixel_format_420v : platform::video::pixel_format_bgra,
                [&](std::size_t, std::size_t x, std::uint32_t y) { return std::uint8_t(x + y + i); });
            auto frame = std::make_unique<core_video_scrubber_frame_t>(pts_interval_t{i, 1, 30}, image, cache,
                                                                       my_rtsp::timing_t{});
            // Taken after the upload. The main thread locks the queue and then this mutex, so
            // uploading under the mutex would invert that order and could deadlock.
            std::lock_guard lock(mutex);
            made.push_back(std::move(frame));
        }
    });
    auto& queue = device().graphics_queue();
    int released = 0;
    while (released < frames) {
        {
            std::lock_guard frame_lock(queue);
            if (auto frame = take_first(mutex, made)) {
                frame.reset();
                ++released;
            }
        }
        // Yields with the queue released, giving the waiting upload a chance to take it.
        std::this_thread::yield();
    }
    producer.join();
}

} // namespace
