// Four 1080p H.264 streams through one multi-stream player, each figure a ratio against a
// reference measured in the same run:
//   - playback through blocking frame-sized steps against four parallel
//     `ffmpeg -threads 1 -i f -pix_fmt bgra -f null -` of the same files; goal: ratio >= 0.9;
//   - a seek of all streams to the last frame of a GOP, on fresh seek caches (the first seek after
//     playback elsewhere), against the slowest stream's plain libavcodec decode from its key frame up to that
//     frame into BGRA; goal: ratio <= 1.1. With fewer free cores than streams plus one (the
//     driver's queue thread), the streams' work cannot all run at once: the bound that sets on the
//     ratio is printed beside it;
//   - decoded frames alive at once over a long play-and-seek run against
//     streams x (frames_before + frames_after + 1 + prefetch_size), beside the peak RSS and what
//     it holds at the sampled peak: pictures, other memory in use, and the rest.
// Run it pinned to the same cores as the reference (taskset): ffmpeg and the pool inherit them.
//
//   bench_multistream [frames] [runs] [cycles]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <atomic>
#include <random>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "bench_support.hpp"
#include "seek_reference.hpp"

#include "platform/video_toolbox/pixel_buffer.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/playback/multistream_player.hpp"

namespace {

using bench::clock_type;
using bench::run;
using bench::seconds_since;
using player_t = korvane::multistream_player_t<VkDescriptorImageInfo>;
using stream_t = korvane::test::memory_segment_provider_t;
using frame_t = korvane::core_video_scrubber_frame_t;
constexpr std::size_t stream_count = 4;
constexpr long long frame_ticks = 3000; // 30 frames per second
constexpr korvane::multistream_player_config_t config{10, 2, 5, 10};

std::unique_ptr<player_t> make(const std::vector<stream_t>& streams,
                               const korvane::vulkan_frame_context_t& context) {
    std::vector<korvane::segment_provider_t> providers;
    for (const auto& stream : streams)
        providers.push_back(stream.provider());
    return std::make_unique<player_t>(std::move(providers), korvane::time_point_t(180000), config, context);
}

bool delivered(const player_t::playback_outcome_t& step) {
    return std::holds_alternative<player_t::frames_type>(step);
}

// The steps played from the start, and the time they took.
std::pair<int, double> play_once(const std::vector<stream_t>& streams, int frames,
                                 const korvane::vulkan_frame_context_t& context) {
    const auto start = clock_type::now();
    auto player = make(streams, context);
    player->seek_to(korvane::time_point_t(0), false);
    if (!delivered(player->frame_after_time(korvane::time_point_t(0), true, korvane::time_point_t(0))))
        return {0, seconds_since(start)};
    player->play();
    int played = 1;
    while (played < frames) {
        const auto step =
            player->frame_after_time(korvane::time_point_t(frame_ticks), true, korvane::time_point_t(0));
        if (!delivered(step))
            break;
        ++played;
    }
    return {played, seconds_since(start)};
}

// A seek of all streams to the target in the first segment, the first after playing in the
// second: the seek caches are new, the segments parsed and the decoders open, and each decoder
// starts again from the target's key frame.
double seek_all(const std::vector<stream_t>& streams, int frames, korvane::time_point_t target,
                const korvane::vulkan_frame_context_t& context) {
    auto player = make(streams, context);
    for (const long long at : {0LL, frame_ticks * frames}) {
        player->seek_to(korvane::time_point_t(at), false);
        if (!delivered(player->frame_after_time(korvane::time_point_t(0), true, korvane::time_point_t(0))))
            return 1e30;
    }
    player->play();
    player->frame_after_time(korvane::time_point_t(frame_ticks), true, korvane::time_point_t(0));
    // Paused, so that the seek's completion does not start playback inside the measurement.
    player->pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = clock_type::now();
    player->seek_to(target, false);
    const auto step = player->frame_after_time(korvane::time_point_t(0), true, korvane::time_point_t(0));
    const double took = seconds_since(start);
    return delivered(step) ? took : 1e30;
}

// Cycles of a seek with the caches' prefill to a random time, a second one nearby, then playing
// on; the most decoded frames alive at once. Frames handed out are let go at once.
std::size_t play_and_seek(const std::vector<stream_t>& streams, int frames, int cycles,
                          const korvane::vulkan_frame_context_t& context) {
    auto player = make(streams, context);
    std::mt19937 random(28);
    std::uniform_int_distribution<long long> any_frame(0, frames - 40);
    frame_t::reset_peak_live_frames();
    for (int c = 0; c < cycles; ++c) {
        player->pause();
        const long long frame = any_frame(random);
        for (const long long at : {frame, frame + 3}) {
            player->seek_to(korvane::time_point_t(frame_ticks * at + 10), true);
            player->frame_after_time(korvane::time_point_t(0), true, korvane::time_point_t(0));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        player->play();
        for (int step = 0; step < 30; ++step)
            player->frame_after_time(korvane::time_point_t(frame_ticks), true, korvane::time_point_t(0));
    }
    return frame_t::live_frames().peak;
}

// In MB: the pictures' memory (in use or idle in a pool), and all the allocator has in use,
// pictures included where it holds them.
struct allocator_mb_t {
    double pictures = 0;
    double in_use = 0;
};

allocator_mb_t allocator_mb() {
    const auto info = mallinfo2();
    constexpr double mb = 1024.0 * 1024.0;
    return {static_cast<double>(platform::video::pixel_storage_t::live_bytes()) / mb,
            static_cast<double>(info.uordblks + info.hblkhd) / mb};
}

double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Samples the resident set every 5 ms and keeps the allocator's figures at its highest; reading
// them locks every arena, so only a new high reads them.
class peak_sampler_t {
public:
    peak_sampler_t()
        : _worker([this] {
              while (!_stop.load(std::memory_order_relaxed)) {
                  if (const double now = resident_mb(); now > _resident + 1) {
                      _resident = now;
                      _allocator = allocator_mb();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    // The highest resident set and the allocator's figures then.
    std::pair<double, allocator_mb_t> finish() {
        _stop = true;
        _worker.join();
        return {_resident, _allocator};
    }

private:
    std::atomic<bool> _stop{false};
    double _resident = 0;
    allocator_mb_t _allocator;
    std::thread _worker;
};

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int cycles = argc > 3 ? std::atoi(argv[3]) : 10;
    const auto folder = bench::scratch_folder("bench_multistream");
    const bench::gpu_t gpu("bench_multistream");
    const auto& context = gpu.context;

    std::vector<stream_t> streams;
    constexpr int long_segments = 3;
    std::vector<stream_t> long_streams;
    std::vector<std::string> paths;
    const char* sources[stream_count] = {"testsrc2", "smptehdbars", "mandelbrot", "rgbtestsrc"};
    for (std::size_t k = 0; k < stream_count; ++k) {
        const auto path = (folder / ("camera" + std::to_string(k) + ".mp4")).string();
        // One GOP per segment, as the recorder writes them.
        if (run("ffmpeg -v error -y -nostdin -f lavfi -i " + std::string(sources[k]) +
                "=size=1920x1080:rate=30 -frames:v " + std::to_string(frames) + " -g " +
                std::to_string(frames) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast -bf 2 -an " +
                path) != 0) {
            std::fprintf(stderr, "making %s failed\n", path.c_str());
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        streams.emplace_back("camera" + std::to_string(k));
        for (int i = 0; i < 2; ++i)
            streams.back().add(korvane::time_point_t(frame_ticks * frames), bytes);
        long_streams.emplace_back("camera" + std::to_string(k));
        for (int i = 0; i < long_segments; ++i)
            long_streams.back().add(korvane::time_point_t(frame_ticks * frames), bytes);
        paths.push_back(path);
    }
    std::string reference_command;
    for (const auto& path : paths)
        reference_command += "ffmpeg -v error -nostdin -threads 1 -i " + path + " -pix_fmt bgra -f null - & ";
    reference_command += "wait";

    // What the process holds before any player: the driver, the libraries and the segments' bytes.
    const double rss_without_players = bench::status_mb("VmRSS:");
    const allocator_mb_t allocator_without_players = allocator_mb();
    // Best of the runs for both sides, interleaved, so a busy moment hurts neither side alone.
    play_once(streams, frames, context); // warms the caches and the driver
    double reference = 1e30;
    std::pair<int, double> ours{0, 1e30};
    const korvane::time_point_t target(frame_ticks * (frames - 1) + 10);
    std::vector<std::unique_ptr<bench::seek_reference_t>> references;
    for (const auto& path : paths)
        references.push_back(std::make_unique<bench::seek_reference_t>(path));
    std::vector<double> stream_seek_reference(stream_count, 1e30);
    double seek_ours = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = clock_type::now();
        if (run(reference_command) != 0)
            return 1;
        reference = std::min(reference, seconds_since(start));
        const auto measured = play_once(streams, frames, context);
        if (measured.second < ours.second)
            ours = measured;
        for (std::size_t k = 0; k < stream_count; ++k)
            stream_seek_reference[k] =
                std::min(stream_seek_reference[k], references[k]->seek(std::size_t(frames - 1)));
        seek_ours = std::min(seek_ours, seek_all(streams, frames, target, context));
    }
    const double ours_fps = ours.first / ours.second;
    const double reference_fps = frames / reference;
    std::printf(
        "playback: %d steps of %zu streams  ours %.1f fps  ffmpeg %.1f fps  ratio %.2f (goal >= 0.9)\n",
        ours.first, stream_count, ours_fps, reference_fps, ours_fps / reference_fps);
    const double seek_reference =
        *std::max_element(stream_seek_reference.begin(), stream_seek_reference.end());
    double all_streams_work = 0;
    for (const double seconds : stream_seek_reference)
        all_streams_work += seconds;
    const std::size_t cores = bench::allowed_cores();
    std::printf("seek of all streams: ours %.1f ms  slowest libavcodec %.1f ms  ratio %.2f (goal <= 1.1)",
                seek_ours * 1e3, seek_reference * 1e3, seek_ours / seek_reference);
    // The streams' decodes alone need their summed time spread over the cores.
    if (cores < stream_count + 1)
        std::printf("  on %zu cores: bound %.2f", cores,
                    std::max(1.0, all_streams_work / (static_cast<double>(cores) * seek_reference)));
    std::printf("\n");
    // The reference decoders are done; their pictures would count against the players otherwise.
    references.clear();
    bench::reset_peak_resident();
    const double rss_before = bench::status_mb("VmRSS:");
    peak_sampler_t sampler;
    const std::size_t peak_frames = play_and_seek(long_streams, frames * long_segments, cycles, context);
    const auto [sampled_peak, allocator_at_peak] = sampler.finish();
    const double run_peak = bench::status_mb("VmHWM:");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto bound = stream_count * (config.frames_before + config.frames_after + 1 + config.prefetch_size);
    const double pictures_mb = static_cast<double>(bound) * 1920 * 1080 * 4 / (1024.0 * 1024.0);
    // The players' parsed files: at most five segments per stream.
    const double segments_mb =
        static_cast<double>(stream_count * 5 * std::filesystem::file_size(paths.front())) / (1024.0 * 1024.0);
    std::printf("frames alive over %d play-and-seek cycles: %zu (bound %llu)\n", cycles, peak_frames,
                static_cast<unsigned long long>(bound));
    std::printf("resident over the run: %.1f MB at its start, peak %.1f MB, growth %.1f MB (bound %.0f MB: "
                "%.0f MB of pictures, %.0f MB of parsed segments); process peak %.1f MB, %.1f MB before any "
                "player, so players and their pictures "
                "took at most %.1f MB\n",
                rss_before, run_peak, run_peak - rss_before, pictures_mb + segments_mb, pictures_mb,
                segments_mb, static_cast<double>(usage.ru_maxrss) / 1024.0, rss_without_players,
                static_cast<double>(usage.ru_maxrss) / 1024.0 - rss_without_players);
    // Above what the process held before any player. The decoders' own reference pictures and
    // tables are what the allocator has in use besides the pictures.
    const double picture_blocks = allocator_at_peak.pictures - allocator_without_players.pictures;
    const double heap_in_use = allocator_at_peak.in_use - allocator_without_players.in_use - picture_blocks;
    std::printf(
        "at the run's sampled peak, %.1f MB resident = %.1f MB before any player + %.1f MB of pictures "
        "(%.1f MB each) + %.1f MB other memory in use (%.1f MB per stream: libavcodec's reference "
        "pictures and tables, the parsed segments) + %.1f MB not in use (freed memory the allocator's "
        "arenas keep) or the libraries' own\n",
        sampled_peak, rss_without_players, picture_blocks, 1920.0 * 1080 * 4 / (1024.0 * 1024.0), heap_in_use,
        heap_in_use / stream_count, sampled_peak - rss_without_players - picture_blocks - heap_in_use);

    std::filesystem::remove_all(folder);
    return 0;
}
