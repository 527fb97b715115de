/*
 * Exercises the way from encoded samples to textured pictures in presentation order. The texture
 * cache, the rescaling to 90 kHz and the reorder buffer are tested on their own, with hand-made
 * pixel buffers and a fake decoder. The decoder tests load a segment with video_file_t, feed its
 * samples through a source callback to core_video_decoder_t, and compare times, unit order or
 * pictures read back from the textures. A source ends by returning nullopt. Where a decoder is
 * used again after an error or on another file, it is flushed and the file taken back to its
 * start.
 */
#include "videotools/scrubber/decode/core_video_decoder.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "../decode_fixtures.hpp"
#include "../mp4_boxes.hpp"
#include "../muxer_fixtures.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "schemas/segment_load_result.hpp"
#include "videotools/scrubber/container/video_file.hpp"
#include "videotools/scrubber/decode/decode_error.hpp"
#include "videotools/scrubber/decode/reorder_buffer.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"
#include "videotools/scrubber/frames/texture_error.hpp"

namespace {

using namespace korvane;
namespace video = platform::video;
using decode_test::fixture_frames;
using decode_test::fixture_height;
using decode_test::fixture_width;

// ---- frames and their textures ----

class texture_cache_test : public decode_test::device_test {};

// Of these formats 420f alone has range flag 0; 420v and BGRA both have 1.
TEST_F(texture_cache_test, PlanesByPixelFormat) {
    struct case_t {
        std::uint32_t format;
        std::vector<VkFormat> planes;
        colorrange_t range;
    };
    const case_t cases[] = {
        {video::pixel_format_bgra, {VK_FORMAT_B8G8R8A8_UNORM}, 1},
        {video::pixel_format_420f, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}, 0},
        {video::pixel_format_420v, {VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM}, 1},
    };
    auto cache = core_video_texture_cache_t::make(context(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(describe_pixel_format(c.format));
        // 6 by 4, so the half-size second plane is 3 by 2 and a mix-up of width and height would
        // show.
        auto image = decode_test::make_pixel_buffer(
            6, 4, c.format, [](std::size_t, std::size_t, std::uint32_t) { return std::uint8_t{7}; });
        core_video_scrubber_frame_t frame({0, 1, 30}, image, cache, {});
        ASSERT_TRUE(frame.has_texture()) << "a direct cache makes the texture with the frame";
        const auto info = frame.texture();
        const auto* texture = frame.color_texture();
        ASSERT_EQ(texture->plane_count(), c.planes.size());
        for (std::size_t p = 0; p < c.planes.size(); ++p) {
            EXPECT_EQ(texture->plane(p).image.format(), c.planes[p]);
            const auto extent = texture->plane(p).image.extent();
            EXPECT_EQ(extent.width, p == 0 ? 6u : 3u);
            EXPECT_EQ(extent.height, p == 0 ? 4u : 2u);
        }
        EXPECT_EQ(info.aux_texture.has_value(), c.planes.size() == 2);
        EXPECT_FALSE(info.aux_texture2);
        EXPECT_EQ(info.main_texture.imageView, texture->plane(0).image.descriptor().imageView);
        EXPECT_EQ(info.colorspace, 0);
        EXPECT_EQ(info.colorrange, c.range);
    }
}

TEST_F(texture_cache_test, RefusesNullAndUnsupportedBuffers) {
    // False makes the cache build textures on request, not with the frame, so the errors come from
    // the calls below and not from a constructor.
    auto cache = core_video_texture_cache_t::make(context(), false);
    try {
        cache->make_texture(nullptr);
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), texture_error_t::null_image);
        EXPECT_STREQ(error.what(), "texture cache called with null image");
    }
    auto image = decode_test::make_pixel_buffer(
        4, 4, video::pixel_format_y420,
        [](std::size_t, std::size_t, std::uint32_t) { return std::uint8_t{0}; });
    // Without a direct cache the frame exists and its texture is tried again on each call.
    core_video_scrubber_frame_t frame({0, 1, 30}, image, cache, {});
    // Two rounds show that the failure is not remembered: the second call tries again and reports
    // the same error.
    for (int attempt = 0; attempt < 2; ++attempt)
        try {
            frame.texture();
            FAIL() << "no error";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), texture_error_t::unsupported_pixel_format);
            EXPECT_STREQ(error.what(), "texture cache unsupported pixel format: y420");
        }
    EXPECT_FALSE(frame.has_texture());
    // Four printable bytes are shown as text: 1111970369 is 0x42475241, which reads BGRA. 24 has
    // no such bytes and is shown in hex, 18.
    EXPECT_EQ(describe_pixel_format(1111970369), "BGRA");
    EXPECT_EQ(describe_pixel_format(24), "18");
}

// Rows padded past width × 4 bytes: every pixel still lands where it belongs.
TEST_F(texture_cache_test, CopiesPaddedRowsPixelForPixel) {
    auto cache = core_video_texture_cache_t::make(context(), true);
    // Here x counts bytes within the row, not pixels. Neighbouring bytes, rows and planes get
    // different values, so a shifted or swapped copy fails: plane 1, x 2, y 1 gives 14 + 31 + 100
    // = 145.
    const auto value = [](std::size_t plane, std::size_t x, std::uint32_t y) {
        return std::uint8_t((x * 7 + y * 31 + plane * 100) & 0xff);
    };
    auto image = decode_test::make_pixel_buffer(6, 4, video::pixel_format_bgra, value);
    // Without padding, a copy that took rows to be 24 bytes apart would pass as well, so the
    // padding is a precondition.
    ASSERT_GT(image.get()->mutable_plane(0)->bytes_per_row, 6u * 4);
    core_video_scrubber_frame_t frame({0, 1, 30}, image, cache, {});
    const auto picture = read_plane(frame);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::size_t x = 0; x < 6 * 4; ++x)
            ASSERT_EQ(picture.pixels[y * picture.row_bytes + x], value(0, x, y)) << x << ", " << y;

    auto nv12 = decode_test::make_pixel_buffer(8, 4, video::pixel_format_420v, value);
    core_video_scrubber_frame_t chroma({0, 1, 30}, nv12, cache, {});
    const auto uv = read_plane(chroma, 1);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            // The two-byte chroma plane, 4 by 2 pixels for an 8 by 4 picture, is read back with
            // four bytes a pixel in BGRA order. Pixel x comes from source bytes 2x and 2x + 1: at
            // x 3, y 1 red is 42 + 31 + 100 = 173.
            const uint8_t* pixel = uv.pixels.data() + y * uv.row_bytes + x * 4;
            EXPECT_EQ(pixel[2], value(1, x * 2, y));     // red: Cb
            EXPECT_EQ(pixel[1], value(1, x * 2 + 1, y)); // green: Cr
        }
}

TEST_F(texture_cache_test, ImagesOfFinishedFramesAreReused) {
    auto cache = core_video_texture_cache_t::make(context(), true);
    const auto zero = [](std::size_t, std::size_t, std::uint32_t) { return std::uint8_t{0}; };
    VkImage first = VK_NULL_HANDLE;
    {
        // The frame lives only in this block. At its end the images of both planes go back to the
        // cache, which then counts 2 idle.
        core_video_scrubber_frame_t frame(
            {0, 1, 30}, decode_test::make_pixel_buffer(8, 4, video::pixel_format_420f, zero), cache, {});
        first = frame.color_texture()->plane(0).image.image().get();
    }
    EXPECT_EQ(cache->idle_images(), 2u);
    core_video_scrubber_frame_t other_size(
        {0, 1, 30}, decode_test::make_pixel_buffer(8, 8, video::pixel_format_420f, zero), cache, {});
    EXPECT_EQ(cache->idle_images(), 2u);
    core_video_scrubber_frame_t same(
        {0, 1, 30}, decode_test::make_pixel_buffer(8, 4, video::pixel_format_420f, zero), cache, {});
    // An equal handle shows that the idle image itself was taken, not a new one of the same size.
    EXPECT_EQ(same.color_texture()->plane(0).image.image().get(), first);
    EXPECT_EQ(cache->idle_images(), 0u);
}

TEST(MappedInterval, RescalesExactlyTo90kHz) {
    struct case_t {
        pts_interval_t interval;
        long long start, duration;
    };
    // A value is multiplied by 90000 and divided by its timescale: 20 at 600 is 3000, and 1001 at
    // 30000 is 3003. The last start is already at 90 kHz and must come back unchanged, down to its
    // odd last tick.
    const case_t cases[] = {
        {{90000, 3000, 90000}, 90000, 3000},
        {{600, 20, 600}, 90000, 3000},
        {{0, 1001, 30000}, 0, 3003},
        {{1001, 1001, 30000}, 3003, 3003},
        // A live stream hours in: every tick kept.
        {{(1LL << 40) + 1, 3000, 90000}, (1LL << 40) + 1, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        const auto mapped = map_to_ticks(c.interval);
        EXPECT_EQ(mapped.start.count(), c.start);
        EXPECT_EQ(mapped.duration.count(), c.duration);
    }
}

// ---- the reorder buffer ----

struct test_frame_t : generic_scrubber_frame_t<int> {
    // Times are in units of 1/3000 s. The id tells apart frames with equal times, which their
    // intervals cannot do.
    test_frame_t(std::int64_t start, std::int64_t duration, int id = 0)
        : generic_scrubber_frame_t({start, duration, 3000}, {}), id(id) {}
    generic_color_texture_info_t<int> texture() override { return {}; }
    int id;
};

using test_reorder_t = reorder_buffer_t<test_frame_t>;

// Frames a decoder would give in decode order, one per submission.
struct fake_decoder_t {
    test_reorder_t buffer;
    std::vector<std::pair<std::int64_t, std::int64_t>> units;
    std::size_t next = 0;
    int drained = 0;

    // next_in_order pulls units through the first callback until the buffer has a frame to give,
    // and calls the second one when the source is dry. The result is the frame, null at the end,
    // with the number of units fed during this call.
    std::pair<std::unique_ptr<test_frame_t>, std::size_t> decode() {
        return next_in_order(
            buffer,
            [this] {
                if (next == units.size())
                    return false;
                buffer.push(std::make_unique<test_frame_t>(units[next].first, units[next].second, int(next)));
                ++next;
                return true;
            },
            [this] { ++drained; });
    }
};

// The second number of each expected pair is the units fed for that frame. 0 comes out after one.
// For 1000 the buffer takes in 3000, which waits, and then 1000, so two. 2000 needs one, and 3000
// is already waiting and needs none.
TEST(ReorderBuffer, IPBBComesOutInPresentationOrder) {
    fake_decoder_t decoder;
    decoder.units = {{0, 1000}, {3000, 1000}, {1000, 1000}, {2000, 1000}};
    const std::pair<std::int64_t, std::size_t> expected[] = {{0, 1}, {1000, 2}, {2000, 1}, {3000, 0}};
    for (const auto& [start, fed] : expected) {
        auto [frame, count] = decoder.decode();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->segment_interval().pts, start);
        EXPECT_EQ(count, fed);
    }
    EXPECT_FALSE(decoder.decode().first);
    EXPECT_EQ(decoder.drained, 1);
}

// Frames with equal starts must neither replace each other nor be dropped as late. In the B-frame
// case the starts 0, 3000, 1000, 1000, 2000 come out as units 0, 2, 3, 4, 1. In the last case the
// first frame ends at 1000, so the second, at 0, lies before the expected start and still comes
// out.
TEST(ReorderBuffer, EqualStartsAreAllKeptInDecodeOrder) {
    struct case_t {
        const char* name;
        std::vector<std::pair<std::int64_t, std::int64_t>> units;
        std::vector<int> ids;
    };
    // Durations run to the next presentation time, so the first of equal starts lasts 0.
    const std::vector<case_t> cases = {
        {"two at the start", {{0, 0}, {0, 1000}, {1000, 1000}}, {0, 1, 2}},
        {"a pair among B-frames",
         {{0, 1000}, {3000, 1000}, {1000, 0}, {1000, 1000}, {2000, 1000}},
         {0, 2, 3, 4, 1}},
        {"three alike", {{0, 0}, {0, 0}, {0, 1000}, {1000, 1000}}, {0, 1, 2, 3}},
        {"equal with whole durations", {{0, 1000}, {0, 1000}, {1000, 1000}}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_decoder_t decoder;
        decoder.units = c.units;
        std::vector<int> ids;
        while (auto frame = decoder.decode().first)
            ids.push_back(static_cast<test_frame_t&>(*frame).id);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(ReorderBuffer, ClearStartsANewHead) {
    test_reorder_t buffer;
    buffer.push(std::make_unique<test_frame_t>(0, 1000));
    // Once the frame at 0 with length 1000 is popped, 1000 is expected, so 3000 has to wait.
    buffer.pop();
    buffer.push(std::make_unique<test_frame_t>(3000, 1000));
    EXPECT_FALSE(buffer.ready());
    // A discontinuity, or a flush: what waits goes, and the next frame sets the head.
    buffer.clear();
    // No expected start is left, so 9000 is accepted at once although nothing leads up to it.
    EXPECT_FALSE(buffer.head());
    buffer.push(std::make_unique<test_frame_t>(9000, 1000));
    EXPECT_EQ(buffer.head(), 9000);
    EXPECT_TRUE(buffer.ready());
}

TEST(ReorderBuffer, AGapIsGivenUpWhenTheSourceIsDryOrTooManyWait) {
    fake_decoder_t dry;
    dry.units = {{0, 1000}, {2000, 1000}};
    EXPECT_EQ(dry.decode().first->segment_interval().pts, 0);
    // 1000 never comes: once the source has nothing more, 2000 is the next frame.
    auto [frame, fed] = dry.decode();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->segment_interval().pts, 2000);
    EXPECT_EQ(dry.drained, 1);

    fake_decoder_t flowing;
    flowing.units.push_back({0, 1000});
    for (int i = 2; i < 40; ++i)
        flowing.units.push_back({i * 1000, 1000});
    flowing.decode();
    // Frames pile up while 1000 is awaited. At max_unmatched the buffer stops waiting and takes
    // the earliest, 2000, without draining a source that still has units.
    auto [late, count] = flowing.decode();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->segment_interval().pts, 2000);
    EXPECT_EQ(count, test_reorder_t::max_unmatched);
    EXPECT_EQ(flowing.drained, 0);
    EXPECT_EQ(flowing.decode().second, 0u) << "the chain goes on from the resynchronised head";
}

TEST(ReorderBuffer, NothingFromAnEmptySource) {
    fake_decoder_t decoder;
    auto [frame, fed] = decoder.decode();
    EXPECT_FALSE(frame);
    EXPECT_EQ(fed, 0u);
}

// ---- the textured view of a decoder's frames ----

TEST(TexturedFrame, KeepsTheFrameAndRefusesOneWithoutTextures) {
    EXPECT_FALSE(textured_frame<int>(std::nullopt));
    const decoded_frame_ptr_t made = std::make_shared<test_frame_t>(0, 1000, 7);
    const auto textured = textured_frame<int>(made);
    ASSERT_TRUE(textured);
    // The view is the same object under a type that offers textures, not a copy.
    EXPECT_EQ(textured->get(), made.get());
    // A plain decoded_frame_t offers no textures, and test_frame_t offers textures of int only.
    // Either mismatch is a logic_error and not an empty result, which would look like the end of
    // the stream.
    EXPECT_THROW(textured_frame<int>(
                     std::make_shared<decoded_frame_t>(pts_interval_t{0, 1000, 3000}, my_rtsp::timing_t{})),
                 std::logic_error);
    EXPECT_THROW(textured_frame<VkDescriptorImageInfo>(made), std::logic_error) << "textures of another kind";
}

// ---- the decoder on segments ----

schemas::segment_data_t segment_of(const std::string& name) {
    auto bytes = decode_test::read_fixture(name);
    return std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end());
}

class decoder_test : public decode_test::device_test {
protected:
    // Every sample of the file in decode order, its index in the timing's RTP timestamp.
    core_video_decoder_t::source_t file_source(video_file_t& file, int* served = nullptr) {
        // The file is captured by reference and has to outlive the decoder that holds the source.
        // The index lives in the lambda, so a new source counts from 0 again.
        return [&file, served, index = 0u]() mutable -> std::optional<encoded_frame_t> {
            auto sample = file.next_frame();
            if (!sample)
                return std::nullopt;
            if (served)
                ++*served;
            my_rtsp::timing_t timing;
            // Not a real time: the decode index travels with the unit, so a test can tell which
            // unit a decoded frame came from.
            timing.rtp_timestamp = my_rtsp::rtp_time_t(index++, 90000);
            return encoded_frame_t{timing, std::move(sample), false};
        };
    }
};

TEST_F(decoder_test, SegmentsComeOutInOrderLikeTheReferenceDecode) {
    for (const char* name : {"h264_ipbb", "h265_ipbb"}) {
        SCOPED_TRACE(name);
        auto file = video_file_t::load(segment_of(std::string(name) + ".mp4"));
        const auto times = file->frame_times();
        ASSERT_EQ(times.size(), std::size_t(fixture_frames));
        const auto reference = decode_test::read_fixture(std::string(name) + ".bgra");
        const std::size_t frame_bytes = std::size_t{fixture_width} * fixture_height * 4;
        // The reference holds tightly packed frames in presentation order, so frame n starts at n
        // times frame_bytes. With a file of another length the comparison below could read past
        // its end.
        ASSERT_EQ(reference.size(), frame_bytes * fixture_frames);
        std::map<std::uint32_t, int> decode_index_seen;
        core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
        std::optional<frame_interval_t> previous;
        int count = 0;
        while (auto frame = decoder.decode()) {
            auto& decoded = static_cast<core_video_scrubber_frame_t&>(**frame);
            ASSERT_TRUE(decoded.has_texture());
            EXPECT_TRUE(decoded.color_texture()->in_place()) << "sampled where it was decoded";
            ASSERT_TRUE(decoded.frame_size);
            EXPECT_EQ(*decoded.frame_size, (frame_size_t{fixture_width, fixture_height}));
            ASSERT_TRUE(decoded.timing().rtp_timestamp);
            // Collects the decode indexes that come back; as many keys as frames means that no two
            // frames share a unit's timing.
            ++decode_index_seen[decoded.timing().rtp_timestamp->value];
            const auto interval = decoded.mapped_interval();
            EXPECT_EQ(interval.start, times[count]);
            if (previous) {
                EXPECT_EQ(interval.start, previous->end_time()) << "frame " << count;
            }
            previous = interval;
            const auto picture = read_plane(decoded);
            ASSERT_EQ(picture.width, fixture_width);
            // 45 dB allows for small rounding differences from the reference, which an exact
            // comparison would not.
            EXPECT_GE(decode_test::psnr(picture, reference.data() + frame_bytes * count), 45.0)
                << "frame " << count;
            ++count;
        }
        EXPECT_EQ(count, fixture_frames) << "no frame lost at the segment's end";
        EXPECT_EQ(decode_index_seen.size(), std::size_t(fixture_frames))
            << "each unit's timing on its own frame";
    }
}

// The MD5 of a picture's BGRA rows, as ffmpeg's framemd5 of rawvideo gives it.
std::string picture_md5(const my_vulkan::helpers::bgra_image_t& picture) {
    std::vector<std::uint8_t> rows;
    rows.reserve(std::size_t{picture.width} * picture.height * 4);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const auto* row = picture.pixels.data() + std::size_t{y} * picture.row_bytes;
        // Rows in the picture may be padded. Only the pixel bytes of each go into the digest, as
        // padding would change it without any pixel being different.
        rows.insert(rows.end(), row, row + std::size_t{picture.width} * 4);
    }
    std::uint8_t digest[16];
    av_md5_sum(digest, rows.data(), static_cast<int>(rows.size()));
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

TEST_F(decoder_test, OtherMuxersFilesDecodeLikeFfmpeg) {
    for (const char* name : muxer_fixtures::video_files) {
        SCOPED_TRACE(name);
        // One digest per frame in presentation order. An MD5 leaves no tolerance, unlike the PSNR
        // above: a single different byte fails the frame.
        const auto expected = muxer_fixtures::framemd5(name);
        const std::string bytes = muxer_fixtures::read(std::string(name) + ".mp4");
        auto file = video_file_t::load(std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end()));
        const auto times = file->frame_times();
        core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
        std::size_t count = 0;
        while (auto frame = decoder.decode()) {
            auto& decoded = static_cast<core_video_scrubber_frame_t&>(**frame);
            ASSERT_LT(count, expected.size());
            EXPECT_EQ(decoded.mapped_interval().start, times.at(count)) << "frame " << count;
            EXPECT_EQ(picture_md5(read_plane(decoded)), expected[count]) << "frame " << count;
            ++count;
        }
        EXPECT_EQ(count, expected.size());
    }
}

TEST_F(decoder_test, FramesOfEqualTimesAreAllDecodedInDecodeOrder) {
    struct case_t {
        const char* name;
        std::string bytes;
    };
    // The first 2-s segments of 15 frames a second, without and with B-frames.
    const auto segment = [](const char* stream) {
        const auto bytes =
            decode_test::read_fixture(std::string("../segment_fixtures/") + stream + "/seg0.mp4");
        return std::string(bytes.begin(), bytes.end());
    };
    const std::vector<case_t> cases = {
        {"two P-frames at one time", mp4_boxes::with_equal_times(segment("h264_bf0"))},
        {"a P-frame at the time of a B-frame decoded after it",
         mp4_boxes::with_equal_times_after_b_frames(segment("h264_bf2"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file =
            video_file_t::load(std::make_shared<const std::vector<char>>(c.bytes.begin(), c.bytes.end()));
        const auto times = file->frame_times();
        ASSERT_EQ(times.size(), 30u);
        // Index of the first of the two equal times. If there were none it would equal
        // times.size(), and the case would test nothing.
        const auto pair =
            static_cast<std::size_t>(std::adjacent_find(times.begin(), times.end()) - times.begin());
        ASSERT_LT(pair, times.size()) << "a shared time";
        core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
        std::vector<time_point_t> starts;
        std::vector<long long> units;
        while (auto frame = decoder.decode()) {
            starts.push_back((**frame).mapped_interval().start);
            units.push_back(static_cast<long long>((**frame).timing().rtp_timestamp->value));
        }
        // Every frame at its own time, the pair in the order they were decoded, each with its unit.
        EXPECT_EQ(starts, times);
        ASSERT_EQ(units.size(), 30u);
        // Equal times say nothing about order, so the pair is judged by decode index.
        EXPECT_LT(units[pair], units[pair + 1]);
        // Sorted so that a repeated index would stand next to itself. With 30 frames and no
        // repeat, each came from its own unit.
        std::sort(units.begin(), units.end());
        EXPECT_EQ(std::adjacent_find(units.begin(), units.end()), units.end());
    }
}

TEST_F(decoder_test, SessionKeptForTheSameFormatAndRemadeForAnother) {
    auto h264 = video_file_t::load(segment_of("h264_ipbb.mp4"));
    auto h265 = video_file_t::load(segment_of("h265_ipbb.mp4"));
    video_file_t* current = h264.get();
    // The source looks up current on each call, so the file can be changed under a living decoder.
    // It also makes a new file_source each time, so the RTP timestamps stay 0, which does not
    // matter here.
    core_video_decoder_t decoder([&] { return file_source(*current)(); }, {}, texture_cache());
    ASSERT_TRUE(decoder.decode());
    // The address of the statistics stands for the session: it is expected to stay while the
    // session is kept and to differ once another is made.
    const auto* session = decoder.statistics();
    // A new description with the same parameter sets.
    decoder.prepare(MP4File(segment_of("h264_ipbb.mp4")).get_format_description().get());
    // Comparing description objects by address would remake the session here; their contents have
    // to be compared.
    EXPECT_EQ(decoder.statistics(), session);
    // The flush comes before the switch, so that H.264 frames still waiting for their turn do not
    // come out ahead of the first H.265 one.
    decoder.flush();
    current = h265.get();
    current->goto_start();
    auto frame = decoder.decode();
    ASSERT_TRUE(frame);
    EXPECT_NE(decoder.statistics(), session);
    EXPECT_EQ((*frame)->mapped_interval().start.count(), 0);
}

TEST_F(decoder_test, FramesOutliveTheirDecoder) {
    auto file = video_file_t::load(segment_of("h264_ipbb.mp4"));
    const auto reference = decode_test::read_fixture("h264_ipbb.bgra");
    maybe_decoded_frame_ptr_t kept;
    {
        // The decoder is gone after this block, while the frame is kept. The frame has to keep
        // alive whatever memory its picture lies in.
        core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
        kept = decoder.decode();
        ASSERT_TRUE(kept);
    }
    const auto picture = read_plane(static_cast<core_video_scrubber_frame_t&>(**kept));
    EXPECT_GE(decode_test::psnr(picture, reference.data()), 45.0);
}

TEST_F(decoder_test, PictureMemoryOutlivesItsDecoderForTheDevicesNextOne) {
    auto file = video_file_t::load(segment_of("h264_ipbb.mp4"));
    VkImage first = VK_NULL_HANDLE;
    std::shared_ptr<video::pixel_storage_pool_t> pool;
    {
        // Two nested blocks fix the order: the decoder goes first, then the frame it gave. The
        // picture's memory is free only after both.
        maybe_decoded_frame_ptr_t kept;
        {
            core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
            kept = decoder.decode();
            ASSERT_TRUE(kept);
            pool = decoder.frame_maker()->pixel_storage_pool();
        }
        first = static_cast<core_video_scrubber_frame_t&>(**kept).color_texture()->plane_image(0);
    }
    EXPECT_GE(pool->idle(), 1u);
    file->goto_start();
    core_video_decoder_t next(file_source(*file), {}, texture_cache());
    EXPECT_EQ(next.frame_maker()->pixel_storage_pool(), pool) << "one pool for the device";
    const auto frame = next.decode();
    ASSERT_TRUE(frame);
    EXPECT_EQ(static_cast<core_video_scrubber_frame_t&>(**frame).color_texture()->plane_image(0), first)
        << "the memory freed last is taken first";
}

// Counts only pictures that came out well. The first argument is the pointer given with the decode
// or finish call, here the test's int.
void count_pictures(void* reference, platform::media::status_t status, video::pixel_buffer_t* image,
                    platform::media::media_time_t, platform::media::media_time_t) {
    if (status == 0 && image)
        ++*static_cast<int*>(reference);
}

TEST(DecompressionSession, AcceptsItsOwnParameterSetsAndEndsWhenInvalidated) {
    auto h264 = video_file_t::load(segment_of("h264_ipbb.mp4"));
    auto h265 = video_file_t::load(segment_of("h265_ipbb.mp4"));
    video::decompression_session_t* created = nullptr;
    ASSERT_EQ(
        video::decompression_session_create(h264->get_format_description().get(), &count_pictures, &created),
        0);
    decompression_session_guard_t session(created, false);
    // Acceptance goes by the parameter sets and not by the object: the same file parsed again is
    // accepted, an H.265 description is not.
    EXPECT_TRUE(video::decompression_session_can_accept_format_description(
        created, MP4File(segment_of("h264_ipbb.mp4")).get_format_description().get()));
    EXPECT_FALSE(video::decompression_session_can_accept_format_description(
        created, h265->get_format_description().get()));
    int pictures = 0;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(video::decompression_session_decode_frame(created, h264->next_frame().get(), &pictures), 0);
    // Held for reordering until the stream ends.
    EXPECT_LT(pictures, 3);
    EXPECT_EQ(video::decompression_session_finish_delayed_frames(created, &pictures), 0);
    EXPECT_EQ(pictures, 3);
    video::decompression_session_invalidate(created);
    // After invalidation a decode reports a status of its own, and even the description that made
    // the session is refused, so a caller has to make a new one.
    EXPECT_EQ(video::decompression_session_decode_frame(created, h264->next_frame().get(), &pictures),
              video::status_invalid_session);
    EXPECT_FALSE(video::decompression_session_can_accept_format_description(
        created, h264->get_format_description().get()));
}

// A picture that could not be made fails the decode that waited for it, and the next key frame
// decodes again.
TEST_F(decoder_test, AFailedPictureIsTheCallbacksError) {
    auto file = video_file_t::load(segment_of("h264_ipbb.mp4"));
    core_video_decoder_t decoder(file_source(*file), {}, texture_cache());
    // Has to be set before the decode. Nothing here clears it, yet the decode after the flush
    // succeeds, so it fails one picture and is then used up.
    video::inject_pixel_buffer_failure(platform::media::status_out_of_memory);
    try {
        decoder.decode();
        FAIL() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), decode_error_t::decoding_failed);
        EXPECT_NE(std::string(error.what()).find("operation 'decompressing frame (callback)' failed"),
                  std::string::npos)
            << error.what();
    }
    // Flushing drops what the failed decode left behind. Going back to the start then gives the
    // decoder a key frame to begin with.
    decoder.flush();
    file->goto_start();
    auto frame = decoder.decode();
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)->mapped_interval().start.count(), 0);
}

TEST_F(decoder_test, NeedsADescriptionFirst) {
    auto file = video_file_t::load(segment_of("h264_ipbb.mp4"));
    auto first = file->next_frame();
    const auto* sample = first.get();
    // The same bytes and timing with an empty description, so the decoder has nothing to make a
    // session from.
    auto bare = load_sample(
        sample->size(), [&](char* out) { std::memcpy(out, sample->data(), sample->size()); }, {},
        sample->timing());
    bool served = false;
    core_video_decoder_t decoder(
        [&]() -> std::optional<encoded_frame_t> {
            // exchange returns the old value, so the first call passes and later ones report the
            // end.
            if (std::exchange(served, true))
                return std::nullopt;
            return encoded_frame_t{{}, bare, false};
        },
        {}, texture_cache());
    try {
        decoder.decode();
        FAIL() << "no error";
    } catch (const session_uninitialized_t& error) {
        EXPECT_EQ(error.code(), decode_error_t::session_uninitialized);
        EXPECT_STREQ(error.what(), "decoding session not ready, need successful seek");
    }
}

TEST_F(decoder_test, AZeroSampleBufferCountsAsFed) {
    auto file = video_file_t::load(segment_of("h264_ipbb.mp4"));
    // An empty block with a real description: no data to decode, but enough to make a session.
    platform::media::block_buffer_t* block = nullptr;
    ASSERT_EQ(platform::media::block_buffer_create_empty(&block), 0);
    const block_buffer_guard_t block_guard(block, false);
    platform::media::sample_buffer_t* empty = nullptr;
    ASSERT_EQ(
        platform::media::sample_buffer_create(block, file->get_format_description().get(), {}, 0, &empty), 0);
    sample_buffer_guard_t empty_sample(empty, false);
    int calls = 0;
    core_video_decoder_t decoder(
        [&]() -> std::optional<encoded_frame_t> {
            // The empty sample comes with the first call only. Were it taken for the end, the
            // source would not be called a second time.
            if (calls++ == 0)
                return encoded_frame_t{{}, empty_sample, false};
            return std::nullopt;
        },
        {}, texture_cache());
    EXPECT_FALSE(decoder.decode());
    EXPECT_EQ(calls, 2) << "the empty sample was fed, then the source was asked again";
    EXPECT_TRUE(decoder.frame_size()) << "its description made the session";
}

} // namespace
