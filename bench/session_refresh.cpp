// What a session player's refresh costs before the view gets its pictures: two 1080p fragmented
// MP4 streams and three tracking streams of 30 items playing at 30 frames a second, the time from
// the refresh call to the view's consumeVideo, p50 and p99, against a bare multi-stream player's
// frame_after_time on the same streams in the same run. Goal: p50 ratio <= 1.2. The same spans in
// the thread's CPU time follow, which other processes on a shared machine do not lengthen.
//
//   bench_session_refresh [seconds] [tracking streams] [items]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "tracking_segments.hpp"

#include "Classes/SessionPlayer.hpp"
#include "schemas/local_recording.hpp"
#include "src/Classes/fake_player_view.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/playback/multistream_player.hpp"

namespace {

using bench::clock_type;
using bench::percentile;
using korvane::time_point_t;

// The calling thread's CPU time in microseconds.
double thread_cpu_us() {
    // This clock runs only while the calling thread does, so sleeping and waiting for a core add
    // nothing, and neither does work done on other threads. Two readings can be subtracted only if
    // the same thread took both.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds become millions of microseconds and nanoseconds thousandths: 2 s and 500,000 ns give
    // 2,000,500 us.
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

using stream_t = korvane::test::memory_segment_provider_t;
using player_t = korvane::multistream_player_t<VkDescriptorImageInfo>;
// Ticks are 1/90000 s, so 3000 of them are one frame and 90000 / 3000 = 30.
constexpr long long frame_ticks = 3000; // 30 frames per second
// This is both the number of frames encoded into a file and the key frame interval, so a segment
// begins with a key frame and lasts 60 * 3000 = 180000 ticks, or two seconds.
constexpr int segment_frames = 60;

// A view that only notes when its player hands it pictures.
class timed_view_t : public korvane::test::fake_player_view_t {
public:
    using fake_player_view_t::fake_player_view_t;
    bool consumeVideo(const NewScrubber::frames_type&, time_point_t,
                      const std::optional<korvane::schemas::color_calibration_t>&) override {
        // The wall clock is read before the CPU clock, so that the cost of the second reading
        // stays out of the wall time.
        consumed = clock_type::now();
        consumed_cpu = thread_cpu_us();
        return true;
    }
    // Tracking data is dropped here, so the view itself adds no tracking work to the timed
    // refresh.
    void processTrackingDataFrame(const std::shared_ptr<TrackingDataFrame>&,
                                  const std::vector<TrackedItem>&) override {}
    // Empty means that no pictures have come since the loop last reset it. The CPU reading beside
    // it is not reset and counts only while this one is set.
    std::optional<clock_type::time_point> consumed;
    double consumed_cpu = 0;
};

// Builds the recording that the session opens: two streams named cam0 and cam1, the names the
// in-memory video streams also carry, and one view that lists both. The tracking list stays empty
// because the replayer factory in main supplies the tracking sources.
korvane::schemas::local_recording_t manifest(float duration) {
    nlohmann::json streams = nlohmann::json::array();
    // The id text lacks just its last digit, so k must stay below 10 for the id to keep its
    // length.
    for (int k = 0; k < 2; ++k)
        streams.push_back({{"id", "6f1c2a3e-0000-4000-8000-0000000000b" + std::to_string(k)},
                           {"name", "cam" + std::to_string(k)},
                           {"path", "cam" + std::to_string(k)},
                           {"width", 1920},
                           {"height", 1080},
                           {"fps", 30.0},
                           {"offset_seconds", 0.0}});
    const nlohmann::json recording{{"id", "6f1c2a3e-0000-4000-8000-000000000001"},
                                   {"name", "bench"},
                                   {"duration_seconds", duration},
                                   {"is_live", false},
                                   {"start_timestamp", "2026-01-01T12:00:00"},
                                   {"streams", streams},
                                   {"tracking_streams", nlohmann::json::array()},
                                   {"audio_streams", nlohmann::json::array()},
                                   {"views",
                                    {{{"id", "6f1c2a3e-0000-4000-8000-000000000002"},
                                      {"name", "view"},
                                      {"streams", {"cam0", "cam1"}}}}}};
    return recording.get<korvane::schemas::local_recording_t>();
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int tracking_streams = argc > 2 ? std::atoi(argv[2]) : 3;
    const int items = argc > 3 ? std::atoi(argv[3]) : 30;
    const int frames = seconds * 30;
    // Rounds up to whole segments and adds one spare, so that playback does not run out of
    // material: 10 seconds are 300 frames, (300 + 59) / 60 = 5 segments, plus one is 6, or 12
    // seconds.
    const int segments = (frames + segment_frames - 1) / segment_frames + 1;
    const auto folder = bench::scratch_folder("bench_session_refresh");
    // Declared before the players that use its device and context, and so destroyed after them.
    bench::gpu_t gpu("bench_session_refresh");

    std::vector<stream_t> videos;
    const char* sources[2] = {"testsrc2", "smptehdbars"};
    for (int k = 0; k < 2; ++k) {
        const auto path = (folder / ("camera" + std::to_string(k) + ".mp4")).string();
        // One GOP per fragmented segment, as the recorder writes them.
        if (bench::run("ffmpeg -v error -y -nostdin -f lavfi -i " + std::string(sources[k]) +
                       "=size=1920x1080:rate=30 -frames:v " + std::to_string(segment_frames) + " -g " +
                       std::to_string(segment_frames) +
                       " -pix_fmt yuv420p -c:v libx264 -preset veryfast -an "
                       "-movflags frag_keyframe+empty_moov+default_base_moof " +
                       path) != 0) {
            std::fprintf(stderr, "making %s failed\n", path.c_str());
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        videos.emplace_back("cam" + std::to_string(k));
        // The same two-second file serves as every segment of its stream, so only 60 frames per
        // camera have to be encoded, whatever the length of the run.
        for (int i = 0; i < segments; ++i)
            videos.back().add(time_point_t(frame_ticks * segment_frames), bytes);
    }
    std::vector<stream_t> tracking;
    for (int k = 0; k < tracking_streams; ++k) {
        tracking.emplace_back("tracking" + std::to_string(k));
        // Tracking segments last two seconds like the video ones, and as many are made, so both
        // cover the same span. The first argument below moves on by 2000 a segment: segment 3 gets
        // 6000.
        for (int i = 0; i < segments; ++i)
            tracking.back().add(time_point_t(90000 * 2),
                                bench::tracking_segment_json(i * 2000LL, items, 2000, 100));
    }
    // Makes a new vector at each call, because the session's replayer and the bare player each
    // take their own, over the same two streams.
    const auto video_providers = [&] {
        std::vector<korvane::segment_provider_t> providers;
        for (const auto& stream : videos)
            providers.push_back(stream.provider());
        return providers;
    };

    // Does not own the view. The view factory sets it, and the timing loop dereferences it without
    // a check, so the factory must have run before the first refresh.
    timed_view_t* view = nullptr;
    SessionPlayer::config_t config;
    config.view_factory = [&view](GLPlayerView::config_t view_config) -> std::unique_ptr<GLPlayerView> {
        auto made = std::make_unique<timed_view_t>(std::move(view_config));
        // The address is taken before the return hands ownership to the caller.
        view = made.get();
        return made;
    };
    // Takes only the duration from the sources it is given. Video and tracking come from the
    // memory streams above, which it captures by reference, so they must outlive its calls.
    config.replayer_factory = [&](SessionPlayer::replayer_sources_t sources, GLPlayerView&) {
        std::vector<Replayer::sensor_source_t> sensors;
        for (std::size_t k = 0; k < tracking.size(); ++k) {
            korvane::schemas::recording_t::tracking_stream_t described;
            described.name = "tracking" + std::to_string(k);
            described.has_players = true;
            sensors.push_back({tracking[k].provider(), described});
        }
        return std::make_unique<Replayer>(video_providers(), std::move(sensors), std::nullopt, 0.0f, 0.0f,
                                          sources.duration, gpu.device, 3u);
    };
    // The duration is the segment count times two seconds, 12 for 6 segments, so it agrees with
    // the streams' real length.
    SessionPlayer session(std::move(config), QRectF(), manifest(static_cast<float>(segments * 2)),
                          std::nullopt, SessionPlayer::subscription_factory_t());
    session.setViewIndex(0, false, false);

    player_t bare(video_providers(), time_point_t(180000), NewScrubber::player_config, gpu.context);
    // Starts half a second in: 45000 of 90000 ticks.
    bare.seek_to(time_point_t(45000), false);
    // The result of this step is dropped and its time not taken, so that the first step after the
    // seek stays out of the figures.
    bare.frame_after_time(time_point_t(0), true, time_point_t(0));
    bare.play();

    // Interleaved at the display's pace, so that both sides meet the same decoding load.
    std::vector<double> ours, reference, ours_cpu, reference_cpu;
    double timestamp = 0;
    auto next = clock_type::now();
    for (int i = 0; i < frames; ++i) {
        // The deadline advances from the last deadline and not from the present time, so one late
        // pass does not shift those after it. If the deadline has already passed, the sleep
        // returns at once.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
        timestamp += 1.0 / 30;
        // Wall clock first, CPU clock second, at the start and at the end of both spans. Each wall
        // time thus holds one CPU clock reading, and the ratio treats both sides alike.
        auto start = clock_type::now();
        double start_cpu = thread_cpu_us();
        const auto step = bare.frame_after_time(time_point_t(frame_ticks), false, time_point_t(0));
        const auto took = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
        const double took_cpu = thread_cpu_us() - start_cpu;
        // A step may return something other than frames. Such steps are left out, as they would
        // mix a different kind of work into the percentiles.
        if (std::holds_alternative<player_t::frames_type>(step)) {
            reference.push_back(took);
            reference_cpu.push_back(took_cpu);
        }
        // Without this, a refresh that shows nothing would be counted with the previous stamp,
        // which lies before the new start and would give a negative time.
        view->consumed.reset();
        start = clock_type::now();
        start_cpu = thread_cpu_us();
        session.prepareRendering(timestamp, 1.0 / 30);
        if (view->consumed) {
            // The span ends at the view's stamp and not at the return of prepareRendering, so work
            // done after the handover is not counted. The CPU figure needs consumeVideo to run on
            // this same thread.
            ours.push_back(std::chrono::duration<double, std::micro>(*view->consumed - start).count());
            ours_cpu.push_back(view->consumed_cpu - start_cpu);
        }
    }
    session.destroy();

    const double ours_p50 = percentile(ours, 0.5), ours_p99 = percentile(ours, 0.99);
    const double reference_p50 = percentile(reference, 0.5), reference_p99 = percentile(reference, 0.99);
    std::printf("refreshes that showed pictures: ours %zu of %d, bare player steps with frames %zu\n",
                ours.size(), frames, reference.size());
    std::printf("refresh to consumeVideo: p50 %.1f us  p99 %.1f us\n", ours_p50, ours_p99);
    std::printf("bare frame_after_time:   p50 %.1f us  p99 %.1f us\n", reference_p50, reference_p99);
    // A ratio of 0.00 means that the reference was zero and there was nothing to divide by, not
    // that the session was fast.
    std::printf("ratio p50 %.2f (goal <= 1.2)  p99 %.2f\n",
                reference_p50 > 0 ? ours_p50 / reference_p50 : 0.0,
                reference_p99 > 0 ? ours_p99 / reference_p99 : 0.0);
    const double ours_cpu_p50 = percentile(ours_cpu, 0.5), reference_cpu_p50 = percentile(reference_cpu, 0.5);
    std::printf("cpu time: ours p50 %.1f us, bare p50 %.1f us, ratio p50 %.2f\n", ours_cpu_p50,
                reference_cpu_p50, reference_cpu_p50 > 0 ? ours_cpu_p50 / reference_cpu_p50 : 0.0);
    std::filesystem::remove_all(folder);
    // Fails only if one side never showed pictures. A missed goal shows in the printed ratio and
    // leaves the exit code at 0.
    return ours.empty() || reference.empty() ? 1 : 0;
}
