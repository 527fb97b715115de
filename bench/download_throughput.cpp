// Segment download throughput: the downloader with 5 lanes (and with 1) fetching every fixture
// segment of a recording from the rig's loopback nginx into memory stores, against curl
// fetching the same URLs in the same run (--parallel --parallel-max 5, and one at a time).
// Prints bytes per second of each and the ratios (goal >= 0.9). The client is a long-running
// process whose freed segment buffers are reused, so the goal is judged on a second run in the
// same process; the first run, which also pays for faulting in fresh memory, is printed as "cold".
// Each side then runs `runs` times, alternating; the medians are compared.
//
//   bench_download_throughput [recording seconds=60] [size=1280x720] [bitrate=6M] [runs=5]

#include "networking/recording/memory_segment_store.hpp"
#include "networking/recording/segment_downloader.hpp"
#include "schemas/segment_playlist.hpp"
#include "support/rig.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvane;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct recording_t {
    std::string id;
    float duration = 0;
    std::vector<std::pair<std::string, nlohmann::json>> streams;
    std::size_t bytes = 0;
};

struct downloader_run_t {
    double seconds = 0;
    std::size_t requests = 0;
};

downloader_run_t run_downloader(const recording_t& rec, const std::string& port, std::size_t lanes) {
    std::vector<std::unique_ptr<schemas::segment_playlist_t>> playlists;
    std::vector<std::unique_ptr<memory_segment_store_t>> stores;
    std::vector<segment_data_store_t*> pointers;
    for (const auto& [name, segments] : rec.streams) {
        playlists.push_back(std::make_unique<schemas::segment_playlist_t>(time_point_t(0)));
        for (const auto& s : segments)
            playlists.back()->add_segment(s.at("path").get<std::string>(),
                                          time_point_t::from_seconds(s.at("duration").get<float>()),
                                          schemas::segment_info_t::missing, std::nullopt);
        stores.push_back(std::make_unique<memory_segment_store_t>(*playlists.back(), name, false));
        pointers.push_back(stores.back().get());
    }
    server_config_t config("127.0.0.1", server_config_t::protocol_t::http, "", port);
    segment_downloader_t downloader(config, schemas::uuid_t(rec.id), pointers, lanes, nullptr);
    downloader.set_radius(rec.duration + 10.f);
    auto start = clock_type::now();
    downloader.set_center_time(rec.duration / 2);
    if (!downloader.wait_until_idle(std::chrono::minutes(10)))
        throw std::runtime_error("downloader did not finish");
    double seconds = seconds_since(start);
    for (std::size_t s = 0; s < playlists.size(); ++s)
        for (std::size_t i = 0; i < playlists[s]->size(); ++i)
            if (playlists[s]->state(i) != schemas::segment_info_t::available)
                throw std::runtime_error("segment " + std::to_string(i) + " of stream " + std::to_string(s) +
                                         " missing");
    if (downloader.num_failures() != 0)
        throw std::runtime_error("downloads failed");
    return {seconds, downloader.num_successes()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double run_curl(const std::string& config_file, std::size_t parallel) {
    std::string command = "curl -s --no-progress-meter --fail --config '" + config_file + "'";
    if (parallel > 1)
        command += " --parallel --parallel-max " + std::to_string(parallel);
    auto start = clock_type::now();
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("curl failed");
    return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
    const std::string duration = argc > 1 ? argv[1] : "60";
    const std::string size = argc > 2 ? argv[2] : "1280x720";
    const std::string bitrate = argc > 3 ? argv[3] : "6M";
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    try {
        test::rig_t rig;
        auto nginx = rig.start("nginx", {"--big-mib", "1"});
        const std::string port = nginx.at("http_port");
        const std::string root = nginx.at("root");

        const std::string fixtures = rig.dir() + "/fixtures";
        std::string make = "/usr/bin/python3 '" + std::string(KORVANE_SOURCE_DIR) +
                           "/tools/make_site_fixtures' '" + fixtures + "' --duration " + duration +
                           " --size " + size + " --bitrate " + bitrate;
        if (std::system(make.c_str()) != 0)
            throw std::runtime_error("make_site_fixtures failed");
        std::filesystem::create_directory_symlink(fixtures + "/segments", root + "/segments");

        std::ifstream in(fixtures + "/fixtures.json");
        auto fx = nlohmann::json::parse(in);
        recording_t rec;
        rec.id = fx.at("recording_id");
        rec.duration = fx.at("duration_seconds").get<float>();
        const std::string curl_config = rig.dir() + "/curl.conf";
        std::ofstream curl(curl_config);
        std::size_t segments = 0;
        for (const char* name : {"cam0", "cam1"}) {
            const auto& list = fx.at("streams").at(name);
            rec.streams.emplace_back(name, list);
            for (const auto& s : list) {
                rec.bytes += s.at("size").get<std::size_t>();
                curl << "url = \"http://127.0.0.1:" << port << "/segments/" << rec.id << "/"
                     << s.at("path").get<std::string>() << "\"\noutput = \"/dev/null\"\n";
                ++segments;
            }
        }
        curl.close();

        // Warm the page cache so neither side pays for the disk.
        run_curl(curl_config, 5);
        const double mb = static_cast<double>(rec.bytes) / 1e6;
        std::printf("download_throughput: %zu segments, %.1f MB\n", segments, mb);
        for (std::size_t lanes : {std::size_t(5), std::size_t(1)}) {
            const auto cold = run_downloader(rec, port, lanes);
            const double cold_s = cold.seconds;
            // Segments fetched more than once cost their bytes again: counted over all runs.
            std::size_t requests = cold.requests;
            std::vector<double> curl_runs, our_runs;
            for (int i = 0; i < runs; ++i) {
                curl_runs.push_back(run_curl(curl_config, lanes));
                const auto run = run_downloader(rec, port, lanes);
                our_runs.push_back(run.seconds);
                requests += run.requests;
            }
            const double curl_s = median(curl_runs), ours_s = median(our_runs);
            std::printf("%zu lane(s): downloader %.1f MB/s (cold %.1f), curl %.1f MB/s, ratio %.2f "
                        "(cold %.2f; goal >= 0.9); %.2f requests per segment\n",
                        lanes, mb / ours_s, mb / cold_s, mb / curl_s, curl_s / ours_s, curl_s / cold_s,
                        static_cast<double>(requests) / static_cast<double>(segments * (runs + 1)));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download_throughput: %s\n", e.what());
        return 1;
    }
}
