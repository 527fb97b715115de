// 1080p H.264 and H.265 segments through a stream player, each figure against a reference
// measured in the same run:
//   - playback (a seek, then start_playback and blocking playback steps): frames per second
//     against ffmpeg decoding the same file to BGRA on one thread
//     (`ffmpeg -threads 1 -i seg.mp4 -pix_fmt bgra -f null -`); goal: ratio >= 0.9;
//   - seek: `seek_to` the last frame of a segment on a fresh seek cache (the first seek after
//     playback elsewhere) against plain libavcodec decoding the packets from that frame's key frame up to it
//     into BGRA; goal: ratio <= 1.1; for segments of one GOP and of two;
//   - memory: the most decoded frames alive at once over a long scrub-and-play run, against
//     frames_before + frames_after + 1 in seek mode and prefetch_size + 1 in playback.
// Run it pinned to one core (taskset): the reference and the player's threads inherit it.
//
//   bench_stream_player [frames] [runs] [cycles]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "bench_support.hpp"
#include "seek_reference.hpp"

#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/playback/stream_player.hpp"

namespace {

using bench::clock_type;
using bench::run;
using bench::seconds_since;
using player_t = korvane::stream_player_t<VkDescriptorImageInfo>;
using frame_t = korvane::core_video_scrubber_frame_t;
constexpr long long frame_ticks = 3000; // 30 frames per second

korvane::decoder_config_t session_config() {
    korvane::decoder_config_t config;
    config.prefetch_size = 2;
    config.frames_after = 5;
    config.frames_before = 10;
    return config;
}

korvane::time_point_t at_frame(long long frame) {
    return korvane::time_point_t(frame_ticks * frame + 10);
}

// The frames played from the start of the segment, and the time they took.
std::pair<int, double> play_once(const korvane::test::memory_segment_provider_t& stream, int frames,
                                 const korvane::vulkan_frame_context_t& context) {
    const auto start = clock_type::now();
    player_t player(stream.provider(), session_config(), context);
    const korvane::time_point_t frame_length(frame_ticks);
    if (!std::holds_alternative<player_t::frame_ptr>(player.seek_to(korvane::time_point_t(0), false)))
        return {0, seconds_since(start)};
    player.start_playback(korvane::time_point_t(0));
    int played = 1;
    for (int i = 1; i < frames; ++i) {
        const auto step = player.playback_frame_for_time(korvane::time_point_t(frame_length.count() * i),
                                                         true, korvane::time_point_t(0));
        if (!std::holds_alternative<player_t::frame_ptr>(step))
            break;
        ++played;
    }
    return {played, seconds_since(start)};
}

// The first seek after playback, to a frame of the first segment after playing in the second:
// the seek cache is new, the segments parsed and the decoder open, as when a user scrubs back
// after playing, and the decoder starts again from the frame's key frame.
double seek_once(const korvane::test::memory_segment_provider_t& stream, int frames, long long frame,
                 const korvane::vulkan_frame_context_t& context) {
    player_t player(stream.provider(), session_config(), context);
    for (const long long at : {0LL, static_cast<long long>(frames)})
        if (!std::holds_alternative<player_t::frame_ptr>(player.seek_to(at_frame(at), false)))
            return 1e30;
    player.start_playback(at_frame(frames));
    player.playback_frame_for_time(at_frame(frames + 1), true, korvane::time_point_t(0));
    // The ring fills and its job ends before the seek stops it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = clock_type::now();
    const auto outcome = player.seek_to(at_frame(frame), false);
    const double took = seconds_since(start);
    const auto* shown = std::get_if<player_t::frame_ptr>(&outcome);
    return shown != nullptr && (*shown)->mapped_interval().contains(at_frame(frame)) ? took : 1e30;
}

struct seek_figure_t {
    double ours = 1e30;
    double reference = 1e30;
    int decoded = 0;
};

// Best of the runs for both, interleaved, so a busy moment hurts neither side alone.
seek_figure_t measure_seek(const std::string& path, const korvane::test::memory_segment_provider_t& stream,
                           int frames, int runs, const korvane::vulkan_frame_context_t& context) {
    bench::seek_reference_t reference(path);
    seek_figure_t figure;
    seek_once(stream, frames, frames - 1, context); // warms the caches and the driver
    for (int r = 0; r < runs; ++r) {
        figure.reference = std::min(figure.reference, reference.seek(std::size_t(frames - 1)));
        figure.decoded = reference.decoded();
        figure.ours = std::min(figure.ours, seek_once(stream, frames, frames - 1, context));
    }
    return figure;
}

struct memory_figure_t {
    std::size_t seek_peak = 0;
    std::size_t playback_peak = 0;
};

// Cycles of scrubbing (seeks with the cache's prefill, to random frames, a few in quick
// succession) and playing on from the last one; the most frames alive in either mode. Frames
// handed out are let go at once, so only the player's own count.
memory_figure_t scrub_and_play(const korvane::test::memory_segment_provider_t& stream, int frames,
                               int segments, int cycles, const korvane::vulkan_frame_context_t& context) {
    player_t player(stream.provider(), session_config(), context);
    std::mt19937 random(27);
    std::uniform_int_distribution<long long> any_frame(0, frames * segments - 40);
    std::uniform_int_distribution<long long> nearby(-12, 12);
    memory_figure_t figure;
    for (int c = 0; c < cycles; ++c) {
        frame_t::reset_peak_live_frames();
        long long frame = any_frame(random);
        for (int s = 0; s < 4; ++s) {
            frame = std::clamp(frame + (s == 0 ? 0 : nearby(random)), 0LL, frames * segments - 40LL);
            player.seek_to(at_frame(frame), true);
            std::this_thread::sleep_for(std::chrono::milliseconds(s == 3 ? 400 : 20 * s));
        }
        figure.seek_peak = std::max(figure.seek_peak, frame_t::live_frames().peak);
        player.start_playback(at_frame(frame));
        frame_t::reset_peak_live_frames();
        for (int step = 1; step <= 30; ++step)
            player.playback_frame_for_time(at_frame(frame + step), true, korvane::time_point_t(0));
        figure.playback_peak = std::max(figure.playback_peak, frame_t::live_frames().peak);
    }
    return figure;
}

std::string make_segment(const std::string& path, int frames, int gop, const std::string& options) {
    if (run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
            std::to_string(frames) + " -g " + std::to_string(gop) + " -keyint_min " + std::to_string(gop) +
            " -pix_fmt yuv420p " + options + " -an " + path) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 10;
    const auto folder = bench::scratch_folder("bench_stream_player");
    const bench::gpu_t gpu("bench_stream_player");
    const auto& context = gpu.context;

    struct codec_t {
        const char* name;
        std::string options;
    };
    const codec_t codecs[] = {
        {"h264", "-c:v libx264 -preset veryfast -bf 2"},
        {"h265", "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=2 -tag:v hvc1"},
    };
    constexpr int segments = 3;
    for (const auto& codec : codecs) {
        const auto path = (folder / (std::string(codec.name) + ".mp4")).string();
        const auto two_gop_path = (folder / (std::string(codec.name) + "_two_gops.mp4")).string();
        // One GOP per segment, as the recorder writes them; and two, for a seek from the middle.
        const std::string bytes = make_segment(path, frames, frames, codec.options);
        const std::string two_gop_bytes = make_segment(two_gop_path, frames, frames / 2, codec.options);
        if (bytes.empty() || two_gop_bytes.empty()) {
            std::fprintf(stderr, "making the %s segments failed\n", codec.name);
            return 1;
        }
        korvane::test::memory_segment_provider_t stream(codec.name);
        korvane::test::memory_segment_provider_t two_gop_stream(codec.name);
        for (int i = 0; i < 2; ++i) {
            stream.add(korvane::time_point_t(frame_ticks * frames), bytes);
            two_gop_stream.add(korvane::time_point_t(frame_ticks * frames), two_gop_bytes);
        }
        korvane::test::memory_segment_provider_t long_stream(codec.name);
        for (int i = 0; i < segments; ++i)
            long_stream.add(korvane::time_point_t(frame_ticks * frames), bytes);

        // Best of the runs for both, interleaved, so a busy moment hurts neither side alone.
        double reference = 1e30;
        std::pair<int, double> ours{0, 1e30};
        play_once(stream, frames, context); // warms the caches and the driver
        for (int r = 0; r < runs; ++r) {
            const auto start = clock_type::now();
            if (run("ffmpeg -v error -nostdin -threads 1 -i " + path + " -pix_fmt bgra -f null -") != 0)
                return 1;
            reference = std::min(reference, seconds_since(start));
            const auto measured = play_once(stream, frames, context);
            if (measured.second < ours.second)
                ours = measured;
        }
        const double ours_fps = ours.first / ours.second;
        const double reference_fps = frames / reference;
        std::printf("%s playback: %d frames  ours %.1f fps  ffmpeg %.1f fps  ratio %.2f (goal >= 0.9)\n",
                    codec.name, ours.first, ours_fps, reference_fps, ours_fps / reference_fps);

        const struct {
            const char* name;
            const std::string& path;
            const korvane::test::memory_segment_provider_t& stream;
        } layouts[] = {{"one GOP", path, stream}, {"two GOPs", two_gop_path, two_gop_stream}};
        for (const auto& layout : layouts) {
            const auto seek = measure_seek(layout.path, layout.stream, frames, runs, context);
            std::printf("%s seek, %s per segment: %d frames decoded  ours %.1f ms  libavcodec %.1f ms  "
                        "ratio %.2f (goal <= 1.1)\n",
                        codec.name, layout.name, seek.decoded, seek.ours * 1e3, seek.reference * 1e3,
                        seek.ours / seek.reference);
        }

        const auto memory = scrub_and_play(long_stream, frames, segments, cycles, context);
        const auto config = session_config();
        std::printf("%s frames alive over %d scrub-and-play cycles: seek mode %zu (bound %llu)  playback %zu "
                    "(bound %llu)\n",
                    codec.name, cycles, memory.seek_peak,
                    static_cast<unsigned long long>(config.frames_before + config.frames_after + 1),
                    memory.playback_peak, static_cast<unsigned long long>(config.prefetch_size + 1));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
