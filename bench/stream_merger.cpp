// The render thread's pop of the video stream merger (block false) over eight live streams fed at
// 25 frames a second by one pusher thread each, against a reference pop in the same run: eight
// mutex-guarded rings fed the same way, each advanced to the clock, and the set of eight shared
// pointers copied out. A pop should cost a small multiple of that (goal: median and p99 ratios
// <= 2): it copies shared pointers only and never waits.
//
//   bench_stream_merger [pops] [rounds]
//
// Pops are paced 100 us apart, so that the pushers refill the inputs between them as decoders
// do. Run it pinned to two cores (taskset): the pushers share them with the popper.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/circular_buffer.hpp>

#include "videotools/scrubber/frames/video_stream_merger.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using system_time_t = my_rtsp::system_time_t;
using frame_ptr = korvane::frame_ptr_t<VkDescriptorImageInfo>;
using merger_t = korvane::video_stream_merger_t<VkDescriptorImageInfo>;

constexpr std::size_t streams = 8;
constexpr std::size_t buffer_size = 10;
constexpr auto refresh = std::chrono::microseconds(16'667);
const system_time_t epoch{std::chrono::seconds(1'700'000'000)};

class bench_frame_t : public korvane::generic_scrubber_frame_t<VkDescriptorImageInfo> {
public:
    explicit bench_frame_t(my_rtsp::timing_t timing)
        : generic_scrubber_frame_t({0, 0, 90000}, std::move(timing)) {}
    korvane::generic_color_texture_info_t<VkDescriptorImageInfo> texture() override { return {}; }
};

frame_ptr frame_at(std::size_t stream, long long index) {
    my_rtsp::timing_t timing;
    timing.ntp_time = epoch + std::chrono::milliseconds(index * 40 + static_cast<long long>(stream) * 3);
    return std::make_shared<bench_frame_t>(std::move(timing));
}

// The reference: a bounded ring per stream behind its own mutex.
struct ring_t {
    std::mutex mutex;
    std::condition_variable condition;
    boost::circular_buffer<frame_ptr> frames{buffer_size};
    bool shut_down = false;

    bool push(frame_ptr frame) {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return shut_down || !frames.full(); });
        if (shut_down)
            return false;
        frames.push_back(std::move(frame));
        lock.unlock();
        condition.notify_one();
        return true;
    }
    void shutdown() {
        {
            std::lock_guard lock(mutex);
            shut_down = true;
        }
        condition.notify_all();
    }
};

struct reference_t {
    std::vector<std::unique_ptr<ring_t>> rings;
    std::vector<frame_ptr> current{streams};
    system_time_t time = epoch;

    reference_t() {
        for (std::size_t s = 0; s < streams; ++s)
            rings.push_back(std::make_unique<ring_t>());
    }
    bool push(std::size_t stream, frame_ptr frame) { return rings[stream]->push(std::move(frame)); }
    void shutdown() {
        for (auto& ring : rings)
            ring->shutdown();
    }
    // Each ring's frames up to the clock taken, then the set copied.
    std::vector<frame_ptr> pop() {
        time += refresh;
        for (std::size_t s = 0; s < streams; ++s) {
            auto& ring = *rings[s];
            std::unique_lock lock(ring.mutex);
            bool took = false;
            while (!ring.frames.empty() && *ring.frames.front()->absolute_time() <= time) {
                current[s] = std::move(ring.frames.front());
                ring.frames.pop_front();
                took = true;
            }
            lock.unlock();
            if (took)
                ring.condition.notify_one();
        }
        return current;
    }
};

struct figures_t {
    double median = 0;
    double p99 = 0;
    int answered = 0;
};

// Times `pops` pops of the target while its pushers feed it; then shuts it down.
template <class target_t, class pop_t> figures_t run(target_t& target, int pops, pop_t&& pop) {
    std::vector<std::thread> pushers;
    for (std::size_t s = 0; s < streams; ++s) {
        pushers.emplace_back([&target, s] {
            for (long long k = 0; target.push(s, frame_at(s, k)); ++k) {
            }
        });
    }
    // Both start with full inputs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(pops));
    figures_t figures;
    for (int k = 0; k < pops; ++k) {
        const auto start = clock_type::now();
        const bool answered = pop();
        times.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        figures.answered += answered ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    target.shutdown();
    for (auto& pusher : pushers)
        pusher.join();
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.p99 = times[times.size() * 99 / 100];
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    const int pops = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (pops < 100 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_stream_merger [pops >= 100] [rounds >= 1]\n");
        return 2;
    }
    std::printf("%zu streams at 25 fps, inputs of %zu, %d pops a round, %d rounds\n", streams, buffer_size,
                pops, rounds);
    std::vector<double> merger_medians, merger_p99s, reference_medians, reference_p99s;
    for (int round = 0; round < rounds; ++round) {
        merger_t merger(streams, buffer_size);
        std::size_t frames = 0;
        const auto merged = run(merger, pops, [&] {
            const auto set = merger.pop(refresh, false, std::chrono::microseconds(0));
            frames += set ? set->frames.size() : 0;
            return set.has_value();
        });
        reference_t reference;
        const auto plain = run(reference, pops, [&] {
            frames += reference.pop().size();
            return true;
        });
        std::printf(
            "round %d: merger median %.3f us p99 %.3f us (%d sets), reference median %.3f us p99 %.3f us\n",
            round, merged.median, merged.p99, merged.answered, plain.median, plain.p99);
        if (frames == 0)
            return 1;
        merger_medians.push_back(merged.median);
        merger_p99s.push_back(merged.p99);
        reference_medians.push_back(plain.median);
        reference_p99s.push_back(plain.p99);
    }
    const auto median_of = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double median = median_of(merger_medians), p99 = median_of(merger_p99s);
    const double reference_median = median_of(reference_medians), reference_p99 = median_of(reference_p99s);
    std::printf("pop median %.3f us (reference %.3f us): ratio %.2f (goal <= 2)\n", median, reference_median,
                median / reference_median);
    std::printf("pop p99 %.3f us (reference %.3f us): ratio %.2f (goal <= 2)\n", p99, reference_p99,
                p99 / reference_p99);
    return 0;
}
