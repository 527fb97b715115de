// Throughput of the log capture against coreutils tee in the same run: 8 threads write trace
// lines (one write per line, as the log does) while the main thread is busy and reads nothing;
// once through the capture of a child process (console on /dev/null, the log file on disk), once
// through a pipe into `tee FILE > /dev/null`. Prints MB/s of both, their ratio, and each run's
// worst stall of a single write.
//
//   bench_log_tee [megabytes per thread=16]

#include "desktop/Application/LogCapture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int writers = 8;
constexpr std::size_t line_size = 128;
// The main thread stays busy at least this long, as a main thread drawing or waiting would.
constexpr auto busy_for = std::chrono::seconds(2);

struct result_t {
    double seconds = 0;
    double worst_stall_ms = 0;
};

// Each writer writes its share line by line into fd; the worst single write, in ms.
double write_share(int fd, int writer, std::size_t bytes) {
    std::string line(line_size - 1, static_cast<char>('a' + writer));
    line += '\n';
    double worst = 0;
    for (std::size_t written = 0; written < bytes; written += line_size) {
        std::snprintf(line.data(), 24, "t%d %016zu", writer, written);
        line[20] = ' ';
        const auto before = clock_type::now();
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("write");
                std::exit(1);
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        worst =
            std::max(worst, std::chrono::duration<double, std::milli>(clock_type::now() - before).count());
    }
    return worst;
}

std::uintmax_t size_of(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// The writers on fd, while this thread spins until they are done and busy_for has passed; the
// time until the file holds every byte is taken by a watcher of its own.
result_t run_writers(int fd, std::size_t bytes_per_writer, const fs::path& file) {
    std::vector<double> stalls(writers, 0);
    std::atomic<int> done{0};
    const std::uintmax_t expected = writers * bytes_per_writer;
    const auto start = clock_type::now();
    std::atomic<double> complete_after{0};
    std::thread watcher([&] {
        while (size_of(file) < expected)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        complete_after.store(std::chrono::duration<double>(clock_type::now() - start).count());
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
        threads.emplace_back([&, i] {
            stalls[i] = write_share(fd, i, bytes_per_writer);
            ++done;
        });
    volatile unsigned long spin = 0;
    while (done.load() < writers || clock_type::now() - start < busy_for)
        spin = spin + 1;
    for (auto& thread : threads)
        thread.join();
    watcher.join();
    return {complete_after.load(), *std::max_element(stalls.begin(), stalls.end())};
}

// The child: capture on, then the writers on descriptor 2. Prints its figures on descriptor 3.
int capture_child(std::size_t bytes_per_writer) {
    if (!LogCapture::intercept_log())
        return 1;
    const result_t result = run_writers(STDERR_FILENO, bytes_per_writer, *LogCapture::log_file());
    dprintf(3, "%.6f %.6f\n", result.seconds, result.worst_stall_ms);
    return 0;
}

pid_t spawn(const std::vector<std::string>& arguments, int stdin_fd, const char* stdout_path, int extra_fd,
            const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (extra_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

result_t run_capture(const fs::path& home, std::size_t bytes_per_writer) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(length, 0)] = '\0';
    int report[2];
    if (::pipe(report) != 0)
        std::exit(1);
    const pid_t pid = spawn({self, "--capture-child", std::to_string(bytes_per_writer)}, -1, "/dev/null",
                            report[1], {"HOME=" + home.string()});
    ::close(report[1]);
    char text[128] = {};
    const ssize_t got = ::read(report[0], text, sizeof text - 1);
    ::close(report[0]);
    if (wait_for(pid) != 0 || got <= 0) {
        std::fprintf(stderr, "the capture child failed\n");
        std::exit(1);
    }
    result_t result;
    std::sscanf(text, "%lf %lf", &result.seconds, &result.worst_stall_ms);
    return result;
}

result_t run_tee(const fs::path& folder, std::size_t bytes_per_writer) {
    const fs::path file = folder / "tee.log";
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        std::exit(1);
    const pid_t pid = spawn({"tee", file.string()}, ends[0], "/dev/null", -1, {});
    ::close(ends[0]);
    const result_t result = run_writers(ends[1], bytes_per_writer, file);
    ::close(ends[1]);
    if (wait_for(pid) != 0 || size_of(file) != writers * bytes_per_writer) {
        std::fprintf(stderr, "tee failed\n");
        std::exit(1);
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--capture-child") == 0)
        return capture_child(std::stoul(argv[2]));
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 16;
    const std::size_t bytes_per_writer = megabytes << 20;
    const double total_mb = static_cast<double>(writers * bytes_per_writer) / 1e6;

    const fs::path folder = fs::temp_directory_path() / ("log_tee_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<double> ratios;
    for (int round = 0; round < 3; ++round) {
        const fs::path home = folder / ("home" + std::to_string(round));
        fs::create_directories(home);
        const result_t tee = run_tee(folder, bytes_per_writer);
        const result_t capture = run_capture(home, bytes_per_writer);
        const double ratio = (total_mb / capture.seconds) / (total_mb / tee.seconds);
        ratios.push_back(ratio);
        std::printf("round %d: capture %.0f MB/s (worst write %.2f ms), tee %.0f MB/s (worst write %.2f ms), "
                    "ratio %.2f\n",
                    round, total_mb / capture.seconds, capture.worst_stall_ms, total_mb / tee.seconds,
                    tee.worst_stall_ms, ratio);
        fs::remove_all(home);
        fs::remove(folder / "tee.log");
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf(
        "%d writers x %zu MiB, main thread busy: capture / tee throughput, median of 3: %.2f (target >= "
        "0.8)\n",
        writers, megabytes, ratios[1]);
    fs::remove_all(folder);
    return 0;
}
