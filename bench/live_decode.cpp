// The live decoder on 1080p H.264 cameras, two ways.
//
// Main mode: 1 and then 4 captured cameras. One elementary stream made by ffmpeg (testsrc2,
// libx264, 25 fps) is sent once by ffmpeg's RTP muxer to loopback and captured; its datagrams, as
// relay records (sender reports first), go through a relay client's packet intake into the relay
// frames a client sink takes. Each run feeds those frames into every endpoint's client sink, got
// from the decoder's `client_sink` (its real clients wait on relay cameras that hold their
// description back, so they never announce themselves), and pops the sets with `block` true as
// fast as they come. The feed stays a few frames ahead of the pops, so no decoder's queue fills
// and none drops a frame. Frames per second against as many parallel
// `ffmpeg -threads 1 -i camK.h264 -pix_fmt bgra -f null -` of the same streams, best of the runs
// of each side, interleaved, ffmpeg's start-up (a one-frame run) taken off; goal: ratio >= 0.9.
// With fewer cores than cameras plus one, the feeding (the clients' share: reassembly) competes
// with the decoding threads while ffmpeg's processes only decode: the ratio that leaves reachable
// is printed beside it.
//   The seam rather than a relay peer replaying the capture over a socket: the sinks never wait,
// so a peer could not keep the decoders from refusing frames; fed here, the frames follow the pops,
// and the process does no socket work that ffmpeg does not do either.
//
// Live mode (--live N): N cameras split from one test source (one ffmpeg process, H.264 over RTP
// with sender reports, in real time) behind the test site server's relay, decoded on the
// platform's decoders and popped at 60 Hz as the render thread does. Each second it prints, over
// that second's sets: the spread of the streams' sender times within a set, the latency from the
// sender time and from local arrival to the pop (p50, p95, ms), and how alike the set's pictures
// are (they show one source frame when in step). At the end, the CPU this process spent per decoded
// frame against N parallel `ffmpeg -threads 1 -i f -pix_fmt bgra -f null -` of the same streams in
// the same run.
//
// Run it pinned to the same cores as the reference (taskset): ffmpeg inherits them.
//
//   bench_live_decode [--frames F] [--runs R]
//   bench_live_decode --live N [--seconds S] [--size WxH] [--snapshot DIR]
//   (--snapshot: a side-by-side PNG of one set a second)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <QImage>

#include "bench_support.hpp"
#include "core/videotools/scrubber/live_cameras.hpp"
#include "platform/video_toolbox/pixel_buffer.hpp"
#include "relay_capture.hpp"

namespace {

using namespace std::chrono_literals;
using bench::capture_camera;
using bench::capture_t;
using bench::quiet_ffmpeg;
using korvane::live_stream_decoder_t;

struct options_t {
    bool live = false;
    std::size_t cameras = 4;
    int seconds = 10;
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    std::optional<std::filesystem::path> snapshot;
    int frames = 300;
    int runs = 3;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_live_decode [--frames F] [--runs R]\n"
                         "       bench_live_decode --live N [--seconds S] [--size WxH] [--snapshot DIR]\n");
    std::exit(2);
}

options_t parse(int argc, char** argv) {
    options_t options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            usage();
        const std::string value = argv[++i];
        if (flag == "--live") {
            options.live = true;
            options.cameras = std::stoul(value);
        } else if (flag == "--frames")
            options.frames = std::stoi(value);
        else if (flag == "--runs")
            options.runs = std::stoi(value);
        else if (flag == "--seconds")
            options.seconds = std::stoi(value);
        else if (flag == "--size") {
            if (std::sscanf(value.c_str(), "%ux%u", &options.width, &options.height) != 2)
                usage();
        } else if (flag == "--snapshot")
            options.snapshot = value;
        else
            usage();
    }
    if (options.cameras < 1 || options.seconds < 2 || options.width < 16 || options.height < 16 ||
        options.width % 2 || options.height % 2 || options.frames < 20 || options.runs < 1)
        usage();
    return options;
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::lround(p * double(values.size() - 1)));
    return values[index];
}

double ms(std::chrono::microseconds d) {
    return double(d.count()) / 1000.0;
}

// A decoded picture's BGRA bytes, locked while it is looked at.
class picture_t {
public:
    explicit picture_t(const live_stream_decoder_t::video_frame_t& frame) {
        auto* decoded = dynamic_cast<korvane::core_video_scrubber_frame_t*>(frame.get());
        if (!decoded)
            throw std::runtime_error("not a platform frame");
        _image = decoded->image().get();
        platform::video::pixel_buffer_lock_base_address(_image);
        _plane = _image->plane(0);
    }
    ~picture_t() { platform::video::pixel_buffer_unlock_base_address(_image); }
    picture_t(const picture_t&) = delete;
    picture_t& operator=(const picture_t&) = delete;

    std::uint32_t width() const { return std::uint32_t(_image->width()); }
    std::uint32_t height() const { return std::uint32_t(_image->height()); }
    const std::uint8_t* row(std::uint32_t y) const {
        return _plane->base + std::size_t{y} * _plane->bytes_per_row;
    }

private:
    platform::video::pixel_buffer_t* _image = nullptr;
    const platform::video::pixel_buffer_t::plane_t* _plane = nullptr;
};

// Peak signal-to-noise ratio of two pictures' colour channels, on every fourth row.
double psnr(const picture_t& a, const picture_t& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return 0;
    double squared = 0;
    std::size_t samples = 0;
    for (std::uint32_t y = 0; y < a.height(); y += 4) {
        const auto* p = a.row(y);
        const auto* q = b.row(y);
        for (std::uint32_t x = 0; x < a.width() * 4; ++x) {
            if (x % 4 == 3)
                continue;
            const double d = double(p[x]) - double(q[x]);
            squared += d * d;
            ++samples;
        }
    }
    return squared == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (squared / double(samples)));
}

void save_side_by_side(const live_stream_decoder_t::frame_t& set, const std::filesystem::path& file) {
    std::vector<std::unique_ptr<picture_t>> pictures;
    std::uint32_t width = 0, height = 0;
    for (const auto& frame : set.frames) {
        pictures.push_back(std::make_unique<picture_t>(frame));
        width += pictures.back()->width();
        height = std::max(height, pictures.back()->height());
    }
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    image.fill(Qt::black);
    std::uint32_t left = 0;
    for (const auto& picture : pictures) {
        for (std::uint32_t y = 0; y < picture->height(); ++y)
            std::copy_n(picture->row(y), std::size_t{picture->width()} * 4,
                        image.scanLine(int(y)) + left * 4);
        left += picture->width();
    }
    if (!image.save(QString::fromStdString(file.string())))
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
}

struct second_t {
    std::vector<double> spread, sender_latency, arrival_latency;
    double least_alike = 99.0;
    int sets = 0;
};

void print(int second, const second_t& s) {
    std::printf("%3d s  sets %3d  spread p50 %6.1f p95 %6.1f  sender->pop p50 %6.1f p95 %6.1f  "
                "arrival->pop p50 %6.1f p95 %6.1f ms  least alike %5.1f dB\n",
                second, s.sets, percentile(s.spread, 0.5), percentile(s.spread, 0.95),
                percentile(s.sender_latency, 0.5), percentile(s.sender_latency, 0.95),
                percentile(s.arrival_latency, 0.5), percentile(s.arrival_latency, 0.95), s.least_alike);
    std::fflush(stdout);
}

int run_live(const options_t& options) {
    if (options.snapshot)
        std::filesystem::create_directories(*options.snapshot);

    korvane::test::scratch_dir_t dir;
    std::vector<live_test::camera_t> cameras;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < options.cameras; ++k)
        names.push_back("cam" + std::to_string(k + 1));
    for (const auto& name : names)
        cameras.push_back({name.c_str(), "H264", "libx264 -preset veryfast", ".h264", {}, {}});
    // The source runs a second longer than measured, so that the decoder's start is not in it.
    const int source_seconds = options.seconds + 3;
    std::printf("encoding %zu cameras of %ux%u at 25 fps, %d s\n", options.cameras, options.width,
                options.height, source_seconds);
    std::fflush(stdout);
    live_test::encode_cameras(dir, cameras, source_seconds, options.width, options.height);

    // The reference: the same streams decoded by ffmpeg into BGRA, one thread each, all at once.
    std::string reference = "true";
    for (const auto& camera : cameras)
        reference += " & ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i '" + camera.file +
                     "' -pix_fmt bgra -f null -";
    reference += " ; wait";
    const double reference_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto reference_start = bench::clock_type::now();
    if (bench::run("sh -c \"" + reference + "\"") != 0) {
        std::fprintf(stderr, "the reference decode failed\n");
        return 1;
    }
    const double reference_wall = bench::seconds_since(reference_start);
    const double reference_cpu = cpu_seconds(RUSAGE_CHILDREN) - reference_before;
    const double reference_frames = double(source_seconds) * 25.0 * double(options.cameras);

    auto& site = korvane::test::shared_site_server();
    site.control("POST", "stream_relay/reset", "{}");
    bench::gpu_t gpu("bench_live_decode");
    korvane::vulkan::render_context_t context{gpu.context, VK_FORMAT_UNDEFINED};
    const korvane::server_config_t relay("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                         std::to_string(site.port()));
    live_test::start_live_source(site, cameras);
    auto decoder =
        live_stream_decoder_t::create(live_test::metadata_of(relay, names), context, {10, 2, 0, 0}, {});

    // Until the first set, then the measured seconds.
    const auto first_deadline = bench::clock_type::now() + 15s;
    std::optional<live_stream_decoder_t::frame_t> set;
    while (!set && bench::clock_type::now() < first_deadline) {
        std::this_thread::sleep_for(16ms);
        set = decoder->next_frame(16667us, false, 0us);
    }
    if (!set) {
        std::fprintf(stderr, "no frame set within 15 s\n");
        return 1;
    }

    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    const auto start = bench::clock_type::now();
    std::vector<std::optional<my_rtsp::system_time_t>> last_seen(options.cameras);
    std::size_t decoded = 0;
    second_t all, current;
    int second = 0;
    auto tick = start;
    while (second < options.seconds) {
        tick += 16667us;
        std::this_thread::sleep_until(tick);
        set = decoder->next_frame(16667us, false, 0us);
        const auto now =
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
        if (set && set->frames.size() == options.cameras) {
            ++current.sets;
            std::optional<my_rtsp::system_time_t> earliest, latest;
            bool fresh = false;
            for (std::size_t k = 0; k < options.cameras; ++k) {
                const auto& timing = set->frames[k]->timing();
                if (timing.ntp_time) {
                    earliest = earliest ? std::min(*earliest, *timing.ntp_time) : *timing.ntp_time;
                    latest = latest ? std::max(*latest, *timing.ntp_time) : *timing.ntp_time;
                    if (last_seen[k] != timing.ntp_time) {
                        last_seen[k] = timing.ntp_time;
                        ++decoded;
                        fresh = true;
                    }
                }
                if (timing.wall_time)
                    current.arrival_latency.push_back(ms(now - *timing.wall_time));
            }
            if (earliest)
                current.spread.push_back(ms(*latest - *earliest));
            current.sender_latency.push_back(ms(now - set->time));
            if (fresh && options.cameras > 1 && current.sets % 15 == 1) {
                picture_t first(set->frames[0]);
                for (std::size_t k = 1; k < options.cameras; ++k)
                    current.least_alike =
                        std::min(current.least_alike, psnr(first, picture_t(set->frames[k])));
            }
        }
        if (bench::clock_type::now() - start >= std::chrono::seconds(second + 1)) {
            print(second + 1, current);
            if (options.snapshot && set)
                save_side_by_side(*set, *options.snapshot / ("live_" + std::to_string(second + 1) + ".png"));
            all.spread.insert(all.spread.end(), current.spread.begin(), current.spread.end());
            all.sender_latency.insert(all.sender_latency.end(), current.sender_latency.begin(),
                                      current.sender_latency.end());
            all.arrival_latency.insert(all.arrival_latency.end(), current.arrival_latency.begin(),
                                       current.arrival_latency.end());
            all.least_alike = std::min(all.least_alike, current.least_alike);
            all.sets += current.sets;
            current = {};
            ++second;
        }
    }
    const double live_wall = bench::seconds_since(start);
    const double live_cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    const auto issues = decoder->num_network_issues();
    const auto dropped = decoder->num_decoder_frames_dropped();
    decoder->stop();
    site.control("POST", "stream_relay/reset", "{}");

    std::printf("all    ");
    print(options.seconds, all);
    const double expected = live_wall * 25.0 * double(options.cameras);
    std::printf("frames decoded and popped %zu of about %.0f sent; network issues %llu, decoder drops %llu\n",
                decoded, expected, static_cast<unsigned long long>(issues),
                static_cast<unsigned long long>(dropped));
    const double live_per_frame = decoded ? live_cpu / double(decoded) : NAN;
    const double reference_per_frame = reference_cpu / reference_frames;
    std::printf("CPU per frame: live decoder %.2f ms (%.2f cores busy), ffmpeg -threads 1 %.2f ms "
                "(%.0f frames in %.2f s)\n",
                live_per_frame * 1000.0, live_cpu / live_wall, reference_per_frame * 1000.0, reference_frames,
                reference_wall);
    std::printf("ratio live / ffmpeg CPU per frame: %.2f\n", live_per_frame / reference_per_frame);
    return 0;
}

// Main mode.

constexpr int frame_rate = 25;
constexpr std::chrono::microseconds frame_period(1000000 / frame_rate);
// How many frames a stream the feed may be ahead of the sets popped. A set out means its streams'
// next frames are decoded, so a decoder holds at most this less two frames before a push, short of
// the ten that would make it drop; the slack lets a stream's thread run ahead of a stalled one.
// Below four the first sets never come: the merger and the decoders each wait for a frame more.
constexpr std::size_t feed_ahead = 8;
struct decoder_run_t {
    double seconds = 0;
    std::size_t sets = 0;
    std::uint64_t dropped = 0;
    double cpu = 0;
    // The feeding and popping threads' CPU: all but the decoding threads' work.
    double feeding_cpu = 0;
};

// One decoder fed the capture on every endpoint while its sets are popped; timed from the first
// frame fed to the last set popped.
decoder_run_t decode_capture(const korvane::vulkan::render_context_t& context,
                             const korvane::server_config_t& relay, const std::vector<std::string>& names,
                             const capture_t& capture) {
    auto decoder =
        live_stream_decoder_t::create(live_test::metadata_of(relay, names), context, {10, 2, 0, 0}, {});
    std::vector<my_rtsp::rtsp_packet_sink_t> sinks;
    for (std::size_t k = 0; k < names.size(); ++k)
        sinks.push_back(decoder->client_sink(k, capture.description));
    // Set s is out once each stream's frame s + 1 has come; the decoders may hold the last ones.
    const std::size_t wanted = capture.frames.size() - 3;

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t allowed = feed_ahead;
    bool popping_ended = false;
    bool stalled = false;
    double feeder_cpu = 0;
    decoder_run_t run;
    const double cpu_before = bench::process_cpu_seconds();
    const double popping_cpu_before = bench::thread_cpu_seconds();
    const auto start = bench::clock_type::now();
    std::thread feeder([&] {
        std::unique_lock lock(mutex);
        for (std::size_t j = 0; j < capture.frames.size() && !stalled; ++j) {
            stalled = !changed.wait_for(lock, 10s, [&] { return j < allowed; });
            if (stalled)
                break;
            lock.unlock();
            for (const auto& sink : sinks)
                sink.on_packets(capture.frames[j]);
            lock.lock();
        }
        feeder_cpu = bench::thread_cpu_seconds();
        // A set that never comes would hold the popping thread for good.
        stalled = stalled || !changed.wait_for(lock, 10s, [&] { return popping_ended; });
        lock.unlock();
        if (stalled)
            decoder->stop();
    });
    while (run.sets < wanted) {
        const auto set = decoder->next_frame(frame_period, true, 0us);
        if (!set || set->frames.size() != names.size())
            break;
        {
            std::lock_guard lock(mutex);
            allowed = ++run.sets + feed_ahead;
        }
        changed.notify_one();
    }
    run.seconds = bench::seconds_since(start);
    run.cpu = bench::process_cpu_seconds() - cpu_before;
    const double popping_cpu = bench::thread_cpu_seconds() - popping_cpu_before;
    {
        std::lock_guard lock(mutex);
        popping_ended = true;
    }
    changed.notify_one();
    feeder.join();
    run.feeding_cpu = feeder_cpu + popping_cpu;
    run.dropped = decoder->num_decoder_frames_dropped();
    decoder->stop();
    if (stalled || run.sets < wanted)
        throw std::runtime_error("the decoder stalled after " + std::to_string(run.sets) + " sets");
    return run;
}

struct reference_run_t {
    double seconds = 0;
    double cpu = 0;
};

// The streams decoded by ffmpeg into BGRA, one thread each, all at once; with `frames` set, only
// that many frames each.
reference_run_t decode_reference(const std::vector<std::string>& streams, std::optional<int> frames) {
    std::string command;
    for (const auto& stream : streams)
        command += std::string(quiet_ffmpeg) + "-threads 1 -i '" + stream + "' " +
                   (frames ? "-frames:v " + std::to_string(*frames) + " " : std::string()) +
                   "-pix_fmt bgra -f null - & ";
    command += "wait";
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = bench::clock_type::now();
    if (bench::run(command) != 0)
        throw std::runtime_error("failed: " + command);
    return {bench::seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
}

int run_captured(const options_t& options) {
    korvane::test::scratch_dir_t dir;
    std::printf("encoding one 1920x1080 H.264 camera at %d fps, %d frames\n", frame_rate, options.frames);
    std::fflush(stdout);
    const auto first_stream = (dir / "cam1.h264").string();
    if (bench::run(std::string(quiet_ffmpeg) + "-f lavfi -i testsrc2=size=1920x1080:rate=" +
                   std::to_string(frame_rate) + " -frames:v " + std::to_string(options.frames) +
                   " -pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 8M -g 50 -bf 0"
                   " -bsf:v dump_extra=freq=keyframe '" +
                   first_stream + "'") != 0) {
        std::fprintf(stderr, "encoding failed\n");
        return 1;
    }
    const auto capture = capture_camera(dir.path(), first_stream);

    auto& site = korvane::test::shared_site_server();
    site.control("POST", "stream_relay/reset", "{}");
    bench::gpu_t gpu("bench_live_decode");
    const korvane::vulkan::render_context_t context{gpu.context, VK_FORMAT_UNDEFINED};
    const korvane::server_config_t relay("127.0.0.1", korvane::server_config_t::protocol_t::http, "",
                                         std::to_string(site.port()));
    const std::size_t cores = bench::allowed_cores();
    std::printf("%zu relay frames a camera; best of %d runs a side, interleaved; %zu cores\n",
                capture.frames.size(), options.runs, cores);
    bool all_kept = true;
    for (const std::size_t count : {std::size_t{1}, std::size_t{4}}) {
        std::vector<std::string> names, streams;
        for (std::size_t k = 0; k < count; ++k) {
            names.push_back("cam" + std::to_string(k + 1));
            streams.push_back((dir / (names.back() + ".h264")).string());
            if (k > 0)
                std::filesystem::copy_file(first_stream, streams.back(),
                                           std::filesystem::copy_options::overwrite_existing);
            site.control("POST", "stream_relay/camera",
                         nlohmann::json{{"name", names.back()}, {"hold_description", true}}.dump());
        }
        std::optional<reference_run_t> reference, start_up;
        std::optional<decoder_run_t> ours;
        std::uint64_t dropped = 0;
        for (int r = 0; r < options.runs; ++r) {
            const auto first_frame = decode_reference(streams, 1);
            if (!start_up || first_frame.seconds < start_up->seconds)
                start_up = first_frame;
            const auto theirs = decode_reference(streams, std::nullopt);
            if (!reference || theirs.seconds < reference->seconds)
                reference = theirs;
            const auto run = decode_capture(context, relay, names, capture);
            dropped += run.dropped;
            if (!ours || run.seconds < ours->seconds)
                ours = run;
        }
        const double ours_fps = double(ours->sets) / ours->seconds;
        const double reference_fps = double(options.frames - 1) / (reference->seconds - start_up->seconds);
        const double ratio = ours_fps / reference_fps;
        all_kept = all_kept && dropped == 0;
        const double frames = double(ours->sets) * double(count);
        const double reference_per_frame =
            (reference->cpu - start_up->cpu) / (double(options.frames - 1) * double(count));
        std::printf(
            "%zu camera%s: ours %.1f fps, ffmpeg %.1f fps, ratio %.2f (goal >= 0.9); decoder drops %llu\n",
            count, count > 1 ? "s" : "", ours_fps, reference_fps, ratio,
            static_cast<unsigned long long>(dropped));
        std::printf("  CPU per frame: ours %.2f ms (feeding and popping %.2f ms), ffmpeg %.2f ms\n",
                    ours->cpu / frames * 1e3, ours->feeding_cpu / frames * 1e3, reference_per_frame * 1e3);
        if (cores < count + 1) {
            // Each of our frames at ffmpeg's cost, with the feeding as measured, on these cores.
            const double feeding_per_set = ours->feeding_cpu / double(ours->sets);
            const double work = double(count) * reference_per_frame;
            const double reachable =
                std::min(1.0 / reference_per_frame, double(cores) / (work + feeding_per_set));
            const double theirs = std::min(1.0 / reference_per_frame, double(cores) / work);
            std::printf("  on %zu cores, fewer than cameras + 1: bound %.2f\n", cores, reachable / theirs);
        }
        std::fflush(stdout);
    }
    site.control("POST", "stream_relay/reset", "{}");
    if (!all_kept) {
        std::fprintf(stderr, "a decoder dropped frames: the figures above are not of every frame\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    try {
        return options.live ? run_live(options) : run_captured(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_live_decode: %s\n", e.what());
        return 1;
    }
}
