// What the live player's refresh costs over the live decoder it shows. One 1280x720 H.264 camera
// at 25 fps, captured once from ffmpeg's RTP muxer, is fed in real time into the client sinks of a
// real live decoder's four endpoints (as bench_live_decode feeds them), so that every refresh
// finds a set ready. Display ticks of 60 Hz share out the player's whole refresh
// (prepareRendering) and the bare next_frame on the same decoder, each a step of 1/60 s, so that
// the decoder's merger keeps to real time and both sides pop alike; the bare side's offset follows
// the same lag estimate as the player's. The ticks go in pairs whose order alternates (refresh,
// bare; bare, refresh), so that each side follows itself as often as the other and neither finds
// the other's pop warming its data more often; and the bare side's time includes dropping the set
// it popped, as the refresh's does. Median and p99 in wall time, then in the thread's CPU time,
// which other processes on a shared machine do not lengthen. Goal: ratio <= 1.5.
//   The player is the live-stream form over the test site server's fixtures, with its colour
// source and joystick track. Its view only times and answers as a drawn view would (a PTZ once
// prepared): the view host's drawing is the render thread's work, not the refresh's, and
// bench_player_view_frame times it. With --without-ptz the view has no PTZ, as before it has a
// scene, so that no joystick sample goes out: what the track costs the refresh.
//
//   bench_live_refresh [--seconds S] [--size WxH] [--without-ptz]
//   (run it pinned to a few cores with taskset: the decoding threads share them)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "core/videotools/scrubber/live_cameras.hpp"
#include "relay_capture.hpp"

#include "Classes/LiveDecoder.hpp"
#include "Classes/LivePlayer.hpp"
#include "src/Classes/fake_player_view.hpp"
#include "src/Classes/live_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using bench::clock_type;
using bench::percentile;
using korvane::live_stream_decoder_t;

constexpr int frame_rate = 25;
constexpr auto frame_period = std::chrono::microseconds(1000000 / frame_rate);
constexpr auto tick = std::chrono::microseconds(16667);
constexpr double tick_seconds = 1.0 / 60;
// Before the measured seconds: the decoder's first sets, the lag window's 50 refreshes, the
// joystick track's connection.
constexpr int warm_up_seconds = 3;

struct options_t {
    int seconds = 30;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    bool ptz = true;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_live_refresh [--seconds S] [--size WxH] [--without-ptz]\n");
    std::exit(2);
}

options_t parse(int argc, char** argv) {
    options_t options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--without-ptz") {
            options.ptz = false;
            continue;
        }
        if (i + 1 >= argc)
            usage();
        const std::string value = argv[++i];
        if (flag == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (flag == "--size") {
            if (std::sscanf(value.c_str(), "%ux%u", &options.width, &options.height) != 2)
                usage();
        } else
            usage();
    }
    if (options.seconds < 2 || options.width < 16 || options.height < 16 || options.width % 2 ||
        options.height % 2)
        usage();
    return options;
}

double us_since(clock_type::time_point start, clock_type::time_point end) {
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// A view that notes when its player hands it a set and otherwise answers as a drawn one does.
class timed_view_t : public korvane::test::fake_player_view_t {
public:
    using fake_player_view_t::fake_player_view_t;
    bool consumeVideo(const NewScrubber::frames_type&, korvane::time_point_t,
                      const std::optional<korvane::schemas::color_calibration_t>&) override {
        consumed = clock_type::now();
        return true;
    }
    std::optional<clock_type::time_point> consumed;
};

struct side_t {
    std::vector<double> wall, cpu;
    void add(clock_type::time_point start, clock_type::time_point end, double cpu_start, double cpu_end) {
        wall.push_back(us_since(start, end));
        cpu.push_back((cpu_end - cpu_start) * 1e6);
    }
};

void print_ratio(const char* what, const std::vector<double>& ours, const std::vector<double>& bare) {
    const double ours_p50 = percentile(ours, 0.5), ours_p99 = percentile(ours, 0.99);
    const double bare_p50 = percentile(bare, 0.5), bare_p99 = percentile(bare, 0.99);
    std::printf("%s: refresh p50 %.2f us p99 %.2f us; next_frame p50 %.2f us p99 %.2f us; "
                "ratio p50 %.2f p99 %.2f (goal <= 1.5)\n",
                what, ours_p50, ours_p99, bare_p50, bare_p99, bare_p50 > 0 ? ours_p50 / bare_p50 : 0.0,
                bare_p99 > 0 ? ours_p99 / bare_p99 : 0.0);
}

int run(const options_t& options) {
    korvane::test::scratch_dir_t dir;
    const int frames = (options.seconds + warm_up_seconds + 3) * frame_rate;
    const auto stream = (dir / "camera.h264").string();
    std::printf("encoding one %ux%u H.264 camera at %d fps, %d frames\n", options.width, options.height,
                frame_rate, frames);
    std::fflush(stdout);
    if (bench::run(std::string(bench::quiet_ffmpeg) + "-f lavfi -i testsrc2=size=" +
                   std::to_string(options.width) + "x" + std::to_string(options.height) +
                   ":rate=" + std::to_string(frame_rate) + " -frames:v " + std::to_string(frames) +
                   " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -bf 0"
                   " -bsf:v dump_extra=freq=keyframe '" +
                   stream + "'") != 0) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const auto capture = bench::capture_camera(dir.path(), stream);

    auto& site = korvane::test::shared_site_server();
    site.reset();
    site.control("POST", "stream_relay/reset", "{}");
    // The decoder's own clients wait on cameras that hold their description back; the capture
    // comes in through their sinks instead.
    std::vector<std::string> names;
    for (int k = 0; k < 4; ++k) {
        names.push_back("cam" + std::to_string(k + 1));
        site.control("POST", "stream_relay/camera",
                     nlohmann::json{{"name", names.back()}, {"hold_description", true}}.dump());
    }
    bench::gpu_t gpu("bench_live_refresh");
    const korvane::vulkan::render_context_t context{gpu.context, VK_FORMAT_UNDEFINED};
    const korvane::server_config_t relay("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                         std::to_string(site.port()));
    auto decoder =
        live_stream_decoder_t::create(live_test::metadata_of(relay, names), context, {10, 2, 0, 0}, {});
    std::vector<my_rtsp::rtsp_packet_sink_t> sinks;
    for (std::size_t k = 0; k < names.size(); ++k)
        sinks.push_back(decoder->client_sink(k, capture.description));

    std::atomic<bool> feeding{true};
    std::atomic<std::size_t> fed{0};
    std::thread feeder([&] {
        auto next = clock_type::now();
        for (std::size_t j = 0; j < capture.frames.size() && feeding; ++j) {
            std::this_thread::sleep_until(next);
            next += frame_period;
            for (const auto& sink : sinks)
                sink.on_packets(capture.frames[j]);
            fed = j + 1;
        }
    });

    timed_view_t* view = nullptr;
    LivePlayer::config_t config;
    config.view_factory = [&view](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
        auto made = std::make_unique<timed_view_t>(std::move(view_config));
        view = made.get();
        return made;
    };
    config.decoder_factory = [decoder](LivePlayer::metadata_t, GLPlayerView&) {
        return LiveDecoder::wrap(decoder);
    };
    config.run_id = [] { return QStringLiteral("bench"); };
    config.user_name = [] { return std::optional<QString>(QStringLiteral("bench")); };
    using korvane::schemas::uuid_t;
    LivePlayer player(config, QRectF(0, 0, double(options.width), double(options.height)), {},
                      uuid_t(korvane::test::fixture_view_id), uuid_t(korvane::test::live_stream_id),
                      uuid_t(korvane::test::fixture_recording_id), false, LivePlayer::ptz_t{0, 0, 1}, 0);
    if (!view) {
        std::fprintf(stderr, "the player made no view\n");
        return 1;
    }
    if (options.ptz)
        view->set_ptz(LivePlayer::ptz_t{0.1f, -0.05f, 1.0f});
    player.connect(korvane::test::loopback_server(site.port(), false), false);

    // The bare side's offset from the same estimate as the player's, over its own pops.
    lag_offset_estimator_t bare_lag;
    const auto step_us = std::chrono::duration_cast<std::chrono::microseconds>(tick);
    side_t ours, ours_to_view, bare;
    std::size_t refreshes = 0, pops = 0;
    const auto start = clock_type::now();
    const auto measured = start + std::chrono::seconds(warm_up_seconds);
    const auto end = measured + std::chrono::seconds(options.seconds);
    auto next = start;
    for (std::size_t turn = 0; next < end; ++turn) {
        // Refresh, bare; bare, refresh; ...
        const bool player_turn = (turn % 2 == 0) == (turn % 4 < 2);
        next += tick;
        std::this_thread::sleep_until(next);
        const bool counted = next >= measured;
        const double timestamp = std::chrono::duration<double>(next - start).count() + 100.0;
        if (player_turn) {
            view->consumed.reset();
            const double cpu_start = bench::thread_cpu_seconds();
            const auto wall_start = clock_type::now();
            const bool shown = player.prepareRendering(timestamp, tick_seconds);
            const auto wall_end = clock_type::now();
            const double cpu_end = bench::thread_cpu_seconds();
            ++refreshes;
            if (counted && shown && view->consumed) {
                ours.add(wall_start, wall_end, cpu_start, cpu_end);
                ours_to_view.wall.push_back(us_since(wall_start, *view->consumed));
            }
        } else {
            std::chrono::microseconds offset(bare_lag._margin - bare_lag._lag_offset);
            const auto last = decoder->merger().last_time();
            const auto head = decoder->stream_head();
            if (last && head) {
                const auto lag = (*head - *last).count() - step_us.count();
                bare_lag.observe_lag(lag, static_cast<float>(tick_seconds));
                offset = std::chrono::microseconds(bare_lag._margin - bare_lag._lag_offset);
            }
            const double cpu_start = bench::thread_cpu_seconds();
            const auto wall_start = clock_type::now();
            auto set = decoder->next_frame(step_us, false, offset);
            const bool full = set && set->frames.size() == names.size();
            set.reset();
            const auto wall_end = clock_type::now();
            const double cpu_end = bench::thread_cpu_seconds();
            ++pops;
            if (counted && full)
                bare.add(wall_start, wall_end, cpu_start, cpu_end);
        }
    }
    feeding = false;
    feeder.join();
    const auto dropped = decoder->num_decoder_frames_dropped();
    player.destroy();
    stop_global_runner();
    decoder->stop();
    site.control("POST", "stream_relay/reset", "{}");

    std::printf("%zu cores; joystick samples %s; %zu frames fed a camera; measured %d s: refreshes that "
                "showed a set %zu of %zu, "
                "bare pops with a set %zu of %zu; decoder drops %llu\n",
                bench::allowed_cores(), options.ptz ? "sent" : "none", fed.load(), options.seconds,
                ours.wall.size(), refreshes, bare.wall.size(), pops,
                static_cast<unsigned long long>(dropped));
    std::printf("lag %.3f s, smoothed %.3f s, clock offset %.3f s\n", player.lag_seconds(),
                player.smoothed_lag_seconds(), player.clock_offset_seconds());
    print_ratio("wall", ours.wall, bare.wall);
    std::printf("wall, refresh to consumeVideo: p50 %.2f us p99 %.2f us\n",
                percentile(ours_to_view.wall, 0.5), percentile(ours_to_view.wall, 0.99));
    print_ratio("thread cpu", ours.cpu, bare.cpu);
    return ours.wall.empty() || bare.wall.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_live_refresh: %s\n", e.what());
        return 1;
    }
}
