/*
 * Drives the replay clock with a scripted player and in-memory segments, and checks which
 * refreshes yield a frame, what time that frame carries and where seeks land. In most tests a rig
 * builds the clock over a shared script: the test sets the script's position, flags or next
 * answer, calls the clock, then compares the result and the recorded calls. Suspending the video
 * moves timekeeping from the player into the clock itself, so several tests check that nothing
 * reaches the script meanwhile. The last test runs the clock over real decoded streams on a Vulkan
 * device instead. Positions are ticks of 1/90000 s, while the clock's own calls take float
 * seconds.
 */
#include "Classes/Replayer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Classes/bridge_time.hpp"
#include "core/videotools/scrubber/data_segments.hpp"
#include "core/videotools/scrubber/segment_fixtures.hpp"
#include "scripted_player.hpp"
#include "support/memory_segment_provider.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

using namespace bridge_test;
using korvane::test::memory_segment_provider_t;
using state_t = memory_segment_provider_t::state_t;
using sensor_source_t = Replayer::sensor_source_t;

// A data stream whose one segment, covering the first 100 s, has not arrived.
memory_segment_provider_t missing_stream(const std::string& name) {
    // The segment is listed with its length but marked missing, so a reader inside the first 100 s
    // has to wait. A test can deliver it later with set_bytes on index 0.
    memory_segment_provider_t stream(name);
    stream.add(seconds(100), "", state_t::missing);
    return stream;
}

// Fills in nothing but the name, which is what the tests compare to tell one stream's description
// from another's.
korvane::schemas::recording_t::tracking_stream_t described(const std::string& name) {
    korvane::schemas::recording_t::tracking_stream_t stream;
    stream.name = name;
    return stream;
}

// The defaults give one video covering 0 to 100 s and a view of the same span, so a test states
// just what differs. max_offset is where the view begins in recording time, and duration is its
// length from there.
struct clock_options_t {
    std::vector<std::pair<double, double>> videos = {{0, 100}}; // offset and length, seconds
    float max_offset = 0;
    float duration = 100;
    float start = 0;
    std::vector<sensor_source_t> tracking;
    std::optional<korvane::segment_provider_t> color;
};

// A clock over a scripted player.
struct clock_rig_t {
    // The rig keeps the video streams as well as handing their providers to the clock, so a test
    // can change a stream afterwards and the clock sees the change.
    explicit clock_rig_t(clock_options_t options = {}) {
        std::vector<korvane::segment_provider_t> providers;
        for (const auto& [offset, length] : options.videos) {
            videos.push_back(video_stream(offset, length));
            providers.push_back(videos.back().provider());
        }
        clock = std::make_unique<Replayer>(scripted_scrubber(script, options.start), std::move(providers),
                                           std::move(options.tracking), std::move(options.color),
                                           options.max_offset, options.duration);
        // Building the scrubber already seeks the player to the start time. Dropping that event
        // lets tests compare the whole log with just the calls they caused.
        script->forget();
    }
    // Tears the clock down even when a test has already done so, which relies on destroy being
    // harmless when repeated.
    ~clock_rig_t() { clock->destroy(); }

    // Picks the refreshes that reached the player out of the log, leaving seeks, play and pause
    // aside. An empty result means the clock answered without the player.
    std::vector<std::string> steps_asked() const {
        std::vector<std::string> steps;
        for (const auto& event : script->log())
            if (event.rfind("step", 0) == 0)
                steps.push_back(event);
        return steps;
    }

    std::shared_ptr<script_t> script = std::make_shared<script_t>();
    std::vector<memory_segment_provider_t> videos;
    std::unique_ptr<Replayer> clock;
};

TEST(Replayer, TheFrameTimeIsTheMiddleOfTheIntervalAllStreamsShare) {
    struct case_t {
        const char* name;
        NewScrubber::frames_type entries;
        std::optional<long long> time;
    };
    // Entries are start and length, and the shared interval runs from the latest start to the
    // earliest end. For "overlapping", 1000 to 4000 and 2000 to 5000 share 2000 to 4000, whose
    // middle is 3000. An odd length rounds down: 6000 plus half of 3001 gives 7500. Where nothing
    // is shared, the latest start is used, 5000 in the disjoint case.
    const std::vector<case_t> cases = {
        {"one stream", {interval_over(1000, 3000)}, 2500},
        {"one decoded frame", {frame_over(6000, 3001)}, 7500},
        {"overlapping", {interval_over(1000, 3000), frame_over(2000, 3000)}, 3000},
        {"nested", {interval_over(0, 9000), interval_over(3000, 1000), interval_over(1000, 6000)}, 3500},
        {"disjoint: the latest start",
         {interval_over(0, 1000), interval_over(5000, 1000), interval_over(2000, 500)},
         5000},
        {"touching", {interval_over(0, 3000), interval_over(3000, 3000)}, 3000},
        {"no streams", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_rig_t rig;
        // The queued answer serves exactly one step, so a new rig and a single refresh per case
        // keep the cases apart.
        rig.script->answer(c.entries);
        const auto frame = rig.clock->frameAfterTime(0.1f);
        ASSERT_EQ(frame.has_value(), c.time.has_value());
        if (!frame)
            continue;
        EXPECT_EQ(frame->time, ticks(*c.time));
        ASSERT_EQ(frame->frames.size(), c.entries.size());
        // The variant index tells a decoded frame from a bare interval, so this checks that each
        // entry keeps its kind and its place.
        for (std::size_t i = 0; i < c.entries.size(); ++i)
            EXPECT_EQ(frame->frames[i].index(), c.entries[i].index()) << i;
        // The rig has no sensor streams, so both tracking lists are empty rather than holding
        // empty entries.
        EXPECT_TRUE(frame->tracking.first.empty());
        EXPECT_TRUE(frame->tracking.second.empty());
        EXPECT_FALSE(frame->color_calibration);
    }
}

TEST(Replayer, SeeksStayInsideTheViewAndTheDataAtHand) {
    struct case_t {
        const char* name;
        std::vector<std::pair<double, double>> videos;
        float max_offset;
        float duration;
        float available;
        std::vector<std::pair<float, float>> seeks; // asked, landed (recording seconds)
        bool view_time = false;
    };
    // A seek is kept 0.1 s inside both ends: the lower bound is the view's start, the upper the
    // earlier of the view's end and the data's end. With an offset of 10, a duration of 20 and
    // data to 100, the range is 10.1 to 29.9. Streams of zero length don't limit the data: ends at
    // 50 and 40 give 40. When the bounds cross, as with a view from 10 to 10.1, the lower one wins
    // and every seek lands on 10.1.
    const std::vector<case_t> cases = {
        {"inside", {{0, 100}}, 0, 100, 100, {{20, 20}, {0, 0.1f}, {150, 99.9f}}},
        {"no stream has a duration", {{0, 0}, {5, 0}}, 10, 100, 10, {{0, 10.1f}, {50, 10.1f}, {200, 10.1f}}},
        {"no streams", {}, 10, 100, 10, {{50, 10.1f}}},
        {"the view ends before the data", {{0, 100}}, 10, 20, 100, {{50, 29.9f}, {25, 25}, {5, 10.1f}}},
        {"the earliest end of the data", {{0, 50}, {2, 38}, {0, 0}}, 0, 100, 40, {{45, 39.9f}, {39, 39}}},
        {"the bounds cross", {{0, 100}}, 10, 0.1f, 100, {{0, 10.1f}, {10.15f, 10.1f}, {90, 10.1f}}},
        {"view time", {{0, 100}}, 10, 50, 100, {{5, 15}, {-20, 10.1f}, {60, 59.9f}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_options_t options;
        options.videos = c.videos;
        options.max_offset = c.max_offset;
        options.duration = c.duration;
        clock_rig_t rig(options);
        EXPECT_FLOAT_EQ(rig.clock->max_available_playback_time(), c.available);
        EXPECT_FLOAT_EQ(rig.clock->max_available_recording_time(), c.available);
        for (const auto& [asked, landed] : c.seeks) {
            SCOPED_TRACE(asked);
            // The limit works in recording time, so a view time is shifted by the offset first: 5
            // in a view starting at 10 is 15. The seek below gets the unshifted value and must do
            // that shift itself.
            EXPECT_FLOAT_EQ(rig.clock->ensure_time_within_bounds(c.view_time ? asked + c.max_offset : asked),
                            landed);
            // Clearing the log before each seek lets the comparison below demand exactly one
            // event, so a doubled seek would fail too.
            rig.script->forget();
            if (c.view_time)
                rig.clock->seekToViewTime(asked, true);
            else
                rig.clock->seekToRecordingTime(asked, true);
            EXPECT_EQ(rig.script->log(),
                      (std::vector<std::string>{"seek " + std::to_string(seconds_to_ticks(landed).count()) +
                                                " cached"}));
        }
    }
}

TEST(Replayer, ThePositionInRecordingTimeIsNeverBeforeTheView) {
    clock_options_t options;
    options.max_offset = 10;
    clock_rig_t rig(options);
    EXPECT_EQ(rig.clock->getViewTimeOffset(), 10);
    EXPECT_EQ(rig.clock->duration(), 100);
    rig.script->set_time(seconds(4));
    // The player stands at 4 s, before the view's start at 10 s, so the start is reported. At 12.5
    // s the position passes through unchanged.
    EXPECT_EQ(rig.clock->position_in_recording_time(), 10);
    rig.script->set_time(seconds(12.5));
    EXPECT_EQ(rig.clock->position_in_recording_time(), 12.5f);
}

TEST(Replayer, TheClockKeepsTimeByItselfWhileTheVideoIsSuspended) {
    clock_options_t options;
    options.max_offset = 1;
    options.duration = 20;
    clock_rig_t rig(options);
    auto& clock = *rig.clock;
    // The clock takes over the player's position at the moment of suspension. Moving the script to
    // 3 s afterwards shows that the second call doesn't read it again.
    rig.script->set_time(seconds(2));
    clock.suspendVideo();
    rig.script->set_time(seconds(3));
    clock.suspendVideo(); // already suspended: keeps the first position
    EXPECT_EQ(clock.current_time(), seconds(2));

    struct step_t {
        bool playing;
        float step;
        time_point_t time;
    };
    // Whether time advances still follows the player's playing flag, but the sum is the clock's
    // own: half a second takes 2 s to 2.5 s, and 1/60 s adds 1500 ticks. Paused steps return a
    // frame at the unchanged time.
    for (const auto& s : std::vector<step_t>{{false, 0.5f, seconds(2)},
                                             {true, 0.5f, seconds(2.5)},
                                             {true, 1.0f / 60, seconds(2.5) + ticks(1500)},
                                             {false, 1.0f, seconds(2.5) + ticks(1500)}}) {
        rig.script->set_playing(s.playing);
        const auto frame = clock.frameAfterTime(s.step);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->time, s.time);
        EXPECT_TRUE(frame->frames.empty());
        EXPECT_EQ(clock.current_time(), s.time);
    }

    // A seek moves only the clock's own position, limited to the view.
    clock.seekToRecordingTime(50, false);
    // The view runs from 1 s to 21 s, so 50 is cut to 20.9 even though the data reach 100 s.
    EXPECT_EQ(clock.current_time(), seconds_to_ticks(20.9f));
    clock.seekToRecordingTime(10, true);
    EXPECT_EQ(clock.current_time(), seconds(10));
    EXPECT_TRUE(rig.steps_asked().empty());
    // Setting the script's time and flags records nothing, so an empty log proves that neither the
    // seeks nor the steps reached the player.
    EXPECT_TRUE(rig.script->log().empty());

    // Preparing to resume seeks the video player there without the cache and stays suspended.
    clock.willResumeVideo();
    // Ten seconds are 900000 ticks, and the missing "cached" shows that the seek went out without
    // the cache.
    EXPECT_EQ(rig.script->log(), (std::vector<std::string>{"seek 900000"}));
    // Moving the player away from 10 s shows that the clock still reports its own position until
    // it is really resumed.
    rig.script->set_time(seconds(7));
    EXPECT_EQ(clock.current_time(), seconds(10));

    // A position the view no longer holds is limited on resuming.
    rig.script->forget();
    // The stream is 100 s long, so an offset of -95 makes it end at 5 s. The upper bound becomes
    // 4.9 s and the held position of 10 s no longer fits.
    rig.videos.front().set_offset(seconds(-95)); // the data now ends at 5 s
    clock.resumeVideo();
    EXPECT_EQ(rig.script->log(),
              (std::vector<std::string>{"seek " + std::to_string(seconds_to_ticks(4.9f).count())}));
    EXPECT_EQ(clock.current_time(), seconds_to_ticks(4.9f));
    clock.resumeVideo(); // not suspended: nothing
    EXPECT_EQ(rig.script->log().size(), 1u);
    // Once resumed, a refresh goes to the player again, which the single recorded step confirms.
    ASSERT_TRUE(clock.frameAfterTime(0));
    EXPECT_EQ(rig.steps_asked().size(), 1u);
}

TEST(Replayer, BufferingDecidesWhichRefreshesShowAFrame) {
    struct case_t {
        bool suspended;
        bool tracking;
        bool audio;
        bool video;
        bool frame;
        bool asked;
    };
    // The columns follow the struct: suspended, tracking, audio, video, then whether a frame comes
    // and whether the player is stepped. With the video running, missing tracking or audio holds
    // back both the frame and the step, while a buffering player is still stepped. While
    // suspended, the player is not stepped and just missing tracking holds the frame back.
    const std::vector<case_t> cases = {
        {false, false, false, false, true, true},  {false, true, false, false, false, false},
        {false, false, true, false, false, false}, {false, false, false, true, true, true},
        {false, true, true, true, false, false},   {true, false, false, false, true, false},
        {true, true, false, false, false, false},  {true, false, true, false, true, false},
        {true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "suspended " << c.suspended << " tracking " << c.tracking
                                        << " audio " << c.audio << " video " << c.video);
        auto tracking = missing_stream("tracking");
        auto audio = missing_stream("audio");
        clock_options_t options;
        if (c.tracking)
            options.tracking.push_back({tracking.provider(), std::nullopt});
        clock_rig_t rig(options);
        if (c.audio)
            rig.clock->setAudioStream(audio.provider());
        rig.script->set_buffering(c.video);
        if (c.suspended)
            rig.clock->suspendVideo();

        EXPECT_EQ(rig.clock->isTrackingBuffering(), c.tracking);
        EXPECT_EQ(rig.clock->isAudioBuffering(), c.audio);
        EXPECT_EQ(rig.clock->isVideoBuffering(), c.video);
        // A buffering player doesn't count while the video is suspended, although isVideoBuffering
        // still reports it.
        EXPECT_EQ(rig.clock->isBuffering(), c.tracking || c.audio || (c.video && !c.suspended));
        EXPECT_EQ(rig.clock->frameAfterTime(0.1f).has_value(), c.frame);
        EXPECT_EQ(rig.steps_asked().size(), c.asked ? 1u : 0u);
    }
}

// A refresh asks for its indicators and then steps at the same time: the step takes that answer
// once, so a tracking segment arriving between is seen by the next step; at another time it asks.
TEST(Replayer, TheStepTakesTheTrackingAnswerAskedAtItsTimeOnce) {
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(testing::Message() << "moved " << moved);
        auto tracking = missing_stream("tracking");
        clock_options_t options;
        options.tracking.push_back({tracking.provider(), std::nullopt});
        clock_rig_t rig(options);
        rig.script->set_time(seconds(5));
        EXPECT_TRUE(rig.clock->isTrackingBuffering());
        // The segment arrives after the clock was told it is missing, so the stored answer and the
        // stream now disagree.
        tracking.set_bytes(0, "[]");
        if (moved)
            rig.script->set_time(seconds(6));
        // At an unchanged position the step uses up the stored "buffering" answer and gives no
        // frame. After a move to 6 s that answer doesn't apply, so the stream is asked again and
        // the frame comes.
        EXPECT_EQ(rig.clock->frameAfterTime(0.1f).has_value(), moved);
        // The script isn't playing, so the position is the same as before. The frame comes here
        // because the stored answer was spent by the step above.
        EXPECT_TRUE(rig.clock->frameAfterTime(0.1f).has_value());
        EXPECT_FALSE(rig.clock->isTrackingBuffering());
    }
}

TEST(Replayer, LagAndEndOfStreamLastUntilTheNextGoodAnswer) {
    struct step_t {
        std::optional<seek_error_t> error; // none: a good answer
        bool suspend;
        bool lagging;
        bool at_end;
    };
    // Each row builds on the state the previous ones left, so their order matters. A different
    // error also clears the end of the stream, as the third row shows. Suspension keeps the end
    // flag but hides or drops lag.
    const std::vector<step_t> steps = {
        {std::nullopt, false, false, false},
        {seek_error_t::end_of_stream, false, false, true},
        {seek_error_t::segment_missing, false, false, false},
        {seek_error_t::end_of_stream, false, false, true},
        {std::nullopt, true, false, true}, // suspended refreshes leave it
        {std::nullopt, false, false, false},
        {seek_error_t::player_lagging, false, true, false},
        {std::nullopt, true, false, false}, // no lag while suspended
        {seek_error_t::player_lagging, false, true, false},
        {std::nullopt, false, false, false},
    };
    clock_rig_t rig;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = steps[i];
        if (s.suspend) {
            rig.clock->suspendVideo();
        } else {
            // Has no effect unless an earlier row suspended the video. Without a queued error the
            // script falls back to its default interval, which is the good answer.
            rig.clock->resumeVideo();
            if (s.error)
                rig.script->answer(playback_error_t{*s.error, std::nullopt, std::nullopt});
        }
        EXPECT_EQ(rig.clock->frameAfterTime(0.1f).has_value(), !s.error);
        EXPECT_EQ(rig.clock->isLagging(), s.lagging);
        EXPECT_EQ(rig.clock->isPlayheadAtStreamEnd(), s.at_end);
    }
}

TEST(Replayer, PlayPauseAndRateGoToTheVideoPlayer) {
    clock_rig_t rig;
    rig.clock->play();
    EXPECT_TRUE(rig.clock->is_playing());
    rig.clock->set_rate(2.0f);
    EXPECT_EQ(rig.clock->get_rate(), 2.0f);
    rig.clock->pause();
    EXPECT_FALSE(rig.clock->is_playing());
    // The script doesn't record rate changes, so the rate is checked by reading it back and the
    // log holds just these two events.
    EXPECT_EQ(rig.script->log(), (std::vector<std::string>{"play", "pause"}));
}

TEST(Replayer, TrackingAndColourAreReadAtThePlaybackPositionAfterTheStep) {
    auto tracking = korvane::test::generated_stream("tracking");
    auto color = korvane::test::generated_stream("color");
    clock_options_t options;
    options.tracking.push_back({tracking.provider(), described("first")});
    options.color = color.provider();
    clock_rig_t rig(options);
    rig.script->set_time(seconds(5));
    rig.script->set_playing(true);
    // The entries lie far from the position: the data follow the position, not the frame.
    rig.script->answer(NewScrubber::frames_type{interval_over(0, 3000)});
    // While playing, the step moves the player from 5 s to 6 s before the data are read. The
    // frame's own time stays the middle of the queued interval, 1500 ticks.
    const auto frame = rig.clock->frameAfterTime(1.0f);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->time, ticks(1500));
    EXPECT_EQ(rig.clock->current_time(), seconds(6));

    ASSERT_EQ(frame->tracking.first.size(), 1u);
    ASSERT_EQ(frame->tracking.second.size(), 1u);
    ASSERT_TRUE(frame->tracking.second[0]);
    EXPECT_EQ(frame->tracking.second[0]->name, "first");
    ASSERT_TRUE(frame->tracking.first[0]);
    // The generator moves the ball 2.5 m a second along x and player k from -20 + 10 k.
    std::vector<float> xs;
    for (const auto& item : *frame->tracking.first[0]) {
        ASSERT_FALSE(item.history.empty());
        xs.push_back(item.history.front().position.x);
    }
    // Sorting makes the checks independent of the order in which the stream lists its objects.
    std::sort(xs.begin(), xs.end());
    ASSERT_EQ(xs.size(), 4u);
    // At 6 s the ball is at 2.5 × 6 = 15, third of the four values. Reading at the old position of
    // 5 s would give 12.5, so this tells the moments before and after the step apart.
    EXPECT_NEAR(xs[0], -4.0f, 1e-3);
    EXPECT_NEAR(xs[3], 16.0f, 1e-3);
    EXPECT_NEAR(xs[2], 15.0f, 1e-3);

    ASSERT_TRUE(frame->color_calibration);
    ASSERT_TRUE(frame->color_calibration->alphas);
    // The expected value at 6 s is 1.15. At 5 s the same formula gives 1.125, well outside the
    // tolerance.
    EXPECT_NEAR((*frame->color_calibration->alphas)[0].x, 1.0f + 6 * 25 / 1000.0f, 1e-4);
}

TEST(Replayer, TeardownIsToldOnceHoweverOftenItIsAsked) {
    auto clock = std::make_unique<clock_rig_t>();
    testing::internal::CaptureStderr();
    clock->clock->destroy();
    clock->clock->destroy();
    // Destroying the rig calls destroy a third time and then frees the clock. It has to happen
    // before the captured output is read, or the deallocation messages would be missed.
    clock.reset();
    const std::string log = testing::internal::GetCapturedStderr();
    const auto count = [&](const std::string& part) {
        std::size_t found = 0;
        // Searching on from one character past each hit counts every occurrence, which a plain
        // find could not do.
        for (auto at = log.find(part); at != std::string::npos; at = log.find(part, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("Replayer destroying"), 1u) << log;
    EXPECT_EQ(count("new scrubber destroying"), 1u) << log;
    EXPECT_EQ(count("deallocating"), 2u) << log;
}

TEST(Replayer, AnAddedTrackingStreamComesLastInBothLists) {
    auto first = korvane::test::generated_stream("tracking");
    memory_segment_provider_t empty("empty");
    // A gap is a known absence, not something still to arrive. It therefore doesn't hold the frame
    // back as a missing segment would.
    empty.add(seconds(100), "", state_t::gap);
    clock_options_t options;
    options.tracking.push_back({first.provider(), described("first")});
    clock_rig_t rig(options);
    rig.script->set_time(seconds(3));
    rig.clock->addTrackingStream({empty.provider(), std::nullopt});
    rig.clock->addTrackingStream({first.provider(), described("third")});

    const auto frame = rig.clock->frameAfterTime(0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->tracking.first.size(), 3u);
    ASSERT_EQ(frame->tracking.second.size(), 3u);
    EXPECT_TRUE(frame->tracking.first[0]);
    // The stream with the gap keeps its place as an empty entry in both lists. Index i thus means
    // the same stream in each, and "third" stays at index 2.
    EXPECT_FALSE(frame->tracking.first[1]);
    EXPECT_TRUE(frame->tracking.first[2]);
    EXPECT_EQ(frame->tracking.second[0]->name, "first");
    EXPECT_FALSE(frame->tracking.second[1]);
    EXPECT_EQ(frame->tracking.second[2]->name, "third");
}

// The real multi-stream player over recorded segments, decoding on the software driver.
class ReplayerOnDevice : public vulkan_test::device_test {};

TEST_F(ReplayerOnDevice, RefreshesOverRealStreamsGiveFramesInOrder) {
    std::vector<memory_segment_provider_t> streams;
    std::vector<korvane::segment_provider_t> providers;
    for (const std::string name : {"h264_bf0", "h265_bf2"}) {
        memory_segment_provider_t stream(name);
        for (std::size_t i = 0; i < segment_test::segment_count; ++i)
            stream.add(segment_test::segment_length, segment_test::read_segment(name, i));
        providers.push_back(stream.provider());
        streams.push_back(std::move(stream));
    }
    {
        // The inner scope ends the clock before the streams it reads from are released.
        Replayer clock(providers, {}, std::nullopt, 0, 1.0f, 6, device(), 0);
        EXPECT_FLOAT_EQ(clock.max_available_playback_time(), 6);
        clock.play();
        std::vector<time_point_t> times;
        // A hundred steps of 1/60 s ask for about 1.67 s of playback, paced by the sleep so that
        // decoding has time to follow. Refreshes without a frame are tolerated, and the checks
        // below ask for modest progress only.
        for (int i = 0; i < 100; ++i) {
            if (auto frame = clock.frameAfterTime(1.0f / 60)) {
                ASSERT_EQ(frame->frames.size(), 2u);
                times.push_back(frame->time);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        EXPECT_GT(clock.current_time(), seconds(1));
        ASSERT_GT(times.size(), 10u);
        // Equal neighbours are allowed because several refreshes can fall on the same video frame.
        // Going backwards is not.
        for (std::size_t i = 1; i < times.size(); ++i)
            EXPECT_LE(times[i - 1], times[i]) << i;
        clock.destroy();
    }
}

} // namespace
