/*
 * Loads MP4 segments through the video file class and checks the frames it hands out: their order,
 * size, timing, format description and key frames. Real muxer output is compared with packet lists
 * from ffprobe, and a first frame is decoded with libavcodec to prove the description usable.
 * Small segments built from boxes then pin down timing rules, fragment defaults, the read position
 * and load errors, and injected platform failures check the error texts. Frames come in decode
 * order from one read position that the file keeps, so a test's sequence of reads and seeks
 * matters.
 */
#include "videotools/scrubber/container/video_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "../mp4_boxes.hpp"
#include "utils/trace.hpp"

namespace {

using namespace mp4_boxes;
using korvane::format_description_guard_t;
using korvane::sample_buffer_guard_t;
using korvane::video_file_t;
namespace media = platform::media;

// Names may climb out of the folder: "../../muxer_fixtures/x" resolves to a folder beside the test
// binary directory.
std::string fixture_path(const std::string& name) {
    return std::string(KORVANE_TEST_BINARY_DIR) + "/mp4_fixtures/" + name;
}

// Binary mode keeps the bytes unchanged on every platform. A missing fixture throws with its path
// instead of passing as an empty segment.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes into a shared, immutable vector, so the loaded file does not depend on the
// string's lifetime.
korvane::schemas::segment_data_t segment(const std::string& bytes) {
    return std::make_shared<const std::vector<char>>(bytes.begin(), bytes.end());
}

// Reads from the current position until an empty guard signals the end, so a caller that wants
// every frame calls it before any other read. Afterwards the file is at its end and needs a seek
// before it can be read again.
std::vector<sample_buffer_guard_t> all_frames(video_file_t& file) {
    std::vector<sample_buffer_guard_t> frames;
    while (auto frame = file.next_frame())
        frames.push_back(std::move(frame));
    return frames;
}

// H.264 keeps the type in the low five bits of the first byte, so 0x67 gives 7. H.265 keeps it in
// the six bits below the top one, so 0x42 gives 33. The unit must not be empty.
int nal_type(const std::vector<std::uint8_t>& unit, media::video_codec_t codec) {
    return codec == media::video_codec_t::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
}

// Keeps the description's order, so comparing the result checks both which sets are there and how
// they are arranged.
std::vector<int> set_types(const media::format_description_t& description) {
    std::vector<int> types;
    for (const auto& set : description.parameter_sets())
        types.push_back(nal_type(set, description.codec()));
    return types;
}

// Opens a libavcodec decoder with the description's configuration record and decodes the frame.
void expect_decodes(const media::format_description_t& description, const media::sample_buffer_t& sample) {
    const AVCodec* codec = avcodec_find_decoder(
        description.codec() == media::video_codec_t::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    const auto record = description.decoder_configuration();
    // libavcodec may read past the end of the extradata, so the buffer has zeroed padding that the
    // size below leaves out. It has to come from the av_malloc family, because freeing the context
    // frees it too, and it must be set before the codec is opened.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, record.data(), record.size());
    context->extradata_size = static_cast<int>(record.size());
    ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    // Allocates a packet buffer with the padding that the decoder expects; the sample's own memory
    // makes no such promise, hence the copy.
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(sample.size())), 0);
    std::memcpy(packet->data, sample.data(), sample.size());
    EXPECT_EQ(avcodec_send_packet(context, packet), 0);
    // A null packet starts draining. Without it a decoder that holds frames back for reordering
    // could ask for more input instead of returning the one frame.
    EXPECT_EQ(avcodec_send_packet(context, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    EXPECT_EQ(avcodec_receive_frame(context, frame), 0);
    // The description's size was worked out from the parameter sets, so the decoder's own result
    // is an independent check of it.
    EXPECT_EQ(frame->width, description.width());
    EXPECT_EQ(frame->height, description.height());
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

TEST(VideoFile, SegmentsOfEveryMuxerAgreeWithFfprobe) {
    struct case_t {
        std::string fixture;
        media::video_codec_t codec;
        std::vector<int> set_types;
    };
    // Types 7 and 8 are the H.264 sequence and picture parameter sets; 32, 33 and 34 are the H.265
    // video, sequence and picture ones.
    const std::vector<int> h264_sets = {7, 8};
    // The names cover B-frames, negative composition offsets, fragments, in-band sets and files
    // that also hold audio. All were encoded at the same picture size, which the loop checks as
    // 128 by 72.
    const std::vector<case_t> cases = {
        {"h264_bf0", media::video_codec_t::h264, h264_sets},
        {"h264_bf2", media::video_codec_t::h264, h264_sets},
        {"h264_negative_cts", media::video_codec_t::h264, h264_sets},
        {"h264_frag", media::video_codec_t::h264, h264_sets},
        {"h264_frag_moof", media::video_codec_t::h264, h264_sets},
        {"h265_inband", media::video_codec_t::h265, {32, 33, 34}},
        {"h265_hvc1", media::video_codec_t::h265, {32, 33, 34}},
        {"../../muxer_fixtures/gst_mp4mux", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/gst_qtmux", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/gst_audio_first", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/gst_frag_av", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/vlc_mp4", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/vlc_mp4frag", media::video_codec_t::h264, h264_sets},
        {"../../muxer_fixtures/ffmpeg_av", media::video_codec_t::h264, h264_sets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        // ffprobe's list, next to each fixture, holds one packet per frame in decode order, so
        // index i means the same frame in both lists.
        const auto packets =
            nlohmann::json::parse(read_file(fixture_path(c.fixture + ".packets.json"))).at("packets");
        // Declared outside the try block so the file outlives it. A fixture that fails to load is
        // recorded and skipped, and the others still run.
        std::unique_ptr<video_file_t> file;
        try {
            file = video_file_t::load(segment(read_file(fixture_path(c.fixture + ".mp4"))));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const auto description = file->get_format_description();
        ASSERT_TRUE(description);
        EXPECT_EQ(description.get()->codec(), c.codec);
        EXPECT_EQ(set_types(*description.get()), c.set_types);
        EXPECT_EQ(description.get()->width(), 128);
        EXPECT_EQ(description.get()->height(), 72);

        const auto frames = all_frames(*file);
        ASSERT_EQ(frames.size(), packets.size());
        ASSERT_FALSE(frames.empty());
        // Both time lines are rebased separately, each to the first packet's own value, so the
        // first frame has time 0 in both even if its composition offset is not zero.
        const long long first_pts = packets[0].at("pts"), first_dts = packets[0].at("dts");
        // A frame lasts until the next one in presentation order; the last keeps its own.
        std::vector<std::size_t> order(packets.size());
        // `order` lists packet indices by presentation time while `packets` stays in decode order.
        // For pts 0, 6000, 3000 it becomes 0, 2, 1. The stable sort keeps decode order among equal
        // times.
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return packets[a].at("pts").get<long long>() < packets[b].at("pts").get<long long>();
        });
        std::vector<long long> expected_durations(packets.size());
        // With those times, frame 0 lasts 3000 - 0 and frame 2 lasts 6000 - 3000, while frame 1,
        // shown last, has no successor and keeps its packet's duration. Results are stored at the
        // decode index.
        for (std::size_t k = 0; k < order.size(); ++k)
            expected_durations[order[k]] = k + 1 < order.size()
                                               ? packets[order[k + 1]].at("pts").get<long long>() -
                                                     packets[order[k]].at("pts").get<long long>()
                                               : packets[order[k]].at("duration").get<long long>();
        std::vector<time_point_t> times;
        std::vector<std::size_t> keys;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& packet = packets[i];
            // ffprobe puts a K first in the flags of a key frame, so `keys` collects decode
            // indices, as the file's own list does.
            if (packet.at("flags").get<std::string>().front() == 'K')
                keys.push_back(i);
            const auto* frame = frames[i].get();
            const auto& timing = frame->timing();
            EXPECT_EQ(frame->size(), std::stoul(packet.at("size").get<std::string>())) << i;
            EXPECT_EQ(timing.decode_time.value, packet.at("dts").get<long long>() - first_dts) << i;
            EXPECT_EQ(timing.presentation_time.value, packet.at("pts").get<long long>() - first_pts) << i;
            // The last frame keeps the file's own duration, where ffprobe gives VLC's fragments
            // the stream's rounded frame duration (3000 against 2999).
            if (i == order.back())
                EXPECT_NEAR(timing.duration.value, expected_durations[i], 1) << i;
            else
                EXPECT_EQ(timing.duration.value, expected_durations[i]) << i;
            // Compares pointers, not contents: the frames share the one description object.
            EXPECT_EQ(frame->format_description(), description.get()) << i;
            // Converts from the track's timescale to 90000 ticks per second, the unit of the
            // file's seek and frame times.
            times.emplace_back(change_timebase<long long>(
                timing.presentation_time.value, 1,
                static_cast<std::uint32_t>(timing.presentation_time.timescale), 1, 90000));
        }
        // Key frames: a seek starts from the last one at or before its time, and one between the
        // decoder's position and the time is worth the jump.
        EXPECT_EQ(file->keyframe_indices(), keys);
        ASSERT_GE(keys.size(), 2u);
        // Must be read before `times` is sorted below, since `keys` holds decode indices.
        const auto second_key = times.at(keys[1]);
        // The range leaves out its start and includes its end. The first key frame, at time 0,
        // therefore does not count, one exactly at the end does, and a range starting on the
        // second key frame finds nothing.
        EXPECT_TRUE(file->has_keyframe_between(time_point_t(0), second_key));
        EXPECT_FALSE(file->has_keyframe_between(time_point_t(0), second_key - time_point_t(1)));
        EXPECT_FALSE(file->has_keyframe_between(second_key, second_key + time_point_t(1)));
        // One tick before the second key frame the seek falls back to the first; exactly on it, it
        // picks the second. Comparing pointers shows that the stored buffers are handed out again,
        // not rebuilt.
        file->goto_keyframe_before(second_key - time_point_t(1));
        EXPECT_EQ(file->next_frame().get(), frames[keys[0]].get());
        file->goto_keyframe_before(second_key);
        EXPECT_EQ(file->next_frame().get(), frames[keys[1]].get());
        // The file reports its times in presentation order, while the list was collected in decode
        // order.
        std::sort(times.begin(), times.end());
        EXPECT_EQ(file->frame_times(), times);
        expect_decodes(*description.get(), *frames[0].get());
    }
}

// With the configuration box cut out, the loader has to find the parameter sets inside the first
// frame. The decode at the end of the loop shows that the description made this way is complete.
TEST(VideoFile, ParameterSetsFromTheFirstFrameWithoutAConfigurationBox) {
    struct case_t {
        const char* fixture;
        const char* box;
        std::vector<int> set_types;
    };
    for (const case_t& c :
         {case_t{"h264_frag", "avcC", {7, 8}}, case_t{"h265_inband", "hvcC", {32, 33, 34}}}) {
        SCOPED_TRACE(c.fixture);
        const auto file = video_file_t::load(
            segment(without_box(read_file(fixture_path(std::string(c.fixture) + ".mp4")), c.box)));
        const auto description = file->get_format_description();
        ASSERT_TRUE(description);
        EXPECT_EQ(set_types(*description.get()), c.set_types);
        const auto first = file->next_frame();
        ASSERT_TRUE(first);
        EXPECT_EQ(first.get()->format_description(), description.get());
        expect_decodes(*description.get(), *first.get());
    }
    // hvc1 without in-band sets and without its hvcC: nothing to describe the frames.
    const auto bare =
        video_file_t::load(segment(without_box(read_file(fixture_path("h265_hvc1.mp4")), "hvcC")));
    EXPECT_FALSE(bare->get_format_description());
    // The frames are still delivered, only without a description, so a caller has to be ready for
    // a null one.
    EXPECT_FALSE(bare->next_frame().get()->format_description());
}

// A progressive segment of three 5-byte samples with the given tables.
std::string progressive(const std::string& tables, std::uint32_t timescale) {
    // A 4-byte length of 1 and a single byte, so each sample is one NAL unit that is neither a
    // parameter set nor a key frame.
    const std::string sample = std::string("\0\0\0\x01", 4) + "X";
    std::string moov = box("moov", track(tables + box("stsz", full(0, 0) + u32(5) + u32(3)) +
                                             box("stsc", full(0, 0) + u32(1) + u32(1) + u32(3) + u32(1)) +
                                             box("stco", full(0, 0) + u32(1) + u32(0)),
                                         1, timescale));
    // The stco is the last box, so its one chunk offset is the moov's last four bytes. It can be
    // filled in only now: the payload starts after the moov and the 8-byte mdat header. Any box
    // added behind the stco would make this overwrite the wrong bytes.
    moov.replace(moov.size() - 4, 4, u32(moov.size() + 8));
    return moov + box("mdat", sample + sample + sample);
}

TEST(VideoFile, TimingRebasedAndDurationsFromThePresentationSuccessor) {
    struct case_t {
        const char* name;
        std::string tables;
        std::uint32_t timescale;
        std::vector<long long> pts, dts, durations, frame_times;
    };
    // In the last row the decode times are 0, 1000, 3000 and the offsets 4000, -1, 0, so
    // presentation is at 4000, 999, 3000. Less the first, that is 0, -3001, -1000. The second
    // sample is shown first and lasts 3000 - 999 = 2001, the third lasts 1000, and the first,
    // shown last, keeps its own 1000. In the 30000 row, 1001 ticks become 3003 at 90000, but only
    // in the frame times.
    const std::vector<case_t> cases = {
        {"composition offsets of 3000",
         tts("stts", {{3, 3000}}) + tts("ctts", {{3, 3000}}),
         90000,
         {0, 3000, 6000},
         {0, 3000, 6000},
         {3000, 3000, 3000},
         {0, 3000, 6000}},
        {"no composition offsets",
         tts("stts", {{2, 3000}, {1, 3003}}),
         90000,
         {0, 3000, 6000},
         {0, 3000, 6000},
         {3000, 3000, 3003},
         {0, 3000, 6000}},
        {"timescale 30000",
         tts("stts", {{3, 1001}}),
         30000,
         {0, 1001, 2002},
         {0, 1001, 2002},
         {1001, 1001, 1001},
         {0, 3003, 6006}},
        {"reordered, with a negative offset",
         tts("stts", {{1, 1000}, {1, 2000}, {1, 3000}}) + tts("ctts", {{1, 4000}, {1, 0xFFFFFFFF}, {1, 0}}),
         90000,
         {0, -3001, -1000},
         {0, 1000, 3000},
         {1000, 2001, 1000},
         {-3001, -1000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = video_file_t::load(segment(progressive(c.tables, c.timescale)));
        // These segments have no sample entry and no in-band sets, yet timing must work without a
        // description.
        EXPECT_FALSE(file->get_format_description());
        const auto frames = all_frames(*file);
        ASSERT_EQ(frames.size(), 3u);
        std::vector<long long> pts, dts, durations, frame_times;
        for (const auto& frame : frames) {
            // Frame timings keep the track's own timescale; they are not converted to 90000.
            EXPECT_EQ(frame.get()->timing().presentation_time.timescale,
                      static_cast<std::int32_t>(c.timescale));
            pts.push_back(frame.get()->timing().presentation_time.value);
            dts.push_back(frame.get()->timing().decode_time.value);
            durations.push_back(frame.get()->timing().duration.value);
        }
        for (const auto t : file->frame_times())
            frame_times.push_back(t.count());
        EXPECT_EQ(pts, c.pts);
        EXPECT_EQ(dts, c.dts);
        EXPECT_EQ(durations, c.durations);
        EXPECT_EQ(frame_times, c.frame_times);
    }
}

// Two fragments of two 5-byte samples whose decode times (tfdt) start at 180000 and 187000,
// 1000 ticks after the durations before them add up to.
std::string fragmented(const std::string& trex, std::uint32_t tfhd_flags, const std::string& tfhd_defaults) {
    // The run gives nothing but its data offset, so duration and size have to come from a default,
    // either in `trex` or in `tfhd_defaults`. The flags passed in must match the fields in
    // `tfhd_defaults`, as they tell the parser which ones to expect.
    const std::string sample = std::string("\0\0\0\x01", 4) + "X";
    std::string bytes = box("moov", track("") + (trex.empty() ? "" : box("mvex", trex)));
    for (const std::uint64_t decode_time : {180000, 187000}) {
        // Built twice: first with offset 0 to measure it, then with that size plus the 8-byte mdat
        // header. The offset's width is fixed, so the size does not change.
        const auto moof = [&](std::uint32_t data_offset) {
            return box("moof", box("mfhd", full(0, 0) + u32(1)) +
                                   box("traf", box("tfhd", full(0, tfhd_flags) + u32(1) + tfhd_defaults) +
                                                   box("tfdt", full(1, 0) + u64(decode_time)) +
                                                   box("trun", full(0, 0x001) + u32(2) + u32(data_offset))));
        };
        bytes += moof(static_cast<std::uint32_t>(moof(0).size() + 8)) + box("mdat", sample + sample);
    }
    return bytes;
}

TEST(VideoFile, FragmentsStartAtTheirDecodeTimeWithDefaultsFromTheirTrackOrMovie) {
    struct case_t {
        const char* name;
        std::string bytes;
    };
    // The trex words are track 1, sample description 1, duration 3000, size 5 and flags 0. In the
    // second row 0x020018 is the moof as base (0x020000) plus a default duration (0x08) and a
    // default size (0x10), in that order.
    const std::vector<case_t> cases = {
        {"defaults in the movie's trex",
         fragmented(box("trex", full(0, 0) + u32(1) + u32(1) + u32(3000) + u32(5) + u32(0)), 0x020000, "")},
        {"defaults in the tfhd", fragmented("", 0x020018, u32(3000) + u32(5))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<video_file_t> file;
        try {
            file = video_file_t::load(segment(c.bytes));
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // The first fragment's samples decode at 180000 and 183000, the second's at 187000 and
        // 190000. Less 180000 that gives 0, 3000, 7000, 10000. The second frame lasts 4000, not
        // its stated 3000, because it fills the gap up to the next fragment; adding up durations
        // would have put the third frame at 6000.
        std::vector<long long> pts, dts, durations, sizes;
        for (const auto& frame : all_frames(*file)) {
            pts.push_back(frame.get()->timing().presentation_time.value);
            dts.push_back(frame.get()->timing().decode_time.value);
            durations.push_back(frame.get()->timing().duration.value);
            sizes.push_back(static_cast<long long>(frame.get()->size()));
        }
        // Times count from the first fragment's start.
        EXPECT_EQ(pts, (std::vector<long long>{0, 3000, 7000, 10000}));
        EXPECT_EQ(dts, (std::vector<long long>{0, 3000, 7000, 10000}));
        EXPECT_EQ(durations, (std::vector<long long>{3000, 4000, 3000, 3000}));
        EXPECT_EQ(sizes, (std::vector<long long>{5, 5, 5, 5}));
        std::vector<long long> frame_times;
        for (const auto t : file->frame_times())
            frame_times.push_back(t.count());
        EXPECT_EQ(frame_times, pts);
    }
}

// Follows one file through its reads, so the order of the calls below matters.
TEST(VideoFile, ReadPositionRunsOutAndRewinds) {
    const auto file = video_file_t::load(segment(progressive(tts("stts", {{3, 3000}}), 90000)));
    const auto first = file->next_frame();
    // The file keeps its own count of every frame it hands out.
    EXPECT_EQ(first.get()->count(), 2);
    const auto second = file->next_frame();
    const auto third = file->next_frame();
    EXPECT_TRUE(second && third);
    EXPECT_NE(second.get(), first.get());
    // Selects the traces of next_frame in the one source file, over the whole line range.
    const trace2_flag_selector_t selector{"scrubber/container/video_file.cpp", "next_frame", 0xffffffffu, 0,
                                          0xffffffffu};
    trace2::set_flags(selector, true);
    // Capturing starts after the flag is set and ends before it is cleared, so the text holds just
    // what the two reads past the end print: one line each. Clearing the flag keeps later tests
    // quiet.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file->next_frame());
    EXPECT_FALSE(file->next_frame());
    const std::string traces = testing::internal::GetCapturedStderr();
    trace2::set_flags(selector, false);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), '\n'), 2) << traces;
    EXPECT_NE(traces.find("next_frame: ran out\n"), std::string::npos) << traces;
    // Rewinding works even after the end was reached, and gives back the same buffer object as the
    // first read.
    file->goto_start();
    EXPECT_EQ(file->next_frame().get(), first.get());
    // Moves the position off the start first; otherwise the seek below could do nothing and still
    // pass.
    file->next_frame();
    // With no key frame to go back to, the seek lands on the first frame, even for a time at the
    // last one.
    file->goto_keyframe_before(time_point_t(6000));
    EXPECT_EQ(file->next_frame().get(), first.get());
    EXPECT_TRUE(file->keyframe_indices().empty());
    EXPECT_FALSE(file->has_keyframe_between(time_point_t(0), time_point_t(9000)));
    EXPECT_TRUE(file->frame_durations().empty());
}

TEST(VideoFile, LoadErrors) {
    const std::string moov = box("moov", track(""));
    // Neither the tfhd nor a trex gives a duration, and flags 0x201 put only an offset and a size
    // in the run. The offset of 80 is right, so that the duration is the one thing wrong: the moof
    // takes 8 + 16 + 8 + 16 + 24 = 72 bytes and the mdat header 8.
    const std::string no_duration =
        moov +
        box("moof", box("mfhd", full(0, 0) + u32(1)) +
                        box("traf", box("tfhd", full(0, 0x020000) + u32(1)) +
                                        box("trun", full(0, 0x201) + u32(1) + u32(80) + u32(5)))) +
        box("mdat", std::string("\0\0\0\x01X", 5));
    struct case_t {
        const char* name;
        korvane::schemas::segment_data_t bytes;
        std::string error;
    };
    // A null segment gives the same error as one without tracks. A row with no error text is one
    // that has to load. The other messages are compared in full, not by a fragment.
    const std::vector<case_t> cases = {
        {"no track", segment(box("ftyp", "isom")), "no media found"},
        {"no bytes", nullptr, "no media found"},
        {"only an audio track", segment(box("moov", track("", 1, 48000, "soun"))),
         "no media found: no video track among 1 tracks"},
        {"no duration", segment(no_duration), "no duration for fragment sample"},
        {"no sample entry", segment(without_box(read_file(fixture_path("h264_bf0.mp4")), "avc1")), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            // Taken as H.264 with in-band sets; there are none, so nothing describes the frames.
            EXPECT_FALSE(video_file_t::load(c.bytes)->get_format_description());
            continue;
        }
        try {
            video_file_t::load(c.bytes);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(VideoFile, PlatformFailuresNameTheirOperation) {
    // An empty guard stands for a missing description, which a sample may have.
    const format_description_guard_t none;
    // The order is duration, presentation time, decode time, so the decode time read back below is
    // 3.
    const media::sample_timing_t timing{{1, 90000}, {2, 90000}, {3, 90000}};
    // The callback writes straight into the new sample's memory and must fill exactly the size
    // given as the first argument.
    const auto sample = korvane::load_sample(
        3, [](char* p) { std::memcpy(p, "abc", 3); }, none, timing);
    ASSERT_TRUE(sample);
    EXPECT_EQ(std::string(sample.get()->data(), sample.get()->size()), "abc");
    EXPECT_EQ(sample.get()->timing().decode_time.value, 3);

    struct case_t {
        media::media_call_t call;
        std::string operation;
    };
    // Each row makes one platform call fail and names the operation that must appear in the error.
    // The names are matched to the letter, so changing one in the loader means changing it here.
    const std::vector<case_t> cases = {
        {media::media_call_t::block_buffer_create_empty, "block buffer creation"},
        {media::media_call_t::block_buffer_append_memory_block, "allocaing buffer data"},
        {media::media_call_t::block_buffer_get_data_pointer, "getting buffer ptr"},
        {media::media_call_t::sample_buffer_create, "sample buffer creation"},
        {media::media_call_t::create_format_description, "creating h264 format description"},
    };
    const std::string bytes = read_file(fixture_path("h264_bf0.mp4"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // The out-of-memory status 1835363617 is 0x6D656D21, whose four bytes spell "mem!"; the
        // error shows both forms. An injected failure must not outlast its own load, or the next
        // row would report the wrong operation.
        media::inject_failure(c.call, media::status_out_of_memory);
        testing::internal::CaptureStderr();
        try {
            video_file_t::load(segment(bytes));
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "operation '" + c.operation + "' failed with error: 1835363617 fourcc mem!");
        }
        // Ends the capture whether or not the load threw, since a capture must be closed before
        // the next row can start one.
        testing::internal::GetCapturedStderr();
    }
    // Loads the same bytes with nothing injected, which also shows that no failure is left over
    // from the loop.
    const auto file = video_file_t::load(segment(bytes));
    auto* mp4 = dynamic_cast<korvane::MP4File*>(file.get());
    ASSERT_NE(mp4, nullptr);
    testing::internal::CaptureStderr();
    // A lone set of type 33 (0x42 shifted right once), with no video or picture set beside it,
    // cannot make an H.265 description. The log is checked as well as the exception, because the
    // error text goes to stderr too.
    EXPECT_THROW(mp4->makeH265FormatDescription({{'\x42', '\x01'}}, 4), std::runtime_error);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("operation 'creating h265 format description' failed with error: "), std::string::npos)
        << log;
}

} // namespace
