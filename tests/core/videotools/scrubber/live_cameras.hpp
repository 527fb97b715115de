/*
 * Encodes test pictures into one file per camera, plays those files as a live source through the
 * site server's stream relay, and supplies a scripted decoder and a fixture to receive them. The
 * order matters: encode_cameras writes each camera's file path into its camera_t,
 * decode_references and start_live_source then read that path, and metadata_of describes the same
 * camera names to the live decoder. The name is the one key shared by the file, the relay camera,
 * the RTP port placeholder and the stream path, so it has to match everywhere. fake_decoder_t
 * touches no pictures, only timings.
 */
#pragma once

// Live cameras for the live decoder's tests: streams of one test source encoded by ffmpeg, sent in
// real time by one ffmpeg process as a live source of the test site server's stream relay, and a
// decoder that stands in for the platform's.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/rtp_capture.hpp"
#include "support/scratch_dir.hpp"
#include "support/site_server.hpp"
#include "support/vulkan_fixture.hpp"
#include "videotools/scrubber/sensors/live_stream_decoder.hpp"

namespace live_test {

inline constexpr std::uint32_t width = 160;
inline constexpr std::uint32_t height = 120;

// A test fills in the four names; encode_cameras sets `file` and decode_references sets
// `reference`. The pointers are not owned, so they should point at literals or other text that
// outlives the camera.
struct camera_t {
    const char* name;
    const char* codec_name;
    const char* encoder;
    const char* extension;
    std::string file;
    // ffmpeg's BGRA decode of the camera's stream, frame after frame.
    std::vector<std::uint8_t> reference;
};

// Opens at the end so that tellg gives the size, then rewinds to read. A file that can't be opened
// gives an empty vector rather than an error, so a failed decode shows up as an empty reference.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Every camera encodes the same test source; key frames carry their parameter sets, so that a
// client joining the live source mid-stream can start at the next one.
inline void encode_cameras(const korvane::test::scratch_dir_t& dir, std::vector<camera_t>& cameras,
                           int seconds, std::uint32_t picture_width = width,
                           std::uint32_t picture_height = height) {
    // The command has one input and one output per camera, so all files hold the same pictures at
    // the same times. At 25 frames per second, 2 seconds give 50 frames.
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                          std::to_string(picture_width) + "x" + std::to_string(picture_height) +
                          ":rate=25:duration=" + std::to_string(seconds);
    for (auto& camera : cameras) {
        camera.file = (dir / (std::string(camera.name) + camera.extension)).string();
        // A key frame every 10 frames comes to one each 0.4 s at 25 fps, which bounds how long a
        // late client waits for a start. Without B-frames the decode order is also the display
        // order, so frames can be matched to the reference by counting.
        command += std::string(" -map 0 -pix_fmt yuv420p -g 10 -bf 0 -c:v ") + camera.encoder +
                   " -bsf:v dump_extra=freq=keyframe '" + camera.file + "'";
    }
    korvane::test::shell_output(command);
}

// ffmpeg's BGRA decode of each camera's stream.
inline void decode_references(const korvane::test::scratch_dir_t& dir, std::vector<camera_t>& cameras) {
    for (auto& camera : cameras) {
        const auto raw = (dir / (std::string(camera.name) + ".bgra")).string();
        korvane::test::shell_output("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + camera.file +
                                    "' -pix_fmt bgra -f rawvideo '" + raw + "'");
        // The raw frames are packed without padding or headers: at 160x120 one frame takes 160 *
        // 120 * 4 = 76800 bytes, so frame n starts at byte n * 76800. Needs `file` from
        // encode_cameras.
        camera.reference = read_file(raw);
    }
}

inline nlohmann::json description_of(const camera_t& camera) {
    return {{"control_str", "*"},
            {"media",
             {{{"kind", "video"},
               {"codec_id", 96},
               {"codec_name", camera.codec_name},
               {"timebase", 90000},
               {"num_channels", 1},
               {"control_str", "trackID=0"},
               {"index", 0},
               {"format_parameters", nlohmann::json::object()}}}}};
}

// One source whose streams each have a path of their own: an endpoint per camera.
inline korvane::live_stream_decoder_t::metadata_t metadata_of(const korvane::server_config_t& relay,
                                                              const std::vector<std::string>& names) {
    korvane::schemas::source_preview_t source;
    source.ip_address = "127.0.0.1";
    for (const auto& name : names) {
        korvane::schemas::stream_base_t stream;
        stream.name = name;
        // The path is the camera's name alone, so it must equal the name the camera was registered
        // under at the relay.
        stream.path = name;
        source.streams.push_back(stream);
    }
    korvane::schemas::view_t view;
    view.streams = names;
    return korvane::live_stream_decoder_t::make_metadata(relay, view, {}, {}, {source}, false, std::nullopt);
}

// The cameras' streams sent by one ffmpeg process, in real time, from now on.
inline std::vector<std::string> start_live_source(korvane::test::site_server_t& site,
                                                  const std::vector<camera_t>& cameras,
                                                  const nlohmann::json& scripts = nlohmann::json::object()) {
    // The sender is an argument list, not a shell line, so the file paths need no quotes here,
    // unlike in encode_cameras.
    nlohmann::json sender{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    for (const auto& camera : cameras) {
        // Reads the input at its own frame rate. It is an input option, so it has to be repeated
        // before every -i to pace each camera.
        sender.push_back("-re");
        sender.push_back("-i");
        sender.push_back(camera.file);
    }
    std::vector<std::string> names;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
        // The empty word stands for the input's index: the third camera gets "-map 2". Copying the
        // codec data keeps the sent stream the one that decode_references decoded.
        for (const char* word : {"-map", "", "-c", "copy", "-f", "rtp"})
            sender.push_back(*word ? std::string(word) : std::to_string(k));
        sender.push_back(std::string("rtp://127.0.0.1:{rtp_port_") + cameras[k].name + "}");
        names.push_back(cameras[k].name);
        nlohmann::json camera{
            {"name", cameras[k].name}, {"description", description_of(cameras[k])}, {"source", "field"}};
        // Keys in `scripts` replace equal keys set above, and the same scripts go to every camera
        // of the call.
        camera.update(scripts);
        site.control("POST", "stream_relay/camera", camera.dump());
    }
    // Comes after every camera has been posted, because the source refers to them by name.
    site.control("POST", "stream_relay/source",
                 nlohmann::json{{"name", "field"}, {"cameras", names}, {"sender", sender}}.dump());
    return names;
}

// A decoder that takes frames without waiting and hands each back as a frame with its timing;
// it refuses the frames numbered in `refused` and ends its stream after `frames_until_end`.
class fake_decoder_t final : public korvane::video_stream_decoder_t {
public:
    struct frame_t final : korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
        explicit frame_t(my_rtsp::timing_t timing)
            : korvane::generic_scrubber_frame_t<VkDescriptorImageInfo>({0, 1, 90000}, std::move(timing)) {}
        korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override { return {}; }
    };

    // `refused` holds push numbers counted from 0. Without a value in `frames_until_end` the
    // stream ends only by shutdown.
    fake_decoder_t(std::vector<std::size_t> refused, std::optional<std::size_t> frames_until_end)
        : _refused(std::move(refused)), _frames_until_end(frames_until_end) {}

    void shutdown() override {
        std::lock_guard lock(_mutex);
        _shut_down = true;
        _changed.notify_all();
    }
    void push(const my_rtsp::sdp_t::medium_t&) override {}
    bool push(my_rtsp::raw_media_frame_t frame, bool) override {
        std::lock_guard lock(_mutex);
        // Counts every push, including refused and dropped ones, so the numbers in `_refused`
        // follow the order of arrival and not of decoding.
        const auto number = _pushed++;
        if (_shut_down || std::find(_refused.begin(), _refused.end(), number) != _refused.end())
            return false;
        // After the end, frames are accepted but dropped; queueing them would fill the queue and
        // turn later pushes into refusals.
        if (_ended)
            return true;
        // A full queue loses everything: the eleventh waiting frame drops the ten before it and is
        // itself refused.
        if (_queue.size() >= 10) {
            _queue.clear();
            return false;
        }
        _queue.push_back(frame.timing);
        _changed.notify_all();
        return true;
    }
    korvane::maybe_decoded_frame_ptr_t decode() override {
        std::unique_lock lock(_mutex);
        // The wait needs no test of `_ended`: the frame that triggered the end stays in the queue,
        // so later calls return at once.
        _changed.wait(lock, [this] { return _shut_down || !_queue.empty(); });
        if (_shut_down || _ended)
            return std::nullopt;
        // The end is reported only once a further frame is waiting. With a limit of 3, the fourth
        // call waits for a fourth frame and then returns nothing.
        if (_frames_until_end && _decoded == *_frames_until_end) {
            _ended = true;
            return std::nullopt;
        }
        ++_decoded;
        auto frame = std::make_shared<frame_t>(_queue.front());
        _queue.pop_front();
        return frame;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<my_rtsp::timing_t> _queue;
    std::vector<std::size_t> _refused;
    std::optional<std::size_t> _frames_until_end;
    std::size_t _pushed = 0;
    std::size_t _decoded = 0;
    bool _shut_down = false;
    bool _ended = false;
};

// Tests against the shared site server's stream relay, with a device for the decoders' frames.
class relay_test : public vulkan_test::device_test {
protected:
    static korvane::test::site_server_t& site() { return korvane::test::shared_site_server(); }
    // The site server is shared between tests, so cameras and sources of an earlier test are
    // cleared here as well as in TearDown.
    void SetUp() override { site().control("POST", "stream_relay/reset", "{}"); }
    void TearDown() override {
        site().control("POST", "stream_relay/reset", "{}");
        vulkan_test::device_test::TearDown();
    }

    static korvane::server_config_t relay() {
        return korvane::server_config_t("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                        std::to_string(site().port()));
    }
    static korvane::vulkan::render_context_t context() { return {{0, false, device()}, VK_FORMAT_UNDEFINED}; }

    static korvane::live_stream_decoder_t::metadata_t metadata_of(const std::vector<std::string>& names) {
        return live_test::metadata_of(relay(), names);
    }
    static std::vector<std::string>
    start_live_source(const std::vector<live_test::camera_t>& cameras,
                      const nlohmann::json& scripts = nlohmann::json::object()) {
        return live_test::start_live_source(site(), cameras, scripts);
    }

    static nlohmann::json relay_connections() {
        return nlohmann::json::parse(site().control("GET", "stream_relay", ""))["connections"];
    }
};

} // namespace live_test
