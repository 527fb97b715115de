#include "videotools/scrubber/decode/audio_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "../audio_fixtures.hpp"

using namespace std::chrono_literals;
using korvane::decoded_audio_t;
using korvane::test::audio_fixtures_t;

namespace {

my_rtsp::raw_media_frame_t frame_of(const std::string& bytes) {
    my_rtsp::raw_media_frame_t frame;
    frame.nal_units.emplace_back(bytes.begin(), bytes.end());
    return frame;
}

// Pushes the bytes in chunks of random sizes, then decodes 100 ms blocks until none come.
std::vector<float> decode_all(const std::string& bytes, decoded_audio_t::format_t& format, unsigned seed) {
    auto decoder = korvane::make_audio_stream_decoder();
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(bytes.size() - i, random() % 3000 + 1);
        EXPECT_TRUE(decoder->push(frame_of(bytes.substr(i, n)), true));
        i += n;
    }
    decoder->shutdown();
    std::vector<float> out;
    std::int64_t next = 0;
    while (auto block = decoder->decode(100ms)) {
        EXPECT_EQ(block->interval().pts, next);
        next += block->interval().duration;
        format = block->format();
        const auto* samples = reinterpret_cast<const float*>(block->data()[0].data());
        out.insert(out.end(), samples, samples + block->data()[0].size() / sizeof(float));
    }
    return out;
}

TEST(audio_stream_decoder_t, decodes_like_ffmpeg) {
    const auto& fixtures = audio_fixtures_t::get();
    struct case_t {
        const char* name;
        const std::string& bytes;
        const std::vector<float>& expected;
        float rate;
        std::uint64_t channels;
        // ffmpeg's MP3 demuxer trims the encoder's delay and padding; a raw stream keeps them.
        bool trimmed;
    };
    const case_t cases[] = {
        {"adts", fixtures.adts(), fixtures.adts_pcm(), 48000, 2, false},
        {"mp3", fixtures.mp3(), fixtures.mp3_pcm(), 44100, 1, true},
    };
    for (const auto& c : cases) {
        for (unsigned seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            decoded_audio_t::format_t format;
            const auto got = decode_all(c.bytes, format, seed);
            EXPECT_EQ(format.sample_rate, c.rate);
            EXPECT_EQ(format.num_channels, c.channels);
            EXPECT_TRUE(format.interleaved);
            EXPECT_EQ(format.value_type, decoded_audio_t::value_type_t::float32);
            ASSERT_GE(got.size(), c.expected.size());
            std::size_t offset = 0;
            if (c.trimmed) {
                // The offset at which ffmpeg's first 2000 samples match best.
                double best = 1e30;
                for (std::size_t o = 0; o + c.expected.size() <= got.size() && o < 5000; ++o) {
                    double error = 0;
                    for (std::size_t i = 0; i < 2000; ++i)
                        error += std::abs(got[o + i] - c.expected[i]);
                    if (error < best) {
                        best = error;
                        offset = o;
                    }
                }
            } else {
                EXPECT_EQ(got.size(), c.expected.size());
            }
            float worst = 0;
            for (std::size_t i = 0; i < c.expected.size(); ++i)
                worst = std::max(worst, std::abs(got[offset + i] - c.expected[i]));
            EXPECT_LT(worst, 1e-4f);
        }
    }
}

TEST(audio_stream_decoder_t, a_step_takes_what_is_queued_then_runs_out) {
    const auto& frames = audio_fixtures_t::get().long_adts_frames();
    auto decoder = korvane::make_audio_stream_decoder();
    ASSERT_TRUE(decoder->push(frame_of(frames[0] + frames[1] + frames[2]), true));
    const auto block = decoder->decode(100ms);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->interval().pts, 0);
    EXPECT_EQ(block->interval().duration, 3 * 1024);
    EXPECT_EQ(block->interval().timescale, 48000);
    EXPECT_FALSE(decoder->decode(100ms));
    // More input continues where the first block ended.
    ASSERT_TRUE(decoder->push(frame_of(frames[3]), true));
    const auto next = decoder->decode(100ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->interval().pts, 3 * 1024);
}

TEST(audio_stream_decoder_t, decode_waits_for_the_format) {
    const auto& fixtures = audio_fixtures_t::get();
    {
        auto decoder = korvane::make_audio_stream_decoder();
        auto pending = std::async(std::launch::async, [&] { return decoder->decode(100ms); });
        EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
        decoder->push(frame_of(fixtures.adts()), true);
        // The format comes before the packets: the waiting call may find none queued yet.
        auto block = pending.get();
        if (!block)
            block = decoder->decode(100ms);
        ASSERT_TRUE(block);
        EXPECT_EQ(block->interval().pts, 0);
        EXPECT_EQ(block->interval().duration, 4800);
    }
    {
        auto decoder = korvane::make_audio_stream_decoder();
        auto pending = std::async(std::launch::async, [&] { return decoder->get_format(); });
        EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
        decoder->shutdown();
        EXPECT_FALSE(pending.get());
        EXPECT_FALSE(decoder->decode(100ms));
    }
}

TEST(audio_stream_decoder_t, a_second_format_is_ignored) {
    const auto& fixtures = audio_fixtures_t::get();
    auto decoder = korvane::make_audio_stream_decoder();
    decoder->push(frame_of(fixtures.long_adts_frames()[0] + fixtures.long_adts_frames()[1]), true);
    decoder->push(frame_of(fixtures.mono_adts()), true);
    const auto format = decoder->try_get_format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sample_rate, 48000);
    EXPECT_EQ(format->num_channels, 2u);
    decoder->shutdown();
    while (auto block = decoder->decode(100ms))
        EXPECT_EQ(block->format(), *format);
}

TEST(audio_stream_decoder_t, a_stopped_decoder_takes_nothing) {
    const auto& fixtures = audio_fixtures_t::get();
    auto decoder = korvane::make_audio_stream_decoder();
    decoder->push(frame_of(fixtures.adts()), true);
    decoder->stop();
    EXPECT_FALSE(decoder->push(frame_of(fixtures.adts()), true));
    EXPECT_FALSE(decoder->decode(100ms));
    EXPECT_FALSE(decoder->get_format());
}

TEST(audio_stream_decoder_t, decode_until_a_time_point) {
    const auto& frames = audio_fixtures_t::get().long_adts_frames();
    auto decoder = korvane::make_audio_stream_decoder();
    my_rtsp::raw_media_frame_t frame = frame_of(frames[0] + frames[1] + frames[2] + frames[3] + frames[4]);
    const my_rtsp::system_time_t first(std::chrono::seconds(1000));
    frame.timing.ntp_time = first;
    decoder->push(frame, true);
    // Before the first frame: nothing asked, nothing given.
    EXPECT_FALSE(decoder->decode(first - 1s));
    const auto block = decoder->decode(first + 50ms);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->interval().duration, 2400);
}

} // namespace
