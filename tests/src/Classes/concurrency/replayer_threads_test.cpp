#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Classes/Replayer.hpp"
#include "core/videotools/scrubber/data_segments.hpp"
#include "src/Classes/audio_streams.hpp"
#include "src/Classes/scripted_player.hpp"

namespace {

using namespace bridge_test;
using namespace std::chrono_literals;

// The display refresh, the user interface and the audio output's callback use one clock at once:
// frame requests with their buffering tests; seeks, play, pause, rate, suspension and added
// tracking streams; pulls. The clock is destroyed while the pulls go on.
TEST(ReplayerThreads, RefreshesCommandsAndPullsRunSideBySide) {
    auto tracking = korvane::test::generated_stream("tracking");
    auto color = korvane::test::generated_stream("color");
    auto audio = long_sine_stream();
    auto video = video_stream(0, 20);
    auto script = std::make_shared<script_t>();
    auto clock = std::make_unique<Replayer>(
        scripted_scrubber(script, 1.0f), std::vector<korvane::segment_provider_t>{video.provider()},
        std::vector<Replayer::sensor_source_t>{{tracking.provider(), std::nullopt}}, color.provider(), 0.0f,
        20.0f);
    clock->setAudioStream(audio.provider());
    clock->play();

    std::atomic<bool> done{false};
    std::atomic<bool> pulling{true};
    std::atomic<int> frames{0};
    std::atomic<int> blocks{0};
    std::thread refresh([&] {
        while (!done) {
            clock->isPlayheadAtStreamEnd();
            clock->isBuffering();
            if (clock->frameAfterTime(1.0f / 60))
                ++frames;
            clock->position_in_recording_time();
            clock->isLagging();
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread output([&] {
        while (pulling) {
            if (clock->audioAfterTime(0))
                ++blocks;
            clock->audioPosition();
            std::this_thread::sleep_for(1ms);
        }
    });

    for (int i = 0; i < 40; ++i) {
        switch (i % 8) {
        case 0:
            clock->seekToRecordingTime(static_cast<float>(i % 5) + 1.5f, i % 2 == 0);
            break;
        case 1:
            clock->pause();
            break;
        case 2:
            clock->suspendVideo();
            break;
        case 3:
            clock->seekToViewTime(3.0f, false);
            break;
        case 4:
            clock->resumeVideo();
            break;
        case 5:
            clock->set_rate(i % 3 == 0 ? 2.0f : 1.0f);
            break;
        case 6:
            clock->addTrackingStream({tracking.provider(), std::nullopt});
            break;
        default:
            clock->play();
        }
        std::this_thread::sleep_for(20ms);
    }
    // Playing again: on a busy machine the first frame and block may only come now, once the
    // tracking and audio loaders have caught up.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((frames.load() == 0 || blocks.load() == 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    done = true;
    refresh.join();
    clock->destroy();
    std::this_thread::sleep_for(10ms);
    pulling = false;
    output.join();
    clock.reset();
    EXPECT_GT(frames.load(), 0);
    EXPECT_GT(blocks.load(), 0);
}

} // namespace
