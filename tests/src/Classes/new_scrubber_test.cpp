/*
 * Runs NewScrubber over a scripted player that logs the calls it gets as text and gives the
 * answers a test prepared, to check how times and errors are translated in between. Times go in as
 * float seconds and arrive as whole ticks, 90000 to the second. Constructing a scrubber already
 * seeks the player to the start time, so an expected log either begins with that seek or the test
 * calls forget() first. The last test needs a Vulkan device and looks at the arguments handed to
 * the player factory.
 */
#include "Classes/NewScrubber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Classes/bridge_time.hpp"
#include "scripted_player.hpp"
#include "support/vulkan_fixture.hpp"

namespace {

using namespace bridge_test;

// Returns the lines that contain `part`, without their newlines.
std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        // min() turns the npos of a last line without newline into the end of the text. For "a\nb"
        // the second round gets end 3, takes "b", and start 4 ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find(part) != std::string::npos)
            found.push_back(line);
        start = end + 1;
    }
    return found;
}

TEST(NewScrubber, AnErrorWithATimeToContinueFromIsLoggedOnceAndSkipsThere) {
    struct case_t {
        seek_error_t error;
        // Decides the outcome: with a time, one log line and one seek are expected; without it
        // neither, whatever the error.
        std::optional<time_point_t> try_here;
        std::string log_line; // empty: none
    };
    const std::vector<case_t> cases = {
        {seek_error_t::segment_broken, seconds(5),
         "error: segment_broken skipping from 1.000000 to 5.000000"},
        {seek_error_t::unknown, seconds(2.5), "error: unknown skipping from 1.000000 to 2.500000"},
        {seek_error_t::segment_broken, std::nullopt, ""},
        {seek_error_t::end_of_stream, std::nullopt, ""},
        {seek_error_t::player_lagging, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(korvane::enum_name(c.error));
        auto script = std::make_shared<script_t>();
        auto scrubber = scripted_scrubber(script, 1.0f);
        // Drops the seek made by the constructor, so that the log compared below starts with the
        // step.
        script->forget();
        script->answer(playback_error_t{c.error, c.try_here, seconds(1)});

        // Capture surrounds just the one call, so output from building the scrubber cannot count
        // as a logged skip.
        testing::internal::CaptureStderr();
        const auto outcome = scrubber->getNewFrameAfterTime(0.1f);
        const std::string log = testing::internal::GetCapturedStderr();

        ASSERT_TRUE(std::holds_alternative<seek_error_t>(outcome));
        // The error is still returned to the caller even when the scrubber has skipped ahead.
        EXPECT_EQ(std::get<seek_error_t>(outcome), c.error);
        const auto logged = lines_with(log, "skipping");
        // 0.1 s is 9000 ticks. The step stands first because the seek is a reaction to its error.
        std::vector<std::string> expected_events = {"step 9000 tolerance 0"};
        if (c.log_line.empty()) {
            EXPECT_TRUE(logged.empty()) << log;
        } else {
            // ASSERT, because `logged[0]` is read next and must exist.
            ASSERT_EQ(logged.size(), 1u) << log;
            // Searches for the text after ": ", so whatever prefix the logger puts before it does
            // not matter.
            EXPECT_NE(logged[0].find(": " + c.log_line), std::string::npos) << logged[0];
            // The skip target in ticks: 2.5 s gives "seek 225000".
            expected_events.push_back("seek " + std::to_string(c.try_here->count()));
        }
        EXPECT_EQ(script->log(), expected_events);

        // The next step goes on from where the player was sought.
        const auto next = scrubber->getNewFrameAfterTime(0);
        ASSERT_TRUE(std::holds_alternative<NewScrubber::frames_type>(next));
        const auto& frames = std::get<NewScrubber::frames_type>(next);
        ASSERT_EQ(frames.size(), 1u);
        // Without a time to continue from, the position is still the 1 s the scrubber was built
        // with.
        EXPECT_EQ(std::get<frame_interval_t>(frames[0]).start, c.try_here.value_or(seconds(1)));
    }
}

TEST(NewScrubber, SecondsBecomeTicksTruncatedTowardZero) {
    struct case_t {
        float seconds;
        long long ticks;
    };
    // The small and negative rows tell truncation from other roundings: -1e-5 s is -0.9 ticks and
    // must give 0, where rounding down or to nearest would give -1. Likewise -3.99999 s is about
    // -359999.1 ticks and gives -359999, not -360000.
    const std::vector<case_t> cases = {
        {1.0f / 60, 1500}, {0.1f, 9000}, {2.5f, 225000},     {-0.5f, -45000},
        {1e-5f, 0},        {-1e-5f, 0},  {3.99999f, 359999}, {-3.99999f, -359999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto script = std::make_shared<script_t>();
        auto scrubber = scripted_scrubber(script, c.seconds);
        // The same seconds go through the constructor, seekTo and the step, so all three
        // conversions are compared. The `true` shows up as "cached" in the log.
        scrubber->seekTo(c.seconds, true);
        scrubber->getNewFrameAfterTime(c.seconds);
        const std::string t = std::to_string(c.ticks);
        EXPECT_EQ(script->log(), (std::vector<std::string>{"seek " + t, "seek " + t + " cached",
                                                           "step " + t + " tolerance 0"}));
    }
    // NaN and infinity have no tick value, and 1e30 s is about 9e34 ticks, beyond 64 bits. Casting
    // such a float to an integer is undefined, so the conversion has to throw first.
    for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), 1e30f})
        EXPECT_THROW(seconds_to_ticks(bad), std::out_of_range) << bad;
}

TEST(NewScrubber, CallsReachThePlayerUntilItIsDestroyed) {
    auto script = std::make_shared<script_t>();
    auto scrubber = scripted_scrubber(script, 2.0f);
    scrubber->play();
    EXPECT_TRUE(scrubber->is_playing());
    scrubber->set_rate(0.5f);
    EXPECT_EQ(scrubber->get_rate(), 0.5f);
    script->set_buffering(true);
    EXPECT_TRUE(scrubber->isBuffering());
    EXPECT_EQ(scrubber->currentTime(), seconds(2));
    scrubber->pause();
    EXPECT_FALSE(scrubber->is_playing());
    // The rate change and the queries leave no lines; only the constructor's seek, play and pause
    // are logged.
    EXPECT_EQ(script->log(), (std::vector<std::string>{"seek 180000", "play", "pause"}));

    scrubber->destroy();
    // Forgetting after destroy() discards anything logged up to then, so the empty log below
    // covers only the later calls.
    script->forget();
    scrubber->play();
    scrubber->seekTo(3.0f, false);
    EXPECT_FALSE(scrubber->is_playing());
    EXPECT_FALSE(scrubber->isBuffering());
    const auto outcome = scrubber->getNewFrameAfterTime(0.1f);
    ASSERT_TRUE(std::holds_alternative<seek_error_t>(outcome));
    // A step after destroy() reports an error value instead of throwing, while the flags read
    // false.
    EXPECT_EQ(std::get<seek_error_t>(outcome), seek_error_t::session_uninitialized);
    EXPECT_TRUE(script->log().empty());
    // Destroying a second time must be allowed.
    scrubber->destroy();
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the device test has a fixture
// name of its own.
class NewScrubberOnDevice : public vulkan_test::device_test {};

TEST_F(NewScrubberOnDevice, ThePlayerIsBuiltWithTheWrapperSettings) {
    struct seen_t {
        std::size_t providers = 0;
        time_point_t window;
        korvane::multistream_player_config_t config;
        // `word` and `flag` start at the opposite of what is expected, so the checks cannot pass
        // on untouched defaults.
        std::uint64_t word = 1;
        bool flag = false;
        const my_vulkan::device_t* device = nullptr;
    } seen;
    auto script = std::make_shared<script_t>();
    const auto factory = [&](std::vector<korvane::segment_provider_t> providers, time_point_t window,
                             korvane::multistream_player_config_t config,
                             const NewScrubber::frame_context_type& context) {
        // Keeps the address of the device, so that the check below compares identity: the context
        // must refer to the very device passed in.
        seen = {providers.size(), window, config, context.word, context.flag, &context.device};
        return std::make_unique<scripted_player_t>(script);
    };
    const auto a = video_stream(0, 10);
    const auto b = video_stream(0, 10);
    NewScrubber scrubber({a.provider(), b.provider()}, 10.0f, 1.5f, device(), 3, factory);
    EXPECT_EQ(seen.providers, 2u);
    // 180000 ticks are 2 s.
    EXPECT_EQ(seen.window, ticks(180000));
    EXPECT_EQ(seen.config.unflagged_stream_count, 10u);
    EXPECT_EQ(seen.config.prefetch_size, 2u);
    EXPECT_EQ(seen.config.frames_after, 5u);
    EXPECT_EQ(seen.config.frames_before, 10u);
    EXPECT_EQ(seen.word, 0u);
    EXPECT_TRUE(seen.flag);
    EXPECT_EQ(seen.device, &device());
    // The start time of 1.5 s, sought during construction: 1.5 * 90000 = 135000.
    EXPECT_EQ(script->log(), (std::vector<std::string>{"seek 135000"}));
}

} // namespace
