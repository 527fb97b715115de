// Small-GET rate on one kept-alive connection and large-body download speed against the
// rig's loopback nginx, each next to curl doing the same in the same run. The large body is
// fetched `runs` times by each side, alternating, and the medians are compared; the first of ours
// is also printed as "cold".
//
//   bench_http_client [requests=2000] [big MiB=256] [runs=5]

#include "networking/transport/connection.hpp"
#include "support/rig.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>

#include <sys/resource.h>

using namespace korvane;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

double run_curl(const std::string& config_file) {
    const auto start = clock_type::now();
    const std::string command = "curl -s --config '" + config_file + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("curl failed");
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int big_mib = argc > 2 ? std::atoi(argv[2]) : 256;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    test::rig_t rig;
    auto nginx = rig.start("nginx", {"--big-mib", std::to_string(big_mib)});
    const std::string base = "http://127.0.0.1:" + nginx.at("http_port");

    connection_t connection(server_config_t::from_string(base, false), nullptr);
    connection.set_timeout(boost::posix_time::seconds(120));

    // Small GETs, one after another from each callback.
    std::promise<void> small_done;
    int left = requests, failures = 0;
    std::function<void()> next = [&] {
        connection_interface_t::request_t request;
        request.path = "small.txt";
        connection.async_request_string_update(std::move(request), std::nullopt, [&](auto result) {
            if (result.index() == 0)
                ++failures;
            if (--left == 0)
                small_done.set_value();
            else
                next();
        });
    };
    auto start = clock_type::now();
    next();
    small_done.get_future().wait();
    const double ours_small = seconds_since(start);

    const std::string small_config = rig.dir() + "/small.curl";
    {
        std::ofstream out(small_config);
        for (int i = 0; i < requests; ++i)
            out << "url = \"" << base << "/small.txt\"\noutput = \"/dev/null\"\n";
    }
    const double curl_small = run_curl(small_config);

    // One large body, several times.
    const std::string big_config = rig.dir() + "/big.curl";
    std::ofstream(big_config) << "url = \"" << base << "/big.bin\"\noutput = \"/dev/null\"\n";
    std::size_t big_size = 0;
    auto fetch_big = [&] {
        std::promise<std::size_t> big_done;
        const auto begin = clock_type::now();
        connection_interface_t::request_t request;
        request.path = "big.bin";
        connection.async_request_vector_update(std::move(request), std::nullopt, [&](auto result) {
            big_done.set_value(result.index() == 1 && std::get<1>(result) ? std::get<1>(result)->size() : 0);
        });
        big_size = big_done.get_future().get();
        return seconds_since(begin);
    };
    // The file is read once first, so that neither side's first fetch pays for the server's disk.
    run_curl(big_config);
    const double cold_big = fetch_big();
    std::vector<double> our_runs, curl_runs;
    for (int i = 0; i < runs && big_size == std::size_t(big_mib) << 20; ++i) {
        curl_runs.push_back(run_curl(big_config));
        our_runs.push_back(fetch_big());
    }
    const double ours_big = our_runs.empty() ? cold_big : median(our_runs);
    const double curl_big = curl_runs.empty() ? run_curl(big_config) : median(curl_runs);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mib = double(big_size) / (1 << 20);
    std::printf("small GETs: %d in %.3f s (%.0f/s), curl %.3f s (%.0f/s), ratio %.2f, failures %d\n",
                requests, ours_small, requests / ours_small, curl_small, requests / curl_small,
                curl_small / ours_small, failures);
    std::printf("large body: %.0f MiB in %.3f s (%.1f MiB/s; cold %.1f MiB/s), curl %.3f s (%.1f MiB/s), "
                "ratio %.2f (cold %.2f)\n",
                mib, ours_big, mib / ours_big, mib / cold_big, curl_big, mib / curl_big, curl_big / ours_big,
                curl_big / cold_big);
    std::printf("peak RSS: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return big_size == std::size_t(big_mib) << 20 && failures == 0 ? 0 : 1;
}
