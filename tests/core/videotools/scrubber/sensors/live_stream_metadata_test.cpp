// What the live decoder wants to watch, worked out from the service's records alone, and how it
// places each stream's frames in time.
#include "videotools/scrubber/sensors/live_stream_decoder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using korvane::live_stream_decoder_t;
using mode_t = my_rtsp::rtsp_packet_merger_t::merge_mode_t;
using kind_t = my_rtsp::sdp_t::medium_t::kind_t;
using namespace std::chrono_literals;

// The defaults give a record with a name alone. A source id or a list of concatenated streams is
// added on request, which yields the three kinds of record that the name lookup tells apart.
korvane::schemas::stream_t stream_named(const std::string& name, bool with_source = false,
                                        std::optional<std::vector<std::string>> concatenated = std::nullopt) {
    korvane::schemas::stream_t stream;
    stream.name = name;
    if (with_source)
        stream.source_id = korvane::schemas::uuid_t("00000000-0000-0000-0000-000000000001");
    // An absent list stays nullopt and does not become an empty vector; the case with neither
    // field relies on that.
    stream.concatenated_streams = std::move(concatenated);
    return stream;
}

// The path equals the name, so streams of one source get different paths unless a test overwrites
// them. The address is the same for every source built here, so a test that wants sources at
// different addresses has to set them itself.
korvane::schemas::source_preview_t source_of(const std::string& manufacturer, std::vector<std::string> videos,
                                             std::vector<std::string> audios = {}) {
    korvane::schemas::source_preview_t source;
    source.ip_address = "10.0.0.1";
    source.model.manufacturer = manufacturer;
    for (const auto& name : videos) {
        korvane::schemas::stream_base_t stream;
        stream.name = name;
        stream.path = name;
        source.streams.push_back(stream);
    }
    for (const auto& name : audios) {
        korvane::schemas::source_base_t::audio_stream_t stream;
        stream.name = name;
        stream.path = name;
        source.audio_streams.push_back(stream);
    }
    return source;
}

korvane::server_config_t site() {
    return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "", "9");
}

TEST(LiveStreamNames, PreviewStreamsNarrowTheViewsStreams) {
    // No record is named "c", although the view lists it. The cases that fall back still expect
    // "c", so the view's names come back without being checked against these records.
    const std::vector<korvane::schemas::stream_t> streams{
        stream_named("a"), stream_named("b"), stream_named("pv", true),
        stream_named("cat", false, std::vector<std::string>{"a", "b"}), stream_named("bare")};
    struct case_t {
        const char* name;
        std::optional<std::string> preview;
        bool use_preview;
        std::vector<std::string> wanted;
    };
    // With the preview in use, "pv" has a source and replaces a, b, c by itself, while "cat" has
    // no source and is replaced by its own list a, b. A preview that offers neither, or that is
    // not found, leaves the view's full list in place.
    const std::vector<case_t> cases{
        {"a preview with a source is wanted alone", "pv", true, {"pv"}},
        {"a preview's concatenated streams", "cat", true, {"a", "b"}},
        {"no preview wanted", "pv", false, {"a", "b", "c"}},
        {"a view without preview", std::nullopt, true, {"a", "b", "c"}},
        {"a preview no stream has", "nowhere", true, {"a", "b", "c"}},
        {"a preview with neither field", "bare", true, {"a", "b", "c"}},
        {"names compare exactly", "PV", true, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        korvane::schemas::view_t view;
        view.streams = {"a", "b", "c"};
        view.preview_stream = c.preview;
        EXPECT_EQ(live_stream_decoder_t::get_video_stream_names(streams, view, c.use_preview), c.wanted);
    }
}

TEST(LiveStreamMergeMode, OneSourceMergesByItsMakerInAnyLetterCase) {
    struct case_t {
        std::vector<korvane::schemas::source_preview_t> sources;
        std::vector<std::string> names;
        // Nullopt is a regular answer here: no merge mode was chosen for these streams.
        std::optional<mode_t> mode;
    };
    // The maker's whole name has to match once letter case is ignored, so a trailing digit or a
    // leading space already loses the mode. Two sources that both contribute a wanted stream give
    // nullopt even when their makers agree.
    const std::vector<case_t> cases{
        {{source_of("HikVision", {"a", "b"})}, {"a", "b"}, mode_t::rtp_timestamp},
        {{source_of("hikvision", {"a"})}, {"a"}, mode_t::rtp_timestamp},
        {{source_of("DALLMEIER", {"a", "b"})}, {"a", "b"}, mode_t::sei_frame_counter},
        {{source_of("Pixellot", {"a"})}, {"a"}, mode_t::rtp_timestamp_alt},
        {{source_of("pixellot2", {"a"})}, {"a"}, std::nullopt},
        {{source_of(" pixellot", {"a"})}, {"a"}, std::nullopt},
        {{source_of("", {"a"})}, {"a"}, std::nullopt},
        {{source_of("hikvision", {"a"}), source_of("hikvision", {"b"})}, {"a", "b"}, std::nullopt},
        // The same name on two sources counts for the first only.
        {{source_of("dallmeier", {"a"}), source_of("hikvision", {"a"})}, {"a"}, mode_t::sei_frame_counter},
        // Audio streams are not searched, and unknown names add nothing.
        {{source_of("hikvision", {"a"}), source_of("dallmeier", {}, {"mic"})},
         {"a", "mic", "x"},
         mode_t::rtp_timestamp},
        {{source_of("hikvision", {"a"})}, {"x"}, std::nullopt},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(live_stream_decoder_t::merge_mode(cases[n].sources, cases[n].names), cases[n].mode);
    }
}

TEST(LiveStreamMetadata, CountsStreamsPerEndpointAndOverAll) {
    auto cameras = source_of("hikvision", {"a", "b", "c"});
    // With one address and one path, the three streams fall together into a single endpoint that
    // carries three video streams.
    for (auto& stream : cameras.streams)
        stream.path = "one";
    auto microphone = source_of("", {}, {"mic"});
    // A different address gives the microphone an endpoint of its own, after the cameras' one.
    microphone.ip_address = "10.0.0.2";
    korvane::schemas::view_t view;
    view.streams = {"a", "b", "c"};
    // The audio stream is asked for by name in the last argument; the view's list does not mention
    // it.
    const auto metadata = live_stream_decoder_t::make_metadata(site(), view, {}, {}, {cameras, microphone},
                                                               false, std::string("mic"));
    ASSERT_EQ(metadata.rtsp_endpoints.size(), 2u);
    EXPECT_EQ(metadata.num_video_streams(), 3u);
    // Endpoint 0 holds the cameras and endpoint 1 the microphone, so 3 + 0 make up the total of 3.
    // The audio endpoint is left out of the count of video endpoints.
    EXPECT_EQ(metadata.num_video_streams(0), 3u);
    EXPECT_EQ(metadata.num_video_streams(1), 0u);
    EXPECT_FALSE(metadata.has_audio_stream(0));
    EXPECT_TRUE(metadata.has_audio_stream(1));
    EXPECT_EQ(metadata.num_video_endpoints(), 1u);
    EXPECT_TRUE(metadata.has_audio);
    // Audio streams are not searched: the cameras' source alone decides.
    EXPECT_EQ(metadata.merge_mode, mode_t::rtp_timestamp);
    // Two endpoints make 0 and 1 the valid indexes; 2 is the first one past the end.
    EXPECT_THROW(metadata.num_video_streams(2), std::out_of_range);
    EXPECT_EQ(metadata.view.streams, view.streams);

    auto other = source_of("dallmeier", {"d"});
    other.ip_address = "10.0.0.3";
    view.streams.push_back("d");
    // The microphone is still among the sources, but without an audio name it gets no endpoint.
    // The cameras and the new source make two, with 3 + 1 = 4 video streams, and two contributing
    // sources leave the merge mode unset.
    const auto without_audio = live_stream_decoder_t::make_metadata(
        site(), view, {}, {}, {cameras, microphone, other}, false, std::nullopt);
    EXPECT_EQ(without_audio.rtsp_endpoints.size(), 2u);
    EXPECT_EQ(without_audio.num_video_streams(), 4u);
    EXPECT_EQ(without_audio.merge_mode, std::nullopt);
    EXPECT_FALSE(without_audio.has_audio);

    // With the endpoints removed, the total throws while the count of video endpoints answers 0,
    // so a caller that may hold empty metadata can ask for the latter.
    auto empty = without_audio;
    empty.rtsp_endpoints.clear();
    EXPECT_THROW(empty.num_video_streams(), std::out_of_range);
    EXPECT_EQ(empty.num_video_endpoints(), 0u);
    // The microphone's source has none of the view's video streams, and metadata without any video
    // is refused by an exception.
    EXPECT_THROW(
        live_stream_decoder_t::make_metadata(site(), view, {}, {}, {microphone}, false, std::nullopt),
        std::runtime_error);
}

TEST(LiveStreamNtpTime, SenderTimesFollowThePresentationTimeFromTheAnchor) {
    const my_rtsp::system_time_t anchor{1'700'000'000'000'000us};
    const auto timing = [](std::optional<pts_t> pts, std::optional<my_rtsp::system_time_t> ntp) {
        my_rtsp::timing_t t;
        t.pts = pts;
        t.ntp_time = ntp;
        return t;
    };
    // Passed to each call below and filled by the first frame that has both times; it is the state
    // that links the frames of a stream.
    std::optional<live_stream_decoder_t::start_times_t> start;
    // Before the anchor a frame needs both times.
    auto without_ntp = timing(pts_t(0, 90000), std::nullopt);
    EXPECT_THROW(live_stream_decoder_t::fix_ntp_time(without_ntp, start), std::runtime_error);
    auto without_pts = timing(std::nullopt, anchor);
    EXPECT_THROW(live_stream_decoder_t::fix_ntp_time(without_pts, start), std::runtime_error);
    // A refused frame must leave the anchor unset, so that a later complete frame can still
    // provide it.
    EXPECT_FALSE(start);

    auto first = timing(pts_t(3600, 90000), anchor);
    // This frame ties 3600/90000 s, or 40 ms, of presentation time to its own sender time, which
    // therefore stays as it was.
    live_stream_decoder_t::fix_ntp_time(first, start);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->pts, pts_t(3600, 90000));
    EXPECT_EQ(first.ntp_time, anchor);

    struct case_t {
        std::optional<pts_t> pts;
        std::optional<my_rtsp::system_time_t> ntp;
        std::chrono::microseconds after_anchor;
    };
    // The result is the anchor plus the distance of the presentation time from 3600/90000 s, cut
    // to whole microseconds. So 93600/90000 gives 90000/90000 = 1 s, 3/25 gives 120 - 40 = 80 ms,
    // and 48001/48000 gives 1.0000208 - 0.04 = 0.9600208 s, cut to 960020 us.
    const std::vector<case_t> cases{
        {pts_t(93600, 90000), anchor + 5s, 1'000'000us},  // its own sender time is replaced
        {pts_t(93600, 90000), std::nullopt, 1'000'000us}, // and set where it had none
        {pts_t(3601, 90000), std::nullopt, 11us},         // 1/90000 s truncated
        {pts_t(0, 90000), std::nullopt, -40'000us},       // before the anchor
        {pts_t(1, 25), std::nullopt, 0us},                // another denominator: 1/25 s = 3600/90000
        {pts_t(3, 25), std::nullopt, 80'000us},
        {pts_t(48001, 48000), std::nullopt, 960'020us}, // 3600/90000 + 48001/48000 - ...
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        auto t = timing(cases[n].pts, cases[n].ntp);
        // Frames are measured from the one anchor and not from the frame before, so their order
        // does not matter and truncation does not add up.
        live_stream_decoder_t::fix_ntp_time(t, start);
        EXPECT_EQ(t.ntp_time, anchor + cases[n].after_anchor);
    }
    // Anchored, a frame still needs a presentation time.
    auto late = timing(std::nullopt, anchor);
    EXPECT_THROW(live_stream_decoder_t::fix_ntp_time(late, start), std::runtime_error);
}

} // namespace
