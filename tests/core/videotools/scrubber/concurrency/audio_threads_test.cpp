/*
 * Runs the audio provider and the stream decoder from several threads and checks that stop ends
 * every loop and stays in force. The second segment is missing or broken, so the provider's feeder
 * gets stuck or fails at a known place while another thread asks for blocks. Stop must turn is_eos
 * true, since the audio loops end on nothing else. A lost stop would therefore show up as a join
 * that hangs, not as a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../audio_fixtures.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"
#include "videotools/scrubber/playback/audio_provider.hpp"

using korvane::audio_provider_t;
using korvane::time_point_t;
using korvane::test::audio_fixtures_t;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;
using namespace std::chrono_literals;

namespace {

// Segments of 47 ADTS frames (about 1 s), the second one not downloaded yet (or broken).
memory_segment_provider_t make_segments(state_t second = state_t::missing) {
    memory_segment_provider_t segments("audio");
    const auto& frames = audio_fixtures_t::get().long_adts_frames();
    // Frames left over at the end that do not fill a group of 47 are not used.
    for (std::size_t first = 0, i = 0; first + 47 <= frames.size(); first += 47, ++i) {
        std::string bytes;
        for (std::size_t k = first; k < first + 47; ++k)
            bytes += frames[k];
        // Times count 90000 to the second. A frame of 1024 samples at 48 kHz lasts 1024 * 90000 /
        // 48000 = 1920, so a segment lasts 47 * 1920 = 90240.
        segments.add(time_point_t(47 * 1920), bytes, i == 1 ? second : state_t::available);
    }
    return segments;
}

TEST(audio_provider_threads, stop_reaches_the_audio_thread_and_the_waiting_feeder) {
    auto segments = make_segments();
    auto provider = std::make_unique<audio_provider_t>(segments.provider(), false);
    provider->seek_to(time_point_t(0));
    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!provider->is_eos()) {
            // Each step asks for 9000, a tenth of a second, so the five blocks awaited below fit
            // into the first segment.
            if (provider->advance_by(time_point_t(9000)))
                ++blocks;
        }
        done = true;
    });
    // The feeder now waits for the missing segment while the audio thread asks for more.
    while (blocks < 5)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(150ms);
    // A segment that has not arrived is a reason to wait, not the end of the stream.
    EXPECT_FALSE(done.load());
    // The first 10000 lie inside the first segment, which ends at 90240. The range up to 180000 on
    // the next line reaches into the missing one.
    EXPECT_FALSE(provider->is_buffering(time_point_t(0), time_point_t(10000)));
    EXPECT_TRUE(provider->is_buffering(time_point_t(0), time_point_t(90000 * 2)));
    // The audio thread leaves its loop only through is_eos, so stop has to come before the join.
    provider->stop();
    audio.join();
    EXPECT_TRUE(done.load());

    // Start again, then destroy while the feeder waits for the missing segment.
    provider->start(time_point_t(90000 / 2));
    // Half a second lies in the first segment, so a block must come even though the provider was
    // stopped before.
    ASSERT_TRUE(provider->advance_by(time_point_t(9000)));
    const auto before = std::chrono::steady_clock::now();
    provider.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST(audio_provider_threads, stop_while_decoding_restarts_after_a_broken_segment) {
    // The different delays let stop arrive at different moments of the feeding and decoding.
    for (int delay_ms : {0, 20, 60, 100, 140}) {
        auto segments = make_segments(state_t::broken);
        audio_provider_t provider(segments.provider(), false);
        provider.seek_to(time_point_t(90000 / 2));
        std::thread audio([&] {
            while (!provider.is_eos())
                provider.advance_by(time_point_t(9000));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        provider.stop();
        audio.join();
        EXPECT_TRUE(provider.is_eos());
    }
}

// Another thread's seeks, at every point of a stop, never undo it: no feeder runs on after it.
TEST(audio_provider_threads, a_stop_holds_against_seeks_on_another_thread) {
    for (int delay_ms : {0, 5, 20, 60}) {
        SCOPED_TRACE(delay_ms);
        auto segments = make_segments();
        audio_provider_t provider(segments.provider(), false);
        provider.seek_to(time_point_t(0));
        std::atomic<bool> stopped{false};
        std::atomic<bool> reopened{false};
        std::thread seeker([&] {
            for (int i = 0; i < 40; ++i) {
                // Read before the seek, so that only seeks begun after stop has returned are
                // judged. One that overlaps the stop may see either state; the checks after the
                // join cover what it leaves behind.
                const bool after_stop = stopped.load();
                // The targets run from 0 to 63000 and so stay within the first segment, which is
                // available.
                provider.seek_to(time_point_t(9000 * (i % 8)));
                if (after_stop && !provider.is_eos())
                    reopened = true;
                provider.advance_by(time_point_t(9000));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        provider.stop();
        // Set only once stop has returned; set earlier, it would blame seeks that were still
        // allowed to succeed.
        stopped = true;
        seeker.join();
        EXPECT_FALSE(reopened.load());
        EXPECT_TRUE(provider.is_eos());
        EXPECT_FALSE(provider.advance_by(time_point_t(9000)));
    }
}

TEST(audio_stream_decoder_threads, producer_consumer_and_stop) {
    const auto& fixtures = audio_fixtures_t::get();
    for (int round = 0; round < 3; ++round) {
        auto decoder = korvane::make_audio_stream_decoder();
        std::thread producer([&] {
            for (std::size_t i = 0; i < fixtures.long_adts_frames().size(); ++i) {
                my_rtsp::raw_media_frame_t frame;
                const auto& bytes = fixtures.long_adts_frames()[i];
                frame.nal_units.emplace_back(bytes.begin(), bytes.end());
                // A refused push means that the decoder was stopped, and the producer gives up
                // without calling done.
                if (!decoder->push(frame, true))
                    return;
            }
            decoder->done();
        });
        // A plain integer is enough: only the consumer writes it, and it is read after the join.
        std::int64_t frames = 0;
        std::thread consumer([&] {
            while (auto block = decoder->decode(std::chrono::microseconds(100000)))
                frames += block->interval().duration;
        });
        // The last round stops while both threads may still be at work. The other rounds let the
        // producer finish first.
        if (round == 2)
            decoder->stop();
        producer.join();
        // Nothing may be queued at the moment the consumer asks: stop ends it for good.
        decoder->stop();
        consumer.join();
        // Only an upper bound, because stop may drop frames that were pushed but not decoded. Each
        // pushed frame yields at most 1024 samples per channel.
        EXPECT_LE(frames, static_cast<std::int64_t>(fixtures.long_adts_frames().size()) * 1024);
    }
}

} // namespace
