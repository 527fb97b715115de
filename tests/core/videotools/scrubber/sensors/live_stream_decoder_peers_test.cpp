// The live decoder end to end on loopback: cameras of one live source (one ffmpeg process, RTP
// with sender reports) behind the test site server's stream relay, decoded on the platform's
// decoders and lined up by sender time.
#include "videotools/scrubber/sensors/live_stream_decoder.hpp"

#include "core/videotools/scrubber/live_cameras.hpp"
#include "support/eventually.hpp"
#include "support/rtp_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"
#include "support/trace_capture.hpp"
#include "support/vulkan_fixture.hpp"
#include "videotools/scrubber/decode/audio_stream_decoder.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using korvane::live_stream_decoder_t;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

using live_test::camera_t;
using live_test::fake_decoder_t;
using live_test::height;
using live_test::width;
constexpr std::size_t frame_bytes = std::size_t{width} * height * 4;

// Peak signal-to-noise ratio of the colour channels of a BGRA picture against a reference frame.
double psnr(const std::uint8_t* picture, std::size_t row_bytes, const std::uint8_t* expected) {
    double squared = 0;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const double d = double(picture[y * row_bytes + x * 4 + c]) -
                                 double(expected[(std::size_t{y} * width + x) * 4 + c]);
                squared += d * d;
            }
    if (squared == 0)
        return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (squared / double(width * height * 3)));
}

// The reference frame the decoded picture matches best, and how well; near `hint` when given.
std::pair<std::size_t, double> best_match(const live_stream_decoder_t::video_frame_t& frame,
                                          const std::vector<std::uint8_t>& reference,
                                          std::optional<std::size_t> hint) {
    auto* decoded = dynamic_cast<korvane::core_video_scrubber_frame_t*>(frame.get());
    if (!decoded)
        throw std::runtime_error("not a platform frame");
    auto* image = decoded->image().get();
    if (image->width() != width || image->height() != height)
        throw std::runtime_error("unexpected picture size");
    platform::video::pixel_buffer_lock_base_address(image);
    const auto* plane = image->plane(0);
    std::pair<std::size_t, double> best{0, -1};
    const std::size_t first = hint ? *hint - std::min<std::size_t>(*hint, 2) : 0;
    const std::size_t last = hint ? *hint + 12 : reference.size() / frame_bytes;
    for (std::size_t j = first; j < last && j * frame_bytes < reference.size(); ++j) {
        const auto score = psnr(plane->base, plane->bytes_per_row, reference.data() + j * frame_bytes);
        if (score > best.second)
            best = {j, score};
    }
    platform::video::pixel_buffer_unlock_base_address(image);
    return best;
}

using LiveStreamDecoderPeers = live_test::relay_test;

TEST_F(LiveStreamDecoderPeers, CamerasOfOneSourceComeOutInStepWithTheReference) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{
        {"cam1", "H264", "libx264", ".h264", {}, {}},
        {"cam2", "h264", "libx264 -preset ultrafast", ".h264", {}, {}},
        {"cam3", "H265", "libx265 -x265-params log-level=error:bframes=0", ".hevc", {}, {}}};
    live_test::encode_cameras(dir, cameras, 3);
    live_test::decode_references(dir, cameras);
    const auto names = start_live_source(cameras);
    const auto metadata = metadata_of(names);
    ASSERT_EQ(metadata.rtsp_endpoints.size(), 3u);
    auto decoder = live_stream_decoder_t::create(metadata, context(), {10, 2, 0, 0}, {});
    EXPECT_FALSE(decoder->stream_head());

    std::size_t sets = 0;
    std::optional<my_rtsp::system_time_t> previous;
    std::optional<std::size_t> hint;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (sets < 12 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(40ms);
        auto set = decoder->next_frame(40ms, false, 0us);
        if (!set)
            continue;
        ++sets;
        SCOPED_TRACE(sets);
        EXPECT_FALSE(set->audio);
        ASSERT_EQ(set->frames.size(), 3u);
        if (previous)
            EXPECT_GT(set->time, *previous);
        previous = set->time;
        std::vector<std::size_t> matches;
        for (std::size_t s = 0; s < 3; ++s) {
            const auto [index, score] = best_match(set->frames[s], cameras[s].reference, hint);
            EXPECT_GE(score, 45.0) << cameras[s].name;
            matches.push_back(index);
            // The frame shown is the one current at the set's time.
            const auto time = *set->frames[s]->absolute_time();
            EXPECT_LE(time, set->time);
            EXPECT_LT(set->time - time, 40ms + 2ms) << cameras[s].name;
        }
        EXPECT_EQ(matches[1], matches[0]);
        EXPECT_EQ(matches[2], matches[0]);
        hint = matches[0];
    }
    EXPECT_EQ(sets, 12u);
    EXPECT_TRUE(decoder->stream_head());
    const auto timings = decoder->get_stream_timings();
    ASSERT_EQ(timings.size(), 3u);
    for (const auto& timing : timings) {
        EXPECT_TRUE(timing.pre_decoder && timing.pre_decoder->ntp_time);
        EXPECT_TRUE(timing.pre_merger && timing.pre_merger->ntp_time);
    }
    EXPECT_EQ(decoder->num_network_issues(), 0u);
    // The refresh's snapshot holds the same, into storage it keeps.
    live_stream_decoder_t::health_t health;
    health.network_issues = 7;
    decoder->get_health(health);
    ASSERT_EQ(health.timings.size(), 3u);
    EXPECT_EQ(health.timings[2].pre_merger->ntp_time, timings[2].pre_merger->ntp_time);
    EXPECT_EQ(health.network_issues, 0u);
    EXPECT_EQ(health.frames_dropped, decoder->num_decoder_frames_dropped());

    const auto traces = korvane::test::traces_while("scrubber/sensors/live_stream_decoder.cpp", [&] {
        decoder->stop();
        decoder->stop();
    });
    EXPECT_THAT(traces, HasSubstr("consumers stopped"));
    EXPECT_THAT(traces, HasSubstr("already stopped"));
    // A stopped decoder hands out its last set again.
    EXPECT_TRUE(decoder->next_frame(40ms, false, 0us));
}

// A camera of another sender (GStreamer's RTP session, a clock and timestamps of its own) joins the
// sets of an ffmpeg camera within one frame period of absolute time.
TEST_F(LiveStreamDecoderPeers, ACameraOfAnotherSenderJoinsWithinAFramePeriod) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 8);
    auto names = start_live_source(cameras);
    const camera_t other{"cam2", "H264", "", "", {}, {}};
    const std::string size = "width=" + std::to_string(width) + ",height=" + std::to_string(height);
    const nlohmann::json sender{"gst-launch-1.0",
                                "-q",
                                "rtpbin",
                                "name=session",
                                "ntp-time-source=ntp",
                                "videotestsrc",
                                "is-live=true",
                                "pattern=ball",
                                "!",
                                "video/x-raw,format=I420," + size + ",framerate=25/1",
                                "!",
                                "x264enc",
                                "tune=zerolatency",
                                "key-int-max=10",
                                "bframes=0",
                                "!",
                                "rtph264pay",
                                "config-interval=-1",
                                "pt=96",
                                "!",
                                "session.send_rtp_sink_0",
                                "session.send_rtp_src_0",
                                "!",
                                "udpsink",
                                "host=127.0.0.1",
                                "port={rtp_port_cam2}",
                                "session.send_rtcp_src_0",
                                "!",
                                "udpsink",
                                "host=127.0.0.1",
                                "port={rtcp_port_cam2}",
                                "sync=false",
                                "async=false"};
    site().control("POST", "stream_relay/camera",
                   nlohmann::json{{"name", other.name},
                                  {"description", live_test::description_of(other)},
                                  {"source", "own"}}
                       .dump());
    site().control("POST", "stream_relay/source",
                   nlohmann::json{{"name", "own"}, {"cameras", {other.name}}, {"sender", sender}}.dump());
    names.push_back(other.name);
    auto decoder = live_stream_decoder_t::create(metadata_of(names), context(), {10, 2, 0, 0}, {});

    std::size_t sets = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (sets < 25 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(40ms);
        auto set = decoder->next_frame(40ms, false, 0us);
        if (!set)
            continue;
        ++sets;
        SCOPED_TRACE(sets);
        ASSERT_EQ(set->frames.size(), 2u);
        std::vector<my_rtsp::system_time_t> times;
        for (const auto& frame : set->frames) {
            ASSERT_TRUE(frame->absolute_time());
            times.push_back(*frame->absolute_time());
            EXPECT_LE(times.back(), set->time);
            // Absolute times: each frame arrived about when its time says.
            ASSERT_TRUE(frame->timing().wall_time);
            const auto transit = *frame->timing().wall_time - times.back();
            EXPECT_LT(std::chrono::abs(transit), 300ms);
        }
        EXPECT_LT(std::chrono::abs(times[1] - times[0]), 40ms + 2ms) << "within one frame period";
    }
    EXPECT_EQ(sets, 25u);
    decoder->stop();
}

// A failed client is replaced a second later; once the decoder is stopped it is not.
TEST_F(LiveStreamDecoderPeers, AFailedClientIsReplacedASecondLaterButNotAfterStop) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 4);
    struct case_t {
        const char* name;
        nlohmann::json scripts;
    };
    const std::vector<case_t> cases{
        {"the relay drops the connection", {{"drop_after", 10}}},
        {"a description without a usable medium",
         {{"description",
           {{"control_str", "*"},
            {"media",
             {{{"kind", "audio"},
               {"codec_id", 8},
               {"codec_name", "PCMA"},
               {"timebase", 8000},
               {"num_channels", 1},
               {"control_str", "trackID=0"},
               {"index", 0},
               {"format_parameters", nlohmann::json::object()}}}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site().control("POST", "stream_relay/reset", "{}");
        const auto names = start_live_source(cameras, c.scripts);
        auto decoder = live_stream_decoder_t::create(metadata_of(names), context(), {10, 2, 0, 0}, {});
        // A failed client stays connected until its replacement closes it.
        ASSERT_TRUE(korvane::test::eventually([&] { return decoder->num_network_issues() >= 1; }, 10s));
        const auto failed = std::chrono::steady_clock::now();
        ASSERT_TRUE(korvane::test::eventually([&] { return relay_connections().size() >= 2; }, 10s));
        const auto replaced = std::chrono::steady_clock::now() - failed;
        EXPECT_GE(replaced, 800ms);
        EXPECT_LE(replaced, 3s);
        EXPECT_TRUE(relay_connections()[0]["closed"].get<bool>());

        // The second client fails too; stopped before its reconnection is due, it stays down.
        ASSERT_TRUE(korvane::test::eventually([&] { return decoder->num_network_issues() >= 2; }, 10s));
        const auto issues = decoder->num_network_issues();
        live_stream_decoder_t::health_t health;
        decoder->get_health(health);
        EXPECT_GE(health.network_issues, issues);
        decoder->stop();
        std::this_thread::sleep_for(1200ms);
        EXPECT_EQ(relay_connections().size(), 2u);
        EXPECT_GE(decoder->num_network_issues(), issues) << "never decreases";
    }
}

// The fake decoder for a test to add a step to one of its calls: every call goes on to the fake.
class wrapped_fake_decoder_t : public korvane::video_stream_decoder_t {
public:
    void shutdown() override { _inner.shutdown(); }
    void push(const my_rtsp::sdp_t::medium_t& medium) override { _inner.push(medium); }
    bool push(my_rtsp::raw_media_frame_t frame, bool block) override {
        return _inner.push(std::move(frame), block);
    }
    korvane::maybe_decoded_frame_ptr_t decode() override { return _inner.decode(); }

private:
    fake_decoder_t _inner{{}, std::nullopt};
};

// A fake decoder whose shutdown waits until the test lets it go on, so that a stop can be caught
// half done.
class gated_decoder_t final : public wrapped_fake_decoder_t {
public:
    explicit gated_decoder_t(std::shared_future<void> go, std::promise<void>& entered)
        : _go(std::move(go)), _entered(entered) {}
    // Called again as the decoder's thread ends.
    void shutdown() override {
        if (!_shut_down.exchange(true))
            _entered.set_value();
        _go.wait_for(20s);
        wrapped_fake_decoder_t::shutdown();
    }

private:
    std::shared_future<void> _go;
    std::promise<void>& _entered;
    std::atomic<bool> _shut_down = false;
};

// A client that fails while the stop is under way, before its turn to be closed, is left down.
TEST_F(LiveStreamDecoderPeers, AClientFailingDuringTheStopIsNotReconnected) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 4);
    // Late enough that the stop is under way first.
    const auto names = start_live_source(cameras, {{"drop_after", 25}});
    std::promise<void> go;
    std::promise<void> entered;
    live_stream_decoder_t::decoder_makers_t makers;
    makers.video = [&](const auto&, auto, std::size_t) {
        return std::make_unique<gated_decoder_t>(go.get_future().share(), entered);
    };
    testing::internal::CaptureStderr();
    auto decoder = live_stream_decoder_t::create(metadata_of(names), context(), {10, 2, 0, 0}, {}, makers);
    std::thread stopping([&] { decoder->stop(); });
    entered.get_future().wait();
    // The relay drops the connection while the decoders are being shut down.
    const bool failed = korvane::test::eventually([&] { return decoder->num_network_issues() >= 1; }, 10s);
    go.set_value();
    stopping.join();
    std::this_thread::sleep_for(1200ms);
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_THAT(log, HasSubstr("failed: "));
    EXPECT_THAT(log, HasSubstr(", stop requestred, not reconnecting..."));
    EXPECT_THAT(log, Not(HasSubstr("reconnecting in 1s")));
    EXPECT_EQ(relay_connections().size(), 1u);
}

// A packet the consumer cannot take costs its own frame, not the endpoint.
TEST_F(LiveStreamDecoderPeers, AMalformedPacketIsDroppedAndTheStreamGoesOn) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 3);
    // Stream byte 0, then an RTP header (payload type 96) without payload.
    const std::string empty_packet = "AIBgAAEAAAABAQIDBA==";
    testing::internal::CaptureStderr();
    const auto names = start_live_source(cameras, {{"records", {empty_packet}}});
    auto decoder = live_stream_decoder_t::create(metadata_of(names), context(), {10, 2, 0, 0}, {});
    std::size_t sets = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (sets < 5 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(40ms);
        sets += decoder->next_frame(40ms, false, 0us) ? 1 : 0;
    }
    decoder->stop();
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sets, 5u);
    EXPECT_EQ(relay_connections().size(), 1u);
    EXPECT_THAT(log, HasSubstr("stream cam1: video packets dropped: empty packet"));
}

TEST_F(LiveStreamDecoderPeers, RefusedFramesAreCountedAndAnEndedStreamEndsOnlyItsOwnThread) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}},
                                  {"cam2", "H264", "libx264", ".h264", {}, {}},
                                  {"cam3", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 3);
    const auto names = start_live_source(cameras);
    std::size_t made = 0;
    live_stream_decoder_t::decoder_makers_t makers;
    makers.video = [&](const korvane::frame_context_t<VkDescriptorImageInfo>&,
                       korvane::decoder_config_t config,
                       std::size_t capacity) -> std::unique_ptr<korvane::video_stream_decoder_t> {
        EXPECT_EQ(capacity, 10u);
        EXPECT_EQ(config.selector, made >= 1 ? 1u : 0u);
        EXPECT_EQ(config.prefetch_size, 20u);
        EXPECT_EQ(config.frames_after, 7u);
        EXPECT_EQ(config.frames_before, 8u);
        switch (made++) {
        case 0:
            return std::make_unique<fake_decoder_t>(std::vector<std::size_t>{2, 3, 4}, std::nullopt);
        case 2:
            return std::make_unique<fake_decoder_t>(std::vector<std::size_t>{}, 5);
        default:
            return std::make_unique<fake_decoder_t>(std::vector<std::size_t>{}, std::nullopt);
        }
    };
    std::shared_ptr<live_stream_decoder_t> decoder;
    std::uint64_t dropped = 0;
    const auto out = korvane::test::traces_while("scrubber/sensors/live_stream_decoder.cpp", [&] {
        decoder = live_stream_decoder_t::create(metadata_of(names), context(), {1, 99, 7, 8}, {}, makers);
        // Streams 0 and 1 go on well past the end of stream 2.
        const auto passed = [&] {
            const auto timings = decoder->get_stream_timings();
            const auto& last = timings[2].pre_merger;
            return last && timings[0].pre_merger && timings[1].pre_merger &&
                   *timings[0].pre_merger->ntp_time > *last->ntp_time + 200ms &&
                   *timings[1].pre_merger->ntp_time > *last->ntp_time + 200ms;
        };
        const auto end = std::chrono::steady_clock::now() + 10s;
        // Popped ahead of real time, so that no merger input stays full and no decoder overflows.
        while (!passed() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
            decoder->next_frame(40ms, false, 0us);
        }
        EXPECT_TRUE(passed());
        dropped = decoder->num_decoder_frames_dropped();
        decoder->stop();
    });
    EXPECT_EQ(made, 3u);
    EXPECT_EQ(dropped, 3u);
    // Frames that arrive while the stop shuts the decoders down are refused too: counted up to it.
    const auto stopping = out.find("live_stream_decoder_t::stop:");
    ASSERT_NE(stopping, std::string::npos);
    std::size_t lines = 0;
    for (auto at = out.find("dropping packet into decoder 0/3"); at < stopping;
         at = out.find("dropping packet into decoder 0/3", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_THAT(out.substr(0, stopping), Not(HasSubstr("dropping packet into decoder 1/3")));
    // Stream 2's thread ended before the stop, which ends the others.
    const auto ended = out.find("stopped decoder 2/3");
    ASSERT_NE(ended, std::string::npos);
    EXPECT_LT(ended, out.find("stopped decoder 0/3"));
    EXPECT_LT(ended, out.find("merger shut down\n"));
    EXPECT_THAT(out, HasSubstr("shutting down merger input 2/3"));
}

// The platform's audio decoder, noting what reaches it: the first frame's sender time, which its
// blocks count from, and where the audio handed to it ends (AAC frames of 1024 samples at 48 kHz),
// as a frame comes and once it is taken.
class noting_audio_decoder_t final : public korvane::audio_stream_decoder_t {
public:
    struct seen_t {
        std::optional<my_rtsp::system_time_t> first, given_end, taken_end;
    };
    seen_t seen() const {
        std::lock_guard lock(_mutex);
        return _seen;
    }

    void shutdown() override { _inner->shutdown(); }
    void done() override { _inner->done(); }
    void push(const my_rtsp::sdp_t::medium_t& medium) override { _inner->push(medium); }
    bool push(const my_rtsp::raw_media_frame_t& frame, bool unused) override {
        const auto& time = frame.timing.ntp_time;
        const auto samples = static_cast<std::int64_t>(frame.nal_units.size()) * 1024;
        const auto end =
            time ? std::optional(*time + std::chrono::microseconds(samples * 1000000 / 48000)) : std::nullopt;
        {
            std::lock_guard lock(_mutex);
            if (!_seen.first)
                _seen.first = time;
            if (end)
                _seen.given_end = end;
        }
        const bool taken = _inner->push(frame, unused);
        std::lock_guard lock(_mutex);
        if (end)
            _seen.taken_end = end;
        return taken;
    }
    void start(std::optional<korvane::absolute_time_t> start_time) override { _inner->start(start_time); }
    void stop() override { _inner->stop(); }
    std::optional<korvane::decoded_audio_t::format_t> get_format() override { return _inner->get_format(); }
    std::optional<korvane::decoded_audio_t::format_t> try_get_format() override {
        return _inner->try_get_format();
    }
    std::optional<korvane::decoded_audio_t> decode(korvane::absolute_duration_t duration) override {
        return _inner->decode(duration);
    }
    std::optional<korvane::decoded_audio_t> decode(korvane::absolute_time_t until) override {
        return _inner->decode(until);
    }

private:
    std::unique_ptr<korvane::audio_stream_decoder_t> _inner = korvane::make_audio_stream_decoder();
    mutable std::mutex _mutex;
    seen_t _seen;
};

TEST_F(LiveStreamDecoderPeers, WithAudioEverySetCarriesTheAudioOfItsTime) {
    korvane::test::scratch_dir_t dir;
    std::vector<camera_t> cameras{{"cam1", "H264", "libx264", ".h264", {}, {}}};
    live_test::encode_cameras(dir, cameras, 4);
    const auto sdp_file = (dir / "field.sdp").string();
    // Two media, so that the source gets a pair of ports for each.
    site().control(
        "POST", "stream_relay/camera",
        nlohmann::json{{"name", "cam1"}, {"description", {{"media", {{}, {}}}}}, {"source", "field"}}.dump());
    const nlohmann::json sender{"ffmpeg",
                                "-nostdin",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-sdp_file",
                                sdp_file,
                                "-re",
                                "-i",
                                cameras[0].file,
                                "-re",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=48000:duration=4",
                                "-map",
                                "0",
                                "-c",
                                "copy",
                                "-f",
                                "rtp",
                                "rtp://127.0.0.1:{rtp_port_cam1_0}",
                                "-map",
                                "1",
                                "-c:a",
                                "aac",
                                "-b:a",
                                "64k",
                                "-f",
                                "rtp",
                                "rtp://127.0.0.1:{rtp_port_cam1_1}"};
    site().control("POST", "stream_relay/source",
                   nlohmann::json{{"name", "field"}, {"cameras", {"cam1"}}, {"sender", sender}}.dump());
    // The description is ffmpeg's, once it has written it.
    std::string text;
    ASSERT_TRUE(korvane::test::eventually(
        [&] {
            const auto bytes = live_test::read_file(sdp_file);
            text.assign(bytes.begin(), bytes.end());
            return text.find("m=audio") != std::string::npos && text.back() == '\n';
        },
        10s));
    const auto video_at = text.find("m=video");
    const auto audio_at = text.find("m=audio");
    ASSERT_LT(video_at, audio_at);
    const my_rtsp::sdp_t::medium_t video(0, text.substr(video_at, audio_at - video_at));
    const my_rtsp::sdp_t::medium_t audio(1, text.substr(audio_at));
    site().control("POST", "stream_relay/camera",
                   nlohmann::json{{"name", "cam1"},
                                  {"description", {{"control_str", "*"}, {"media", {video, audio}}}},
                                  {"source", "field"}}
                       .dump());

    korvane::schemas::source_preview_t source;
    source.ip_address = "127.0.0.1";
    korvane::schemas::stream_base_t stream;
    stream.name = "cam1";
    stream.path = "cam1";
    source.streams.push_back(stream);
    korvane::schemas::source_base_t::audio_stream_t microphone;
    microphone.name = "mic";
    microphone.path = "cam1";
    source.audio_streams.push_back(microphone);
    korvane::schemas::view_t view;
    view.streams = {"cam1"};
    const auto metadata =
        live_stream_decoder_t::make_metadata(relay(), view, {}, {}, {source}, false, std::string("mic"));
    ASSERT_EQ(metadata.rtsp_endpoints.size(), 1u);
    ASSERT_TRUE(metadata.has_audio_stream(0));
    live_stream_decoder_t::decoder_makers_t makers;
    noting_audio_decoder_t* audio_decoder = nullptr;
    makers.audio = [&] {
        auto made = std::make_unique<noting_audio_decoder_t>();
        audio_decoder = made.get();
        return made;
    };
    auto decoder = live_stream_decoder_t::create(metadata, context(), {10, 2, 0, 0}, {}, makers);
    ASSERT_TRUE(audio_decoder);

    // Before the first audio the render thread is not held.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(decoder->next_frame(40ms, false, 0us));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 30ms);

    struct popped_t {
        live_stream_decoder_t::frame_t set;
        noting_audio_decoder_t::seen_t before, after;
        my_rtsp::system_time_t popped_at;
    };
    std::vector<popped_t> sets;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (sets.size() < 10 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(40ms);
        const auto before = audio_decoder->seen();
        if (auto set = decoder->next_frame(40ms, false, 0us))
            sets.push_back({std::move(*set), before, audio_decoder->seen(),
                            std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())});
    }
    decoder->stop();
    ASSERT_EQ(sets.size(), 10u);
    for (std::size_t n = 0; n < sets.size(); ++n) {
        SCOPED_TRACE(n);
        const auto& [set, before, after, popped_at] = sets[n];
        ASSERT_TRUE(set.audio);
        const auto& interval = set.audio->interval();
        EXPECT_EQ(interval.timescale, 48000);
        EXPECT_EQ(set.frames.size(), 1u);
        EXPECT_GT(interval.duration, 0);
        // The blocks follow each other without a gap.
        if (n > 0)
            EXPECT_EQ(interval.pts,
                      sets[n - 1].set.audio->interval().pts + sets[n - 1].set.audio->interval().duration);
        // The decoder hands out, with a set, the audio up to the set's time, or all it had taken
        // when that falls short of it (as here: the sender packs several AAC frames a packet, so
        // the audio comes behind the pictures), and never audio it was not given; to the sample.
        // Times in microseconds, relative to the set's.
        ASSERT_TRUE(after.first && after.given_end);
        const auto relative = [at = set.time](my_rtsp::system_time_t time) { return (time - at).count(); };
        const auto audio_end = relative(*after.first) + (interval.pts + interval.duration) * 1000000 / 48000;
        constexpr std::int64_t sample = 21;
        // (The first audio may be taken while the pop waits for it.)
        if (before.taken_end)
            EXPECT_GE(audio_end, std::min<std::int64_t>(0, relative(*before.taken_end)) - sample);
        EXPECT_LE(audio_end, relative(*after.given_end) + sample);
        // Both are the sender's clock: the audio trails the set by what the sender holds back (its
        // muxer keeps AAC frames up to 0.7 s) and leads it by no more than the set's own age at the
        // pop. Two seconds either side allow for a loaded machine and still catch audio on a clock
        // of its own, which a wrong anchor puts hours away.
        EXPECT_GT(audio_end, -2000000);
        EXPECT_LT(audio_end, relative(popped_at) + 2000000);
        // The first set's audio starts with the first audio the decoder was given.
        if (n == 0)
            EXPECT_EQ(interval.pts, 0);
    }
}

// Metadata without endpoints fails the construction before anything is made or started.
TEST_F(LiveStreamDecoderPeers, MetadataWithoutEndpointsMakesNothing) {
    live_stream_decoder_t::decoder_makers_t makers;
    std::size_t made = 0;
    makers.video = [&](const auto&, auto, std::size_t) {
        ++made;
        return std::make_unique<fake_decoder_t>(std::vector<std::size_t>{}, std::nullopt);
    };
    auto without_endpoints = metadata_of({"cam1"});
    without_endpoints.rtsp_endpoints.clear();
    EXPECT_THROW(live_stream_decoder_t::create(without_endpoints, context(), {10, 2, 0, 0}, {}, makers),
                 std::out_of_range);
    EXPECT_EQ(made, 0u);

    EXPECT_TRUE(relay_connections().empty());
}

// A fake decoder that counts the decoders alive.
class counted_decoder_t final : public wrapped_fake_decoder_t {
public:
    explicit counted_decoder_t(std::atomic<int>& alive) : _alive(alive) { ++_alive; }
    ~counted_decoder_t() override { --_alive; }

private:
    std::atomic<int>& _alive;
};

// A start that throws after the construction: create stops the decoder itself before it lets go
// of it, so nothing it started runs on.
TEST_F(LiveStreamDecoderPeers, AStartThatThrowsStopsTheDecoderBeforeReleasingIt) {
    // Held at its description, a client that ran on would stay connected.
    site().control("POST", "stream_relay/camera",
                   nlohmann::json{{"name", "cam1"}, {"hold_description", true}}.dump());
    // Two cameras sharing a path make an endpoint of two video streams; beside another endpoint,
    // one video consumer cannot take them.
    korvane::schemas::source_preview_t source;
    source.ip_address = "127.0.0.1";
    for (const auto& [name, path] : {std::pair{"cam1", "a"}, {"cam2", "a"}, {"cam3", "b"}}) {
        korvane::schemas::stream_base_t stream;
        stream.name = name;
        stream.path = path;
        source.streams.push_back(stream);
    }
    korvane::schemas::view_t view;
    view.streams = {"cam1", "cam2", "cam3"};
    const auto shared_path =
        live_stream_decoder_t::make_metadata(relay(), view, {}, {}, {source}, false, std::nullopt);
    ASSERT_EQ(shared_path.rtsp_endpoints.size(), 2u);
    // An endpoint without streams after one whose client has started: its own client cannot be made.
    auto without_streams = metadata_of({"cam1"});
    without_streams.rtsp_endpoints.push_back(without_streams.rtsp_endpoints.front());
    without_streams.rtsp_endpoints.back().streams.clear();

    struct case_t {
        const char* name;
        live_stream_decoder_t::metadata_t metadata;
        const char* error;
    };
    const std::vector<case_t> cases{
        {"the video consumer cannot be built", shared_path, "source and sink amount"},
        {"a client cannot be made", without_streams, "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site().control("POST", "stream_relay/camera",
                       nlohmann::json{{"name", "cam1"}, {"hold_description", true}}.dump());
        std::atomic<int> alive{0};
        live_stream_decoder_t::decoder_makers_t makers;
        makers.video = [&](const auto&, auto, std::size_t) {
            return std::make_unique<counted_decoder_t>(alive);
        };
        std::string error;
        const auto traces = korvane::test::traces_while("scrubber/sensors/live_stream_decoder.cpp", [&] {
            try {
                live_stream_decoder_t::create(c.metadata, context(), {10, 2, 0, 0}, {}, makers);
            } catch (const std::out_of_range&) {
                error = "out of range";
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        EXPECT_THAT(error, HasSubstr(c.error));
        EXPECT_EQ(alive.load(), 0) << "released";
        // Stopped to its end by create; the release then found it stopped.
        const auto stopped = traces.find("consumers stopped");
        ASSERT_NE(stopped, std::string::npos);
        EXPECT_NE(traces.find("already stopped", stopped), std::string::npos);
        // Whatever reached the relay is closed and, a reconnection's second later, nothing came back.
        const auto all_closed = [&] {
            const auto connections = relay_connections();
            return std::all_of(connections.begin(), connections.end(), [](const auto& connection) {
                return connection["closed"].template get<bool>();
            });
        };
        EXPECT_TRUE(korvane::test::eventually(all_closed, 5s)) << relay_connections().dump();
        std::this_thread::sleep_for(1200ms);
        EXPECT_LE(relay_connections().size(), 1u);
        EXPECT_TRUE(all_closed());
        site().control("POST", "stream_relay/reset", "{}");
    }
}

} // namespace
