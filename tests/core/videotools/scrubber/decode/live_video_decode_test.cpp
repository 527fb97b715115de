#include "videotools/scrubber/decode/video_stream_decoder.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "../decode_fixtures.hpp"
#include "live_units.hpp"

namespace {

using namespace korvane;
using decode_test::codec_t;

std::vector<my_rtsp::raw_media_frame_t> units_of(const char* name, codec_t codec, long long first_pts = 0) {
    return decode_test::access_units(decode_test::read_fixture(name), codec, first_pts);
}

bool is_key(const my_rtsp::raw_media_frame_t& frame) {
    return frame.is_iframe(false);
}

class live_decoder_test : public decode_test::device_test {};

TEST_F(live_decoder_test, UnitsPushedWithoutBlockingDecodeInOrderOnAnotherThread) {
    for (const auto& [name, codec] :
         {std::pair{"h264.annexb", codec_t::h264}, std::pair{"h265.annexb", codec_t::h265}}) {
        SCOPED_TRACE(name);
        // Hours into a stream: large times keep every tick.
        const long long first_pts = 90000LL * 3600 * 5;
        auto units = units_of(name, codec, first_pts);
        ASSERT_EQ(units.size(), std::size_t(decode_test::fixture_frames));
        core_video_stream_decoder_t decoder(texture_cache(), {}, 10);
        std::vector<long long> starts;
        std::thread consumer([&] {
            while (auto frame = decoder.decode()) {
                ASSERT_TRUE(static_cast<core_video_scrubber_frame_t&>(**frame).has_texture());
                starts.push_back((*frame)->mapped_interval().start.count());
                ASSERT_EQ((*frame)->timing().pts->value, starts.back());
            }
        });
        for (auto& unit : units) {
            // Units arrive at the stream's pace; the queue never overflows here.
            while (decoder.parser().queued() >= 8)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(decoder.push(std::move(unit), false));
        }
        while (decoder.parser().queued() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        decoder.shutdown();
        consumer.join();
        // The session keeps what it holds until more comes or the stream ends: at shutdown it
        // gives every frame.
        ASSERT_EQ(starts.size(), units.size());
        for (std::size_t i = 0; i < starts.size(); ++i)
            EXPECT_EQ(starts[i], first_pts + 3000 * static_cast<long long>(i));
        // Every key frame brings its parameter sets again; identical ones keep the session.
        ASSERT_TRUE(decoder.decoder().statistics());
        EXPECT_EQ(decoder.decoder().statistics()->frames, decode_test::fixture_frames);
        EXPECT_FALSE(decoder.push(units_of(name, codec)[0], false)) << "pushes fail after shutdown";
    }
}

TEST(LiveParser, OverflowDropsUntilTheNextKeyFrame) {
    auto units = units_of("h264.annexb", codec_t::h264);
    ASSERT_TRUE(is_key(units[0]) && is_key(units[10]) && !is_key(units[1]));
    core_video_stream_parser_t parser(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(parser.push(units[i], false)) << i;
    EXPECT_EQ(parser.queued(), 10u);
    EXPECT_FALSE(parser.push(units[1], false)) << "the 11th unit, a P-frame, overflows";
    EXPECT_EQ(parser.queued(), 0u);
    EXPECT_FALSE(parser.push(units[2], false)) << "P-frames wait for a key frame";
    EXPECT_TRUE(parser.push(units[10], false));
    EXPECT_TRUE(parser.push(units[11], false));
    auto key = parser.read_frame();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->discontinuity);
    EXPECT_EQ(key->timing.pts->value, 30000);
    auto next = parser.read_frame();
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->discontinuity);
}

TEST(LiveParser, AnOverflowingKeyFrameIsQueuedAtOnce) {
    auto units = units_of("h265.annexb", codec_t::h265);
    core_video_stream_parser_t parser(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(parser.push(units[i], false));
    EXPECT_TRUE(parser.push(units[10], false));
    EXPECT_EQ(parser.queued(), 1u);
    auto key = parser.read_frame();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->discontinuity);
    EXPECT_EQ(key->timing.pts->value, 30000);
}

TEST(LiveParser, UnitsBeforeTheFirstParameterSetsAreDropped) {
    auto units = units_of("h264.annexb", codec_t::h264);
    core_video_stream_parser_t parser(20);
    for (int i = 5; i < 12; ++i)
        ASSERT_TRUE(parser.push(units[i], false));
    // Units without a picture slice or a time are not decodable either.
    auto no_time = units[12];
    no_time.timing.pts.reset();
    ASSERT_TRUE(parser.push(std::move(no_time), false));
    auto no_slice = units[12];
    std::erase_if(no_slice.nal_units, [&](const memory_block_t& unit) { return no_slice.nalu_is_vcl(unit); });
    ASSERT_TRUE(parser.push(std::move(no_slice), false));
    ASSERT_TRUE(parser.push(units[13], false));
    auto first = parser.read_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->timing.pts->value, 30000) << "decoding starts at the key frame with its parameter sets";
    EXPECT_TRUE(first->sample.get()->format_description());
    EXPECT_EQ(parser.read_frame()->timing.pts->value, 33000);
    EXPECT_EQ(parser.read_frame()->timing.pts->value, 39000)
        << "the units without a time or a slice are gone";
    parser.shutdown();
    EXPECT_FALSE(parser.read_frame());
}

TEST(LiveParser, SamplesHoldTheSlicesLengthPrefixed) {
    auto units = units_of("h264.annexb", codec_t::h264);
    const auto& key = units[0];
    std::vector<char> sample(length_prefixed_slices_size(key));
    write_length_prefixed_slices(key, sample.data());
    std::size_t offset = 0, slices = 0;
    for (const auto& unit : key.nal_units) {
        if (!key.nalu_is_vcl(unit))
            continue;
        const auto length = std::uint32_t(std::uint8_t(sample[offset])) << 24 |
                            std::uint32_t(std::uint8_t(sample[offset + 1])) << 16 |
                            std::uint32_t(std::uint8_t(sample[offset + 2])) << 8 |
                            std::uint8_t(sample[offset + 3]);
        ASSERT_EQ(length, unit.size() - 4);
        EXPECT_EQ(std::memcmp(sample.data() + offset + 4, unit.data() + 4, length), 0);
        offset += unit.size();
        ++slices;
    }
    EXPECT_EQ(offset, sample.size());
    EXPECT_GE(slices, 1u);
}

TEST(LiveParser, H265NeedsAllThreeParameterSets) {
    auto units = units_of("h265.annexb", codec_t::h265);
    core_video_stream_parser_t parser(10);
    parser.scan_for_parameters(units[0]);
    ASSERT_TRUE(parser.format_description());
    EXPECT_EQ(parser.format_description().get()->codec(), platform::media::video_codec_t::h265);
    const auto* first = parser.format_description().get();
    auto without_vps = units[10];
    std::erase_if(without_vps.nal_units,
                  [&](const memory_block_t& unit) { return without_vps.nalu_type(unit) == 32; });
    parser.scan_for_parameters(without_vps);
    EXPECT_EQ(parser.format_description().get(), first) << "SPS and PPS alone keep the description";
    parser.scan_for_parameters(units[10]);
    EXPECT_NE(parser.format_description().get(), first);
}

TEST_F(live_decoder_test, ShutdownReleasesADecodeWaitingForInput) {
    auto decoder = make_video_stream_decoder(texture_cache(), {}, 10);
    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        EXPECT_FALSE(decoder->decode());
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);
    decoder->shutdown();
    consumer.join();
    EXPECT_TRUE(returned);
}

} // namespace
