// Plays 1080p H.264 and H.265 segments through a stream player (a seek, then start_playback and
// blocking playback steps) and prints frames per second against ffmpeg decoding the same file to
// BGRA on one thread (`ffmpeg -threads 1 -i seg.mp4 -pix_fmt bgra -f null -`); goal: ratio >= 0.9.
// Run it pinned to one core (taskset): the reference and the player's pool threads inherit it.
//
//   bench_stream_player [frames] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include <unistd.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/selection.hpp"
#include "support/memory_segment_provider.hpp"
#include "videotools/scrubber/stream_player.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using player_t = korvane::stream_player_t<VkDescriptorImageInfo>;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// The frames played from the start of the segment, and the time they took.
std::pair<int, double> play_once(const korvane::test::memory_segment_provider_t& stream, int frames,
                                 const korvane::vulkan_frame_context_t& context) {
    korvane::decoder_config_t config;
    config.prefetch_size = 2;
    config.frames_after = 5;
    config.frames_before = 10;
    const auto start = clock_type::now();
    player_t player(stream.provider(), config, context);
    const korvane::time_point_t frame_length(3000); // 30 frames per second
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

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto folder =
        std::filesystem::temp_directory_path() / ("bench_stream_player_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);

    my_vulkan::instance_t instance("bench_stream_player", {}, {});
    const auto physical = my_vulkan::pick_physical_device(instance.get(), VK_NULL_HANDLE, {});
    my_vulkan::device_t device(physical, my_vulkan::find_queue_families(physical, nullptr), {}, {});
    const korvane::vulkan_frame_context_t context{0, true, device};

    struct codec_t {
        const char* name;
        std::string options;
    };
    const codec_t codecs[] = {
        {"h264", "-c:v libx264 -preset veryfast -bf 2"},
        {"h265", "-c:v libx265 -preset ultrafast -x265-params log-level=error:bframes=2 -tag:v hvc1"},
    };
    std::printf("codec  frames  ours fps  ffmpeg fps  ratio\n");
    for (const auto& codec : codecs) {
        const auto path = (folder / (std::string(codec.name) + ".mp4")).string();
        // One GOP per segment, as the recorder writes them.
        if (run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                std::to_string(frames) + " -g " + std::to_string(frames) + " -pix_fmt yuv420p " +
                codec.options + " -an " + path) != 0) {
            std::fprintf(stderr, "making %s failed\n", path.c_str());
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        korvane::test::memory_segment_provider_t stream(codec.name);
        stream.add(korvane::time_point_t(3000LL * frames), bytes);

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
        std::printf("%-6s %6d  %8.1f  %10.1f  %5.2f\n", codec.name, ours.first, ours_fps, reference_fps,
                    ours_fps / reference_fps);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
