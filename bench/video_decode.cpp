// Decodes 1080p H.264 and H.265 segments through MP4File, the decoder and the texture upload, and
// prints frames per second against ffmpeg decoding the same file to BGRA on one thread
// (`ffmpeg -threads 1 -i seg.mp4 -pix_fmt bgra -f null -`), with the shares of decoding, BGRA
// conversion and upload in our time (goal: ratio >= 0.9). Run it pinned to one core (taskset):
// the reference inherits the pinning.
//
//   bench_video_decode [frames] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "videotools/scrubber/container/video_file.hpp"
#include "videotools/scrubber/decode/core_video_decoder.hpp"

namespace {

using bench::clock_type;
using bench::run;
using bench::seconds_since;

struct measured_t {
    double seconds = 0;
    double decode = 0;
    double convert = 0;
    int frames = 0;
};

measured_t decode_once(const korvane::schemas::segment_data_t& bytes,
                       const korvane::vulkan_frame_context_t& context) {
    const auto start = clock_type::now();
    auto file = korvane::video_file_t::load(bytes);
    korvane::core_video_decoder_t decoder(
        [&]() -> std::optional<korvane::encoded_frame_t> {
            auto sample = file->next_frame();
            if (!sample)
                return std::nullopt;
            return korvane::encoded_frame_t{{}, std::move(sample), false};
        },
        {}, korvane::core_video_texture_cache_t::make(context, true));
    measured_t result;
    while (auto frame = decoder.decode())
        ++result.frames;
    result.seconds = seconds_since(start);
    if (const auto* statistics = decoder.statistics()) {
        result.decode = double(statistics->decode_ns) / 1e9;
        result.convert = double(statistics->convert_ns) / 1e9;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto folder = bench::scratch_folder("bench_video_decode");
    const bench::gpu_t gpu("bench_video_decode");
    const auto& context = gpu.context;

    struct codec_t {
        const char* name;
        std::string options;
    };
    const codec_t codecs[] = {
        {"h264", "-c:v libx264 -preset veryfast -g 30 -bf 2"},
        {"h265",
         "-c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=30:bframes=2 -tag:v hvc1"},
    };
    std::printf("codec  frames  ours fps  ffmpeg fps  ratio  decode  bgra  upload\n");
    for (const auto& codec : codecs) {
        const auto path = (folder / (std::string(codec.name) + ".mp4")).string();
        if (run("ffmpeg -v error -y -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v " +
                std::to_string(frames) + " -pix_fmt yuv420p " + codec.options + " -an " + path) != 0) {
            std::fprintf(stderr, "making %s failed\n", path.c_str());
            return 1;
        }
        std::ifstream in(path, std::ios::binary);
        const auto bytes = std::make_shared<const std::vector<char>>(std::istreambuf_iterator<char>(in),
                                                                     std::istreambuf_iterator<char>());

        // Best of the runs for both, interleaved, so a busy moment hurts neither side alone.
        double reference = 1e30;
        measured_t ours{1e30};
        decode_once(bytes, context); // warms the caches and the driver
        for (int r = 0; r < runs; ++r) {
            const auto start = clock_type::now();
            if (run("ffmpeg -v error -nostdin -threads 1 -i " + path + " -pix_fmt bgra -f null -") != 0)
                return 1;
            reference = std::min(reference, seconds_since(start));
            const auto measured = decode_once(bytes, context);
            if (measured.seconds < ours.seconds)
                ours = measured;
        }
        const double ours_fps = ours.frames / ours.seconds;
        const double reference_fps = frames / reference;
        const double upload = std::max(0.0, ours.seconds - ours.decode - ours.convert);
        std::printf("%-6s %6d  %8.1f  %10.1f  %5.2f  %5.0f%%  %4.0f%%  %5.0f%%\n", codec.name, ours.frames,
                    ours_fps, reference_fps, ours_fps / reference_fps, 100 * ours.decode / ours.seconds,
                    100 * ours.convert / ours.seconds, 100 * upload / ours.seconds);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
