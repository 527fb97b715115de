#include "Classes/Replayer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "audio_streams.hpp"
#include "core/videotools/scrubber/audio_fixtures.hpp"
#include "scripted_player.hpp"
#include "support/eventually.hpp"

namespace {

using namespace bridge_test;
using namespace std::chrono_literals;
using korvane::decoded_audio_t;

using korvane::test::eventually;

bool is_silent(const decoded_audio_t& block) {
    for (const auto& buffer : block.data())
        if (std::any_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b != 0; }))
            return false;
    return true;
}

// The largest difference from ffmpeg's own decode of the 8 s stream, interleaved stereo.
float difference_from_reference(const decoded_audio_t& block) {
    const auto& reference = korvane::test::audio_fixtures_t::get().long_pcm();
    float worst = 0;
    for (std::int64_t i = 0; i < block.interval().duration * 2; ++i) {
        float v = 0;
        std::memcpy(&v, block.data()[0].data() + i * 4, 4);
        worst = std::max(worst,
                         std::abs(v - reference.at(static_cast<std::size_t>(block.interval().pts * 2 + i))));
    }
    return worst;
}

// A paused clock over a scripted player at `start` seconds, with the video of 100 s.
struct feed_rig_t {
    explicit feed_rig_t(float start = 1.0f) {
        video = video_stream(0, 100);
        clock = std::make_unique<Replayer>(
            scripted_scrubber(script, start), std::vector<korvane::segment_provider_t>{video.provider()},
            std::vector<Replayer::sensor_source_t>{}, std::nullopt, 0.0f, 100.0f);
    }
    ~feed_rig_t() { clock->destroy(); }

    bool format_known() const { return clock->audioFormat().has_value(); }

    // The next block that is not silence, pulling as the output would.
    std::optional<decoded_audio_t> next_sound() {
        std::optional<decoded_audio_t> found;
        eventually([&] {
            auto block = clock->audioAfterTime(0);
            if (block && !is_silent(*block))
                found = std::move(block);
            return found.has_value();
        });
        return found;
    }

    std::shared_ptr<script_t> script = std::make_shared<script_t>();
    korvane::test::memory_segment_provider_t video;
    std::unique_ptr<Replayer> clock;
};

TEST(ReplayerAudio, PausedPullsGiveSilenceAndLeaveTheDecodedBlocksQueued) {
    feed_rig_t rig;
    auto audio = long_sine_stream();
    rig.clock->setAudioStream(audio.provider());
    EXPECT_FALSE(rig.clock->audioAfterTime(0)); // no format yet
    rig.clock->startAudio();
    ASSERT_TRUE(eventually([&] { return rig.format_known(); }));
    const auto format = *rig.clock->audioFormat();
    EXPECT_EQ(format.num_channels, 2u);
    EXPECT_EQ(format.sample_rate, 48000.0f);
    std::this_thread::sleep_for(300ms); // the queue fills

    for (int i = 0; i < 5; ++i) {
        const auto silence = rig.clock->audioAfterTime(0);
        ASSERT_TRUE(silence);
        EXPECT_EQ(silence->format(), format);
        EXPECT_EQ(silence->interval().pts, 0);
        EXPECT_EQ(silence->interval().duration, 4800);
        EXPECT_EQ(silence->interval().timescale, 48000);
        EXPECT_TRUE(is_silent(*silence));
    }
    EXPECT_FALSE(rig.clock->audioPosition());

    // Playing hands out the queued blocks from the start time on, as ffmpeg decodes the stream.
    rig.clock->play();
    std::int64_t next = 48000;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto block = rig.next_sound();
        ASSERT_TRUE(block);
        EXPECT_EQ(block->interval().pts, next);
        EXPECT_EQ(block->interval().duration, 4800);
        EXPECT_LT(difference_from_reference(*block), 1e-3f);
        EXPECT_EQ(rig.clock->audioPosition(), ticks(next * 90000 / 48000));
        next += 4800;
    }
}

TEST(ReplayerAudio, AStopAgainstAFullQueueReturnsPromptly) {
    feed_rig_t rig;
    auto audio = long_sine_stream();
    rig.clock->setAudioStream(audio.provider());
    rig.clock->startAudio();
    ASSERT_TRUE(eventually([&] { return rig.format_known(); }));
    std::this_thread::sleep_for(500ms); // the decoding thread waits on the full queue
    const auto before = std::chrono::steady_clock::now();
    rig.clock->stopAudio();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);

    // The stopped feed's blocks are gone: playing pulls find silence.
    rig.script->set_playing(true);
    const auto block = rig.clock->audioAfterTime(0);
    ASSERT_TRUE(block);
    EXPECT_TRUE(is_silent(*block));
}

// The output's pull answers while the scrubber is held (as by a seek or its teardown) and while
// another thread holds the audio mutex waiting for it.
TEST(ReplayerAudio, APullWaitsNeitherForTheScrubberNorTheAudioMutex) {
    feed_rig_t rig;
    auto audio = long_sine_stream();
    rig.clock->setAudioStream(audio.provider());
    rig.clock->play();
    ASSERT_TRUE(eventually([&] { return rig.format_known(); }));
    rig.clock->frameAfterTime(0); // stocks the silence
    std::unique_lock held(rig.script->mutex);
    auto buffering = std::async(std::launch::async, [&] { return rig.clock->isAudioBuffering(); });
    std::this_thread::sleep_for(50ms); // it waits for the scrubber, holding the audio mutex
    auto pulls = std::async(std::launch::async, [&] {
        int answered = 0;
        for (int i = 0; i < 20; ++i)
            answered += rig.clock->audioAfterTime(0) ? 1 : 0;
        return answered;
    });
    const bool prompt = pulls.wait_for(2s) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(prompt);
    EXPECT_EQ(pulls.get(), 20);
    buffering.get();
}

TEST(ReplayerAudio, StartingTwiceStartsOneThread) {
    feed_rig_t rig;
    auto audio = long_sine_stream();
    rig.clock->setAudioStream(audio.provider());
    rig.clock->play();
    rig.clock->startAudio();
    ASSERT_TRUE(rig.clock->frameAfterTime(0)); // starts it too, while playing
    std::int64_t next = 48000;
    for (int i = 0; i < 30; ++i) {
        const auto block = rig.next_sound();
        ASSERT_TRUE(block) << i;
        ASSERT_EQ(block->interval().pts, next) << i;
        next += block->interval().duration;
    }
}

TEST(ReplayerAudio, TheFormatComesFromTheFirstBlockAndGoesWithTheStream) {
    feed_rig_t rig;
    auto stereo = long_sine_stream();
    auto mono = short_mono_stream();
    rig.clock->setAudioStream(stereo.provider());
    rig.clock->play();
    ASSERT_TRUE(eventually([&] { return rig.format_known(); }));
    EXPECT_EQ(rig.clock->audioFormat()->num_channels, 2u);

    // A new stream stops the feed and forgets the format until its own first block.
    rig.clock->setAudioStream(mono.provider());
    EXPECT_FALSE(rig.clock->audioFormat());
    EXPECT_FALSE(rig.clock->audioAfterTime(0));
    rig.clock->seekToRecordingTime(0, false);
    rig.clock->startAudio();
    ASSERT_TRUE(eventually([&] { return rig.format_known(); }));
    EXPECT_EQ(rig.clock->audioFormat()->num_channels, 1u);
    EXPECT_EQ(rig.clock->audioFormat()->sample_rate, 44100.0f);
    const auto silence = rig.clock->audioAfterTime(0);
    ASSERT_TRUE(silence);
    EXPECT_EQ(silence->format().num_channels, 1u);

    rig.clock->removeAudioStream();
    EXPECT_FALSE(rig.clock->audioFormat());
    EXPECT_FALSE(rig.clock->isAudioBuffering());
    rig.clock->startAudio();
    EXPECT_FALSE(rig.clock->audioAfterTime(0));
}

TEST(ReplayerAudio, AFinishedThreadBlocksStartsUntilTheNextStop) {
    feed_rig_t rig(0);
    auto mono = short_mono_stream();
    rig.clock->setAudioStream(mono.provider());
    rig.clock->play();
    ASSERT_TRUE(rig.next_sound());
    // The stream ends and the queue drains: silence from then on.
    const auto silent_for = [&](int pulls) {
        for (int i = 0; i < pulls; ++i) {
            const auto block = rig.clock->audioAfterTime(0);
            if (!block || !is_silent(*block))
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    ASSERT_TRUE(eventually([&] { return silent_for(20); }));
    rig.clock->startAudio();
    ASSERT_TRUE(rig.clock->frameAfterTime(0));
    EXPECT_TRUE(silent_for(20));

    // A seek stops the feed; the next refresh while playing starts it at the new position.
    rig.clock->seekToRecordingTime(0.1f, false);
    ASSERT_TRUE(rig.clock->frameAfterTime(0));
    const auto block = rig.next_sound();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->interval().pts, 4410);
    EXPECT_EQ(rig.clock->audioPosition(), ticks(9000));
}

} // namespace
