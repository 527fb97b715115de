#pragma once

// What the decoding benchmarks share: timing, percentiles, CPU time and resident size, the cores
// they may run on, running a command (ffmpeg), a scratch folder of their own and one Vulkan device
// with the frame context the decoders draw on.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "my_vulkan/device.hpp"
#include "my_vulkan/instance.hpp"
#include "my_vulkan/selection.hpp"
#include "videotools/scrubber/frames/core_video_texture_cache.hpp"

namespace bench {

using clock_type = std::chrono::steady_clock;

// The value at fraction p of the sorted values (nearest rank below); 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

inline int run(const std::string& command) {
    return std::system(command.c_str());
}

// The process's CPU time, all its threads.
inline double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The calling thread's CPU time.
inline double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The cores the process may run on (taskset's), which the commands it runs inherit.
inline std::size_t allowed_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::thread::hardware_concurrency();
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// A field of /proc/self/status in MB: "VmRSS:" now, "VmHWM:" the peak.
inline double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size())) / 1024.0;
    return 0;
}

// Starts the peak of the resident set afresh from what is resident now, so that the peak read
// afterwards belongs to the run in between and not to the phases before it.
inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A new folder under the system's temporary folder, named after the benchmark and the process.
inline std::filesystem::path scratch_folder(const std::string& name) {
    auto folder = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

// The first device of a new instance, and the frame context over it.
struct gpu_t {
    explicit gpu_t(const char* name)
        : instance(name, {}, {}),
          physical(my_vulkan::pick_physical_device(instance.get(), VK_NULL_HANDLE, {})),
          device(physical, my_vulkan::find_queue_families(physical, nullptr), {}, {}), context{0, true,
                                                                                               device} {}

    my_vulkan::instance_t instance;
    VkPhysicalDevice physical;
    my_vulkan::device_t device;
    korvane::vulkan_frame_context_t context;
};

} // namespace bench
