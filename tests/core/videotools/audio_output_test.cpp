/*
 * Drives the buffer filler and the audio output with generated sound and checks how much they take
 * and what comes out. The filler tests pull from sine_source_t or a lambda on the test thread and
 * compare frame counts, leftovers and sample values. The output tests hand the source over as a
 * callback and watch it through its pull counter and exhausted(), so its state is locked or
 * atomic. They choose the SDL driver through the environment before the output is made: the dummy
 * one for start and stop, the disk one to read the played samples back from a file.
 */
#include "videotools/audio_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scratch_dir.hpp"

using korvane::decoded_audio_t;
using korvane::pts_interval_t;
using value_type_t = decoded_audio_t::value_type_t;
using namespace std::chrono_literals;

namespace {

const decoded_audio_t::format_t stereo{value_type_t::float32, true, 2, 48000};

// A 1 kHz sine in interleaved stereo float, `total` frames given out in blocks of `block`.
class sine_source_t {
public:
    sine_source_t(std::int64_t total, std::int64_t block) : _total(total), _block(block) {}

    // Gives the next block, cut short at the end, and nullopt from then on. With 100000 frames in
    // blocks of 1024, 97 full blocks are followed by one of 672.
    std::optional<decoded_audio_t> pull() {
        std::lock_guard<std::mutex> lock(_mutex);
        // Counted before the end check, so a pull that yields nothing counts too. The tempo test
        // waits for such pulls.
        ++pulls;
        const std::int64_t n = std::min(_block, _total - _next);
        if (n <= 0)
            return std::nullopt;
        std::vector<float> samples;
        for (std::int64_t i = 0; i < n; ++i) {
            // The phase comes from the frame's position in the whole stream, not in the block, so
            // blocks join without a jump.
            const float v =
                0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(_next + i) / 48000.0f);
            samples.insert(samples.end(), 2, v);
        }
        decoded_audio_t::buffer_t bytes(samples.size() * sizeof(float));
        std::memcpy(bytes.data(), samples.data(), bytes.size());
        decoded_audio_t block(stereo, pts_interval_t{_next, n, 48000}, {std::move(bytes)});
        _next += n;
        return block;
    }

    // True once the last frame is handed out, which is earlier than when it has been played.
    bool exhausted() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _next >= _total;
    }

    std::atomic<int> pulls{0};

private:
    std::mutex _mutex;
    std::int64_t _total;
    std::int64_t _block;
    std::int64_t _next = 0;
};

TEST(audio_buffer_filler_t, carries_a_partly_played_block_over) {
    sine_source_t source(100000, 1024);
    korvane::audio_buffer_filler_t filler;
    filler.prepare(stereo);
    std::vector<float> out(4800 * 2);
    const auto pull = [&] { return source.pull(); };
    EXPECT_EQ(filler.fill(out.data(), 4800, pull), 4800u);
    // Five blocks make 5120 frames: 4800 are used and 320 stay pending, beginning at frame 4800.
    EXPECT_EQ(source.pulls, 5);
    EXPECT_EQ(filler.pending_start(), 4800);
    EXPECT_EQ(filler.pending_frames(), 320);
    // The next buffer opens with those 320 frames: 4480 more take five pulls again.
    EXPECT_EQ(filler.fill(out.data(), 4800, pull), 4800u);
    EXPECT_EQ(source.pulls, 10);
    // Four blocks would give only 4096 of the missing 4480 frames; the fifth brings 5120 and
    // leaves 640.
    EXPECT_EQ(filler.pending_frames(), 640);
}

TEST(audio_buffer_filler_t, a_pull_without_audio_fills_nothing) {
    korvane::audio_buffer_filler_t filler;
    filler.prepare(stereo);
    std::vector<float> out(480 * 2);
    EXPECT_EQ(filler.fill(out.data(), 480, [] { return std::optional<decoded_audio_t>(); }), 0u);
    // This source returns an empty block every time, so a filler that kept asking for more would
    // never come back.
    EXPECT_EQ(filler.fill(out.data(), 480, [] { return decoded_audio_t(stereo, 5, 0); }), 0u);
    // A block of another layout is logged and fills nothing.
    const decoded_audio_t mono({value_type_t::float32, true, 1, 48000}, pts_interval_t{0, 10, 48000});
    EXPECT_EQ(filler.fill(out.data(), 480, [&] { return mono; }), 0u);
}

TEST(audio_buffer_filler_t, converts_planar_int16_to_interleaved_float) {
    const decoded_audio_t::format_t planar{value_type_t::int16, false, 2, 44100};
    decoded_audio_t::buffer_t left(8), right(8);
    for (int i = 0; i < 4; ++i) {
        // Left is 16384 / 32768 = 0.5 throughout, while right falls from 0 to -0.75 in steps of
        // 0.25. Unequal channels show a swap or a wrong interleaving.
        const std::int16_t l = 16384, r = static_cast<std::int16_t>(-8192 * i);
        std::memcpy(left.data() + 2 * i, &l, 2);
        std::memcpy(right.data() + 2 * i, &r, 2);
    }
    bool given = false;
    korvane::audio_buffer_filler_t filler;
    filler.prepare(planar);
    // No expected sample equals -9, so a slot left unwritten is noticed.
    std::vector<float> out(8, -9.0f);
    const auto filled = filler.fill(out.data(), 4, [&]() -> std::optional<decoded_audio_t> {
        if (std::exchange(given, true))
            return std::nullopt;
        return decoded_audio_t(planar, pts_interval_t{0, 4, 44100}, {left, right});
    });
    ASSERT_EQ(filled, 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(out[2 * i], 0.5f);
        EXPECT_FLOAT_EQ(out[2 * i + 1], -0.25f * static_cast<float>(i));
    }
}

TEST(audio_output_t, started_follows_start_and_stop) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    sine_source_t source(48000, 1024);
    auto output = korvane::make_audio_output();
    EXPECT_FALSE(output->started());
    output->start(
        stereo, [&] { return source.pull(); }, 1.0f);
    EXPECT_TRUE(output->started());
    output->stop();
    EXPECT_FALSE(output->started());

    // Zero, negative and NaN rates are each refused with an exception, and the output remains
    // stopped.
    for (float rate : {0.0f, -1.0f, std::nanf("")}) {
        try {
            output->start(
                stereo, [&] { return source.pull(); }, rate);
            FAIL() << "started at rate " << rate;
        } catch (const std::runtime_error& e) {
            // rfind with position 0 matches only at the start, so this tests the prefix and leaves
            // the rest of the message open.
            EXPECT_EQ(std::string(e.what()).rfind("operation 'setting playback rate' failed with error: ", 0),
                      0u);
        }
        EXPECT_FALSE(output->started());
    }
}

// The strongest frequency between 500 Hz and 2 kHz, in 5 Hz steps.
double peak_frequency(const std::vector<float>& left) {
    // The power starts below zero so that the first frequency is taken even for silence, which
    // therefore yields 500.
    double best = 0, best_power = -1;
    for (double f = 500; f <= 2000; f += 5) {
        const double w = 2 * M_PI * f / 48000;
        double s1 = 0, s2 = 0;
        for (float x : left) {
            // Goertzel's recurrence: one pass over the samples leaves two state values, from which
            // the power at this single frequency follows without a full transform.
            const double s = x + 2 * std::cos(w) * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

// Half a second of sound must last 0.5 / rate seconds, so 1 s at rate 0.5 and 0.25 s at rate 2,
// still at 1 kHz. Plain resampling would move the peak to 500 or 2000 Hz, both inside the searched
// range.
TEST(audio_output_t, rates_change_tempo_and_keep_pitch) {
    for (float rate : {1.0f, 0.5f, 2.0f}) {
        SCOPED_TRACE(rate);
        korvane::test::scratch_dir_t dir;
        const auto file = dir / "out.raw";
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ::setenv("SDL_DISKAUDIODELAY", "2", 1);
        sine_source_t source(24000, 1024);
        auto output = korvane::make_audio_output();
        output->start(
            stereo, [&] { return source.pull(); }, rate);
        // Until the source is spent and the output has played out what the tempo change holds.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (!source.exhausted() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // Four further pulls show that the output kept running after the source ended. Both waits
        // share one deadline, so a stalled output leads to failed checks and not to a hang.
        const int pulls = source.pulls;
        while (source.pulls < pulls + 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        output->stop();
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_DISKAUDIODELAY");

        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        std::vector<float> left;
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2)
            left.push_back(samples[i]);
        std::size_t first = left.size(), last = 0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Silence before and after the tone is left out by level. Zero crossings inside it do
            // no harm, since only the first and last loud samples count.
            if (std::abs(left[i]) > 0.1f) {
                first = std::min(first, i);
                last = i;
            }
        }
        // If no sample was loud, first is still left.size() and last is 0, so the test stops here.
        ASSERT_LT(first, last);
        const double seconds = static_cast<double>(last - first + 1) / 48000.0;
        EXPECT_NEAR(seconds, 0.5 / rate, 0.05 * 0.5 / rate);
        const std::vector<float> sound(left.begin() + static_cast<std::ptrdiff_t>(first),
                                       left.begin() + static_cast<std::ptrdiff_t>(last));
        EXPECT_NEAR(peak_frequency(sound), 1000.0, 10.0);
    }
}

} // namespace
